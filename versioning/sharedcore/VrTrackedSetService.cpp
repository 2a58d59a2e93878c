/*
 * Serves the requests that list, load, save, deactivate and switch tracked sets, and turns a
 * stored set into a request for a new version. Requests are checked first, then go to the
 * repository, and the answer passes through WithoutKeys before it leaves. A save that brings the
 * set as the editor loaded it is first merged with the stored one, and only the merged result is
 * validated and written. BuildSnapshotRequest is the one path that fetches the secrets, because
 * its result is meant for making the version and not for display.
 */
#include "VrTrackedSetService.h"

#include "VrHostContract.h"
#include "VrPathUtils.h"
#include "VrServiceRules.h"
#include "base/EditMerge.h"
#include "base/JsonPaths.h"
#include "base/RecordMerge.h"
#include "base/Strings.h"

namespace tarvon::vr {

namespace {

const char* const kIdRequired = "A valid tracked set id is required.";
const char* const kNotFound = "Tracked set was not found.";

// Keys never leave the worker in a response.
void WithoutKeys(TVrTrackedSet& set) {
  // The HasS3AccessKey and HasS3SecretKey flags stay as they are, so a client can still tell that
  // a key is stored without seeing it.
  set.S3AccessKey.clear();
  set.S3SecretKey.clear();
}

TVrTrackedSetResponse Served(TVrTrackedSetResponse response, const std::string& message) {
  WithoutKeys(response.TrackedSet);
  return VrServed(std::move(response), message);
}

// The set as stored with only what an editor changed since it loaded it
// (base/EditMerge): the description another window changed too is joined;
// another field, or a member, both changed is a conflict. Keys the editor
// typed replace the stored ones (it never sees them); the stored record
// keeps what no editor writes (its history, its times).
TVrTrackedSet MergeWithStored(const TVrTrackedSet& loaded, const TVrTrackedSet& edited, const TVrTrackedSet& stored,
                              TEditConflicts& conflicts) {
  // Splits a set into its plain fields, returned as an object, and its members, handed out through
  // the second parameter, because the two are merged by different rules. The names erased here are
  // not compared, so a new updatedUtc alone never looks like an edit.
  const auto form = [](const TVrTrackedSet& set, Json& members) {
    Json json = TVrHostContract::CreateTrackedSetJson(set);
    for (const char* name : {"id", "historyId", "credentialProfileName", "s3AccessKey", "hasS3AccessKey", "s3SecretKey",
                             "hasS3SecretKey", "createdUtc", "updatedUtc"})
      json.erase(name);
    members = Json::array();
    // Each member is taken as a copy, so erasing names from it leaves the array being walked
    // untouched.
    for (Json member : json["members"]) {
      // A member is its path as given; the rest follows from it.
      for (const char* name : {"id", "normalizedPath", "normalizedPathBytes", "sourceKind"}) member.erase(name);
      members.push_back(std::move(member));
    }
    json.erase("members");
    return json;
  };
  Json wasMembers, editMembers, nowMembers;
  // All three states pass through the same form, so a difference between them is a real change of
  // a field and not one of layout.
  const Json was = form(loaded, wasMembers), edit = form(edited, editMembers), now = form(stored, nowMembers);
  const std::string record = "Tracked set \"" + loaded.Name + "\"";
  // Compares field by field. With a debounce loaded as 10, an editor's 30 over a stored 10 gives
  // 30, and an untouched 10 over a stored 20 gives 20; an editor's 30 over a stored 20 is a
  // conflict.
  Json merged = MergeEditedMembers(was, edit, now, VrTrackedSetEditedMembers(), record, conflicts);
  // Members are matched by their originalPath, so a changed path counts as one member removed and
  // another added. The stored list comes first here, unlike the call above, which starts with the
  // loaded state.
  merged["members"] = MergeRecordChanges(nowMembers, wasMembers, editMembers, "originalPath", conflicts,
                                         {{"includeChildren", "Include children", false}}, [&](const Json& member) {
                                           return record + ", member " + SanitizeUtf8(JsonPath(member, "originalPath"));
                                         });
  TVrTrackedSet set;
  TVrHostContract::ReadTrackedSetJson(merged, set);
  // These fields were erased from the JSON form, so the set read back lacks them. Without its Id
  // the save would treat the set as a new one.
  set.Id = stored.Id;
  set.HistoryId = stored.HistoryId;
  set.CreatedUtc = stored.CreatedUtc;
  // The keys were left out of the merge as well. A blank key here means none was typed, and
  // validation then relies on the flags that SaveTrackedSet reads from the database.
  set.S3AccessKey = edited.S3AccessKey;
  set.S3SecretKey = edited.S3SecretKey;
  return set;
}

}  // namespace

const TEditedMembers& VrTrackedSetEditedMembers() {
  // The first text is the field's name in the JSON of TVrHostContract and must match it; the
  // second is the name shown in messages. The last value marks text that is joined when both sides
  // changed it, which is the description alone. Built on the first call and kept for the life of
  // the program, so the returned reference stays valid.
  static const TEditedMembers members = {
      {"name", "Name", false},
      {"description", "Description", true},
      {"mode", "Mode", false},
      {"defaultBranch", "Default branch", false},
      {"respectGitIgnore", "Respect .gitignore", false},
      {"autoVersionEnabled", "Auto-versioning", false},
      {"autoVersionDebounceSec", "Auto-version debounce", false},
      {"storagePolicy", "Storage policy", false},
      {"remoteBackendKind", "Remote backend", false},
      {"remoteMirrorRoot", "Mirror root", false},
      {"s3Endpoint", "S3 endpoint", false},
      {"s3Bucket", "S3 bucket", false},
      {"s3Region", "S3 region", false},
      {"credentialProfileId", "Credential profile", false},
      {"s3KeyPrefix", "S3 key prefix", false},
      {"isActive", "Active", false}};
  return members;
}

TVrTrackedSetService::TVrTrackedSetService(std::shared_ptr<IVrTrackedSetRepository> repository,
                                           std::shared_ptr<IVrCredentialProfileRepository> credentials)
    : FRepository(std::move(repository)), FCredentialRepository(std::move(credentials)) {}

// Collects every fault instead of stopping at the first, so a person can mend them in one go. It
// also writes to the set: each member that isn't blank gets its NormalizedPath and SourceKind
// here, which is why the set is not const.
void TVrTrackedSetService::ValidateTrackedSet(TVrTrackedSet& set, std::vector<std::string>& errors) const {
  if (VrIsBlank(set.Name)) errors.push_back("Tracked set name is required.");
  if (VrIsBlank(set.DefaultBranch)) errors.push_back("Default branch is required.");
  if (set.AutoVersionDebounceSec < 0) errors.push_back("Auto-version debounce must be zero or greater.");
  // The mirror settings matter only when a mirror is asked for; a set with the local policy may
  // keep half-filled ones and still pass.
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
        // Without a profile the set must bring its own keys, either typed now or already stored. A
        // blank S3AccessKey with HasS3AccessKey true passes, so an editor that never sees the key
        // can still save.
        if (set.CredentialProfileId < 1) {
          if (VrIsBlank(set.S3AccessKey) && !set.HasS3AccessKey)
            errors.push_back("S3 access key is required for S3-compatible mirror storage.");
          if (VrIsBlank(set.S3SecretKey) && !set.HasS3SecretKey)
            errors.push_back("S3 secret key is required for S3-compatible mirror storage.");
        } else if (!FCredentialRepository) {
          // Only the presence of the repository is checked here; whether the profile exists comes
          // out in BuildSnapshotRequest.
          errors.push_back("Credential profile support is unavailable.");
        }
        break;
      case TVrRemoteBackendKind::vrbkNone:
        errors.push_back("A remote backend kind is required for local mirror storage.");
        break;
    }
  }
  if (set.Members.empty()) errors.push_back("At least one member path is required.");
  // Stays true for an empty list, so a directory set without members gets the message about
  // missing members and not the one about folders as well.
  bool allFolders = true;
  for (TVrTrackedSetMember& member : set.Members) {
    if (VrIsBlank(member.OriginalPath)) {
      errors.push_back("Member path is required.");
      allFolders = false;
      continue;
    }
    // The source kind is looked up by the normalized path, so this line has to come first.
    member.NormalizedPath = TVrPathUtils::NormalizeGivenPath(member.OriginalPath);
    member.SourceKind = TVrPathUtils::DetectSourceKind(member.NormalizedPath);
    if (member.SourceKind == TVrSourceKind::vrskUnknown)
      errors.push_back("Member path was not found: " + member.OriginalPath);
    // A path that was not found counts as no folder either, so in directory mode it leads to two
    // messages.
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
  // A missing set shows as an Id below 1 in the response, the value this service tests after each
  // load that must find something.
  if (response.TrackedSet.Id < 1) return VrRefused<TVrTrackedSetResponse>(kNotFound, kNotFound);
  return Served(std::move(response), "Loaded tracked history.");
}

