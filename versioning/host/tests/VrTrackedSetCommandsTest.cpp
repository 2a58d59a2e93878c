/*
 * Runs VorrelWorker commands for credential profiles and tracked sets through request and response
 * files, then checks the answers, the database rows and the files left on disk. The save and
 * version helpers fill one request and hand it to TWorker::Ask with the matching save and load
 * functions, while Health starts the program directly because it has to choose the environment. A
 * test makes one TWorker whose Home folder and Db carry state from command to command, so the
 * order of saves, deletes and SQL edits within a test matters. Ids returned by a save feed the
 * later health, version and delete calls.
 */
#include "VrWorkerFixture.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

// FilesHolding looks for these keys as raw bytes, so they must be too distinctive to turn up by
// chance. They also hold no quote or backslash, which JSON would escape and so hide from the
// search.
const std::string kAccessKey = "AKIA-tracked-access-7731";
const std::string kSecretKey = "secret/tracked+key=9917";

// Returns the answer whether the save was accepted or refused, so callers check Success
// themselves. To save a profile again, they pass back the one from an earlier answer.
TVrCredentialProfileResponse SaveOneProfile(TWorker& w, const TVrCredentialProfile& profile) {
  TVrCredentialProfileSaveRequest request;
  request.CredentialProfile = profile;
  return w.Ask("credential-profile-save", request, &TVrHostContract::SaveCredentialProfileSaveRequestToFile,
               &TVrHostContract::LoadCredentialProfileResponseFromFile);
}

// Runs the worker with VR_TEST_ACCESS set to variableValue and VR_TEST_SECRET fixed to "s", so an
// access key name is the one thing a caller can leave unresolved. The two health files have fixed
// names and are overwritten by the next call. Their names do not begin with "request-", so the key
// searches at the end of the tests would report a key written to them.
TVrCredentialProfileHealthResponse Health(TWorker& w, std::int64_t id, const std::string& variableValue = "") {
  TVrCredentialProfileHealthRequest request;
  request.CredentialProfileId = id;
  std::string response;
  const std::string requestFile = w.Home / "health-request.json";
  TVrHostContract::SaveCredentialProfileHealthRequestToFile(request, requestFile);
  TProcessResult r = test::RunProgram("VorrelWorker",
                                      {"credential-profile-health", "--request", requestFile, "--response",
                                       w.Home / "health-response.json", "--db", w.Db},
                                      w.Home.Path(), {{"VR_TEST_ACCESS", variableValue}, {"VR_TEST_SECRET", "s"}});
  // This is EXPECT because an ASSERT cannot be used in a function that returns a value. A profile
  // that is not ready still exits with 0, and the verdict is in the response file.
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  return TVrHostContract::LoadCredentialProfileHealthResponseFromFile(w.Home / "health-response.json");
}

// Like SaveOneProfile, this returns refusals as well as successes, which lets the tests compare
// ValidationErrors directly.
TVrTrackedSetResponse SaveOneSet(TWorker& w, const TVrTrackedSet& set) {
  TVrTrackedSetSaveRequest request;
  request.TrackedSet = set;
  return w.Ask("tracked-set-save", request, &TVrHostContract::SaveTrackedSetSaveRequestToFile,
               &TVrHostContract::LoadTrackedSetResponseFromFile);
}

// Sends just the set's id and the version number. The paths to be versioned come from the set as
// it is stored, so a change made to the row by SQL takes effect here.
TVrVersionCreateResponse VersionOfSet(TWorker& w, std::int64_t id, const std::string& number) {
  TVrTrackedSetVersionRequest request;
  request.TrackedSetId = id;
  request.VersionNumber = number;
  return w.Ask("tracked-set-version-create", request, &TVrHostContract::SaveTrackedSetVersionRequestToFile,
               &TVrHostContract::LoadVersionCreateResponseFromFile);
}

// Accepts files as well as folders. Only the path of a member is filled in; the worker works out
// its SourceKind during the save. Tests that need a mirror or Single mode change the returned set
// before saving it.
TVrTrackedSet FolderSet(const std::string& name, const std::vector<std::string>& paths) {
  TVrTrackedSet set;
  set.Name = name;
  set.Mode = TVrTrackedSetMode::vtsmSelection;
  for (const std::string& path : paths) set.AddMember().OriginalPath = path;
  return set;
}

