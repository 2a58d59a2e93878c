#include "VrHostS3MirrorStorage.h"

#include "VrHostLocalStorage.h"
#include "VrHostNameList.h"
#include "VrHostRestoreSource.h"
#include "VrHostRunLeftovers.h"
#include "base/RunLocks.h"
#include "base/RunSteps.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/HeldFolderFiles.h"
#include "base/ItemIdentity.h"
#include "base/Strings.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits>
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

// Pending files of the same database, endpoint and bucket.
bool SameStore(const TPending& a, const TPending& b) {
  return a.Database == b.Database && a.Endpoint == b.Endpoint && a.Bucket == b.Bucket;
}

// A pending file lists every object key of its version: no bound but the
// file's own.
constexpr off_t kMostPendingBytes = std::numeric_limits<off_t>::max();

// The pending file at name in the held store, read only when it is a plain
// file of this user (a link there is not followed): the person who owns the
// store may have put a file of theirs at a run's name. seen gets what was
// read, so that it goes only while it is still that file.
bool ReadOwnPending(const TFolderRef& store, const std::string& name, TPending& pending, struct stat& seen) {
  std::vector<std::string> lines = Split(VrReadOwnSmallFileAt(store->Fd(), name, &seen, kMostPendingBytes), '\n');
  if (lines.size() < 3) return false;
  pending.Database = VrNameOfListLine(lines[0]);
  pending.Endpoint = VrNameOfListLine(lines[1]);
  pending.Bucket = VrNameOfListLine(lines[2]);
  for (std::size_t i = 3; i < lines.size(); ++i)
    if (!lines[i].empty()) pending.Keys.push_back(VrNameOfListLine(lines[i]));
  return true;
}

[[noreturn]] void ThrowNotOfVersion(const std::string& path, const char* what) {
  throw EError(path + " is not a " + what + " of the version: it was changed after the version was made.");
}

// The files of a held version folder (named: its path in the store), each
// reached from it folder by folder and opened (O_PATH) without following a
// link; the folder of the last file stays held for the next, as the
// manifest lists a folder's files together.
class TVersionFiles {
public:
  TVersionFiles(TFolderRef version, std::string named) : FVersion(std::move(version)), FNamed(std::move(named)) {}
  // The file at relative (a path of plain names): a link, a missing entry
  // or anything but a folder on the way, or anything but a regular file at
  // the end, throws EError naming its path in the store.
  int Open(const std::string& relative) {
    const std::vector<std::string> parts = Split(relative, '/');
    const std::string parent = relative.substr(0, relative.size() - parts.back().size());
    if (!FParent || parent != FParentPath) {
      FParent.reset();
      TFolderRef folder = FVersion;
      std::string at = FNamed;
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at = JoinPath(at, parts[i]);
        if (ItemIdentityAt(folder->Fd(), parts[i]).Type != TItemIdentity::TType::Folder) ThrowNotOfVersion(at, "folder");
        try {
          folder = folder->Child(parts[i]);
        } catch (const EError&) {
          ThrowNotOfVersion(at, "folder");  // a link swapped in since the look
        }
      }
      FParent = folder;
      FParentPath = parent;
    }
    const int fd = ::openat(FParent->Fd(), parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    if (fd >= 0) ::close(fd);
    ThrowNotOfVersion(JoinPath(FNamed, relative), "file");
  }

private:
  TFolderRef FVersion;
  std::string FNamed;
  TFolderRef FParent;
  std::string FParentPath;
};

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
  FLocal = std::make_unique<TVrHostLocalStorage>(FLocalRoot, FOwnerDatabase);
  FLocal->ConfigureCaptureRules(FRespectGitIgnore);
  return FLocal->StoreSnapshotThen(targets, [this](const std::string& name, const TFolderRef& version) {
    RunStep("s3: stored");
    const std::vector<TVrHostS3Curl::TUpload> objects = VersionObjects(name, version);
    TPending pending{FOwnerDatabase, FEndpoint, FBucket, {}};
    for (const TVrHostS3Curl::TUpload& object : objects) pending.Keys.push_back(object.Key);
    // Made at a free name only: a file that took the name is another's,
    // and this run would delete it (and the keys it lists) when done.
    const std::string pendingName = PendingFileName(name);
    VrWriteWholeNewFile(JoinPath(FLocalRoot, pendingName), PendingText(pending), true);
    RunStep("s3: pending uploads recorded");
    try {
      Upload(objects, name, version);
      RunStep("s3: uploaded");
    } catch (...) {
      DeletePendingObjects(pendingName);
      throw;
    }
  });
}

