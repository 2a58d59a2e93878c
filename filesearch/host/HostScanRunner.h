#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "HostBulkItemLoad.h"
#include "HostExtractionRepository.h"
#include "HostFolderWalk.h"
#include "HostIndexingRepository.h"
#include "HostItemHandOver.h"
#include "HostRootClaims.h"
#include "base/Errors.h"
#include "base/LockFile.h"
#include "base/Sqlite.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace tarvon::fs {

// A runtime stop request seen by a scan that honours them.
class EHostScanInterrupted : public EError {
public:
  EHostScanInterrupted() : EError("Runtime stop requested.") {}
};

// The lock that said a run (a scan, the runtime) lives was taken by another
// run of the same kind: its file was deleted or replaced under this run, and
// the other run took the new one before this run's heartbeat made it again.
// This run stops and leaves the rows to the other, writing nothing more.
class EHostRunSuperseded : public EError {
public:
  using EError::EError;
};

// The file beside the database whose slots the running scans hold locked
// (see TLockFile): one slot for the scan of a scan-start run, one for the
// runtime's rescan. A scan row that says running while neither slot is held
// belongs to a scan that died, however fresh its heartbeat. Named after the
// index file's real path, as the runtime's lock and stop files are: a run
// that reaches the index through a link meets the same locks.
std::string ScanLockFileName(const std::string& databasePath);
inline constexpr off_t SCAN_START_LOCK_SLOT = 0;
inline constexpr off_t RUNTIME_SCAN_LOCK_SLOT = 1;

// A writer waiting for the index's write lock while a scan holds it sleeps
// between its tries, up to 100 ms at a time, and a scan that began its next
// transaction at once after each commit would keep it out until the scan
// ends. So a writer holds this slot of the scan lock file (shared with other
// writers) while it waits, and a scan, after each commit, waits until no
// writer holds it, that is until every writer that was waiting has its
// write lock, before it goes on.
inline constexpr off_t WAITING_WRITERS_LOCK_SLOT = 2;
// Held by a writer until it has begun its write transaction; nothing when
// the lock file cannot be had (the writer then waits as it always did).
std::unique_ptr<TLockFile> AnnounceWaitingWriter(const std::string& databasePath);
void LetWaitingWritersIn(const std::string& databasePath);
// Whether a writer holds that slot now, waiting for the index.
bool WritersAreWaiting(const std::string& databasePath);
// A bulk load commits at least this often (see THostBulkItemLoad).
inline constexpr int kBulkLoadCommitIntervalMs = 1000;

inline constexpr int CHECKPOINT_ITEM_COUNT = 10;
// A checkpoint also waits for this much time since the last commit: searches
// still see progress many times a second and other writers get the lock as
// often, while a fast walk no longer pays for a commit every ten items.
inline constexpr int CHECKPOINT_MIN_INTERVAL_MS = 50;
// Threads that list a bulk-loaded root's folders: listing is system calls
// into the file system's caches, and beyond a few threads they mostly wait
// on each other's locks there.
inline constexpr int kBulkWalkThreads = 4;

// Walks indexed roots into fs_item, keeping the scan row current (it is the
// scan's heartbeat) and committing once CHECKPOINT_ITEM_COUNT items are
// recorded and CHECKPOINT_MIN_INTERVAL_MS have passed since the last commit, then
// marks the root's items the walk did not see as missing. Every item is
// offered to the extraction queue. Uses the caller's connection and
// transaction (committed and restarted at each checkpoint); one thread.
//
// The walk: hidden is a name starting with "."; "system" is anything that is
// neither a regular file nor a folder after links are followed (FIFO, socket,
// device), and is only looked at, never opened. Links are followed, but each
// folder (device and inode) is entered at most once per root, linked folders
// only after every real folder of the root (the real path wins), a folder in
// another root's real tree never through a link while that root's walk
// reaches it (THostRootClaims), and folders of proc, sysfs, devpts and
// cgroup file systems never. A folder that changes hands between roots takes
// the person's metadata of its items along (THostItemHandOver).
class THostScanRunner {
public:
  // With no extraction repository the runner makes its own on the connection.
  THostScanRunner(TSqliteDatabase& db, TSqliteTransaction& transaction, THostIndexingRepository& repository,
                  THostExtractionRepository* extractionRepository, bool honorStopRequests);

  TFSScanStatus Execute(const TFSScanRequest& request);
  TFSScanStatus ExecuteRoots(const std::vector<TFSIndexedRoot>& roots);
  // ExecuteRoots as a part of a scan of more roots (the runtime's pass over
  // every root): the scan row goes on from the pass's status so far (its
  // start, its number of roots, its counts), stays running after these
  // roots unless the pass ends with them, and then says how many roots the
  // pass scanned. Call before ExecuteRoots.
  void ContinuePass(const TFSScanStatus& pass, bool ends) {
    FPass = pass;
    FPassEnds = ends;
  }

