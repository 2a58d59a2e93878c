/*
 * Turns the storage policy and the mirror kind into their stored texts and back, with one text
 * table for each enum serving both directions.
 */
#include "VrStorageTypes.h"

#include "VrEnumText.h"

namespace tarvon::vr {

namespace {
// The texts stand in the order of the enum's values, so a value added to the enum needs its text
// at the same place.
constexpr std::array<const char*, 2> kStoragePolicyTexts{"local", "local_mirror"};
constexpr std::array<const char*, 3> kRemoteBackendKindTexts{"none", "filesystem", "s3_compatible"};
}  // namespace

std::string VrStoragePolicyToString(TVrStoragePolicy value) { return VrEnumToText(value, kStoragePolicyTexts); }
TVrStoragePolicy VrStoragePolicyFromString(const std::string& text) {
  return VrEnumFromText<TVrStoragePolicy>(text, kStoragePolicyTexts);
}

std::string VrRemoteBackendKindToString(TVrRemoteBackendKind value) {
  return VrEnumToText(value, kRemoteBackendKindTexts);
}
TVrRemoteBackendKind VrRemoteBackendKindFromString(const std::string& text) {
  return VrEnumFromText<TVrRemoteBackendKind>(text, kRemoteBackendKindTexts);
}

}  // namespace tarvon::vr
