#include "HostItemHandOver.h"

#include "HostItemFacts.h"
#include "HostMetadataRepository.h"

#include "filesearch/sharedcore/FsMetadataService.h"
#include "filesearch/sharedcore/FsPaths.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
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

TTyped LoadTyped(TSqliteStatementCache& sql, std::int64_t id) {
  TTyped t;
  TSqliteStatement& name = sql.Get("SELECT display_path FROM fs_item WHERE id = :id");
  name.Bind(":id", id);
  if (name.Step()) t.Name = name.Text(0);
  t.Recorded = THostItemFacts(sql).TypedTexts(id);
  std::string description, notes, keywords, category;
  TSqliteStatement& row = sql.Get(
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
    TSqliteStatement& legacy =
        sql.Get("SELECT field_name, field_value, updated_utc FROM fs_metadata_value WHERE item_id = :id");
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

// Every text the item holds, custom fields too, with the names they were
// typed on.
std::map<std::string, THostTypedText> AllTextsOf(TSqliteStatementCache& sql, std::int64_t id, const TTyped& t) {
  std::map<std::string, THostTypedText> texts = TextsOf(t);
  TSqliteStatement& values = sql.Get("SELECT field_id, field_value FROM fs_custom_field_value WHERE item_id = :id");
  values.Bind(":id", id);
  while (values.Step()) {
    const std::string field = CustomField(values.Int64(0));
    texts[field] = t.Of(field, values.Text(1));
  }
  return texts;
}

// An item that moves to another name keeps the names its texts were typed
// on, for later joins: its old name where none was recorded.
void KeepTypedNames(TSqliteStatementCache& sql, std::int64_t id, const std::string& newName) {
  THostItemFacts(sql).SetTypedTexts(id, newName, AllTextsOf(sql, id, LoadTyped(sql, id)));
}

// The item's row of metadata as t holds it (an item read from the first
// schema's table gets a row of all it showed).
void SaveTyped(TSqliteStatementCache& sql, std::int64_t id, const TTyped& t, const std::string& updated) {
  sql.Get("INSERT INTO fs_item_metadata (item_id, description, notes, keywords, category, importance, "
          "is_favorite, updated_utc) VALUES (:id, :description, :notes, :keywords, :category, :importance, "
          ":favorite, :updated) ON CONFLICT(item_id) DO UPDATE SET description = excluded.description, "
          "notes = excluded.notes, keywords = excluded.keywords, category = excluded.category, "
          "importance = excluded.importance, is_favorite = excluded.is_favorite, "
          "updated_utc = excluded.updated_utc")
      .Bind(":id", id)
      .Bind(":description", t.Description.Value)
      .Bind(":notes", t.Notes.Value)
      .Bind(":keywords", t.Keywords.Value)
      .Bind(":category", t.Category.Value)
      .BindOrNull(":importance", t.Importance.has_value(), t.Importance.value_or(0))
      .BindOrNull(":favorite", t.Favorite.has_value(), t.Favorite.value_or(false))
      .Bind(":updated", updated.empty() ? BuildUtcTimestamp() : updated)
      .Execute();
}

// A value that one field cannot hold besides another is said in the notes,
// marked with the name it was typed on.
THostTypedText SayInNotes(const THostTypedText& notes, const THostTypedText& said) {
  return notes.Value.empty() ? THostTypedText {Marked(said), "", true} : JoinTypedTexts(notes, said);
}

// What a typed field's value said in the notes reads: the field's name and
// the value, as "importance 4" is said.
THostTypedText SaidValue(const TFSCustomFieldDefinition& field, const THostTypedText& value) {
  return {field.FieldName + " " + value.Value, value.Name, value.Joined};
}

std::map<std::int64_t, TFSCustomFieldDefinition> FieldsById(TSqliteDatabase& db) {
  std::map<std::int64_t, TFSCustomFieldDefinition> fields;
  for (TFSCustomFieldDefinition& field : THostMetadataRepository(db).LoadCustomFieldDefinitions())
    fields.emplace(field.FieldId, std::move(field));
  return fields;
}

bool IsTypedField(const TFSCustomFieldDefinition& field) { return field.FieldKind != fscfkText; }

// Whether two values of a typed field say the same: the same truth for a
// boolean, the same option in any letter case, the same date.
bool SameTypedValue(const TFSCustomFieldDefinition& field, const std::string& a, const std::string& b) {
  if (a == b) return true;
  bool x = false, y = false;
  switch (field.FieldKind) {
    case fscfkBoolean: return FsParseBooleanText(a, x) && FsParseBooleanText(b, y) && x == y;
    case fscfkSingleChoice: return EqualsIgnoreCase(a, b);
    case fscfkDate:
    case fscfkText: return false;
  }
  return false;
}

// The parts of a text in the shape a join gives ("[name] value" on each of
// two or more lines), each with its name; none for any other text. A name
// is a path, which may hold "] " and line breaks: a line that begins no part
// (one without "[" at its head, or any line while the part before has no
// "] " yet) goes on the part before it. A part is cut at the last "] " whose
// value the field accepts, else at its last: a choice's option may hold
// "] " too.
std::optional<std::vector<THostTypedText>> JoinedParts(const std::string& text,
                                                       const std::function<bool(const std::string&)>& accepted) {
  std::vector<std::string> lines;
  for (const std::string& line : Split(text, '\n')) {
    const bool whole = !lines.empty() && lines.back().find("] ", 1) != std::string::npos;
    if (lines.empty() || (whole && !line.empty() && line[0] == '[')) lines.push_back(line);
    else lines.back() += "\n" + line;
  }
  if (lines.size() < 2) return std::nullopt;
  std::vector<THostTypedText> parts;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] != '[') return std::nullopt;
    std::size_t cut = line.rfind("] ");
    if (cut == std::string::npos) return std::nullopt;
    // "[" heads the line: no "] " begins before 1.
    for (std::size_t at = cut; at != std::string::npos; at = at > 1 ? line.rfind("] ", at - 1) : std::string::npos)
      if (accepted(line.substr(at + 2))) {
        cut = at;
        break;
      }
    parts.push_back({line.substr(cut + 2), line.substr(1, cut - 1), false});
  }
  return parts;
}

