#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HostExtractionRepository.h"
#include "filesearch/sharedcore/FsIndexedRootService.h"
#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// The worker's access to the root table, the items a scan writes and the
// single-row state tables fs_scan_state and fs_runtime_state, through which
// worker runs learn of each other. Borrows the run's connection; never
// starts, commits or rolls back: the caller decides when the work becomes
// visible to other runs.
// An item row as a scan compares it, with its extraction job.
struct THostStoredItem {
  std::int64_t Id = 0;
  std::string NormalizedPath, DisplayPath, FileName, Extension, CreatedUtc, ModifiedUtc;
  std::int64_t Kind = 0;
  bool HasRootId = false, HasSize = false;
  std::int64_t RootId = 0, SizeBytes = 0;
  bool IsHidden = false, IsSystem = false, IsMissing = false;
  THostStoredJob Job;

  // Whether the row already holds what the snapshot says (the access time
  // aside), so that a scan leaves it unwritten.
  bool Holds(const TFSFileSystemItemSnapshot& snapshot) const;
};

class THostIndexingRepository : public IFSIndexedRootRepository {
public:
  explicit THostIndexingRepository(TSqliteDatabase& db) : FDb(db), FStatements(db) {}

  std::vector<TFSIndexedRoot> LoadRoots() override;
  // Every root when scanEnabledOnly is false, else the enabled ones; root-path order.
  std::vector<TFSIndexedRoot> LoadEnabledRoots(bool scanEnabledOnly);
  std::optional<TFSIndexedRoot> LoadRootById(std::int64_t rootId);
  std::int64_t FindRootIdByNormalizedPath(const std::string& normalizedPath);  // 0 when none
  std::int64_t InsertRoot(const TFSIndexedRoot& root);
  void UpdateRoot(const TFSIndexedRoot& root);  // no row changes when the id names none
  void ReplaceRoots(std::vector<TFSIndexedRoot>& roots) override;

  // The item a scan saw, written only when it differs from the stored row
  // (the access time aside): an unchanged tree costs no writes. itemId is the
  // row's id; inserted or updated tell what was written, neither when nothing.
  // The id is also remembered as seen by this scan (see MarkMissingItems).
  void UpsertScannedItem(const TFSFileSystemItemSnapshot& snapshot, const std::string& seenUtc,
                         std::int64_t& itemId, bool& inserted, bool& updated);
  std::int64_t FindItemId(const std::string& normalizedPath);  // 0 when none
  // Whether any item, missing ones included, carries the root's id or lies
  // at or below its path (another root's, or one the metadata editor made).
  bool RootHoldsItems(std::int64_t rootId, const std::string& rootPath);
  // When the root is no longer stored (removed while a walk of it ran), its
  // items lose their root as the removal gave the others (they stay live,
  // with their metadata): true. False, changing nothing, while it is stored.
  bool ReleaseItemsOfRemovedRoot(std::int64_t rootId);
  // Forgets the items seen so far (and the stored items read); a root's walk
  // starts with it.
  void BeginSeenItems();
  // Starts reading the stored items at or below the root's path, with their
  // jobs, for a walk that then compares each item it finds (FindStoredItem)
  // rather than looking it up alone: they are read in path order, a bounded
  // batch at a time from where the walk has come to, so a walk in path order
  // reads each stored item once, whatever the size of the root.
  void ReadStoredItems(const std::string& rootPath);
  // The stored item at that normalised path, or nullptr (also before
  // ReadStoredItems); valid until the next call. A path behind the batch (a
  // walk out of path order, a linked folder) is looked up alone.
  const struct THostStoredItem* FindStoredItem(const std::string& normalizedPath);
  // Remembers an item as seen by the walk without writing it.
  void MarkSeen(std::int64_t itemId);
  // Puts the items seen so far into temp.fs_scan_seen, for a statement that reads it.
  void FlushSeenItems();
  // Remembers every item from that id on as seen: the items a bulk load
  // just added.
  void MarkSeenFrom(std::int64_t firstId);
  // Sets last_seen_utc of every item seen since BeginSeenItems to seenUtc, in
  // one statement: unchanged items are not rewritten while the walk runs, yet
  // their stamp must still name the last scan that saw them.
  void StampSeenItems(const std::string& seenUtc);
  // Marks the root's items that the walk since BeginSeenItems did not see as
  // missing since scanStamp; items already missing keep their first time.
  std::int64_t MarkMissingItems(std::int64_t rootId, const std::string& scanStamp);
  // Marks the root's items below that normalised path (not the path itself)
  // that were not seen since BeginSeenItems as missing since scanStamp.
  std::int64_t MarkUnseenBelow(std::int64_t rootId, const std::string& normalizedPath, const std::string& scanStamp);
  // Counts the root's items below that normalised path as seen by the walk
  // since BeginSeenItems (without stamping them: call after StampSeenItems),
  // so that a folder the walk could not read does not make them missing.
  void KeepItemsBelow(std::int64_t rootId, const std::string& normalizedPath);
  // Marks the root's item at that normalised path, and every item below it,
  // as missing since scanStamp (items already missing keep their first time).
  std::int64_t MarkPathMissing(std::int64_t rootId, const std::string& normalizedPath, const std::string& scanStamp);

  // Row 1 of fs_scan_state; defaults (idle, zeros) when the row is missing.
  TFSScanStatus LoadScanStatus();
  // Upserts row 1; current_root_id NULL for 0; updated_utc now when empty.
  void SaveScanStatus(const TFSScanStatus& status);
  // Row 1 of fs_runtime_state; defaults when the row is missing.
  TFSRuntimeStatus LoadRuntimeStatus();
  // Upserts row 1 with updated_utc now.
  void SaveRuntimeStatus(const TFSRuntimeStatus& status);

  // The row's request, or one a stop left in the runtime's stop flag (see
  // HostRuntimeStopFlag.h) when the disk had no room for the row.
  bool StopRequested();
  // Sets the stop flag and the message "Stop requested.".
  void RequestRuntimeStop();
  void ClearRuntimeStopRequested();

private:
  // The root's items below normalizedPath (and at it, withPath), those seen
  // since BeginSeenItems left out when unseenOnly, marked missing.
  std::int64_t MarkMissingBelow(std::int64_t rootId, const std::string& normalizedPath, const std::string& scanStamp,
                                bool withPath, bool unseenOnly);
  TSqliteDatabase& FDb;
  // Statements a walk runs per item, prepared once.
  TSqliteStatementCache FStatements;
  // ReadStoredItems' scope, and its current batch: every stored item from
  // FStoredFrom on, in path order, up to the batch's last (or to the scope's
  // end when FStoredToEnd).
  bool FReadingStored = false;
  std::string FStoredPath, FStoredPrefix, FStoredEnd, FStoredFrom;
  bool FStoredToEnd = false;
  std::vector<THostStoredItem> FStoredItems;
  THostStoredItem FLookedUp;  // an item looked up alone
  const THostStoredItem* LookUpStoredItem(const std::string& normalizedPath);
  // Items seen but not yet in temp.fs_scan_seen: a statement per item cost a
  // sixth of a rescan, so they go in at once before the table is read.
  std::vector<std::int64_t> FSeenIds;
};

}  // namespace tarvon::fs