std::vector<TVrHostS3Curl::TUpload> TVrHostS3MirrorStorage::VersionObjects(const std::string& folderName,
                                                                           const TFolderRef& version) const {
  const std::string folder = JoinPath(FLocalRoot, folderName);
  const std::string manifest = JoinPath(folder, TVrHostLocalStorage::kManifestFileName);
  const TItemIdentity::TType type = ItemIdentityAt(version->Fd(), TVrHostLocalStorage::kManifestFileName).Type;
  if (type == TItemIdentity::TType::None) throw EError("Snapshot file manifest was not found: " + manifest);
  if (type != TItemIdentity::TType::File) ThrowNotOfVersion(manifest, "file");
  std::string text;
  try {
    text = ReadFileBytesAt(version, TVrHostLocalStorage::kManifestFileName);
  } catch (const EError&) {
    // A link swapped in since the look is refused by the read.
    if (ItemIdentityAt(version->Fd(), TVrHostLocalStorage::kManifestFileName).Type != TItemIdentity::TType::File)
      ThrowNotOfVersion(manifest, "file");
    throw;
  }
  // The manifest the local store wrote lists every file of the folder.
  std::vector<std::string> files = TVrHostLocalStorage::ParseSnapshotFileManifest(text);
  for (const std::string& file : files)
    if (!restore::IsContainedRelativePath(file)) throw EError(manifest + " names a path outside the version: " + file);
  files.push_back(TVrHostLocalStorage::kManifestFileName);
  std::vector<TVrHostS3Curl::TUpload> objects;
  objects.reserve(files.size());
  for (const std::string& file : files) objects.push_back({JoinPath(folder, file), FS3.BuildObjectKey(folderName, file)});
  return objects;
}

void TVrHostS3MirrorStorage::MirrorSnapshot(const std::string& folderName) {
  // The version folder that stands at its name now, never through a link.
  const std::string folder = JoinPath(FLocalRoot, folderName);
  if (!DirectoryExists(FLocalRoot)) throw EError("Local snapshot path for S3 mirroring was not found: " + folder);
  const TFolderRef store = TFolderHandle::OpenChosen(FLocalRoot);
  if (ItemIdentityAt(store->Fd(), folderName).Type != TItemIdentity::TType::Folder)
    throw EError("Local snapshot path for S3 mirroring was not found: " + folder);
  MirrorHeld(folderName, store->Child(folderName));
}

void TVrHostS3MirrorStorage::MirrorHeld(const std::string& folderName, const TFolderRef& version) {
  Upload(VersionObjects(folderName, version), folderName, version);
}

void TVrHostS3MirrorStorage::Upload(const std::vector<TVrHostS3Curl::TUpload>& objects, const std::string& folderName,
                                    const TFolderRef& version) {
  FS3.EnsureCurlAvailable(kUploadCurlMissing);
  const std::string folder = JoinPath(FLocalRoot, folderName);
  TVersionFiles files(version, folder);
  const auto relative = [&](const TVrHostS3Curl::TUpload& object) { return object.LocalFile.substr(folder.size() + 1); };
  // Every file is looked at before anything is sent: a link in the version
  // fails the upload while the bucket holds nothing of it.
  std::vector<std::int64_t> localSizes;
  localSizes.reserve(objects.size());
  for (const TVrHostS3Curl::TUpload& object : objects) {
    const int fd = files.Open(relative(object));
    struct stat st {};
    const bool seen = ::fstat(fd, &st) == 0;
    ::close(fd);
    localSizes.push_back(seen ? static_cast<std::int64_t>(st.st_size) : -1);
  }
  RunStep("s3: files seen");
  std::vector<std::string> keys;
  keys.reserve(objects.size());
  for (const TVrHostS3Curl::TUpload& object : objects) keys.push_back(object.Key);
  const std::vector<std::int64_t> remoteSizes = FS3.RemoteObjectSizes(keys);
  std::vector<TVrHostS3Curl::TUpload> uploads;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (localSizes[i] >= 0 && remoteSizes[i] == localSizes[i]) continue;
    uploads.push_back(objects[i]);
  }
  FS3.UploadFiles(uploads, [&](const TVrHostS3Curl::TUpload& upload) {
    return files.Open(relative(upload));
  });
}

