/*
 * Turns the versioning records, requests and responses into JSON and back, and into files that
 * hold one of them each. The members of a record are listed once, in a generic lambda: given the
 * writer it writes them, given TContractReader it fills the same fields, so both directions share
 * names and defaults. Lists use one another, so a smaller one has to stand above the larger ones
 * that name it. The macros at the end tie each public method to a type and a list; saving runs
 * through SaveFile, loading through LoadFile and Read.
 */
#include "VrHostContract.h"

#include "base/Errors.h"
#include "base/JsonMembers.h"

#include <cstdint>

namespace tarvon::vr {

namespace {

// Each of these binds the two conversions of an enumeration to its default text, so the member
// lists need not repeat a default for each enumeration member.
constexpr TJsonEnumText<TVrSourceKind> kSourceKindText{VrSourceKindToString, VrSourceKindFromString, "unknown"};
constexpr TJsonEnumText<TVrTrackedSetMode> kTrackedSetModeText{VrTrackedSetModeToString, VrTrackedSetModeFromString,
                                                               "selection"};
constexpr TJsonEnumText<TVrStoragePolicy> kStoragePolicyText{VrStoragePolicyToString, VrStoragePolicyFromString,
                                                             "local"};
constexpr TJsonEnumText<TVrRemoteBackendKind> kRemoteBackendKindText{
    VrRemoteBackendKindToString, VrRemoteBackendKindFromString, "filesystem"};
constexpr TJsonEnumText<TVrCredentialProviderKind> kCredentialProviderKindText{
    VrCredentialProviderKindToString, VrCredentialProviderKindFromString, "none"};
constexpr TJsonEnumText<TVrRestoreScope> kRestoreScopeText{VrRestoreScopeToString, VrRestoreScopeFromString,
                                                           "snapshot"};
constexpr TJsonEnumText<TVrRestoreDestinationMode> kRestoreDestinationModeText{
    VrRestoreDestinationModeToString, VrRestoreDestinationModeFromString, "original"};
constexpr TJsonEnumText<TVrRestoreConflictPolicy> kRestoreConflictPolicyText{
    VrRestoreConflictPolicyToString, VrRestoreConflictPolicyFromString, "overwrite"};
// With "failed" as the default, a result that lacks its status is not mistaken for a restored
// target.
constexpr TJsonEnumText<TVrRestoreTargetStatus> kRestoreTargetStatusText{
    VrRestoreTargetStatusToString, VrRestoreTargetStatusFromString, "failed"};

// Each record's members, once for its writer and its reader.

constexpr auto kTrackedSetMemberFields = [](auto& m, auto& x) {
  // In these lists m is the writer or the reader and x the record. A third argument after a plain
  // field is the value taken when the member is missing or null; without one it is 0, false or
  // empty.
  m.Int64("id", x.Id);
  m.Path("originalPath", x.OriginalPath);
  m.Path("normalizedPath", x.NormalizedPath);
  m.Enum("sourceKind", x.SourceKind, kSourceKindText);
  m.Bool("includeChildren", x.IncludeChildren, true);
};

// Used for a single set, for the sets in list and selection answers, and for both sets of a save
// request, so a member added here appears in all of them.
constexpr auto kTrackedSetFields = [](auto& m, auto& x) {
  m.Int64("id", x.Id);
  m.Int64("historyId", x.HistoryId);
  m.Text("name", x.Name);
  m.Text("description", x.Description);
  m.Enum("mode", x.Mode, kTrackedSetModeText);
  // JSON without a branch reads as "main" instead of an empty name.
  m.Text("defaultBranch", x.DefaultBranch, "main");
  m.Bool("respectGitIgnore", x.RespectGitIgnore);
  m.Bool("autoVersionEnabled", x.AutoVersionEnabled);
  // A missing debounce reads as 10, not as 0, which would mean no waiting at all.
  m.Int("autoVersionDebounceSec", x.AutoVersionDebounceSec, 10);
  m.Enum("storagePolicy", x.StoragePolicy, kStoragePolicyText);
  m.Enum("remoteBackendKind", x.RemoteBackendKind, kRemoteBackendKindText);
  m.Path("remoteMirrorRoot", x.RemoteMirrorRoot);
  m.Text("s3Endpoint", x.S3Endpoint);
  m.Text("s3Bucket", x.S3Bucket);
  m.Text("s3Region", x.S3Region);
  m.Int64("credentialProfileId", x.CredentialProfileId);
  m.Text("credentialProfileName", x.CredentialProfileName);
  m.Text("s3AccessKey", x.S3AccessKey);
  m.Bool("hasS3AccessKey", x.HasS3AccessKey);
  m.Text("s3SecretKey", x.S3SecretKey);
  m.Bool("hasS3SecretKey", x.HasS3SecretKey);
  m.Text("s3KeyPrefix", x.S3KeyPrefix);
  // Missing reads as active, so JSON that does not mention the flag does not switch a set off.
  m.Bool("isActive", x.IsActive, true);
  m.Text("createdUtc", x.CreatedUtc);
  m.Text("updatedUtc", x.UpdatedUtc);
  // The members are nested objects, read with the list above; a set without this array ends up
  // with no members.
  m.Objects("members", x.Members, kTrackedSetMemberFields);
};

// The save merge in VrCredentialProfileService.cpp uses these names too: it erases some of them
// and compares the rest. A member renamed or added here has to be followed up there and in
// VrCredentialProfileEditedMembers.
constexpr auto kCredentialProfileFields = [](auto& m, auto& x) {
  m.Int64("id", x.Id);
  m.Text("profileName", x.ProfileName);
  m.Enum("providerKind", x.ProviderKind, kCredentialProviderKindText);
  m.Text("notes", x.Notes);
  // The key text and its flag are separate members, so an answer can send the text empty and still
  // say that a key is stored.
  m.Text("accessKey", x.AccessKey);
  m.Bool("hasAccessKey", x.HasAccessKey);
  m.Text("secretKey", x.SecretKey);
  m.Bool("hasSecretKey", x.HasSecretKey);
  m.Text("accessKeyEnvName", x.AccessKeyEnvName);
  m.Text("secretKeyEnvName", x.SecretKeyEnvName);
  // A 32-bit count: the reader refuses a larger number instead of cutting it down, which matters
  // because the save compares counts to detect replaced keys.
  m.Int("rotationCount", x.RotationCount);
  m.Text("lastRotatedUtc", x.LastRotatedUtc);
  // Differs from the struct, where a newly made profile is inactive: JSON without this member
  // gives an active one.
  m.Bool("isActive", x.IsActive, true);
  m.Text("createdUtc", x.CreatedUtc);
  m.Text("updatedUtc", x.UpdatedUtc);
};

// Shared by the answers that create a version and that show its details.
constexpr auto kTargetFields = [](auto& m, auto& x) {
  m.Path("originalPath", x.OriginalPath);
  m.Path("normalizedPath", x.NormalizedPath);
  m.Path("storedPath", x.StoredPath);
  m.Enum("sourceKind", x.SourceKind, kSourceKindText);
};

constexpr auto kVersionSetFields = [](auto& m, auto& x) {
  m.Int64("id", x.Id);
  m.Text("historyKey", x.HistoryKey);
  m.Text("displayName", x.DisplayName);
  m.Text("createdUtc", x.CreatedUtc);
  m.Text("updatedUtc", x.UpdatedUtc);
};

constexpr auto kVersionSetHistoryFields = [](auto& m, auto& x) {
  // The list item derives from the plain history, so the base list runs first and its members land
  // in the same JSON object, not in a nested one.
  kVersionSetFields(m, x);
  m.Text("modeName", x.ModeName);
  m.Int("snapshotCount", x.SnapshotCount);
  m.Text("latestSnapshotUtc", x.LatestSnapshotUtc);
};

constexpr auto kSnapshotFields = [](auto& m, auto& x) {
  m.Int64("id", x.Id);
  m.Int64("historyId", x.HistoryId);
  // 0 for a version of loose paths, which is also what a missing member gives.
  m.Int64("trackedSetId", x.TrackedSetId);
  m.Text("branchName", x.BranchName);
  m.Text("versionNumber", x.VersionNumber);
  m.Text("labelText", x.LabelText);
  m.Text("descriptionText", x.DescriptionText);
  m.Text("storageKind", x.StorageKind);
  m.Text("storagePath", x.StoragePath);
  m.Text("createdUtc", x.CreatedUtc);
  m.Int("targetCount", x.TargetCount);
};

constexpr auto kSnapshotHistoryFields = [](auto& m, auto& x) {
  // Works like the history item: the version's own members first, then the summary, all in one
  // object.
  kSnapshotFields(m, x);
  m.Text("targetSummary", x.TargetSummary);
};

constexpr auto kStorageSummaryFields = [](auto& m, auto& x) {
  m.Text("storageKind", x.StorageKind);
  m.Text("storagePath", x.StoragePath);
  m.Int("targetCount", x.TargetCount);
  m.Int("fileTargetCount", x.FileTargetCount);
  m.Int("directoryTargetCount", x.DirectoryTargetCount);
};

// One entry per target of a restore: the three paths and the kind that describe the target in the
// version, then where it went and how that ended.
constexpr auto kRestoreTargetResultFields = [](auto& m, auto& x) {
  m.Path("originalPath", x.OriginalPath);
  m.Path("normalizedPath", x.NormalizedPath);
  m.Path("storedPath", x.StoredPath);
  m.Enum("sourceKind", x.SourceKind, kSourceKindText);
  m.Path("destinationPath", x.DestinationPath);
  m.Enum("status", x.Status, kRestoreTargetStatusText);
  m.Text("message", x.Message);
};

// The state of one watched set inside the runtime status answer. The times are carried as text and
// not parsed here, so an empty one passes through as it is.
constexpr auto kRuntimeSetStateFields = [](auto& m, auto& x) {
  m.Int64("trackedSetId", x.TrackedSetId);
  m.Text("trackedSetName", x.TrackedSetName);
  m.Bool("isWatched", x.IsWatched);
  m.Bool("isDirty", x.IsDirty);
  m.Text("debounceUntilUtc", x.DebounceUntilUtc);
  m.Text("lastChangeUtc", x.LastChangeUtc);
  m.Text("lastVersionUtc", x.LastVersionUtc);
  m.Text("lastError", x.LastError);
  m.Text("watchedPathSummary", x.WatchedPathSummary);
};

constexpr auto kRuntimeEventFields = [](auto& m, auto& x) {
  // 64-bit, like the afterEventId and nextAfterEventId with which clients step through the events.
  m.Int64("eventId", x.EventId);
  m.Text("createdUtc", x.CreatedUtc);
  m.Text("eventKind", x.EventKind);
  m.Text("severity", x.Severity);
  m.Text("message", x.Message);
  m.Path("primaryPath", x.PrimaryPath);
  m.Int("pathCount", x.PathCount);
  m.Int64("trackedSetId", x.TrackedSetId);
  m.Text("trackedSetName", x.TrackedSetName);
  m.Int64("versionId", x.VersionId);
  m.Text("versionNumber", x.VersionNumber);
  m.Int("targetCount", x.TargetCount);
  m.Text("detailsText", x.DetailsText);
};

// Requests.

constexpr auto kVersionCreateRequestFields = [](auto& m, auto& x) {
  // Unlike kTrackedSetVersionRequestFields, this request spells out the storage settings and the
  // paths itself.
  m.Text("historyName", x.HistoryName);
  m.Int64("trackedSetId", x.TrackedSetId);
  m.Int64("historyId", x.HistoryId);
  m.Text("branchName", x.BranchName);
  m.Text("versionNumber", x.VersionNumber);
  m.Text("labelText", x.LabelText);
  m.Text("descriptionText", x.DescriptionText);
  m.Bool("respectGitIgnore", x.RespectGitIgnore);
  m.Enum("storagePolicy", x.StoragePolicy, kStoragePolicyText);
  m.Enum("remoteBackendKind", x.RemoteBackendKind, kRemoteBackendKindText);
  m.Path("remoteMirrorRoot", x.RemoteMirrorRoot);
  m.Text("s3Endpoint", x.S3Endpoint);
  m.Text("s3Bucket", x.S3Bucket);
  m.Text("s3Region", x.S3Region);
  m.Text("s3AccessKey", x.S3AccessKey);
  m.Text("s3SecretKey", x.S3SecretKey);
  m.Text("s3KeyPrefix", x.S3KeyPrefix);
  // The order of the paths is the order of capture. One element that is not a string, as in ["a",
  // 5], fails the whole request, so a version is not made of "a" alone.
  m.RequiredPaths("targets", x.Targets);
};

// The same 200 as in TVrHistoryListRequest, so JSON without a limit and a newly made request ask
// for the same number.
constexpr auto kHistoryListRequestFields = [](auto& m, auto& x) { m.Int("limit", x.Limit, 200); };
// A missing id reads as 0, which the history service refuses; the same goes for the version id in
// the next list.
constexpr auto kVersionListRequestFields = [](auto& m, auto& x) { m.Int64("historyId", x.HistoryId); };
constexpr auto kVersionDetailsRequestFields = [](auto& m, auto& x) { m.Int64("snapshotId", x.SnapshotId); };

constexpr auto kRestoreRequestFields = [](auto& m, auto& x) {
  m.Int64("snapshotId", x.SnapshotId);
  m.Path("targetStoredPath", x.TargetStoredPath);
  // The defaults are "snapshot", "original" and "overwrite": a request that names nothing but the
  // version asks for all of it, in its original place, over what is there. A caller that wants
  // less has to say so.
  m.Enum("scope", x.Scope, kRestoreScopeText);
  m.Enum("destinationMode", x.DestinationMode, kRestoreDestinationModeText);
  m.Enum("conflictPolicy", x.ConflictPolicy, kRestoreConflictPolicyText);
  m.Path("alternateDestinationRoot", x.AlternateDestinationRoot);
};

// The list requests of tracked sets and of credential profiles.
constexpr auto kListRequestFields = [](auto& m, auto& x) { m.Bool("includeInactive", x.IncludeInactive); };
// The load and delete requests of a tracked set.
constexpr auto kTrackedSetIdFields = [](auto& m, auto& x) { m.Int64("trackedSetId", x.TrackedSetId); };
// The load, delete and health requests of a credential profile.
constexpr auto kCredentialProfileIdFields = [](auto& m, auto& x) {
  // A missing id reads as 0, which the service refuses with its own message, so the reader need
  // not insist on the member.
  m.Int64("credentialProfileId", x.CredentialProfileId);
};

// "loadedTrackedSet": the set as the editor loaded it; older callers send
// none and their set is saved whole.
constexpr auto kTrackedSetSaveRequestFields = [](auto& m, auto& x) {
  m.Object("trackedSet", x.TrackedSet, kTrackedSetFields);
  // When the member is absent, Loaded stays without a value, which is how the save tells the two
  // kinds of caller apart.
  m.OptionalObject("loadedTrackedSet", x.Loaded, kTrackedSetFields);
};

constexpr auto kTrackedSetAutoVersionRequestFields = [](auto& m, auto& x) {
  m.Int64("trackedSetId", x.TrackedSetId);
  // A missing flag reads as false, so a request that names only the set asks for automatic
  // versioning to be off.
  m.Bool("autoVersionEnabled", x.AutoVersionEnabled);
};

constexpr auto kTrackedSetVersionRequestFields = [](auto& m, auto& x) {
  // Only the set and the version's texts: there are no paths or storage settings here, in contrast
  // to kVersionCreateRequestFields.
  m.Int64("trackedSetId", x.TrackedSetId);
  m.Text("branchName", x.BranchName);
  m.Text("versionNumber", x.VersionNumber);
  m.Text("labelText", x.LabelText);
  m.Text("descriptionText", x.DescriptionText);
};

constexpr auto kCredentialProfileSaveRequestFields = [](auto& m, auto& x) {
  // The keys travel in clear in this request when they were typed. Without the loaded profile,
  // TVrCredentialProfileService skips its merge and saves this one as sent.
  m.Object("credentialProfile", x.CredentialProfile, kCredentialProfileFields);
  m.OptionalObject("loadedCredentialProfile", x.Loaded, kCredentialProfileFields);
};

// Read with Paths, not RequiredPaths as the targets of a new version are; elements that are not
// strings are refused here as well.
constexpr auto kSelectionResolveRequestFields = [](auto& m, auto& x) { m.Paths("paths", x.Paths); };

constexpr auto kRuntimeEventsRequestFields = [](auto& m, auto& x) {
  // Missing reads as 0, the start for a client that has seen no event yet.
  m.Int64("afterEventId", x.AfterEventId);
  m.Int("limit", x.Limit, 100);
};

// Responses: most begin with the envelope.

constexpr auto kEnvelopeFields = [](auto& m, auto& x) {
  // Missing reads as false, so an incomplete answer is not taken for a success.
  m.Bool("success", x.Success);
  m.Text("message", x.Message);
  m.Texts("validationErrors", x.ValidationErrors);
};

constexpr auto kVersionCreateResponseFields = [](auto& m, auto& x) {
  // The envelope's members are written beside the answer's own, in the same object, because the
  // response types derive from the envelope.
  kEnvelopeFields(m, x);
  // The plain forms of history and version. The details answer uses the longer history forms under
  // the same two names, so the two answers cannot be read with each other's lists.
  m.Object("versionSet", x.VersionSet, kVersionSetFields);
  m.Object("snapshot", x.Snapshot, kSnapshotFields);
  m.Objects("targets", x.Targets, kTargetFields);
};

constexpr auto kHistoryListResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  m.Objects("versionSets", x.VersionSets, kVersionSetHistoryFields);
};

constexpr auto kVersionListResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  m.Objects("snapshots", x.Snapshots, kSnapshotHistoryFields);
};

