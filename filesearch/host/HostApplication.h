#pragma once
#include <string>
#include <vector>

namespace tarvon::fs {

// Runs one command from the arguments after the program name. Returns the
// exit code: 0 when the command completed (a request its service rejected
// included: that is reported inside the response), 1 when an error ended it;
// the error is then one line on standard error, "<worker> error: <message>".
int RunHostApplication(const std::vector<std::string>& arguments);

}  // namespace tarvon::fs
