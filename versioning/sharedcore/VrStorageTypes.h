#pragma once
#include <cstdint>
#include <string>

namespace tarvon::vr {

// Whether a version goes to the local store only or to the store and a mirror.
enum class TVrStoragePolicy { vrspLocal, vrspLocalMirror };
std::string VrStoragePolicyToString(TVrStoragePolicy value);      // "local", "local_mirror"
TVrStoragePolicy VrStoragePolicyFromString(const std::string& text);

// The kind of mirror beside the local store.
enum class TVrRemoteBackendKind { vrbkNone, vrbkFilesystem, vrbkS3Compatible };
std::string VrRemoteBackendKindToString(TVrRemoteBackendKind value);  // "none", "filesystem", "s3_compatible"
TVrRemoteBackendKind VrRemoteBackendKindFromString(const std::string& text);

// Where a version lies and what it holds.
struct TVrStorageSummary {
  std::string StorageKind;
  std::string StoragePath;
  std::int32_t TargetCount = 0;
  std::int32_t FileTargetCount = 0;
  std::int32_t DirectoryTargetCount = 0;
  bool operator==(const TVrStorageSummary&) const = default;
};

}  // namespace tarvon::vr