// Every file below folder that holds text (the database, its journal, every
// request and response file).
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  // An empty text would match every regular file, so callers must pass a real value.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && ReadFileBytes(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path());
  return found;
}

}  // namespace

// Readiness is worked out from the environment of the run that asks, so one stored profile gives
// two different verdicts here without being saved in between.
TEST(CredentialProfileCommands, AnEnvironmentProfileRotatesOnceAndItsHealthFollowsTheVariable) {
  TWorker w;
  TVrCredentialProfile profile;
  profile.ProfileName = "ci";
  profile.ProviderKind = TVrCredentialProviderKind::vcpkS3CompatibleEnv;
  // The blanks around the name are deliberate: the saved profile must come back with them trimmed,
  // or the later lookup of VR_TEST_ACCESS would use the wrong name.
  profile.AccessKeyEnvName = " VR_TEST_ACCESS ";
  profile.SecretKeyEnvName = "VR_TEST_SECRET";
  profile.IsActive = true;
  TVrCredentialProfileResponse saved = SaveOneProfile(w, profile);
  ASSERT_TRUE(saved.Success) << saved.Message;
  EXPECT_EQ(saved.Message, "Saved credential profile and recorded rotation state.");
  // The first save already counts as a rotation, so the count starts at 1 and not at 0.
  EXPECT_EQ(saved.CredentialProfile.RotationCount, 1);
  EXPECT_EQ(saved.CredentialProfile.AccessKeyEnvName, "VR_TEST_ACCESS");

  // No value is passed, so the variable exists but is empty, and an empty variable counts as not
  // resolved.
  TVrCredentialProfileHealthResponse unset = Health(w, saved.CredentialProfile.Id);
  // Success says that the question was answered, IsReady says what the answer is. A caller that
  // tests Success alone would take this profile for a usable one.
  EXPECT_TRUE(unset.Success);
  EXPECT_FALSE(unset.IsReady);
  EXPECT_EQ(unset.Message, "Credential profile is not ready for host execution.");
  // Just one error is expected, because the secret's variable does hold a value.
  EXPECT_EQ(unset.ValidationErrors, std::vector<std::string>{"Environment variable \"VR_TEST_ACCESS\" was not resolved."});
  EXPECT_EQ(unset.AccessKeySource, "environment");

  TVrCredentialProfileHealthResponse set = Health(w, saved.CredentialProfile.Id, "from-the-environment");
  EXPECT_TRUE(set.IsReady);
  EXPECT_EQ(set.Message, "Credential profile is ready for host execution.");
  EXPECT_EQ(set.Summary, "VorrelWorker can resolve this credential profile for snapshot and restore execution.");
  // The value was resolved a moment ago, so this shows that it was not copied into the database,
  // the response or another file under Home.
  EXPECT_TRUE(FilesHolding(w.Home.Path(), "from-the-environment").empty());

  // The same names and kind again, with new notes: no rotation.
  profile = saved.CredentialProfile;
  profile.Notes = "only the notes changed";
  EXPECT_EQ(SaveOneProfile(w, profile).CredentialProfile.RotationCount, 1);
}

