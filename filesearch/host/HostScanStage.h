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

  // While it lives, the connection reads the staged items, in the order
  // appended, as the table kTableName: the item columns of fs_item
  // (normalized_path ... last_seen_utc), source_change_key and
  // extractor_kind (as FsExtractorKindToString names it), each row's rowid
  // its place (1 for the first). Items appended meanwhile are read too.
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
};

}  // namespace tarvon::fs
