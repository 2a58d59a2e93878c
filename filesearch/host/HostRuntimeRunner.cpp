#include "HostRuntimeRunner.h"

#include "HostExtractorDispatcher.h"
#include "HostRootWatcher.h"
#include "HostRuntimeStopFlag.h"
#include "HostScanRoom.h"
#include "HostScanRunner.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"
#include "base/FileIo.h"
#include "base/LockFile.h"
#include "base/UtcTime.h"
#include "base/WorkerTermination.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

namespace tarvon::fs {

THostRuntimeRunner::THostRuntimeRunner(TSqliteDatabase& db, TSqliteTransaction& transaction,
                                       THostIndexingRepository& repository)
    : FDb(db), FTransaction(transaction), FRepository(repository), FExtraction(db) {}

void THostRuntimeRunner::PersistRuntimeStatus() {
  if (FLock && FLock->KeepNamed() == TLockFile::TKeep::Taken)
    throw EHostRunSuperseded("The runtime's lock file " + FLock->Path() +
                             " was removed while the runtime ran, and another runtime of the index began meanwhile; "
                             "this one stopped and left the index to it.");
  EnsureTransaction();
  FExtraction.LoadExtractionCounts(FStatus.ExtractionPendingCount, FStatus.ExtractionRunningCount);
  FStatus.QueueCount = static_cast<std::int32_t>(FQueue.size());
  FStatus.LastHeartbeatUtc = BuildUtcTimestamp();
  // A stop request of another run stays stored until the loop has seen it.
  FStatus.StopRequested = FRepository.StopRequested();
  FRepository.SaveRuntimeStatus(FStatus);
  FNextHeartbeat = TClock::now() + std::chrono::milliseconds(RUNTIME_HEARTBEAT_MS);
}

void THostRuntimeRunner::SetRuntimeMessage(const std::string& message) {
  FStatus.Message = message;
  PersistRuntimeStatus();
  CommitTransaction();
}

void THostRuntimeRunner::EnqueueRootId(std::int64_t rootId) {
  if (rootId != 0 && std::find(FQueue.begin(), FQueue.end(), rootId) == FQueue.end()) FQueue.push_back(rootId);
}

bool THostRuntimeRunner::EnqueueReconcile(const std::vector<TFSIndexedRoot>& roots, bool all,
                                          const THostRootWatcher& watcher) {
  for (const TFSIndexedRoot& root : roots)
    if (all || !watcher.Watches(root.Id)) EnqueueRootId(root.Id);
  if (FQueue.empty()) return false;
  if (!FPass && FQueue.size() > 1) {
    FPassRoots = std::set<std::int64_t>(FQueue.begin(), FQueue.end());
    FPass.emplace();
    FPass->State = fsssRunning;
    FPass->Message = "Starting scan.";
    FPass->StartedUtc = BuildUtcTimestamp();
    FPass->TotalRoots = static_cast<std::int32_t>(FPassRoots.size());
    FPassLock = TLockFile::TryAcquire(ScanLockFileName(FDb.Path()), RUNTIME_SCAN_LOCK_SLOT);
  }
  FReconcileInFlight = true;
  FFullReconcileInFlight = all;
  FStatus.LastReconcileUtc = BuildUtcTimestamp();
  return true;
}

void THostRuntimeRunner::Execute() {
  EnsureTransaction();
  const std::vector<TFSIndexedRoot> roots = FRepository.LoadEnabledRoots(true);
  // A disabled root's tree holds its items still (a link into it is
  // followed, and takes them over): the claims know every root.
  const std::vector<TFSIndexedRoot> allRoots = FRepository.LoadRoots();
  CommitTransaction();
  FClaims = THostRootClaims(allRoots);
  std::vector<TFSIndexedRoot> folderRoots;
  std::string databaseRootError;
  for (const TFSIndexedRoot& root : roots) {
#if FS_DATABASE_ROOTS
    // Not a folder: refreshed by the reconcile only.
    if (root.IsDatabaseRoot()) {
      databaseRootError = "Could not watch root: " + root.RootPath;
      continue;
    }
#endif
    folderRoots.push_back(root);
  }
  // SQLite writes its companions beside the index file's real path.
  const std::string databaseName = ExtractFileName(ResolvedFilePath(FDb.Path()));
  THostRootWatcher watcher(folderRoots, ExtractFileDir(ResolvedFilePath(FDb.Path())),
                           {databaseName, databaseName + "-wal", databaseName + "-shm", databaseName + "-journal",
                            ExtractFileName(RuntimeLockFileName(FDb.Path())),
                            ExtractFileName(RuntimeStopFileName(FDb.Path())),
                            ExtractFileName(ScanLockFileName(FDb.Path())),
                            ExtractFileName(ScanRoomFileName(FDb.Path()))},
                           FClaims);
  try {
    FStatus = TFSRuntimeStatus {};
    FStatus.IsActive = true;
    FStatus.StartedUtc = BuildUtcTimestamp();
    auto refreshWatcherError = [&] {
      FWatcherError = watcher.LastError().empty() ? databaseRootError : watcher.LastError();
    };
    refreshWatcherError();
    FStatus.LastError = FWatcherError;
    FStatus.WatcherState = FStatus.LastError.empty() ? "watching" : "degraded";
    FStatus.ActiveRootCount = watcher.Count();
    SetRuntimeMessage("Runtime active.");
    // Every enabled root is rescanned once after the start.
    EnqueueReconcile(roots, true, watcher);
    PersistRuntimeStatus();
    CommitTransaction();
    auto after = [](int ms) { return TClock::now() + std::chrono::milliseconds(ms); };
    TClock::time_point nextReconcile = FReconcileInFlight ? TClock::time_point::max() : after(RUNTIME_RECONCILE_MS);
    TClock::time_point nextFullReconcile =
        FReconcileInFlight ? TClock::time_point::max() : after(RUNTIME_WATCHED_RECONCILE_MS);

    // When the present stretch of busy turns began (none while idle).
    TClock::time_point busySince = TClock::time_point::max();
    for (;;) {
      try {
        EnsureTransaction();
        // A logout's SIGTERM stops the runtime as a stop request does.
        const bool stop = FRepository.StopRequested() || EndAsked();
        CommitTransaction();
        if (stop) break;
        if (TClock::now() >= nextReconcile) {
          const bool all = TClock::now() >= nextFullReconcile;
          if (!all) ReconcileUnwatchedFolders(roots, watcher);
          if (EnqueueReconcile(roots, all, watcher)) {
            nextReconcile = TClock::time_point::max();
            if (all) nextFullReconcile = TClock::time_point::max();
            SetRuntimeMessage("Periodic reconcile queued.");
          } else {
            nextReconcile = after(RUNTIME_RECONCILE_MS);
          }
        }
        bool worked = false;
        if (!FQueue.empty()) {
          const std::int64_t rootId = FQueue.front();
          FQueue.pop_front();
          worked = true;
          try {
            ProcessQueuedRoot(rootId);
          } catch (const EHostRunSuperseded&) {
            throw;
          } catch (const std::exception& e) {
            // The root is looked at again once there is room (the loop's catch waits for it).
            if (IsFullDisk(e)) {
              FQueue.push_front(rootId);
              throw;
            }
            ReportRefreshFailure(e);
          }
        }
        if (FQueue.empty() && FReconcileInFlight) {
          FReconcileInFlight = false;
          nextReconcile = after(RUNTIME_RECONCILE_MS);
          if (FFullReconcileInFlight) nextFullReconcile = after(RUNTIME_WATCHED_RECONCILE_MS);
        }
        if (ProcessNextExtractionJob()) {
          worked = true;
          PersistRuntimeStatus();
          CommitTransaction();
        }
        std::int64_t changed = 0;
        std::vector<std::string> changedPaths;
        // The watcher is read on every turn: a busy turn only looks at what is
        // there, an idle one waits for it. Hours of queued extractions must not
        // leave a new file unseen.
        if (watcher.WaitForChange(worked ? 0 : RUNTIME_WATCH_WAIT_MS, changed, changedPaths)) {
          FStatus.Message = "Watcher change detected.";
          refreshWatcherError();
          if (!FWatcherError.empty()) FStatus.LastError = FWatcherError;
          if (changedPaths.empty()) {
            EnqueueRootId(changed);
          } else {
            try {
              RefreshChangedPaths(changed, changedPaths);
            } catch (const EHostRunSuperseded&) {
              throw;
            } catch (const std::exception& e) {
              // The changed paths are lost with the failed refresh: the whole root is looked at again.
              FTransaction.Rollback();
              EnqueueRootId(changed);
              if (IsFullDisk(e)) throw;
              FStatus.LastError = e.what();
              FStatus.Message = "Runtime refresh failed.";
              FStatus.WatcherState = "error";
            }
          }
          PersistRuntimeStatus();
          CommitTransaction();
        }
        if (TClock::now() >= FNextHeartbeat) {
          refreshWatcherError();
          if (!FWatcherError.empty()) {
            FStatus.LastError = FWatcherError;
            FStatus.WatcherState = "degraded";
          } else if (FStatus.WatcherState.empty()) {
            FStatus.WatcherState = "watching";
          }
          PersistRuntimeStatus();
          CommitTransaction();
        }
        // A busy runtime commits small transactions back to back, and a writer
        // of another program waiting out its busy timeout (a stop request, a
        // root edit) would almost never find the lock free between them: each
        // stretch of busy turns ends in a pause, outside any transaction.
        if (!worked) {
          busySince = TClock::time_point::max();
        } else if (busySince == TClock::time_point::max()) {
          busySince = TClock::now();
        } else if (TClock::now() - busySince >= std::chrono::milliseconds(RUNTIME_BUSY_STRETCH_MS)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(RUNTIME_BUSY_PAUSE_MS));
          busySince = TClock::now();
        }
      } catch (const std::exception& e) {
        const bool locked = dynamic_cast<const ESqliteError*>(&e) && FsSqliteSupport::IsTransientSqliteIssue(e.what());
        if (!locked && !IsFullDisk(e)) throw;
        // Another program held the database past the busy time-out (a big
        // write, an upgrade), or its disk is full: that ends the turn, not the
        // runtime, which says so in its row and takes the turn again a moment
        // later. What the failed turn had not recorded is still queued.
        FTransaction.Rollback();
        if (locked) {
          FStatus.LastError = e.what();
        } else {
          FStatus.LastError = FsSqliteSupport::DescribeFullDisk(FDb.Path(), e.what());
          // The row's few bytes may still fit where the disk has no room for more.
          try {
            PersistRuntimeStatus();
            CommitTransaction();
          } catch (const std::exception&) {
            FTransaction.Rollback();
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(RUNTIME_WATCH_WAIT_MS));
      }
    }
  } catch (const EHostRunSuperseded&) {
    FTransaction.Rollback();
    throw;
  } catch (...) {
    try {
      FTransaction.Rollback();
      WriteFinalRow();
    } catch (...) {
    }
    throw;
  }
  WriteFinalRow();
}

void THostRuntimeRunner::WriteFinalRow() {
  if (FPass) {
    // Stopped between two roots of a pass: the scan ends there, as one the
    // stop met before a root.
    FPass->State = fsssFailed;
    FPass->FinishedUtc = BuildUtcTimestamp();
    FPass->UpdatedUtc = FPass->FinishedUtc;
    FPass->Message = "Runtime stop requested.";
    EnsureTransaction();
    FRepository.SaveScanStatus(*FPass);
    FPass.reset();
    FPassRoots.clear();
    FPassLock.reset();
  }
  FStatus.IsActive = false;
  FStatus.Message = "Runtime stopped.";
  FStatus.WatcherState = "stopped";
  FQueue.clear();
  PersistRuntimeStatus();
  // The one write that clears the stop flag: the request has been honoured.
  FStatus.StopRequested = false;
  LowerRuntimeStopFlag(FDb.Path());
  FRepository.SaveRuntimeStatus(FStatus);
  CommitTransaction();
}

void THostRuntimeRunner::ProcessQueuedRoot(std::int64_t rootId) {
  EnsureTransaction();
  std::optional<TFSIndexedRoot> root = FRepository.LoadRootById(rootId);
  CommitTransaction();
  if (!root || !root->IsEnabled) {
    DropFromPass(rootId);
    return;
  }
  SetRuntimeMessage("Refreshing " + root->RootPath);
  const bool inPass = FPass && FPassRoots.count(rootId);
  // The rescan writes the scan row: its slot of the scan lock tells other
  // runs that the row's scan lives (the pass's, for all of a pass).
  const std::unique_ptr<TLockFile> scanLock =
      inPass ? nullptr : TLockFile::TryAcquire(ScanLockFileName(FDb.Path()), RUNTIME_SCAN_LOCK_SLOT);
  EnsureTransaction();
  THostScanRunner runner(FDb, FTransaction, FRepository, &FExtraction, true);
  runner.SetRootClaims(FClaims);
  runner.KeepLockNamed(inPass ? FPassLock.get() : scanLock.get());
  if (inPass) runner.ContinuePass(*FPass, FPassRoots.size() == 1);
  // A pass that fails with a root ends there; its row says so.
  struct TPassEnd {
    THostRuntimeRunner& Runtime;
    bool InPass;
    bool Done = false;
    ~TPassEnd() {
      if (InPass && !Done) {
        Runtime.FPass.reset();
        Runtime.FPassRoots.clear();
        Runtime.FPassLock.reset();
      }
    }
  } passEnd {*this, inPass};
  // A long walk must not look like a dead runtime: its checkpoints carry the
  // heartbeat, in the walk's own transaction.
  runner.SetCheckpointHook([this] {
    if (TClock::now() < FNextHeartbeat) return;
    PersistRuntimeStatus();
  });
  try {
    const TFSScanStatus scanned = runner.ExecuteRoots({*root});
    if (inPass) {
      FPassRoots.erase(rootId);
      FPass = scanned;
      if (FPassRoots.empty()) {
        FPass.reset();
        FPassLock.reset();
      }
      passEnd.Done = true;
    }
    // A linked folder whose name is gone (its link removed) and that the
    // walk met by another link now: the person's metadata goes along.
    const THostScanRunner::TLinkedFolders before = std::exchange(FLinkedFolders[rootId], runner.LinkedFolders());
    // In pieces, as the walk commits: other programs' writes get in between.
    TClock::time_point lastCommit = TClock::now();
    THostItemHandOver handOver(FDb, [&] {
      if (TClock::now() - lastCommit < std::chrono::milliseconds(CHECKPOINT_MIN_INTERVAL_MS)) return;
      if (TClock::now() >= FNextHeartbeat) PersistRuntimeStatus();
      CommitTransaction();
      EnsureTransaction();
      lastCommit = TClock::now();
    });
    for (const auto& [folder, name] : before) {
      const auto now = FLinkedFolders[rootId].find(folder);
      if (now != FLinkedFolders[rootId].end() && now->second != name)
        handOver.HandOver({rootId, name}, {rootId, now->second}, THostItemHandOver::TMode::Renamed);
    }
  } catch (const EHostScanInterrupted&) {
    FStatus.LastError.clear();
    FStatus.Message = "Stop requested.";
    FStatus.WatcherState = "stopping";
    CommitTransaction();
    return;
  }
  CommitTransaction();
  FStatus.LastError = FWatcherError;
  FStatus.WatcherState = FWatcherError.empty() ? "watching" : "degraded";
  FStatus.Message = "Runtime active.";
  PersistRuntimeStatus();
  CommitTransaction();
}

void THostRuntimeRunner::DropFromPass(std::int64_t rootId) {
  if (!FPass || !FPassRoots.erase(rootId)) return;
  FPass->TotalRoots -= 1;
  if (!FPassRoots.empty()) return;
  // It was the last: the pass ends with the roots it scanned.
  if (FPass->CompletedRoots > 0) {
    FPass->State = fsssCompleted;
    FPass->FinishedUtc = BuildUtcTimestamp();
    FPass->UpdatedUtc = FPass->FinishedUtc;
    FPass->CurrentRootId = 0;
    FPass->CurrentRootPath.clear();
    FPass->Message = FPass->ErrorCount != 0
                         ? "Scan completed with " + std::to_string(FPass->ErrorCount) + " error(s)."
                         : "Scan completed for " + std::to_string(FPass->TotalRoots) + " root(s).";
    EnsureTransaction();
    FRepository.SaveScanStatus(*FPass);
    CommitTransaction();
  }
  FPass.reset();
  FPassLock.reset();
}

void THostRuntimeRunner::ReconcileUnwatchedFolders(const std::vector<TFSIndexedRoot>& roots,
                                                   THostRootWatcher& watcher) {
  for (const TFSIndexedRoot& root : roots) {
    if (!watcher.Watches(root.Id) || watcher.WatchesFully(root.Id)) continue;
    const std::vector<std::string> folders = watcher.TakeUnwatchedFolders(root.Id);
    EnsureTransaction();
    THostScanRunner runner(FDb, FTransaction, FRepository, &FExtraction, true);
    runner.SetRootClaims(FClaims);
    runner.KnowLinkedFolders(FLinkedFolders[root.Id]);
    try {
      runner.ReconcileFolders(root, folders);
      CommitTransaction();
      FLinkedFolders[root.Id] = runner.LinkedFolders();
      if (runner.NeedsWholeRoot()) EnqueueRootId(root.Id);
    } catch (const EHostScanInterrupted&) {
      CommitTransaction();  // the loop's next stop check ends the runtime
      return;
    } catch (const EHostRunSuperseded&) {
      throw;
    } catch (const std::exception& e) {
      if (IsFullDisk(e)) {
        FTransaction.Rollback();
        EnqueueRootId(root.Id);  // the folders taken from the watcher are looked at with the root
        throw;
      }
      ReportRefreshFailure(e);
    }
  }
}

void THostRuntimeRunner::ReportRefreshFailure(const std::exception& error) {
  FTransaction.Rollback();
  FStatus.LastError = error.what();
  FStatus.Message = "Runtime refresh failed.";
  FStatus.WatcherState = "error";
  PersistRuntimeStatus();
  CommitTransaction();
}

void THostRuntimeRunner::RefreshChangedPaths(std::int64_t rootId, const std::vector<std::string>& paths) {
  EnsureTransaction();
  std::optional<TFSIndexedRoot> root = FRepository.LoadRootById(rootId);
  if (!root || !root->IsEnabled) {
    CommitTransaction();
    return;
  }
  THostScanRunner runner(FDb, FTransaction, FRepository, &FExtraction, true);
  runner.SetRootClaims(FClaims);
  runner.KnowLinkedFolders(FLinkedFolders[rootId]);
  try {
    runner.RefreshPaths(*root, paths);
  } catch (const EHostScanInterrupted&) {
    // What was recorded stays; the loop's next stop check ends the runtime.
  }
  CommitTransaction();
  FLinkedFolders[rootId] = runner.LinkedFolders();
  if (runner.NeedsWholeRoot()) EnqueueRootId(rootId);
}

bool THostRuntimeRunner::ProcessNextExtractionJob() {
  std::optional<TFSExtractionJob> job = std::exchange(FUnrecordedJob, std::nullopt);
  if (!job) {
    EnsureTransaction();
    job = FExtraction.ClaimNextJob();
    CommitTransaction();
  }
  if (!job) return false;
  try {
    RunExtractionJob(*job);
  } catch (const std::exception& e) {
    // A job whose outcome a full disk kept out of the database stays claimed
    // and is run again once there is room: it is neither lost nor failed.
    if (IsFullDisk(e)) FUnrecordedJob = job;
    throw;
  }
  return true;
}

void THostRuntimeRunner::RunExtractionJob(const TFSExtractionJob& job) {
  SetRuntimeMessage("Extracting " + job.DisplayPath);
  try {
    TFSExtractedMetadata result = THostExtractorDispatcher::Execute(job);
    EnsureTransaction();
    FExtraction.SaveCompletedExtraction(job, result);
    CommitTransaction();
    // A watcher that could not watch every root stays the runtime's error:
    // the status says "degraded", and why, after every job as before it.
    FStatus.LastError = FWatcherError;
    FStatus.Message = "Runtime active.";
  } catch (const EExtractionSkipped& e) {
    FTransaction.Rollback();
    EnsureTransaction();
    FExtraction.MarkJobFailed(job, e.what());
    CommitTransaction();
    FStatus.LastError = e.what();
    FStatus.Message = "Extraction skipped.";
  } catch (const std::exception& e) {
    if (IsFullDisk(e)) throw;
    FTransaction.Rollback();
    EnsureTransaction();
    FExtraction.MarkJobFailed(job, e.what());
    CommitTransaction();
    FStatus.LastError = e.what();
    FStatus.Message = "Extraction failed.";
  }
}

bool THostRuntimeRunner::IsFullDisk(const std::exception& error) {
  return FsSqliteSupport::IsFullDiskSqliteIssue(error.what());
}

std::string RuntimeLockFileName(const std::string& databasePath) {
  return ResolvedFilePath(databasePath) + ".runtime.lock";
}

}  // namespace tarvon::fs
