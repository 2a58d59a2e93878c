/*
 * Runs a restore in a fixed order: load the manifest, check the request against it, let the
 * executor work, then word the result from its counts. One response travels through all steps,
 * collecting validation errors first and per-target results later. The executor is reached only
 * when the error list is empty.
 */
#include "VrRestoreService.h"

#include "VrServiceRules.h"
#include "base/Strings.h"

#include <optional>

namespace tarvon::vr {

TVrRestoreService::TVrRestoreService(std::shared_ptr<IVrRestoreRepository> repository,
                                     std::shared_ptr<IVrRestoreExecutor> executor)
    : FRepository(std::move(repository)), FExecutor(std::move(executor)) {}

void TVrRestoreService::ValidateRequest(const TVrRestoreRequest& request, const TVrVersionRestoreManifest* manifest,
                                        TVrRestoreResponse& response) {
  std::vector<std::string>& errors = response.ValidationErrors;
  if (request.SnapshotId < 1) errors.push_back("A valid snapshot id is required.");
  // The checks below read the manifest, so this one has to return. The others add up, letting a
  // caller see several reasons at once.
  if (!manifest || manifest->Snapshot.Id < 1) {
    errors.push_back("Snapshot was not found.");
    return;
  }
  if (manifest->Targets.empty()) errors.push_back("Snapshot has no captured targets.");
  // The stored path matters only in this scope; for a whole snapshot it is ignored, even when
  // filled.
  if (request.Scope == TVrRestoreScope::vrrsSingleTarget) {
    if (Trim(request.TargetStoredPath).empty())
      errors.push_back("A target stored path is required for single-target restore.");
    else if (!manifest->FindTargetByStoredPath(request.TargetStoredPath))
      errors.push_back("Selected target was not found in the snapshot.");
  }
  if (request.DestinationMode == TVrRestoreDestinationMode::vrdmAlternateLocation) {
    if (Trim(request.AlternateDestinationRoot).empty())
      errors.push_back("Alternate destination root is required.");
    else if (!VrIsAbsoluteRoot(request.AlternateDestinationRoot))
      errors.push_back("Alternate destination root must be an absolute path: " + Trim(request.AlternateDestinationRoot));
  }
}

TVrRestoreResponse TVrRestoreService::ExecuteRestore(const TVrRestoreRequest& request) {
  TVrRestoreResponse response;
  std::optional<TVrVersionRestoreManifest> manifest;
  // An id below 1 is never looked up; for id 0 the response then holds both the invalid id and the
  // "not found" error.
  if (request.SnapshotId >= 1) manifest = FRepository->LoadRestoreManifest(request.SnapshotId);
  ValidateRequest(request, manifest ? &*manifest : nullptr, response);
  if (!response.ValidationErrors.empty()) {
    response.Message = "Restore request failed validation.";
    return response;
  }

  // The optional holds a value here, because an empty one always produces an error above and
  // returns.
  FExecutor->ExecuteRestore(request, *manifest, response);
  // Skipped targets do not spoil success: 2 restored, 1 skipped, 0 failed is a success, while a
  // single failure makes it false even if others were restored.
  response.Success = response.FailedCount == 0;
  const std::string restored = std::to_string(response.RestoredCount);
  const std::string skipped = std::to_string(response.SkippedCount);
  response.Message = response.Success
                         ? "Restore completed: " + restored + " restored, " + skipped + " skipped."
                         : "Restore completed with failures: " + restored + " restored, " + skipped + " skipped, " +
                               std::to_string(response.FailedCount) + " failed.";
  return response;
}

}  // namespace tarvon::vr
