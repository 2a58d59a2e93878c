#include "VrHostS3MirrorStorage.h"

#include "VrHostLocalStorage.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <sys/stat.h>

namespace tarvon::vr {

TVrHostS3MirrorStorage::TVrHostS3MirrorStorage(const std::string& localRoot, const std::string& endpoint,
                                               const std::string& bucket, const std::string& region,
                                               const std::string& accessKey, const std::string& secretKey,
                                               const std::string& keyPrefix, const std::string& ownerDatabase)
    : FLocalRoot(ExpandFileName(Trim(localRoot))),
      FOwnerDatabase(ownerDatabase),
      FS3(endpoint, bucket, region, accessKey, secretKey, keyPrefix) {}

std::string TVrHostS3MirrorStorage::StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) {
  FS3.EnsureRequiredConfiguration();
  FS3.EnsureCurlAvailable("curl.exe is required for S3-compatible storage uploads.");
  TVrHostLocalStorage local(FLocalRoot, FOwnerDatabase);
  local.ConfigureCaptureRules(FRespectGitIgnore);
  return local.StoreSnapshotThen(targets, [this](const std::string& name) { MirrorSnapshot(name); });
}

void TVrHostS3MirrorStorage::MirrorSnapshot(const std::string& folderName) {
  const std::string folder = JoinPath(FLocalRoot, folderName);
  if (!DirectoryExists(folder)) throw EError("Local snapshot path for S3 mirroring was not found: " + folder);
  FS3.EnsureCurlAvailable("curl.exe is required for S3-compatible storage uploads.");
  // The manifest the local store just wrote lists every file of the folder.
  std::vector<std::string> files = TVrHostLocalStorage::ReadSnapshotFileManifest(folder);
  files.push_back(TVrHostLocalStorage::kManifestFileName);
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const std::string& file : files) keys.push_back(FS3.BuildObjectKey(folderName, file));
  const std::vector<std::int64_t> remoteSizes = FS3.RemoteObjectSizes(keys);
  std::vector<TVrHostS3Curl::TUpload> uploads;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = JoinPath(folder, files[i]);
    struct stat st {};
    const std::int64_t localSize = ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    if (localSize >= 0 && remoteSizes[i] == localSize) continue;
    uploads.push_back({path, keys[i]});
  }
  FS3.UploadFiles(uploads);
}

void TVrHostS3MirrorStorage::DiscardSnapshot(const std::string& folderName) noexcept {
  TVrHostLocalStorage(FLocalRoot, FOwnerDatabase).DiscardSnapshot(folderName);
}

void TVrHostS3MirrorStorage::SnapshotRecorded(const std::string& folderName) noexcept {
  TVrHostLocalStorage(FLocalRoot, FOwnerDatabase).SnapshotRecorded(folderName);
}

}  // namespace tarvon::vr
