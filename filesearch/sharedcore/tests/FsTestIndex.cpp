/*
 * Builds index databases for tests by writing rows straight into the schema's tables. The
 * constructor has to prepare the schema first; after that the item row comes first for each item,
 * because its id keys the metadata, extraction, tag and custom value rows that follow. Tags and
 * custom fields are created by name on first use and shared by later items. The two free functions
 * work apart from the class: one strips the search indexes from an open database, the other gives
 * the SQL text for a bulk insert.
 */
#include "FsTestIndex.h"

#include "filesearch/sharedcore/FsSchema.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "base/FileIo.h"

namespace tarvon::fs::test {

namespace {
// One fixed stamp for the created and updated columns bound from here, so stored rows do not
// depend on the clock.
const char* const kUtc = "2024-05-01T10:00:00Z";
}

TTestIndex::TTestIndex(const std::string& path) : FDb(path) {
  FDb.ApplyStandardPragmas();
  TFSSchema::EnsureSchema(FDb);
}

// The id is read back by name, not taken from the last insert: an ignored INSERT leaves SQLite's
// last row id at some earlier row.
std::int64_t TTestIndex::TagId(const std::string& name) {
  TSqliteStatement insert = FDb.Prepare("INSERT OR IGNORE INTO fs_tag (tag_name) VALUES (?)");
  insert.Bind(1, name).Execute();
  TSqliteStatement find = FDb.Prepare("SELECT id FROM fs_tag WHERE tag_name = ?");
  find.Bind(1, name).Step();
  return find.Int64(0);
}

// Works as TagId does. The field's name doubles as its display name, and its kind is 'text'
// whatever value is stored later.
std::int64_t TTestIndex::FieldId(const std::string& name) {
  TSqliteStatement insert = FDb.Prepare(
      "INSERT OR IGNORE INTO fs_custom_field (field_name, display_name, field_kind, created_utc) "
      "VALUES (?, ?, 'text', ?)");
  insert.Bind(1, name).Bind(2, name).Bind(3, kUtc).Execute();
  TSqliteStatement find = FDb.Prepare("SELECT id FROM fs_custom_field WHERE field_name = ?");
  find.Bind(1, name).Step();
  return find.Int64(0);
}

std::int64_t TTestIndex::Add(const TTestItem& item) {
  std::string fileName = item.StoreNames ? ExtractFileName(item.Path) : "";
  std::string extension = item.StoreNames ? FsNormalizeExtension(ExtractFileExt(fileName)) : "";
  TSqliteStatement insert = FDb.Prepare(
      "INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc, file_name, "
      "extension, is_missing) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // The numbers follow the order of the column list above, so a column added in the middle shifts
  // those after it.
  insert.Bind(1, item.NormalizedPath.empty() ? item.Path : item.NormalizedPath)
      .Bind(2, item.Path)
      .Bind(3, static_cast<int>(item.Kind))
      .Bind(4, kUtc)
      .Bind(5, kUtc)
      .Bind(6, fileName)
      .Bind(7, extension)
      .Bind(8, item.Missing)
      .Execute();
  // Read before any other insert: the metadata and tag rows below would move the last row id.
  std::int64_t id = FDb.LastInsertRowId();

  // Importance and Favorite count by presence, not value: an importance of 0 or a favorite of
  // false still makes a row.
  bool metadata = item.WithMetadataRow || !item.Description.empty() || !item.Notes.empty() ||
                  !item.Keywords.empty() || !item.Category.empty() || item.Importance || item.Favorite;
  if (metadata) {
    TSqliteStatement m = FDb.Prepare(
        "INSERT INTO fs_item_metadata (item_id, description, notes, keywords, category, importance, is_favorite, "
        "updated_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    m.Bind(1, id).Bind(2, item.Description).Bind(3, item.Notes).Bind(4, item.Keywords).Bind(5, item.Category);
    // NULL keeps "not set" apart from a stored 0; the favorite flag below does the same with
    // false.
    if (item.Importance) m.Bind(6, *item.Importance);
    else m.BindNull(6);
    if (item.Favorite) m.Bind(7, *item.Favorite);
    else m.BindNull(7);
    m.Bind(8, kUtc).Execute();
  }
  if (!item.Title.empty() || !item.Camera.empty() || !item.ExifDate.empty() || !item.Preview.empty()) {
    TSqliteStatement e = FDb.Prepare(
        "INSERT INTO fs_extracted_metadata (item_id, extractor_kind, title_like, text_preview, exif_date_utc, "
        "camera_model) VALUES (?, 'text', ?, ?, ?, ?)");
    e.Bind(1, id).Bind(2, item.Title).Bind(3, item.Preview).Bind(4, item.ExifDate).Bind(5, item.Camera).Execute();
  }
  for (const std::string& tag : item.Tags) {
    TSqliteStatement t = FDb.Prepare("INSERT INTO fs_item_tag (item_id, tag_id) VALUES (?, ?)");
    t.Bind(1, id).Bind(2, TagId(tag)).Execute();
  }
  for (const auto& [name, value] : item.CustomValues) {
    TSqliteStatement v = FDb.Prepare(
        "INSERT INTO fs_custom_field_value (item_id, field_id, field_value, updated_utc) VALUES (?, ?, ?, ?)");
    v.Bind(1, id).Bind(2, FieldId(name)).Bind(3, value).Bind(4, kUtc).Execute();
  }
  return id;
}

// The triggers are dropped by name, since SQLite removes with a table only the triggers attached
// to it, not those on other tables that write to it. The names are collected before the first
// drop, so the catalog is not changed while it is being read.
void DropSearchIndexes(TSqliteDatabase& db, bool metadataOnly) {
  std::vector<std::string> triggers;
  TSqliteStatement find =
      db.Prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND (name GLOB ? OR name GLOB ?)");
  find.Bind(1, "fs_item_meta_*").Bind(2, metadataOnly ? "" : "fs_item_name_*");
  while (find.Step()) triggers.push_back(find.Text(0));
  for (const std::string& trigger : triggers) db.Execute("DROP TRIGGER " + trigger);
  std::vector<const char*> tables = {TFSSearchIndex::kMetadataIndexTable, TFSSearchIndex::kMetadataChangeTable,
                                     TFSSearchIndex::kMetadataIndexBuildTable};
  if (!metadataOnly)
    tables.insert(tables.end(), {TFSSearchIndex::kNameIndexTable, TFSSearchIndex::kNameChangeTable,
                                 TFSSearchIndex::kNameIndexBuildTable});
  // Without IF EXISTS a missing table is an SQL error, so a metadata-only drop cannot be followed
  // by a full one on the same database.
  for (const char* table : tables) db.Execute(std::string("DROP TABLE ") + table);
}

// Item 100 gets the path "/s/3/invoice_100.pdf" (100 % 97 = 3, 100 % 3 = 1). The file name starts
// after the second folder's slash: from position 4 that slash is character 2, and 2 + 4 = 6 is the
// "i" of "invoice". The first row is made before the count is tested, so a count of 0 still adds
// one item.
std::string AddManyItemsSql(int count) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO fs_item (normalized_path, display_path, item_kind, file_name, extension, created_utc, "
         "updated_utc) SELECT p, p, 1, substr(p, instr(substr(p, 4), '/') + 4), 'pdf', 'x', 'x' FROM (SELECT '/s/' "
         "|| (i % 97) || '/' || CASE i % 3 WHEN 0 THEN 'report' WHEN 1 THEN 'invoice' ELSE 'summary' END || '_' "
         "|| i || '.pdf' AS p FROM n);";
}

}  // namespace tarvon::fs::test
