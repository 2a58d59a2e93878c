#include "HostItemHandOver.h"

#include "filesearch/sharedcore/FsPaths.h"
#include "base/SafeFileOps.h"
#include "base/UtcTime.h"

#include <vector>

namespace tarvon::fs {

namespace {

// The items of a root (or of none) below a folder: their normalised paths
// run from "folder/" up to, not including, "folder0", "0" coming right after
// "/".
const char* const kBelowPlace =
    "root_id IS :root AND normalized_path >= :below AND normalized_path < :after";

void BindPlace(TSqliteStatement& q, const THostFolderPlace& place, const std::string& normalized) {
  q.BindOrNull(":root", place.RootId != 0, place.RootId)
      .Bind(":below", normalized + "/")
      .Bind(":after", normalized + "0");
}

}  // namespace

void THostItemHandOver::HandOver(const THostFolderPlace& from, const THostFolderPlace& to, bool moveItems) {
  const std::string fromFolder = TFSPaths::NormalizePath(from.Path);
  const std::string toFolder = TFSPaths::NormalizePath(to.Path);
  if (fromFolder.empty() || toFolder.empty() || fromFolder == toFolder) return;
  struct TGiving {
    std::int64_t Id;
    std::string Rest;  // below the folder, from its "/" on
  };
  std::vector<TGiving> giving;
  {
    TSqliteStatement q = FDb.Prepare(
        std::string("SELECT id, normalized_path FROM fs_item i WHERE ") + kBelowPlace +
        " AND (EXISTS (SELECT 1 FROM fs_item_tag WHERE item_id = i.id) OR EXISTS (SELECT 1 FROM fs_item_metadata "
        "WHERE item_id = i.id) OR EXISTS (SELECT 1 FROM fs_custom_field_value WHERE item_id = i.id) OR EXISTS "
        "(SELECT 1 FROM fs_metadata_value WHERE item_id = i.id))");
    BindPlace(q, from, fromFolder);
    while (q.Step()) giving.push_back({q.Int64(0), q.Text(1).substr(fromFolder.size())});
  }
  for (const TGiving& item : giving) {
    const std::string target = toFolder + item.Rest;
    if (!IsSameFile(fromFolder + item.Rest, target)) continue;
    TSqliteStatement find = FDb.Prepare("SELECT id FROM fs_item WHERE normalized_path = :path");
    find.Bind(":path", target);
    if (find.Step()) {
      MergeMetadata(item.Id, find.Int64(0));
    } else if (moveItems) {
      FDb.Prepare("UPDATE fs_item SET normalized_path = :path, display_path = :display, root_id = :root, "
                  "is_missing = 0, missing_since_utc = '', updated_utc = :now WHERE id = :id")
          .Bind(":path", target)
          .Bind(":display", to.Path + item.Rest)
          .BindOrNull(":root", to.RootId != 0, to.RootId)
          .Bind(":now", BuildUtcTimestamp())
          .Bind(":id", item.Id)
          .Execute();
    }
  }
}

void THostItemHandOver::MergeMetadata(std::int64_t from, std::int64_t to) {
  const auto run = [&](const char* sql) { FDb.Prepare(sql).Bind(":from", from).Bind(":to", to).Execute(); };
  run("INSERT OR IGNORE INTO fs_item_tag (item_id, tag_id) SELECT :to, tag_id FROM fs_item_tag WHERE item_id = :from");
  run("INSERT OR IGNORE INTO fs_custom_field_value (item_id, field_id, field_value, updated_utc) "
      "SELECT :to, field_id, field_value, updated_utc FROM fs_custom_field_value WHERE item_id = :from");
  run("INSERT OR IGNORE INTO fs_metadata_value (item_id, field_name, field_value, updated_utc) "
      "SELECT :to, field_name, field_value, updated_utc FROM fs_metadata_value WHERE item_id = :from");
  run("INSERT INTO fs_item_metadata (item_id, description, notes, keywords, category, importance, is_favorite, "
      "updated_utc) SELECT :to, description, notes, keywords, category, importance, is_favorite, updated_utc "
      "FROM fs_item_metadata WHERE item_id = :from ON CONFLICT(item_id) DO UPDATE SET "
      "description = CASE WHEN description = '' THEN excluded.description ELSE description END, "
      "notes = CASE WHEN notes = '' THEN excluded.notes ELSE notes END, "
      "keywords = CASE WHEN keywords = '' THEN excluded.keywords ELSE keywords END, "
      "category = CASE WHEN category = '' THEN excluded.category ELSE category END, "
      "importance = COALESCE(importance, excluded.importance), "
      "is_favorite = COALESCE(is_favorite, excluded.is_favorite), "
      "updated_utc = max(updated_utc, excluded.updated_utc)");
  for (const char* table : {"fs_item_tag", "fs_custom_field_value", "fs_metadata_value", "fs_item_metadata"})
    FDb.Prepare(std::string("DELETE FROM ") + table + " WHERE item_id = :from").Bind(":from", from).Execute();
}

std::int64_t THostItemHandOver::MarkIndexedElsewhere(const THostFolderPlace& place, const THostFolderPlace& seen,
                                                     const std::string& stamp) {
  const std::string folder = TFSPaths::NormalizePath(place.Path);
  const std::string seenFolder = TFSPaths::NormalizePath(seen.Path);
  if (folder.empty() || seenFolder.empty() || folder == seenFolder) return 0;
  // The rest of a path below the folder, from its "/" on: substr counts
  // characters as length does, and the folder's own end is a whole one.
  TSqliteStatement q = FDb.Prepare(
      std::string("UPDATE fs_item SET is_missing = 1, missing_since_utc = :stamp, updated_utc = :now WHERE ") +
      kBelowPlace + " AND is_missing = 0 AND EXISTS (SELECT 1 FROM fs_item s WHERE s.normalized_path = "
      ":seen || substr(fs_item.normalized_path, length(:folder) + 1) AND s.root_id IS :seen_root AND "
      "s.is_missing = 0)");
  BindPlace(q, place, folder);
  q.Bind(":stamp", stamp)
      .Bind(":now", BuildUtcTimestamp())
      .Bind(":folder", folder)
      .Bind(":seen", seenFolder)
      .BindOrNull(":seen_root", seen.RootId != 0, seen.RootId);
  q.Execute();
  return FDb.Changes();
}

}  // namespace tarvon::fs
