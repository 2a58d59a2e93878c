#include "HostScanRunner.h"

#include "HostItemFacts.h"
#include "HostScanRoom.h"

#include "filesearch/sharedcore/FsPaths.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "base/WorkerTermination.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {

std::string StatxTime(const struct statx_timestamp& t) { return t.tv_sec == 0 ? "" : FormatUtcTimestamp(t.tv_sec); }

// modifiedUtc: the modification time's seconds as FormatUtcTimestamp gives them.
std::string SourceChangeKey(const struct statx& st, const std::string& modifiedUtc) {
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09uZ", static_cast<unsigned>(st.stx_mtime.tv_nsec));
  const std::string seconds = st.stx_mtime.tv_sec == 0 ? FormatUtcTimestamp(0) : modifiedUtc;
  return seconds.substr(0, seconds.size() - 1) + fraction + " " + std::to_string(st.stx_size);
}

TFSFileSystemItemSnapshot MakeSnapshot(const std::string& path, const TFSIndexedRoot& root, const struct statx& st) {
  TFSFileSystemItemSnapshot s;
  s.RootId = root.Id;
  s.DisplayPath = path;
  s.NormalizedPath = TFSPaths::NormalizePath(path);
  s.Kind = S_ISDIR(st.stx_mode) ? fsikFolder : fsikFile;
  s.FileName = ExtractFileName(path);
  if (s.FileName.empty()) s.FileName = path;  // "/"
  s.Extension = FsNormalizeExtension(ExtractFileExt(s.FileName));
  s.IsHidden = StartsWith(s.FileName, ".");
  s.IsSystem = IsSystemMode(st.stx_mode);
  s.CreatedUtc = (st.stx_mask & STATX_BTIME) ? StatxTime(st.stx_btime) : "";
  s.ModifiedUtc = StatxTime(st.stx_mtime);
  s.AccessedUtc = StatxTime(st.stx_atime);
  s.HasSize = s.Kind == fsikFile;
  s.SizeBytes = s.HasSize ? static_cast<std::int64_t>(st.stx_size) : 0;
  s.SourceChangeKey = SourceChangeKey(st, s.ModifiedUtc);
  s.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
  s.Inode = st.stx_ino;
  return s;
}

}  // namespace

THostScanRunner::THostScanRunner(TSqliteDatabase& db, TSqliteTransaction& transaction,
                                 THostIndexingRepository& repository, THostExtractionRepository* extractionRepository,
                                 bool honorStopRequests)
    : FDb(db), FTransaction(transaction), FRepository(repository), FExtraction(extractionRepository),
      FHonorStopRequests(honorStopRequests) {
  if (!FExtraction) {
    FOwnExtraction = std::make_unique<THostExtractionRepository>(db);
    FExtraction = FOwnExtraction.get();
  }
}

TFSScanStatus THostScanRunner::Execute(const TFSScanRequest& request) {
  CheckForStopRequest();
  std::vector<TFSIndexedRoot> roots = FRepository.LoadEnabledRoots(request.ScanEnabledOnly);
  // The claims of the roots this scan walks: a root added while it runs is
  // not walked by it, so a link's root must not leave it a folder yet.
  if (!FClaims) FClaims.emplace(FRepository.LoadRoots());
  const std::string preferred = TFSPaths::NormalizePath(request.PreferredRootPath);
  if (!preferred.empty() && roots.size() >= 2) {
    for (std::size_t i = 0; i < roots.size(); ++i)
      if (roots[i].NormalizedPath == preferred) {
        TFSIndexedRoot first = roots[i];
        roots.erase(roots.begin() + static_cast<std::ptrdiff_t>(i));
        roots.insert(roots.begin(), first);
        break;
      }
  }
  return ExecuteRoots(roots);
}

