#pragma once
#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VrHostRestoreSource.h"
#include "versioning/sharedcore/VrRestoreService.h"

namespace tarvon::vr {

// Writes the targets of a stored version back to disk for "restore-execute".
//
// Source of a target with stored path S in version folder V: the snapshot
// store's V/S; when that is gone and the version was mirrored to a folder,
// <mirror root>/V/S; when it was mirrored to S3, the objects of V/S that the
// version's file manifest lists (TVrHostS3Curl), the manifest itself fetched
// from the bucket into the store's V when the store lacks it (only when every
// line stays inside the version folder); when a target from the bucket fails
// with a manifest the store already held, the bucket's is fetched again and,
// when it differs, the target is tried once more with it. S3 keys that
// cannot be unlocked matter only when S3 is the source.
//
// Destination: the target's recorded path (original location), or the
// alternate root + "/" + the target's last name ("restored-target" for "/").
// A link at the recorded path is followed only when the version recorded
// that very link there (the capture read the target through it) and it
// leads to what the target is (a folder, a file): the target is restored
// where the link leads and the link stays. Another user's link there (not
// root's: the version's entry list is its store owner's file, and says what
// they wrote) is followed only to an item that user owns; to anyone else's
// the restore fails by name and changes nothing. Any other link there has
// taken the target's place since: it is the destination itself (overwrite
// replaces the link, never what it leads to, and says so), and a version
// that recorded nothing of its targets' links refuses overwrite by name.
// Overwrite also refuses by name where the target's folder resolves to
// another folder than the one the version recorded (a link on the way that
// came later), as it would replace what that folder holds, and where a link
// on the way is another user's (not root's) and leads to an entry that user
// does not own (the entry list, which records that folder, is the store
// owner's file).
// Conflicts with something already there (a file, folder or link):
//   skip:      nothing is written; the target counts as skipped.
//   rename:    the target goes to the first free "name (n).ext" beside it.
//   overwrite: the target replaces what is there, unless an earlier target
//              of this restore was placed there (two targets of one name):
//              then it goes to a numbered name as under rename.
// Every target is copied in full into a hidden temporary folder beside its
// destination (inside it, when overwrite meets a folder whose parent this
// user cannot write to or that is a mount point: see VrHostRestoreInPlace.h) (".vr-restore-<pid>-XXXXXX"; those of runs that are gone are
// removed first) and checked against the version's file manifest: a listed
// file the source lacks is taken from the folder mirror when it has it, else
// the target fails naming the missing files. Only then is it moved into place
// by renames, so a target whose source is missing, incomplete or whose copy
// fails leaves the destination exactly as it was. When a folder replaces a
// folder, what the version never captured from it (Git internals, entries the
// root ".gitignore" leaves out, FIFOs and other special entries, and links of
// names the version has no entry for when the version cannot say whether its
// capture kept links) is kept: carried into the restored copy before the
// swap and again after it (TCarryOver), so what another program writes there
// meanwhile stays; a name the version holds comes back as the version has it,
// whatever has taken its place since (a link too). What else the old folder
// held (files, and links in a version that kept links, made since the
// version) goes with it, and the result's message names it after
// "Restored.". A folder restored from a bucket copy made before versions
// kept links there says that its links are not restored. Overwrite swaps the
// complete copy with the old file or folder in one step where the file
// system allows it, then deletes the old one (a link at the destination is
// replaced, never followed) only as the restore last saw it: a file written
// to since, and what was written into a folder after its last look, stay in
// the work folder, named. The old entry is reached through the work folder
// the run holds, never by its path (which the person may give to a link), it
// is recorded there before the swap, so that the sweep after a kill removes
// no more of it than the run would have, and it never goes with the work
// folder: where its removal cannot be recorded (a full disk) it stays whole,
// named, and the result still says the target was restored. Overwrite replaces only the entry that stood
// at the destination when the restore began: one that appears while the copy
// runs is left as it is and the copy goes beside it under a numbered name
// (the result says so); one replaced or written to since goes back at once
// and the target fails naming it.
//
// What a version says about paths is outside input (a database row can be
// edited, a mirror written by others), so it is checked before use: a version
// folder name or stored path that is empty, absolute or has an empty, "." or
// ".." segment, a recorded path not in normal form, or a last name of "." or
// ".." fails that target with a message naming it, and nothing is written.
// Below a destination only the names a source folder lists are written, so
// nothing lands outside it. Overwrite refuses to replace a folder that holds
// the snapshot store, the folder mirror or the source itself.
//
// Files and folders get the mode and modification time the version stored
// (a folder once everything is in it; the target's own folder once it is in
// place). From the bucket they come from the version's entry list (see
// TVrHostLocalStorage), which also brings back empty folders; versions made
// before entry lists come back with the modes a new copy gets. One target
// after another; the files of one target are copied on a few threads
// (TVrHostCopyQueue). The staging folder, with the old entry a target
// replaced, is removed even where it holds read-only folders.
class TVrHostRestoreExecutor : public IVrRestoreExecutor {
public:
  // storageRoot: the snapshot store beside the run's database.
  explicit TVrHostRestoreExecutor(const std::string& storageRoot);
  ~TVrHostRestoreExecutor() override;

