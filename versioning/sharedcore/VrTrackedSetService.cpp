#include "VrTrackedSetService.h"

#include "VrPathUtils.h"
#include "VrServiceRules.h"
#include "base/Strings.h"

namespace tarvon::vr {

namespace {

const char* const kIdRequired = "A valid tracked set id is required.";
const char* const kNotFound = "Tracked set was not found.";

// Keys never leave the worker in a response.
void WithoutKeys(TVrTrackedSet& set) {
  set.S3AccessKey.clear();
  set.S3SecretKey.clear();
}

TVrTrackedSetResponse Served(TVrTrackedSetResponse response, const std::string& message) {
  WithoutKeys(response.TrackedSet);
  return VrServed(std::move(response), message);
}

}  // namespace

TVrTrackedSetService::TVrTrackedSetService(std::shared_ptr<IVrTrackedSetRepository> repository,
                                           std::shared_ptr<IVrCredentialProfileRepository> credentials)
    : FRepository(std::move(repository)), FCredentialRepository(std::move(credentials)) {}

void TVrTrackedSetService::ValidateTrackedSet(TVrTrackedSet& set, std::vector<std::string>& errors) const {
  if (VrIsBlank(set.Name)) errors.push_back("Tracked set name is required.");
  if (VrIsBlank(set.DefaultBranch)) errors.push_back("Default branch is required.");
  if (set.AutoVersionDebounceSec < 0) errors.push_back("Auto-version debounce must be zero or greater.");
  if (set.StoragePolicy == TVrStoragePolicy::vrspLocalMirror) {
    switch (set.RemoteBackendKind) {
      case TVrRemoteBackendKind::vrbkFilesystem:
        if (VrIsBlank(set.RemoteMirrorRoot))
          errors.push_back("Remote mirror root is required for filesystem mirror storage.");
        else if (!VrIsAbsoluteRoot(set.RemoteMirrorRoot))
          errors.push_back("Remote mirror root must be an absolute path: " + Trim(set.RemoteMirrorRoot));
        break;
      case TVrRemoteBackendKind::vrbkS3Compatible:
        if (VrIsBlank(set.S3Endpoint)) errors.push_back("S3 endpoint is required for S3-compatible mirror storage.");
        if (VrIsBlank(set.S3Bucket)) errors.push_back("S3 bucket is required for S3-compatible mirror storage.");
        if (VrIsBlank(set.S3Region)) errors.push_back("S3 region is required for S3-compatible mirror storage.");
        VrCheckS3Place(set.S3Bucket, set.S3KeyPrefix, errors);
        if (set.CredentialProfileId < 1) {
          if (VrIsBlank(set.S3AccessKey) && !set.HasS3AccessKey)
            errors.push_back("S3 access key is required for S3-compatible mirror storage.");
          if (VrIsBlank(set.S3SecretKey) && !set.HasS3SecretKey)
            errors.push_back("S3 secret key is required for S3-compatible mirror storage.");
        } else if (!FCredentialRepository) {
          errors.push_back("Credential profile support is unavailable.");
        }
        break;
      case TVrRemoteBackendKind::vrbkNone:
        errors.push_back("A remote backend kind is required for local mirror storage.");
        break;
    }
  }
  if (set.Members.empty()) errors.push_back("At least one member path is required.");
  bool allFolders = true;
  for (TVrTrackedSetMember& member : set.Members) {
    if (VrIsBlank(member.OriginalPath)) {
      errors.push_back("Member path is required.");
      allFolders = false;
      continue;
    }
    member.NormalizedPath = TVrPathUtils::NormalizeGivenPath(member.OriginalPath);
    member.SourceKind = TVrPathUtils::DetectSourceKind(member.NormalizedPath);
    if (member.SourceKind == TVrSourceKind::vrskUnknown)
      errors.push_back("Member path was not found: " + member.OriginalPath);
    if (member.SourceKind != TVrSourceKind::vrskDirectory) allFolders = false;
  }
  if (set.Mode == TVrTrackedSetMode::vtsmSingle && set.Members.size() != 1)
    errors.push_back("Single mode requires exactly one member.");
  if (set.Mode == TVrTrackedSetMode::vtsmDirectory && !allFolders)
    errors.push_back("Directory mode requires all members to be directories.");
}

TVrTrackedSetListResponse TVrTrackedSetService::ListTrackedSets(const TVrTrackedSetListRequest& request) {
  TVrTrackedSetListResponse response;
  FRepository->ListTrackedSets(request, response);
  for (TVrTrackedSet& set : response.TrackedSets) WithoutKeys(set);
  return VrServed(std::move(response), "Loaded tracked histories.");
}

TVrTrackedSetResponse TVrTrackedSetService::LoadTrackedSet(const TVrTrackedSetLoadRequest& request) {
  if (request.TrackedSetId < 1)
    return VrRefused<TVrTrackedSetResponse>("Tracked set request failed validation.", kIdRequired);
  TVrTrackedSetResponse response;
  FRepository->LoadTrackedSet(request.TrackedSetId, response);
  if (response.TrackedSet.Id < 1) return VrRefused<TVrTrackedSetResponse>(kNotFound, kNotFound);
  return Served(std::move(response), "Loaded tracked history.");
}

TVrTrackedSetResponse TVrTrackedSetService::SaveTrackedSet(const TVrTrackedSetSaveRequest& request) {
  TVrTrackedSetResponse response;
  TVrTrackedSet set = request.TrackedSet;
  // Whether keys are stored is the database's to say, not the request's.
  set.HasS3AccessKey = set.HasS3SecretKey = false;
  if (set.Id >= 1) {
    TVrTrackedSetResponse stored;
    FRepository->LoadTrackedSet(set.Id, stored);
    set.HasS3AccessKey = stored.TrackedSet.HasS3AccessKey;
    set.HasS3SecretKey = stored.TrackedSet.HasS3SecretKey;
  }
  ValidateTrackedSet(set, response.ValidationErrors);
  if (!response.ValidationErrors.empty()) {
    response.Message = "Tracked set failed validation.";
    return response;
  }
  FRepository->SaveTrackedSet(set, response);
  return Served(std::move(response), "Saved tracked history.");
}

TVrTrackedSetResponse TVrTrackedSetService::DeleteTrackedSet(const TVrTrackedSetDeleteRequest& request) {
  if (request.TrackedSetId < 1)
    return VrRefused<TVrTrackedSetResponse>("Tracked set delete failed validation.", kIdRequired);
  TVrTrackedSetResponse response;
  FRepository->DeactivateTrackedSet(request.TrackedSetId, response);
  return Served(std::move(response), "Deactivated tracked version set.");
}

TVrTrackedSetResponse TVrTrackedSetService::SetTrackedSetAutoVersion(const TVrTrackedSetAutoVersionRequest& request) {
  if (request.TrackedSetId < 1)
    return VrRefused<TVrTrackedSetResponse>("Tracked set auto-version request failed validation.", kIdRequired);
  TVrTrackedSetResponse response;
  FRepository->SetTrackedSetAutoVersion(request.TrackedSetId, request.AutoVersionEnabled, response);
  if (response.TrackedSet.Id < 1) return VrRefused<TVrTrackedSetResponse>(kNotFound, kNotFound);
  return Served(std::move(response), request.AutoVersionEnabled ? "Enabled auto-versioning for the tracked set."
                                                              : "Disabled auto-versioning for the tracked set.");
}

std::optional<TVrVersionCreateRequest> TVrTrackedSetService::BuildSnapshotRequest(
    const TVrTrackedSetVersionRequest& request, std::vector<std::string>& errors) {
  if (request.TrackedSetId < 1) errors.push_back(kIdRequired);
  if (VrIsBlank(request.VersionNumber)) errors.push_back("Version number is required.");
  if (!errors.empty()) return std::nullopt;
  TVrTrackedSetResponse loaded;
  FRepository->LoadTrackedSet(request.TrackedSetId, loaded);
  TVrTrackedSet& set = loaded.TrackedSet;
  if (set.Id < 1) {
    errors.push_back(kNotFound);
    return std::nullopt;
  }
  if (!set.IsActive) {
    errors.push_back("Tracked set is inactive.");
    return std::nullopt;
  }
  FRepository->HydrateTrackedSetSecrets(set);
  const std::size_t before = errors.size();
  ValidateTrackedSet(set, errors);
  if (errors.size() != before) return std::nullopt;

  TVrVersionCreateRequest version;
  version.TrackedSetId = set.Id;
  version.BranchName = VrIsBlank(request.BranchName) ? set.DefaultBranch : Trim(request.BranchName);
  version.VersionNumber = Trim(request.VersionNumber);
  version.LabelText = Trim(request.LabelText);
  version.DescriptionText = Trim(request.DescriptionText);
  version.RespectGitIgnore = set.RespectGitIgnore;
  version.StoragePolicy = set.StoragePolicy;
  version.RemoteBackendKind = set.RemoteBackendKind;
  version.RemoteMirrorRoot = set.RemoteMirrorRoot;
  version.S3Endpoint = set.S3Endpoint;
  version.S3Bucket = set.S3Bucket;
  version.S3Region = set.S3Region;
  if (set.CredentialProfileId >= 1 && FCredentialRepository) {
    TVrCredentialProfileResponse profile;
    FCredentialRepository->LoadCredentialProfile(set.CredentialProfileId, profile);
    if (profile.CredentialProfile.Id < 1) {
      errors.push_back("Credential profile was not found.");
      return std::nullopt;
    }
    FCredentialRepository->HydrateCredentialProfileSecrets(profile.CredentialProfile);
    const bool fromEnvironment =
        profile.CredentialProfile.ProviderKind == TVrCredentialProviderKind::vcpkS3CompatibleEnv;
    if (VrIsBlank(profile.CredentialProfile.AccessKey))
      errors.push_back(fromEnvironment
                           ? "Credential profile access key environment variable was not resolved at runtime."
                           : "Credential profile access key was not resolved.");
    if (VrIsBlank(profile.CredentialProfile.SecretKey))
      errors.push_back(fromEnvironment
                           ? "Credential profile secret key environment variable was not resolved at runtime."
                           : "Credential profile secret key was not resolved.");
    if (errors.size() != before) return std::nullopt;
    version.S3AccessKey = profile.CredentialProfile.AccessKey;
    version.S3SecretKey = profile.CredentialProfile.SecretKey;
  } else {
    version.S3AccessKey = set.S3AccessKey;
    version.S3SecretKey = set.S3SecretKey;
  }
  version.S3KeyPrefix = set.S3KeyPrefix;
  for (const TVrTrackedSetMember& member : set.Members) version.Targets.push_back(member.OriginalPath);
  return version;
}

}  // namespace tarvon::vr
