#pragma once
#include <stdexcept>
#include <string>

namespace tarvon {

// Every failure of the suite is an EError carrying the plain English message
// that reaches the person (error line, message box or status bar) unchanged.
class EError : public std::runtime_error {
public:
  explicit EError(const std::string& message) : std::runtime_error(message) {}
};

// Replaces the first "%s" or "%d" in a message pattern with a value; the
// patterns of the system's messages have at most a couple of placeholders.
std::string FormatMessage(const std::string& pattern, const std::string& value);
std::string FormatMessage(const std::string& pattern, long long value);

// The system's words for why a call failed: strerror of errno as it stands
// when called (so call it before anything else can change errno), or of a
// saved error number.
std::string Reason();
std::string Reason(int error);

}  // namespace tarvon
