/*
 * Converts the motion strength to its settings text and back, and to a label for display; text
 * from KenBurnsModeToText reads back as the same mode.
 */
#include "ViewerKenBurnsMode.h"

#include "base/Strings.h"

namespace tarvon::viewer {

std::string KenBurnsModeToText(TKenBurnsMode mode) {
  switch (mode) {
    case TKenBurnsMode::kbOff: return "off";
    case TKenBurnsMode::kbSubtle: return "subtle";
    case TKenBurnsMode::kbStrong: return "strong";
    // Medium shares the final return with values outside the enum; without a default label,
    // compilers can warn when a new mode is not handled.
    case TKenBurnsMode::kbMedium: break;
  }
  return "medium";
}

TKenBurnsMode KenBurnsModeFromText(const std::string& text) {
  std::string t = ToLowerAscii(Trim(text));
  if (t == "off") return TKenBurnsMode::kbOff;
  if (t == "subtle") return TKenBurnsMode::kbSubtle;
  if (t == "strong") return TKenBurnsMode::kbStrong;
  return TKenBurnsMode::kbMedium;
}

std::string KenBurnsModeDisplayName(TKenBurnsMode mode) {
  switch (mode) {
    case TKenBurnsMode::kbOff: return "Off";
    case TKenBurnsMode::kbSubtle: return "Subtle";
    case TKenBurnsMode::kbStrong: return "Strong";
    case TKenBurnsMode::kbMedium: break;
  }
  return "Medium";
}

}  // namespace tarvon::viewer
