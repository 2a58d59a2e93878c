#pragma once
#include <string>

#include "base/Strings.h"

namespace tarvon::fs {

// The one rule for every enumeration's text forms: to-text gives the member's
// text (the first text for a value out of range); from-text compares the whole
// text ignoring ASCII case and gives the first member for anything else.
template <std::size_t N, class E>
std::string EnumToText(const char* const (&texts)[N], E value) {
  auto index = static_cast<std::size_t>(value);
  return index < N ? texts[index] : texts[0];
}

template <class E, std::size_t N>
E EnumFromText(const char* const (&texts)[N], const std::string& text) {
  for (std::size_t i = 0; i < N; ++i)
    if (EqualsIgnoreCase(text, texts[i])) return static_cast<E>(i);
  return static_cast<E>(0);
}

}  // namespace tarvon::fs
