#include "AddressPasswords.h"

#include <algorithm>

namespace tarvon {

std::string TextWithoutAddressPasswords(std::string_view text) {
  std::string kept(text);
  for (std::size_t mark = kept.find("://"); mark != std::string::npos; mark = kept.find("://", mark + 3)) {
    const std::size_t hostStart = mark + 3;
    const std::size_t hostEnd = std::min(kept.find_first_of("/?#\"' \t\r\n", hostStart), kept.size());
    if (hostEnd == hostStart) continue;
    // The last "@" before the host: a password may hold one.
    const std::size_t at = kept.rfind('@', hostEnd - 1);
    if (at == std::string::npos || at < hostStart) continue;
    const std::size_t colon = kept.find(':', hostStart);
    if (colon != std::string::npos && colon + 1 < at) kept.erase(colon, at - colon);
  }
  return kept;
}

}  // namespace tarvon