  // Brings the items at these paths of the root up to date without walking
  // the rest of it: a path that exists is recorded as the walk would record
  // it (a folder of a recursive root with everything below it), a path that
  // is gone is marked missing with everything below it. Writes no scan row;
  // commits at the same checkpoints as a walk.
  void RefreshPaths(const TFSIndexedRoot& root, const std::vector<std::string>& paths);

  // RefreshPaths over folders, which also marks missing the items below each
  // folder that the refresh did not see: for folders whose changes nobody
  // reports.
  void ReconcileFolders(const TFSIndexedRoot& root, const std::vector<std::string>& folders);

  // Which roots' trees a link may not lead into; without this call, those of
  // the roots stored when the runner first needs them.
  void SetRootClaims(THostRootClaims claims) { FClaims = std::move(claims); }

  // The folders no root's walk lists by real paths that the walk entered
  // through links, each (device and inode) under the path it entered it by:
  // the first link met, in the walk's order. A runtime hands the record of
  // a root's last walk to its refreshes of the root, which then enter such a
  // folder only by that name, as the walk does, while it still leads there.
  using TLinkedFolders = std::map<std::pair<dev_t, ino_t>, std::string>;
  const TLinkedFolders& LinkedFolders() const { return FLinkedFolders; }
  void KnowLinkedFolders(TLinkedFolders folders) { FLinkedFolders = std::move(folders); }
  // After a refresh: a path gone was the name of such a folder, which
  // another link may name now; only a walk of the whole root can tell.
  bool NeedsWholeRoot() const { return FNeedsWholeRoot; }

  // Refreshes the caller's heartbeat (the runtime's row) at every checkpoint.
  void SetCheckpointHook(std::function<void()> hook) { FCheckpointHook = std::move(hook); }
  // With a hook, a bulk load commits between every two of its pieces, and
  // the hook runs after each such commit.
  void SetLoadPieceHook(std::function<void()> hook) { FLoadPieceHook = std::move(hook); }

  // The slot of the scan lock file that says this scan lives (the caller's,
  // held for the scan's whole life). At every heartbeat of the scan row its
  // name is made to hold it again when the file was deleted or replaced;
  // when another scan holds the new file's slot by then, the scan stops with
  // EHostRunSuperseded, leaving the scan row to that scan.
  void KeepLockNamed(TLockFile* lock) { FLock = lock; }

