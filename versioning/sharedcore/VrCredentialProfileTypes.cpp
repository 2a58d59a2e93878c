/*
 * Converts the credential provider kind to and from its text through one table.
 */
#include "VrCredentialProfileTypes.h"

#include "VrEnumText.h"

namespace tarvon::vr {

namespace {
// Must keep the order of TVrCredentialProviderKind: "s3_compatible" is at 1, the value of
// vcpkS3Compatible.
constexpr std::array<const char*, 3> kProviderKindTexts{"none", "s3_compatible", "s3_compatible_env"};
}  // namespace

std::string VrCredentialProviderKindToString(TVrCredentialProviderKind value) {
  return VrEnumToText(value, kProviderKindTexts);
}
TVrCredentialProviderKind VrCredentialProviderKindFromString(const std::string& text) {
  return VrEnumFromText<TVrCredentialProviderKind>(text, kProviderKindTexts);
}

}  // namespace tarvon::vr
