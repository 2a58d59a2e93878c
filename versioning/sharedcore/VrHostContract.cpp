#include "VrHostContract.h"

#include "base/Errors.h"

namespace tarvon::vr {

namespace {

// Elements of a text array that are not strings fail the read rather than
// vanish: a silently dropped path would version or restore less than asked.
void AppendTextArray(const Json& array, const char* name, std::vector<std::string>& list) {
  for (const Json& element : array) {
    if (!element.is_string()) throw EError(JsonMemberTypeMessage(name, "an array of strings"));
    list.push_back(element.get<std::string>());
  }
}

void ReadOptionalTextArray(const Json& object, const char* name, std::vector<std::string>& list) {
  if (const Json* array = JsonOptionalArray(object, name)) AppendTextArray(*array, name, list);
}


template <class T, class TReader>
void ReadOptionalObject(const Json& object, const char* name, T& target, TReader reader) {
  if (const Json* nested = JsonOptionalObject(object, name)) reader(*nested, target);
}

Json EnvelopeJson(const TVrResponseEnvelope& envelope) {
  Json object = Json::object();
  object["success"] = envelope.Success;
  object["message"] = envelope.Message;
  object["validationErrors"] = JsonFromTextList(envelope.ValidationErrors);
  return object;
}

void ReadEnvelope(const Json& object, TVrResponseEnvelope& envelope) {
  envelope.Success = JsonBool(object, "success", false);
  envelope.Message = JsonText(object, "message");
  ReadOptionalTextArray(object, "validationErrors", envelope.ValidationErrors);
}

// Each request and response has one writer and one reader; the Save and Load
// operations of the contract pick them by type.

Json ToJson(const TVrVersionCreateRequest& r) {
  Json o = Json::object();
  o["historyName"] = r.HistoryName;
  o["trackedSetId"] = r.TrackedSetId;
  o["historyId"] = r.HistoryId;
  o["branchName"] = r.BranchName;
  o["versionNumber"] = r.VersionNumber;
  o["labelText"] = r.LabelText;
  o["descriptionText"] = r.DescriptionText;
  o["respectGitIgnore"] = r.RespectGitIgnore;
  o["storagePolicy"] = VrStoragePolicyToString(r.StoragePolicy);
  o["remoteBackendKind"] = VrRemoteBackendKindToString(r.RemoteBackendKind);
  o["remoteMirrorRoot"] = r.RemoteMirrorRoot;
  o["s3Endpoint"] = r.S3Endpoint;
  o["s3Bucket"] = r.S3Bucket;
  o["s3Region"] = r.S3Region;
  o["s3AccessKey"] = r.S3AccessKey;
  o["s3SecretKey"] = r.S3SecretKey;
  o["s3KeyPrefix"] = r.S3KeyPrefix;
  o["targets"] = JsonFromTextList(r.Targets);
  return o;
}

void FromJson(const Json& o, TVrVersionCreateRequest& r) {
  r.HistoryName = JsonText(o, "historyName");
  r.TrackedSetId = JsonInt64(o, "trackedSetId");
  r.HistoryId = JsonInt64(o, "historyId");
  r.BranchName = JsonText(o, "branchName");
  r.VersionNumber = JsonText(o, "versionNumber");
  r.LabelText = JsonText(o, "labelText");
  r.DescriptionText = JsonText(o, "descriptionText");
  r.RespectGitIgnore = JsonBool(o, "respectGitIgnore");
  r.StoragePolicy = VrStoragePolicyFromString(JsonText(o, "storagePolicy", "local"));
  r.RemoteBackendKind = VrRemoteBackendKindFromString(JsonText(o, "remoteBackendKind", "filesystem"));
  r.RemoteMirrorRoot = JsonText(o, "remoteMirrorRoot");
  r.S3Endpoint = JsonText(o, "s3Endpoint");
  r.S3Bucket = JsonText(o, "s3Bucket");
  r.S3Region = JsonText(o, "s3Region");
  r.S3AccessKey = JsonText(o, "s3AccessKey");
  r.S3SecretKey = JsonText(o, "s3SecretKey");
  r.S3KeyPrefix = JsonText(o, "s3KeyPrefix");
  AppendTextArray(JsonRequiredArray(o, "targets"), "targets", r.Targets);
}

Json ToJson(const TVrHistoryListRequest& r) { return Json{{"limit", r.Limit}}; }
void FromJson(const Json& o, TVrHistoryListRequest& r) { r.Limit = JsonInt(o, "limit", 200); }

Json ToJson(const TVrVersionListRequest& r) { return Json{{"historyId", r.HistoryId}}; }
void FromJson(const Json& o, TVrVersionListRequest& r) { r.HistoryId = JsonInt64(o, "historyId"); }

Json ToJson(const TVrVersionDetailsRequest& r) { return Json{{"snapshotId", r.SnapshotId}}; }
void FromJson(const Json& o, TVrVersionDetailsRequest& r) { r.SnapshotId = JsonInt64(o, "snapshotId"); }

Json ToJson(const TVrRestoreRequest& r) {
  Json o = Json::object();
  o["snapshotId"] = r.SnapshotId;
  o["targetStoredPath"] = r.TargetStoredPath;
  o["scope"] = VrRestoreScopeToString(r.Scope);
  o["destinationMode"] = VrRestoreDestinationModeToString(r.DestinationMode);
  o["conflictPolicy"] = VrRestoreConflictPolicyToString(r.ConflictPolicy);
  o["alternateDestinationRoot"] = r.AlternateDestinationRoot;
  return o;
}

void FromJson(const Json& o, TVrRestoreRequest& r) {
  r.SnapshotId = JsonInt64(o, "snapshotId");
  r.TargetStoredPath = JsonText(o, "targetStoredPath");
  r.Scope = VrRestoreScopeFromString(JsonText(o, "scope", "snapshot"));
  r.DestinationMode = VrRestoreDestinationModeFromString(JsonText(o, "destinationMode", "original"));
  r.ConflictPolicy = VrRestoreConflictPolicyFromString(JsonText(o, "conflictPolicy", "overwrite"));
  r.AlternateDestinationRoot = JsonText(o, "alternateDestinationRoot");
}

Json ToJson(const TVrTrackedSetListRequest& r) { return Json{{"includeInactive", r.IncludeInactive}}; }
void FromJson(const Json& o, TVrTrackedSetListRequest& r) { r.IncludeInactive = JsonBool(o, "includeInactive"); }

Json ToJson(const TVrTrackedSetLoadRequest& r) { return Json{{"trackedSetId", r.TrackedSetId}}; }
void FromJson(const Json& o, TVrTrackedSetLoadRequest& r) { r.TrackedSetId = JsonInt64(o, "trackedSetId"); }

Json ToJson(const TVrTrackedSetSaveRequest& r) {
  return Json{{"trackedSet", TVrHostContract::CreateTrackedSetJson(r.TrackedSet)}};
}
void FromJson(const Json& o, TVrTrackedSetSaveRequest& r) {
  ReadOptionalObject(o, "trackedSet", r.TrackedSet, TVrHostContract::ReadTrackedSetJson);
}

Json ToJson(const TVrTrackedSetDeleteRequest& r) { return Json{{"trackedSetId", r.TrackedSetId}}; }
void FromJson(const Json& o, TVrTrackedSetDeleteRequest& r) { r.TrackedSetId = JsonInt64(o, "trackedSetId"); }

Json ToJson(const TVrTrackedSetAutoVersionRequest& r) {
  Json o = Json::object();
  o["trackedSetId"] = r.TrackedSetId;
  o["autoVersionEnabled"] = r.AutoVersionEnabled;
  return o;
}
void FromJson(const Json& o, TVrTrackedSetAutoVersionRequest& r) {
  r.TrackedSetId = JsonInt64(o, "trackedSetId");
  r.AutoVersionEnabled = JsonBool(o, "autoVersionEnabled");
}

Json ToJson(const TVrTrackedSetVersionRequest& r) {
  Json o = Json::object();
  o["trackedSetId"] = r.TrackedSetId;
  o["branchName"] = r.BranchName;
  o["versionNumber"] = r.VersionNumber;
  o["labelText"] = r.LabelText;
  o["descriptionText"] = r.DescriptionText;
  return o;
}
void FromJson(const Json& o, TVrTrackedSetVersionRequest& r) {
  r.TrackedSetId = JsonInt64(o, "trackedSetId");
  r.BranchName = JsonText(o, "branchName");
  r.VersionNumber = JsonText(o, "versionNumber");
  r.LabelText = JsonText(o, "labelText");
  r.DescriptionText = JsonText(o, "descriptionText");
}

Json ToJson(const TVrCredentialProfileListRequest& r) { return Json{{"includeInactive", r.IncludeInactive}}; }
void FromJson(const Json& o, TVrCredentialProfileListRequest& r) {
  r.IncludeInactive = JsonBool(o, "includeInactive");
}

Json ToJson(const TVrCredentialProfileLoadRequest& r) { return Json{{"credentialProfileId", r.CredentialProfileId}}; }
void FromJson(const Json& o, TVrCredentialProfileLoadRequest& r) {
  r.CredentialProfileId = JsonInt64(o, "credentialProfileId");
}

Json ToJson(const TVrCredentialProfileSaveRequest& r) {
  return Json{{"credentialProfile", TVrHostContract::CreateCredentialProfileJson(r.CredentialProfile)}};
}
void FromJson(const Json& o, TVrCredentialProfileSaveRequest& r) {
  ReadOptionalObject(o, "credentialProfile", r.CredentialProfile, TVrHostContract::ReadCredentialProfileJson);
}

Json ToJson(const TVrCredentialProfileDeleteRequest& r) {
  return Json{{"credentialProfileId", r.CredentialProfileId}};
}
void FromJson(const Json& o, TVrCredentialProfileDeleteRequest& r) {
  r.CredentialProfileId = JsonInt64(o, "credentialProfileId");
}

Json ToJson(const TVrCredentialProfileHealthRequest& r) {
  return Json{{"credentialProfileId", r.CredentialProfileId}};
}
void FromJson(const Json& o, TVrCredentialProfileHealthRequest& r) {
  r.CredentialProfileId = JsonInt64(o, "credentialProfileId");
}

Json ToJson(const TVrSelectionResolveRequest& r) { return Json{{"paths", JsonFromTextList(r.Paths)}}; }
void FromJson(const Json& o, TVrSelectionResolveRequest& r) { ReadOptionalTextArray(o, "paths", r.Paths); }

Json ToJson(const TVrRuntimeEventsRequest& r) {
  Json o = Json::object();
  o["afterEventId"] = r.AfterEventId;
  o["limit"] = r.Limit;
  return o;
}
void FromJson(const Json& o, TVrRuntimeEventsRequest& r) {
  r.AfterEventId = JsonInt64(o, "afterEventId");
  r.Limit = JsonInt(o, "limit", 100);
}

Json ToJson(const TVrVersionCreateResponse& r) {
  Json o = EnvelopeJson(r);
  o["versionSet"] = TVrHostContract::CreateVersionSetJson(r.VersionSet);
  o["snapshot"] = TVrHostContract::CreateSnapshotJson(r.Snapshot);
  o["targets"] = JsonObjectArray(r.Targets, TVrHostContract::CreateTargetJson);
  return o;
}
void FromJson(const Json& o, TVrVersionCreateResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalObject(o, "versionSet", r.VersionSet, TVrHostContract::ReadVersionSetJson);
  ReadOptionalObject(o, "snapshot", r.Snapshot, TVrHostContract::ReadSnapshotJson);
  ReadOptionalObjectArray(o, "targets", r.Targets, TVrHostContract::ReadTargetJson);
}

Json ToJson(const TVrHistoryListResponse& r) {
  Json o = EnvelopeJson(r);
  o["versionSets"] = JsonObjectArray(r.VersionSets, TVrHostContract::CreateVersionSetHistoryJson);
  return o;
}
void FromJson(const Json& o, TVrHistoryListResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalObjectArray(o, "versionSets", r.VersionSets, TVrHostContract::ReadVersionSetHistoryJson);
}

Json ToJson(const TVrVersionListResponse& r) {
  Json o = EnvelopeJson(r);
  o["snapshots"] = JsonObjectArray(r.Snapshots, TVrHostContract::CreateSnapshotHistoryJson);
  return o;
}
void FromJson(const Json& o, TVrVersionListResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalObjectArray(o, "snapshots", r.Snapshots, TVrHostContract::ReadSnapshotHistoryJson);
}

Json ToJson(const TVrVersionDetailsResponse& r) {
  Json o = EnvelopeJson(r);
  o["versionSet"] = TVrHostContract::CreateVersionSetHistoryJson(r.VersionSet);
  o["snapshot"] = TVrHostContract::CreateSnapshotHistoryJson(r.Snapshot);
  o["storageSummary"] = TVrHostContract::CreateStorageSummaryJson(r.StorageSummary);
  o["targets"] = JsonObjectArray(r.Targets, TVrHostContract::CreateTargetJson);
  return o;
}
void FromJson(const Json& o, TVrVersionDetailsResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalObject(o, "versionSet", r.VersionSet, TVrHostContract::ReadVersionSetHistoryJson);
  ReadOptionalObject(o, "snapshot", r.Snapshot, TVrHostContract::ReadSnapshotHistoryJson);
  ReadOptionalObject(o, "storageSummary", r.StorageSummary, TVrHostContract::ReadStorageSummaryJson);
  ReadOptionalObjectArray(o, "targets", r.Targets, TVrHostContract::ReadTargetJson);
}

Json ToJson(const TVrRestoreResponse& r) {
  Json o = EnvelopeJson(r);
  o["restoredCount"] = r.RestoredCount;
  o["skippedCount"] = r.SkippedCount;
  o["failedCount"] = r.FailedCount;
  o["results"] = JsonObjectArray(r.Results, TVrHostContract::CreateRestoreTargetResultJson);
  return o;
}
void FromJson(const Json& o, TVrRestoreResponse& r) {
  ReadEnvelope(o, r);
  r.RestoredCount = JsonInt(o, "restoredCount");
  r.SkippedCount = JsonInt(o, "skippedCount");
  r.FailedCount = JsonInt(o, "failedCount");
  ReadOptionalObjectArray(o, "results", r.Results, TVrHostContract::ReadRestoreTargetResultJson);
}

Json ToJson(const TVrTrackedSetListResponse& r) {
  Json o = EnvelopeJson(r);
  o["trackedSets"] = JsonObjectArray(r.TrackedSets, TVrHostContract::CreateTrackedSetJson);
  return o;
}
void FromJson(const Json& o, TVrTrackedSetListResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalObjectArray(o, "trackedSets", r.TrackedSets, TVrHostContract::ReadTrackedSetJson);
}

Json ToJson(const TVrTrackedSetResponse& r) {
  Json o = EnvelopeJson(r);
  o["trackedSet"] = TVrHostContract::CreateTrackedSetJson(r.TrackedSet);
  return o;
}
void FromJson(const Json& o, TVrTrackedSetResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalObject(o, "trackedSet", r.TrackedSet, TVrHostContract::ReadTrackedSetJson);
}

Json ToJson(const TVrCredentialProfileListResponse& r) {
  Json o = EnvelopeJson(r);
  o["credentialProfiles"] = JsonObjectArray(r.CredentialProfiles, TVrHostContract::CreateCredentialProfileJson);
  return o;
}
void FromJson(const Json& o, TVrCredentialProfileListResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalObjectArray(o, "credentialProfiles", r.CredentialProfiles, TVrHostContract::ReadCredentialProfileJson);
}

Json ToJson(const TVrCredentialProfileResponse& r) {
  Json o = EnvelopeJson(r);
  o["credentialProfile"] = TVrHostContract::CreateCredentialProfileJson(r.CredentialProfile);
  return o;
}
void FromJson(const Json& o, TVrCredentialProfileResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalObject(o, "credentialProfile", r.CredentialProfile, TVrHostContract::ReadCredentialProfileJson);
}

Json ToJson(const TVrCredentialProfileHealthResponse& r) {
  Json o = Json::object();
  o["success"] = r.Success;
  o["isReady"] = r.IsReady;
  o["message"] = r.Message;
  o["validationErrors"] = JsonFromTextList(r.ValidationErrors);
  o["warnings"] = JsonFromTextList(r.Warnings);
  o["credentialProfileId"] = r.CredentialProfileId;
  o["profileName"] = r.ProfileName;
  o["providerKind"] = r.ProviderKind;
  o["accessKeySource"] = r.AccessKeySource;
  o["secretKeySource"] = r.SecretKeySource;
  o["accessKeyResolved"] = r.AccessKeyResolved;
  o["secretKeyResolved"] = r.SecretKeyResolved;
  o["checkedUtc"] = r.CheckedUtc;
  o["summary"] = r.Summary;
  return o;
}
void FromJson(const Json& o, TVrCredentialProfileHealthResponse& r) {
  ReadEnvelope(o, r);
  r.IsReady = JsonBool(o, "isReady");
  ReadOptionalTextArray(o, "warnings", r.Warnings);
  r.CredentialProfileId = JsonInt64(o, "credentialProfileId");
  r.ProfileName = JsonText(o, "profileName");
  r.ProviderKind = JsonText(o, "providerKind");
  r.AccessKeySource = JsonText(o, "accessKeySource");
  r.SecretKeySource = JsonText(o, "secretKeySource");
  r.AccessKeyResolved = JsonBool(o, "accessKeyResolved");
  r.SecretKeyResolved = JsonBool(o, "secretKeyResolved");
  r.CheckedUtc = JsonText(o, "checkedUtc");
  r.Summary = JsonText(o, "summary");
}

Json ToJson(const TVrSelectionResolveResponse& r) {
  Json o = EnvelopeJson(r);
  o["selectedPaths"] = JsonFromTextList(r.SelectedPaths);
  o["primaryHistoryId"] = r.PrimaryHistoryId;
  o["primaryTrackedSetId"] = r.PrimaryTrackedSetId;
  o["versionSets"] = JsonObjectArray(r.VersionSets, TVrHostContract::CreateVersionSetHistoryJson);
  o["trackedSets"] = JsonObjectArray(r.TrackedSets, TVrHostContract::CreateTrackedSetJson);
  return o;
}
void FromJson(const Json& o, TVrSelectionResolveResponse& r) {
  ReadEnvelope(o, r);
  ReadOptionalTextArray(o, "selectedPaths", r.SelectedPaths);
  r.PrimaryHistoryId = JsonInt64(o, "primaryHistoryId");
  r.PrimaryTrackedSetId = JsonInt64(o, "primaryTrackedSetId");
  ReadOptionalObjectArray(o, "versionSets", r.VersionSets, TVrHostContract::ReadVersionSetHistoryJson);
  ReadOptionalObjectArray(o, "trackedSets", r.TrackedSets, TVrHostContract::ReadTrackedSetJson);
}

Json ToJson(const TVrRuntimeEventsResponse& r) {
  Json o = EnvelopeJson(r);
  o["nextAfterEventId"] = r.NextAfterEventId;
  o["hasMore"] = r.HasMore;
  o["events"] = JsonObjectArray(r.Events, TVrHostContract::CreateRuntimeEventJson);
  return o;
}
void FromJson(const Json& o, TVrRuntimeEventsResponse& r) {
  ReadEnvelope(o, r);
  r.NextAfterEventId = JsonInt64(o, "nextAfterEventId");
  r.HasMore = JsonBool(o, "hasMore");
  ReadOptionalObjectArray(o, "events", r.Events, TVrHostContract::ReadRuntimeEventJson);
}

Json ToJson(const TVrRuntimeStatusResponse& r) {
  Json o = EnvelopeJson(r);
  o["isActive"] = r.IsActive;
  o["stopRequested"] = r.StopRequested;
  o["startedUtc"] = r.StartedUtc;
  o["updatedUtc"] = r.UpdatedUtc;
  o["watchedTrackedSetCount"] = r.WatchedTrackedSetCount;
  o["dirtyTrackedSetCount"] = r.DirtyTrackedSetCount;
  o["pendingTrackedSetCount"] = r.PendingTrackedSetCount;
  o["nextDebounceUtc"] = r.NextDebounceUtc;
  o["lastVersionUtc"] = r.LastVersionUtc;
  o["lastRuntimeError"] = r.LastRuntimeError;
  o["latestEventId"] = r.LatestEventId;
  o["ownerToken"] = r.OwnerToken;
  o["ownerProcessId"] = r.OwnerProcessId;
  o["ownerProcessPath"] = r.OwnerProcessPath;
  o["heartbeatUtc"] = r.HeartbeatUtc;
  o["watcherKind"] = r.WatcherKind;
  o["lastEventUtc"] = r.LastEventUtc;
  o["changeEventCount"] = r.ChangeEventCount;
  o["reloadRequested"] = r.ReloadRequested;
  o["ownershipStale"] = r.OwnershipStale;
  o["sets"] = JsonObjectArray(r.Sets, TVrHostContract::CreateRuntimeSetStateJson);
  return o;
}
void FromJson(const Json& o, TVrRuntimeStatusResponse& r) {
  ReadEnvelope(o, r);
  r.IsActive = JsonBool(o, "isActive");
  r.StopRequested = JsonBool(o, "stopRequested");
  r.StartedUtc = JsonText(o, "startedUtc");
  r.UpdatedUtc = JsonText(o, "updatedUtc");
  r.WatchedTrackedSetCount = JsonInt(o, "watchedTrackedSetCount");
  r.DirtyTrackedSetCount = JsonInt(o, "dirtyTrackedSetCount");
  r.PendingTrackedSetCount = JsonInt(o, "pendingTrackedSetCount");
  r.NextDebounceUtc = JsonText(o, "nextDebounceUtc");
  r.LastVersionUtc = JsonText(o, "lastVersionUtc");
  r.LastRuntimeError = JsonText(o, "lastRuntimeError");
  r.LatestEventId = JsonInt64(o, "latestEventId");
  r.OwnerToken = JsonText(o, "ownerToken");
  r.OwnerProcessId = JsonInt64(o, "ownerProcessId");
  r.OwnerProcessPath = JsonText(o, "ownerProcessPath");
  r.HeartbeatUtc = JsonText(o, "heartbeatUtc");
  r.WatcherKind = JsonText(o, "watcherKind");
  r.LastEventUtc = JsonText(o, "lastEventUtc");
  r.ChangeEventCount = JsonInt(o, "changeEventCount");
  r.ReloadRequested = JsonBool(o, "reloadRequested");
  r.OwnershipStale = JsonBool(o, "ownershipStale");
  ReadOptionalObjectArray(o, "sets", r.Sets, TVrHostContract::ReadRuntimeSetStateJson);
}

template <class T>
void SaveFile(const T& value, const std::string& fileName) {
  WriteJsonFile(fileName, ToJson(value));
}

template <class T>
T LoadFile(const std::string& fileName) {
  Json object = ReadJsonObjectFile(fileName);
  T value;
  try {
    FromJson(object, value);
  } catch (const EError& e) {
    throw EError(std::string(e.what()) + " (" + fileName + ")");
  }
  return value;
}

}  // namespace

Json TVrHostContract::CreateTrackedSetJson(const TVrTrackedSet& s) {
  Json o = Json::object();
  o["id"] = s.Id;
  o["historyId"] = s.HistoryId;
  o["name"] = s.Name;
  o["description"] = s.Description;
  o["mode"] = VrTrackedSetModeToString(s.Mode);
  o["defaultBranch"] = s.DefaultBranch;
  o["respectGitIgnore"] = s.RespectGitIgnore;
  o["autoVersionEnabled"] = s.AutoVersionEnabled;
  o["autoVersionDebounceSec"] = s.AutoVersionDebounceSec;
  o["storagePolicy"] = VrStoragePolicyToString(s.StoragePolicy);
  o["remoteBackendKind"] = VrRemoteBackendKindToString(s.RemoteBackendKind);
  o["remoteMirrorRoot"] = s.RemoteMirrorRoot;
  o["s3Endpoint"] = s.S3Endpoint;
  o["s3Bucket"] = s.S3Bucket;
  o["s3Region"] = s.S3Region;
  o["credentialProfileId"] = s.CredentialProfileId;
  o["credentialProfileName"] = s.CredentialProfileName;
  o["s3AccessKey"] = s.S3AccessKey;
  o["hasS3AccessKey"] = s.HasS3AccessKey;
  o["s3SecretKey"] = s.S3SecretKey;
  o["hasS3SecretKey"] = s.HasS3SecretKey;
  o["s3KeyPrefix"] = s.S3KeyPrefix;
  o["isActive"] = s.IsActive;
  o["createdUtc"] = s.CreatedUtc;
  o["updatedUtc"] = s.UpdatedUtc;
  o["members"] = JsonObjectArray(s.Members, CreateTrackedSetMemberJson);
  return o;
}

void TVrHostContract::ReadTrackedSetJson(const Json& o, TVrTrackedSet& s) {
  s.Id = JsonInt64(o, "id");
  s.HistoryId = JsonInt64(o, "historyId");
  s.Name = JsonText(o, "name");
  s.Description = JsonText(o, "description");
  s.Mode = VrTrackedSetModeFromString(JsonText(o, "mode", "selection"));
  s.DefaultBranch = JsonText(o, "defaultBranch", "main");
  s.RespectGitIgnore = JsonBool(o, "respectGitIgnore");
  s.AutoVersionEnabled = JsonBool(o, "autoVersionEnabled");
  s.AutoVersionDebounceSec = JsonInt(o, "autoVersionDebounceSec", 10);
  s.StoragePolicy = VrStoragePolicyFromString(JsonText(o, "storagePolicy", "local"));
  s.RemoteBackendKind = VrRemoteBackendKindFromString(JsonText(o, "remoteBackendKind", "filesystem"));
  s.RemoteMirrorRoot = JsonText(o, "remoteMirrorRoot");
  s.S3Endpoint = JsonText(o, "s3Endpoint");
  s.S3Bucket = JsonText(o, "s3Bucket");
  s.S3Region = JsonText(o, "s3Region");
  s.CredentialProfileId = JsonInt64(o, "credentialProfileId");
  s.CredentialProfileName = JsonText(o, "credentialProfileName");
  s.S3AccessKey = JsonText(o, "s3AccessKey");
  s.HasS3AccessKey = JsonBool(o, "hasS3AccessKey");
  s.S3SecretKey = JsonText(o, "s3SecretKey");
  s.HasS3SecretKey = JsonBool(o, "hasS3SecretKey");
  s.S3KeyPrefix = JsonText(o, "s3KeyPrefix");
  s.IsActive = JsonBool(o, "isActive", true);
  s.CreatedUtc = JsonText(o, "createdUtc");
  s.UpdatedUtc = JsonText(o, "updatedUtc");
  s.Members.clear();
  ReadOptionalObjectArray(o, "members", s.Members, ReadTrackedSetMemberJson);
}

Json TVrHostContract::CreateTrackedSetMemberJson(const TVrTrackedSetMember& m) {
  Json o = Json::object();
  o["id"] = m.Id;
  o["originalPath"] = m.OriginalPath;
  o["normalizedPath"] = m.NormalizedPath;
  o["sourceKind"] = VrSourceKindToString(m.SourceKind);
  o["includeChildren"] = m.IncludeChildren;
  return o;
}

void TVrHostContract::ReadTrackedSetMemberJson(const Json& o, TVrTrackedSetMember& m) {
  m.Id = JsonInt64(o, "id");
  m.OriginalPath = JsonText(o, "originalPath");
  m.NormalizedPath = JsonText(o, "normalizedPath");
  m.SourceKind = VrSourceKindFromString(JsonText(o, "sourceKind", "unknown"));
  m.IncludeChildren = JsonBool(o, "includeChildren", true);
}

Json TVrHostContract::CreateCredentialProfileJson(const TVrCredentialProfile& p) {
  Json o = Json::object();
  o["id"] = p.Id;
  o["profileName"] = p.ProfileName;
  o["providerKind"] = VrCredentialProviderKindToString(p.ProviderKind);
  o["notes"] = p.Notes;
  o["accessKey"] = p.AccessKey;
  o["hasAccessKey"] = p.HasAccessKey;
  o["secretKey"] = p.SecretKey;
  o["hasSecretKey"] = p.HasSecretKey;
  o["accessKeyEnvName"] = p.AccessKeyEnvName;
  o["secretKeyEnvName"] = p.SecretKeyEnvName;
  o["rotationCount"] = p.RotationCount;
  o["lastRotatedUtc"] = p.LastRotatedUtc;
  o["isActive"] = p.IsActive;
  o["createdUtc"] = p.CreatedUtc;
  o["updatedUtc"] = p.UpdatedUtc;
  return o;
}

void TVrHostContract::ReadCredentialProfileJson(const Json& o, TVrCredentialProfile& p) {
  p.Id = JsonInt64(o, "id");
  p.ProfileName = JsonText(o, "profileName");
  p.ProviderKind = VrCredentialProviderKindFromString(JsonText(o, "providerKind", "none"));
  p.Notes = JsonText(o, "notes");
  p.AccessKey = JsonText(o, "accessKey");
  p.HasAccessKey = JsonBool(o, "hasAccessKey");
  p.SecretKey = JsonText(o, "secretKey");
  p.HasSecretKey = JsonBool(o, "hasSecretKey");
  p.AccessKeyEnvName = JsonText(o, "accessKeyEnvName");
  p.SecretKeyEnvName = JsonText(o, "secretKeyEnvName");
  p.RotationCount = JsonInt(o, "rotationCount");
  p.LastRotatedUtc = JsonText(o, "lastRotatedUtc");
  p.IsActive = JsonBool(o, "isActive", true);
  p.CreatedUtc = JsonText(o, "createdUtc");
  p.UpdatedUtc = JsonText(o, "updatedUtc");
}

Json TVrHostContract::CreateTargetJson(const TVrVersionTargetInfo& t) {
  Json o = Json::object();
  o["originalPath"] = t.OriginalPath;
  o["normalizedPath"] = t.NormalizedPath;
  o["storedPath"] = t.StoredPath;
  o["sourceKind"] = VrSourceKindToString(t.SourceKind);
  return o;
}

void TVrHostContract::ReadTargetJson(const Json& o, TVrVersionTargetInfo& t) {
  t.OriginalPath = JsonText(o, "originalPath");
  t.NormalizedPath = JsonText(o, "normalizedPath");
  t.StoredPath = JsonText(o, "storedPath");
  t.SourceKind = VrSourceKindFromString(JsonText(o, "sourceKind", "unknown"));
}

Json TVrHostContract::CreateVersionSetJson(const TVrHistoryInfo& h) {
  Json o = Json::object();
  o["id"] = h.Id;
  o["historyKey"] = h.HistoryKey;
  o["displayName"] = h.DisplayName;
  o["createdUtc"] = h.CreatedUtc;
  o["updatedUtc"] = h.UpdatedUtc;
  return o;
}

void TVrHostContract::ReadVersionSetJson(const Json& o, TVrHistoryInfo& h) {
  h.Id = JsonInt64(o, "id");
  h.HistoryKey = JsonText(o, "historyKey");
  h.DisplayName = JsonText(o, "displayName");
  h.CreatedUtc = JsonText(o, "createdUtc");
  h.UpdatedUtc = JsonText(o, "updatedUtc");
}

Json TVrHostContract::CreateVersionSetHistoryJson(const TVrHistoryListItem& h) {
  Json o = CreateVersionSetJson(h);
  o["modeName"] = h.ModeName;
  o["snapshotCount"] = h.SnapshotCount;
  o["latestSnapshotUtc"] = h.LatestSnapshotUtc;
  return o;
}

void TVrHostContract::ReadVersionSetHistoryJson(const Json& o, TVrHistoryListItem& h) {
  ReadVersionSetJson(o, h);
  h.ModeName = JsonText(o, "modeName");
  h.SnapshotCount = JsonInt(o, "snapshotCount");
  h.LatestSnapshotUtc = JsonText(o, "latestSnapshotUtc");
}

Json TVrHostContract::CreateSnapshotJson(const TVrVersionInfo& v) {
  Json o = Json::object();
  o["id"] = v.Id;
  o["historyId"] = v.HistoryId;
  o["trackedSetId"] = v.TrackedSetId;
  o["branchName"] = v.BranchName;
  o["versionNumber"] = v.VersionNumber;
  o["labelText"] = v.LabelText;
  o["descriptionText"] = v.DescriptionText;
  o["storageKind"] = v.StorageKind;
  o["storagePath"] = v.StoragePath;
  o["createdUtc"] = v.CreatedUtc;
  o["targetCount"] = v.TargetCount;
  return o;
}

void TVrHostContract::ReadSnapshotJson(const Json& o, TVrVersionInfo& v) {
  v.Id = JsonInt64(o, "id");
  v.HistoryId = JsonInt64(o, "historyId");
  v.TrackedSetId = JsonInt64(o, "trackedSetId");
  v.BranchName = JsonText(o, "branchName");
  v.VersionNumber = JsonText(o, "versionNumber");
  v.LabelText = JsonText(o, "labelText");
  v.DescriptionText = JsonText(o, "descriptionText");
  v.StorageKind = JsonText(o, "storageKind");
  v.StoragePath = JsonText(o, "storagePath");
  v.CreatedUtc = JsonText(o, "createdUtc");
  v.TargetCount = JsonInt(o, "targetCount");
}

Json TVrHostContract::CreateSnapshotHistoryJson(const TVrSnapshotHistoryItem& v) {
  Json o = CreateSnapshotJson(v);
  o["targetSummary"] = v.TargetSummary;
  return o;
}

void TVrHostContract::ReadSnapshotHistoryJson(const Json& o, TVrSnapshotHistoryItem& v) {
  ReadSnapshotJson(o, v);
  v.TargetSummary = JsonText(o, "targetSummary");
}

Json TVrHostContract::CreateStorageSummaryJson(const TVrStorageSummary& s) {
  Json o = Json::object();
  o["storageKind"] = s.StorageKind;
  o["storagePath"] = s.StoragePath;
  o["targetCount"] = s.TargetCount;
  o["fileTargetCount"] = s.FileTargetCount;
  o["directoryTargetCount"] = s.DirectoryTargetCount;
  return o;
}

void TVrHostContract::ReadStorageSummaryJson(const Json& o, TVrStorageSummary& s) {
  s.StorageKind = JsonText(o, "storageKind");
  s.StoragePath = JsonText(o, "storagePath");
  s.TargetCount = JsonInt(o, "targetCount");
  s.FileTargetCount = JsonInt(o, "fileTargetCount");
  s.DirectoryTargetCount = JsonInt(o, "directoryTargetCount");
}

Json TVrHostContract::CreateRestoreTargetResultJson(const TVrRestoreTargetResult& r) {
  Json o = Json::object();
  o["originalPath"] = r.OriginalPath;
  o["normalizedPath"] = r.NormalizedPath;
  o["storedPath"] = r.StoredPath;
  o["sourceKind"] = VrSourceKindToString(r.SourceKind);
  o["destinationPath"] = r.DestinationPath;
  o["status"] = VrRestoreTargetStatusToString(r.Status);
  o["message"] = r.Message;
  return o;
}

void TVrHostContract::ReadRestoreTargetResultJson(const Json& o, TVrRestoreTargetResult& r) {
  r.OriginalPath = JsonText(o, "originalPath");
  r.NormalizedPath = JsonText(o, "normalizedPath");
  r.StoredPath = JsonText(o, "storedPath");
  r.SourceKind = VrSourceKindFromString(JsonText(o, "sourceKind", "unknown"));
  r.DestinationPath = JsonText(o, "destinationPath");
  r.Status = VrRestoreTargetStatusFromString(JsonText(o, "status", "failed"));
  r.Message = JsonText(o, "message");
}

Json TVrHostContract::CreateRuntimeSetStateJson(const TVrRuntimeSetState& s) {
  Json o = Json::object();
  o["trackedSetId"] = s.TrackedSetId;
  o["trackedSetName"] = s.TrackedSetName;
  o["isWatched"] = s.IsWatched;
  o["isDirty"] = s.IsDirty;
  o["debounceUntilUtc"] = s.DebounceUntilUtc;
  o["lastChangeUtc"] = s.LastChangeUtc;
  o["lastVersionUtc"] = s.LastVersionUtc;
  o["lastError"] = s.LastError;
  o["watchedPathSummary"] = s.WatchedPathSummary;
  return o;
}

void TVrHostContract::ReadRuntimeSetStateJson(const Json& o, TVrRuntimeSetState& s) {
  s.TrackedSetId = JsonInt64(o, "trackedSetId");
  s.TrackedSetName = JsonText(o, "trackedSetName");
  s.IsWatched = JsonBool(o, "isWatched");
  s.IsDirty = JsonBool(o, "isDirty");
  s.DebounceUntilUtc = JsonText(o, "debounceUntilUtc");
  s.LastChangeUtc = JsonText(o, "lastChangeUtc");
  s.LastVersionUtc = JsonText(o, "lastVersionUtc");
  s.LastError = JsonText(o, "lastError");
  s.WatchedPathSummary = JsonText(o, "watchedPathSummary");
}

Json TVrHostContract::CreateRuntimeEventJson(const TVrRuntimeEventItem& e) {
  Json o = Json::object();
  o["eventId"] = e.EventId;
  o["createdUtc"] = e.CreatedUtc;
  o["eventKind"] = e.EventKind;
  o["severity"] = e.Severity;
  o["message"] = e.Message;
  o["primaryPath"] = e.PrimaryPath;
  o["pathCount"] = e.PathCount;
  o["trackedSetId"] = e.TrackedSetId;
  o["trackedSetName"] = e.TrackedSetName;
  o["versionId"] = e.VersionId;
  o["versionNumber"] = e.VersionNumber;
  o["targetCount"] = e.TargetCount;
  o["detailsText"] = e.DetailsText;
  return o;
}

void TVrHostContract::ReadRuntimeEventJson(const Json& o, TVrRuntimeEventItem& e) {
  e.EventId = JsonInt64(o, "eventId");
  e.CreatedUtc = JsonText(o, "createdUtc");
  e.EventKind = JsonText(o, "eventKind");
  e.Severity = JsonText(o, "severity");
  e.Message = JsonText(o, "message");
  e.PrimaryPath = JsonText(o, "primaryPath");
  e.PathCount = JsonInt(o, "pathCount");
  e.TrackedSetId = JsonInt64(o, "trackedSetId");
  e.TrackedSetName = JsonText(o, "trackedSetName");
  e.VersionId = JsonInt64(o, "versionId");
  e.VersionNumber = JsonText(o, "versionNumber");
  e.TargetCount = JsonInt(o, "targetCount");
  e.DetailsText = JsonText(o, "detailsText");
}

// The file operations: one line each, the pairing of name and type is the contract.
#define VR_CONTRACT_FILE_PAIR(SaveName, LoadName, Type)                                                   \
  void TVrHostContract::SaveName(const Type& value, const std::string& fileName) { SaveFile(value, fileName); } \
  Type TVrHostContract::LoadName(const std::string& fileName) { return LoadFile<Type>(fileName); }

VR_CONTRACT_FILE_PAIR(SaveSnapshotCreateRequestToFile, LoadSnapshotCreateRequestFromFile, TVrVersionCreateRequest)
VR_CONTRACT_FILE_PAIR(SaveVersionSetListRequestToFile, LoadVersionSetListRequestFromFile, TVrHistoryListRequest)
VR_CONTRACT_FILE_PAIR(SaveSnapshotListRequestToFile, LoadSnapshotListRequestFromFile, TVrVersionListRequest)
VR_CONTRACT_FILE_PAIR(SaveSnapshotDetailsRequestToFile, LoadSnapshotDetailsRequestFromFile, TVrVersionDetailsRequest)
VR_CONTRACT_FILE_PAIR(SaveRestoreRequestToFile, LoadRestoreRequestFromFile, TVrRestoreRequest)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetListRequestToFile, LoadTrackedSetListRequestFromFile, TVrTrackedSetListRequest)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetLoadRequestToFile, LoadTrackedSetLoadRequestFromFile, TVrTrackedSetLoadRequest)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetSaveRequestToFile, LoadTrackedSetSaveRequestFromFile, TVrTrackedSetSaveRequest)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetDeleteRequestToFile, LoadTrackedSetDeleteRequestFromFile,
                      TVrTrackedSetDeleteRequest)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetAutoVersionRequestToFile, LoadTrackedSetAutoVersionRequestFromFile,
                      TVrTrackedSetAutoVersionRequest)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetSnapshotRequestToFile, LoadTrackedSetSnapshotRequestFromFile,
                      TVrTrackedSetVersionRequest)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileListRequestToFile, LoadCredentialProfileListRequestFromFile,
                      TVrCredentialProfileListRequest)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileLoadRequestToFile, LoadCredentialProfileLoadRequestFromFile,
                      TVrCredentialProfileLoadRequest)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileSaveRequestToFile, LoadCredentialProfileSaveRequestFromFile,
                      TVrCredentialProfileSaveRequest)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileDeleteRequestToFile, LoadCredentialProfileDeleteRequestFromFile,
                      TVrCredentialProfileDeleteRequest)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileHealthRequestToFile, LoadCredentialProfileHealthRequestFromFile,
                      TVrCredentialProfileHealthRequest)
