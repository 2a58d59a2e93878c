/*
 * Answers the list, load, save, delete and health commands on credential profiles: the request is
 * checked, the repository fills a response, and the outcome goes back as served or refused. The
 * repository is the only state the commands share; it reports a missing profile by leaving the id
 * below 1, which becomes a refusal here. A save that brings the profile as its editor loaded it is
 * first merged with the stored one, then validated, then written. Stored keys are cleared from a
 * profile before it goes out in a response.
 */
#include "VrCredentialProfileService.h"

#include "VrHostContract.h"
#include "VrServiceRules.h"
#include "base/EditMerge.h"
#include "base/Strings.h"

namespace tarvon::vr {

namespace {

const char* const kProfileIdRequired = "A valid credential profile id is required.";
// Passed as both the message and the validation error, so a client that shows either one gives the
// same reason.
const char* const kProfileNotFound = "Credential profile was not found.";

// Keys never leave the worker in a response.
void ProfileWithoutKeys(TVrCredentialProfile& profile) {
  // The has-flags are left alone, so a client can still tell that a key is stored once its text is
  // gone.
  profile.AccessKey.clear();
  profile.SecretKey.clear();
}

// Successful end of load, save and delete. The response is taken by value, cleared and then moved
// on, so callers hand theirs over with std::move and must not use it afterwards.
TVrCredentialProfileResponse ProfileServed(TVrCredentialProfileResponse response, const std::string& message) {
  ProfileWithoutKeys(response.CredentialProfile);
  return VrServed(std::move(response), message);
}

// The profile as stored with only what an editor changed since it loaded
// it (base/EditMerge): notes another window changed too are joined; another
// field both changed is a conflict, and so are keys typed here where another
// window replaced the keys meanwhile (its rotation count moved), which this
// editor never saw. The rotation state is the store's.
TVrCredentialProfile MergeProfileWithStored(const TVrCredentialProfile& loaded, const TVrCredentialProfile& edited,
                                     const TVrCredentialProfile& stored, TEditConflicts& conflicts) {
  // The merge works on JSON members by name, so the three profiles are put into the form the
  // contract writes, whose names VrCredentialProfileEditedMembers repeats.
  const auto form = [](const TVrCredentialProfile& profile) {
    // The erased members are those the merge must not decide: identity, keys, rotation state and
    // times. Six remain, the same six that VrCredentialProfileEditedMembers lists. Erasing the
    // keys also keeps their text out of the merge and of what it reports.
    Json json = TVrHostContract::CreateCredentialProfileJson(profile);
    for (const char* name : {"id", "accessKey", "hasAccessKey", "secretKey", "hasSecretKey", "rotationCount",
                             "lastRotatedUtc", "createdUtc", "updatedUtc"})
      json.erase(name);
    return json;
  };
  // Uses the name the editor opened the profile under, which its user recognises even when the
  // profile was renamed meanwhile.
  const std::string record = "Credential profile \"" + loaded.ProfileName + "\"";
  const Json merged = MergeEditedMembers(form(loaded), form(edited), form(stored),
                                         VrCredentialProfileEditedMembers(), record, conflicts);
  // Reading the merged JSON gives members missing from it their defaults, so an erased id would
  // come back as 0 and turn the save into that of a new profile. That is why the identity,
  // rotation state and creation time are put back from the stored profile afterwards.
  TVrCredentialProfile profile = stored;
  TVrHostContract::ReadCredentialProfileJson(merged, profile);
  profile.Id = stored.Id;
  profile.RotationCount = stored.RotationCount;
  profile.LastRotatedUtc = stored.LastRotatedUtc;
  profile.CreatedUtc = stored.CreatedUtc;
  // Keys come from the editor as typed; a blank one means that the stored key is kept.
  profile.AccessKey = edited.AccessKey;
  profile.SecretKey = edited.SecretKey;
  // A profile loaded at rotation 2 and now stored at 3 is a conflict if either key was typed; with
  // both blank, the replaced keys simply stay. The conflict's identifier ends in the stored count,
  // so it changes when yet another rotation follows (3, then 4).
  const bool typed = !VrIsBlank(edited.AccessKey) || !VrIsBlank(edited.SecretKey);
  if (typed && stored.RotationCount != loaded.RotationCount)
    conflicts.Resolve(record + "\x1fkeys\x1f" + std::to_string(stored.RotationCount),
                      record + ": its keys were replaced since this was opened (rotation " +
                          std::to_string(stored.RotationCount) + ", it was " + std::to_string(loaded.RotationCount) +
                          " when this was opened)");
  return profile;
}

}  // namespace

// Built on the first call and shared from then on. The first text of each entry must equal the
// member name in the contract's JSON, since the merge finds values by it; the flag is true for the
// notes alone, the one text that can be joined.
const TEditedMembers& VrCredentialProfileEditedMembers() {
  static const TEditedMembers members = {{"profileName", "Name", false},
                                          {"providerKind", "Provider", false},
                                          {"notes", "Notes", true},
                                          {"accessKeyEnvName", "Access key environment variable", false},
                                          {"secretKeyEnvName", "Secret key environment variable", false},
                                          {"isActive", "Active", false}};
  return members;
}

// The commands call through this pointer without a check, so it must not be null.
TVrCredentialProfileService::TVrCredentialProfileService(std::shared_ptr<IVrCredentialProfileRepository> repository)
    : FRepository(std::move(repository)) {}

// Appends to errors and goes on after a failure, so a form can show the problems together: a new
// profile of stored keys with neither name nor keys gets three. For environment variables only the
// names are looked at, not whether such variables exist.
void TVrCredentialProfileService::ValidateCredentialProfile(const TVrCredentialProfile& profile,
                                                            std::vector<std::string>& errors) {
  if (VrIsBlank(profile.ProfileName)) errors.push_back("Credential profile name is required.");
  switch (profile.ProviderKind) {
    case TVrCredentialProviderKind::vcpkS3Compatible:
      // A blank key passes when the flag says one is stored, which lets the notes be edited
      // without retyping keys. This holds only with flags taken from the database, as
      // SaveCredentialProfile sets them before it calls here.
      if (VrIsBlank(profile.AccessKey) && !profile.HasAccessKey) errors.push_back("Access key is required.");
      if (VrIsBlank(profile.SecretKey) && !profile.HasSecretKey) errors.push_back("Secret key is required.");
      break;
    case TVrCredentialProviderKind::vcpkS3CompatibleEnv:
      if (VrIsBlank(profile.AccessKeyEnvName)) errors.push_back("Access key environment variable name is required.");
      if (VrIsBlank(profile.SecretKeyEnvName)) errors.push_back("Secret key environment variable name is required.");
      break;
    // The kind a new profile starts with, so a provider has to be chosen before the first save
    // succeeds.
    case TVrCredentialProviderKind::vcpkNone:
      errors.push_back("Credential profile provider kind is not supported.");
      break;
  }
}

TVrCredentialProfileListResponse TVrCredentialProfileService::ListCredentialProfiles(
    const TVrCredentialProfileListRequest& request) {
  TVrCredentialProfileListResponse response;
  FRepository->ListCredentialProfiles(request, response);
  // The list does not pass through ProfileServed, so its profiles are cleared here one by one.
  for (TVrCredentialProfile& profile : response.CredentialProfiles) ProfileWithoutKeys(profile);
  return VrServed(std::move(response), "Loaded credential profiles.");
}

TVrCredentialProfileResponse TVrCredentialProfileService::LoadCredentialProfile(
    const TVrCredentialProfileLoadRequest& request) {
  if (request.CredentialProfileId < 1)
    return VrRefused<TVrCredentialProfileResponse>("Credential profile request failed validation.", kProfileIdRequired);
  TVrCredentialProfileResponse response;
  FRepository->LoadCredentialProfile(request.CredentialProfileId, response);
  // The id in a new response is 0 and stays so when the repository finds nothing.
  if (response.CredentialProfile.Id < 1) return VrRefused<TVrCredentialProfileResponse>(kProfileNotFound, kProfileNotFound);
  return ProfileServed(std::move(response), "Loaded credential profile.");
}

TVrCredentialProfileResponse TVrCredentialProfileService::SaveCredentialProfile(
    const TVrCredentialProfileSaveRequest& request) {
  TVrCredentialProfileResponse response;
  TVrCredentialProfile profile = request.CredentialProfile;
  TEditConflicts conflicts;
  // A new profile has nothing stored to merge with, and a request without Loaded has no base to
  // compare against; in both cases the profile is saved as sent.
  if (request.Loaded && profile.Id >= 1) {
    // Another window (the desk's dialog, Tarvon3's, a tracked-set editor's
    // rotation) changed the profile since this editor loaded it: only this
    // editor's changes go onto the profile as stored now.
    TVrCredentialProfileResponse stored;
    FRepository->LoadCredentialProfile(profile.Id, stored);
    if (stored.CredentialProfile.Id < 1) return VrRefused<TVrCredentialProfileResponse>(kProfileNotFound, kProfileNotFound);
    // Merging would quietly edit a profile that somebody switched off. One that was already
    // inactive when opened passes, so it can still be edited or made active again.
    if (!stored.CredentialProfile.IsActive && request.Loaded->IsActive)
      return VrRefused<TVrCredentialProfileResponse>(
          "Credential profile was not saved.", "Credential profile \"" + request.Loaded->ProfileName +
                                                   "\" was deactivated since it was opened; nothing was saved.");
    profile = MergeProfileWithStored(*request.Loaded, profile, stored.CredentialProfile, conflicts);
    if (conflicts.Any()) {
      // The refusal carries the profile as stored now, without keys, so the editor can show what
      // it collided with. Nothing has been written at this point.
      response.CredentialProfile = stored.CredentialProfile;
      ProfileWithoutKeys(response.CredentialProfile);
      return VrRefusedForChanges(std::move(response),
                                 "Credential profile was changed since it was opened; nothing was saved.", conflicts);
    }
  }
  // Whether keys are stored is the database's to say, not the request's.
  profile.HasAccessKey = profile.HasSecretKey = false;
  // Loaded afresh even after a merge, because reading the merged JSON reset both flags. A new
  // profile keeps them false and so must bring both keys if its provider stores them.
  if (profile.Id >= 1) {
    TVrCredentialProfileResponse stored;
    FRepository->LoadCredentialProfile(profile.Id, stored);
    profile.HasAccessKey = stored.CredentialProfile.HasAccessKey;
    profile.HasSecretKey = stored.CredentialProfile.HasSecretKey;
  }
  // Checks the merged profile, since two edits that are valid alone may not be together: one
  // window clears an environment variable name while keys are stored, another switches the
  // provider to environment variables, and the result lacks a name.
  ValidateCredentialProfile(profile, response.ValidationErrors);
  if (!response.ValidationErrors.empty()) {
    response.Message = "Credential profile failed validation.";
    return response;
  }
  FRepository->SaveCredentialProfile(profile, response);
  // Read before the response is moved away in the next statement.
  const bool rotated = response.CredentialProfile.RotationCount > 0;
  return ProfileServed(std::move(response), VrSavedMessage(rotated ? "Saved credential profile and recorded rotation state."
                                                            : "Saved credential profile.",
                                                    conflicts));
}

TVrCredentialProfileResponse TVrCredentialProfileService::DeleteCredentialProfile(
    const TVrCredentialProfileDeleteRequest& request) {
  if (request.CredentialProfileId < 1)
    return VrRefused<TVrCredentialProfileResponse>("Credential profile delete failed validation.", kProfileIdRequired);
  // Loaded first so that an unknown id is refused as not found instead of being answered as
  // deactivated. A profile that is already inactive is found and goes through again.
  TVrCredentialProfileResponse existing;
  FRepository->LoadCredentialProfile(request.CredentialProfileId, existing);
  if (existing.CredentialProfile.Id < 1) return VrRefused<TVrCredentialProfileResponse>(kProfileNotFound, kProfileNotFound);
  TVrCredentialProfileResponse response;
  FRepository->DeleteCredentialProfile(request.CredentialProfileId, response);
  return ProfileServed(std::move(response), "Deactivated credential profile.");
}

TVrCredentialProfileHealthResponse TVrCredentialProfileService::CheckCredentialProfileHealth(
    const TVrCredentialProfileHealthRequest& request) {
  if (request.CredentialProfileId < 1)
    return VrRefused<TVrCredentialProfileHealthResponse>("Credential profile health check failed validation.",
                                                       kProfileIdRequired);
  TVrCredentialProfileHealthResponse response;
  FRepository->CheckCredentialProfileHealth(request.CredentialProfileId, response);
  // An unknown profile leaves the id at 0. The refusal is a new response, so the time of the check
  // is carried over by hand.
  if (response.CredentialProfileId < 1) {
    TVrCredentialProfileHealthResponse missing = VrRefused<TVrCredentialProfileHealthResponse>(kProfileNotFound, kProfileNotFound);
    missing.CheckedUtc = response.CheckedUtc;
    return missing;
  }
  // Being not ready is an answer, not a refusal: the response is still served, and the caller must
  // look at IsReady. The flag is read before the move.
  const bool ready = response.IsReady;
  return VrServed(std::move(response), ready ? "Credential profile is ready for host execution."
                                             : "Credential profile is not ready for host execution.");
}

}  // namespace tarvon::vr