// Typed custom fields, by the text forms of their kinds (any letter case),
// whose values start as a join's do: SQL shared by the look and the mend.
const char* const kTypedJoinValues =
    "FROM fs_custom_field_value v JOIN fs_custom_field f ON f.id = v.field_id WHERE v.field_value >= '[' AND "
    "v.field_value < '\\' AND instr(v.field_value, char(10)) > 0 AND lower(f.field_kind) IN ('boolean', "
    "'single_choice', 'date')";

// Whether a join holds part as one of its parts: at its start or after a
// line break, and at its end or before the next part's line. A text that
// merely holds it (a longer text of the same name, a person's text quoting
// a marked one) does not: "[b] draft" is no part of "[b] draft two".
bool HoldsWholePart(const std::string& text, const std::string& part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    const std::size_t end = at + part.size();
    if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text.compare(end, 2, "\n[") == 0)) return true;
  }
  return false;
}

// Candidates by the file they lead to now (device, inode): id and path.
using TByFile = std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::pair<std::int64_t, std::string>>>;

}  // namespace

THostTypedText JoinTypedTexts(const THostTypedText& kept, const THostTypedText& given) {
  if (given.Value.empty() || given.Value == kept.Value) return kept;
  if (kept.Value.empty()) return given;
  const std::string givenPart = Marked(given);
  if (HoldsWholePart(kept.Value, givenPart)) return kept;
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
    std::optional<std::int64_t> there;
    {
      TSqliteStatement& find = FStatements.Get(
          mode != TMode::Leave ? "SELECT id FROM fs_item WHERE normalized_path = :path AND is_missing = 0"
                               : "SELECT id FROM fs_item WHERE normalized_path = :path");
      find.Bind(":path", target);
      if (find.Step()) there = find.Int64(0);
    }
    if (there) {
      if (*there != item.Id) MergeMetadata(item.Id, *there);
    } else if (mode == TMode::Leave) {
      KeepTypedNames(FStatements, item.Id, to.Path + item.Rest);
      FStatements.Get("UPDATE fs_item SET normalized_path = :path, display_path = :display, root_id = :root, "
                      "is_missing = 0, missing_since_utc = '', updated_utc = :now WHERE id = :id")
          .Bind(":path", target)
          .Bind(":display", to.Path + item.Rest)
          .BindOrNull(":root", to.RootId != 0, to.RootId)
          .Bind(":now", BuildUtcTimestamp())
          .Bind(":id", item.Id)
          .Execute();
    }
    Piece();
  }
}