  // The paths of scan-start: a root that holds no items yet is loaded in
  // bulk (see THostBulkItemLoad): its folders are listed on several threads,
  // its items and their jobs written together once the walk is done, so
  // searches see them only then, all at once. Any other root is listed on
  // threads too and compared with one ordered read of its stored items, and
  // only what changed is written, item by item. Off by default: the runtime, whose walks run
  // beside other programs' writes for longer, looks each item up as it goes.
  // Scans that honour stop requests never take these paths.
  void UseScanStartPaths(bool allow) { FScanStartPaths = allow; }

private:
  // A folder root: scanned when its folder is there; an error naming it
  // otherwise (its rows stay).
  void ScanFolderRoot(const TFSIndexedRoot& root);
  void ScanRoot(const TFSIndexedRoot& root);
  void ScanDirectory(const std::string& path, const TFSIndexedRoot& root, bool recurseChildren);
  // A path that no longer exists is neither written nor counted.
  void DiscoverPath(const std::string& path, const TFSIndexedRoot& root, bool allowRecurse);
  void RecordItem(const std::string& path, const TFSIndexedRoot& root, const struct statx& st, bool allowRecurse);
  // Writes the item (or stages it, in a bulk load) and counts it.
  void WriteItem(const TFSFileSystemItemSnapshot& snapshot);
  // Writes the item and its extraction job as they are looked up one at a
  // time; true when the item is new.
  bool UpsertItem(const TFSFileSystemItemSnapshot& snapshot);
  // A first scan of a root that holds no items: the walk on threads, its
  // items staged in the walk's order.
  void ScanRootInBulk(const TFSIndexedRoot& root);
  // The root's item and the folders below it listed on threads while they
  // are written (WriteItem) in the walk's order (see WalkOrder); linked
  // folders are left to EnterDeferredLinks. False when the root is gone.
  bool WalkOnThreads(const TFSIndexedRoot& root);
  // The bulk load's items written, in bulk or, when the root got items of
  // its own meanwhile, one at a time.
  void FinishBulkLoad(const TFSIndexedRoot& root);
#if FS_DATABASE_ROOTS
  // The database branch (HostDatabaseScanner.cpp): the root's tables and
  // views become items under its "db://" path; no extraction job for them.
  void ScanDatabaseRoot(const TFSIndexedRoot& root);
  void DiscoverVirtualDatabaseItem(const std::string& displayPath, const std::string& fileName, TFSItemKind kind,
                                   const TFSIndexedRoot& root);
#endif
  // Walks the linked folders that the walk so far put aside (see ScanDirectory).
  void EnterDeferredLinks(const TFSIndexedRoot& root);
  // The rule's claim on a folder the walk reached, noted for the hand-overs
  // after the walk: a folder another walk lists (HandOverLeftFolders), one
  // this walk takes over (TakeOverFolders).
  void NoteClaim(const std::string& path, const THostFolderClaim& claim);
  // The folders the walk left to other roots give those roots the metadata
  // of the items the walk holds below them; before the walk's unseen items
  // are marked missing.
  void HandOverLeftFolders(const TFSIndexedRoot& root);
  // The folders the walk took over take the metadata of their items from
  // where else the index holds them, and those items, indexed under the walk
  // now, are marked missing; once the walk's own items are written and
  // marked. So do the folders of items of no root (a removed root's) that
  // lie in those folders or, after a walk of the whole root, in its tree.
  void TakeOverFolders(const TFSIndexedRoot& root, bool wholeRoot);
  // After a refresh has marked what is gone: what a person typed on the
  // items it left missing goes where their files are named now (and to the
  // items of files it met that earlier walks left), and the typed items of
  // the paths refreshed record the files they name now (an editor that
  // saves by renaming a new file over the old one leaves another file at
  // the name).
  void SettleTypedItems(const TFSIndexedRoot& root, const std::vector<std::string>& paths);
  // RefreshPaths without TakeOverFolders.
  void RefreshPathsAlone(const TFSIndexedRoot& root, const std::vector<std::string>& paths);
  // A folder the walk could not open or list is an error, and what the index
  // holds below it stays as it was: never marked missing for it.
  // error: the system's error number (0 when unknown), named in the scan's list of errors.
  void FolderNotRead(const std::string& path, int error);
  // After a root's walk: the items it saw stamped, those it did not (outside
  // the folders it could not read) marked missing.
  void MarkUnseenItemsMissing(const TFSIndexedRoot& root);
  void CheckpointProgress();
  // Between two pieces of a hand-over of items a walk left missing: a commit
  // once CHECKPOINT_MIN_INTERVAL_MS have passed since the last, as at a
  // checkpoint. Only where the walk's rows are all written and marked: a
  // folder's hand-over moves items between roots, which a root removed
  // between two pieces would leave under its id.
  void CommitPieceIfDue();
  THostItemHandOver HandOverInPieces() {
    return THostItemHandOver(FDb, [this] { CommitPieceIfDue(); });
  }
  // The items left missing earlier whose files the walk may meet (loaded as
  // the walk begins), and those it met (WriteItem); handed over after it.
  void BeginMeetingStrandedItems();
  void GiveStrandedItemsToMetOnes();
  void PersistStatus();
  // The failed row written in a transaction of its own that needs no
  // temporary file, when writing it in the scan's transaction failed.
  void PersistFailureAlone() noexcept;
  // After a failure: a transaction that SQLite ended is started anew.
  void RestartFailedTransaction();
  // The failure's message; a full disk names the index it cannot grow.
  std::string Reason(const std::exception& error) const;
  void CommitAndRestartTransaction();
  // reason, when given, follows the message in the scan's list of errors.
  void IncrementError(const std::string& message, const std::string& reason = "");
  void CheckForStopRequest();
  const THostRootClaims& Claims();

  TSqliteDatabase& FDb;
  TSqliteTransaction& FTransaction;
  THostIndexingRepository& FRepository;
  std::unique_ptr<THostExtractionRepository> FOwnExtraction;
  THostExtractionRepository* FExtraction;
  bool FHonorStopRequests;
  bool FRefreshingPaths = false;
  // A refresh of paths, which writes no scan row, from its start to its end.
  bool FRefresh = false;
  THostItemHandOver::TStrandedFiles FStranded;
  std::vector<THostItemHandOver::TMetItem> FMetStranded;
  int FBatchCount = 0;
  std::chrono::steady_clock::time_point FLastCommit = std::chrono::steady_clock::now();
  TFSScanStatus FStatus;
  std::set<std::pair<dev_t, ino_t>> FEnteredFolders;  // by the present root
  std::optional<THostRootClaims> FClaims;
  std::deque<std::string> FDeferredLinks;
  TLinkedFolders FLinkedFolders;
  bool FNeedsWholeRoot = false;
  // Whether the folders walked now were reached through a link (or may have
  // been, in a refresh): only those can lie in another root's tree.
  bool FThroughLink = false;
  struct TLeftFolder {
    std::string Path;
    THostFolderPlace Owner;
  };
  struct TTakenFolder {
    std::string Path;
    std::string RealPath;
    std::vector<THostFolderPlace> Elsewhere;
  };
  std::vector<TLeftFolder> FLeftFolders;
  std::vector<TTakenFolder> FTakenFolders;
  std::vector<std::string> FUnreadFolders;  // normalised paths
  std::function<void()> FCheckpointHook;
  std::function<void()> FLoadPieceHook;
  TLockFile* FLock = nullptr;
  bool FScanStartPaths = false;
  std::optional<TFSScanStatus> FPass;
  bool FPassEnds = true;
  std::unique_ptr<THostBulkItemLoad> FBulkLoad;  // while a bulk load walks
};

}  // namespace tarvon::fs
