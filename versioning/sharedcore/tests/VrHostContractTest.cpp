/*
 * Checks the JSON files that carry version requests and responses to and from a worker.
 * CheckGolden takes one filled message through save, compare, load and save again, then through
 * the reader's defaults; the two golden tests feed it messages built by hand or from the Sample
 * functions. The later tests load hand-written text through LoadText or LoadError to fix defaults,
 * exact member names, number ranges, layout and error messages. The last two look at the written
 * file itself: its permissions, and how it carries paths that are not UTF-8.
 */
#include "versioning/sharedcore/VrHostContract.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/ContractDefaults.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::vr;
using C = TVrHostContract;

namespace {

// The name may hold a subfolder: "defaults/tracked-set-response" gives
// golden/defaults/tracked-set-response.json.
std::string GoldenPath(const std::string& name) {
  return tarvon::test::SourcePath("versioning/sharedcore/tests/golden/" + name + ".json");
}

// Writes the value, compares the bytes with the golden file, reads it back and
// writes it again: the file is byte-stable and nothing is lost on the way.
// Then every member of the message, nested ones included, is read missing,
// mistyped and null: the reader's defaults, pinned in golden/defaults; a
// number or flag of another kind is refused instead.
// TARVON_UPDATE_GOLDEN=1 rewrites the golden files instead.
template <class T>
void CheckGolden(const std::string& name, const T& value, void (*save)(const T&, const std::string&),
                 T (*load)(const std::string&)) {
  // One test calls this many times, so the trace puts the message name into a failure that would
  // otherwise show only a line in this template.
  SCOPED_TRACE(name);
  test::TTempDir dir;
  std::string file = dir / (name + ".json");
  save(value, file);
  std::string written = ReadFileBytes(file);
  // The comparison is on raw bytes, not on parsed JSON, so member order, spacing and escaping
  // count as part of the format.
  test::ExpectGolden(GoldenPath(name), written);
  // T is deduced from the value, the save function and the load function together, so a pair that
  // belongs to two different message types does not compile.
  T readBack = load(file);
  EXPECT_TRUE(readBack == value);
  // The second save covers what operator== might not compare: a member that is written but not
  // read back would change the bytes here.
  save(readBack, file);
  EXPECT_EQ(ReadFileBytes(file), written);
  // The lambda turns an input file into an output file by loading and saving it, so a default the
  // reader fills in becomes visible as text that can be compared with the pinned one.
  test::CheckReaderDefaults(GoldenPath(name), GoldenPath("defaults/" + name),
                            [&](const std::string& in, const std::string& out) { save(load(in), out); },
                            test::TMistypedNumbers::Refused);
}

// Reads a hand-written file.
template <class T>
T LoadText(const std::string& text, T (*load)(const std::string&)) {
  // The load finishes before dir goes out of scope, and the result is returned by value. An
  // exception from the load passes through to the caller, which LoadError and the ErrorOf checks
  // rely on.
  test::TTempDir dir;
  test::WriteTextFile(dir / "in.json", text);
  return load(dir / "in.json");
}

// Returns the message of the EError that the load throws, or an empty text when the load succeeds.
// Callers search the result for a non-empty part, so an unexpected success fails them too. An
// exception that is not an EError is not caught here.
template <class T>
std::string LoadError(const std::string& text, T (*load)(const std::string&)) {
  try {
    LoadText(text, load);
  } catch (const EError& e) {
    return e.what();
  }
  return "";
}

// A tracked set whose values differ from the defaults where a default is known to the tests below:
// mixed mode instead of selection, "release" instead of "main", 45 seconds instead of 10, inactive
// instead of active. A member lost on the way would come back as its default and break the
// comparison; a sample holding the default would hide that.
TVrTrackedSet SampleTrackedSet() {
  TVrTrackedSet set;
  set.Id = 7;
  set.HistoryId = 12;
  // Two UTF-8 bytes for one letter, plus quotes that JSON must escape. The blank after \xA9 also
  // matters to the compiler: a hex escape runs on through any hex digits that follow it.
  set.Name = "Caf\xC3\xA9 \"docs\"";
  // A line break and a trailing backslash, which would swallow the closing quote if it were
  // written unescaped.
  set.Description = "line one\nline two\\";
  set.Mode = TVrTrackedSetMode::vtsmMixed;
  set.DefaultBranch = "release";
  set.RespectGitIgnore = true;
  set.AutoVersionEnabled = true;
  set.AutoVersionDebounceSec = 45;
  set.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  set.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;
  set.RemoteMirrorRoot = "/mnt/mirror";
  set.S3Endpoint = "https://s3.example.test";
  set.S3Bucket = "bucket";
  set.S3Region = "eu-west-1";
  set.CredentialProfileId = 3;
  set.CredentialProfileName = "Team";
  // Typed keys together with their flags are the shape of a save request. Tests that build a
  // response from this sample clear the keys first and leave the flags set.
  set.S3AccessKey = "AKIA-TYPED";
  set.HasS3AccessKey = true;
  set.S3SecretKey = "secret-typed";
  set.HasS3SecretKey = true;
  set.S3KeyPrefix = "backups/";
  set.IsActive = false;
  set.CreatedUtc = "2025-01-31T09:05:07Z";
  set.UpdatedUtc = "2025-02-01T10:00:00Z";
  // The values are positional, and the two neighbouring paths are both text, so swapping them
  // would still compile. The first member's false is the one that differs from the reader's
  // default for IncludeChildren.
  set.Members.push_back({21, "~/notes.txt", "/home/p/notes.txt", TVrSourceKind::vrskFile, false});
  set.Members.push_back({22, "/home/p/src", "/home/p/src", TVrSourceKind::vrskDirectory, true});
  return set;
}

// A profile as a response carries it: both keys empty while both flags say that a key exists. The
// save request test overwrites the keys and the provider kind to get the typed form.
TVrCredentialProfile SampleProfile() {
  TVrCredentialProfile p;
  p.Id = 4;
  p.ProfileName = "Team bucket";
  p.ProviderKind = TVrCredentialProviderKind::vcpkS3CompatibleEnv;
  p.Notes = "rotated quarterly";
  p.AccessKey = "";
  p.HasAccessKey = true;
  p.SecretKey = "";
  p.HasSecretKey = true;
  p.AccessKeyEnvName = "TEAM_ACCESS";
  p.SecretKeyEnvName = "TEAM_SECRET";
  p.RotationCount = 2;
  p.LastRotatedUtc = "2025-03-01T00:00:00Z";
  p.IsActive = true;
  p.CreatedUtc = "2025-01-01T00:00:00Z";
  p.UpdatedUtc = "2025-03-01T00:00:00Z";
  return p;
}

// Id 12 is the history that the sample tracked set and the sample version also name, so the golden
// files show one consistent set of records.
TVrHistoryListItem SampleHistoryItem() {
  TVrHistoryListItem h;
  h.Id = 12;
  h.HistoryKey = "paths-3f2a";
  h.DisplayName = "notes.txt";
  h.CreatedUtc = "2025-01-31T09:05:07Z";
  h.UpdatedUtc = "2025-02-01T10:00:00Z";
  h.ModeName = "manual";
  h.SnapshotCount = 2;
  h.LatestSnapshotUtc = "2025-02-01T10:00:00Z";
  return h;
}

// The values fit the other samples: StoragePath is CreatedUtc without punctuation followed by Id
// 57, and the count of 2 with one file and one folder describes SampleTargets. They are set by
// hand, so keep them in step when a sample changes.
TVrSnapshotHistoryItem SampleVersionItem() {
  TVrSnapshotHistoryItem v;
  v.Id = 57;
  v.HistoryId = 12;
  v.TrackedSetId = 7;
  v.BranchName = "main";
  v.VersionNumber = "1.2";
  v.LabelText = "before refactor";
  v.DescriptionText = "all sources";
  v.StorageKind = "local-mirror";
  v.StoragePath = "20250201T100000Z-57";
  v.CreatedUtc = "2025-02-01T10:00:00Z";
  v.TargetCount = 2;
  v.TargetSummary = "2 target(s): 1 file(s), 1 folder(s)";
  return v;
}

// One file and one folder, so both source kinds are written. The file's original path differs from
// its normalized one, which would expose a reader that mixes the two up; the folder's are equal.
std::vector<TVrVersionTargetInfo> SampleTargets() {
  return {{"~/notes.txt", "/home/p/notes.txt", "files/notes.txt", TVrSourceKind::vrskFile},
          {"/home/p/src", "/home/p/src", "dirs/src", TVrSourceKind::vrskDirectory}};
}

// Turns a response into a failed one. It works on a copy and leaves the other members as they
// were, so the result carries errors and a payload at the same time. T needs Success, Message and
// ValidationErrors.
template <class T>
T Refused(T response) {
  response.Success = false;
  response.Message = "Version request failed validation.";
  response.ValidationErrors = {"Branch name is required.", "At least one target is required."};
  return response;
}

}  // namespace