TFSScanStatus THostScanRunner::ExecuteRoots(const std::vector<TFSIndexedRoot>& roots) {
  FRefresh = false;
  // While there is room: a scan that fills the disk still has some for its
  // failed row then (PersistFailureAlone).
  KeepScanRoom(FDb.Path());
  try {
    if (FPass) {
      // The next roots of a pass: its row goes on.
      FStatus = *FPass;
      FStatus.State = fsssRunning;
      FStatus.FinishedUtc.clear();
    } else {
      FStatus = TFSScanStatus {};
      FStatus.Message = "Starting scan.";
      FStatus.State = fsssRunning;
      FStatus.StartedUtc = BuildUtcTimestamp();
      FStatus.TotalRoots = static_cast<std::int32_t>(roots.size());
    }
    PersistStatus();
    CommitAndRestartTransaction();
    // The row says what runs now: an earlier failure noted beside it is past.
    ClearFailedScanNote(FDb.Path());
    if (roots.empty() && !FPass) {
      FStatus.State = fsssCompleted;
      FStatus.Message = "No indexed roots are enabled.";
      FStatus.FinishedUtc = BuildUtcTimestamp();
      PersistStatus();
      CommitAndRestartTransaction();
      return FStatus;
    }
    for (const TFSIndexedRoot& root : roots) {
      CheckForStopRequest();
      try {
#if FS_DATABASE_ROOTS
        if (root.IsDatabaseRoot()) ScanDatabaseRoot(root);
        else
#endif
        ScanFolderRoot(root);
      } catch (const EHostRunSuperseded&) {
        throw;
      } catch (const std::exception& e) {
        // A full index disk fails every root after this one too, and the
        // index holds nothing of this one: the scan ends failed, naming it.
        if (FsSqliteSupport::IsFullDiskSqliteIssue(e.what())) throw;
        RestartFailedTransaction();
        IncrementError("Scan failed for root " + root.RootPath + ": " + Reason(e));
      }
    }
    if (FPass && !FPassEnds) {
      // The pass goes on with its next roots: the row stays running.
      PersistStatus();
      CommitAndRestartTransaction();
      return FStatus;
    }
    FStatus.State = fsssCompleted;
    FStatus.FinishedUtc = BuildUtcTimestamp();
    FStatus.CurrentRootId = 0;
    FStatus.CurrentRootPath.clear();
    FStatus.Message = FStatus.ErrorCount != 0
                          ? "Scan completed with " + std::to_string(FStatus.ErrorCount) + " error(s)."
                          : "Scan completed for " + std::to_string(FStatus.TotalRoots) + " root(s).";
    PersistStatus();
    CommitAndRestartTransaction();
    return FStatus;
  } catch (const EHostRunSuperseded&) {
    // The row is the other scan's now.
    FBulkLoad.reset();
    FTransaction.Rollback();
    throw;
  } catch (const std::exception& e) {
    FStatus.State = fsssFailed;
    FStatus.FinishedUtc = BuildUtcTimestamp();
    FStatus.Message = Reason(e);
    // The row says so when it can; when it cannot (a full disk), the
    // failure's own reason goes on rather than the row's.
    try {
      RestartFailedTransaction();
      PersistStatus();
      CommitAndRestartTransaction();
    } catch (const std::exception&) {
      PersistFailureAlone();
    }
    if (FsSqliteSupport::IsFullDiskSqliteIssue(e.what())) throw EError(FStatus.Message);
    throw;
  }
}

void THostScanRunner::ScanFolderRoot(const TFSIndexedRoot& root) {
  struct stat folder {};
  const int lookup = ::stat(root.RootPath.c_str(), &folder) == 0 ? 0 : errno;
  if (lookup == 0 && S_ISDIR(folder.st_mode)) ScanRoot(root);
  else if (lookup == EACCES || lookup == EIO) FolderNotRead(root.RootPath, lookup);  // there, but out of reach now
  else IncrementError("Indexed root no longer exists: " + root.RootPath);
}

