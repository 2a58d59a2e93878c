#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/SafeFileOps.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// One-way directory synchronisation between two location folders: the
// comparison that plans what to copy, and the patch archive of a plan. The
// comparison lists both trees through the location router, so any kind the
// router serves (local folders, S3 prefixes, FTP/SFTP folders) can take part
// on either side without code of its own here.
//
// Rules of a plan:
// - Names match exactly, letter case kept: "Readme.txt" and "README.txt" are
//   two items.
// - A ZIP file is a file (it is compared and copied, never entered).
// - A link is never entered nor written through: between two local folders
//   a link missing in the target is copied as a link (its text as it is), as
//   a copy carries links; a link the other kind of location cannot hold is
//   shown as left out. A link on one side where the other side has another
//   item of that name (or a link of another text) is a conflict.
// - Nothing is ever deleted: only missing items are copied and changed files
//   overwritten, in the chosen direction.
// - A name that is a file on one side and a folder on the other is a
//   conflict: it is shown, never copied.
// - Each planned item remembers what its target looked like; the task copies
//   it only while the target still looks so.
namespace tarvon::t3 {

enum class TSyncDirection : int { sdLeftToRight = 0, sdRightToLeft = 1 };
enum class TSyncPreviewAction : int { spaCancel = 0, spaCreatePatchZip = 1, spaCommit = 2 };

struct TTarvonDirectorySyncOptions {
  std::string TargetPaneId;
  TSyncDirection Direction = TSyncDirection::sdLeftToRight;
  bool IncludeMissing = true;
  bool IncludeChanged = true;
};

inline constexpr const char* kSyncCopyMissingFile = "Copy missing file";
inline constexpr const char* kSyncCopyMissingFolder = "Copy missing folder";
inline constexpr const char* kSyncOverwriteChangedFile = "Overwrite changed file";
inline constexpr const char* kSyncFileFolderConflict = "Conflict: file and folder";
inline constexpr const char* kSyncCopyMissingLink = "Copy missing link";
inline constexpr const char* kSyncLinkConflict = "Conflict: link";
inline constexpr const char* kSyncLinkLeftOut = "Left out: link (this location holds no links)";

struct TSyncPreviewItem {
  std::string ActionText;
  std::string SourcePath;
  std::string TargetPath;
  TSyncTargetCheck TargetCheck{};  // the target as the comparison saw it
};
using TSyncPreviewItemArray = std::vector<TSyncPreviewItem>;

// A conflict row of the preview (a left-out link too): shown, never selected
// nor copied.
bool IsSyncConflict(const TSyncPreviewItem& item);
// The check of a target entry as listed now; nothing listed: a missing target.
TSyncTargetCheck SyncTargetCheckOf(const TFileEntry* target);
// The server item a check says the preview saw (its size and time as listed,
// and its time to the second where the check holds it), as the run's upload
// compares it just before it replaces it (TCopyTargetRules::Chosen); none
// where the preview saw nothing there.
TItemIdentity ChosenSyncTarget(const TSyncTargetCheck& check);

// Not empty, not the drive list, an archive, a Google Drive or database path;
// and an existing local folder (a ZIP file is none), an S3 or FTP/SFTP path.
bool IsSyncableDirectoryPath(const std::string& path);
// Sizes known on both sides: another size, or the same size with another
// time. Otherwise the size texts or the times differ. Times known exactly on
// both sides are compared to the nanosecond (to the second when either has
// no fraction, as a file system that keeps whole seconds stores it); else
// their texts are compared (trimmed, ASCII case ignored).
bool EntriesDifferForSync(const TFileEntry& source, const TFileEntry& target);
// Throws EError when either folder is the other or lies inside it (local
// folders judged by device and inode, so links and "/x/../" count; other
// kinds by walking the router's parents).
void RequireSeparateSyncRoots(const std::string& sourceFolder, const std::string& targetFolder);

// Counters of a running comparison, as the progress window shows them.
struct TSyncProgress {
  std::int32_t Visited = 0;     // source entries compared so far
  std::int32_t Discovered = 0;  // entries listed in source folders so far
  std::int32_t Planned = 0;     // actions planned so far
  std::string CurrentPath;      // the folder or entry last reported
  std::uint64_t Updates = 0;    // how many times the snapshot was refreshed
};

// Compares a source tree with a target tree and plans the actions, in the
// order they are found (source listing order, depth first). Run Collect on
// any one thread; Progress and RequestCancel may be called from any other.
class TDirectorySyncComparer {
public:
  explicit TDirectorySyncComparer(const TTarvonDirectorySyncOptions& options) : FOptions(options) {}