// The save and load functions of one message often use different words, such as Version and
// Snapshot or History and VersionSet. They still form a pair, because both take or return the same
// message type.
TEST(VrHostContract, EveryRequestFamilyMatchesItsGoldenFile) {
  TVrVersionCreateRequest create;
  create.TrackedSetId = 7;
  create.HistoryId = 12;
  create.HistoryName = "Notes";
  create.BranchName = "main";
  create.VersionNumber = "1.2";
  create.LabelText = "label";
  create.DescriptionText = "description";
  create.RespectGitIgnore = true;
  create.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  create.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;
  create.RemoteMirrorRoot = "/mnt/mirror";
  create.S3Endpoint = "https://s3.example.test";
  create.S3Bucket = "bucket";
  create.S3Region = "eu-west-1";
  create.S3AccessKey = "AKIA";
  create.S3SecretKey = "secret";
  create.S3KeyPrefix = "p/";
  create.Targets = {"/home/p/notes.txt", "/home/p/src"};
  CheckGolden("version-create-request", create, C::SaveVersionCreateRequestToFile,
              C::LoadSnapshotCreateRequestFromFile);
  // 50 is given because a missing limit reads as 200; the default itself would not show whether
  // the member was read.
  CheckGolden("histories-list-request", TVrHistoryListRequest{50}, C::SaveHistoryListRequestToFile,
              C::LoadVersionSetListRequestFromFile);
  CheckGolden("versions-list-request", TVrVersionListRequest{12}, C::SaveVersionListRequestToFile,
              C::LoadSnapshotListRequestFromFile);
  CheckGolden("version-details-request", TVrVersionDetailsRequest{57}, C::SaveVersionDetailsRequestToFile,
              C::LoadSnapshotDetailsRequestFromFile);
  // Scope, destination and conflict policy are all chosen away from what the reader assumes for an
  // empty object, which is whole snapshot, original location and overwrite.
  CheckGolden("restore-execute-request",
              TVrRestoreRequest{57, "files/notes.txt", TVrRestoreScope::vrrsSingleTarget,
                                TVrRestoreDestinationMode::vrdmAlternateLocation,
                                TVrRestoreConflictPolicy::vrcpSkip, "/tmp/restore"},
              C::SaveRestoreRequestToFile, C::LoadRestoreRequestFromFile);
  CheckGolden("tracked-sets-list-request", TVrTrackedSetListRequest{true}, C::SaveTrackedSetListRequestToFile,
              C::LoadTrackedSetListRequestFromFile);
  CheckGolden("tracked-set-load-request", TVrTrackedSetLoadRequest{7}, C::SaveTrackedSetLoadRequestToFile,
              C::LoadTrackedSetLoadRequestFromFile);
  // The typed keys stay in this message: a save request is where a new key travels, so its golden
  // file contains them.
  CheckGolden("tracked-set-save-request", TVrTrackedSetSaveRequest{SampleTrackedSet()},
              C::SaveTrackedSetSaveRequestToFile, C::LoadTrackedSetSaveRequestFromFile);
  CheckGolden("tracked-set-delete-request", TVrTrackedSetDeleteRequest{7}, C::SaveTrackedSetDeleteRequestToFile,
              C::LoadTrackedSetDeleteRequestFromFile);
  CheckGolden("tracked-set-auto-version-set-request", TVrTrackedSetAutoVersionRequest{7, true},
              C::SaveTrackedSetAutoVersionRequestToFile, C::LoadTrackedSetAutoVersionRequestFromFile);
  CheckGolden("tracked-set-version-create-request",
              TVrTrackedSetVersionRequest{7, "main", "2.0", "label", "description"},
              C::SaveTrackedSetVersionRequestToFile, C::LoadTrackedSetSnapshotRequestFromFile);
  CheckGolden("credential-profiles-list-request", TVrCredentialProfileListRequest{true},
              C::SaveCredentialProfileListRequestToFile, C::LoadCredentialProfileListRequestFromFile);
  CheckGolden("credential-profile-load-request", TVrCredentialProfileLoadRequest{4},
              C::SaveCredentialProfileLoadRequestToFile, C::LoadCredentialProfileLoadRequestFromFile);
  // The sample has empty keys, as in a response. A save request has to show typed ones, so the
  // copy gets both keys and the provider kind that does not read them from the environment.
  TVrCredentialProfile typed = SampleProfile();
  typed.ProviderKind = TVrCredentialProviderKind::vcpkS3Compatible;
  typed.AccessKey = "AKIA-NEW";
  typed.SecretKey = "secret-new";
  CheckGolden("credential-profile-save-request", TVrCredentialProfileSaveRequest{typed},
              C::SaveCredentialProfileSaveRequestToFile, C::LoadCredentialProfileSaveRequestFromFile);
  CheckGolden("credential-profile-delete-request", TVrCredentialProfileDeleteRequest{4},
              C::SaveCredentialProfileDeleteRequestToFile, C::LoadCredentialProfileDeleteRequestFromFile);
  CheckGolden("credential-profile-health-request", TVrCredentialProfileHealthRequest{4},
              C::SaveCredentialProfileHealthRequestToFile, C::LoadCredentialProfileHealthRequestFromFile);
  CheckGolden("selection-resolve-request", TVrSelectionResolveRequest{{"/home/p/notes.txt", "/home/p/src"}},
              C::SaveSelectionResolveRequestToFile, C::LoadSelectionResolveRequestFromFile);
  // Neither value is a reader default; an empty object gives 0 for AfterEventId and 100 for Limit.
  CheckGolden("runtime-events-request", TVrRuntimeEventsRequest{57, 25}, C::SaveRuntimeEventsRequestToFile,
              C::LoadRuntimeEventsRequestFromFile);
}