// Follows one stored profile from a refused save through a save with blank keys to its
// deactivation, and then searches the disk for both keys.
TEST(CredentialProfileCommands, StoredKeysStayProtectedAndABlankKeyKeepsThem) {
  TWorker w;
  TVrCredentialProfile profile;
  profile.ProfileName = "stored";
  profile.ProviderKind = TVrCredentialProviderKind::vcpkS3Compatible;
  // The secret is left out at first, so the refusal must name that key and no other.
  profile.AccessKey = kAccessKey;
  profile.IsActive = true;
  TVrCredentialProfileResponse refused = SaveOneProfile(w, profile);
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.Message, "Credential profile failed validation.");
  EXPECT_EQ(refused.ValidationErrors, std::vector<std::string>{"Secret key is required."});

  profile.SecretKey = kSecretKey;
  TVrCredentialProfileResponse saved = SaveOneProfile(w, profile);
  ASSERT_TRUE(saved.Success) << saved.Message;
  EXPECT_TRUE(saved.CredentialProfile.HasAccessKey);
  // The answer tells the client through HasAccessKey that a key is stored, and leaves the key
  // itself blank.
  EXPECT_EQ(saved.CredentialProfile.AccessKey, "");

  TVrCredentialProfile again = saved.CredentialProfile;  // keys blank, as a client sends them
  again.Notes = "rotated nothing";
  TVrCredentialProfileResponse kept = SaveOneProfile(w, again);
  ASSERT_TRUE(kept.Success) << kept.Message;
  EXPECT_EQ(kept.CredentialProfile.RotationCount, 1) << "a blank key keeps the stored one";
  // The count alone would not show that the keys survived. Readiness does, since a profile whose
  // keys had been overwritten with blanks could not be resolved.
  EXPECT_TRUE(Health(w, saved.CredentialProfile.Id).IsReady);

  // Deleting only deactivates: the row stays, which is why its health can still be asked for
  // afterwards.
  TVrCredentialProfileDeleteRequest remove;
  remove.CredentialProfileId = saved.CredentialProfile.Id;
  TVrCredentialProfileResponse deleted =
      w.Ask("credential-profile-delete", remove, &TVrHostContract::SaveCredentialProfileDeleteRequestToFile,
            &TVrHostContract::LoadCredentialProfileResponseFromFile);
  EXPECT_EQ(deleted.Message, "Deactivated credential profile.");
  TVrCredentialProfileHealthResponse inactive = Health(w, saved.CredentialProfile.Id);
  // Being inactive is a warning and does not change IsReady, because the keys can still be
  // resolved.
  EXPECT_TRUE(inactive.IsReady);
  EXPECT_EQ(inactive.Warnings,
            std::vector<std::string>{"Credential profile is inactive and should not be used for new snapshots."});
  // Only one profile has been saved in this database, so 999 matches no row.
  remove.CredentialProfileId = 999;
  EXPECT_EQ(w.Ask("credential-profile-delete", remove, &TVrHostContract::SaveCredentialProfileDeleteRequestToFile,
                  &TVrHostContract::LoadCredentialProfileResponseFromFile)
                .Message,
            "Credential profile was not found.");

  // This comes last so that the search also covers what the health and delete commands wrote. The
  // save requests do hold the keys in plain text, hence the one permitted file name prefix.
  for (const std::string& key : {kAccessKey, kSecretKey})
    for (const std::string& file : FilesHolding(w.Home.Path(), key))
      EXPECT_TRUE(StartsWith(file, w.Home / "request-")) << file << ": only the client's own requests hold a key";
}