  // Throws what a listing throws, and EError("Sync preview cancelled.") once
  // cancelled. Call once.
  TSyncPreviewItemArray Collect(const std::string& sourceFolder, const std::string& targetFolder);
  // The snapshot of the latest update point: the start of each source folder
  // and every 25th compared entry.
  TSyncProgress Progress() const;
  void RequestCancel() { FCancelled = true; }
  bool Cancelled() const { return FCancelled; }

private:
  void CollectFolder(const std::string& sourceFolder, const std::string& targetFolder);
  // A source link: copied as a link where the target has nothing of its
  // name, else shown as a conflict or as left out.
  void PlanLink(const TFileEntry& entry, const std::string& targetFolder, const TFileEntryArray& targets,
                const std::unordered_map<std::string, std::size_t>& targetIndex, bool linksCarried);
  void Plan(const std::string& action, const std::string& source, const std::string& target,
            const TFileEntry* existing);
  void Publish(const std::string& path);

  TTarvonDirectorySyncOptions FOptions;
  TSyncPreviewItemArray FItems;
  std::int32_t FVisited = 0;
  std::int32_t FDiscovered = 0;
  std::atomic<bool> FCancelled{false};
  mutable std::mutex FProgressLock;
  TSyncProgress FProgress;
};

inline constexpr const char* kSyncPreviewCancelledMessage = "Sync preview cancelled.";

// Looks at the targets of a running sync task. A local target is looked at
// when asked; a remote target's folder is listed once per inspector, the
// first time one of its items is asked for. One thread.
class TSyncTargetInspector {
public:
  // Empty while the target still looks as the check says; else the reason
  // the item is skipped.
  std::string Departure(const std::string& target, const TSyncTargetCheck& check);

private:
  std::optional<TFileEntry> Current(const std::string& target);
  std::map<std::string, TFileEntryArray> FRemoteListings;
};

// Packs the items' source paths into a new ZIP archive, each stored under its
// path relative to the local source root ("docs/a.txt"); a folder with its
// content, links left out. The archive is written whole under a temporary
// name and takes zipFileName in place of replaces only, the file the person
// agreed to replace (CreateZipFromItems), else only while the name is free.
// Throws EError: a source root that is not a local folder, an item that is
// gone ("A selected source item is no longer available: " + path), is no
// regular file or folder ("... is not a regular file or a folder: " + path)
// or not below the root, no items ("There was nothing to include in the
// patch ZIP."), a failed write or publish ("The patch ZIP could not be
// created. " + reason); the target is untouched then. A ZIP holds no links
// nor FIFOs, sockets or devices: selected links and those inside selected
// folders are left out and counted (LinksLeftOut), and the others inside
// folders too (Skipped).
TTreeCopyResult CreatePatchZip(const TSyncPreviewItemArray& items, const std::string& sourceRoot,
                               const std::string& zipFileName, const TItemIdentity& replaces = {});
// What the status line adds for what a patch ZIP left out ("" for nothing):
// " (2 link(s) left out: a ZIP archive holds no links)".
std::string PatchZipLeftOutText(const TTreeCopyResult& leftOut);

}  // namespace tarvon::t3