// Each block fills one response and sends it through the same round trip as the requests. Counts
// and summaries are plain data here: nothing ties them to the lists beside them.
TEST(VrHostContract, EveryResponseFamilyMatchesItsGoldenFile) {
  TVrVersionCreateResponse create;
  create.Success = true;
  create.Message = "Version created.";
  // The create response uses the Info types, which are built explicitly from the list items; the
  // details response further down takes the list items as they are.
  create.VersionSet = TVrHistoryInfo(SampleHistoryItem());
  create.Snapshot = TVrVersionInfo(SampleVersionItem());
  create.Targets = SampleTargets();
  CheckGolden("version-create-response", create, C::SaveSnapshotCreateResponseToFile,
              C::LoadVersionCreateResponseFromFile);

  TVrHistoryListResponse histories;
  histories.Success = true;
  // The second entry is default-constructed, which pins how an item with nothing filled in is
  // written and that it reads back equal.
  histories.VersionSets = {SampleHistoryItem(), TVrHistoryListItem{}};
  CheckGolden("histories-list-response", histories, C::SaveVersionSetListResponseToFile,
              C::LoadHistoryListResponseFromFile);

  TVrVersionListResponse versions;
  versions.Success = true;
  versions.Snapshots = {SampleVersionItem()};
  CheckGolden("versions-list-response", versions, C::SaveSnapshotListResponseToFile,
              C::LoadVersionListResponseFromFile);

  TVrVersionDetailsResponse details;
  details.Success = true;
  details.VersionSet = SampleHistoryItem();
  details.Snapshot = SampleVersionItem();
  details.StorageSummary = {"local-mirror", "/data/snapshots/20250201T100000Z-57", 2, 1, 1};
  details.Targets = SampleTargets();
  CheckGolden("version-details-response", details, C::SaveSnapshotDetailsResponseToFile,
              C::LoadVersionDetailsResponseFromFile);

  TVrRestoreResponse restore;
  restore.Success = true;
  restore.Message = "Restore finished.";
  restore.RestoredCount = 1;
  restore.SkippedCount = 1;
  // One restored target without a message and one skipped with a reason, matching the two counts
  // above. This writes two different statuses and an empty message next to a filled one.
  restore.Results = {{"~/notes.txt", "/home/p/notes.txt", "files/notes.txt", TVrSourceKind::vrskFile,
                      "/tmp/restore/notes.txt", TVrRestoreTargetStatus::vrtsRestored, ""},
                     {"/home/p/src", "/home/p/src", "dirs/src", TVrSourceKind::vrskDirectory, "/tmp/restore/src",
                      TVrRestoreTargetStatus::vrtsSkipped, "Destination exists."}};
  CheckGolden("restore-execute-response", restore, C::SaveRestoreResponseToFile, C::LoadRestoreResponseFromFile);

  // Responses never carry keys: the worker empties them and sends the flags.
  TVrTrackedSet stored = SampleTrackedSet();
  stored.S3AccessKey.clear();
  stored.S3SecretKey.clear();
  TVrTrackedSetListResponse sets;
  sets.Success = true;
  sets.TrackedSets = {stored, TVrTrackedSet{}};
  CheckGolden("tracked-sets-list-response", sets, C::SaveTrackedSetListResponseToFile,
              C::LoadTrackedSetListResponseFromFile);

  TVrTrackedSetResponse set;
  set.TrackedSet = stored;
  // The one response in this test with Success false. The tracked set stays in it, so the golden
  // file shows that a failure does not suppress the payload.
  CheckGolden("tracked-set-response", Refused(set), C::SaveTrackedSetResponseToFile,
              C::LoadTrackedSetResponseFromFile);

  TVrCredentialProfileListResponse profiles;
  profiles.Success = true;
  // No clearing is needed here, as SampleProfile already has empty keys with their flags set.
  profiles.CredentialProfiles = {SampleProfile()};
  CheckGolden("credential-profiles-list-response", profiles, C::SaveCredentialProfileListResponseToFile,
              C::LoadCredentialProfileListResponseFromFile);

  TVrCredentialProfileResponse profile;
  profile.Success = true;
  profile.CredentialProfile = SampleProfile();
  CheckGolden("credential-profile-response", profile, C::SaveCredentialProfileResponseToFile,
              C::LoadCredentialProfileResponseFromFile);

  TVrCredentialProfileHealthResponse health;
  health.Success = true;
  // Success and IsReady are separate: the check itself worked, and its result is that the profile
  // is not ready. A caller must look at both.
  health.IsReady = false;
  health.Message = "Credential profile is not ready.";
  health.ValidationErrors = {"Environment variable TEAM_SECRET is not set."};
  health.Warnings = {"Credential profile is inactive."};
  health.CredentialProfileId = 4;
  health.ProfileName = "Team bucket";
  // The kind is text in this response, not the enum used in the profile, so a name the reader does
  // not know can pass through it unchanged.
  health.ProviderKind = "s3_compatible_env";
  health.AccessKeySource = "environment";
  health.SecretKeySource = "environment";
  health.AccessKeyResolved = true;
  health.CheckedUtc = "2025-03-02T08:00:00Z";
  health.Summary = "The secret key cannot be resolved.";
  CheckGolden("credential-profile-health-response", health, C::SaveCredentialProfileHealthResponseToFile,
              C::LoadCredentialProfileHealthResponseFromFile);

  TVrSelectionResolveResponse selection;
  selection.Success = true;
  selection.SelectedPaths = {"/home/p/notes.txt"};
  selection.PrimaryHistoryId = 12;
  selection.PrimaryTrackedSetId = 7;
  selection.VersionSets = {SampleHistoryItem()};
  selection.TrackedSets = {stored};
  CheckGolden("selection-resolve-response", selection, C::SaveSelectionResolveResponseToFile,
              C::LoadSelectionResolveResponseFromFile);

  TVrRuntimeEventsResponse events;
  events.Success = true;
  // The 57 is deliberately not the 56 that starts the only event below. A reader that worked the
  // position out from the list instead of reading the member would fail the comparison.
  events.NextAfterEventId = 57;
  events.HasMore = true;
  events.Events = {{56, "2025-02-01T10:00:00Z", "auto_snapshot_created", "info", "Automatic version created.",
                    "/home/p/src", 3, 7, "Sources", 57, "auto-20250201-100000", 2, "debounce 10 s"}};
  CheckGolden("runtime-events-response", events, C::SaveRuntimeEventsResponseToFile,
              C::LoadRuntimeEventsResponseFromFile);

  TVrRuntimeStatusResponse status;
  status.Success = true;
  status.Message = "Runtime is active.";
  status.IsActive = true;
  status.StartedUtc = "2025-02-01T09:00:00Z";
  status.UpdatedUtc = "2025-02-01T10:00:01Z";
  // Two watched sets are reported while Sets below lists one. The round trip has to keep both as
  // given, so the reader may not derive the count from the list.
  status.WatchedTrackedSetCount = 2;
  status.DirtyTrackedSetCount = 1;
  status.PendingTrackedSetCount = 1;
  // Ten seconds after UpdatedUtc: 10:00:01 plus a debounce of 10 seconds gives 10:00:11. The entry
  // in Sets repeats the same two times.
  status.NextDebounceUtc = "2025-02-01T10:00:11Z";
  status.LastVersionUtc = "2025-02-01T10:00:00Z";
  status.LatestEventId = 56;
  status.OwnerToken = "0f3c";
  status.OwnerProcessId = 4242;
  status.OwnerProcessPath = "/opt/tarvon/bin/VorrelWorker";
  status.HeartbeatUtc = "2025-02-01T10:00:01Z";
  status.WatcherKind = "polling";
  status.LastEventUtc = "2025-02-01T10:00:00Z";
  status.ChangeEventCount = 9;
  status.ReloadRequested = true;
  status.Sets = {{7, "Sources", true, true, "2025-02-01T10:00:11Z", "2025-02-01T10:00:01Z", "", "",
                  "1 folder(s) under /home/p"}};
  CheckGolden("runtime-status-response", status, C::SaveRuntimeStatusResponseToFile,
              C::LoadRuntimeStatusResponseFromFile);
}

