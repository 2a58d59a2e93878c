#include "HostItemHandOver.h"

#include "HostItemFacts.h"

#include "filesearch/sharedcore/FsPaths.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/UtcTime.h"

#include <algorithm>
#include <map>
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

std::string Marked(const THostTypedText& text) {
  return text.Joined ? text.Value : "[" + text.Name + "] " + text.Value;
}

// What a person typed on one item, as the editor reads it, each text with
// the name it was typed on: the item's display path, or the one recorded
// with the text (a giver's, or none for a join).
struct TTyped {
  std::string Name;  // the item's display path
  bool HasRow = false;
  THostTypedText Description, Notes, Keywords, Category;
  std::optional<std::int64_t> Importance;
  std::string ImportanceName;
  std::optional<bool> Favorite;
  std::string Updated;
  std::map<std::string, THostTypedText> Recorded;  // by field, as stored
  bool Any() const { return HasRow || !Description.Value.empty() || !Notes.Value.empty(); }
  // The text of a field as typed: its recorded name while it is the text
  // recorded, else the item's own.
  THostTypedText Of(const std::string& field, const std::string& value) const {
    const auto found = Recorded.find(field);
    if (found != Recorded.end() && found->second.Value == value) return found->second;
    return {value, Name, false};
  }
};

std::string CustomField(std::int64_t fieldId) { return "field:" + std::to_string(fieldId); }

TTyped LoadTyped(TSqliteDatabase& db, std::int64_t id) {
  TTyped t;
  TSqliteStatement name = db.Prepare("SELECT display_path FROM fs_item WHERE id = :id");
  name.Bind(":id", id);
  if (name.Step()) t.Name = name.Text(0);
  t.Recorded = THostItemFacts(db).TypedTexts(id);
  std::string description, notes, keywords, category;
  TSqliteStatement row = db.Prepare(
      "SELECT description, notes, keywords, category, importance, is_favorite, updated_utc FROM fs_item_metadata "
      "WHERE item_id = :id");
  row.Bind(":id", id);
  if (row.Step()) {
    t.HasRow = true;
    description = row.Text(0);
    notes = row.Text(1);
    keywords = row.Text(2);
    category = row.Text(3);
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
      if (field == "title" && description.empty()) description = legacy.Text(1);
      else if (field == "notes" && notes.empty()) notes = legacy.Text(1);
      else continue;
      t.Updated = std::max(t.Updated, legacy.Text(2));
    }
  }
  t.Description = t.Of("description", description);
  t.Notes = t.Of("notes", notes);
  t.Keywords = t.Of("keywords", keywords);
  t.Category = t.Of("category", category);
  t.ImportanceName = t.Of("importance", t.Importance ? std::to_string(*t.Importance) : "").Name;
  return t;
}

// Its texts by field, with the names they were typed on; custom fields
// aside.
std::map<std::string, THostTypedText> TextsOf(const TTyped& t) {
  std::map<std::string, THostTypedText> texts = {
      {"description", t.Description}, {"notes", t.Notes}, {"keywords", t.Keywords}, {"category", t.Category}};
  if (t.Importance) texts["importance"] = {std::to_string(*t.Importance), t.ImportanceName, false};
  return texts;
}

// An item that moves to another name keeps the names its texts were typed
// on, for later joins: its old name where none was recorded.
void KeepTypedNames(TSqliteDatabase& db, std::int64_t id, const std::string& newName) {
  const TTyped t = LoadTyped(db, id);
  std::map<std::string, THostTypedText> texts = TextsOf(t);
  TSqliteStatement values = db.Prepare("SELECT field_id, field_value FROM fs_custom_field_value WHERE item_id = :id");
  values.Bind(":id", id);
  while (values.Step()) {
    const std::string field = CustomField(values.Int64(0));
    texts[field] = t.Of(field, values.Text(1));
  }
  THostItemFacts(db).SetTypedTexts(id, newName, texts);
}

}  // namespace

