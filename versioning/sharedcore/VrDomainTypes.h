#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VrStorageTypes.h"

// Value records shared by VorrelWorker, VorrelDesk and Tarvon3. They carry data
// only: nothing here touches a file, the database or a window. Identifiers are
// 64-bit (0 = none or not stored yet), counts 32-bit; fields ending in Utc hold
// "yyyy-mm-ddThh:nn:ssZ" or "" and are never parsed here. Copying a record
// copies everything it holds (lists included), so Assign and Clone are the
// ordinary copy.
namespace tarvon::vr {

enum class TVrSourceKind { vrskUnknown, vrskFile, vrskDirectory };
std::string VrSourceKindToString(TVrSourceKind value);  // "unknown", "file", "directory"
TVrSourceKind VrSourceKindFromString(const std::string& text);

// Every response starts with these; a refused request leaves Success false and
// fills Message and ValidationErrors.
struct TVrResponseEnvelope {
  bool Success = false;
  std::string Message;
  std::vector<std::string> ValidationErrors;
  bool operator==(const TVrResponseEnvelope&) const = default;
};

// One captured path of a version.
struct TVrVersionTargetInfo {
  std::string OriginalPath;
  std::string NormalizedPath;
  std::string StoredPath;  // relative to the version's folder in the store
  TVrSourceKind SourceKind = TVrSourceKind::vrskUnknown;
  bool operator==(const TVrVersionTargetInfo&) const = default;
};

// One history ("version set" in the files): a named line of versions.
struct TVrHistoryInfo {
  std::int64_t Id = 0;
  std::string HistoryKey;
  std::string DisplayName;
  std::string CreatedUtc;
  std::string UpdatedUtc;
  bool operator==(const TVrHistoryInfo&) const = default;
};

// One version ("snapshot" in the files).
struct TVrVersionInfo {
  std::int64_t Id = 0;
  std::int64_t HistoryId = 0;
  std::int64_t TrackedSetId = 0;  // 0 for a version of loose paths
  std::string BranchName;
  std::string VersionNumber;
  std::string LabelText;
  std::string DescriptionText;
  std::string StorageKind;  // "local", "local-mirror" or "local-s3-mirror"
  std::string StoragePath;
  std::string CreatedUtc;
  std::int32_t TargetCount = 0;
  bool operator==(const TVrVersionInfo&) const = default;
};

// version-create: a version of loose paths, or of paths a tracked set stands for.
struct TVrVersionCreateRequest {
  std::int64_t TrackedSetId = 0;
  std::int64_t HistoryId = 0;
  std::string HistoryName;
  std::string BranchName;
  std::string VersionNumber;
  std::string LabelText;
  std::string DescriptionText;
  bool RespectGitIgnore = false;
  TVrStoragePolicy StoragePolicy = TVrStoragePolicy::vrspLocal;
  TVrRemoteBackendKind RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  std::string RemoteMirrorRoot;
  std::string S3Endpoint;
  std::string S3Bucket;
  std::string S3Region;
  std::string S3AccessKey;  // in clear, client to worker only
  std::string S3SecretKey;
  std::string S3KeyPrefix;
  std::vector<std::string> Targets;  // the paths to capture, in order
  bool operator==(const TVrVersionCreateRequest&) const = default;
};

struct TVrVersionCreateResponse : TVrResponseEnvelope {
  TVrHistoryInfo VersionSet;
  TVrVersionInfo Snapshot;
  std::vector<TVrVersionTargetInfo> Targets;
  bool operator==(const TVrVersionCreateResponse&) const = default;
};

}  // namespace tarvon::vr
