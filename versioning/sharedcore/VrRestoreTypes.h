#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VrDomainTypes.h"
#include "VrHistoryTypes.h"

namespace tarvon::vr {

enum class TVrRestoreScope { vrrsSnapshot, vrrsSingleTarget };
std::string VrRestoreScopeToString(TVrRestoreScope value);  // "snapshot", "target"
TVrRestoreScope VrRestoreScopeFromString(const std::string& text);

enum class TVrRestoreDestinationMode { vrdmOriginalLocation, vrdmAlternateLocation };
std::string VrRestoreDestinationModeToString(TVrRestoreDestinationMode value);  // "original", "alternate"
TVrRestoreDestinationMode VrRestoreDestinationModeFromString(const std::string& text);

enum class TVrRestoreConflictPolicy { vrcpOverwrite, vrcpSkip, vrcpRename };
std::string VrRestoreConflictPolicyToString(TVrRestoreConflictPolicy value);  // "overwrite", "skip", "rename"
TVrRestoreConflictPolicy VrRestoreConflictPolicyFromString(const std::string& text);

enum class TVrRestoreTargetStatus { vrtsRestored, vrtsSkipped, vrtsFailed };
std::string VrRestoreTargetStatusToString(TVrRestoreTargetStatus value);  // "restored", "skipped", "failed"
TVrRestoreTargetStatus VrRestoreTargetStatusFromString(const std::string& text);

// restore-execute. A request made in code asks for the whole version, an
// alternate location and renaming; the file reader's defaults for missing
// members are original location and overwrite, so writers state all three.
struct TVrRestoreRequest {
  std::int64_t SnapshotId = 0;
  std::string TargetStoredPath;  // the one target when Scope is vrrsSingleTarget
  TVrRestoreScope Scope = TVrRestoreScope::vrrsSnapshot;
  TVrRestoreDestinationMode DestinationMode = TVrRestoreDestinationMode::vrdmAlternateLocation;
  TVrRestoreConflictPolicy ConflictPolicy = TVrRestoreConflictPolicy::vrcpRename;
  std::string AlternateDestinationRoot;
  bool operator==(const TVrRestoreRequest&) const = default;
};

// The outcome for one target.
struct TVrRestoreTargetResult {
  std::string OriginalPath;
  std::string NormalizedPath;
  std::string StoredPath;
  TVrSourceKind SourceKind = TVrSourceKind::vrskUnknown;
  std::string DestinationPath;
  TVrRestoreTargetStatus Status = TVrRestoreTargetStatus::vrtsRestored;
  std::string Message;
  bool operator==(const TVrRestoreTargetResult&) const = default;
};

struct TVrRestoreResponse : TVrResponseEnvelope {
  std::int32_t RestoredCount = 0;
  std::int32_t SkippedCount = 0;
  std::int32_t FailedCount = 0;
  std::vector<TVrRestoreTargetResult> Results;  // one per target handled, in order
  bool operator==(const TVrRestoreResponse&) const = default;
};

// What the worker needs to restore one version; never crosses a file. The keys
// are in clear, resolved for the restore; when they cannot be unlocked they
// are empty and S3KeysError says why (a restore that needs no S3 source
// goes on regardless).
struct TVrVersionRestoreManifest {
  TVrHistoryListItem VersionSet;
  TVrSnapshotHistoryItem Snapshot;
  std::string RemoteBackendKind;  // text form of the mirror kind the version was made with
  std::string RemoteMirrorRoot;
  std::string S3Endpoint;
  std::string S3Bucket;
  std::string S3Region;
  std::string S3AccessKey;
  std::string S3SecretKey;
  std::string S3KeyPrefix;
  std::string S3KeysError;
  std::vector<TVrVersionTargetInfo> Targets;

  // The first target whose StoredPath equals storedPath ignoring the case of
  // A-Z, or nullptr; valid until Targets changes.
  const TVrVersionTargetInfo* FindTargetByStoredPath(const std::string& storedPath) const;
  bool operator==(const TVrVersionRestoreManifest&) const = default;
};

}  // namespace tarvon::vr