constexpr auto kVersionDetailsResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  // The list form of the history, with mode, version count and latest time, where the create
  // answer has the plain one.
  m.Object("versionSet", x.VersionSet, kVersionSetHistoryFields);
  m.Object("snapshot", x.Snapshot, kSnapshotHistoryFields);
  m.Object("storageSummary", x.StorageSummary, kStorageSummaryFields);
  m.Objects("targets", x.Targets, kTargetFields);
};

constexpr auto kRestoreResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  // The counts are carried as the sender set them; reading does not work them out again from the
  // results.
  m.Int("restoredCount", x.RestoredCount);
  m.Int("skippedCount", x.SkippedCount);
  m.Int("failedCount", x.FailedCount);
  m.Objects("results", x.Results, kRestoreTargetResultFields);
};

constexpr auto kTrackedSetListResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  // Each set comes whole, with its members nested inside it.
  m.Objects("trackedSets", x.TrackedSets, kTrackedSetFields);
};

constexpr auto kTrackedSetResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  m.Object("trackedSet", x.TrackedSet, kTrackedSetFields);
};

constexpr auto kCredentialProfileListResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  // The profile list includes both key members. They go out empty because the service cleared them
  // beforehand; nothing at this level would hold a key back.
  m.Objects("credentialProfiles", x.CredentialProfiles, kCredentialProfileFields);
};