// An empty object is a valid file for these requests. Where the result is compared with a
// default-constructed request, the struct's initial values and the reader's defaults must be
// changed together.
TEST(VrHostContract, EmptyRequestObjectsGiveTheWorkerDefaults) {
  // The default limits differ by request: 200 for histories, 100 for runtime events.
  EXPECT_EQ(LoadText("{}", C::LoadVersionSetListRequestFromFile).Limit, 200);
  auto events = LoadText("{}", C::LoadRuntimeEventsRequestFromFile);
  EXPECT_EQ(events.AfterEventId, 0);
  EXPECT_EQ(events.Limit, 100);
  // The reader's restore defaults differ from a request made in code.
  auto restore = LoadText("{}", C::LoadRestoreRequestFromFile);
  // The fields are checked one by one because a default-constructed request would not match. Taken
  // together, a file that states nothing asks for a whole snapshot, put back in its original
  // place, over what is there, so a writer that wants anything milder must say so.
  EXPECT_EQ(restore.SnapshotId, 0);
  EXPECT_EQ(restore.Scope, TVrRestoreScope::vrrsSnapshot);
  EXPECT_EQ(restore.DestinationMode, TVrRestoreDestinationMode::vrdmOriginalLocation);
  EXPECT_EQ(restore.ConflictPolicy, TVrRestoreConflictPolicy::vrcpOverwrite);
  EXPECT_TRUE(LoadText("{}", C::LoadTrackedSetSaveRequestFromFile) == TVrTrackedSetSaveRequest{});
  EXPECT_TRUE(LoadText("{}", C::LoadCredentialProfileSaveRequestFromFile) == TVrCredentialProfileSaveRequest{});
  EXPECT_TRUE(LoadText("{}", C::LoadSelectionResolveRequestFromFile).Paths.empty());
  EXPECT_TRUE(LoadText("{}", C::LoadSnapshotListRequestFromFile) == TVrVersionListRequest{});
  EXPECT_TRUE(LoadText("{}", C::LoadTrackedSetSnapshotRequestFromFile) == TVrTrackedSetVersionRequest{});
  EXPECT_TRUE(LoadText("{}", C::LoadTrackedSetAutoVersionRequestFromFile) == TVrTrackedSetAutoVersionRequest{});
  EXPECT_TRUE(LoadText("{}", C::LoadCredentialProfileHealthRequestFromFile) == TVrCredentialProfileHealthRequest{});
  // A loose-path version request needs only its targets; the rest defaults.
  auto create = LoadText(R"({"targets": ["/a"]})", C::LoadSnapshotCreateRequestFromFile);
  // Targets is the one member set on both sides; an object without it is refused, as the
  // malformed-file test shows.
  TVrVersionCreateRequest expected;
  expected.Targets = {"/a"};
  EXPECT_TRUE(create == expected);
  // An object with the default values read from the file, also where the file has them wrong.
  auto set = LoadText(R"({"trackedSet": {"mode": 3, "isActive": null, "members": [{}]}})",
                      C::LoadTrackedSetSaveRequestFromFile)
                 .TrackedSet;
  // The file gives the mode as the number 3. A text member of the wrong kind falls back to its
  // default, whereas a number or flag of the wrong kind stops the read.
  EXPECT_EQ(set.Mode, TVrTrackedSetMode::vtsmSelection);
  EXPECT_EQ(set.DefaultBranch, "main");
  EXPECT_EQ(set.AutoVersionDebounceSec, 10);
  // A null flag counts as missing, so it reads as true here and is not refused as a mistyped one
  // would be.
  EXPECT_TRUE(set.IsActive);
  ASSERT_EQ(set.Members.size(), 1u);
  EXPECT_TRUE(set.Members[0].IncludeChildren) << "the reader's default, unlike AddMember";
  // A profile that does not mention isActive is read as active, so a writer has to send false
  // explicitly to switch one off.
  EXPECT_TRUE(LoadText(R"({"credentialProfile": {}})", C::LoadCredentialProfileSaveRequestFromFile)
                  .CredentialProfile.IsActive);
}

