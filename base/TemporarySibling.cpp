#include "TemporarySibling.h"

#include "Strings.h"

#include <random>

namespace tarvon {

std::string TemporarySiblingLeaf(const std::string& leaf, std::size_t overhead, std::size_t nameMax) {
  if (leaf.size() + overhead <= nameMax) return leaf;
  // Cut where a character begins, so a name in UTF-8 stays readable.
  return TruncateUtf8(leaf, nameMax > overhead ? nameMax - overhead : 0);
}

std::string RandomNameLetters(std::size_t count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += kLetters[random() % (sizeof kLetters - 1)];
  return text;
}

}  // namespace tarvon