constexpr auto kCredentialProfileResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  // One shape for load, save and delete. After a save refused for conflicting changes, it holds
  // the profile as stored.
  m.Object("credentialProfile", x.CredentialProfile, kCredentialProfileFields);
};

// The health answer places its own flag among the envelope's members.
constexpr auto kCredentialProfileHealthResponseFields = [](auto& m, auto& x) {
  // For this reason kEnvelopeFields is not called, and a member added to the envelope has to be
  // added here by hand.
  m.Bool("success", x.Success);
  m.Bool("isReady", x.IsReady);
  m.Text("message", x.Message);
  m.Texts("validationErrors", x.ValidationErrors);
  m.Texts("warnings", x.Warnings);
  m.Int64("credentialProfileId", x.CredentialProfileId);
  m.Text("profileName", x.ProfileName);
  // Text in this record, not the enumeration, so no conversion table applies and whatever the
  // worker wrote comes through unchanged.
  m.Text("providerKind", x.ProviderKind);
  m.Text("accessKeySource", x.AccessKeySource);
  m.Text("secretKeySource", x.SecretKeySource);
  // Whether a key could be obtained is told by a flag and a source text; the key itself has no
  // member in this answer.
  m.Bool("accessKeyResolved", x.AccessKeyResolved);
  m.Bool("secretKeyResolved", x.SecretKeyResolved);
  m.Text("checkedUtc", x.CheckedUtc);
  m.Text("summary", x.Summary);
};