void THostItemHandOver::MergeMetadata(std::int64_t from, std::int64_t to) {
  const TTyped giver = LoadTyped(FStatements, from);
  const TTyped taker = LoadTyped(FStatements, to);
  TTyped merged = taker;
  // Whether the taker's row of metadata changes.
  bool rowChanges = giver.Any();
  if (giver.Any()) {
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
      merged.Notes =
          SayInNotes(merged.Notes, {"importance " + std::to_string(*lower.Importance), lower.ImportanceName, false});
    } else if (!taker.Importance) {
      merged.Importance = giver.Importance;
      merged.ImportanceName = giver.ImportanceName;
    }
    if (giver.Favorite) merged.Favorite = *giver.Favorite || merged.Favorite.value_or(false);
    merged.Updated = std::max(taker.Updated, giver.Updated);
  }
  // Every custom field value of the giver, the taker's beside it (none: NULL).
  struct TFieldValues {
    std::int64_t Field;
    std::optional<std::string> Kept;
    std::string Given, Updated;
  };
  std::vector<TFieldValues> values;
  {
    TSqliteStatement& q = FStatements.Get(
        "SELECT g.field_id, t.field_value, g.field_value, max(g.updated_utc, COALESCE(t.updated_utc, '')) FROM "
        "fs_custom_field_value g LEFT JOIN fs_custom_field_value t ON t.item_id = :to AND t.field_id = g.field_id "
        "WHERE g.item_id = :from ORDER BY g.field_id");
    q.Bind(":from", from).Bind(":to", to);
    while (q.Step())
      values.push_back({q.Int64(0), q.IsNull(1) ? std::nullopt : std::optional<std::string>(q.Text(1)), q.Text(2),
                        q.Text(3)});
  }
  const std::map<std::int64_t, TFSCustomFieldDefinition> fields =
      values.empty() ? std::map<std::int64_t, TFSCustomFieldDefinition> {} : FieldsById(FDb);
  std::map<std::string, THostTypedText> fieldTexts;
  for (const TFieldValues& v : values) {
    const std::string field = CustomField(v.Field);
    const THostTypedText kept = taker.Of(field, v.Kept.value_or(""));
    const THostTypedText given = giver.Of(field, v.Given);
    const auto definition = fields.find(v.Field);
    THostTypedText value;
    if (definition == fields.end() || !IsTypedField(definition->second) || given.Value.empty() ||
        kept.Value.empty()) {
      value = JoinTypedTexts(kept, given);
    } else if (SameTypedValue(definition->second, kept.Value, given.Value)) {
      value = kept;
    } else {
      // A boolean, a choice or a date holds one value: the taker's, unless
      // only the giver's is one the field accepts; the other goes to the notes.
      const bool keepKept = FsIsValidCustomFieldValue(definition->second, kept.Value) ||
                            !FsIsValidCustomFieldValue(definition->second, given.Value);
      value = keepKept ? kept : given;
      merged.Notes = SayInNotes(merged.Notes, SaidValue(definition->second, keepKept ? given : kept));
      rowChanges = true;
    }
    fieldTexts[field] = value;
    FStatements.Get("INSERT INTO fs_custom_field_value (item_id, field_id, field_value, updated_utc) VALUES (:to, "
                    ":field, :value, :updated) ON CONFLICT(item_id, field_id) DO UPDATE SET field_value = "
                    "excluded.field_value, updated_utc = excluded.updated_utc")
        .Bind(":to", to)
        .Bind(":field", v.Field)
        .Bind(":value", value.Value)
        .Bind(":updated", v.Updated)
        .Execute();
  }
  if (rowChanges) SaveTyped(FStatements, to, merged, merged.Updated);
  FStatements.Get("INSERT OR IGNORE INTO fs_item_tag (item_id, tag_id) SELECT :to, tag_id FROM fs_item_tag WHERE "
                  "item_id = :from")
      .Bind(":from", from)
      .Bind(":to", to)
      .Execute();
  for (const char* table : {"fs_item_tag", "fs_custom_field_value", "fs_metadata_value", "fs_item_metadata"})
    FStatements.Get(std::string("DELETE FROM ") + table + " WHERE item_id = :from").Bind(":from", from).Execute();
  // The taker's texts after the merge, by field, with the names they were
  // typed on.
  std::map<std::string, THostTypedText> texts = AllTextsOf(FStatements, to, taker);
  for (const auto& [field, text] : TextsOf(rowChanges ? merged : taker)) texts[field] = text;
  for (const auto& [field, text] : fieldTexts) texts[field] = text;
  THostItemFacts facts(FStatements);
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

