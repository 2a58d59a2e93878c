#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VrDomainTypes.h"

namespace tarvon::vr {

// credential-profile-health
struct TVrCredentialProfileHealthRequest {
  std::int64_t CredentialProfileId = 0;
  bool operator==(const TVrCredentialProfileHealthRequest&) const = default;
};

// The readiness report of one profile. In the file "isReady" stands between
// "success" and "message". ProviderKind stays text, so a kind this build does
// not know survives unchanged.
struct TVrCredentialProfileHealthResponse : TVrResponseEnvelope {
  bool IsReady = false;  // both keys can be resolved now
  std::vector<std::string> Warnings;
  std::int64_t CredentialProfileId = 0;
  std::string ProfileName;
  std::string ProviderKind;
  std::string AccessKeySource;  // "protected_store", "environment" or "unsupported"
  std::string SecretKeySource;
  bool AccessKeyResolved = false;
  bool SecretKeyResolved = false;
  std::string CheckedUtc;
  std::string Summary;
  bool operator==(const TVrCredentialProfileHealthResponse&) const = default;
};

}  // namespace tarvon::vr