TVrTrackedSetResponse TVrTrackedSetService::SaveTrackedSet(const TVrTrackedSetSaveRequest& request) {
  TVrTrackedSetResponse response;
  TVrTrackedSet set = request.TrackedSet;
  TEditConflicts conflicts;
  // Merging needs both a stored set and the state the editor started from. A new set, or a request
  // without Loaded, is taken as sent.
  if (request.Loaded && set.Id >= 1) {
    // Another window, Tarvon3's switch of automatic versioning, or the other
    // program changed the set since the editor loaded it: only the editor's
    // changes go onto the set as stored now.
    TVrTrackedSetResponse stored;
    FRepository->LoadTrackedSet(set.Id, stored);
    if (stored.TrackedSet.Id < 1) return VrRefused<TVrTrackedSetResponse>(kNotFound, kNotFound);
    // Compares with the loaded state, so only a deactivation the editor has not seen stops the
    // save. A set that was already inactive when opened can still be edited or made active again.
    if (!stored.TrackedSet.IsActive && request.Loaded->IsActive)
      return VrRefused<TVrTrackedSetResponse>(
          "Tracked set was not saved.",
          "Tracked set \"" + request.Loaded->Name + "\" was deactivated since it was opened; nothing was saved.");
    set = MergeWithStored(*request.Loaded, set, stored.TrackedSet, conflicts);
    if (conflicts.Any()) {
      // The stored set comes back: the editor shows it where the person
      // changed nothing, and a save made again replaces what was named.
      response.TrackedSet = stored.TrackedSet;
      WithoutKeys(response.TrackedSet);
      return VrRefusedForChanges(std::move(response), "Tracked set was changed since it was opened; nothing was saved.",
                                 conflicts);
    }
  }
  // Whether keys are stored is the database's to say, not the request's.
  set.HasS3AccessKey = set.HasS3SecretKey = false;
  // This second read also serves requests that skipped the merge. A new set has no stored keys, so
  // its flags stay false and an S3 mirror without a profile needs both keys typed.
  if (set.Id >= 1) {
    TVrTrackedSetResponse stored;
    FRepository->LoadTrackedSet(set.Id, stored);
    set.HasS3AccessKey = stored.TrackedSet.HasS3AccessKey;
    set.HasS3SecretKey = stored.TrackedSet.HasS3SecretKey;
  }
  // Must follow the flags above, which it reads, and the merge, since two edits that are each
  // valid can be invalid together, such as a switch to single mode and an added member.
  ValidateTrackedSet(set, response.ValidationErrors);
  if (!response.ValidationErrors.empty()) {
    response.Message = "Tracked set failed validation.";
    return response;
  }
  FRepository->SaveTrackedSet(set, response);
  // The conflicts object holds no conflict by now but may name texts that were joined, and the
  // message then tells the person so.
  return Served(std::move(response), VrSavedMessage("Saved tracked history.", conflicts));
}