// Whatever the file leaves out must equal a default-constructed response, so a new member needs
// the same default in its struct and in the reader.
TEST(VrHostContract, EmptyResponseObjectsReadAsFailuresWithNothingInThem) {
  auto status = LoadText("{}", C::LoadRuntimeStatusResponseFromFile);
  EXPECT_TRUE(status == TVrRuntimeStatusResponse{});
  EXPECT_TRUE(LoadText("{}", C::LoadVersionCreateResponseFromFile) == TVrVersionCreateResponse{});
  EXPECT_TRUE(LoadText("{}", C::LoadVersionDetailsResponseFromFile) == TVrVersionDetailsResponse{});
  EXPECT_TRUE(LoadText("{}", C::LoadRestoreResponseFromFile) == TVrRestoreResponse{});
  EXPECT_TRUE(LoadText("{}", C::LoadTrackedSetListResponseFromFile) == TVrTrackedSetListResponse{});
  EXPECT_TRUE(LoadText("{}", C::LoadTrackedSetResponseFromFile) == TVrTrackedSetResponse{});
  EXPECT_TRUE(LoadText("{}", C::LoadCredentialProfileHealthResponseFromFile) ==
              TVrCredentialProfileHealthResponse{});
  EXPECT_TRUE(LoadText("{}", C::LoadSelectionResolveResponseFromFile) == TVrSelectionResolveResponse{});
  EXPECT_TRUE(LoadText("{}", C::LoadRuntimeEventsResponseFromFile) == TVrRuntimeEventsResponse{});
  EXPECT_TRUE(LoadText(R"({"snapshots": []})", C::LoadVersionListResponseFromFile).Snapshots.empty());
}