void THostScanRunner::ScanRoot(const TFSIndexedRoot& root) {
  CheckForStopRequest();
  FStatus.CurrentRootId = root.Id;
  FStatus.CurrentRootPath = root.RootPath;
  FStatus.Message = "Scanning " + root.RootPath;
  PersistStatus();
  CommitAndRestartTransaction();
  FRepository.BeginSeenItems();
  // Each root enters every folder of its own once, whatever another root of
  // the scan entered: the runtime, which rescans one root at a time, writes
  // the same rows.
  FEnteredFolders.clear();
  FDeferredLinks.clear();
  FLinkedFolders.clear();
  FUnreadFolders.clear();
  FLeftFolders.clear();
  FTakenFolders.clear();
  BeginMeetingStrandedItems();
  const bool scanStart = FScanStartPaths && !FHonorStopRequests;
  const bool bulk = scanStart && !FRepository.RootHoldsItems(root.Id, root.RootPath);
  if (bulk) {
    ScanRootInBulk(root);
  } else {
    if (scanStart) {
      FRepository.ReadStoredItems(root.RootPath);
      if (!WalkOnThreads(root)) FolderNotRead(root.RootPath, errno);
    } else {
      DiscoverPath(root.RootPath, root, true);
    }
    EnterDeferredLinks(root);
    CheckForStopRequest();
  }
  // In the root's last transaction: a root removed while its walk ran
  // (roots-save does not wait for a scan) leaves its items live with no
  // root, as the removal left the rest, not under an id no root has.
  if (!FRepository.ReleaseItemsOfRemovedRoot(root.Id)) {
    if (!bulk) {
      HandOverLeftFolders(root);
      MarkUnseenItemsMissing(root);
      HandOverInPieces().GiveLeftItemsToNamedOnes(root.Id, FStatus.StartedUtc);
    }
    GiveStrandedItemsToMetOnes();
    // Those two commit between their pieces: the root may have gone since.
    if (!FRepository.ReleaseItemsOfRemovedRoot(root.Id)) {
      TakeOverFolders(root, true);
      THostItemFacts(FDb).RecordFilesOfTypedItems(root.Id);
    }
  }
  FStatus.CompletedRoots += 1;
  FStatus.Message = "Scanned " + root.RootPath;
  PersistStatus();
  CommitAndRestartTransaction();
}

void THostScanRunner::DiscoverPath(const std::string& path, const TFSIndexedRoot& root, bool allowRecurse) {
  struct statx st {};
  // A root gone or out of reach since it was looked at keeps its rows.
  if (StatWalkPath(AT_FDCWD, path.c_str(), st)) RecordItem(path, root, st, allowRecurse);
  else FolderNotRead(path, errno);
}

void THostScanRunner::RecordItem(const std::string& path, const TFSIndexedRoot& root, const struct statx& st,
                                 bool allowRecurse) {
  TFSFileSystemItemSnapshot snapshot = MakeSnapshot(path, root, st);
  WriteItem(snapshot);
  if (snapshot.Kind == fsikFolder && allowRecurse) ScanDirectory(path, root, root.Recursive);
}

void THostScanRunner::WriteItem(const TFSFileSystemItemSnapshot& snapshot) {
  if (!FStranded.empty())
    if (const auto met = FStranded.find({snapshot.Device, snapshot.Inode}); met != FStranded.end())
      FMetStranded.push_back({snapshot.NormalizedPath, met->second});
  bool inserted = true;
  if (FBulkLoad) {
    FBulkLoad->Stage(snapshot, FStatus.StartedUtc);
  } else if (const THostStoredItem* stored = FRepository.FindStoredItem(snapshot.NormalizedPath);
             stored && stored->Holds(snapshot) && ExtractionJobIsCurrent(stored->Job, snapshot)) {
    FRepository.MarkSeen(stored->Id);
    inserted = false;
  } else {
    inserted = UpsertItem(snapshot);
  }
  FStatus.ScannedItems += 1;
  if (inserted) FStatus.DiscoveredItems += 1;
  else FStatus.UpdatedItems += 1;  // seen again, whether or not anything changed
  CheckpointProgress();
}

