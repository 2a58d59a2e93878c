#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filesearch/sharedcore/FsDomainTypes.h"
#include "base/Sqlite.h"

namespace tarvon::fs::test {

// One item of a test index, stored as the scanner and the metadata editor
// store it. Empty texts leave the metadata and extraction rows out.
struct TTestItem {
  std::string Path{};          // display path
  TFSItemKind Kind = fsikFile;
  std::string NormalizedPath{};  // empty: the display path
  bool Missing = false;
  bool StoreNames = true;      // file_name and extension columns filled as a scan fills them
  std::string Description{}, Notes{}, Keywords{}, Category{};
  std::optional<std::int32_t> Importance{};
  std::optional<bool> Favorite{};
  bool WithMetadataRow = false;  // a metadata row even when every value above is empty
  std::vector<std::string> Tags{};
  std::vector<std::pair<std::string, std::string>> CustomValues{};
  std::string Title{}, Camera{}, ExifDate{}, Preview{};
};

// A fresh index database at path, in this build's schema.
class TTestIndex {
public:
  explicit TTestIndex(const std::string& path);
  std::int64_t Add(const TTestItem& item);
  TSqliteDatabase& Db() { return FDb; }

private:
  std::int64_t TagId(const std::string& name);
  std::int64_t FieldId(const std::string& name);
  TSqliteDatabase FDb;
};

// Drops the search's indexes with everything of them (or only the metadata
// index), as a database of an earlier build lacks them.
void DropSearchIndexes(TSqliteDatabase& db, bool metadataOnly = false);
// A statement that adds count items: paths in 97 folders, names such as
// "report_12.pdf", "invoice_13.pdf" and "summary_14.pdf".
std::string AddManyItemsSql(int count);

}  // namespace tarvon::fs::test
