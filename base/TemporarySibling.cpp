#include "TemporarySibling.h"

#include "Strings.h"

namespace tarvon {

std::string TemporarySiblingLeaf(const std::string& leaf, std::size_t overhead, std::size_t nameMax) {
  if (leaf.size() + overhead <= nameMax) return leaf;
  // Cut where a character begins, so a name in UTF-8 stays readable.
  return TruncateUtf8(leaf, nameMax > overhead ? nameMax - overhead : 0);
}

}  // namespace tarvon
