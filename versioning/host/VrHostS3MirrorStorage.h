#pragma once
#include <functional>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>

#include "VrHostLocalStorage.h"
#include "VrHostS3Curl.h"
#include "base/FolderHandle.h"
#include "versioning/sharedcore/VrStorageIntf.h"

namespace tarvon::vr {

// Storage kind "local-s3-mirror": stores the version like TVrHostLocalStorage,
// then uploads every file of the finished version folder as one object (see
// TVrHostS3Curl for keys and URLs); the file manifest goes last, so a bucket
// that holds a version's manifest holds all its files. An object that is
// already in the bucket with the file's size is not sent again. Folders have
// no objects: empty folders are not mirrored.
//
// Missing settings and a missing curl fail before anything is written.
//
// The bucket holds only the objects of recorded versions. Before the first
// upload a ".s3-pending-<pid>-<version folder>" file in the snapshot store
// names the version's objects (with the database, endpoint and bucket; never
// a key to the store). When an upload fails three times, or the version
// cannot be recorded, the objects sent so far are deleted again with the
// local version folder; once they are gone, or the version is recorded, the
// file goes. When the run is killed, or the store refuses the deletes, the
// file stays: the next S3 version of the same database to the same endpoint
// and bucket deletes the objects of every such file whose run is gone and
// whose version was never recorded. A pending file is read, and goes, only
// while it is a plain file of the run's user (never through a link) naming
// this database, endpoint and bucket, and still the very file read: the
// person who owns the store may put a file of theirs at its name, which
// stays with the keys it lists (at a run's end or failure it is named on
// standard error).
class TVrHostS3MirrorStorage : public IVrVersionStorage {
public:
  static const char* const kPendingPrefix;  // ".s3-pending-"

  TVrHostS3MirrorStorage(const std::string& localRoot, const std::string& endpoint, const std::string& bucket,
                         const std::string& region, const std::string& accessKey, const std::string& secretKey,
                         const std::string& keyPrefix, const std::string& ownerDatabase = "");

  void ConfigureCaptureRules(bool respectGitIgnore) override { FRespectGitIgnore = respectGitIgnore; }
  std::string GetStorageKind() const override { return "local-s3-mirror"; }
  std::string StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) override;
  void DiscardSnapshot(const std::string& folderName) noexcept override;
  void SnapshotRecorded(const std::string& folderName) noexcept override;
  void SweepLeftovers(const std::function<bool(const std::string&)>& isRecorded) noexcept override;

  // Uploads the files of a finished local version folder that the bucket
  // lacks (or holds with another size). Throws EError as StoreSnapshot does.
  void MirrorSnapshot(const std::string& folderName);

private:
  // The files the version's manifest lists (the manifest last) and their
  // object keys, each file named by its path in the store. The manifest is
  // read through the held version folder, never through a link; one that is
  // missing, a link or no file, or a line that leads outside the version,
  // throws EError naming it.
  std::vector<TVrHostS3Curl::TUpload> VersionObjects(const std::string& folderName, const TFolderRef& version) const;
  // Uploads what the bucket lacks of objects, each file read through the
  // held version folder (the version may be a person's by now, who may put
  // a link in it): a link on the way or at a file, or anything but a
  // regular file there, throws EError naming its store path before it is
  // read, so nothing outside the version is ever sent.
  void Upload(const std::vector<TVrHostS3Curl::TUpload>& objects, const std::string& folderName,
              const TFolderRef& version);
  void MirrorHeld(const std::string& folderName, const TFolderRef& version);
  // ".s3-pending-<this run's pid>-<folderName>", the pending file's name in the store.
  std::string PendingFileName(const std::string& folderName) const;
  // Deletes the objects the pending file at pendingName in the store names,
  // then the file; false (the file kept) when the store did not delete them
  // all. Only a plain file of this user (read without following a link)
  // naming this database, endpoint and bucket is read as a run's; anything
  // else at its name stays, with its keys, and is named on standard error.
  bool DeletePendingObjects(const std::string& pendingName) noexcept;
  // Deletes keys, read from the pending file at pendingName in the held
  // store (seen: what was read), then that file while it is still the one
  // read; false (the file kept) when the store did not delete them all.
  bool DeleteReadPendingObjects(const TFolderRef& store, const std::string& pendingName,
                                const std::vector<std::string>& keys, const struct stat& seen);

  std::string FLocalRoot;
  std::string FOwnerDatabase;
  std::string FEndpoint;  // as the pending files name it
  std::string FBucket;
  TVrHostS3Curl FS3;
  bool FRespectGitIgnore = false;
  // The store's side of the version StoreSnapshot made, holding its folder
  // until it is recorded or discarded.
  std::unique_ptr<TVrHostLocalStorage> FLocal;
};

}  // namespace tarvon::vr
