#pragma once
#include <string>

namespace tarvon::viewer {

// Strength of the slideshow's zoom-and-pan motion, kept in the AI settings file.
enum class TKenBurnsMode { kbOff = 0, kbSubtle = 1, kbMedium = 2, kbStrong = 3 };

// File form: "off", "subtle", "medium", "strong".
std::string KenBurnsModeToText(TKenBurnsMode mode);
// Trimmed and without regard to case; anything unknown is kbMedium.
TKenBurnsMode KenBurnsModeFromText(const std::string& text);
// "Off", "Subtle", "Medium", "Strong".
std::string KenBurnsModeDisplayName(TKenBurnsMode mode);

}  // namespace tarvon::viewer
