#pragma once
#include <cstdint>

#include "VrRestoreTypes.h"

namespace tarvon::vr {

// What a restore needs of the database (implemented by the worker's repository).
class IVrRestoreRepository {
public:
  virtual ~IVrRestoreRepository() = default;
  // The version, its history and targets (capture order) and the mirror
  // settings recorded with it, keys unprotected. When the version has no
  // remote-storage row but a tracked set, the set's current mirror settings
  // (and its profile's keys) stand in. For a missing version the manifest's
  // Snapshot.Id is 0. Throws when a stored key cannot be unprotected.
  virtual TVrVersionRestoreManifest LoadRestoreManifest(std::int64_t versionId) = 0;
};

}  // namespace tarvon::vr
