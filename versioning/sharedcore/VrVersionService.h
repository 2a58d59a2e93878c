#pragma once
#include <memory>
#include <string>
#include <vector>

#include "VrDomainTypes.h"
#include "VrRepoIntf.h"
#include "VrStorageIntf.h"

namespace tarvon::vr {

// Creates one version: checks the request, turns its paths into targets,
// finds or creates the history, has the storage copy the targets and records
// the version. Serves "version-create", "tracked-set-version-create" and the
// automatic versions of the runtime; lives for one version.
class TVrVersionService {
public:
  TVrVersionService(std::shared_ptr<IVrVersionRepository> repository, std::shared_ptr<IVrVersionStorage> storage);

  // A refused request is a response with Success false, "Version request
  // failed validation." and its messages; nothing is written or copied then.
  // Storage and database errors propagate. When a version folder was stored but
  // could not be recorded, the folder is removed again, so no stored version
  // exists that no listing shows. The history (made before copying, so a long
  // copy holds no database lock) stays.
  TVrVersionCreateResponse CreateSnapshot(const TVrVersionCreateRequest& request);
  // Appends the request's validation messages in their fixed order.
  static void ValidateRequest(const TVrVersionCreateRequest& request, std::vector<std::string>& errors);

private:
  std::shared_ptr<IVrVersionRepository> FRepository;
  std::shared_ptr<IVrVersionStorage> FStorage;
};

}  // namespace tarvon::vr
