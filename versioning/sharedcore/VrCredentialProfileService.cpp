#include "VrCredentialProfileService.h"

#include "VrServiceRules.h"
#include "base/Strings.h"

namespace tarvon::vr {

namespace {

const char* const kIdRequired = "A valid credential profile id is required.";
const char* const kNotFound = "Credential profile was not found.";

// Keys never leave the worker in a response.
void WithoutKeys(TVrCredentialProfile& profile) {
  profile.AccessKey.clear();
  profile.SecretKey.clear();
}

TVrCredentialProfileResponse Served(TVrCredentialProfileResponse response, const std::string& message) {
  WithoutKeys(response.CredentialProfile);
  return VrServed(std::move(response), message);
}

}  // namespace

TVrCredentialProfileService::TVrCredentialProfileService(std::shared_ptr<IVrCredentialProfileRepository> repository)
    : FRepository(std::move(repository)) {}

void TVrCredentialProfileService::ValidateCredentialProfile(const TVrCredentialProfile& profile,
                                                            std::vector<std::string>& errors) {
  if (VrIsBlank(profile.ProfileName)) errors.push_back("Credential profile name is required.");
  switch (profile.ProviderKind) {
    case TVrCredentialProviderKind::vcpkS3Compatible:
      if (VrIsBlank(profile.AccessKey) && !profile.HasAccessKey) errors.push_back("Access key is required.");
      if (VrIsBlank(profile.SecretKey) && !profile.HasSecretKey) errors.push_back("Secret key is required.");
      break;
    case TVrCredentialProviderKind::vcpkS3CompatibleEnv:
      if (VrIsBlank(profile.AccessKeyEnvName)) errors.push_back("Access key environment variable name is required.");
      if (VrIsBlank(profile.SecretKeyEnvName)) errors.push_back("Secret key environment variable name is required.");
      break;
    case TVrCredentialProviderKind::vcpkNone:
      errors.push_back("Credential profile provider kind is not supported.");
      break;
  }
}

TVrCredentialProfileListResponse TVrCredentialProfileService::ListCredentialProfiles(
    const TVrCredentialProfileListRequest& request) {
  TVrCredentialProfileListResponse response;
  FRepository->ListCredentialProfiles(request, response);
  for (TVrCredentialProfile& profile : response.CredentialProfiles) WithoutKeys(profile);
  return VrServed(std::move(response), "Loaded credential profiles.");
}

TVrCredentialProfileResponse TVrCredentialProfileService::LoadCredentialProfile(
    const TVrCredentialProfileLoadRequest& request) {
  if (request.CredentialProfileId < 1)
    return VrRefused<TVrCredentialProfileResponse>("Credential profile request failed validation.", kIdRequired);
  TVrCredentialProfileResponse response;
  FRepository->LoadCredentialProfile(request.CredentialProfileId, response);
  if (response.CredentialProfile.Id < 1) return VrRefused<TVrCredentialProfileResponse>(kNotFound, kNotFound);
  return Served(std::move(response), "Loaded credential profile.");
}

TVrCredentialProfileResponse TVrCredentialProfileService::SaveCredentialProfile(
    const TVrCredentialProfileSaveRequest& request) {
  TVrCredentialProfileResponse response;
  TVrCredentialProfile profile = request.CredentialProfile;
  // Whether keys are stored is the database's to say, not the request's.
  profile.HasAccessKey = profile.HasSecretKey = false;
  if (profile.Id >= 1) {
    TVrCredentialProfileResponse stored;
    FRepository->LoadCredentialProfile(profile.Id, stored);
    profile.HasAccessKey = stored.CredentialProfile.HasAccessKey;
    profile.HasSecretKey = stored.CredentialProfile.HasSecretKey;
  }
  ValidateCredentialProfile(profile, response.ValidationErrors);
  if (!response.ValidationErrors.empty()) {
    response.Message = "Credential profile failed validation.";
    return response;
  }
  FRepository->SaveCredentialProfile(profile, response);
  const bool rotated = response.CredentialProfile.RotationCount > 0;
  return Served(std::move(response),
                rotated ? "Saved credential profile and recorded rotation state." : "Saved credential profile.");
}

TVrCredentialProfileResponse TVrCredentialProfileService::DeleteCredentialProfile(
    const TVrCredentialProfileDeleteRequest& request) {
  if (request.CredentialProfileId < 1)
    return VrRefused<TVrCredentialProfileResponse>("Credential profile delete failed validation.", kIdRequired);
  TVrCredentialProfileResponse existing;
  FRepository->LoadCredentialProfile(request.CredentialProfileId, existing);
  if (existing.CredentialProfile.Id < 1) return VrRefused<TVrCredentialProfileResponse>(kNotFound, kNotFound);
  TVrCredentialProfileResponse response;
  FRepository->DeleteCredentialProfile(request.CredentialProfileId, response);
  return Served(std::move(response), "Deactivated credential profile.");
}

TVrCredentialProfileHealthResponse TVrCredentialProfileService::CheckCredentialProfileHealth(
    const TVrCredentialProfileHealthRequest& request) {
  if (request.CredentialProfileId < 1)
    return VrRefused<TVrCredentialProfileHealthResponse>("Credential profile health check failed validation.",
                                                       kIdRequired);
  TVrCredentialProfileHealthResponse response;
  FRepository->CheckCredentialProfileHealth(request.CredentialProfileId, response);
  if (response.CredentialProfileId < 1) {
    TVrCredentialProfileHealthResponse missing = VrRefused<TVrCredentialProfileHealthResponse>(kNotFound, kNotFound);
    missing.CheckedUtc = response.CheckedUtc;
    return missing;
  }
  const bool ready = response.IsReady;
  return VrServed(std::move(response), ready ? "Credential profile is ready for host execution."
                                             : "Credential profile is not ready for host execution.");
}

}  // namespace tarvon::vr