namespace {

// What holds something a person typed on an item.
const char* const kTypedItemIds =
    "SELECT item_id FROM fs_item_tag UNION SELECT item_id FROM fs_item_metadata UNION SELECT item_id FROM "
    "fs_custom_field_value UNION SELECT item_id FROM fs_metadata_value";

bool OfKind(const THostItemFile& file, const std::string& path, bool folder) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == file.Device && st.st_ino == file.Inode &&
         S_ISDIR(st.st_mode) == folder;
}

// The file an item named where that stands at its real path now: the one
// recorded while the item's name led there, or, where an editor saved it by
// writing a new file and renaming it over the old one (the recorded one is
// gone from there), the file that stands there now, of the item's kind.
std::optional<THostItemFile> RecordedFileStandingNow(const THostItemFile& recorded, bool folder) {
  std::optional<THostItemFile> now = THostItemFacts::FileAt(recorded.RealPath);
  if (!now || now->RealPath != recorded.RealPath || !OfKind(*now, recorded.RealPath, folder)) return std::nullopt;
  return now;
}

}  // namespace

std::int64_t THostItemHandOver::GiveLeftItemsToNamedOnes(std::int64_t rootId, const std::string& stamp) {
  struct TLeft {
    std::int64_t Id;
    std::string Path, Name;
    bool Folder;
    std::vector<THostItemFile> Files;
  };
  std::vector<TLeft> left;
  {
    TSqliteStatement q = FDb.Prepare(std::string("SELECT id, normalized_path, file_name, item_kind FROM fs_item WHERE "
                                                 "root_id = :root AND is_missing = 1 AND missing_since_utc = :stamp "
                                                 "AND id IN (") +
                                     kTypedItemIds + ") ORDER BY normalized_path");
    q.Bind(":root", rootId).Bind(":stamp", stamp);
    while (q.Step()) left.push_back({q.Int64(0), q.Text(1), q.Text(2), q.Int64(3) == fsikFolder, {}});
  }
  if (left.empty()) return 0;
  THostItemFacts facts(FStatements);
  // The files they named, and the names under which a walk may hold them.
  std::set<std::string> names;
  for (TLeft& item : left) {
    if (std::optional<THostItemFile> recorded = facts.RecordedFile(item.Id))
      if (std::optional<THostItemFile> file = RecordedFileStandingNow(*recorded, item.Folder))
        item.Files.push_back(std::move(*file));
    // Where the item's own name still leads (a root that no longer walks it).
    if (std::optional<THostItemFile> file = THostItemFacts::FileAt(item.Path); file && OfKind(*file, item.Path, item.Folder))
      item.Files.push_back(std::move(*file));
    for (const THostItemFile& file : item.Files) {
      names.insert(item.Name);
      names.insert(ExtractFileName(file.RealPath));
    }
  }
  // The live items of those names that a walk names, by the file each leads
  // to now: one look at each, however many left items share its name.
  TByFile byFile;
  std::size_t looked = 0;
  for (const std::string& name : names) {
    std::vector<std::pair<std::int64_t, std::string>> named;
    {
      // "+": the name's index, not the missing mark's, finds them.
      TSqliteStatement& q = FStatements.Get(
          "SELECT id, normalized_path FROM fs_item WHERE file_name = :name AND +is_missing = 0 AND root_id IN "
          "(SELECT id FROM fs_indexed_root WHERE is_enabled = 1) ORDER BY normalized_path");
      q.Bind(":name", name);
      while (q.Step()) named.emplace_back(q.Int64(0), q.Text(1));
    }
    for (auto& [id, path] : named) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0)
        byFile[{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}].emplace_back(
            id, std::move(path));
      if (++looked % 256 == 0) Piece();
    }
  }
  std::int64_t given = 0;
  for (const TLeft& item : left) {
    bool gave = false;
    for (const THostItemFile& file : item.Files) {
      const auto found = byFile.find({file.Device, file.Inode});
      if (found == byFile.end()) continue;
      // The same file at the same real path: never a hard link's other name.
      for (const auto& [id, path] : found->second)
        if (THostItemFacts::LeadsTo(path, file)) {
          MergeMetadata(item.Id, id);
          gave = true;
          break;
        }
      if (gave) break;
    }
    if (gave) {
      ++given;
      Piece();
    }
  }
  return given;
}

