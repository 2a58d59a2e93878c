#include "HostItemHandOver.h"

#include "filesearch/sharedcore/FsPaths.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/UtcTime.h"

#include <algorithm>
#include <optional>
#include <set>
#include <sys/stat.h>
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

// Items of no walk: of no root, or of a disabled one.
const char* const kOfNoWalk =
    "(root_id IS NULL OR root_id IN (SELECT id FROM fs_indexed_root WHERE is_enabled = 0))";

// A text that an earlier join made: it names where its first part was typed.
bool IsJoined(const std::string& text) { return text.size() > 3 && text[0] == '[' && text.find("] ") != std::string::npos; }

std::string Marked(const std::string& text, const std::string& name) {
  return IsJoined(text) ? text : "[" + name + "] " + text;
}

// What a person typed on one item, as the editor reads it.
struct TTyped {
  std::string Name;  // the name its texts were typed on: the item's display path, or a giver's
  bool HasRow = false;
  std::string Description, Notes, Keywords, Category, Updated;
  std::optional<std::int64_t> Importance;
  std::optional<bool> Favorite;
  bool Any() const {
    return HasRow || !Description.empty() || !Notes.empty();
  }
  std::string Values;  // the custom field values, by field
  // Whether it holds anything a join marks with a name.
  bool AnyMarked() const {
    return !Description.empty() || !Notes.empty() || !Keywords.empty() || !Category.empty() || Importance ||
           !Values.empty();
  }
  std::string Marks() const {
    return Description + '\x1f' + Notes + '\x1f' + Keywords + '\x1f' + Category + '\x1f' +
           (Importance ? std::to_string(*Importance) : "") + '\x1f' + Values;
  }
};

// Texts handed to an item that held none still carry the name they were
// typed on, for this connection's later joins: a file reached by two links
// whose folder becomes a root takes the first link's texts, then meets the
// second's, and each is marked with its own link's name, not with the
// taker's. A text changed since (the editor saved it) is the taker's own.
void EnsureTypedNames(TSqliteDatabase& db) {
  db.Execute("CREATE TEMP TABLE IF NOT EXISTS fs_typed_name (item_id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
             "texts TEXT NOT NULL)");
}

TTyped LoadTyped(TSqliteDatabase& db, std::int64_t id) {
  TTyped t;
  TSqliteStatement name = db.Prepare("SELECT display_path FROM fs_item WHERE id = :id");
  name.Bind(":id", id);
  if (name.Step()) t.Name = name.Text(0);
  TSqliteStatement row = db.Prepare(
      "SELECT description, notes, keywords, category, importance, is_favorite, updated_utc FROM fs_item_metadata "
      "WHERE item_id = :id");
  row.Bind(":id", id);
  if (row.Step()) {
    t.HasRow = true;
    t.Description = row.Text(0);
    t.Notes = row.Text(1);
    t.Keywords = row.Text(2);
    t.Category = row.Text(3);
    if (!row.IsNull(4)) t.Importance = row.Int64(4);
    if (!row.IsNull(5)) t.Favorite = row.Bool(5);
    t.Updated = row.Text(6);
  } else {
    // Saved only by the first schema's editor: read as the editor reads it.
    TSqliteStatement legacy =
        db.Prepare("SELECT field_name, field_value, updated_utc FROM fs_metadata_value WHERE item_id = :id");
    legacy.Bind(":id", id);
    while (legacy.Step()) {
      const std::string field = legacy.Text(0);
      if (field == "title" && t.Description.empty()) t.Description = legacy.Text(1);
      else if (field == "notes" && t.Notes.empty()) t.Notes = legacy.Text(1);
      else continue;
      t.Updated = std::max(t.Updated, legacy.Text(2));
    }
  }
  TSqliteStatement values = db.Prepare(
      "SELECT group_concat(field_id || '=' || field_value, char(30)) FROM (SELECT field_id, field_value FROM "
      "fs_custom_field_value WHERE item_id = :id ORDER BY field_id)");
  values.Bind(":id", id);
  if (values.Step() && !values.IsNull(0)) t.Values = values.Text(0);
  TSqliteStatement typedOn = db.Prepare("SELECT name FROM temp.fs_typed_name WHERE item_id = :id AND texts = :texts");
  typedOn.Bind(":id", id).Bind(":texts", t.Marks());
  if (typedOn.Step()) t.Name = typedOn.Text(0);
  return t;
}

}  // namespace