TEST(VrHostContract, ScalarMembersAreReadByExactNameAndKind) {
  EXPECT_EQ(LoadText(R"({"historyId": 12})", C::LoadSnapshotListRequestFromFile).HistoryId, 12);
  // Names are matched with their case. The capitalised one is simply an unknown member, so the
  // result is the default 0 and no error.
  EXPECT_EQ(LoadText(R"({"HistoryId": 12})", C::LoadSnapshotListRequestFromFile).HistoryId, 0);
  EXPECT_EQ(LoadText(R"({"historyId": null})", C::LoadSnapshotListRequestFromFile).HistoryId, 0);
  // This is 2^53 + 1, the first whole number a double cannot hold. A reader that went through
  // floating point would return 9007199254740992.
  EXPECT_EQ(LoadText(R"({"trackedSetId": 9007199254740993})", C::LoadTrackedSetLoadRequestFromFile).TrackedSetId,
            9007199254740993LL);
  // The largest 32-bit value must still be accepted; a larger one is refused below.
  EXPECT_EQ(LoadText(R"({"limit": 2147483647})", C::LoadVersionSetListRequestFromFile).Limit, 2147483647);
  // A number or flag its field cannot hold is refused, never read as the default.
  const std::string wholeNumber64 = "\" must be a whole number from -9223372036854775808 to 9223372036854775807.";
  // In turn: a number in quotes, a fraction, a value far beyond the range, 2^64 - 1, which a plain
  // conversion to signed 64 bits would turn into -1, and a flag. The same message is expected for
  // all five.
  for (const char* value : {"\"12\"", "1.5", "1e300", "18446744073709551615", "true"})
    EXPECT_EQ(test::ErrorOf([&] {
                LoadText(std::string(R"({"historyId": )") + value + "}", C::LoadSnapshotListRequestFromFile);
              }),
              "JSON member \"historyId" + wholeNumber64)
        << value;
  // Cutting this value to 32 bits would give 1215752191, a plausible limit, so the range has to be
  // checked before the conversion.
  EXPECT_EQ(test::ErrorOf([] { LoadText(R"({"limit": 99999999999})", C::LoadVersionSetListRequestFromFile); }),
            "JSON member \"limit\" must be a whole number from -2147483648 to 2147483647.");
  // A flag has to be a JSON true or false; 1 is not taken as true.
  EXPECT_EQ(test::ErrorOf([] { LoadText(R"({"includeInactive": 1})", C::LoadTrackedSetListRequestFromFile); }),
            "JSON member \"includeInactive\" must be true or false.");

  // Puts the given text inside the trackedSet object, so an empty argument produces an object
  // without a mode.
  auto mode = [](const std::string& member) {
    return LoadText("{\"trackedSet\": {" + member + "}}", C::LoadTrackedSetSaveRequestFromFile).TrackedSet.Mode;
  };
  EXPECT_EQ(mode(R"("mode": "DIRECTORY")"), TVrTrackedSetMode::vtsmDirectory);
  // An unknown mode name reads as single, while a missing mode reads as selection. The two
  // fallbacks are separate rules; merging them would change how existing files are read.
  EXPECT_EQ(mode(R"("mode": "folder")"), TVrTrackedSetMode::vtsmSingle);
  EXPECT_EQ(mode(""), TVrTrackedSetMode::vtsmSelection);

  auto results = LoadText(R"({"results": [{}, {"status": "SKIPPED"}]})", C::LoadRestoreResponseFromFile).Results;
  ASSERT_EQ(results.size(), 2u);
  // A result without a status counts as failed, so an incomplete entry can never pass for a
  // restored target.
  EXPECT_EQ(results[0].Status, TVrRestoreTargetStatus::vrtsFailed);
  EXPECT_EQ(results[0].SourceKind, TVrSourceKind::vrskUnknown);
  EXPECT_EQ(results[1].Status, TVrRestoreTargetStatus::vrtsSkipped);

  auto health = LoadText(R"({"providerKind": "azure_blob", "isReady": true})",
                         C::LoadCredentialProfileHealthResponseFromFile);
  EXPECT_EQ(health.ProviderKind, "azure_blob");
  EXPECT_TRUE(health.IsReady);

  // Reading fills every field: nothing of what the file does not say survives.
  TVrTrackedSet set = SampleTrackedSet();
  // The object starts out full, so a reader that assigned only the members it found would leave
  // values such as "release" or 45 behind.
  TVrHostContract::ReadTrackedSetJson(Json::object(), set);
  EXPECT_TRUE(set == TVrTrackedSet{});
}

