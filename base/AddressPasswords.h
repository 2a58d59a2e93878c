#pragma once
#include <string>
#include <string_view>

namespace tarvon {

// Text a person typed or a command printed (a command line, its history, its
// output) with the password of every "://" address in it dropped and the user
// name kept ("ftp://u:pw@host" becomes "ftp://u@host"), so that a command
// picked again runs as that user and asks for the password. Text that holds
// no password ("ssh://git@host/r.git", "ftp://host;x=a@b", "ftp://u:@h")
// comes back as it is.
std::string TextWithoutAddressPasswords(std::string_view text);

}  // namespace tarvon
