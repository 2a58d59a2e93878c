#pragma once
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "Strings.h"

namespace tarvon {

// The one rule for an enumeration's text forms, used by every subsystem:
// to-text gives the member's text, and the first text for a value out of
// range; from-text compares the whole text ignoring ASCII case (no trimming)
// and gives the first member for anything else. Stored rows and files of
// older builds rely on that fallback. texts is a C array or std::array of
// const char*, in member order.
template <class E, class TTexts>
std::string EnumToText(const TTexts& texts, E value) {
  auto index = static_cast<std::size_t>(value);
  return index < std::size(texts) ? texts[index] : texts[0];
}

template <class E, class TTexts>
E EnumFromText(const TTexts& texts, std::string_view text) {
  for (std::size_t i = 0; i < std::size(texts); ++i)
    if (EqualsIgnoreCase(text, texts[i])) return static_cast<E>(i);
  return static_cast<E>(0);
}

}  // namespace tarvon