  void ExecuteRestore(const TVrRestoreRequest& request, const TVrVersionRestoreManifest& manifest,
                      TVrRestoreResponse& response) override;

  // Throws EError when the target's recorded path or last name is not usable.
  static std::string BuildDestinationPath(const TVrRestoreRequest& request, const TVrVersionTargetInfo& target);
  // The path itself when nothing is there, else the first of "base (1)ext",
  // "base (2)ext"... beside it that is free. ext runs from the name's last "."
  // unless that "." begins the name: "report (1).docx", "archive.tar (1).gz",
  // ".env (1)", "photos (1)". A numbered name that would pass 255 bytes has
  // its base cut to fit (FitLocalName).
  static std::string BuildUniqueDestinationPath(const std::string& path);
  // True for a relative "/"-separated path whose segments are all names: not
  // empty, not absolute, no empty, "." or ".." segment.
  static bool IsContainedRelativePath(const std::string& path);

private:
  void RestoreTarget(const TVrRestoreRequest& request, const TVrVersionRestoreManifest& manifest,
                     const TVrVersionTargetInfo& target, TVrRestoreResponse& response);

  // Copies the target from its source into staged (which must not exist),
  // an entry of the held staging folder, and checks it against the
  // manifest; the folders it made, for their modes. Everything is written
  // through that folder's handle, never through what stands at its name.
  std::vector<TCopiedFolder> StageTarget(const TVrVersionTargetInfo& target, const TVrVersionRestoreManifest& manifest,
                                         const restore::TSource& source, const std::string& staged,
                                         const std::function<TVrHostS3Curl&()>& s3, bool durable,
                                         const TFolderRef& staging);
  // Overwrite of a folder that cannot be swapped beside itself (see
  // VrHostRestoreInPlace.h): staged inside it, its entries replaced one by one.
  // Only the very folder seen (as its look found it) is replaced.
  // Returns what of the old folder went (TCarryOver::Dropped); adds what the
  // sweeps of dead runs' leftovers had to say to note.
  std::vector<std::string> RestoreInPlace(const TVrVersionTargetInfo& target, const TVrVersionRestoreManifest& manifest,
                                          const restore::TSource& source, const std::string& destination,
                                          const TItemIdentity& seen, const std::function<TVrHostS3Curl&()>& s3,
                                          std::string& note);
  // Whether the version's capture kept links (its entry list records links
  // or its targets): then a link it has no entry for was made since.
  bool KeptLinks(const TVrVersionRestoreManifest& manifest, const std::function<TVrHostS3Curl&()>& s3);
  // The version's entry list, read once per restore when first needed.
  const std::optional<std::vector<TVrStoredEntry>>& Entries(const TVrVersionRestoreManifest& manifest,
                                                            const std::function<TVrHostS3Curl&()>& s3);
  // Where a restore to the target's recorded path writes, given a link
  // found there or on the way (see above); note: what the result's message
  // adds; realParent: the folder that held the target, links resolved, as
  // an overwrite's version recorded it ("" where it recorded none).
  std::string ThroughTargetLink(const std::string& path, const TVrVersionTargetInfo& target,
                                const TVrVersionRestoreManifest& manifest, const std::function<TVrHostS3Curl&()>& s3,
                                TVrRestoreConflictPolicy policy, std::string& note, std::string& realParent);
  // Fetches the version's manifest from the bucket again (at most once per
  // restore); true when it differs from the one the store held.
  bool RefetchManifestOnce(const TVrVersionRestoreManifest& manifest);

  class TS3Source;
  std::string FStorageRoot;
  std::unique_ptr<TS3Source> FS3;
  bool FManifestRefetched = false;
  std::optional<std::optional<std::vector<TVrStoredEntry>>> FEntries;
  // Where this run has placed targets: never replaced by a later target.
  std::vector<std::string> FPlaced;
};

}  // namespace tarvon::vr