constexpr auto kSelectionResolveResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  m.Paths("selectedPaths", x.SelectedPaths);
  // 0 when there is no such history; the tracked set id below follows the same rule.
  m.Int64("primaryHistoryId", x.PrimaryHistoryId);
  m.Int64("primaryTrackedSetId", x.PrimaryTrackedSetId);
  m.Objects("versionSets", x.VersionSets, kVersionSetHistoryFields);
  m.Objects("trackedSets", x.TrackedSets, kTrackedSetFields);
};

constexpr auto kRuntimeEventsResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  // Pairs with afterEventId of the request: a client sends it back to go on from here, at once if
  // hasMore is true.
  m.Int64("nextAfterEventId", x.NextAfterEventId);
  m.Bool("hasMore", x.HasMore);
  m.Objects("events", x.Events, kRuntimeEventFields);
};

constexpr auto kRuntimeStatusResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  m.Bool("isActive", x.IsActive);
  m.Bool("stopRequested", x.StopRequested);
  m.Text("startedUtc", x.StartedUtc);
  m.Text("updatedUtc", x.UpdatedUtc);
  // Sent as separate numbers; reading does not compare them with the list of sets at the end.
  m.Int("watchedTrackedSetCount", x.WatchedTrackedSetCount);
  m.Int("dirtyTrackedSetCount", x.DirtyTrackedSetCount);
  m.Int("pendingTrackedSetCount", x.PendingTrackedSetCount);
  m.Text("nextDebounceUtc", x.NextDebounceUtc);
  m.Text("lastVersionUtc", x.LastVersionUtc);
  m.Text("lastRuntimeError", x.LastRuntimeError);
  m.Int64("latestEventId", x.LatestEventId);
  m.Text("ownerToken", x.OwnerToken);
  // 64-bit because an unsigned 32-bit process id may lie above 2147483647, which Int would refuse.
  m.Int64("ownerProcessId", x.OwnerProcessId);
  m.Path("ownerProcessPath", x.OwnerProcessPath);
  m.Text("heartbeatUtc", x.HeartbeatUtc);
  m.Text("watcherKind", x.WatcherKind);
  m.Text("lastEventUtc", x.LastEventUtc);
  m.Int("changeEventCount", x.ChangeEventCount);
  m.Bool("reloadRequested", x.ReloadRequested);
  m.Bool("ownershipStale", x.OwnershipStale);
  // One entry per set, after the totals for the whole runtime.
  m.Objects("sets", x.Sets, kRuntimeSetStateFields);
};