// Takes one set through saving, versioning, listing and deletion, checking at each stage that its
// single history stays tied to it.
TEST(TrackedSetCommands, ASetMirroredThroughAProfileIsVersionedUntilItIsDeleted) {
  TWorker w;
  // One folder and one file, so that both source kinds appear among the stored members.
  File(w.Home / "work/docs/a.txt", "a");
  File(w.Home / "work/notes.txt", "n");
  TVrCredentialProfile profile;
  profile.ProfileName = "env";
  profile.ProviderKind = TVrCredentialProviderKind::vcpkS3CompatibleEnv;
  profile.AccessKeyEnvName = "HOME";
  profile.SecretKeyEnvName = "HOME";
  profile.IsActive = true;
  const std::int64_t profileId = SaveOneProfile(w, profile).CredentialProfile.Id;

  TVrTrackedSet set = FolderSet("My Docs", {w.Home / "work/docs", w.Home / "work/notes.txt"});
  set.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  set.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  set.RemoteMirrorRoot = w.Home / "mirror";
  set.CredentialProfileId = profileId;
  set.S3AccessKey = kAccessKey;  // not kept: the set uses a profile
  TVrTrackedSetResponse saved = SaveOneSet(w, set);
  ASSERT_TRUE(saved.Success) << saved.Message;
  EXPECT_EQ(saved.Message, "Saved tracked history.");
  // A reference into saved, which therefore has to outlive the checks below.
  const TVrTrackedSet& stored = saved.TrackedSet;
  EXPECT_EQ(stored.CredentialProfileName, "env");
  EXPECT_FALSE(stored.HasS3AccessKey);
  // Stops the test here if the count is wrong, since the next lines index both members.
  ASSERT_EQ(stored.Members.size(), 2u);
  EXPECT_EQ(stored.Members[0].SourceKind, TVrSourceKind::vrskDirectory);
  EXPECT_EQ(stored.Members[1].SourceKind, TVrSourceKind::vrskFile);
  // One history, the set's own, under the set's name: no placeholder beside it.
  const std::string key = "tracked-set-" + std::to_string(stored.Id);
  // Sql joins columns with "|" and ends a row with a newline, so comparing the whole text also
  // proves that there is exactly one row.
  EXPECT_EQ(w.Sql("SELECT history_key, display_name FROM vr_history ORDER BY id"), key + "|My Docs\n");
  // Compares two query results instead of a fixed number, so the check does not depend on which id
  // the history was given.
  EXPECT_EQ(w.Sql("SELECT history_id FROM vr_tracked_set"), w.Sql("SELECT id FROM vr_history"));

  TVrVersionCreateResponse version = VersionOfSet(w, stored.Id, "1");
  ASSERT_TRUE(version.Success) << version.Message;
  EXPECT_EQ(version.Snapshot.TrackedSetId, stored.Id);
  EXPECT_EQ(version.Snapshot.BranchName, "main");
  EXPECT_EQ(version.VersionSet.HistoryKey, key);
  // A version names the set's history after its members; the next save of
  // the set names it after the set again.
  EXPECT_EQ(version.VersionSet.DisplayName, "docs +1 more");
  // The histories as a desk lists them: the set's, holding its version; a
  // placeholder an earlier version left empty is not listed.
  w.Sql("INSERT INTO vr_history (history_key, display_name, created_utc, updated_utc) VALUES "
        "('tracked-pending-my-docs-48213', 'My Docs', '2030-01-01T00:00:00Z', '2030-01-01T00:00:00Z')");
  // Two history rows now exist. The limit of 200 is far above that, so a single result means the
  // empty placeholder was filtered out and not cut off.
  TVrHistoryListRequest histories;
  histories.Limit = 200;
  const TVrHistoryListResponse shown = w.Ask("histories-list", histories, &TVrHostContract::SaveHistoryListRequestToFile,
                                             &TVrHostContract::LoadHistoryListResponseFromFile);
  ASSERT_EQ(shown.VersionSets.size(), 1u);
  EXPECT_EQ(shown.VersionSets[0].HistoryKey, key);
  // The label is the last path part of the first member plus the number of the others: work/docs
  // and work/notes.txt give "docs" and 2 - 1 = 1 more.
  EXPECT_EQ(shown.VersionSets[0].DisplayName, "docs +1 more");
  EXPECT_EQ(shown.VersionSets[0].SnapshotCount, 1);
  // The mirror repeats the snapshot's StoragePath below its root, and item_001 holds the first
  // member under its own name.
  EXPECT_TRUE(DirectoryExists(w.Home / "mirror/" + version.Snapshot.StoragePath + "/item_001/docs"));

  TVrTrackedSetDeleteRequest remove;
  remove.TrackedSetId = stored.Id;
  TVrTrackedSetResponse deleted = w.Ask("tracked-set-delete", remove, &TVrHostContract::SaveTrackedSetDeleteRequestToFile,
                                        &TVrHostContract::LoadTrackedSetResponseFromFile);
  EXPECT_EQ(deleted.Message, "Deactivated tracked version set.");
  EXPECT_FALSE(deleted.TrackedSet.IsActive);
  // The set can still be found by its id, so the refusal names its inactive state and not a
  // missing set.
  TVrVersionCreateResponse refused = VersionOfSet(w, stored.Id, "2");
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.Message, "Tracked-set snapshot request failed validation.");
  EXPECT_EQ(refused.ValidationErrors, std::vector<std::string>{"Tracked set is inactive."});

  // By default the list leaves out inactive sets, and the only set has just been deactivated.
  TVrTrackedSetListRequest list;
  EXPECT_TRUE(w.Ask("tracked-sets-list", list, &TVrHostContract::SaveTrackedSetListRequestToFile,
                    &TVrHostContract::LoadTrackedSetListResponseFromFile)
                  .TrackedSets.empty());
  list.IncludeInactive = true;
  const TVrTrackedSetListResponse listed = w.Ask("tracked-sets-list", list, &TVrHostContract::SaveTrackedSetListRequestToFile,
                                                 &TVrHostContract::LoadTrackedSetListResponseFromFile);
  ASSERT_EQ(listed.TrackedSets.size(), 1u);
  EXPECT_EQ(listed.TrackedSets[0].Members.size(), stored.Members.size()) << "the set lists count each set's members";
  for (const std::string& file : FilesHolding(w.Home.Path(), kAccessKey))
    EXPECT_TRUE(StartsWith(file, w.Home / "request-")) << file << ": only the client's own requests hold a key";
}

