#pragma once
#include <cstddef>
#include <ctime>
#include <sys/types.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/FolderHandle.h"
#include "versioning/sharedcore/VrStorageIntf.h"

namespace tarvon::vr {

// Storage kind "local": every version is a complete copy of its targets in a
// folder of its own under the snapshot store root (nothing is shared between
// versions). See IVrVersionStorage for the layout.
//
// The file manifest ".vr_snapshot_files.txt" at the top of a version folder
// lists every file below it (not itself, not folders), one "/"-separated path
// relative to the version folder per line ("item_001/docs/a.txt"), each line
// ended by LF, in TVrPathUtils::PathTextLess order; no files, an empty file.
// A path that a plain line cannot carry (a name with a line break) is
// written escaped (VrNameListLine), so every name comes back as it was.
//
// The entry list ".vr_snapshot_entries.txt" beside it (and listed in it, so
// that every copy of the version carries it) gives the mode and modification
// time of every folder and file the version captured, and every link with
// its text, for copies that keep no modes or links of their own (the S3
// mirror). One line per entry, sorted by path: "d", "f" or "l", the
// permission bits in four octal digits, the modification time as
// "<seconds>.<nine digits of nanoseconds>", for a link its text in Base64
// (bytes, as the link holds them), and the path as the manifest writes it,
// separated by single blanks: "d 0755 1717171717.000000000 item_001/docs",
// "l 0777 1717171717.000000000 Li4vYS50eHQ= item_001/docs/latest". Versions
// made before it existed have none; lists written before links were
// recorded have no "l" lines and read as they always did.
// Each target's own path, as the capture found it, has a "t" line: its
// permission bits and time (a link's own), then the Base64 of its text when
// it was a link, else "-", then the target's stored path:
// "t 0777 1717171717.000000000 cHJlY2lvdXM= item_001/T" (read through a link
// to "precious"), "t 0755 1717171717.000000000 - item_002/notes"; after that
// token, "@" and the Base64 of the folder that held the target with every
// link resolved may follow ("t 0755 1717171717.000000000 - @L2hvbWUvYQ==
// item_002/notes"). A restore follows a link at a target's path only when
// it is the one recorded there, and replaces a target only in the folder
// that held it then.
// Lists made before "t" lines existed say neither whether a target was a
// link nor (with no "l" lines either) whether the capture kept links.
//
// Capture: a file target is copied as it is; a folder target is copied with
// everything below it except what TVrCaptureRules leaves out (consulting that
// folder's own root ".gitignore" when asked to) and a restore's work folders
// (IsRestoreWorkFolder; one of a killed restore that had begun to move
// entries fails the version naming it), except one a restore left marked
// kept (IsKeptRestoreWorkFolder), which is the person's and captured. Empty folders are kept. A link inside the tree is kept as a link with
// its text (TVrHostTreeCopy); FIFOs, sockets and devices are skipped; an
// entry that vanishes during the walk is skipped. The snapshot store itself (and any folder given to ExcludeFolder)
// is never copied into a version, so a target that holds the store does not
// copy the store into itself. Files and folders keep their mode and
// modification time (folders once everything is in them), so a read-only
// folder is read-only in the version too. A file or folder that cannot be
// read, or a target that is no longer there, fails the whole version.
//
// The version is built under a ".partial-<pid>-<name>" folder holding its
// run's marker (VrWriteRunMarker) and renamed to its name once complete; a
// failure removes the partial folder. The run holds that folder by its handle
// from its making and writes, names and gives away only in it: one renamed
// away and replaced at its name (a person who owns the store may) fails the
// version with "<partial folder> was replaced while the version was made.",
// nothing written or given where the name leads now, and the folder the run
// made is emptied where it now is. With an owner database, a
// ".pending-<pid>-<name>" file ("vr-pending", the run's process and user
// ids, the file's own name, the database path, then the mirror root) stays
// beside the finished folder until the version is recorded
// (SnapshotRecorded) or discarded, so that SweepLeftovers can reclaim what a
// killed run leaves. The store is the worker's, yet a person may keep a file
// there of any name: a sweep acts only on a partial folder or pending file
// that bears its dead run's marker, and removes a finished folder only while
// it is the one its run made (by the device and inode the pending file
// records) and a mirror copy only while it is the run's and holds that
// version's entry list; anything else at the name stays and is named on
// standard error. A pending file goes (at its run's end, at its failure, or
// at a sweep) only while it is the very file its run wrote (read without
// following a link: a plain file of this user naming that run, then removed
// only while its device and inode are the ones read); a file of anyone
// else's put at its name stays and is named on standard error.
// One folder or file of a version, as its entry list records it.
struct TVrStoredEntry {
  std::string Path;  // "/"-separated, relative to the version folder
  bool IsFolder = false;
  mode_t Mode = 0;  // permission bits
  timespec Modified{};
  bool IsLink = false;
  std::string LinkText;  // a link's text, as bytes
  // A "t" line: the target's own path as the capture found it (IsLink and
  // LinkText say whether it was a link), not an entry of the copy.
  bool IsTarget = false;
  // A "t" line's folder that held the target, links resolved ("" unknown).
  std::string RealParent;
  bool operator==(const TVrStoredEntry& other) const {
    return Path == other.Path && IsFolder == other.IsFolder && Mode == other.Mode &&
           Modified.tv_sec == other.Modified.tv_sec && Modified.tv_nsec == other.Modified.tv_nsec &&
           IsLink == other.IsLink && LinkText == other.LinkText && IsTarget == other.IsTarget &&
           RealParent == other.RealParent;
  }
};

class TVrHostLocalStorage : public IVrVersionStorage {
public:
  static const char* const kManifestFileName;  // ".vr_snapshot_files.txt"
  static const char* const kEntriesFileName;   // ".vr_snapshot_entries.txt"
  static const char* const kPartialPrefix;     // ".partial-"
  static const char* const kPendingPrefix;     // ".pending-"
  static const char* const kPendingTag;        // "vr-pending", a pending marker's first line