bool THostScanRunner::UpsertItem(const TFSFileSystemItemSnapshot& snapshot) {
  std::int64_t itemId = 0;
  bool inserted = false, updated = false;
  FRepository.UpsertScannedItem(snapshot, FStatus.StartedUtc, itemId, inserted, updated);
  if (itemId != 0) FExtraction->UpsertExtractionJobForSnapshot(itemId, snapshot);
  return inserted;
}

bool THostScanRunner::WalkOnThreads(const TFSIndexedRoot& root) {
  struct statx st {};
  if (!StatWalkPath(AT_FDCWD, root.RootPath.c_str(), st)) return false;
  const TFSFileSystemItemSnapshot rootItem = MakeSnapshot(root.RootPath, root, st);
  WriteItem(rootItem);
  if (rootItem.Kind == fsikFolder) {
    // Only a root with another's tree inside its own meets folders that
    // another root names on its real paths.
    const THostRootClaims& claims = Claims();
    THostFolderWalk::TClaimOf claimOf;
    if (claims.HoldsOtherTrees(root.Id))
      claimOf = [&claims, &root](const std::string& path) {
        return claims.MayClaimRealFolder(root.Id, path) ? claims.ClaimOnRealFolder(root.Id, path)
                                                        : THostFolderClaim {};
      };
    THostFolderWalk walk(root, root.RootPath, root.Recursive, kBulkWalkThreads, std::move(FEnteredFolders),
                         std::move(claimOf));
    THostFolderWalk::TVisitor visitor;
    visitor.Item = [&](const std::string& path, const THostFolderWalk::TEntry& entry) {
      if (entry.LinkedFolder) FDeferredLinks.push_back(path);
      if (entry.Write) WriteItem(MakeSnapshot(path, root, entry.Stat.ToStatx()));
    };
    visitor.Claimed = [&](const std::string& path, const THostFolderClaim& claim) { NoteClaim(path, claim); };
    visitor.Unreadable = [&](const std::string& path, int error) { FolderNotRead(path, error); };
    visitor.Tick = [&] {
      PersistStatus();
      CommitAndRestartTransaction();
    };
    walk.Run(visitor);
    FEnteredFolders = std::move(walk.EnteredFolders());
  }
  return true;
}

void THostScanRunner::ScanRootInBulk(const TFSIndexedRoot& root) {
  struct statx st {};
  if (!StatWalkPath(AT_FDCWD, root.RootPath.c_str(), st)) return;  // gone since: nothing to write
  FBulkLoad = std::make_unique<THostBulkItemLoad>(FDb);
  try {
    if (WalkOnThreads(root)) EnterDeferredLinks(root);
    // A heartbeat before the items go in, which can take a while.
    PersistStatus();
    CommitAndRestartTransaction();
    if (FCheckpointHook) FCheckpointHook();
    FinishBulkLoad(root);
  } catch (...) {
    FBulkLoad.reset();
    throw;
  }
  FBulkLoad.reset();
}

void THostScanRunner::FinishBulkLoad(const TFSIndexedRoot& root) {
  // Another program may have given the root items while the walk ran (the
  // metadata editor, a runtime): the walk's items are then compared with
  // them, as a rescan compares them, and the root's items it did not see go
  // missing.
  const bool compare = FRepository.RootHoldsItems(root.Id, root.RootPath);
  THostBulkItemLoad::TWriteOptions options;
  if (compare) options.Items = &FRepository;
  // A writer that waits gets in after the piece that goes in now, and the
  // row beats at least once a second; otherwise the load goes on in one
  // transaction, which spares the name index a segment per commit.
  options.CommitNow = [&] {
    return FLoadPieceHook || WritersAreWaiting(FDb.Path()) ||
           std::chrono::steady_clock::now() - FLastCommit >= std::chrono::milliseconds(kBulkLoadCommitIntervalMs);
  };
  options.Commit = [&] {
    PersistStatus();
    CommitAndRestartTransaction();
    if (FLoadPieceHook) FLoadPieceHook();
  };
  // The root's own path is the head of every item it gets: the name index's
  // entries leave it out.
  TFSSearchIndex::LeaveOutNamePrefix(FDb, root.RootPath);
  const std::int64_t stored = FBulkLoad->Write(options);
  FStatus.DiscoveredItems -= stored;
  FStatus.UpdatedItems += stored;
  if (compare) MarkUnseenItemsMissing(root);
}

