#pragma once
#include <string>
#include <string_view>

// The user info of "scheme://" addresses in text ("ftp://u:pw@host/x"), found
// as a person may have typed it: a password may hold any character, raw
// ("'", "#", "?", "/", "@", a blank) or percent-escaped, so it ends at the
// last "@" before the address's path, not at the first character that would
// end a host. (A raw blank after an "@" of a password ends the user info
// unless the word right after it holds an "@" and a host: "p@ss word@h"
// loses "p@ss word", "a@b c d@h" only "a", and "ftp://u:pw@h x@y" more than
// the password.) A ":" that precedes an "@" starts a password unless the digits
// after it are a port ("host:8080/a@b"). Where text is ambiguous, more is
// hidden rather than less.
namespace tarvon {

// Text a person typed or a command printed (a command line, its history, its
// output) with the password of every "://" address in it dropped and the user
// name kept ("ftp://u:pw@host" becomes "ftp://u@host"), so that a command
// picked again runs as that user and asks for the password. Text that holds
// no password ("ssh://git@host/r.git", "ftp://host;x=a@b", "ftp://u:@h")
// comes back as it is.
std::string TextWithoutAddressPasswords(std::string_view text);

// An address "scheme://user:password@host/…" without its user-info part
// ("scheme://host/…"), so that a password typed into an address is never
// shown, stored or kept in a history; any other text comes back as it is.
std::string WithoutAddressUserInfo(std::string_view text);

// For a message only: text with the user-info part of every "://" address in
// it removed, wherever it stands ("/ftp://u:pw@host" shows as "/ftp://host").
// Never a path to use: a local name may hold such text.
std::string TextWithAddressUserInfoHidden(std::string_view text);

}  // namespace tarvon