// The reader of every file of the contract: the rules of TJsonMemberReader,
// except that elements of a text or path array that are not strings fail the
// read rather than vanish (a silently dropped path would version or restore
// less than asked), and a number or flag of another JSON kind or outside its
// field's range throws EVrMemberValue rather than taking the default.
class TContractReader : public TJsonMemberReader {
public:
  // Both the base and FObject refer to the caller's JSON without copying it, so that must outlive
  // the reader. FObject is there for the checks below, which look at a member's kind themselves.
  explicit TContractReader(const Json& object)
      : TJsonMemberReader(object, TJsonTextElements::Refuse), FObject(object) {}

  // Makes one reader for one JSON object and runs the member list over it. Object and Objects come
  // back here for nested records, so the strict rules also hold inside them.
  template <class TRecord, class TFields>
  static void ReadWith(const Json& object, TRecord& record, const TFields& fields) {
    TContractReader reader(object);
    fields(reader, record);
  }

  // The member lists take m as auto&, so the compiler picks this method over the base's of the
  // same name. Code that held the reader as a TJsonMemberReader would bypass the check.
  void Int(const char* name, std::int32_t& field, std::int32_t fallback = 0) {
    // Checked before the base reads, so the field is untouched when this throws. For example,
    // 3000000000 is refused here but accepted by Int64.
    CheckWholeNumber(name, INT32_MIN, INT32_MAX);
    TJsonMemberReader::Int(name, field, fallback);
  }
  void Int64(const char* name, std::int64_t& field, std::int64_t fallback = 0) {
    CheckWholeNumber(name, INT64_MIN, INT64_MAX);
    TJsonMemberReader::Int64(name, field, fallback);
  }
  void Bool(const char* name, bool& field, bool fallback = false) {
    // A missing or null flag takes the fallback, but 1 or "true" is refused; reading those as the
    // default could silently turn an option the caller asked for into its opposite.
    const Json* value = Present(name);
    if (value && !value->is_boolean()) throw EVrMemberValue(JsonMemberTypeMessage(name, "true or false"));
    TJsonMemberReader::Bool(name, field, fallback);
  }
  void Paths(const char* name, std::vector<std::string>& list) {
    // The list is filled first and checked afterwards, so it may already hold elements when the
    // check throws; a caller must not go on with the record after a failure.
    TJsonMemberReader::Paths(name, list);
    CheckTextElements(name);
  }
  void RequiredPaths(const char* name, std::vector<std::string>& list) {
    // Follows the same order as Paths, with the base's rule for a list that has to be there.
    TJsonMemberReader::RequiredPaths(name, list);
    CheckTextElements(name);
  }
  template <class TRecord, class TFields>
  void Object(const char* name, TRecord& record, const TFields& fields) {
    // A missing object leaves the record as it was. LoadFile starts from a newly made value, so
    // the defaults remain; a caller that reads into a used record keeps the old contents.
    if (const Json* object = JsonOptionalObject(FObject, name)) ReadWith(*object, record, fields);
  }
  template <class TRecord, class TFields>
  void Objects(const char* name, std::vector<TRecord>& list, const TFields& fields) {
    // Without this, reading into a used record could keep elements from before, or add the new
    // ones after them. With it, a missing array gives an empty list.
    list.clear();
    ReadOptionalObjectArray(FObject, name, list,
                            [&](const Json& element, TRecord& record) { ReadWith(element, record, fields); });
  }

private:
  // The member unless it is missing or null (which take the default).
  const Json* Present(const char* name) const {
    // The pointer leads into the caller's JSON, so it is good only as long as that is neither
    // changed nor destroyed.
    auto it = FObject.find(name);
    return it == FObject.end() || it->is_null() ? nullptr : &*it;
  }
  // Throws unless the member is a whole number between min and max. A missing or null one passes,
  // since the base then supplies the fallback. Both callers give a negative min, and the unsigned
  // branch relies on that.
  void CheckWholeNumber(const char* name, std::int64_t min, std::int64_t max) const {
    const Json* value = Present(name);
    if (!value) return;
    // Stays false for the remaining kinds, so text such as "5" and a number with a fraction part,
    // even 5.0, are refused.
    bool fits = false;
    // The JSON library keeps non-negative numbers as unsigned, and these are compared as unsigned.
    // Read as signed, 9223372036854775808 would turn into the lowest negative number and pass the
    // 64-bit range. No lower bound is needed here, as an unsigned value is above a negative min.
    if (value->is_number_unsigned())
      fits = value->get<std::uint64_t>() <= static_cast<std::uint64_t>(max);
    else if (value->is_number_integer())
      fits = value->get<std::int64_t>() >= min && value->get<std::int64_t>() <= max;
    if (!fits)
      throw EVrMemberValue(JsonMemberTypeMessage(
          name, ("a whole number from " + std::to_string(min) + " to " + std::to_string(max)).c_str()));
  }
  // Throws EError, not EVrMemberValue, so LoadFile adds the file name to the message. An empty
  // array passes, and so does a missing or null member.
  void CheckTextElements(const char* name) const {
    if (const Json* list = Present(name))
      for (const Json& element : *list)
        if (!element.is_string()) throw EError(JsonMemberTypeMessage(name, "an array of strings"));
  }

