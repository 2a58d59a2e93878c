#pragma once
#include <memory>
#include <string>

#include "versioning/sharedcore/VrDomainTypes.h"
#include "versioning/sharedcore/VrStorageIntf.h"

namespace tarvon::vr {

// Picks the storage of one new version from the request's storage policy and
// mirror kind; the capture rules are configured afterwards by the version
// service. The refusals throw EError before any file is written:
//   local_mirror + filesystem, blank mirror root: "Remote mirror root is
//     required for filesystem mirror storage."
//   local_mirror + none: "A supported remote backend kind is required for
//     local mirror storage."
//   local_mirror + s3_compatible: TVrHostS3MirrorStorage; missing S3
//     settings are found when the version is stored.
// Any other policy stores locally only, whatever the mirror settings say.
// ownerDatabase: the database that will record the version (see
// TVrHostLocalStorage).
class TVrHostStorageResolver {
public:
  TVrHostStorageResolver() = delete;
  static std::shared_ptr<IVrVersionStorage> ResolveForSnapshot(const TVrVersionCreateRequest& request,
                                                               const std::string& storageRoot,
                                                               const std::string& ownerDatabase = "");
};

}  // namespace tarvon::vr
