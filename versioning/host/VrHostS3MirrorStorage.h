#pragma once
#include <string>
#include <vector>

#include "VrHostS3Curl.h"
#include "versioning/sharedcore/VrStorageIntf.h"

namespace tarvon::vr {

// Storage kind "local-s3-mirror": stores the version like TVrHostLocalStorage,
// then uploads every file of the finished version folder as one object (see
// TVrHostS3Curl for keys and URLs); the file manifest goes last, so a bucket
// that holds a version's manifest holds all its files. An object that is
// already in the bucket with the file's size is not sent again. Folders have
// no objects: empty folders are not mirrored.
//
// Missing settings and a missing curl fail before anything is written. When
// an upload fails three times, the local version folder is removed (the
// version is not recorded, so nothing could ever find it); the objects sent
// so far stay in the bucket, where a later upload of the same keys skips them.
class TVrHostS3MirrorStorage : public IVrVersionStorage {
public:
  TVrHostS3MirrorStorage(const std::string& localRoot, const std::string& endpoint, const std::string& bucket,
                         const std::string& region, const std::string& accessKey, const std::string& secretKey,
                         const std::string& keyPrefix, const std::string& ownerDatabase = "");

  void ConfigureCaptureRules(bool respectGitIgnore) override { FRespectGitIgnore = respectGitIgnore; }
  std::string GetStorageKind() const override { return "local-s3-mirror"; }
  std::string StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) override;
  void DiscardSnapshot(const std::string& folderName) noexcept override;
  void SnapshotRecorded(const std::string& folderName) noexcept override;

  // Uploads the files of a finished local version folder that the bucket
  // lacks (or holds with another size). Throws EError as StoreSnapshot does.
  void MirrorSnapshot(const std::string& folderName);

private:
  std::string FLocalRoot;
  std::string FOwnerDatabase;
  TVrHostS3Curl FS3;
  bool FRespectGitIgnore = false;
};

}  // namespace tarvon::vr