TVrTrackedSetResponse TVrTrackedSetService::DeleteTrackedSet(const TVrTrackedSetDeleteRequest& request) {
  if (request.TrackedSetId < 1)
    return VrRefused<TVrTrackedSetResponse>("Tracked set delete failed validation.", kIdRequired);
  TVrTrackedSetResponse response;
  // The set is deactivated and not deleted; BuildSnapshotRequest refuses it from then on because
  // IsActive is false.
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

// Gives either a complete request or nullopt with the reasons in errors. The list should come in
// empty, since an entry already in it ends the call at the first check.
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
  // Fetches the set's own keys, which the branch without a profile copies into the request further
  // down.
  FRepository->HydrateTrackedSetSecrets(set);
  const std::size_t before = errors.size();
  // Validated again although the save did so, because the member paths are checked against the
  // disk as it is now: a folder removed since then stops the version here.
  ValidateTrackedSet(set, errors);
  if (errors.size() != before) return std::nullopt;

  TVrVersionCreateRequest version;
  version.TrackedSetId = set.Id;
  // A blank branch falls back to the set's default: "  " gives DefaultBranch, while " dev " gives
  // "dev".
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
  // A chosen profile takes the place of the set's own keys, and the two are never mixed.
  if (set.CredentialProfileId >= 1 && FCredentialRepository) {
    TVrCredentialProfileResponse profile;
    FCredentialRepository->LoadCredentialProfile(set.CredentialProfileId, profile);
    if (profile.CredentialProfile.Id < 1) {
      errors.push_back("Credential profile was not found.");
      return std::nullopt;
    }
    FCredentialRepository->HydrateCredentialProfileSecrets(profile.CredentialProfile);
    // Changes only the wording of the messages below, so that a person knows to look at the
    // environment variable and not at the profile's stored key.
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
    // Tested after both keys, so a profile lacking both reports both.
    if (errors.size() != before) return std::nullopt;
    version.S3AccessKey = profile.CredentialProfile.AccessKey;
    version.S3SecretKey = profile.CredentialProfile.SecretKey;
  } else {
    version.S3AccessKey = set.S3AccessKey;
    version.S3SecretKey = set.S3SecretKey;
  }
  version.S3KeyPrefix = set.S3KeyPrefix;
  // The targets keep the members' order and carry the paths as the person gave them, not the
  // normalized ones filled in by validation.
  for (const TVrTrackedSetMember& member : set.Members) version.Targets.push_back(member.OriginalPath);
  return version;
}

}  // namespace tarvon::vr