THostItemHandOver::TStrandedFiles THostItemHandOver::StrandedFiles() {
  TStrandedFiles stranded;
  struct TRow {
    std::int64_t Id;
    bool Folder;
    THostItemFile Recorded;
  };
  std::vector<TRow> rows;
  {
    TSqliteStatement q = FDb.Prepare(
        std::string("SELECT i.id, i.item_kind, f.real_path, f.device, f.inode FROM fs_item_file f JOIN fs_item i ON "
                    "i.id = f.item_id WHERE i.is_missing = 1 AND i.id IN (") +
        kTypedItemIds + ")");
    while (q.Step())
      rows.push_back({q.Int64(0), q.Int64(1) == fsikFolder,
                      {q.Text(2), static_cast<std::uint64_t>(q.Int64(3)), static_cast<std::uint64_t>(q.Int64(4))}});
  }
  for (const TRow& row : rows) {
    // A stat of its real path each (no links resolved): cheap for thousands.
    struct stat st {};
    if (::stat(row.Recorded.RealPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode) != row.Folder) continue;
    THostItemFile file = row.Recorded;
    file.Device = static_cast<std::uint64_t>(st.st_dev);
    file.Inode = static_cast<std::uint64_t>(st.st_ino);
    stranded[{file.Device, file.Inode}].push_back({row.Id, std::move(file)});
  }
  return stranded;
}

