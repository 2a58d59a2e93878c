#include "VrHostS3MirrorStorage.h"

#include "VrHostLocalStorage.h"
#include "VrHostNameList.h"
#include "VrHostRunLeftovers.h"
#include "base/RunLocks.h"
#include "base/RunSteps.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::vr {

const char* const TVrHostS3MirrorStorage::kPendingPrefix = ".s3-pending-";

namespace {

const char* const kUploadCurlMissing = "curl.exe is required for S3-compatible storage uploads.";

// A pending file: the database, the endpoint and the bucket, then one object key a line.
struct TPending {
  std::string Database;
  std::string Endpoint;
  std::string Bucket;
  std::vector<std::string> Keys;
};

std::string PendingText(const TPending& pending) {
  std::vector<std::string> lines{pending.Database, pending.Endpoint, pending.Bucket};
  lines.insert(lines.end(), pending.Keys.begin(), pending.Keys.end());
  return VrNameListText(lines);
}

bool ReadPending(const std::string& path, TPending& pending) {
  std::vector<std::string> lines = Split(ReadFileBytes(path), '\n');
  if (lines.size() < 3) return false;
  pending.Database = VrNameOfListLine(lines[0]);
  pending.Endpoint = VrNameOfListLine(lines[1]);
  pending.Bucket = VrNameOfListLine(lines[2]);
  for (std::size_t i = 3; i < lines.size(); ++i)
    if (!lines[i].empty()) pending.Keys.push_back(VrNameOfListLine(lines[i]));
  return true;
}

std::string WithoutTrailingSlashes(std::string endpoint) {
  endpoint = Trim(endpoint);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  return endpoint;
}

}  // namespace

TVrHostS3MirrorStorage::TVrHostS3MirrorStorage(const std::string& localRoot, const std::string& endpoint,
                                               const std::string& bucket, const std::string& region,
                                               const std::string& accessKey, const std::string& secretKey,
                                               const std::string& keyPrefix, const std::string& ownerDatabase)
    : FLocalRoot(ExpandFileName(Trim(localRoot))),
      FOwnerDatabase(ownerDatabase),
      FEndpoint(WithoutTrailingSlashes(endpoint)),
      FBucket(Trim(bucket)),
      FS3(endpoint, bucket, region, accessKey, secretKey, keyPrefix) {}

std::string TVrHostS3MirrorStorage::StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) {
  FS3.EnsureRequiredConfiguration();
  FS3.EnsureCurlAvailable(kUploadCurlMissing);
  TVrHostLocalStorage local(FLocalRoot, FOwnerDatabase);
  local.ConfigureCaptureRules(FRespectGitIgnore);
  return local.StoreSnapshotThen(targets, [this](const std::string& name) {
    const std::vector<TVrHostS3Curl::TUpload> objects = VersionObjects(name);
    TPending pending{FOwnerDatabase, FEndpoint, FBucket, {}};
    for (const TVrHostS3Curl::TUpload& object : objects) pending.Keys.push_back(object.Key);
    // Made at a free name only: a file that took the name is another's,
    // and this run would delete it (and the keys it lists) when done.
    const std::string pendingFile = PendingFilePath(name);
    VrWriteWholeNewFile(pendingFile, PendingText(pending), true);
    RunStep("s3: pending uploads recorded");
    try {
      Upload(objects);
      RunStep("s3: uploaded");
    } catch (...) {
      DeletePendingObjects(pendingFile);
      throw;
    }
  });
}

std::vector<TVrHostS3Curl::TUpload> TVrHostS3MirrorStorage::VersionObjects(const std::string& folderName) const {
  const std::string folder = JoinPath(FLocalRoot, folderName);
  if (!DirectoryExists(folder)) throw EError("Local snapshot path for S3 mirroring was not found: " + folder);
  // The manifest the local store wrote lists every file of the folder.
  std::vector<std::string> files = TVrHostLocalStorage::ReadSnapshotFileManifest(folder);
  files.push_back(TVrHostLocalStorage::kManifestFileName);
  std::vector<TVrHostS3Curl::TUpload> objects;
  objects.reserve(files.size());
  for (const std::string& file : files) objects.push_back({JoinPath(folder, file), FS3.BuildObjectKey(folderName, file)});
  return objects;
}