  // A reference, not a copy; ReadWith uses the reader up before it returns, while the JSON is
  // still there.
  const Json& FObject;
};

// The single way into TContractReader for records and files alike, so JSON handed over in memory
// is held to the same rules as a file.
template <class TRecord, class TFields>
void Read(const Json& object, TRecord& record, const TFields& fields) {
  TContractReader::ReadWith(object, record, fields);
}

template <class T, class TFields>
void SaveFile(const T& value, const TFields& fields, const std::string& fileName) {
  // The whole JSON is built before the file is written, so a failure while building it does not
  // touch the file.
  WriteJsonFile(fileName, WriteJsonMembers(value, fields));
}

template <class T, class TFields>
T LoadFile(const TFields& fields, const std::string& fileName) {
  // Outside the try block, so errors from opening or parsing the file go up as they were thrown,
  // without the file name being added here.
  Json object = ReadJsonObjectFile(fileName);
  // Starts with the type's own defaults, which stay in place for nested objects the file does not
  // have.
  T value;
  // EVrMemberValue is caught before EError: handlers are tried in order, and should the first be a
  // kind of the second, the wrapping below would take away its type, by which callers recognise a
  // bad value in a request.
  try {
    Read(object, value, fields);
  } catch (const EVrMemberValue&) {
    throw;  // the request's own value, refused as such (see the header)
  } catch (const EError& e) {
    // The message names only the member, so the file is added to show which request or answer was
    // malformed. The new exception is a plain EError.
    throw EError(std::string(e.what()) + " (" + fileName + ")");
  }
  return value;
}

}  // namespace