// The text starts with the three bytes of a UTF-8 byte order mark, uses CR LF line ends and
// contains an unknown member with nested content, which is skipped without an error.
TEST(VrHostContract, FilesAreAcceptedInAnyLayoutWithAByteOrderMark) {
  auto request =
      LoadText("\xEF\xBB\xBF{\r\n\"afterEventId\":5,\r\n\"limit\":7,\"extra\":{\"x\":[1]}}\r\n",
               C::LoadRuntimeEventsRequestFromFile);
  EXPECT_EQ(request.AfterEventId, 5);
  EXPECT_EQ(request.Limit, 7);
}

TEST(VrHostContract, MalformedFilesFailTheReadWithAClearError) {
  struct TCase {
    const char* Text;
    const char* Expected;  // part of the message
  };
  // The cases run from text that is not JSON, through JSON that is not an object, to a targets
  // member that is missing, of the wrong kind or holds a wrong entry. Unlike most lists here,
  // targets has no default: without it a request would name nothing to save.
  const TCase createCases[] = {
      {"", "Invalid JSON"},
      {"[1]", "must hold an object"},
      {"{\"targets\": ", "Invalid JSON"},
      {"{}", "JSON member \"targets\" must be an array."},
      {R"({"targets": "/a"})", "JSON member \"targets\" must be an array."},
      {R"({"targets": null})", "JSON member \"targets\" must be an array."},
      {R"({"targets": ["/a", 5]})", "JSON member \"targets\" must be an array of strings."},
  };
  // The load is repeated only to print the actual message, since the streamed part is evaluated
  // just when the check fails.
  for (const TCase& c : createCases)
    EXPECT_NE(LoadError(c.Text, C::LoadSnapshotCreateRequestFromFile).find(c.Expected), std::string::npos)
        << c.Text << " -> " << LoadError(c.Text, C::LoadSnapshotCreateRequestFromFile);

  // A missing trackedSet gives the defaults, but a null one is refused. Null stands for missing
  // with scalar members, not with this object.
  EXPECT_NE(LoadError(R"({"trackedSet": null})", C::LoadTrackedSetSaveRequestFromFile).find("must be an object"),
            std::string::npos);
  EXPECT_NE(LoadError(R"({"trackedSet": {"members": [1]}})", C::LoadTrackedSetSaveRequestFromFile)
                .find("JSON member \"members\" must be an array of objects."),
            std::string::npos);
  EXPECT_NE(LoadError(R"({"credentialProfile": "x"})", C::LoadCredentialProfileSaveRequestFromFile)
                .find("must be an object"),
            std::string::npos);
  // A missing paths member reads as an empty list; one that is present must be an array.
  EXPECT_NE(LoadError(R"({"paths": {}})", C::LoadSelectionResolveRequestFromFile).find("must be an array"),
            std::string::npos);
  // An empty object would be a valid entry, but null is not, so a damaged list is not quietly
  // filled with default entries.
  EXPECT_NE(LoadError(R"({"sets": [null]})", C::LoadRuntimeStatusResponseFromFile).find("array of objects"),
            std::string::npos);

  test::TTempDir dir;
  EXPECT_THROW(C::LoadRuntimeStatusResponseFromFile(dir / "missing.json"), EError);
  // The save does not create a missing folder; it throws, so the caller learns that no file was
  // written.
  EXPECT_THROW(C::SaveRuntimeStatusResponseToFile({}, dir / "no-such-folder/r.json"), EError);
}

