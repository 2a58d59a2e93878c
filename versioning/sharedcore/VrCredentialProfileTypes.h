#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VrDomainTypes.h"

namespace tarvon::vr {

// Where a credential profile's keys come from: stored (protected) in the
// database, or environment variables named by the profile.
enum class TVrCredentialProviderKind { vcpkNone, vcpkS3Compatible, vcpkS3CompatibleEnv };
// "none", "s3_compatible", "s3_compatible_env"
std::string VrCredentialProviderKindToString(TVrCredentialProviderKind value);
TVrCredentialProviderKind VrCredentialProviderKindFromString(const std::string& text);

// Named keys for S3-compatible mirrors, shared by tracked sets. AccessKey and
// SecretKey are in clear only in a save request (empty: keep the stored key)
// or inside the worker; responses send them empty with the has-flags.
// A new profile is inactive with provider "none" until filled.
struct TVrCredentialProfile {
  std::int64_t Id = 0;
  std::string ProfileName;
  TVrCredentialProviderKind ProviderKind = TVrCredentialProviderKind::vcpkNone;
  std::string Notes;
  std::string AccessKey;
  bool HasAccessKey = false;
  std::string SecretKey;
  bool HasSecretKey = false;
  std::string AccessKeyEnvName;
  std::string SecretKeyEnvName;
  std::int32_t RotationCount = 0;
  std::string LastRotatedUtc;
  bool IsActive = false;
  std::string CreatedUtc;
  std::string UpdatedUtc;
  bool operator==(const TVrCredentialProfile&) const = default;
};

// credential-profiles-list
struct TVrCredentialProfileListRequest {
  bool IncludeInactive = false;
  bool operator==(const TVrCredentialProfileListRequest&) const = default;
};

struct TVrCredentialProfileListResponse : TVrResponseEnvelope {
  std::vector<TVrCredentialProfile> CredentialProfiles;
  bool operator==(const TVrCredentialProfileListResponse&) const = default;
};

// credential-profile-load
struct TVrCredentialProfileLoadRequest {
  std::int64_t CredentialProfileId = 0;
  bool operator==(const TVrCredentialProfileLoadRequest&) const = default;
};

// credential-profile-save
struct TVrCredentialProfileSaveRequest {
  TVrCredentialProfile CredentialProfile;
  // As in TVrTrackedSetSaveRequest.
  std::optional<TVrCredentialProfile> Loaded;
  bool operator==(const TVrCredentialProfileSaveRequest&) const = default;
};

// credential-profile-delete
struct TVrCredentialProfileDeleteRequest {
  std::int64_t CredentialProfileId = 0;
  bool operator==(const TVrCredentialProfileDeleteRequest&) const = default;
};

// The answer of credential-profile-load, -save and -delete.
struct TVrCredentialProfileResponse : TVrResponseEnvelope {
  TVrCredentialProfile CredentialProfile;
  bool operator==(const TVrCredentialProfileResponse&) const = default;
};

}  // namespace tarvon::vr
