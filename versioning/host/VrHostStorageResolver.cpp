/*
 * Turns a version request into the storage object that will hold the version: local only, or local
 * with a folder or S3 mirror. The policy is tested first, so mirror settings matter only under the
 * local mirror policy. Every call makes a new object and keeps no state.
 */
#include "VrHostStorageResolver.h"

#include "VrHostLocalStorage.h"
#include "VrHostMirrorStorage.h"
#include "VrHostS3MirrorStorage.h"
#include "base/Errors.h"
#include "versioning/sharedcore/VrServiceRules.h"
#include "base/Strings.h"

namespace tarvon::vr {

std::shared_ptr<IVrVersionStorage> TVrHostStorageResolver::ResolveForSnapshot(const TVrVersionCreateRequest& request,
                                                                              const std::string& storageRoot,
                                                                              const std::string& ownerDatabase) {
  if (request.StoragePolicy != TVrStoragePolicy::vrspLocalMirror)
    return std::make_shared<TVrHostLocalStorage>(storageRoot, ownerDatabase);
  switch (request.RemoteBackendKind) {
    case TVrRemoteBackendKind::vrbkFilesystem:
      if (Trim(request.RemoteMirrorRoot).empty())
        throw EError("Remote mirror root is required for filesystem mirror storage.");
      // Tested after the blank check, so that an empty root gets its own message. A relative root
      // would depend on the process's working directory.
      if (!VrIsAbsoluteRoot(request.RemoteMirrorRoot))
        throw EError("Remote mirror root must be an absolute path: " + Trim(request.RemoteMirrorRoot));
      return std::make_shared<TVrHostMirrorStorage>(storageRoot, request.RemoteMirrorRoot, ownerDatabase);
    case TVrRemoteBackendKind::vrbkS3Compatible:
      return std::make_shared<TVrHostS3MirrorStorage>(storageRoot, request.S3Endpoint, request.S3Bucket,
                                                      request.S3Region, request.S3AccessKey, request.S3SecretKey,
                                                      request.S3KeyPrefix, ownerDatabase);
    case TVrRemoteBackendKind::vrbkNone:
      break;
  }
  // Reached for vrbkNone and for a value outside the listed kinds.
  throw EError("A supported remote backend kind is required for local mirror storage.");
}

}  // namespace tarvon::vr
