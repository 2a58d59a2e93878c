#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "FsBuild.h"
#include "FsDomainTypes.h"

namespace tarvon::fs {

enum TFSScanState : int { fsssIdle, fsssRunning, fsssCompleted, fsssFailed };
std::string FsScanStateToString(TFSScanState value);
TFSScanState FsScanStateFromString(const std::string& text);

#if FS_DATABASE_ROOTS
enum TFSIndexedRootSourceKind : int { fsrskFilesystem, fsrskDatabase };
std::string FsIndexedRootSourceKindToString(TFSIndexedRootSourceKind value);
TFSIndexedRootSourceKind FsIndexedRootSourceKindFromString(const std::string& text);

enum TFSDatabaseEngine : int { fsdbeSqlite, fsdbeMysql, fsdbeOdbc };
std::string FsDatabaseEngineToString(TFSDatabaseEngine value);
TFSDatabaseEngine FsDatabaseEngineFromString(const std::string& text);
#endif

// One indexed root: a folder tree, or in the database build also a database.
struct TFSIndexedRoot {
  std::int64_t Id = 0;
#if FS_DATABASE_ROOTS
  std::string ConnectionName;
  std::string DatabaseName;
  std::string DatabasePath;
  TFSDatabaseEngine DbEngine = fsdbeSqlite;
  std::string DbHost;
  std::string DbPassword;
  std::int32_t DbPort = 0;
  std::string DbUserName;
#endif
  bool IncludeHidden = false;
  bool IncludeSystem = false;
  bool IsEnabled = true;
  std::string NormalizedPath;
  bool Recursive = true;
  bool RespectGitIgnore = false;
  std::string RootPath;
  bool operator==(const TFSIndexedRoot&) const = default;
#if FS_DATABASE_ROOTS
  TFSIndexedRootSourceKind SourceKind = fsrskFilesystem;
  bool SshEnabled = false;
  std::string SshHost;
  std::string SshKeyFile;
  std::int32_t SshLocalPort = 0;
  std::int32_t SshPort = 22;
  std::string SshUserName;

  bool IsDatabaseRoot() const { return SourceKind == fsrskDatabase; }
  // The trimmed connection name; else, for a database root, the trimmed
  // database name, else the file name of the database path, else RootPath.
  std::string DisplayName() const;
  // "db://" + DisplayName() for a database root, RootPath otherwise.
  std::string VirtualRootPath() const;
#endif
};

struct TFSIndexedRootsSaveRequest {
  std::vector<TFSIndexedRoot> Roots;
  // A desk sends its change: RootsBefore is its list as it last loaded or
  // saved it, and only what changed from there to Roots goes onto the roots
  // stored now, so another desk's change meanwhile stays. Without it Roots
  // replace the stored list. In JSON "rootsBefore", present only when set.
  bool ChangesOnly = false;
  std::vector<TFSIndexedRoot> RootsBefore;
  TFSIndexedRoot& AddRoot() { return Roots.emplace_back(); }
};

struct TFSIndexedRootsResponse : TFSResponseEnvelope {
  std::vector<TFSIndexedRoot> Roots;
  TFSIndexedRoot& AddRoot() { return Roots.emplace_back(); }
};

struct TFSScanRequest {
  std::string PreferredRootPath;
  bool ScanEnabledOnly = true;
};

// The scan row; UpdatedUtc is the scan's heartbeat.
struct TFSScanStatus {
  std::int32_t CompletedRoots = 0;
  std::int64_t CurrentRootId = 0;
  std::string CurrentRootPath;
  std::int64_t DiscoveredItems = 0;
  std::int32_t ErrorCount = 0;
  std::string FinishedUtc;
  std::string Message;
  std::int64_t MissingItems = 0;
  std::int64_t ScannedItems = 0;
  std::string StartedUtc;
  TFSScanState State = fsssIdle;
  std::int32_t TotalRoots = 0;
  std::string UpdatedUtc;
  std::int64_t UpdatedItems = 0;
  // What failed and why, error by error (the first kScanErrorListLimit of
  // ErrorCount): a folder that could not be read with the system's reason,
  // a root that is gone or whose scan failed. In JSON "errors".
  std::vector<std::string> Errors;
};
inline constexpr std::size_t kScanErrorListLimit = 100;

struct TFSScanResponse : TFSResponseEnvelope {
  TFSScanStatus Status;
};

// The runtime row.
struct TFSRuntimeStatus {
  std::int32_t ActiveRootCount = 0;
  std::int32_t ExtractionPendingCount = 0;
  std::int32_t ExtractionRunningCount = 0;
  bool IsActive = false;
  std::string LastError;
  std::string LastHeartbeatUtc;
  std::string LastReconcileUtc;
  std::string Message;
  std::int32_t QueueCount = 0;
  std::string StartedUtc;
  bool StopRequested = false;
  std::string WatcherState;
};

struct TFSRuntimeStatusResponse : TFSResponseEnvelope {
  TFSRuntimeStatus Status;
};

// What a scan saw of one file or folder.
struct TFSFileSystemItemSnapshot {
  std::string AccessedUtc;
  std::string CreatedUtc;
  std::string DisplayPath;
  std::string Extension;
  std::string FileName;
  bool HasSize = false;
  bool IsHidden = false;
  bool IsSystem = false;
  TFSItemKind Kind = fsikUnknown;
  std::string ModifiedUtc;
  std::string NormalizedPath;
  std::int64_t RootId = 0;
  std::int64_t SizeBytes = 0;
  // What the extraction queue compares to tell a changed file from an
  // unchanged one: the modification time to the nanosecond and the size, as
  // "2024-05-01T13:45:09.123456789Z 42". ModifiedUtc alone has one-second
  // steps, and a file written in the second it was created would keep the
  // extraction of its empty self.
  std::string SourceChangeKey;
  // The file's device and inode as the walk saw them (links followed): how
  // a walk knows the file of an item left missing elsewhere when it meets
  // it under another name. Not stored with the item.
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};

}  // namespace tarvon::fs