// A save raises reload_requested only if it is accepted and a runtime is marked active. The loop
// varies the first condition, the lines after it the second.
TEST(TrackedSetCommands, ARefusedSaveAsksNoRunningRuntimeToReload) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  // Reload is the expected text of the SQL result, including its newline, and not a number.
  struct TCase {
    const char* Name;
    TVrTrackedSet Set;
    std::vector<std::string> Errors;
    const char* Reload;
  };
  // Breaks two rules at once, a missing path and two members in Single mode, to show that
  // validation collects errors and does not stop at the first. The lists are compared in order.
  TVrTrackedSet single = FolderSet("one", {w.Home / "work/a.txt", w.Home / "work/missing.txt"});
  single.Mode = TVrTrackedSetMode::vtsmSingle;
  TVrTrackedSet s3 = FolderSet("s3", {w.Home / "work/a.txt"});
  s3.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  s3.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;
  // Adds a debounce error to the missing S3 settings, so that this case expects six errors
  // together.
  s3.AutoVersionDebounceSec = -1;
  const std::vector<TCase> cases = {
      {"invalid members", single,
       {"Member path was not found: " + w.Home / "work/missing.txt", "Single mode requires exactly one member."},
       "0\n"},
      {"invalid mirror", s3,
       {"Auto-version debounce must be zero or greater.", "S3 endpoint is required for S3-compatible mirror storage.",
        "S3 bucket is required for S3-compatible mirror storage.",
        "S3 region is required for S3-compatible mirror storage.",
        "S3 access key is required for S3-compatible mirror storage.",
        "S3 secret key is required for S3-compatible mirror storage."},
       "0\n"},
      {"valid", FolderSet("fine", {w.Home / "work/a.txt"}), {}, "1\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVrTrackedSetResponse response = SaveOneSet(w, c.Set);
    // The save above may have changed the flag, so it is cleared here and the runtime marked
    // active. Only the second save of the same set decides what is read below.
    w.Sql("UPDATE vr_runtime_state SET is_active = 1, reload_requested = 0");
    response = SaveOneSet(w, c.Set);
    EXPECT_EQ(response.ValidationErrors, c.Errors);
    EXPECT_EQ(response.Success, c.Errors.empty());
    EXPECT_EQ(w.Sql("SELECT reload_requested FROM vr_runtime_state"), c.Reload);
  }
  // The same valid set that gave "1" in the loop must now leave the flag at 0, because no runtime
  // is active.
  w.Sql("UPDATE vr_runtime_state SET is_active = 0, reload_requested = 0");
  SaveOneSet(w, FolderSet("fine", {w.Home / "work/a.txt"}));
  EXPECT_EQ(w.Sql("SELECT reload_requested FROM vr_runtime_state"), "0\n") << "no runtime, no request";
}

