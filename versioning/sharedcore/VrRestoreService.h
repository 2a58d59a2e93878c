#pragma once
#include <cstdint>
#include <memory>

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

// Writes the targets of a stored version back to disk (implemented by the
// worker's TVrHostRestoreExecutor). Used from one thread.
class IVrRestoreExecutor {
public:
  virtual ~IVrRestoreExecutor() = default;
  // Restores the targets the request selects (one for scope "target", else
  // all, in manifest order) and appends one result per target to
  // response.Results, counting it in RestoredCount, SkippedCount or
  // FailedCount. A target that cannot be restored is a failed result with
  // the reason as its message, never an exception, and the other targets are
  // still restored. The request is taken as already validated against the
  // manifest (TVrRestoreService::ValidateRequest). Leaves the envelope alone.
  virtual void ExecuteRestore(const TVrRestoreRequest& request, const TVrVersionRestoreManifest& manifest,
                              TVrRestoreResponse& response) = 0;
};

// Serves "restore-execute": loads the version's manifest, checks the request
// against it, runs the executor and words the outcome. Returns a new
// response; a refused request has Success false, "Restore request failed
// validation." and its reasons, and restores nothing.
class TVrRestoreService {
public:
  TVrRestoreService(std::shared_ptr<IVrRestoreRepository> repository, std::shared_ptr<IVrRestoreExecutor> executor);

  TVrRestoreResponse ExecuteRestore(const TVrRestoreRequest& request);
  // Appends the reasons to refuse the request to response.ValidationErrors;
  // manifest is nullptr when no version was loaded.
  static void ValidateRequest(const TVrRestoreRequest& request, const TVrVersionRestoreManifest* manifest,
                              TVrRestoreResponse& response);

private:
  std::shared_ptr<IVrRestoreRepository> FRepository;
  std::shared_ptr<IVrRestoreExecutor> FExecutor;
};

}  // namespace tarvon::vr