std::string JoinTypedTexts(const std::string& kept, const std::string& keptName, const std::string& given,
                           const std::string& givenName) {
  if (given.empty() || given == kept) return kept;
  if (kept.empty()) return given;
  const std::string givenPart = Marked(given, givenName);
  if (kept.find(givenPart) != std::string::npos) return kept;
  return Marked(kept, keptName) + "\n" + givenPart;
}

void THostItemHandOver::HandOver(const THostFolderPlace& from, const THostFolderPlace& to, TMode mode,
                                 const THostRootClaims* rule) {
  const std::string fromFolder = TFSPaths::NormalizePath(from.Path);
  const std::string toFolder = TFSPaths::NormalizePath(to.Path);
  if (fromFolder.empty() || toFolder.empty() || fromFolder == toFolder) return;
  struct TGiving {
    std::int64_t Id;
    std::string Rest;  // below the folder, from its "/" on
  };
  std::vector<TGiving> giving;
  {
    // What the leaving walk saw again is still its own.
    const bool unseenOnly = mode == TMode::Leave && from.RootId != 0;
    TSqliteStatement q = FDb.Prepare(
        std::string("SELECT id, normalized_path FROM fs_item i WHERE ") + kBelowPlace +
        (unseenOnly ? " AND id NOT IN (SELECT id FROM temp.fs_scan_seen)" : "") +
        (mode == TMode::TakeStranded ? std::string(" AND (is_missing = 1 OR ") + kOfNoWalk + ")" : "") +
        " AND (EXISTS (SELECT 1 FROM fs_item_tag WHERE item_id = i.id) OR EXISTS (SELECT 1 FROM fs_item_metadata "
        "WHERE item_id = i.id) OR EXISTS (SELECT 1 FROM fs_custom_field_value WHERE item_id = i.id) OR EXISTS "
        "(SELECT 1 FROM fs_metadata_value WHERE item_id = i.id))");
    BindPlace(q, from, fromFolder);
    while (q.Step()) giving.push_back({q.Int64(0), q.Text(1).substr(fromFolder.size())});
  }
  struct stat gone {};
  if (mode == TMode::Renamed && ::lstat(fromFolder.c_str(), &gone) == 0) return;
  for (const TGiving& item : giving) {
    const std::string target = toFolder + item.Rest;
    if (mode != TMode::Renamed && !IsSameFile(fromFolder + item.Rest, target)) continue;
    if (mode == TMode::Leave && rule) {
      struct stat st {};
      if (::stat(target.c_str(), &st) != 0) continue;
      // Where a root lists the file's folder by real paths, the name it
      // gives; where only links lead there, one the owner's walk may reach
      // (it names the folder there, or hands on from there what it holds
      // under a second name).
      const std::optional<std::string> name = rule->IndexNameOf(ResolvedPath(target), st.st_mode);
      if (name ? TFSPaths::NormalizePath(*name) != target : !rule->MayWalkTo(to.RootId, item.Rest.substr(1))) continue;
    }
    // A walk taking a folder over gives to what it wrote, never to an item
    // of its own it did not see (missing by now), where nobody finds it.
    TSqliteStatement find = FDb.Prepare(mode != TMode::Leave
                                            ? "SELECT id FROM fs_item WHERE normalized_path = :path AND is_missing = 0"
                                            : "SELECT id FROM fs_item WHERE normalized_path = :path");
    find.Bind(":path", target);
    if (find.Step()) {
      if (find.Int64(0) != item.Id) MergeMetadata(item.Id, find.Int64(0));
    } else if (mode == TMode::Leave) {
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
  EnsureTypedNames(FDb);
  const TTyped giver = LoadTyped(FDb, from);
  TTyped taker = LoadTyped(FDb, to);
  if (giver.Any()) {
    TTyped merged = taker;
    merged.Description = JoinTypedTexts(taker.Description, taker.Name, giver.Description, giver.Name);
    merged.Notes = JoinTypedTexts(taker.Notes, taker.Name, giver.Notes, giver.Name);
    merged.Keywords = JoinTypedTexts(taker.Keywords, taker.Name, giver.Keywords, giver.Name);
    merged.Category = JoinTypedTexts(taker.Category, taker.Name, giver.Category, giver.Name);
    if (giver.Importance && taker.Importance && *giver.Importance != *taker.Importance) {
      // One number stays; the other is said in the notes, with its name.
      const bool giverHigher = *giver.Importance > *taker.Importance;
      const TTyped& lower = giverHigher ? taker : giver;
      merged.Importance = std::max(*giver.Importance, *taker.Importance);
      const std::string said = "importance " + std::to_string(*lower.Importance);
      merged.Notes = merged.Notes.empty() ? Marked(said, lower.Name)
                                          : JoinTypedTexts(merged.Notes, taker.Name, said, lower.Name);
    } else if (!taker.Importance) {
      merged.Importance = giver.Importance;
    }
    if (giver.Favorite) merged.Favorite = *giver.Favorite || merged.Favorite.value_or(false);
    merged.Updated = std::max(taker.Updated, giver.Updated);
    FDb.Prepare("INSERT INTO fs_item_metadata (item_id, description, notes, keywords, category, importance, "
                "is_favorite, updated_utc) VALUES (:id, :description, :notes, :keywords, :category, :importance, "
                ":favorite, :updated) ON CONFLICT(item_id) DO UPDATE SET description = excluded.description, "
                "notes = excluded.notes, keywords = excluded.keywords, category = excluded.category, "
                "importance = excluded.importance, is_favorite = excluded.is_favorite, "
                "updated_utc = excluded.updated_utc")
        .Bind(":id", to)
        .Bind(":description", merged.Description)
        .Bind(":notes", merged.Notes)
        .Bind(":keywords", merged.Keywords)
        .Bind(":category", merged.Category)
        .BindOrNull(":importance", merged.Importance.has_value(), merged.Importance.value_or(0))
        .BindOrNull(":favorite", merged.Favorite.has_value(), merged.Favorite.value_or(false))
        .Bind(":updated", merged.Updated.empty() ? BuildUtcTimestamp() : merged.Updated)
        .Execute();
  }
  FDb.Prepare("INSERT OR IGNORE INTO fs_item_tag (item_id, tag_id) SELECT :to, tag_id FROM fs_item_tag WHERE "
              "item_id = :from")
      .Bind(":from", from)
      .Bind(":to", to)
      .Execute();
  {
    TSqliteStatement values = FDb.Prepare(
        "SELECT g.field_id, g.field_value, g.updated_utc, t.field_value, t.updated_utc FROM fs_custom_field_value g "
        "LEFT JOIN fs_custom_field_value t ON t.item_id = :to AND t.field_id = g.field_id WHERE g.item_id = :from");
    values.Bind(":from", from).Bind(":to", to);
    while (values.Step()) {
      const std::string value =
          values.IsNull(3) ? values.Text(1) : JoinTypedTexts(values.Text(3), taker.Name, values.Text(1), giver.Name);
      FDb.Prepare("INSERT INTO fs_custom_field_value (item_id, field_id, field_value, updated_utc) VALUES (:to, "
                  ":field, :value, :updated) ON CONFLICT(item_id, field_id) DO UPDATE SET field_value = "
                  "excluded.field_value, updated_utc = excluded.updated_utc")
          .Bind(":to", to)
          .Bind(":field", values.Int64(0))
          .Bind(":value", value)
          .Bind(":updated", std::max(values.Text(2), values.IsNull(4) ? std::string() : values.Text(4)))
          .Execute();
    }
  }
  for (const char* table : {"fs_item_tag", "fs_custom_field_value", "fs_metadata_value", "fs_item_metadata"})
    FDb.Prepare(std::string("DELETE FROM ") + table + " WHERE item_id = :from").Bind(":from", from).Execute();
  FDb.Prepare("DELETE FROM temp.fs_typed_name WHERE item_id IN (:from, :to)").Bind(":from", from).Bind(":to", to).Execute();
  if (!taker.AnyMarked() && giver.AnyMarked())
    FDb.Prepare("INSERT INTO temp.fs_typed_name (item_id, name, texts) VALUES (:id, :name, :texts)")
        .Bind(":id", to)
        .Bind(":name", giver.Name)
        .Bind(":texts", LoadTyped(FDb, to).Marks())
        .Execute();
}

std::vector<THostItemHandOver::TOrphanTop> THostItemHandOver::OrphanTops() {
  std::vector<TOrphanTop> tops;
  // Live items of no walk, and items a walk left missing that hold what a
  // person typed (a root that no longer reaches them: not recursive now, a
  // link's name another link took over): the file may be indexed elsewhere.
  const std::string stranded =
      "SELECT normalized_path, COALESCE(root_id, 0) AS root, item_kind FROM fs_item WHERE root_id IS NULL AND "
      "is_missing = 0 UNION ALL SELECT normalized_path, root_id, item_kind FROM fs_item WHERE root_id IN (SELECT id "
      "FROM fs_indexed_root WHERE is_enabled = 0) AND is_missing = 0 UNION ALL SELECT normalized_path, "
      "COALESCE(root_id, 0), item_kind FROM fs_item WHERE is_missing = 1 AND id IN (SELECT item_id FROM "
      "fs_item_tag UNION SELECT item_id FROM fs_item_metadata UNION SELECT item_id FROM fs_custom_field_value UNION "
      "SELECT item_id FROM fs_metadata_value)";
  if (!FDb.QueryInt64("SELECT EXISTS (" + stranded + ")").value_or(0)) return tops;
  // In path order, the folder of each item (a folder item's own path) starts
  // a new top unless it lies below the last one by the same real folders: a
  // link on the way (its folder's item gone or never written: an item a
  // hand-over moved) leads elsewhere.
  TSqliteStatement q = FDb.Prepare("SELECT normalized_path, root, item_kind FROM (" + stranded +
                                   ") ORDER BY normalized_path, root");
  std::string lastFolder;
  while (q.Step()) {
    const std::string path = q.Text(0);
    const std::int64_t root = q.Int64(1);
    const std::string folder = q.Int64(2) == fsikFolder ? path : ExtractFileDir(path);
    if (folder == lastFolder && !tops.empty() && tops.back().Place.RootId == root) continue;
    lastFolder = folder;
    const std::string real = ResolvedPath(folder);
    if (real.empty()) continue;
    if (!tops.empty() && tops.back().Place.RootId == root) {
      const std::string& top = tops.back().Place.Path;
      if (folder.compare(0, top.size(), top) == 0 && (folder.size() == top.size() || folder[top.size()] == '/') &&
          real == tops.back().RealPath + folder.substr(top.size()))
        continue;
    }
    tops.push_back({{root, folder}, real});
  }
  return tops;
}

std::int64_t THostItemHandOver::TakeOrphanFolder(const THostFolderPlace& orphan, const THostFolderPlace& place,
                                                 const std::string& stamp) {
  const std::string from = TFSPaths::NormalizePath(orphan.Path);
  const std::string to = TFSPaths::NormalizePath(place.Path);
  if (from == to || !IsSameFile(from, to)) return 0;
  TSqliteStatement giver =
      FDb.Prepare("SELECT id FROM fs_item WHERE normalized_path = :path AND root_id IS :root AND is_missing = 0");
  giver.Bind(":path", from).BindOrNull(":root", orphan.RootId != 0, orphan.RootId);
  TSqliteStatement taker =
      FDb.Prepare("SELECT id FROM fs_item WHERE normalized_path = :path AND root_id IS :root AND is_missing = 0");
  taker.Bind(":path", to).BindOrNull(":root", place.RootId != 0, place.RootId);
  if (!giver.Step() || !taker.Step()) return 0;
  const std::int64_t id = giver.Int64(0);
  MergeMetadata(id, taker.Int64(0));
  FDb.Prepare("UPDATE fs_item SET is_missing = 1, missing_since_utc = :stamp, updated_utc = :now WHERE id = :id")
      .Bind(":stamp", stamp)
      .Bind(":now", BuildUtcTimestamp())
      .Bind(":id", id)
      .Execute();
  return 1;
}

std::int64_t THostItemHandOver::GiveLeftItemsToNamedOnes(std::int64_t rootId, const std::string& stamp) {
  struct TLeft {
    std::int64_t Id;
    std::string Path, Name;
  };
  std::vector<TLeft> left;
  {
    TSqliteStatement q = FDb.Prepare(
        "SELECT id, normalized_path, file_name FROM fs_item WHERE root_id = :root AND is_missing = 1 AND "
        "missing_since_utc = :stamp AND id IN (SELECT item_id FROM fs_item_tag UNION SELECT item_id FROM "
        "fs_item_metadata UNION SELECT item_id FROM fs_custom_field_value UNION SELECT item_id FROM "
        "fs_metadata_value)");
    q.Bind(":root", rootId).Bind(":stamp", stamp);
    while (q.Step()) left.push_back({q.Int64(0), q.Text(1), q.Text(2)});
  }
  std::int64_t given = 0;
  for (const TLeft& item : left) {
    const std::string real = ResolvedPath(item.Path);
    if (real.empty()) continue;  // gone, or out of reach: nothing to match it with
    // Walked items carry their file name; a bound keeps a common name cheap.
    TSqliteStatement named = FDb.Prepare(
        "SELECT id, normalized_path FROM fs_item WHERE file_name = :name AND +is_missing = 0 AND id <> :id AND "
        "root_id IN (SELECT id FROM fs_indexed_root WHERE is_enabled = 1) LIMIT 1000");
    named.Bind(":name", item.Name).Bind(":id", item.Id);
    while (named.Step()) {
      const std::string other = named.Text(1);
      if (ResolvedPath(other) != real || !IsSameFile(other, item.Path)) continue;
      MergeMetadata(item.Id, named.Int64(0));
      ++given;
      break;
    }
  }
  return given;
}

std::int64_t THostItemHandOver::MarkIndexedElsewhere(const THostFolderPlace& place, const THostFolderPlace& seen,
                                                     const std::string& stamp, bool strandedOnly) {
  const std::string folder = TFSPaths::NormalizePath(place.Path);
  const std::string seenFolder = TFSPaths::NormalizePath(seen.Path);
  if (folder.empty() || seenFolder.empty() || folder == seenFolder) return 0;
  // The rest of a path below the folder, from its "/" on: substr counts
  // characters as length does, and the folder's own end is a whole one.
  TSqliteStatement q = FDb.Prepare(
      std::string("UPDATE fs_item SET is_missing = 1, missing_since_utc = :stamp, updated_utc = :now WHERE ") +
      kBelowPlace + " AND is_missing = 0" + (strandedOnly ? std::string(" AND ") + kOfNoWalk : std::string()) +
      " AND EXISTS (SELECT 1 FROM fs_item s WHERE s.normalized_path = "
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