TEST(VrHostContract, FilesAreWrittenPrivatelyOverAnExistingFile) {
  test::TTempDir dir;
  std::string file = dir / "request.json";
  // The old file is longer than the new content. Bytes left behind after the JSON would make the
  // load at the end fail.
  test::WriteTextFile(file, std::string(4096, 'x'));
  ::chmod(file.c_str(), 0644);
  // The request holds a typed secret key, which is why the permissions matter. A mode passed when
  // opening a file applies only if the file is created, so the 0644 of the existing one has to be
  // dealt with explicitly.
  TVrVersionCreateRequest request;
  request.S3SecretKey = "typed secret";
  request.Targets = {"/a"};
  C::SaveVersionCreateRequestToFile(request, file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask removes the file type bits; what remains must be read and write for the owner and
  // nothing for anybody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(C::LoadSnapshotCreateRequestFromFile(file) == request);
}

// Paths are bytes: one that is not UTF-8 crosses every path member and path
// list of the contract with its bytes beside the text, and reads back exact.
TEST(VrHostContract, PathsThatAreNotUtf8CrossByteForByte) {
  // Neither path is valid UTF-8: \xE9 opens a sequence that is never completed, and \xFF cannot
  // occur in UTF-8 at all.
  const std::string latin = "/w/caf\xE9", bad = "/w/d\xFF/x";
  test::TTempDir dir;
  TVrVersionCreateRequest create;
  // A plain path goes first, so the check on the byte list below also shows that entries keep
  // their positions.
  create.Targets = {"/w/plain", latin};
  create.RemoteMirrorRoot = bad;
  C::SaveSnapshotCreateRequestToFile(create, dir / "create.json");
  const Json written = ReadJsonObjectFile(dir / "create.json");
  // The readable list stays valid JSON text: the bad byte is replaced by U+FFFD, the bytes EF BF
  // BD. That loses the original, so this list alone cannot restore the path.
  EXPECT_EQ(written["targets"], Json::array({"/w/plain", "/w/caf\xEF\xBF\xBD"}));
  // The byte list runs parallel to the text list by index. The second entry is the Base64 of the
  // seven bytes of the path, ending in E9.
  EXPECT_EQ(written["targetsBytes"], Json::array({"", "L3cvY2Fm6Q=="}));
  EXPECT_TRUE(written.contains("remoteMirrorRootBytes"));
  const TVrVersionCreateRequest read = C::LoadSnapshotCreateRequestFromFile(dir / "create.json");
  EXPECT_EQ(read.Targets, create.Targets);
  EXPECT_EQ(read.RemoteMirrorRoot, bad);

  TVrRestoreResponse restore;
  // The reference points into the vector, so nothing may be appended to Results while it is in
  // use.
  TVrRestoreTargetResult& result = restore.Results.emplace_back();
  result.OriginalPath = result.NormalizedPath = latin;
  result.StoredPath = "item_001/caf\xE9";
  result.DestinationPath = bad;
  C::SaveRestoreResponseToFile(restore, dir / "restore.json");
  // The element is copied because the loaded response is a temporary that is gone after this
  // statement. An empty list would make at() throw.
  const TVrRestoreTargetResult back = C::LoadRestoreResponseFromFile(dir / "restore.json").Results.at(0);
  EXPECT_EQ(back.NormalizedPath, latin);
  EXPECT_EQ(back.StoredPath, "item_001/caf\xE9");
  EXPECT_EQ(back.DestinationPath, bad);

  TVrSelectionResolveRequest selection;
  selection.Paths = {bad};
  C::SaveSelectionResolveRequestToFile(selection, dir / "selection.json");
  EXPECT_EQ(C::LoadSelectionResolveRequestFromFile(dir / "selection.json").Paths, selection.Paths);
}