// A number or flag the field cannot hold is refused as a negative debounce
// is, never taken as the field's default: 2^31 must not become 10 seconds,
// nor a history id "5" a new history.
TEST(TrackedSetCommands, NumbersAndFlagsTheirFieldCannotHoldAreRefusedAndNothingIsStored) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  TVrTrackedSetSaveRequest save;
  save.TrackedSet = FolderSet("set", {w.Home / "work/a.txt"});
  TVrVersionCreateRequest version = Request("1", {w.Home / "work/a.txt"});
  // Value is put into the request as raw JSON, so it can have a type or size that the typed
  // request could not carry.
  struct TCase {
    const char* Command;
    const char* Member;  // in "trackedSet" for a save
    Json Value;
  };
  // The values miss their fields in different ways: 2147483648 is one above the largest 32-bit
  // integer, 1e300 is beyond any 64-bit integer, 2.5 has a fraction, "5" and "true" are text, and
  // 18446744073709551615 is 2^64 - 1, above the signed 64-bit range.
  const std::vector<TCase> cases = {
      {"tracked-set-save", "autoVersionDebounceSec", Json(2147483648LL)},
      {"tracked-set-save", "autoVersionDebounceSec", Json(INT64_MAX)},
      {"tracked-set-save", "autoVersionDebounceSec", Json(1e300)},
      {"tracked-set-save", "autoVersionDebounceSec", Json("5")},
      {"tracked-set-save", "autoVersionDebounceSec", Json(2.5)},
      {"tracked-set-save", "id", Json(1e300)},
      {"tracked-set-save", "autoVersionEnabled", Json("true")},
      {"version-create", "historyId", Json("5")},
      {"version-create", "trackedSetId", Json(18446744073709551615ULL)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Command) + " " + c.Member + " " + c.Value.dump());
    const std::string requestFile = w.Home / "request.json";
    const bool isSave = std::string(c.Command) == "tracked-set-save";
    if (isSave)
      TVrHostContract::SaveTrackedSetSaveRequestToFile(save, requestFile);
    else
      TVrHostContract::SaveVersionCreateRequestToFile(version, requestFile);
    // Starts from a valid request written by the contract and replaces one member, so that member
    // is the only possible cause of the refusal.
    Json request = ReadJsonObjectFile(requestFile);
    (isSave ? request["trackedSet"] : request)[c.Member] = c.Value;
    WriteJsonFile(requestFile, request);
    // The program is run directly because Ask writes its request from a typed object and would
    // lose the altered member.
    TProcessResult r = test::RunProgram(
        "VorrelWorker", {c.Command, "--request", requestFile, "--response", w.Home / "response.json", "--db", w.Db},
        w.Home.Path());
    // A refused request is still answered with exit code 0, and the refusal is read from the
    // response.
    ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
    const Json response = ReadJsonObjectFile(w.Home / "response.json");
    EXPECT_EQ(response["success"], false);
    EXPECT_EQ(response["message"], "Request failed validation.");
    ASSERT_EQ(response["validationErrors"].size(), 1u);
    // Only the start of the message is checked, up to "must be", because what follows can differ
    // with the kind of field.
    EXPECT_TRUE(StartsWith(response["validationErrors"][0].get<std::string>(),
                           "JSON member \"" + std::string(c.Member) + "\" must be "))
        << response["validationErrors"][0];
  }
  // Both counts come back in one text, one line for each SELECT. They are read after the loop, so
  // a row left by any case would show.
  EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_tracked_set; SELECT count(*) FROM vr_version;"), "0\n0\n");
  EXPECT_TRUE(w.StoreEntries().empty());
  // The edges themselves are kept.
  save.TrackedSet.AutoVersionDebounceSec = 2147483647;
  // 2147483647 is the largest accepted debounce, one below the first refused case. It must come
  // back unchanged.
  EXPECT_EQ(SaveOneSet(w, save.TrackedSet).TrackedSet.AutoVersionDebounceSec, 2147483647);
}

// Key prefixes and buckets that would name another place than they say are
// refused when the set is saved.
TEST(TrackedSetCommands, AnS3KeyPrefixWithDotSegmentsOrABucketWithASlashIsRefused) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  // The endpoint, region and keys are filled in so that a case can fail only through its bucket or
  // prefix.
  TVrTrackedSet set = FolderSet("s3", {w.Home / "work/a.txt"});
  set.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  set.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;
  set.S3Endpoint = "http://127.0.0.1:9";
  set.S3Region = "us-east-1";
  set.S3AccessKey = "access";
  set.S3SecretKey = "secret";
  struct TCase {
    const char* Bucket;
    const char* Prefix;
    std::vector<std::string> Errors;
  };
  // Whole segments are compared, and a backslash separates them as a slash does: "a\.." is refused
  // for its last segment. In "a..b/.c/..d/team/" no segment is exactly "." or "..", so it passes.
  // The bucket ".." is refused although it has no slash.
  const std::vector<TCase> cases = {
      {"versions", "a/../b", {"S3 key prefix must not hold \".\" or \"..\" segments: a/../b"}},
      {"versions", "../escape", {"S3 key prefix must not hold \".\" or \"..\" segments: ../escape"}},
      {"versions", "a/./b", {"S3 key prefix must not hold \".\" or \"..\" segments: a/./b"}},
      {"versions", "a\\..", {"S3 key prefix must not hold \".\" or \"..\" segments: a\\.."}},
      {"other/x", "team", {"S3 bucket must be a single bucket name, without \"/\": other/x"}},
      {"..", "", {"S3 bucket must be a single bucket name, without \"/\": .."}},
      {"versions", "a..b/.c/..d/team/", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Bucket) + " " + c.Prefix);
    set.S3Bucket = c.Bucket;
    set.S3KeyPrefix = c.Prefix;
    TVrTrackedSetResponse response = SaveOneSet(w, set);
    EXPECT_EQ(response.ValidationErrors, c.Errors);
    EXPECT_EQ(response.Success, c.Errors.empty());
  }
  // One row in the result means that none of the refused cases stored a set. The accepted prefix
  // is kept as typed, with its trailing slash.
  EXPECT_EQ(w.Sql("SELECT s3_key_prefix FROM vr_tracked_set"), "a..b/.c/..d/team/\n");
}

