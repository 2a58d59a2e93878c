/*
 * Writes through C stdio, which throws nothing, so noexcept holds.
 */
#include "ExceptionGuard.h"

#include <cstdio>

namespace tarvon {

void ReportToStdErr(const std::string& message) noexcept {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace tarvon
