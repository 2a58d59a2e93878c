#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>

#include "HostExtractionRepository.h"
#include "HostIndexingRepository.h"
#include "HostRootWatcher.h"
#include "HostScanRunner.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

inline constexpr int RUNTIME_HEARTBEAT_MS = 1000;
inline constexpr int RUNTIME_RECONCILE_MS = 5000;
// Roots the watcher covers completely are reconciled this much less often:
// every change there is reported, and a full pass over a big tree costs
// seconds of CPU.
inline constexpr int RUNTIME_WATCHED_RECONCILE_MS = 10 * 60 * 1000;
inline constexpr int RUNTIME_WATCH_WAIT_MS = 500;
// After this long of busy turns the runtime leaves the database alone for
// RUNTIME_BUSY_PAUSE_MS, so that other programs' writes get their turn.
inline constexpr int RUNTIME_BUSY_STRETCH_MS = 50;
inline constexpr int RUNTIME_BUSY_PAUSE_MS = 20;

// The file beside the database on which a runtime holds an advisory lock for
// its whole life (see TLockFile): while it is held the runtime lives, however
// old its heartbeat, and once it is free the runtime is gone.
std::string RuntimeLockFileName(const std::string& databasePath);

// The background runtime: keeps the runtime row fresh, refreshes the paths
// the watcher reports changed (a whole root when the watcher lost track) and
// reconciles the roots: RUNTIME_RECONCILE_MS after the previous pass ended
// the roots the watcher does not watch at all and the unwatched folders of
// those it watches in part, and RUNTIME_WATCHED_RECONCILE_MS after it every
// enabled root. Runs extraction jobs, at least one per turn so that queued
// rescans never starve them. Returns when another run sets the stop flag; a
// database that another program holds past the busy time-out, or whose disk
// is full, costs a turn (its error shows in the row), not the runtime: what
// the turn could not record (a root, a job's outcome) stays queued. The final row is written
// inactive however the loop ends. One thread; no transaction stays open
// between steps.
class THostRuntimeRunner {
public:
  THostRuntimeRunner(TSqliteDatabase& db, TSqliteTransaction& transaction, THostIndexingRepository& repository);
  // The runtime's lock (RuntimeLockFileName), held by the caller for the
  // runtime's life: at every heartbeat its name is made to hold it again
  // when the file was deleted or replaced. When another runtime holds the
  // new file by then, Execute ends with EHostRunSuperseded and writes no
  // final row: the runtime row is the other's.
  void KeepLockNamed(TLockFile* lock) { FLock = lock; }
  void Execute();

private:
  using TClock = std::chrono::steady_clock;
  void EnsureTransaction() { FTransaction.Start(); }
  // Writers of other programs waiting for the lock get it before the next turn's writes.
  void CommitTransaction() {
    FTransaction.Commit();
    LetWaitingWritersIn(FDb.Path());
  }
  void PersistRuntimeStatus();
  void SetRuntimeMessage(const std::string& message);
  void EnqueueRootId(std::int64_t rootId);
  // Queues the roots for a reconcile pass: all of them, or only those the
  // watcher does not cover completely. False when none was queued.
  bool EnqueueReconcile(const std::vector<TFSIndexedRoot>& roots, bool all, const THostRootWatcher& watcher);
  void ProcessQueuedRoot(std::int64_t rootId);
  // The folders of partly watched roots that have no watch, looked at on
  // their own (with what lies below them) instead of a walk of the whole root.
  void ReconcileUnwatchedFolders(const std::vector<TFSIndexedRoot>& roots, THostRootWatcher& watcher);
  // What the watcher saw change in a root, without a walk of the whole root.
  void RefreshChangedPaths(std::int64_t rootId, const std::vector<std::string>& paths);
  // A rescan or refresh that failed: rolled back and reported in the row.
  void ReportRefreshFailure(const std::exception& error);
  bool ProcessNextExtractionJob();
  void RunExtractionJob(const TFSExtractionJob& job);
  static bool IsFullDisk(const std::exception& error);
  void WriteFinalRow();

  TSqliteDatabase& FDb;
  TSqliteTransaction& FTransaction;
  THostIndexingRepository& FRepository;
  THostExtractionRepository FExtraction;
  std::deque<std::int64_t> FQueue;
  THostRootClaims FClaims;  // of the roots the runtime watches
  // Per root, the linked folders its last walk entered, and by which name
  // (THostScanRunner::LinkedFolders), for the refreshes of the root.
  std::map<std::int64_t, THostScanRunner::TLinkedFolders> FLinkedFolders;
  // Set while the roots a reconcile queued are still waiting: the next
  // reconcile is timed from the end of this pass, so a pass over a big tree
  // is never followed at once by the next.
  bool FReconcileInFlight = false;
  bool FFullReconcileInFlight = false;
  // A reconcile's rescans are one scan in the scan row (its roots, its
  // counts, "Scan completed for n root(s)." at the end), so that a desk
  // polling it reads the pass over every root, not the last root alone:
  // the row so far, the roots still to come, and the scan lock's slot,
  // held for the whole pass so that the row's scan lives between roots.
  std::optional<TFSScanStatus> FPass;
  std::set<std::int64_t> FPassRoots;
  std::unique_ptr<TLockFile> FPassLock;
  // A pass's root that is not rescanned after all (removed, disabled): the
  // pass is a root shorter, and ends when it was the last.
  void DropFromPass(std::int64_t rootId);
  // A claimed job whose outcome a full disk kept from the database.
  std::optional<TFSExtractionJob> FUnrecordedJob;
  TFSRuntimeStatus FStatus;
  // Why some root goes unwatched ("" when all are watched); it lasts as long
  // as the runtime, and a successful rescan reports it again rather than
  // clearing it.
  std::string FWatcherError;
  TClock::time_point FNextHeartbeat;
  TLockFile* FLock = nullptr;
};

}  // namespace tarvon::fs
