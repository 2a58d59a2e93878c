/*
 * Remembers, per item id, which file on disk the item's path led to (resolved path, device and
 * inode) and which texts were typed for its fields, with the name they were typed on. FileAt takes
 * the identity from the disk; RecordFile stores it, RecordedFile reads it back, and LeadsTo
 * compares such an identity with what a path leads to now.
 */
#include "HostItemFacts.h"

#include "base/FileIo.h"

#include <sys/stat.h>
#include <vector>

namespace tarvon::fs {

// Follows symbolic links, so a link yields its target's identity. A path that can't be reached or
// resolved gives nullopt.
std::optional<THostItemFile> THostItemFacts::FileAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::string real = ResolvedPath(path);
  if (real.empty()) return std::nullopt;
  return THostItemFile {real, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void THostItemFacts::RecordFile(std::int64_t itemId) {
  TSqliteStatement& path = FStatements.Get("SELECT normalized_path FROM fs_item WHERE id = :id");
  path.Bind(":id", itemId);
  if (!path.Step()) return;
  const std::optional<THostItemFile> file = FileAt(path.Text(0));
  // An unreachable file leaves an earlier recorded identity in place.
  if (!file) return;
  // The WHERE on the upsert leaves a row with the same three values unwritten.
  FStatements.Get("INSERT INTO fs_item_file (item_id, real_path, device, inode) VALUES (:id, :real, :device, :inode) "
                  "ON CONFLICT(item_id) DO UPDATE SET real_path = excluded.real_path, device = excluded.device, "
                  "inode = excluded.inode WHERE real_path <> excluded.real_path OR device <> excluded.device OR "
                  "inode <> excluded.inode")
      .Bind(":id", itemId)
      .Bind(":real", file->RealPath)
      .Bind(":device", static_cast<std::int64_t>(file->Device))
      .Bind(":inode", static_cast<std::int64_t>(file->Inode))
      .Execute();
}

// An empty path covers the whole root. The ids are collected before RecordFile runs, so that the
// table is not written while the query is still stepping.
void THostItemFacts::RecordFilesOfTypedItems(std::int64_t rootId, const std::string& path) {
  std::vector<std::int64_t> ids;
  {
    // Below a path: from "path/" up to, not including, "path0", "0" coming
    // right after "/".
    TSqliteStatement& q = FStatements.Get(
        std::string("SELECT id FROM fs_item WHERE root_id = :root AND is_missing = 0 AND id IN (SELECT item_id FROM "
                    "fs_item_tag UNION SELECT item_id FROM fs_item_metadata UNION SELECT item_id FROM "
                    "fs_custom_field_value UNION SELECT item_id FROM fs_metadata_value)") +
        (path.empty() ? ""
                      : " AND (normalized_path = :path OR (normalized_path >= :below AND normalized_path < :after))"));
    q.Bind(":root", rootId);
    // For "/" the bounds become "/" and "0"; without this they would be "//" and "/0", which leave
    // out "/home".
    const std::string folder = path == "/" ? "" : path;
    if (!path.empty()) q.Bind(":path", path).Bind(":below", folder + "/").Bind(":after", folder + "0");
    while (q.Step()) ids.push_back(q.Int64(0));
  }
  for (const std::int64_t id : ids) RecordFile(id);
}

std::optional<THostItemFile> THostItemFacts::RecordedFile(std::int64_t itemId) {
  TSqliteStatement& q = FStatements.Get("SELECT real_path, device, inode FROM fs_item_file WHERE item_id = :id");
  q.Bind(":id", itemId);
  if (!q.Step()) return std::nullopt;
  return THostItemFile {q.Text(0), static_cast<std::uint64_t>(q.Int64(1)), static_cast<std::uint64_t>(q.Int64(2))};
}

bool THostItemFacts::LeadsTo(const std::string& path, const THostItemFile& file) {
  const std::optional<THostItemFile> now = FileAt(path);
  // Device and inode alone would also match another hard link to the same file, hence the resolved
  // path too.
  return now && now->Device == file.Device && now->Inode == file.Inode && now->RealPath == file.RealPath;
}

// An empty typed_on marks a joined text, as SetTypedTexts stores it.
std::map<std::string, THostTypedText> THostItemFacts::TypedTexts(std::int64_t itemId) {
  std::map<std::string, THostTypedText> texts;
  TSqliteStatement& q = FStatements.Get("SELECT field, typed_text, typed_on FROM fs_item_typed WHERE item_id = :id");
  q.Bind(":id", itemId);
  while (q.Step()) texts[q.Text(0)] = {q.Text(1), q.Text(2), q.Text(2).empty()};
  return texts;
}

// Replaces the item's whole set: fields absent from texts lose their row.
void THostItemFacts::SetTypedTexts(std::int64_t itemId, const std::string& ownName,
                                   const std::map<std::string, THostTypedText>& texts) {
  FStatements.Get("DELETE FROM fs_item_typed WHERE item_id = :id").Bind(":id", itemId).Execute();
  for (const auto& [field, text] : texts) {
    // With ownName "a.txt", an unjoined text typed on "a.txt" gets no row, while one typed on
    // "b.txt" does.
    if (text.Value.empty() || (!text.Joined && text.Name == ownName)) continue;
    FStatements.Get("INSERT INTO fs_item_typed (item_id, field, typed_text, typed_on) VALUES (:id, :field, :text, :on)")
        .Bind(":id", itemId)
        .Bind(":field", field)
        .Bind(":text", text.Value)
        .Bind(":on", text.Joined ? std::string() : text.Name)
        .Execute();
  }
}

// Tags and metadata of the item stay; only these two tables are cleared.
void THostItemFacts::Forget(std::int64_t itemId) {
  for (const char* table : {"fs_item_typed", "fs_item_file"})
    FStatements.Get(std::string("DELETE FROM ") + table + " WHERE item_id = :id").Bind(":id", itemId).Execute();
}

}  // namespace tarvon::fs