std::string TVrHostS3MirrorStorage::PendingFileName(const std::string& folderName) const {
  return VrOwnedName(kPendingPrefix, folderName);
}

bool TVrHostS3MirrorStorage::DeletePendingObjects(const std::string& pendingName) noexcept {
  try {
    const TFolderRef store = TFolderHandle::OpenChosen(FLocalRoot);
    if (!ItemIdentityAt(store->Fd(), pendingName).Exists()) return true;
    TPending pending;
    struct stat seen {};
    if (!ReadOwnPending(store, pendingName, pending, seen) || !SameStore(pending, TPending{FOwnerDatabase, FEndpoint, FBucket, {}})) {
      VrPendingFileKept(store->PathOf(pendingName));
      return false;
    }
    return DeleteReadPendingObjects(store, pendingName, pending.Keys, seen);
  } catch (const std::exception&) {
    return false;  // the file stays for a later run
  }
}

bool TVrHostS3MirrorStorage::DeleteReadPendingObjects(const TFolderRef& store, const std::string& pendingName,
                                                      const std::vector<std::string>& keys, const struct stat& seen) {
  if (!FS3.DeleteObjects(keys)) return false;
  LetGoOfRunsLocksBelow(store->PathOf(pendingName));
  VrRemoveReadPendingFile(store, pendingName, seen);
  return true;
}

void TVrHostS3MirrorStorage::DiscardSnapshot(const std::string& folderName) noexcept {
  DeletePendingObjects(PendingFileName(folderName));
  if (FLocal) FLocal->DiscardSnapshot(folderName);
}

void TVrHostS3MirrorStorage::SnapshotRecorded(const std::string& folderName) noexcept {
  // The pending file goes only while it is the one this run wrote: a plain
  // file of this user, at this run's name, naming this store's database,
  // endpoint and bucket, and still the file read.
  try {
    const std::string pendingName = PendingFileName(folderName);
    LetGoOfRunsLocksBelow(JoinPath(FLocalRoot, pendingName));
    const TFolderRef store = TFolderHandle::OpenChosen(FLocalRoot);
    if (ItemIdentityAt(store->Fd(), pendingName).Exists()) {
      TPending pending;
      struct stat seen {};
      if (ReadOwnPending(store, pendingName, pending, seen) && SameStore(pending, TPending{FOwnerDatabase, FEndpoint, FBucket, {}}))
        VrRemoveReadPendingFile(store, pendingName, seen);
      else
        VrPendingFileKept(store->PathOf(pendingName));
    }
  } catch (const std::exception&) {
    // The file stays; a later run's sweep settles it.
  }
  if (FLocal)
    FLocal->SnapshotRecorded(folderName);
  else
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
    if (names.empty()) return;
    const TFolderRef store = TFolderHandle::OpenChosen(FLocalRoot);
    for (const std::string& name : names) {
      // Only a plain file of this user is read as a run's; a file of
      // anyone else's at such a name stays as it is.
      TPending pending;
      struct stat seen {};
      if (!ReadOwnPending(store, name, pending, seen)) continue;
      // Another database's versions, or a store these keys may not reach, are
      // left to runs of their own.
      if (!SameStore(pending, TPending{FOwnerDatabase, FEndpoint, FBucket, {}})) continue;
      if (isRecorded(VrRestOfOwnedName(name, kPendingPrefix))) {
        VrRemoveReadPendingFile(store, name, seen);
        continue;
      }
      FS3.EnsureRequiredConfiguration();
      FS3.EnsureCurlAvailable(kUploadCurlMissing);
      DeleteReadPendingObjects(store, name, pending.Keys, seen);
    }
  } catch (const std::exception&) {
    // Tried again by the next run; a leftover never stops this one.
  }
}

}  // namespace tarvon::vr
