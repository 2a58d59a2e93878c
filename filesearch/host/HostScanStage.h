#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filesearch/sharedcore/FsIndexingTypes.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// The items a first scan's walk found, staged for its bulk load: appended
// to a file without a name in SQLite's temporary folder (the index's own
// folder, see THostSqliteConfig), the run's own, which no other program sees
// and which goes with the run, also when it is killed.
// The file grows with the tree; memory does not. One thread.
//
// Failures throw EError with the system's reason: a full disk under the
// folder is "No space left on device".
class THostScanStage {
public:
  THostScanStage();
  ~THostScanStage();
  THostScanStage(const THostScanStage&) = delete;
  THostScanStage& operator=(const THostScanStage&) = delete;

  void Append(const TFSFileSystemItemSnapshot& snapshot, const std::string& seenUtc);
  std::int64_t Count() const { return FCount; }
  // Drops every staged item.
  void Clear();
  // The staged items from the first, in the order appended.
  void Read(const std::function<void(const TFSFileSystemItemSnapshot&, const std::string& seenUtc)>& visit);

  // A window is a run of count items from the place first (1 for the first
  // item), where first - 1 is a multiple of kWindowStep: the stage notes
  // where each such item begins, so a window is read from its start without
  // reading what lies before it.
  static constexpr std::int64_t kWindowStep = 4096;
  // The items of the window, in the order appended. Throws EError for a
  // window that does not start at a step.
  void ReadWindow(std::int64_t first, std::int64_t count,
                  const std::function<void(const TFSFileSystemItemSnapshot&, const std::string& seenUtc)>& visit);
  // The window the table below reads; every staged item (the default) when
  // count is 0.
  void SetTableWindow(std::int64_t first, std::int64_t count);
  std::int64_t TableFirst() const { return FTableFirst; }
  std::int64_t TableCount() const { return FTableCount; }

  // While it lives, the connection reads the staged items of the table
  // window, in the order appended, as the table kTableName: the item columns
  // of fs_item (normalized_path ... last_seen_utc), source_change_key and
  // extractor_kind (as FsExtractorKindToString names it), each row's rowid
  // its place among all staged items (1 for the first).
  class TTable {
  public:
    TTable(TSqliteDatabase& db, THostScanStage& stage);
    ~TTable();
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

  private:
    TSqliteDatabase& FDb;
  };
  static constexpr const char* kTableName = "fs_scan_stage";

private:
  friend class TStageReader;
  void Flush();

  std::string FFolder;
  int FFile = -1;
  std::vector<char> FBuffer;  // appended, not yet in the file
  std::int64_t FCount = 0;
  std::int64_t FWritten = 0;  // bytes in the file
  // Where the items at places 1, 1 + kWindowStep, ... begin in the file.
  std::vector<std::int64_t> FWindowStarts;
  std::int64_t FTableFirst = 1, FTableCount = 0;
};

}  // namespace tarvon::fs