// Defines the in-memory pair for one record by joining names: TrackedSet gives
// CreateTrackedSetJson and ReadTrackedSetJson. Read fills a value the caller already has, so
// nested objects missing from the JSON keep what was in it. The list has to fit the type, or the
// pair does not compile.
#define VR_CONTRACT_RECORD(Name, Type, Fields)                                                              \
  Json TVrHostContract::Create##Name##Json(const Type& value) { return WriteJsonMembers(value, Fields); } \
  void TVrHostContract::Read##Name##Json(const Json& object, Type& value) { Read(object, value, Fields); }

// The first name is the contract's and may differ from the type's: VersionSet is TVrHistoryInfo,
// Snapshot is TVrVersionInfo. The two history forms pair with the list items that derive from
// these.
VR_CONTRACT_RECORD(TrackedSet, TVrTrackedSet, kTrackedSetFields)
VR_CONTRACT_RECORD(TrackedSetMember, TVrTrackedSetMember, kTrackedSetMemberFields)
VR_CONTRACT_RECORD(CredentialProfile, TVrCredentialProfile, kCredentialProfileFields)
VR_CONTRACT_RECORD(Target, TVrVersionTargetInfo, kTargetFields)
VR_CONTRACT_RECORD(VersionSet, TVrHistoryInfo, kVersionSetFields)
VR_CONTRACT_RECORD(VersionSetHistory, TVrHistoryListItem, kVersionSetHistoryFields)
VR_CONTRACT_RECORD(Snapshot, TVrVersionInfo, kSnapshotFields)
VR_CONTRACT_RECORD(SnapshotHistory, TVrSnapshotHistoryItem, kSnapshotHistoryFields)
VR_CONTRACT_RECORD(StorageSummary, TVrStorageSummary, kStorageSummaryFields)
VR_CONTRACT_RECORD(RestoreTargetResult, TVrRestoreTargetResult, kRestoreTargetResultFields)
VR_CONTRACT_RECORD(RuntimeSetState, TVrRuntimeSetState, kRuntimeSetStateFields)
VR_CONTRACT_RECORD(RuntimeEvent, TVrRuntimeEventItem, kRuntimeEventFields)

#undef VR_CONTRACT_RECORD

// The file operations: one line each, the pairing of name, type and members is the contract.
#define VR_CONTRACT_FILE_PAIR(SaveName, LoadName, Type, Fields)                    \
  void TVrHostContract::SaveName(const Type& value, const std::string& fileName) { \
    SaveFile(value, Fields, fileName);                                             \
  }                                                                                \
  Type TVrHostContract::LoadName(const std::string& fileName) { return LoadFile<Type>(Fields, fileName); }

VR_CONTRACT_FILE_PAIR(SaveSnapshotCreateRequestToFile, LoadSnapshotCreateRequestFromFile, TVrVersionCreateRequest,
                      kVersionCreateRequestFields)
VR_CONTRACT_FILE_PAIR(SaveVersionSetListRequestToFile, LoadVersionSetListRequestFromFile, TVrHistoryListRequest,
                      kHistoryListRequestFields)
VR_CONTRACT_FILE_PAIR(SaveSnapshotListRequestToFile, LoadSnapshotListRequestFromFile, TVrVersionListRequest,
                      kVersionListRequestFields)
VR_CONTRACT_FILE_PAIR(SaveSnapshotDetailsRequestToFile, LoadSnapshotDetailsRequestFromFile, TVrVersionDetailsRequest,
                      kVersionDetailsRequestFields)
