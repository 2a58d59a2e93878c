/*
 * Turns the paths picked in a pane into one clean, sorted list and passes that same list to two
 * repository lookups, which append histories and tracked sets to one response. Path errors go into
 * that response first, so a request can succeed and still list the paths that were missing. The
 * repository is asked only when at least one path is left.
 */
#include "VrIntegrationService.h"

#include "VrPathUtils.h"
#include "base/Strings.h"

#include <algorithm>

namespace tarvon::vr {

TVrIntegrationService::TVrIntegrationService(std::shared_ptr<IVrIntegrationRepository> repository)
    : FRepository(std::move(repository)) {}

void TVrIntegrationService::PreparePaths(const std::vector<std::string>& paths, std::vector<std::string>& prepared,
                                         std::vector<std::string>& errors) {
  prepared.clear();
  for (const std::string& path : paths) {
    std::string normalized = TVrPathUtils::NormalizeGivenPath(path);
    if (normalized.empty()) continue;
    if (TVrPathUtils::DetectSourceKind(normalized) == TVrSourceKind::vrskUnknown) {
      errors.push_back("Path not found: " + Trim(path));
      continue;
    }
    prepared.push_back(normalized);
  }
  // The sort must come first, since std::unique drops only neighbours. "/a/b", "/a/B", "/a/b"
  // becomes "/a/B", "/a/b": names that differ in case both stay.
  std::sort(prepared.begin(), prepared.end(), TVrPathUtils::PathTextLess);
  prepared.erase(std::unique(prepared.begin(), prepared.end()), prepared.end());
}

TVrSelectionResolveResponse TVrIntegrationService::ResolveSelection(const TVrSelectionResolveRequest& request) {
  TVrSelectionResolveResponse response;
  std::vector<std::string> prepared;
  PreparePaths(request.Paths, prepared, response.ValidationErrors);
  response.SelectedPaths = prepared;
  if (prepared.empty()) {
    response.Message = "Selection resolution failed validation.";
    // A selection of nothing but blank entries leaves no error behind, so a general reason is
    // added here.
    if (response.ValidationErrors.empty())
      response.ValidationErrors.push_back("Select one or more existing files or folders first.");
    return response;
  }
  FRepository->ResolveSelectionVersionSets(prepared, response);
  FRepository->ResolveSelectionTrackedSets(prepared, response);
  // The primary ids are the first entries, so they follow the order in which the repository
  // appends.
  response.PrimaryHistoryId = response.VersionSets.empty() ? 0 : response.VersionSets.front().Id;
  response.PrimaryTrackedSetId = response.TrackedSets.empty() ? 0 : response.TrackedSets.front().Id;
  response.Success = true;
  response.Message = "Resolved " + std::to_string(response.VersionSets.size()) + " history stream(s) and " +
                     std::to_string(response.TrackedSets.size()) + " tracked set(s) for the current selection.";
  return response;
}

}  // namespace tarvon::vr