// A root that is not absolute would be taken against the worker's working
// folder, which its callers set to wherever they run from: a set's mirror
// root and a restore's alternate root are refused at every door (the saved
// set, a set stored so by an earlier build, the restore request), as an empty
// one is, and nothing is written below the working folder. (A version's own
// mirror root: VersionCommands.StorageChoicesTheWorkerRefusesStoreNothing.)
TEST(TrackedSetCommands, ARootThatIsNotAbsoluteIsRefusedAtEveryDoor) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  // Taken once the source file exists and before the first command, so a later difference comes
  // from what the commands did.
  const std::map<std::string, std::string> before = Contents(w.Home.Path());
  for (const std::string root : {"rel-mirror", "./rel-mirror", "../rel-mirror", "~/rel-mirror", " rel mirror/"}) {
    SCOPED_TRACE(root);
    // The message shows the root after trimming: " rel mirror/" is reported as "rel mirror/", with
    // its inner blank and final slash kept. A leading "~" is not expanded, so it counts as
    // relative.
    const std::string error = "Remote mirror root must be an absolute path: " + Trim(root);
    TVrTrackedSet set = FolderSet("relative", {w.Home / "work"});
    set.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
    set.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
    set.RemoteMirrorRoot = root;
    EXPECT_EQ(SaveOneSet(w, set).ValidationErrors, std::vector<std::string>{error});
  }
  // A set stored with a relative root before such roots were refused.
  TVrTrackedSet set = FolderSet("stored", {w.Home / "work"});
  set.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  set.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  // An absolute root gets the set past the check on saving; the UPDATE below then puts the
  // relative one in its place.
  set.RemoteMirrorRoot = w.Home / "mirror";
  const TVrTrackedSetResponse saved = SaveOneSet(w, set);
  ASSERT_TRUE(saved.Success) << saved.Message;
  w.Sql("UPDATE vr_tracked_set SET remote_mirror_root = 'rel-mirror'");
  // The check has to run again on the stored root when a version is made, since the save never saw
  // this value.
  EXPECT_EQ(VersionOfSet(w, saved.TrackedSet.Id, "1").ValidationErrors,
            std::vector<std::string>{"Remote mirror root must be an absolute path: rel-mirror"});

  // The restores need a real snapshot, otherwise they could be refused for a missing version and
  // not for their root.
  TVrVersionCreateResponse version = w.Create(Request("1", {w.Home / "work"}));
  ASSERT_TRUE(version.Success) << version.Message;
  for (const std::string root : {"my-restore", "./my-restore", "~/my-restore"}) {
    SCOPED_TRACE(root);
    TVrRestoreResponse restored = w.Restore(RestoreRequest(version.Snapshot.Id, TVrRestoreConflictPolicy::vrcpRename, root));
    EXPECT_FALSE(restored.Success);
    EXPECT_EQ(restored.ValidationErrors,
              std::vector<std::string>{"Alternate destination root must be an absolute path: " + root});
  }
  std::map<std::string, std::string> after = Contents(w.Home.Path());
  // The worker's own folders (its data, its run journals, its private
  // temporary folder) are no door.
  std::erase_if(after, [](const auto& entry) {
    // The names in the map are relative to Home, so these prefixes match its top level. Only the
    // later map is filtered, which works because the earlier one holds no such entries.
    return StartsWith(entry.first, "data") || StartsWith(entry.first, "appdata") || StartsWith(entry.first, "tarvon-");
  });
  // Comparing the whole maps catches a stray file under an unexpected name, and also a source file
  // that was changed or removed.
  EXPECT_EQ(after, before);
}
