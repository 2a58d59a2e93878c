#pragma once
#include <array>
#include <string>
#include <string_view>

#include "base/EnumText.h"

namespace tarvon::vr {

// Versioning enumerations follow the suite's one text-form rule (base/EnumText.h).
template <class TEnum, class TTexts>
std::string VrEnumToText(TEnum value, const TTexts& texts) {
  return EnumToText(texts, value);
}

template <class TEnum, class TTexts>
TEnum VrEnumFromText(std::string_view text, const TTexts& texts) {
  return EnumFromText<TEnum>(texts, text);
}

}  // namespace tarvon::vr