std::int64_t THostItemHandOver::GiveToMetItems(const std::vector<TMetItem>& met) {
  auto liveAt = [&](const std::string& path) -> std::optional<std::int64_t> {
    TSqliteStatement& q = FStatements.Get("SELECT id FROM fs_item WHERE normalized_path = :path AND is_missing = 0");
    q.Bind(":path", path);
    return q.Step() ? std::optional<std::int64_t>(q.Int64(0)) : std::nullopt;
  };
  auto stillLeft = [&](std::int64_t id) {
    TSqliteStatement& q = FStatements.Get("SELECT 1 FROM fs_item WHERE id = :id AND is_missing = 1");
    q.Bind(":id", id);
    return q.Step();
  };
  std::int64_t given = 0;
  for (const TMetItem& item : met) {
    const std::optional<std::int64_t> taker = liveAt(item.NormalizedPath);
    if (!taker) continue;
    for (const TStrandedItem& giver : item.Givers) {
      // Still left missing (another run may have handed it over, or its own
      // walk seen it again), and the path leads to its very file.
      if (giver.Id == *taker || !stillLeft(giver.Id) || !THostItemFacts::LeadsTo(item.NormalizedPath, giver.File))
        continue;
      MergeMetadata(giver.Id, *taker);
      ++given;
      Piece();
    }
  }
  return given;
}

bool THostItemHandOver::HoldsTypedJoins(TSqliteDatabase& db) {
  return db.QueryInt64(std::string("SELECT EXISTS (SELECT 1 ") + kTypedJoinValues + ")").value_or(0) != 0;
}

std::int64_t THostItemHandOver::MendTypedJoins() {
  struct TRow {
    std::int64_t Item, Field;
    std::string Value;
  };
  std::vector<TRow> rows;
  {
    TSqliteStatement q = FDb.Prepare(std::string("SELECT v.item_id, v.field_id, v.field_value ") + kTypedJoinValues +
                                     " ORDER BY v.item_id, v.field_id");
    while (q.Step()) rows.push_back({q.Int64(0), q.Int64(1), q.Text(2)});
  }
  if (rows.empty()) return 0;
  const std::map<std::int64_t, TFSCustomFieldDefinition> fields = FieldsById(FDb);
  const std::string now = BuildUtcTimestamp();
  std::int64_t mended = 0;
  for (const TRow& row : rows) {
    const auto definition = fields.find(row.Field);
    if (definition == fields.end() || FsIsValidCustomFieldValue(definition->second, row.Value)) continue;
    const std::optional<std::vector<THostTypedText>> parts = JoinedParts(
        row.Value, [&](const std::string& value) { return FsIsValidCustomFieldValue(definition->second, value); });
    if (!parts) continue;
    TTyped t = LoadTyped(FStatements, row.Item);
    std::map<std::string, THostTypedText> texts = AllTextsOf(FStatements, row.Item, t);
    const std::string field = CustomField(row.Field);
    const auto kept = std::find_if(parts->begin(), parts->end(), [&](const THostTypedText& part) {
      return FsIsValidCustomFieldValue(definition->second, part.Value);
    });
    for (auto part = parts->begin(); part != parts->end(); ++part)
      if (part != kept) t.Notes = SayInNotes(t.Notes, SaidValue(definition->second, *part));
    if (kept != parts->end()) {
      FDb.Prepare("UPDATE fs_custom_field_value SET field_value = :value, updated_utc = :now WHERE item_id = :item "
                  "AND field_id = :field")
          .Bind(":value", kept->Value)
          .Bind(":now", now)
          .Bind(":item", row.Item)
          .Bind(":field", row.Field)
          .Execute();
      texts[field] = *kept;
    } else {
      FDb.Prepare("DELETE FROM fs_custom_field_value WHERE item_id = :item AND field_id = :field")
          .Bind(":item", row.Item)
          .Bind(":field", row.Field)
          .Execute();
      texts.erase(field);
    }
    SaveTyped(FStatements, row.Item, t, now);
    texts["notes"] = t.Notes;
    THostItemFacts(FStatements).SetTypedTexts(row.Item, t.Name, texts);
    ++mended;
  }
  return mended;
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
