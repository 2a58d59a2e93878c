#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/Strings.h"

namespace tarvon::vr {

// The one rule of every versioning enumeration's text form: to-text of a value
// outside the range gives the first member's text; from-text compares ignoring
// the case of A-Z only (no trimming) and gives the first member when nothing
// matches. Stored rows and files of older builds rely on that fallback.
template <class TEnum, std::size_t N>
std::string VrEnumToText(TEnum value, const std::array<const char*, N>& texts) {
  auto index = static_cast<std::size_t>(value);
  return texts[index < N ? index : 0];
}

template <class TEnum, std::size_t N>
TEnum VrEnumFromText(std::string_view text, const std::array<const char*, N>& texts) {
  for (std::size_t i = 0; i < N; ++i)
    if (EqualsIgnoreCase(text, texts[i])) return static_cast<TEnum>(i);
  return static_cast<TEnum>(0);
}

}  // namespace tarvon::vr