THostTypedText JoinTypedTexts(const THostTypedText& kept, const THostTypedText& given) {
  if (given.Value.empty() || given.Value == kept.Value) return kept;
  if (kept.Value.empty()) return given;
  const std::string givenPart = Marked(given);
  if (kept.Value.find(givenPart) != std::string::npos) return kept;
  return {Marked(kept) + "\n" + givenPart, "", true};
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
      KeepTypedNames(FDb, item.Id, to.Path + item.Rest);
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
  const TTyped giver = LoadTyped(FDb, from);
  const TTyped taker = LoadTyped(FDb, to);
  // The taker's texts after the merge, by field, with the names they were
  // typed on.
  std::map<std::string, THostTypedText> texts;
  if (giver.Any()) {
    TTyped merged = taker;
    merged.Description = JoinTypedTexts(taker.Description, giver.Description);
    merged.Notes = JoinTypedTexts(taker.Notes, giver.Notes);
    merged.Keywords = JoinTypedTexts(taker.Keywords, giver.Keywords);
    merged.Category = JoinTypedTexts(taker.Category, giver.Category);
    if (giver.Importance && taker.Importance && *giver.Importance != *taker.Importance) {
      // One number stays; the other is said in the notes, with its name.
      const bool giverHigher = *giver.Importance > *taker.Importance;
      const TTyped& lower = giverHigher ? taker : giver;
      merged.Importance = std::max(*giver.Importance, *taker.Importance);
      merged.ImportanceName = giverHigher ? giver.ImportanceName : taker.ImportanceName;
      const THostTypedText said {"importance " + std::to_string(*lower.Importance), lower.ImportanceName, false};
      merged.Notes = merged.Notes.Value.empty() ? THostTypedText {Marked(said), "", true}
                                                : JoinTypedTexts(merged.Notes, said);
    } else if (!taker.Importance) {
      merged.Importance = giver.Importance;
      merged.ImportanceName = giver.ImportanceName;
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
        .Bind(":description", merged.Description.Value)
        .Bind(":notes", merged.Notes.Value)
        .Bind(":keywords", merged.Keywords.Value)
        .Bind(":category", merged.Category.Value)
        .BindOrNull(":importance", merged.Importance.has_value(), merged.Importance.value_or(0))
        .BindOrNull(":favorite", merged.Favorite.has_value(), merged.Favorite.value_or(false))
        .Bind(":updated", merged.Updated.empty() ? BuildUtcTimestamp() : merged.Updated)
        .Execute();
    texts = TextsOf(merged);
  } else {
    texts = TextsOf(taker);
  }
  FDb.Prepare("INSERT OR IGNORE INTO fs_item_tag (item_id, tag_id) SELECT :to, tag_id FROM fs_item_tag WHERE "
              "item_id = :from")
      .Bind(":from", from)
      .Bind(":to", to)
      .Execute();
  {
    // Every custom field value of the taker, the giver's joined in.
    TSqliteStatement values = FDb.Prepare(
        "SELECT t.field_id, t.field_value, g.field_value, g.updated_utc, t.updated_utc FROM fs_custom_field_value t "
        "LEFT JOIN fs_custom_field_value g ON g.item_id = :from AND g.field_id = t.field_id WHERE t.item_id = :to "
        "UNION ALL SELECT g.field_id, NULL, g.field_value, g.updated_utc, NULL FROM fs_custom_field_value g WHERE "
        "g.item_id = :from AND NOT EXISTS (SELECT 1 FROM fs_custom_field_value t WHERE t.item_id = :to AND "
        "t.field_id = g.field_id)");
    values.Bind(":from", from).Bind(":to", to);
    while (values.Step()) {
      const std::string field = CustomField(values.Int64(0));
      const THostTypedText kept = taker.Of(field, values.IsNull(1) ? std::string() : values.Text(1));
      if (values.IsNull(2)) {
        texts[field] = kept;
        continue;
      }
      const THostTypedText value = JoinTypedTexts(kept, giver.Of(field, values.Text(2)));
      texts[field] = value;
      FDb.Prepare("INSERT INTO fs_custom_field_value (item_id, field_id, field_value, updated_utc) VALUES (:to, "
                  ":field, :value, :updated) ON CONFLICT(item_id, field_id) DO UPDATE SET field_value = "
                  "excluded.field_value, updated_utc = excluded.updated_utc")
          .Bind(":to", to)
          .Bind(":field", values.Int64(0))
          .Bind(":value", value.Value)
          .Bind(":updated", std::max(values.Text(3), values.IsNull(4) ? std::string() : values.Text(4)))
          .Execute();
    }
  }
  for (const char* table : {"fs_item_tag", "fs_custom_field_value", "fs_metadata_value", "fs_item_metadata"})
    FDb.Prepare(std::string("DELETE FROM ") + table + " WHERE item_id = :from").Bind(":from", from).Execute();
  THostItemFacts facts(FDb);
  facts.Forget(from);
  facts.SetTypedTexts(to, taker.Name, texts);
  facts.RecordFile(to);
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
        "(missing_since_utc = :stamp OR id IN (SELECT item_id FROM fs_item_file)) AND id IN (SELECT item_id FROM "
        "fs_item_tag UNION SELECT item_id FROM fs_item_metadata UNION SELECT item_id FROM fs_custom_field_value "
        "UNION SELECT item_id FROM fs_metadata_value)");
    q.Bind(":root", rootId).Bind(":stamp", stamp);
    while (q.Step()) left.push_back({q.Int64(0), q.Text(1), q.Text(2)});
  }
  THostItemFacts facts(FDb);
  std::int64_t given = 0;
  for (const TLeft& item : left) {
    // The file as recorded while the item's name led there (the name may be
    // gone: a link removed), and the one it leads to now.
    std::vector<THostItemFile> files;
    if (std::optional<THostItemFile> recorded = facts.RecordedFile(item.Id)) files.push_back(std::move(*recorded));
    struct stat st {};
    const std::string real = ResolvedPath(item.Path);
    if (!real.empty() && ::stat(item.Path.c_str(), &st) == 0)
      files.push_back({real, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    bool gave = false;
    for (const THostItemFile& file : files) {
      // Gone from its real place, or another file there now: nothing to match.
      if (gave || !THostItemFacts::LeadsTo(file.RealPath, file)) continue;
      std::set<std::string> names {item.Name, ExtractFileName(file.RealPath)};
      for (const std::string& name : names) {
        // Walked items carry their file name; a bound keeps a common name cheap.
        TSqliteStatement named = FDb.Prepare(
            "SELECT id, normalized_path FROM fs_item WHERE file_name = :name AND +is_missing = 0 AND id <> :id AND "
            "root_id IN (SELECT id FROM fs_indexed_root WHERE is_enabled = 1) LIMIT 1000");
        named.Bind(":name", name).Bind(":id", item.Id);
        while (!gave && named.Step()) {
          if (!THostItemFacts::LeadsTo(named.Text(1), file)) continue;
          MergeMetadata(item.Id, named.Int64(0));
          gave = true;
        }
        if (gave) break;
      }
    }
    given += gave ? 1 : 0;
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