void THostScanRunner::ScanDirectory(const std::string& path, const TFSIndexedRoot& root, bool recurseChildren) {
  CheckForStopRequest();
  DIR* dir = nullptr;
  std::pair<dev_t, ino_t> folder {0, 0};
  const TWalkFolderOpen opened = OpenWalkFolder(
      path,
      [&](dev_t device, ino_t inode) {
        folder = {device, inode};
        return FEnteredFolders.insert(folder).second;
      },
      dir);
  if (opened == TWalkFolderOpen::Skipped) {
    // A folder the walk names by a link met earlier: what this root holds
    // under this name (a name an earlier walk gave it) goes to that one.
    if (const auto named = FLinkedFolders.find(folder); named != FLinkedFolders.end() && named->second != path)
      FTakenFolders.push_back({named->second, "", {{root.Id, path}}});
    return;
  }
  if (opened == TWalkFolderOpen::Failed) {
    FolderNotRead(path, errno);
    return;
  }
  // The rule's claim: through a link any folder may be another's, on real
  // paths only one where another root's tree lies inside this one's.
  THostFolderClaim claim;
  if (FThroughLink) claim = Claims().ClaimOnOpenFolder(root.Id, path, ::dirfd(dir));
  else if (Claims().MayClaimRealFolder(root.Id, path)) claim = Claims().ClaimOnRealFolder(root.Id, path);
  if (FThroughLink && claim.Unlisted) {
    struct stat self {};
    if (::fstat(::dirfd(dir), &self) == 0) {
      const auto [known, first] = FLinkedFolders.try_emplace({self.st_dev, self.st_ino}, path);
      if (!first && known->second != path) {
        // A refresh meets a folder the root's walk names by another link
        // (a walk itself never lists a folder twice): that name stands
        // while it still leads there.
        struct stat other {};
        if (::stat(known->second.c_str(), &other) == 0 && other.st_dev == self.st_dev && other.st_ino == self.st_ino) {
          FTakenFolders.push_back({known->second, "", {{root.Id, path}}});
          ::closedir(dir);
          return;
        }
        known->second = path;
      }
    }
  }
  NoteClaim(path, claim);
  if (claim.Listed && !claim.MayEnter) {
    ::closedir(dir);
    return;
  }
  // The folder is listed whole and closed before anything below it is
  // entered: a walk that kept a listing open per level ran out of file
  // descriptors in a deep tree.
  struct TListed {
    std::string Name;
    THostEntryStat Stat;
    bool LinkedFolder;
    bool Write;  // false: the folder's owner writes it, and only its folder is this walk's to enter
  };
  std::vector<TListed> entries;
  int lookupFailure = 0;
  try {
    while (dirent* entry = ::readdir(dir)) {
      CheckForStopRequest();
      struct statx st {};
      bool linkedFolder = false;
      int lookupError = 0;
      if (!ReadWalkEntry(::dirfd(dir), entry, root, recurseChildren, st, linkedFolder, lookupError)) {
        if (lookupError != 0 && lookupFailure == 0) lookupFailure = lookupError;
        continue;
      }
      const bool write = !claim.OwnerWrites(entry->d_name, st.stx_mode);
      if (!write && (claim.OwnerEnters(entry->d_name, st.stx_mode) || !recurseChildren || !S_ISDIR(st.stx_mode)))
        continue;
      entries.push_back({entry->d_name, THostEntryStat::From(st), linkedFolder, write});
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  const std::string prefix = EndsWith(path, "/") ? path : path + "/";
  const std::vector<TWalkStep> steps = WalkOrder(
      entries.size(), [&](std::size_t i) { return std::string_view(entries[i].Name); },
      [&](std::size_t i) {
        return recurseChildren && S_ISDIR(entries[i].Stat.Mode) && !entries[i].LinkedFolder;
      });
  for (const TWalkStep& step : steps) {
    CheckForStopRequest();
    const TListed& entry = entries[step.Entry];
    const std::string entryPath = prefix + entry.Name;
    if (step.Below) {
      ScanDirectory(entryPath, root, recurseChildren);
      continue;
    }
    // A linked folder is entered after every real folder of the walk, so
    // that a folder reached both ways is indexed under its real path.
    if (entry.LinkedFolder) FDeferredLinks.push_back(entryPath);
    if (entry.Write) WriteItem(MakeSnapshot(entryPath, root, entry.Stat.ToStatx()));
  }
  if (lookupFailure != 0) FolderNotRead(path, lookupFailure);
}

void THostScanRunner::FolderNotRead(const std::string& path, int error) {
  FUnreadFolders.push_back(TFSPaths::NormalizePath(path));
  IncrementError("Could not read directory: " + path, error != 0 ? std::strerror(error) : "");
}

void THostScanRunner::MarkUnseenItemsMissing(const TFSIndexedRoot& root) {
  FRepository.StampSeenItems(FStatus.StartedUtc);
  for (const std::string& folder : FUnreadFolders) FRepository.KeepItemsBelow(root.Id, folder);
  FStatus.MissingItems += FRepository.MarkMissingItems(root.Id, FStatus.StartedUtc);
}

void THostScanRunner::EnterDeferredLinks(const TFSIndexedRoot& root) {
  const bool throughLink = FThroughLink;
  FThroughLink = true;
  try {
    // Links met in a linked folder join the end of the list.
    while (!FDeferredLinks.empty()) {
      const std::string path = FDeferredLinks.front();
      FDeferredLinks.pop_front();
      ScanDirectory(path, root, true);
    }
  } catch (...) {
    FThroughLink = throughLink;
    throw;
  }
  FThroughLink = throughLink;
}

void THostScanRunner::RefreshPaths(const TFSIndexedRoot& root, const std::vector<std::string>& paths) {
  RefreshPathsAlone(root, paths);
  SettleTypedItems(root, paths);
  TakeOverFolders(root, false);
}

void THostScanRunner::SettleTypedItems(const TFSIndexedRoot& root, const std::vector<std::string>& paths) {
  HandOverInPieces().GiveLeftItemsToNamedOnes(root.Id, FStatus.StartedUtc);
  GiveStrandedItemsToMetOnes();
  THostItemFacts facts(FDb);
  for (const std::string& path : paths) facts.RecordFilesOfTypedItems(root.Id, TFSPaths::NormalizePath(path));
}

void THostScanRunner::RefreshPathsAlone(const TFSIndexedRoot& root, const std::vector<std::string>& paths) {
  FRefresh = true;
  FRefreshingPaths = true;
  // A path the watcher reports may lie below a linked folder.
  FThroughLink = true;
  FStatus = TFSScanStatus {};
  FStatus.StartedUtc = BuildUtcTimestamp();
  FEnteredFolders.clear();
  FDeferredLinks.clear();
  FUnreadFolders.clear();
  FLeftFolders.clear();
  FTakenFolders.clear();
  FRepository.BeginSeenItems();
  BeginMeetingStrandedItems();
  try {
    for (const std::string& path : paths) {
      CheckForStopRequest();
      const std::string name = ExtractFileName(path);
      if (!root.IncludeHidden && StartsWith(name, ".")) continue;
      struct statx st {};
      if (!StatWalkPath(AT_FDCWD, path.c_str(), st)) {
        // Only a path that is gone is missing; one whose folder cannot be
        // searched now keeps its rows.
        if (!LookupFoundNothing(errno)) {
          FolderNotRead(ExtractFileDir(path), errno);
          continue;
        }
        FRepository.MarkPathMissing(root.Id, TFSPaths::NormalizePath(path), FStatus.StartedUtc);
        // A linked folder's name gone: another link may name it now.
        for (const auto& [folder, name] : FLinkedFolders)
          if (name == path || StartsWith(name, path + "/")) FNeedsWholeRoot = true;
        continue;
      }
      if (!root.IncludeSystem && IsSystemMode(st.stx_mode)) continue;
      // The path's folder by the rule, as a walk of the root would meet it:
      // what the folder's owner writes is not this root's.
      THostFolderClaim folder;
      if (TFSPaths::NormalizePath(path) != TFSPaths::NormalizePath(root.RootPath))
        folder = Claims().ClaimOnPath(root.Id, ExtractFileDir(path));
      if (folder.Listed && !folder.MayEnter) continue;
      if (!folder.OwnerWrites(name, st.stx_mode)) WriteItem(MakeSnapshot(path, root, st));
      if (S_ISDIR(st.stx_mode) && root.Recursive && !folder.OwnerEnters(name, st.stx_mode))
        ScanDirectory(path, root, root.Recursive);
    }
    EnterDeferredLinks(root);
    HandOverLeftFolders(root);
  } catch (...) {
    FRefreshingPaths = false;
    FThroughLink = false;
    throw;
  }
  FRefreshingPaths = false;
  FThroughLink = false;
  FRepository.StampSeenItems(FStatus.StartedUtc);
}

void THostScanRunner::ReconcileFolders(const TFSIndexedRoot& root, const std::vector<std::string>& folders) {
  RefreshPathsAlone(root, folders);
  for (const std::string& folder : FUnreadFolders) FRepository.KeepItemsBelow(root.Id, folder);
  for (const std::string& folder : folders)
    FRepository.MarkUnseenBelow(root.Id, TFSPaths::NormalizePath(folder), FStatus.StartedUtc);
  SettleTypedItems(root, folders);
  TakeOverFolders(root, false);
}

void THostScanRunner::CheckpointProgress() {
  if (++FBatchCount < CHECKPOINT_ITEM_COUNT) return;
  if (std::chrono::steady_clock::now() - FLastCommit < std::chrono::milliseconds(CHECKPOINT_MIN_INTERVAL_MS)) return;
  if (!FRefreshingPaths) PersistStatus();
  CommitAndRestartTransaction();
  if (FCheckpointHook) FCheckpointHook();
  CheckForStopRequest();
  FBatchCount = 0;
}

void THostScanRunner::CommitPieceIfDue() {
  if (std::chrono::steady_clock::now() - FLastCommit < std::chrono::milliseconds(CHECKPOINT_MIN_INTERVAL_MS)) return;
  if (!FRefresh) PersistStatus();
  CommitAndRestartTransaction();
  if (FCheckpointHook) FCheckpointHook();
}

void THostScanRunner::BeginMeetingStrandedItems() {
  FMetStranded.clear();
  FStranded = THostItemHandOver(FDb).StrandedFiles();
}

void THostScanRunner::GiveStrandedItemsToMetOnes() {
  std::vector<THostItemHandOver::TMetItem> met = std::move(FMetStranded);
  FMetStranded.clear();
  if (!met.empty()) HandOverInPieces().GiveToMetItems(met);
}

void THostScanRunner::PersistStatus() {
  if (FLock && FLock->KeepNamed() == TLockFile::TKeep::Taken)
    throw EHostRunSuperseded("The scan's lock file " + FLock->Path() +
                             " was removed while the scan ran, and another scan of the index began meanwhile; this "
                             "scan stopped and left the index to it.");
  FStatus.UpdatedUtc = BuildUtcTimestamp();
  FRepository.SaveScanStatus(FStatus);
}

void THostScanRunner::PersistFailureAlone() noexcept {
  // The row's write in the scan's transaction may have needed a temporary
  // file (the sorts of a first scan's index builds spill there) where the
  // temporary folder has no room: the transaction goes, temporary storage
  // moves into memory, and the row alone is written, which needs room in
  // the index's log only. Where the index's disk has none left for even
  // that page, the room the scan kept is given back for it. Without them a
  // failed scan left a running row behind, reported later as a stale
  // heartbeat only.
  FBulkLoad.reset();
  for (bool roomGiven = false;;) {
    try {
      FTransaction.Rollback();
      FDb.Execute("PRAGMA temp_store = MEMORY");
      FTransaction.Start();
      PersistStatus();
      FTransaction.Commit();
      return;
    } catch (const std::exception& e) {
      FTransaction.Rollback();
      const bool full = FsSqliteSupport::IsFullDiskSqliteIssue(e.what());
      if (!roomGiven && full && FreeScanRoom(FDb.Path())) {
        roomGiven = true;
        continue;
      }
      // No room for the row even so (the disk was too full for the room
      // when the scan began): the room file's head holds it, for
      // scan-status, where the earlier scan's row went on saying it ran or
      // completed.
      if (full) NoteFailedScan(FDb.Path(), FStatus.StartedUtc, FStatus.FinishedUtc, FStatus.Message);
      return;
    }
  }
}

void THostScanRunner::RestartFailedTransaction() {
  // SQLite ends the transaction itself on some failures (a full disk): what it
  // held is gone, and the row's next write needs a transaction of its own.
  // One that still runs keeps what it holds, to be committed with the row.
  if (FTransaction.Active() && FDb.InTransaction()) return;
  FTransaction.Rollback();
  FTransaction.Start();
}

std::string THostScanRunner::Reason(const std::exception& error) const {
  return FsSqliteSupport::IsFullDiskSqliteIssue(error.what())
             ? FsSqliteSupport::DescribeFullDisk(FDb.Path(), error.what())
             : error.what();
}

void THostScanRunner::CommitAndRestartTransaction() {
  FTransaction.Commit();
  LetWaitingWritersIn(FDb.Path());
  FTransaction.Start();
  FLastCommit = std::chrono::steady_clock::now();
}

void THostScanRunner::IncrementError(const std::string& message, const std::string& reason) {
  FStatus.ErrorCount += 1;
  FStatus.Message = message;
  if (FStatus.Errors.size() < kScanErrorListLimit) FStatus.Errors.push_back(reason.empty() ? message : message + ": " + reason);
  // A runtime's refresh of a few paths has no scan row of its own: the
  // stored one is the last scan's.
  if (!FRefreshingPaths) PersistStatus();
  CommitAndRestartTransaction();
}

std::string ScanLockFileName(const std::string& databasePath) {
  return ResolvedFilePath(databasePath) + ".scan.lock";
}

std::unique_ptr<TLockFile> AnnounceWaitingWriter(const std::string& databasePath) {
  try {
    return TLockFile::Acquire(ScanLockFileName(databasePath), WAITING_WRITERS_LOCK_SLOT, TLockFile::TKind::Shared);
  } catch (const EError&) {
    return nullptr;
  }
}

bool WritersAreWaiting(const std::string& databasePath) {
  return TLockFile::Probe(ScanLockFileName(databasePath), WAITING_WRITERS_LOCK_SLOT) == TLockFile::TProbe::Held;
}

void LetWaitingWritersIn(const std::string& databasePath) {
  try {
    TLockFile::Acquire(ScanLockFileName(databasePath), WAITING_WRITERS_LOCK_SLOT, TLockFile::TKind::Exclusive);
  } catch (const EError&) {
    // No lock file, no announced writers: they wait on SQLite alone.
  }
}

const THostRootClaims& THostScanRunner::Claims() {
  if (!FClaims) FClaims.emplace(FRepository.LoadRoots());
  return *FClaims;
}

void THostScanRunner::CheckForStopRequest() {
  if (FHonorStopRequests && (EndAsked() || FRepository.StopRequested())) throw EHostScanInterrupted();
}

}  // namespace tarvon::fs
