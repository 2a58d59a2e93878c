#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VrHostLocalStorage.h"
#include "base/Errors.h"
#include "base/SafeFileOps.h"
#include "versioning/sharedcore/VrRestoreService.h"

namespace tarvon::vr {
class TVrHostS3Curl;
}

// Where a restored target comes from: the snapshot store, a folder mirror or
// an S3 mirror, and the version's file manifest that says what the target
// holds. What a version says about paths is outside input; every function
// here that takes a folder name, stored path or manifest line from it checks
// it first and throws EError naming it. s3 hands out the version's S3 mirror,
// ready to use, and is called only when the bucket must be asked.
namespace tarvon::vr::restore {

// What the store (or the mirror) holds of a version is not what the version
// held: a link, or another kind of entry, stands where the version has a
// folder or a file (the person may own the store and change their version).
// Never passed over as a list that cannot be read: the restore fails.
class EVersionChanged : public tarvon::EError {
public:
  using EError::EError;
};

struct TSource {
  // Where the copy reads the source: a path through the handle Held keeps
  // open ("/proc/self/fd/..."), so a link put in the version since it was
  // found leads nowhere; "" for the S3 mirror.
  std::string Path;
  bool IsFolder = false;
  bool FromS3 = false;
  // The source's path in the store or the mirror, for messages and for the
  // checks that compare it with the destination.
  std::string Named;
  // The folder or file Path reaches, open while the source is used.
  std::shared_ptr<const void> Held;
};

// True for a relative "/"-separated path whose segments are all names: not
// empty, not absolute, no empty, "." or ".." segment.
bool IsContainedRelativePath(const std::string& path);
bool IsDirectoryKind(const TVrVersionTargetInfo& target);
// The version was mirrored to S3.
bool IsS3Backend(const TVrVersionRestoreManifest& manifest);
// The version's folder name in the store; throws EError unless it is one plain name.
const std::string& CheckedVersionFolder(const TVrVersionRestoreManifest& manifest);
// The version's folder in the folder mirror, or "" when it was not mirrored to one.
std::string MirrorVersionFolder(const TVrVersionRestoreManifest& manifest);
// The first source that has the target: the snapshot store, then a folder
// mirror, then the S3 mirror (which is not asked until the copy). Throws
// EError when none has it. The store's copy and the mirror's are reached from
// the store (the mirror) down by handles, never through a link: a version may
// belong to the person whose folder it keeps, and a restore run as root reads
// nothing where a link they put in it leads. A link met on the way throws
// EError naming it, before anything at the destination changes.
TSource FindSource(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                   const TVrVersionRestoreManifest& manifest);
// The version's list name (TVrHostLocalStorage::kManifestFileName,
// kEntriesFileName) in the store (in the folder mirror), read through the
// folders held from the store (the mirror) down and the list opened without
// following a link; nothing when the version folder or the list is not
// there. A link or any other kind of entry where the version folder or the
// list stands throws EVersionChanged naming its path, so root never reads
// where a link the person put in their version leads.
std::optional<std::string> StoredVersionList(const std::string& storageRoot, const TVrVersionRestoreManifest& manifest,
                                             const std::string& name);
std::optional<std::string> MirroredVersionList(const TVrVersionRestoreManifest& manifest, const std::string& name);
// The file stored (a path below the version folder) in the folder mirror,
// reached and held as FindSource reaches a source; nothing when the version
// was not mirrored to a folder or the file is not there.
std::optional<TSource> MirrorFile(const TVrVersionRestoreManifest& manifest, const std::string& stored);
// Fetches the version's file manifest from the bucket into the store's
// version folder, where later restores find it, and returns its lines. A
// manifest with a line that leads outside the version folder is refused and
// never kept.
std::vector<std::string> FetchSnapshotFileManifest(const std::string& storageRoot,
                                                   const TVrVersionRestoreManifest& manifest, TVrHostS3Curl& curl);
// The files the version's manifest (the store's, else the folder mirror's,
// else the bucket's) lists for one target, relative to the target ("" for a
// file target's own line); a line that does not stay inside the target
// throws EError.
std::vector<std::string> ListedFilesOfTarget(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                                             const TVrVersionRestoreManifest& manifest,
                                             const std::function<TVrHostS3Curl&()>& s3);
// The version's entry list (see TVrHostLocalStorage): the store's, else the
// folder mirror's, else the bucket's; nothing for a version made before
// entry lists. Throws EError when it is damaged.
std::optional<std::vector<TVrStoredEntry>> VersionEntries(const std::string& storageRoot,
                                                           const TVrVersionRestoreManifest& manifest,
                                                           const std::function<TVrHostS3Curl&()>& s3);
// The target's objects, as the manifest lists them, into staged (which must
// not exist): one object for a file target, the listed files below the
// target's folder otherwise. When the version has an entry list, its files
// take the modes (without set-user and set-group bits, which a bucket is not
// trusted with) and modification times it gives, and its folders are made,
// empty ones too; the folders are returned (each parent before its
// children, staged first) for the caller to give their modes and times once
// nothing more is written into them. Without one (a version made before
// entry lists), folders come as ForceDirectories makes them, only where
// files are, and nothing is returned.
std::vector<TCopiedFolder> DownloadTargetFromS3(const std::string& storageRoot, const TVrVersionTargetInfo& target,
                                                const TVrVersionRestoreManifest& manifest, const std::string& staged,
                                                const std::function<TVrHostS3Curl&()>& s3);

}  // namespace tarvon::vr::restore
