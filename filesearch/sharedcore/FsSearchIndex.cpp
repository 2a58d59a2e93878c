#include "FsSearchIndex.h"

#include "base/Strings.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

namespace tarvon::fs {

namespace {

// The queues are folded in once they hold this many changes: a full-text
// index pays for every transaction that writes to it, and a scan commits
// every few items, the runtime after every extraction.
constexpr int kChangesPerFold = 4096;

// A build's mark: the highest item id it has entered. An index holds the
// items up to its mark, each with its text of when it was entered or last
// folded; those above it wait for the build, which enters their text of
// then and drops their queued changes. A finished build leaves the largest
// id, so that every item counts as entered.
constexpr std::int64_t kBuilt = std::numeric_limits<std::int64_t>::max();

// A build enters this many items per transaction: short enough that other
// programs' writes wait a fraction of a second for one step. It pauses
// between steps for longer than a writer waiting on its busy time-out sleeps
// between its tries (SQLite's handler tries every 100 ms at the most), so
// that the writer gets the lock instead of the next step.
constexpr int kStepItems = 40000;
constexpr int kStepPauseMs = 200;

std::string BuiltUpTo(const char* buildTable) { return std::string("(SELECT built_up_to FROM ") + buildTable + ")"; }

// The text the name index holds for an item (row alias %R): its display
// path, and the normalised path, file name and extension where the display
// path does not already hold them, one per line. A search that finds a term
// in none of these fields finds it in none of the item's path or name
// fields, which is all the index has to promise.
//
// The display path goes in without the part of the longest stored path
// prefix it starts with, but its last two characters: what is left holds
// every trigram of the path that does not lie within the prefix, and a
// search never asks for the trigrams of a prefix (see MatchQuery). A root's
// own path is the same at the head of each of its items and was most of
// each entry, which costs the index for every trigram of every item (an
// item 20 characters below a root of 30 gave 48 trigrams, now 20).
const char* const kNameTextTemplate =
    "substr(%R.display_path, max(1, (SELECT coalesce(max(length(p.prefix)), 0) FROM %P p "
    "WHERE substr(%R.display_path, 1, length(p.prefix)) = p.prefix) - 1))"
    " || CASE WHEN instr(%R.display_path, %R.normalized_path) > 0 THEN '' ELSE char(10) || %R.normalized_path END"
    " || CASE WHEN instr(%R.display_path, %R.file_name) > 0 THEN '' ELSE char(10) || %R.file_name END"
    " || CASE WHEN instr(%R.display_path, %R.extension) > 0 THEN '' ELSE char(10) || %R.extension END";

std::string NameText(const char* alias) {
  return ReplaceAll(ReplaceAll(kNameTextTemplate, "%P", TFSSearchIndex::kNamePrefixTable), "%R", alias);
}

// The text the metadata index holds for the item of id expression %I: every
// metadata text the search matches a term against, one per line.
const char* const kMetadataTextTemplate =
    "coalesce((SELECT description || char(10) || notes || char(10) || keywords || char(10) || category "
    "FROM fs_item_metadata WHERE item_id = %I), '')"
    " || char(10) || coalesce((SELECT title_like || char(10) || camera_model || char(10) || exif_date_utc "
    "FROM fs_extracted_metadata WHERE item_id = %I), '')"
    " || char(10) || coalesce((SELECT group_concat(t.tag_name, char(10)) FROM fs_item_tag it "
    "INNER JOIN fs_tag t ON t.id = it.tag_id WHERE it.item_id = %I), '')"
    " || char(10) || coalesce((SELECT group_concat(field_value, char(10)) FROM fs_custom_field_value "
    "WHERE item_id = %I), '')";

// Enters the metadata text of the items whose ids the query gives (column
// "id"); an item without any is left out.
std::string EnterMetadataSql(const std::string& idQuery) {
  return std::string("INSERT INTO ") + TFSSearchIndex::kMetadataIndexTable +
         " (rowid, meta_text) SELECT id, t FROM (SELECT r.id AS id, " + ReplaceAll(kMetadataTextTemplate, "%I", "r.id") +
         " AS t FROM (" + idQuery + ") r) WHERE ltrim(t, char(10)) <> ''";
}

// ---- The two indexes' objects -------------------------------------------------

struct TIndexKind {
  const char* Table;
  const char* Changes;
  const char* Build;
  // A table of its own beside the index and the queue, or null, and what
  // makes it.
  const char* Extra = nullptr;
  std::string ExtraTable;
  // Makes the tables and the queue (not the build's mark, not the triggers).
  std::vector<std::string> Tables;
  // name -> definition after "CREATE TRIGGER <name> ".
  std::vector<std::pair<std::string, std::string>> TriggerDefinitions;
  std::vector<std::string> Fold;
  // Enters the items with ids in (?1, ?2], for a build step.
  std::vector<std::string> Enter;
};

// Contentless, and without positions: the index keeps only which items
// hold each trigram, not a second copy of every path, so a term is looked up
// as all of its trigrams and the search checks the items it gets. The
// triggers only queue each change with the text the index holds for the
// item (none for a new one), which is what taking it out again needs.
const TIndexKind& NameKind() {
  static const TIndexKind kind = [] {
    TIndexKind k;
    k.Table = TFSSearchIndex::kNameIndexTable;
    k.Changes = TFSSearchIndex::kNameChangeTable;
    k.Build = TFSSearchIndex::kNameIndexBuildTable;
    const std::string table = k.Table, changes = k.Changes, built = std::string(" <= ") + BuiltUpTo(k.Build);
    const std::string queue = "INSERT INTO " + changes + " (item_id, old_text) VALUES ";
    k.Tables = {"CREATE VIRTUAL TABLE " + table +
                    " USING fts5(name_text, content='', tokenize='trigram', detail='none', columnsize=0)",
                "CREATE TABLE " + changes + " (seq INTEGER PRIMARY KEY, item_id INTEGER NOT NULL, old_text TEXT NULL)"};
    k.Extra = TFSSearchIndex::kNamePrefixTable;
    k.ExtraTable = std::string("CREATE TABLE ") + k.Extra + " (prefix TEXT PRIMARY KEY)";
    // Each changed item's entry is removed with the text the index was given
    // for it (the oldest change's), and an item that still exists is entered
    // again with its texts of now. Changes of items the build has not reached
    // yet stay queued for it.
    k.Fold = {
        "INSERT INTO " + table + " (" + table + ", rowid, name_text) SELECT 'delete', c.item_id, c.old_text FROM " +
            changes + " c WHERE c.old_text IS NOT NULL AND c.seq IN (SELECT min(seq) FROM " + changes +
            " GROUP BY item_id) AND c.item_id" + built,
        "INSERT INTO " + table + " (rowid, name_text) SELECT i.id, " + NameText("i") +
            " FROM fs_item i WHERE i.id IN (SELECT item_id FROM " + changes + ") AND i.id" + built,
        "DELETE FROM " + changes + " WHERE item_id" + built,
    };
    k.TriggerDefinitions = {
        {"fs_item_name_index_insert", "AFTER INSERT ON fs_item BEGIN " + queue + "(new.id, NULL); END"},
        {"fs_item_name_index_delete", "AFTER DELETE ON fs_item BEGIN " + queue + "(old.id, " + NameText("old") + "); END"},
        {"fs_item_name_index_update",
         "AFTER UPDATE OF display_path, normalized_path, file_name, extension ON fs_item"
         " WHEN old.display_path IS NOT new.display_path OR old.normalized_path IS NOT new.normalized_path"
         " OR old.file_name IS NOT new.file_name OR old.extension IS NOT new.extension BEGIN " +
             queue + "(old.id, " + NameText("old") + "); END"},
    };
    k.Enter = {"INSERT INTO " + table + " (rowid, name_text) SELECT i.id, " + NameText("i") +
               " FROM fs_item i WHERE i.id > ?1 AND i.id <= ?2"};
    return k;
  }();
  return kind;
}

// With its content, since metadata changes come from five tables and taking
// an item out must not need its old text; only items with metadata have an
// entry. The triggers queue the id of each item whose metadata texts change.
const TIndexKind& MetadataKind() {
  static const TIndexKind kind = [] {
    TIndexKind k;
    k.Table = TFSSearchIndex::kMetadataIndexTable;
    k.Changes = TFSSearchIndex::kMetadataChangeTable;
    k.Build = TFSSearchIndex::kMetadataIndexBuildTable;
    const std::string table = k.Table, changes = k.Changes, built = std::string(" <= ") + BuiltUpTo(k.Build);
    auto queue = [&](const std::string& id) { return "INSERT INTO " + changes + " (item_id) VALUES (" + id + "); "; };
    k.Tables = {"CREATE VIRTUAL TABLE " + table + " USING fts5(meta_text, tokenize='trigram', detail='none', columnsize=0)",
                "CREATE TABLE " + changes + " (seq INTEGER PRIMARY KEY, item_id INTEGER NOT NULL)"};
    k.Fold = {
        "DELETE FROM " + table + " WHERE rowid IN (SELECT item_id FROM " + changes + " WHERE item_id" + built + ")",
        EnterMetadataSql("SELECT DISTINCT item_id AS id FROM " + changes + " WHERE item_id" + built),
        "DELETE FROM " + changes + " WHERE item_id" + built,
    };
    // A table's rows name their item; an update may move a row to another.
    auto rowTriggers = [&](const char* name, const char* onTable, const std::string& changed) {
      const std::string prefix = std::string("fs_item_meta_index_") + name;
      k.TriggerDefinitions.push_back({prefix + "_insert", std::string("AFTER INSERT ON ") + onTable + " BEGIN " +
                                                              queue("new.item_id") + "END"});
      k.TriggerDefinitions.push_back({prefix + "_delete", std::string("AFTER DELETE ON ") + onTable + " BEGIN " +
                                                              queue("old.item_id") + "END"});
      k.TriggerDefinitions.push_back({prefix + "_update", std::string("AFTER UPDATE ON ") + onTable +
                                                              " WHEN old.item_id IS NOT new.item_id" + changed +
                                                              " BEGIN " + queue("old.item_id") + queue("new.item_id") +
                                                              "END"});
    };
    rowTriggers("metadata", "fs_item_metadata",
                " OR old.description IS NOT new.description OR old.notes IS NOT new.notes"
                " OR old.keywords IS NOT new.keywords OR old.category IS NOT new.category");
    rowTriggers("extracted", "fs_extracted_metadata",
                " OR old.title_like IS NOT new.title_like OR old.camera_model IS NOT new.camera_model"
                " OR old.exif_date_utc IS NOT new.exif_date_utc");
    rowTriggers("tag", "fs_item_tag", " OR old.tag_id IS NOT new.tag_id");
    rowTriggers("custom", "fs_custom_field_value", " OR old.field_value IS NOT new.field_value");
    k.TriggerDefinitions.push_back(
        {"fs_item_meta_index_tag_rename",
         "AFTER UPDATE OF tag_name ON fs_tag WHEN old.tag_name IS NOT new.tag_name BEGIN INSERT INTO " + changes +
             " (item_id) SELECT item_id FROM fs_item_tag WHERE tag_id = new.id; END"});
    k.TriggerDefinitions.push_back(
        {"fs_item_meta_index_item_delete", "AFTER DELETE ON fs_item BEGIN " + queue("old.id") + "END"});
    // An entry left above the mark would make the step's insert fail for
    // good: the range is emptied first.
    k.Enter = {
        "DELETE FROM " + table + " WHERE rowid > ?1 AND rowid <= ?2",
        EnterMetadataSql("SELECT item_id AS id FROM fs_item_metadata WHERE item_id > ?1 AND item_id <= ?2 UNION "
                         "SELECT item_id FROM fs_extracted_metadata WHERE item_id > ?1 AND item_id <= ?2 UNION "
                         "SELECT item_id FROM fs_item_tag WHERE item_id > ?1 AND item_id <= ?2 UNION "
                         "SELECT item_id FROM fs_custom_field_value WHERE item_id > ?1 AND item_id <= ?2"),
    };
    return k;
  }();
  return kind;
}

// The queue's own trigger, which folds it into the index, is the last trigger.
std::string FoldTriggerName(const TIndexKind& kind) { return std::string(kind.Changes) + "_fold"; }

std::vector<std::string> TriggerNames(const TIndexKind& kind) {
  std::vector<std::string> names;
  for (const auto& [name, definition] : kind.TriggerDefinitions) names.push_back(name);
  names.push_back(FoldTriggerName(kind));
  return names;
}

// What of an index's objects is there: its two tables and its triggers, its
// build's mark and its extra table.
struct TObjects {
  std::size_t Found = 0, Expected = 0;
  bool HasBuildTable = false;
  bool HasExtra = true;
  // Searches can use it (once built).
  bool Usable() const { return Found == Expected && HasBuildTable; }
  // Writers keep it as this build does.
  bool Complete() const { return Usable() && HasExtra; }
  // Made in one go by an earlier build, before builds went in steps: whole.
  bool MadeWhole() const { return Found == Expected && !HasBuildTable; }
};

TObjects FindObjects(TSqliteDatabase& db, const TIndexKind& kind) {
  std::vector<std::string> names = TriggerNames(kind);
  names.push_back(kind.Table);
  names.push_back(kind.Changes);
  TObjects objects;
  objects.Expected = names.size();
  names.push_back(kind.Build);
  if (kind.Extra) {
    names.push_back(kind.Extra);
    objects.HasExtra = false;
  }
  std::string marks;
  for (std::size_t i = 0; i < names.size(); ++i) marks += i ? ", ?" : "?";
  TSqliteStatement find = db.Prepare("SELECT name FROM sqlite_master WHERE type IN ('table', 'trigger') AND name IN (" +
                                     marks + ")");
  for (std::size_t i = 0; i < names.size(); ++i) find.Bind(static_cast<int>(i + 1), names[i]);
  while (find.Step()) {
    if (find.TextView(0) == kind.Build) objects.HasBuildTable = true;
    else if (kind.Extra && find.TextView(0) == kind.Extra) objects.HasExtra = true;
    else ++objects.Found;
  }
  return objects;
}

std::int64_t ReadBuiltUpTo(TSqliteDatabase& db, const TIndexKind& kind) {
  return db.QueryInt64(std::string("SELECT built_up_to FROM ") + kind.Build).value_or(0);
}

void MakeBuildMark(TSqliteDatabase& db, const TIndexKind& kind, std::int64_t builtUpTo) {
  db.Execute(std::string("CREATE TABLE ") + kind.Build +
             " (id INTEGER PRIMARY KEY CHECK (id = 1), built_up_to INTEGER NOT NULL)");
  db.Execute(std::string("INSERT INTO ") + kind.Build + " (id, built_up_to) VALUES (1, " + std::to_string(builtUpTo) +
             ")");
}

void MakeTriggers(TSqliteDatabase& db, const TIndexKind& kind);

void MakeIndex(TSqliteDatabase& db, const TIndexKind& kind) {
  for (const std::string& trigger : TriggerNames(kind)) db.Execute("DROP TRIGGER IF EXISTS " + trigger);
  for (const char* table : {kind.Table, kind.Changes, kind.Build, kind.Extra})
    if (table) db.Execute(std::string("DROP TABLE IF EXISTS ") + table);
  for (const std::string& statement : kind.Tables) db.Execute(statement);
  if (kind.Extra) db.Execute(kind.ExtraTable);
  // Without items there is nothing to enter: the index is whole at once.
  const bool empty = !db.Prepare("SELECT 1 FROM fs_item LIMIT 1").Step();
  MakeBuildMark(db, kind, empty ? kBuilt : 0);
  MakeTriggers(db, kind);
}

// An index whose entries hold whole paths, made before entries left out a
// prefix, is kept as it is: with no prefix stored, this build's entry of an
// item is the whole path too, so its queue takes out what the index holds.
// Its triggers, which know no prefixes, are made anew with the prefix table.
void AddExtraTable(TSqliteDatabase& db, const TIndexKind& kind) {
  db.Execute(kind.ExtraTable);
  for (const std::string& trigger : TriggerNames(kind)) db.Execute("DROP TRIGGER IF EXISTS " + trigger);
  MakeTriggers(db, kind);
}

void MakeTriggers(TSqliteDatabase& db, const TIndexKind& kind) {
  for (const auto& [name, definition] : kind.TriggerDefinitions) db.Execute("CREATE TRIGGER " + name + " " + definition);
  std::string fold;
  for (const std::string& statement : kind.Fold) fold += statement + "; ";
  db.Execute("CREATE TRIGGER " + FoldTriggerName(kind) + " AFTER INSERT ON " + kind.Changes + " WHEN new.seq % " +
             std::to_string(kChangesPerFold) + " = 0 BEGIN " + fold + "END");
}

bool Ready(TSqliteDatabase& db, const TIndexKind& kind) {
  const TObjects objects = FindObjects(db, kind);
  return objects.Usable() && ReadBuiltUpTo(db, kind) == kBuilt;
}

// One step of one index's build, inside the caller's write transaction.
void Step(TSqliteDatabase& db, const TIndexKind& kind, std::int64_t from) {
  TSqliteStatement last = db.Prepare("SELECT max(id) FROM (SELECT id FROM fs_item WHERE id > ? ORDER BY id LIMIT " +
                                     std::to_string(kStepItems) + ")");
  last.Bind(1, from);
  const bool more = last.Step() && !last.IsNull(0);
  // Past the last item: the changes still queued above the mark are of items
  // gone since, never entered, so there is nothing of them to take out.
  const std::int64_t to = more ? last.Int64(0) : kBuilt;
  if (more)
    for (const std::string& statement : kind.Enter) db.Prepare(statement).Bind(1, from).Bind(2, to).Execute();
  // The entered texts are of now: the changes queued before are in them.
  db.Prepare(std::string("DELETE FROM ") + kind.Changes + " WHERE item_id > ? AND item_id <= ?")
      .Bind(1, from)
      .Bind(2, to)
      .Execute();
  db.Prepare(std::string("UPDATE ") + kind.Build + " SET built_up_to = ?").Bind(1, to).Execute();
}

// The stored prefixes (see kNameTextTemplate), lower-cased as the index's
// trigrams are; none for the metadata index.
std::vector<std::string> LeftOutPrefixes(TSqliteDatabase& db, const TIndexKind& kind) {
  std::vector<std::string> prefixes;
  // An index of an earlier build, which no writer of this one has opened
  // yet, has none.
  if (!kind.Extra || !FindObjects(db, kind).HasExtra) return prefixes;
  TSqliteStatement rows = db.Prepare(std::string("SELECT prefix FROM ") + kind.Extra);
  while (rows.Step()) prefixes.push_back(ToLowerAscii(rows.Text(0)));
  return prefixes;
}

bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The index stores which items hold each trigram, not where: a needle is
// asked for as trigrams that cover it (every third one and the last), which
// every text holding the needle holds too; its alternatives are or-ed. A
// trigram that lies within a left-out prefix is not asked for (an entry may
// not hold it), nor is anything in its place: fewer trigrams still find every
// text that holds the needle. Nothing when a needle has no trigram left to
// ask for: the index cannot narrow it.
std::optional<std::string> MatchQuery(const std::vector<std::string>& needles,
                                      const std::vector<std::string>& leftOut) {
  constexpr std::size_t n = TFSSearchIndex::kShortestNeedle;
  auto quoted = [](std::string_view text) {
    std::string q = "\"";
    for (char c : text) {
      if (c == '"') q += '"';
      q += c;
    }
    return q + "\"";
  };
  auto asked = [&](std::string_view trigram) {
    if (leftOut.empty()) return true;
    // Printable ASCII, as every needle is: the index folds its case alone.
    const std::string lower = ToLowerAscii(std::string(trigram));
    return std::none_of(leftOut.begin(), leftOut.end(),
                        [&](const std::string& prefix) { return prefix.find(lower) != std::string::npos; });
  };
  std::vector<std::string> alternatives;
  for (const std::string& needle : needles) {
    std::vector<std::string> trigrams;
    auto add = [&](std::size_t at) {
      const std::string_view trigram = std::string_view(needle).substr(at, n);
      if (asked(trigram)) trigrams.push_back(quoted(trigram));
    };
    for (std::size_t i = 0; i + n <= needle.size(); i += n) add(i);
    if (needle.size() % n != 0) add(needle.size() - n);
    // Those left out may hide others of the needle that are not.
    if (trigrams.empty())
      for (std::size_t i = 0; i + n <= needle.size(); ++i) add(i);
    if (trigrams.empty()) return std::nullopt;
    alternatives.push_back("(" + Join(trigrams, " AND ") + ")");
  }
  return Join(alternatives, " OR ");
}

std::optional<std::vector<std::int64_t>> Candidates(TSqliteDatabase& db, const TIndexKind& kind,
                                                    const std::vector<std::string>& needles) {
  const std::optional<std::string> query = MatchQuery(needles, LeftOutPrefixes(db, kind));
  if (!query) return std::nullopt;
  std::vector<std::int64_t> ids;
  TSqliteStatement matches =
      db.Prepare(std::string("SELECT rowid FROM ") + kind.Table + " WHERE " + kind.Table + " MATCH ?");
  matches.Bind(1, *query);
  while (matches.Step()) ids.push_back(matches.Int64(0));
  // The index gives its rows in rowid order: only the few queued items need
  // sorting in, not the hundreds of thousands a common term finds.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  const std::size_t matched = ids.size();
  TSqliteStatement queued = db.Prepare(std::string("SELECT item_id FROM ") + kind.Changes + " ORDER BY item_id");
  while (queued.Step()) ids.push_back(queued.Int64(0));
  std::inplace_merge(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(matched), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// While it lives, the index gathers the entries of many more items in
// memory before it writes them as a segment (SQLite's own default is 1 MB):
// a bulk entry of a million items then writes and merges a sixteenth as many
// segments, for about a fifth less processor time. The setting is taken
// away again, so the index's stored settings stay as they were; where SQLite
// does not know it, the entry goes on at the default.
class TBulkEntry {
public:
  TBulkEntry(TSqliteDatabase& db, const TIndexKind& kind) : FDb(db), FKind(kind) {
    try {
      Set("hashsize", kBulkHashBytes);
      Set("automerge", kBulkMerge);
      FSet = true;
    } catch (const ESqliteError&) {
    }
  }
  ~TBulkEntry() {
    if (!FSet) return;
    try {
      Set("hashsize", kDefaultHashBytes);
      Set("automerge", kDefaultMerge);
      FDb.Execute(std::string("DELETE FROM ") + FKind.Table + "_config WHERE k IN ('hashsize', 'automerge')");
    } catch (const ESqliteError&) {
      // The setting stays: it changes the index's memory, never what it holds.
    }
  }
  TBulkEntry(const TBulkEntry&) = delete;
  TBulkEntry& operator=(const TBulkEntry&) = delete;

private:
  static constexpr int kBulkHashBytes = 16 << 20, kDefaultHashBytes = 1 << 20;
  static constexpr int kBulkMerge = 16, kDefaultMerge = 4;
  void Set(const char* setting, int value) {
    FDb.Execute(std::string("INSERT INTO ") + FKind.Table + " (" + FKind.Table + ", rank) VALUES ('" + setting +
                "', " + std::to_string(value) + ")");
  }
  TSqliteDatabase& FDb;
  const TIndexKind& FKind;
  bool FSet = false;
};

}  // namespace

bool TFSSearchIndex::IsComplete(TSqliteDatabase& db) {
  return FindObjects(db, NameKind()).Complete() && FindObjects(db, MetadataKind()).Complete();
}

bool TFSSearchIndex::NamesReady(TSqliteDatabase& db) {
  return FindObjects(db, NameKind()).MadeWhole() || Ready(db, NameKind());
}

bool TFSSearchIndex::MetadataReady(TSqliteDatabase& db) { return Ready(db, MetadataKind()); }

void TFSSearchIndex::Ensure(TSqliteDatabase& db) {
  const TObjects names = FindObjects(db, NameKind());
  if (names.MadeWhole()) MakeBuildMark(db, NameKind(), kBuilt);
  else if (!names.Usable()) MakeIndex(db, NameKind());
  if ((names.MadeWhole() || names.Usable()) && !names.HasExtra) AddExtraTable(db, NameKind());
  if (!FindObjects(db, MetadataKind()).Complete()) MakeIndex(db, MetadataKind());
}

bool TFSSearchIndex::BuildStep(TSqliteDatabase& db) {
  TSqliteTransaction transaction(db, TSqliteTransaction::TMode::Immediate);
  transaction.Start();
  // Read under the write lock: another program may be building too, and
  // each step takes the items after the mark it finds.
  if (!IsComplete(db)) return false;
  bool stepped = false;
  for (const TIndexKind* kind : {&NameKind(), &MetadataKind()}) {
    const std::int64_t from = ReadBuiltUpTo(db, *kind);
    if (from == kBuilt || stepped) continue;
    Step(db, *kind, from);
    stepped = true;
  }
  const bool more = ReadBuiltUpTo(db, NameKind()) != kBuilt || ReadBuiltUpTo(db, MetadataKind()) != kBuilt;
  transaction.Commit();
  return stepped && more;
}

void TFSSearchIndex::CompleteBuild(TSqliteDatabase& db) {
  // Looked at first without the write lock: whole indexes cost a read only.
  if (!IsComplete(db) || (ReadBuiltUpTo(db, NameKind()) == kBuilt && ReadBuiltUpTo(db, MetadataKind()) == kBuilt))
    return;
  while (BuildStep(db)) std::this_thread::sleep_for(std::chrono::milliseconds(kStepPauseMs));
}

void TFSSearchIndex::FoldChanges(TSqliteDatabase& db) {
  for (const TIndexKind* kind : {&NameKind(), &MetadataKind()})
    for (const std::string& statement : kind->Fold) db.Execute(statement);
}

bool TFSSearchIndex::SuspendNameTriggers(TSqliteDatabase& db) {
  if (!FindObjects(db, NameKind()).Complete()) return false;
  for (const auto& [name, definition] : NameKind().TriggerDefinitions) db.Execute("DROP TRIGGER " + name);
  return true;
}

void TFSSearchIndex::ResumeNameTriggers(TSqliteDatabase& db, std::int64_t loadedAfterId) {
  const TIndexKind& kind = NameKind();
  // Entered up to the mark: the loaded items lie above it, so entering them
  // now is what the build would do; a build still short of them gets there.
  if (ReadBuiltUpTo(db, kind) == kBuilt) {
    const TBulkEntry bulk(db, kind);
    db.Prepare(std::string("INSERT INTO ") + kind.Table + " (rowid, name_text) SELECT i.id, " + NameText("i") +
               " FROM fs_item i WHERE i.id > ?")
        .Bind(1, loadedAfterId)
        .Execute();
  }
  for (const auto& [name, definition] : kind.TriggerDefinitions) db.Execute("CREATE TRIGGER " + name + " " + definition);
}

std::optional<std::vector<std::int64_t>> TFSSearchIndex::NameCandidates(TSqliteDatabase& db,
                                                                       const std::vector<std::string>& needles) {
  return Candidates(db, NameKind(), needles);
}

std::vector<std::int64_t> TFSSearchIndex::MetadataCandidates(TSqliteDatabase& db,
                                                             const std::vector<std::string>& needles) {
  // The metadata index leaves nothing out: every needle is asked for.
  return Candidates(db, MetadataKind(), needles).value();
}

bool TFSSearchIndex::LeaveOutNamePrefix(TSqliteDatabase& db, const std::string& prefix) {
  // Trigrams are asked for in lower case as ASCII folds: a prefix outside
  // printable ASCII could fold otherwise in the index. A prefix shorter than
  // a trigram and the two characters kept saves nothing.
  if (prefix.size() < kShortestNeedle + 2 || !IsPlainAscii(prefix)) return false;
  if (!FindObjects(db, NameKind()).Complete()) return false;
  // An item entered already with a text this prefix would now shorten could
  // not be taken out again with the text its change queues.
  std::string end = prefix;
  end.back() = static_cast<char>(end.back() + 1);
  TSqliteStatement holds =
      db.Prepare("SELECT 1 FROM fs_item WHERE display_path >= ? AND display_path < ? LIMIT 1");
  holds.Bind(1, prefix).Bind(2, end);
  if (holds.Step()) return false;
  db.Prepare(std::string("INSERT OR IGNORE INTO ") + kNamePrefixTable + " (prefix) VALUES (?)").Bind(1, prefix).Execute();
  return true;
}

}  // namespace tarvon::fs
