/*
 * Converts the tracked-set mode to and from text through one table whose order must follow the
 * enumerators, because an entry's position is the mode's value.
 */
#include "VrTrackedSetTypes.h"

#include "VrEnumText.h"

namespace tarvon::vr {

namespace {
constexpr std::array<const char*, 4> kTrackedSetModeTexts{"single", "directory", "selection", "mixed"};
}  // namespace

std::string VrTrackedSetModeToString(TVrTrackedSetMode value) { return VrEnumToText(value, kTrackedSetModeTexts); }
TVrTrackedSetMode VrTrackedSetModeFromString(const std::string& text) {
  return VrEnumFromText<TVrTrackedSetMode>(text, kTrackedSetModeTexts);
}

}  // namespace tarvon::vr