VR_CONTRACT_FILE_PAIR(SaveSelectionResolveRequestToFile, LoadSelectionResolveRequestFromFile,
                      TVrSelectionResolveRequest)
VR_CONTRACT_FILE_PAIR(SaveRuntimeEventsRequestToFile, LoadRuntimeEventsRequestFromFile, TVrRuntimeEventsRequest)

VR_CONTRACT_FILE_PAIR(SaveSnapshotCreateResponseToFile, LoadSnapshotCreateResponseFromFile, TVrVersionCreateResponse)
VR_CONTRACT_FILE_PAIR(SaveVersionSetListResponseToFile, LoadVersionSetListResponseFromFile, TVrHistoryListResponse)
VR_CONTRACT_FILE_PAIR(SaveSnapshotListResponseToFile, LoadSnapshotListResponseFromFile, TVrVersionListResponse)
VR_CONTRACT_FILE_PAIR(SaveSnapshotDetailsResponseToFile, LoadSnapshotDetailsResponseFromFile,
                      TVrVersionDetailsResponse)
VR_CONTRACT_FILE_PAIR(SaveRestoreResponseToFile, LoadRestoreResponseFromFile, TVrRestoreResponse)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetListResponseToFile, LoadTrackedSetListResponseFromFile, TVrTrackedSetListResponse)
VR_CONTRACT_FILE_PAIR(SaveTrackedSetResponseToFile, LoadTrackedSetResponseFromFile, TVrTrackedSetResponse)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileListResponseToFile, LoadCredentialProfileListResponseFromFile,
                      TVrCredentialProfileListResponse)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileResponseToFile, LoadCredentialProfileResponseFromFile,
                      TVrCredentialProfileResponse)
VR_CONTRACT_FILE_PAIR(SaveCredentialProfileHealthResponseToFile, LoadCredentialProfileHealthResponseFromFile,
                      TVrCredentialProfileHealthResponse)
VR_CONTRACT_FILE_PAIR(SaveSelectionResolveResponseToFile, LoadSelectionResolveResponseFromFile,
                      TVrSelectionResolveResponse)
VR_CONTRACT_FILE_PAIR(SaveRuntimeEventsResponseToFile, LoadRuntimeEventsResponseFromFile, TVrRuntimeEventsResponse)
VR_CONTRACT_FILE_PAIR(SaveRuntimeStatusResponseToFile, LoadRuntimeStatusResponseFromFile, TVrRuntimeStatusResponse)

#undef VR_CONTRACT_FILE_PAIR

}  // namespace tarvon::vr
