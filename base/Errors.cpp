/*
 * Fills values into message patterns through one shared helper, and turns error numbers into text
 * through strerror.
 */
#include "Errors.h"

#include <cerrno>
#include <cstring>

namespace tarvon {

namespace {
std::string ReplaceFirstPlaceholder(const std::string& pattern, const std::string& value,
                                    const char* placeholder) {
  std::size_t pos = pattern.find(placeholder);
  if (pos == std::string::npos) return pattern;
  // Both placeholders are two characters long, hence pos + 2: "Open %s: %s" with "a" becomes "Open
  // a: %s".
  return pattern.substr(0, pos) + value + pattern.substr(pos + 2);
}
}  // namespace

std::string FormatMessage(const std::string& pattern, const std::string& value) {
  return ReplaceFirstPlaceholder(pattern, value, "%s");
}

std::string FormatMessage(const std::string& pattern, long long value) {
  return ReplaceFirstPlaceholder(pattern, std::to_string(value), "%d");
}

std::string Reason() { return std::strerror(errno); }

std::string Reason(int error) { return std::strerror(error); }

}  // namespace tarvon
