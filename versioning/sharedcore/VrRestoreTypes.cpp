/*
 * Converts the restore enums to and from their texts and finds a manifest's target by its stored
 * path. Both directions of a conversion share one table, so a text changed there changes for
 * writing and reading together.
 */
#include "VrRestoreTypes.h"

#include "VrEnumText.h"

namespace tarvon::vr {

namespace {
// Position is the only link between text and enumerator: "target" is second, as vrrsSingleTarget
// is. Reordering an enum or adding to it means doing the same in its table.
constexpr std::array<const char*, 2> kScopeTexts{"snapshot", "target"};
constexpr std::array<const char*, 2> kDestinationModeTexts{"original", "alternate"};
constexpr std::array<const char*, 3> kConflictPolicyTexts{"overwrite", "skip", "rename"};
constexpr std::array<const char*, 3> kTargetStatusTexts{"restored", "skipped", "failed"};
}  // namespace

std::string VrRestoreScopeToString(TVrRestoreScope value) { return VrEnumToText(value, kScopeTexts); }
TVrRestoreScope VrRestoreScopeFromString(const std::string& text) {
  return VrEnumFromText<TVrRestoreScope>(text, kScopeTexts);
}

std::string VrRestoreDestinationModeToString(TVrRestoreDestinationMode value) {
  return VrEnumToText(value, kDestinationModeTexts);
}
TVrRestoreDestinationMode VrRestoreDestinationModeFromString(const std::string& text) {
  return VrEnumFromText<TVrRestoreDestinationMode>(text, kDestinationModeTexts);
}

std::string VrRestoreConflictPolicyToString(TVrRestoreConflictPolicy value) {
  return VrEnumToText(value, kConflictPolicyTexts);
}
TVrRestoreConflictPolicy VrRestoreConflictPolicyFromString(const std::string& text) {
  return VrEnumFromText<TVrRestoreConflictPolicy>(text, kConflictPolicyTexts);
}

std::string VrRestoreTargetStatusToString(TVrRestoreTargetStatus value) {
  return VrEnumToText(value, kTargetStatusTexts);
}
TVrRestoreTargetStatus VrRestoreTargetStatusFromString(const std::string& text) {
  return VrEnumFromText<TVrRestoreTargetStatus>(text, kTargetStatusTexts);
}

const TVrVersionTargetInfo* TVrVersionRestoreManifest::FindTargetByStoredPath(const std::string& storedPath) const {
  // Case is ignored here, unlike for local paths: with "Data" and "data" both stored, either
  // spelling finds whichever comes first in Targets.
  for (const TVrVersionTargetInfo& target : Targets)
    if (EqualsIgnoreCase(target.StoredPath, storedPath)) return &target;
  return nullptr;
}

}  // namespace tarvon::vr
