#pragma once
#include <memory>
#include <string>
#include <vector>

#include "VrIntegrationTypes.h"
#include "VrRepoIntf.h"

namespace tarvon::vr {

// Serves "selection-resolve": which histories hold the paths selected in a
// pane, and which active tracked sets cover them.
class TVrIntegrationService {
public:
  explicit TVrIntegrationService(std::shared_ptr<IVrIntegrationRepository> repository);

  // Paths that exist are resolved (SelectedPaths: normalized, sorted, each
  // once); each missing one adds "Path not found: <path>" without failing the
  // rest. With no existing path the request is refused.
  TVrSelectionResolveResponse ResolveSelection(const TVrSelectionResolveRequest& request);
  // Fills prepared (replacing its content) with the normalized existing paths
  // in TVrPathUtils::PathTextLess order, each once; appends one error per
  // missing path. Blank entries are skipped.
  static void PreparePaths(const std::vector<std::string>& paths, std::vector<std::string>& prepared,
                           std::vector<std::string>& errors);

private:
  std::shared_ptr<IVrIntegrationRepository> FRepository;
};

}  // namespace tarvon::vr