  // ownerDatabase: the database that records the versions ("" writes no
  // pending markers).
  explicit TVrHostLocalStorage(const std::string& storageRoot, const std::string& ownerDatabase = "");

  void ConfigureCaptureRules(bool respectGitIgnore) override { FRespectGitIgnore = respectGitIgnore; }
  std::string GetStorageKind() const override { return "local"; }
  // Creates the store root (0700) when missing. A version made in a store
  // of another user's (root working in a person's store) is theirs once it
  // has its name: its folder, item folders and lists (base/ItemOwner.h).
  std::string StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) override;
  // Removes the version folder this object's StoreSnapshot made (it holds
  // it until the version is recorded or discarded), only while that very
  // folder stands at its name; anything else there stays and is named on
  // standard error. With no such folder held, nothing is removed and the
  // pending marker stays, for a later run's sweep to prove what is there.
  void DiscardSnapshot(const std::string& folderName) noexcept override;
  // StoreSnapshot, then publish(folder name, the version folder as the run
  // made and holds it) (a mirror's copy); when publish
  // throws, the stored folder is discarded and the exception passes on, so a
  // version is never left half-mirrored. Only the folder StoreSnapshot made
  // (held by its handle) is discarded, while it stands at its name; a
  // folder of the store owner's put there since stays and is named on
  // standard error.
  std::string StoreSnapshotThen(std::vector<TVrVersionTargetInfo>& targets,
                                const std::function<void(const std::string&, const TFolderRef&)>& publish);
  void SnapshotRecorded(const std::string& folderName) noexcept override;

  // Reclaims what killed runs left in a store: partial folders of runs that
  // are gone (holding their run's marker, or empty), and the finished
  // folders (here and in the mirror their pending marker names) that such a
  // run of ownerDatabase never recorded (isRecorded says whether the
  // database lists a folder name), each only while it is that run's own
  // (see above; one that is not stays, with its pending marker, and is
  // named on standard error). Folders of live runs, of other databases,
  // and entries only named like a run's (without its marker) are left
  // alone. Best effort.
  static void SweepLeftovers(const std::string& storageRoot, const std::string& ownerDatabase,
                             const std::function<bool(const std::string&)>& isRecorded);
  // True for a name of the form CreateSnapshotFolderName makes.
  static bool IsSnapshotFolderName(const std::string& name);
  // Removes the version folder held (made by this run) from root, where it
  // stands at name, emptying it through its handle; anything else at name
  // stays and is named on standard error ("... it is not the version that
  // this run made there."). False (nothing said) when the removal failed.
  static bool DiscardHeldVersion(const std::string& root, const std::string& name, const TFolderRef& held) noexcept;
  // The mirror root a pending marker names (set by the mirroring storage).
  void SetPendingMirrorRoot(const std::string& mirrorRoot) { FPendingMirrorRoot = mirrorRoot; }

  // A folder that is never copied into a version (a mirror root inside a target).
  void ExcludeFolder(const std::string& folder) { FExcludedFolders.push_back(folder); }
  const std::string& StorageRoot() const { return FStorageRoot; }

  // "<yyyymmddhhnnsszzz local time>-<8 upper-case hex digits, 0 to 2147483646>".
  static std::string CreateSnapshotFolderName();
  // "item_001" for position 1 ... "item_999", then "item_1000" onwards.
  static std::string BuildItemFolderName(std::size_t position);
  // ExtractLeafName of path, or fallback when that is no name ("/" or empty).
  static std::string DeriveLeafName(const std::string& path, const std::string& fallback);
  // Writes the manifest of versionFolder listing files (relative paths),
  // sorted, replacing an existing one atomically.
  static void WriteSnapshotFileManifest(const std::string& versionFolder, std::vector<std::string> files);
  // The manifest's lines (CR LF or LF; empty lines dropped), in file order.
  // Throws EError "Snapshot file manifest was not found: <path>" when it is missing.
  static std::vector<std::string> ReadSnapshotFileManifest(const std::string& versionFolder);
  // The lines of a manifest's text, as ReadSnapshotFileManifest gives them.
  static std::vector<std::string> ParseSnapshotFileManifest(const std::string& text);
  // The text of an entry list (sorted by path).
  static std::string SnapshotEntriesText(std::vector<TVrStoredEntry> entries);
  // The entries of an entry list's text; throws EError "The entry list of
  // this version is damaged: <line>" at a line that is not an entry.
  static std::vector<TVrStoredEntry> ParseSnapshotEntries(const std::string& text);

private:
  std::string PendingMarkerPath(const std::string& folderName) const;
  // Removes this run's pending marker for folderName only while it is the
  // one this run wrote; anything else at its name stays and is named on
  // standard error.
  void RemoveOwnPendingMarker(const std::string& folderName) const noexcept;
  void WritePendingMarker(const std::string& folderName, std::pair<dev_t, ino_t> folder) const;
  // StoreSnapshotThen's discard of the version it stored when publishing
  // failed: the folder it holds (FStored), only while it stands at its name.
  void DiscardStored(const std::string& folderName) noexcept;

  std::string FStorageRoot;
  std::string FOwnerDatabase;
  std::string FPendingMirrorRoot;
  bool FRespectGitIgnore = false;
  std::vector<std::string> FExcludedFolders;
  // The version folder StoreSnapshot made last, held until it is recorded
  // (SnapshotRecorded) or discarded.
  TFolderRef FStored;
};

}  // namespace tarvon::vr
