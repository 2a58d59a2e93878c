#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "VrDomainTypes.h"
#include "VrStorageTypes.h"

namespace tarvon::vr {

// A history as the lists show it.
struct TVrHistoryListItem : TVrHistoryInfo {
  std::string ModeName;  // the worker fills "manual"
  std::int32_t SnapshotCount = 0;
  std::string LatestSnapshotUtc;  // "" when the history has no version
  bool operator==(const TVrHistoryListItem&) const = default;
};

// A version as the lists show it.
struct TVrSnapshotHistoryItem : TVrVersionInfo {
  std::string TargetSummary;  // "%d target(s): %d file(s), %d folder(s)"
  bool operator==(const TVrSnapshotHistoryItem&) const = default;
};

// histories-list
struct TVrHistoryListRequest {
  std::int32_t Limit = 200;
  bool operator==(const TVrHistoryListRequest&) const = default;
};

struct TVrHistoryListResponse : TVrResponseEnvelope {
  std::vector<TVrHistoryListItem> VersionSets;
  bool operator==(const TVrHistoryListResponse&) const = default;
};

// versions-list
struct TVrVersionListRequest {
  std::int64_t HistoryId = 0;
  bool operator==(const TVrVersionListRequest&) const = default;
};

struct TVrVersionListResponse : TVrResponseEnvelope {
  std::vector<TVrSnapshotHistoryItem> Snapshots;
  bool operator==(const TVrVersionListResponse&) const = default;
};

// version-details
struct TVrVersionDetailsRequest {
  std::int64_t SnapshotId = 0;
  bool operator==(const TVrVersionDetailsRequest&) const = default;
};

struct TVrVersionDetailsResponse : TVrResponseEnvelope {
  TVrHistoryListItem VersionSet;
  TVrSnapshotHistoryItem Snapshot;
  TVrStorageSummary StorageSummary;
  std::vector<TVrVersionTargetInfo> Targets;
  bool operator==(const TVrVersionDetailsResponse&) const = default;
};

}  // namespace tarvon::vr
