/*
 * Converts the source kind to and from its text through one table.
 */
#include "VrDomainTypes.h"

#include "VrEnumText.h"

namespace tarvon::vr {

namespace {
// Must keep the order of TVrSourceKind; "directory" is at 2 in both.
constexpr std::array<const char*, 3> kSourceKindTexts{"unknown", "file", "directory"};
}  // namespace

std::string VrSourceKindToString(TVrSourceKind value) { return VrEnumToText(value, kSourceKindTexts); }
TVrSourceKind VrSourceKindFromString(const std::string& text) {
  return VrEnumFromText<TVrSourceKind>(text, kSourceKindTexts);
}

}  // namespace tarvon::vr