VR_CONTRACT_FILE_PAIR(SaveRestoreRequestToFile, LoadRestoreRequestFromFile, TVrRestoreRequest, kRestoreRequestFields)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetListRequestToFile, LoadTrackedSetListRequestFromFile, TVrTrackedSetListRequest,
                      kListRequestFields)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetLoadRequestToFile, LoadTrackedSetLoadRequestFromFile, TVrTrackedSetLoadRequest,
                      kTrackedSetIdFields)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetSaveRequestToFile, LoadTrackedSetSaveRequestFromFile, TVrTrackedSetSaveRequest,
                      kTrackedSetSaveRequestFields)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetDeleteRequestToFile, LoadTrackedSetDeleteRequestFromFile,
                      TVrTrackedSetDeleteRequest, kTrackedSetIdFields)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetAutoVersionRequestToFile, LoadTrackedSetAutoVersionRequestFromFile,
                      TVrTrackedSetAutoVersionRequest, kTrackedSetAutoVersionRequestFields)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetSnapshotRequestToFile, LoadTrackedSetSnapshotRequestFromFile,
                      TVrTrackedSetVersionRequest, kTrackedSetVersionRequestFields)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileListRequestToFile, LoadCredentialProfileListRequestFromFile,
                      TVrCredentialProfileListRequest, kListRequestFields)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileLoadRequestToFile, LoadCredentialProfileLoadRequestFromFile,
                      TVrCredentialProfileLoadRequest, kCredentialProfileIdFields)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileSaveRequestToFile, LoadCredentialProfileSaveRequestFromFile,
                      TVrCredentialProfileSaveRequest, kCredentialProfileSaveRequestFields)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileDeleteRequestToFile, LoadCredentialProfileDeleteRequestFromFile,
                      TVrCredentialProfileDeleteRequest, kCredentialProfileIdFields)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileHealthRequestToFile, LoadCredentialProfileHealthRequestFromFile,
                      TVrCredentialProfileHealthRequest, kCredentialProfileIdFields)
VR_CONTRACT_FILE_PAIR(SaveSelectionResolveRequestToFile, LoadSelectionResolveRequestFromFile,
                      TVrSelectionResolveRequest, kSelectionResolveRequestFields)
VR_CONTRACT_FILE_PAIR(SaveRuntimeEventsRequestToFile, LoadRuntimeEventsRequestFromFile, TVrRuntimeEventsRequest,
                      kRuntimeEventsRequestFields)

VR_CONTRACT_FILE_PAIR(SaveSnapshotCreateResponseToFile, LoadSnapshotCreateResponseFromFile, TVrVersionCreateResponse,
                      kVersionCreateResponseFields)
VR_CONTRACT_FILE_PAIR(SaveVersionSetListResponseToFile, LoadVersionSetListResponseFromFile, TVrHistoryListResponse,
                      kHistoryListResponseFields)
VR_CONTRACT_FILE_PAIR(SaveSnapshotListResponseToFile, LoadSnapshotListResponseFromFile, TVrVersionListResponse,
                      kVersionListResponseFields)
VR_CONTRACT_FILE_PAIR(SaveSnapshotDetailsResponseToFile, LoadSnapshotDetailsResponseFromFile, TVrVersionDetailsResponse,
                      kVersionDetailsResponseFields)
VR_CONTRACT_FILE_PAIR(SaveRestoreResponseToFile, LoadRestoreResponseFromFile, TVrRestoreResponse,
                      kRestoreResponseFields)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetListResponseToFile, LoadTrackedSetListResponseFromFile, TVrTrackedSetListResponse,
                      kTrackedSetListResponseFields)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetResponseToFile, LoadTrackedSetResponseFromFile, TVrTrackedSetResponse,
                      kTrackedSetResponseFields)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileListResponseToFile, LoadCredentialProfileListResponseFromFile,
                      TVrCredentialProfileListResponse, kCredentialProfileListResponseFields)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileResponseToFile, LoadCredentialProfileResponseFromFile,
                      TVrCredentialProfileResponse, kCredentialProfileResponseFields)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileHealthResponseToFile, LoadCredentialProfileHealthResponseFromFile,
                      TVrCredentialProfileHealthResponse, kCredentialProfileHealthResponseFields)
VR_CONTRACT_FILE_PAIR(SaveSelectionResolveResponseToFile, LoadSelectionResolveResponseFromFile,
                      TVrSelectionResolveResponse, kSelectionResolveResponseFields)
VR_CONTRACT_FILE_PAIR(SaveRuntimeEventsResponseToFile, LoadRuntimeEventsResponseFromFile, TVrRuntimeEventsResponse,
                      kRuntimeEventsResponseFields)
VR_CONTRACT_FILE_PAIR(SaveRuntimeStatusResponseToFile, LoadRuntimeStatusResponseFromFile, TVrRuntimeStatusResponse,
                      kRuntimeStatusResponseFields)

#undef VR_CONTRACT_FILE_PAIR

}  // namespace tarvon::vr
