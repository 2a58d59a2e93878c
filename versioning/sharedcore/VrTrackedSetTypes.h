#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VrDomainTypes.h"
#include "VrStorageTypes.h"

namespace tarvon::vr {

// How the members of a tracked set were chosen.
enum class TVrTrackedSetMode { vtsmSingle, vtsmDirectory, vtsmSelection, vtsmMixed };
std::string VrTrackedSetModeToString(TVrTrackedSetMode value);  // "single", "directory", "selection", "mixed"
TVrTrackedSetMode VrTrackedSetModeFromString(const std::string& text);

// One path of a tracked set. A member made in code starts with IncludeChildren
// false; the file reader's default for a missing member is true.
struct TVrTrackedSetMember {
  std::int64_t Id = 0;
  std::string OriginalPath;
  std::string NormalizedPath;
  TVrSourceKind SourceKind = TVrSourceKind::vrskUnknown;
  bool IncludeChildren = false;
  bool operator==(const TVrTrackedSetMember&) const = default;
};

// A saved selection of paths with its versioning and mirror settings.
// S3AccessKey/S3SecretKey hold a key in clear only in a save request (empty:
// keep the stored key) or inside the worker; responses send them empty and
// report HasS3AccessKey/HasS3SecretKey instead.
struct TVrTrackedSet {
  std::int64_t Id = 0;
  std::int64_t HistoryId = 0;
  std::string Name;
  std::string Description;
  TVrTrackedSetMode Mode = TVrTrackedSetMode::vtsmSelection;
  std::string DefaultBranch = "main";
  bool RespectGitIgnore = false;
  bool AutoVersionEnabled = false;
  std::int32_t AutoVersionDebounceSec = 10;
  TVrStoragePolicy StoragePolicy = TVrStoragePolicy::vrspLocal;
  TVrRemoteBackendKind RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
  std::string RemoteMirrorRoot;
  std::string S3Endpoint;
  std::string S3Bucket;
  std::string S3Region;
  std::int64_t CredentialProfileId = 0;  // 0: the set's own keys
  std::string CredentialProfileName;
  std::string S3AccessKey;
  bool HasS3AccessKey = false;
  std::string S3SecretKey;
  bool HasS3SecretKey = false;
  std::string S3KeyPrefix;
  bool IsActive = true;
  std::string CreatedUtc;
  std::string UpdatedUtc;
  std::vector<TVrTrackedSetMember> Members;  // in saved order

  // Appends a member with every field zero and returns it; valid until Members changes.
  TVrTrackedSetMember& AddMember() { return Members.emplace_back(); }
  bool operator==(const TVrTrackedSet&) const = default;
};

// tracked-sets-list
struct TVrTrackedSetListRequest {
  bool IncludeInactive = false;
  bool operator==(const TVrTrackedSetListRequest&) const = default;
};

struct TVrTrackedSetListResponse : TVrResponseEnvelope {
  std::vector<TVrTrackedSet> TrackedSets;
  bool operator==(const TVrTrackedSetListResponse&) const = default;
};

// tracked-set-load
struct TVrTrackedSetLoadRequest {
  std::int64_t TrackedSetId = 0;
  bool operator==(const TVrTrackedSetLoadRequest&) const = default;
};

// tracked-set-save
struct TVrTrackedSetSaveRequest {
  TVrTrackedSet TrackedSet;
  // The set as the editor loaded it: the worker puts only what the editor
  // changed onto the set as stored (none: an older caller's whole set).
  std::optional<TVrTrackedSet> Loaded;
  bool operator==(const TVrTrackedSetSaveRequest&) const = default;
};

// tracked-set-delete
struct TVrTrackedSetDeleteRequest {
  std::int64_t TrackedSetId = 0;
  bool operator==(const TVrTrackedSetDeleteRequest&) const = default;
};

// tracked-set-auto-version-set
struct TVrTrackedSetAutoVersionRequest {
  std::int64_t TrackedSetId = 0;
  bool AutoVersionEnabled = false;
  bool operator==(const TVrTrackedSetAutoVersionRequest&) const = default;
};

// tracked-set-version-create; answered with a TVrVersionCreateResponse.
struct TVrTrackedSetVersionRequest {
  std::int64_t TrackedSetId = 0;
  std::string BranchName;
  std::string VersionNumber;
  std::string LabelText;
  std::string DescriptionText;
  bool operator==(const TVrTrackedSetVersionRequest&) const = default;
};

// The answer of tracked-set-load, -save, -delete and -auto-version-set.
struct TVrTrackedSetResponse : TVrResponseEnvelope {
  TVrTrackedSet TrackedSet;
  bool operator==(const TVrTrackedSetResponse&) const = default;
};

}  // namespace tarvon::vr