void TVrHostS3MirrorStorage::MirrorSnapshot(const std::string& folderName) {
  const std::vector<TVrHostS3Curl::TUpload> objects = VersionObjects(folderName);
  Upload(objects);
}

void TVrHostS3MirrorStorage::Upload(const std::vector<TVrHostS3Curl::TUpload>& objects) {
  FS3.EnsureCurlAvailable(kUploadCurlMissing);
  std::vector<std::string> keys;
  keys.reserve(objects.size());
  for (const TVrHostS3Curl::TUpload& object : objects) keys.push_back(object.Key);
  const std::vector<std::int64_t> remoteSizes = FS3.RemoteObjectSizes(keys);
  std::vector<TVrHostS3Curl::TUpload> uploads;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    struct stat st {};
    const std::int64_t localSize =
        ::stat(objects[i].LocalFile.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
    if (localSize >= 0 && remoteSizes[i] == localSize) continue;
    uploads.push_back(objects[i]);
  }
  FS3.UploadFiles(uploads);
}

std::string TVrHostS3MirrorStorage::PendingFilePath(const std::string& folderName) const {
  return JoinPath(FLocalRoot, VrOwnedName(kPendingPrefix, folderName));
}

bool TVrHostS3MirrorStorage::DeletePendingObjects(const std::string& pendingFile) noexcept {
  try {
    TPending pending;
    if (FileExists(pendingFile) && ReadPending(pendingFile, pending) && !FS3.DeleteObjects(pending.Keys)) return false;
    LetGoOfRunsLocksBelow(pendingFile);
    ::unlink(pendingFile.c_str());
    return true;
  } catch (const std::exception&) {
    return false;  // the file stays for a later run
  }
}

void TVrHostS3MirrorStorage::DiscardSnapshot(const std::string& folderName) noexcept {
  DeletePendingObjects(PendingFilePath(folderName));
  TVrHostLocalStorage(FLocalRoot, FOwnerDatabase).DiscardSnapshot(folderName);
}

void TVrHostS3MirrorStorage::SnapshotRecorded(const std::string& folderName) noexcept {
  LetGoOfRunsLocksBelow(PendingFilePath(folderName));
  ::unlink(PendingFilePath(folderName).c_str());
  TVrHostLocalStorage(FLocalRoot, FOwnerDatabase).SnapshotRecorded(folderName);
}

void TVrHostS3MirrorStorage::SweepLeftovers(const std::function<bool(const std::string&)>& isRecorded) noexcept {
  try {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(FLocalRoot.c_str())) {
      while (dirent* entry = ::readdir(dir))
        if (VrIsDeadRunsEntry(FLocalRoot, entry->d_name, kPendingPrefix)) names.emplace_back(entry->d_name);
      ::closedir(dir);
    }
    for (const std::string& name : names) {
      const std::string path = JoinPath(FLocalRoot, name);
      TPending pending;
      if (!ReadPending(path, pending)) continue;
      // Another database's versions, or a store these keys may not reach, are
      // left to runs of their own.
      if (pending.Database != FOwnerDatabase || pending.Endpoint != FEndpoint || pending.Bucket != FBucket) continue;
      if (isRecorded(VrRestOfOwnedName(name, kPendingPrefix))) {
        ::unlink(path.c_str());
        continue;
      }
      FS3.EnsureRequiredConfiguration();
      FS3.EnsureCurlAvailable(kUploadCurlMissing);
      DeletePendingObjects(path);
    }
  } catch (const std::exception&) {
    // Tried again by the next run; a leftover never stops this one.
  }
}

}  // namespace tarvon::vr
