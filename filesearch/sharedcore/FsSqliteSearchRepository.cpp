#include "FsSqliteSearchRepository.h"

#include "FsSearchIndex.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace tarvon::fs {

namespace {

// A range on normalized_path rather than LIKE: the range walks the unique
// index, keeps the letter case of local paths and treats "%" and "_" in a
// path as the plain characters they are.
const char* const kScopeClause =
    " AND (i.normalized_path = :scope_path OR"
    " (i.normalized_path >= :scope_prefix AND i.normalized_path < :scope_end))";

const char* const kDocumentSelect =
    "SELECT i.id, i.display_path, i.normalized_path, i.item_kind, i.file_name, i.extension, m.description, "
    "m.notes, m.keywords, m.category, m.importance, m.is_favorite, em.title_like, em.text_preview, "
    "em.camera_model, em.exif_date_utc FROM fs_item i LEFT JOIN fs_item_metadata m ON m.item_id = i.id "
    "LEFT JOIN fs_extracted_metadata em ON em.item_id = i.id WHERE COALESCE(i.is_missing, 0) = 0";

// A whole-index read takes the items in id order without joins and steps the
// two metadata tables alongside, each in its own key order: three sequential
// scans instead of two index look-ups per item. So does a read of many
// candidates.
const char* const kItemColumnsSelect =
    "SELECT i.id, i.display_path, i.normalized_path, i.item_kind, i.file_name, i.extension FROM fs_item i "
    "WHERE COALESCE(i.is_missing, 0) = 0";
const char* const kItemOrder = " ORDER BY i.id";

const char* const kMetadataSelect =
    "SELECT item_id, description, notes, keywords, category, importance, is_favorite FROM fs_item_metadata "
    "ORDER BY item_id";

const char* const kExtractedSelect =
    "SELECT item_id, title_like, text_preview, camera_model, exif_date_utc FROM fs_extracted_metadata "
    "ORDER BY item_id";

const char* const kTagSelect =
    "SELECT it.item_id, t.tag_name FROM fs_item_tag it INNER JOIN fs_tag t ON t.id = it.tag_id "
    "INNER JOIN fs_item i ON i.id = it.item_id WHERE COALESCE(i.is_missing, 0) = 0";

const char* const kCustomValueSelect =
    "SELECT cfv.item_id, cf.field_name, cfv.field_value FROM fs_custom_field_value cfv "
    "INNER JOIN fs_custom_field cf ON cf.id = cfv.field_id INNER JOIN fs_item i ON i.id = cfv.item_id "
    "WHERE COALESCE(i.is_missing, 0) = 0";

std::string BuildSql(const char* select, bool scoped, const char* orderBy) {
  std::string sql = std::string(select) + (scoped ? kScopeClause : "");
  if (*orderBy) sql += std::string(" ") + orderBy;
  return sql;
}

// Item ids to what was gathered for them, kept in id order. Items of a
// whole-index read come in id order too, so each look-up mostly just steps
// the cursor forward through memory read in sequence; any other order falls
// back to a binary search.
template <class TValue>
class TItemMap {
public:
  // Rows arrive ordered by item id; a row of the same item adds to its entry.
  TValue& Entry(std::int64_t id) {
    if (FIds.empty() || FIds.back() != id) {
      if (!FIds.empty() && FIds.back() > id) FSorted = false;
      FIds.push_back(id);
      FValues.emplace_back();
    }
    return FValues.back();
  }

  TValue* Find(std::int64_t id) {
    if (!FSorted) Sort();
    if (FCursor < FIds.size() && FIds[FCursor] < id) {
      ++FCursor;
      if (FCursor < FIds.size() && FIds[FCursor] < id)
        FCursor = static_cast<std::size_t>(std::lower_bound(FIds.begin() + FCursor, FIds.end(), id) - FIds.begin());
    } else if (FCursor > 0 && FIds[FCursor - 1] >= id) {
      FCursor = static_cast<std::size_t>(std::lower_bound(FIds.begin(), FIds.end(), id) - FIds.begin());
    }
    return FCursor < FIds.size() && FIds[FCursor] == id ? &FValues[FCursor] : nullptr;
  }

private:
  void Sort() {
    std::vector<std::size_t> order(FIds.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return FIds[a] < FIds[b]; });
    std::vector<std::int64_t> ids;
    std::vector<TValue> values;
    for (std::size_t i : order) {
      ids.push_back(FIds[i]);
      values.push_back(std::move(FValues[i]));
    }
    FIds = std::move(ids);
    FValues = std::move(values);
    FSorted = true;
  }

  std::vector<std::int64_t> FIds;
  std::vector<TValue> FValues;
  std::size_t FCursor = 0;
  bool FSorted = true;
};

// Steps a statement ordered by item id alongside the items of a whole-index
// read, which come in id order too.
class TMergeCursor {
public:
  explicit TMergeCursor(TSqliteStatement statement) : FStatement(std::move(statement)) { FHasRow = FStatement.Step(); }

  // The row of that item, or nullptr; ids are asked in ascending order.
  const TSqliteStatement* Seek(std::int64_t id) {
    while (FHasRow && FStatement.Int64(0) < id) FHasRow = FStatement.Step();
    return FHasRow && FStatement.Int64(0) == id ? &FStatement : nullptr;
  }

private:
  TSqliteStatement FStatement;
  bool FHasRow = false;
};

// Columns first.. of a row: description, notes, keywords, category,
// importance, is_favorite. No row (or NULLs of an outer join) clears them.
void ReadUserMetadata(TFSSearchDocument& document, const TSqliteStatement* row, int first) {
  if (!row) {
    document.Description.clear();
    document.Notes.clear();
    document.Keywords.clear();
    document.Category.clear();
    document.HasImportance = document.HasIsFavorite = document.IsFavorite = false;
    document.Importance = 0;
    return;
  }
  document.Description.assign(row->TextView(first));
  document.Notes.assign(row->TextView(first + 1));
  document.Keywords.assign(row->TextView(first + 2));
  document.Category.assign(row->TextView(first + 3));
  document.HasImportance = !row->IsNull(first + 4);
  document.Importance = document.HasImportance ? row->Int(first + 4) : 0;
  document.HasIsFavorite = !row->IsNull(first + 5);
  document.IsFavorite = document.HasIsFavorite && row->Int64(first + 5) != 0;
}

// Columns first..: title_like, text_preview, camera_model, exif_date_utc.
void ReadExtractedMetadata(TFSSearchDocument& document, const TSqliteStatement* row, int first) {
  if (!row) {
    document.ExtractedTitleLike.clear();
    document.ExtractedTextPreview.clear();
    document.ExtractedCameraModel.clear();
    document.ExtractedExifDateUtc.clear();
    return;
  }
  document.ExtractedTitleLike.assign(row->TextView(first));
  document.ExtractedTextPreview.assign(row->TextView(first + 1));
  document.ExtractedCameraModel.assign(row->TextView(first + 2));
  document.ExtractedExifDateUtc.assign(row->TextView(first + 3));
}

bool IsIndexableNeedle(const std::string& needle) {
  if (needle.size() < TFSSearchIndex::kShortestNeedle) return false;
  return std::all_of(needle.begin(), needle.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// LIKE folds only the ASCII letters, as the search's own comparisons do.
std::string ContainsPattern(const std::string& needle) {
  std::string pattern = "%";
  for (char c : needle) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// " OR "-joined tests of every column against every needle ?1..?n.
std::string AnyColumnHolds(std::initializer_list<const char*> columns, std::size_t needles) {
  std::vector<std::string> tests;
  for (std::size_t n = 1; n <= needles; ++n)
    for (const char* column : columns)
      tests.push_back(std::string(column) + " LIKE ?" + std::to_string(n) + " ESCAPE '\\'");
  return Join(tests, " OR ");
}

// The statements that list the items whose metadata, extracted metadata,
// tags or custom values hold one of the needles bound as ?1..?n. Each reads
// its own table straight through once; a tag is tested once, not once per
// tagged item.
std::vector<std::string> MetadataCandidateSqls(std::size_t needles) {
  return {
      "SELECT item_id FROM fs_item_metadata WHERE " +
          AnyColumnHolds({"description", "notes", "keywords", "category"}, needles),
      "SELECT item_id FROM fs_extracted_metadata WHERE " +
          AnyColumnHolds({"title_like", "camera_model", "exif_date_utc"}, needles),
      "SELECT item_id FROM fs_item_tag WHERE tag_id IN (SELECT id FROM fs_tag WHERE " +
          AnyColumnHolds({"tag_name"}, needles) + ")",
      "SELECT item_id FROM fs_custom_field_value WHERE " + AnyColumnHolds({"field_value"}, needles),
  };
}

void SortUnique(std::vector<std::int64_t>& ids) {
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The ids as the JSON array the narrowed statements read through json_each.
std::string JsonIdArray(const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (std::int64_t id : ids) text.append(std::to_string(id)).push_back(',');
  if (ids.empty()) text.push_back(']');
  else text.back() = ']';
  return text;
}

// The three statements of a read narrowed to candidate items, given as a
// JSON array in :ids. Tags and custom values of a missing item are never
// asked for, since its item row is not read: they skip the item table.
const char* const kNarrowedDocumentClause = " AND i.id IN (SELECT value FROM json_each(:ids))";
// Many candidates are read without joins, in runs of ids: each run's rows in
// id order, passing over the few that are no candidates, so that only a wide
// gap costs a look-up. A common term's candidates mostly lie in long runs,
// since a scan writes a folder's items one after the other.
const char* const kCandidateRangeClause = " AND i.id BETWEEN :first AND :last";
// The widest gap between two candidates that a run steps over.
constexpr std::int64_t kRunGap = 16;
const char* const kNarrowedTagSelect =
    "SELECT it.item_id, t.tag_name FROM fs_item_tag it INNER JOIN fs_tag t ON t.id = it.tag_id "
    "WHERE it.item_id IN (SELECT value FROM json_each(:ids)) ORDER BY it.item_id, t.tag_name";
const char* const kNarrowedCustomValueSelect =
    "SELECT cfv.item_id, cf.field_name, cfv.field_value FROM fs_custom_field_value cfv "
    "INNER JOIN fs_custom_field cf ON cf.id = cfv.field_id "
    "WHERE cfv.item_id IN (SELECT value FROM json_each(:ids)) ORDER BY cfv.item_id, cf.field_name";
// Every tag and custom value, for many candidates: reading both small tables
// through costs less than a look-up per candidate. The tags come in the
// order of their key, and each item's few are put in name order afterwards,
// rather than all of them sorted by the statement.
const char* const kAllTagSelect =
    "SELECT it.item_id, t.tag_name FROM fs_item_tag it INNER JOIN fs_tag t ON t.id = it.tag_id "
    "ORDER BY it.item_id";
const char* const kAllCustomValueSelect =
    "SELECT cfv.item_id, cf.field_name, cfv.field_value FROM fs_custom_field_value cfv "
    "INNER JOIN fs_custom_field cf ON cf.id = cfv.field_id ORDER BY cfv.item_id, cf.field_name";

// Above this share of the items (by the largest id), the candidates' tags
// and custom values are read with the whole tables rather than looked up,
// and so is their metadata, alongside the candidates read in id order.
constexpr std::int64_t kLookUpShareDivisor = 16;

// Above this share of the items (by the largest id), a folder costs more to
// read through the path index, a look-up per item, than the whole table
// does straight through.
constexpr std::int64_t kWholeReadShareDivisor = 4;

TFSItemKind ItemKindFromColumn(std::int64_t value) {
  return (value == fsikFile || value == fsikFolder) ? static_cast<TFSItemKind>(value) : fsikUnknown;
}

}  // namespace

// No ORDER BY: walking the display-path index costs a seek into fs_item per
// item, which doubles the time of a whole-index search, and the search
// service puts the results in their final order itself.
std::string TFSSqliteSearchRepository::DocumentQuerySql(bool scoped) {
  return scoped ? BuildSql(kDocumentSelect, true, "") : std::string(kItemColumnsSelect) + kItemOrder;
}

std::vector<std::string> TFSSqliteSearchRepository::MetadataQuerySqls(bool scoped) {
  if (scoped) return {};
  return {kMetadataSelect, kExtractedSelect};
}

std::string TFSSqliteSearchRepository::TagQuerySql(bool scoped) {
  return BuildSql(kTagSelect, scoped, "ORDER BY it.item_id, t.tag_name");
}

std::string TFSSqliteSearchRepository::CustomValueQuerySql(bool scoped) {
  return BuildSql(kCustomValueSelect, scoped, "ORDER BY cfv.item_id, cf.field_name");
}

TFSSqliteSearchRepository::TScope TFSSqliteSearchRepository::BuildScope(const std::string& normalizedBasePath) {
  TScope scope;
  scope.Path = normalizedBasePath;
  scope.Prefix = EndsWith(scope.Path, "/") ? scope.Path : scope.Path + "/";
  // The prefix ends in "/", so the next text in byte order ends in "0".
  scope.End = scope.Prefix;
  scope.End.back() = static_cast<char>(scope.End.back() + 1);
  return scope;
}

std::int64_t TFSSqliteSearchRepository::CountInScope(const TScope& scope, std::int64_t bound) {
  TSqliteStatement count = FDb.Prepare(std::string("SELECT count(*) FROM (SELECT 1 FROM fs_item i WHERE 1") +
                                       kScopeClause + " LIMIT :bound)");
  count.Bind(":scope_path", scope.Path).Bind(":scope_prefix", scope.Prefix).Bind(":scope_end", scope.End);
  count.Bind(":bound", bound);
  return count.Step() ? count.Int64(0) : 0;
}

bool TFSSqliteSearchRepository::ScopesInSql(const std::string& normalizedBasePath) const {
  // Every local item lies below the root: reading the table straight through
  // beats a look-up per item through the path index, and the service's scope
  // test drops whatever is not a local path.
  return !normalizedBasePath.empty() && normalizedBasePath != "/";
}

std::optional<std::vector<std::int64_t>> TFSSqliteSearchRepository::ReadCandidateIds(
    const TFSSearchNarrowing& narrowing) {
  if (narrowing.Terms.empty() || !TFSSearchIndex::NamesReady(FDb)) return std::nullopt;
  // Until its build is done the metadata index is not asked: the metadata
  // tables are scanned instead.
  const bool metadataIndexed = TFSSearchIndex::MetadataReady(FDb);
  std::optional<std::vector<std::int64_t>> result;
  for (const std::vector<std::string>& needles : narrowing.Terms) {
    if (needles.empty() || !std::all_of(needles.begin(), needles.end(), IsIndexableNeedle)) continue;
    // The items whose name texts or metadata texts can hold a needle, and
    // those whose texts changed since the indexes last took the changes in.
    std::optional<std::vector<std::int64_t>> named = TFSSearchIndex::NameCandidates(FDb, needles);
    // A needle within a left-out path prefix: the index cannot narrow this term.
    if (!named) continue;
    std::vector<std::int64_t> ids = std::move(*named);
    if (metadataIndexed) {
      // Both lists come sorted: merged, not sorted again.
      const std::vector<std::int64_t> more = TFSSearchIndex::MetadataCandidates(FDb, needles);
      const std::size_t names = ids.size();
      ids.insert(ids.end(), more.begin(), more.end());
      std::inplace_merge(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(names), ids.end());
    } else {
      for (const std::string& sql : MetadataCandidateSqls(needles.size())) {
        TSqliteStatement rows = FDb.Prepare(sql);
        for (std::size_t n = 0; n < needles.size(); ++n)
          rows.Bind(static_cast<int>(n + 1), ContainsPattern(needles[n]));
        while (rows.Step()) ids.push_back(rows.Int64(0));
      }
    }
    SortUnique(ids);
    // Every term must hold: the items each earlier term has too.
    if (result) {
      std::vector<std::int64_t> both;
      std::set_intersection(result->begin(), result->end(), ids.begin(), ids.end(), std::back_inserter(both));
      ids = std::move(both);
    }
    result = std::move(ids);
    if (result->empty()) break;
  }
  return result;
}

TFSSqliteSearchRepository::TReadPlan TFSSqliteSearchRepository::PlanRead(const std::string& normalizedBasePath,
                                                                         const TFSSearchNarrowing& narrowing) {
  TReadPlan plan;
  const bool scoped = ScopesInSql(normalizedBasePath);
  const TScope scope = scoped ? BuildScope(normalizedBasePath) : TScope();
  // A small folder is read through the path index at once: asking the name
  // index for a common term costs more than reading every item of the folder.
  if (scoped && CountInScope(scope, kSmallFolderItems + 1) <= kSmallFolderItems) {
    plan.Kind = TReadPlan::TKind::PathRange;
    return plan;
  }
  // The name index narrows the read to the items that can hold every term.
  plan.Candidates = ReadCandidateIds(narrowing);
  if (!scoped) {
    plan.Kind = plan.Candidates ? TReadPlan::TKind::Candidates : TReadPlan::TKind::Whole;
    return plan;
  }
  // A bigger folder is read through the path index only while it holds fewer
  // items than the candidates (or, without them, than a share of the index):
  // a big one is read the way the whole index is, with the scope tested in
  // the statement or on each item read, so that a search within a folder
  // never costs more than the same search over everything.
  const std::int64_t bound = plan.Candidates ? static_cast<std::int64_t>(plan.Candidates->size())
                                             : FDb.QueryInt64("SELECT max(id) FROM fs_item").value_or(0) /
                                                   kWholeReadShareDivisor;
  if (CountInScope(scope, bound) < bound) plan.Kind = TReadPlan::TKind::PathRange;
  else plan.Kind = plan.Candidates ? TReadPlan::TKind::Candidates : TReadPlan::TKind::WholeWithScopeTest;
  return plan;
}

void TFSSqliteSearchRepository::VisitSearchDocuments(const std::string& normalizedBasePath,
                                                     const TFSSearchDocumentVisitor& visit) {
  VisitNarrowedSearchDocuments(normalizedBasePath, TFSSearchNarrowing(), visit);
}

void TFSSqliteSearchRepository::VisitNarrowedSearchDocuments(const std::string& normalizedBasePath,
                                                             const TFSSearchNarrowing& narrowing,
                                                             const TFSSearchDocumentVisitor& visit) {
  bool scoped = ScopesInSql(normalizedBasePath);
  const TScope scope = scoped ? BuildScope(normalizedBasePath) : TScope();
  const TReadPlan plan = PlanRead(normalizedBasePath, narrowing);
  if (plan.Candidates && plan.Candidates->empty()) return;
  const std::optional<std::vector<std::int64_t>>& candidates = plan.Candidates;
  const bool byPath = plan.Kind == TReadPlan::TKind::PathRange;
  const bool scopeInCode = plan.Kind == TReadPlan::TKind::WholeWithScopeTest;
  if (scopeInCode) scoped = false;
  const bool narrowed = candidates && !byPath;
  std::string candidateIds;  // for a read of few candidates
  auto prepare = [&](const std::string& sql) {
    TSqliteStatement statement = FDb.Prepare(sql);
    if (scoped) {
      statement.Bind(":scope_path", scope.Path);
      statement.Bind(":scope_prefix", scope.Prefix);
      statement.Bind(":scope_end", scope.End);
    }
    return statement;
  };
  auto prepareNarrowed = [&](const std::string& sql) {
    TSqliteStatement statement = FDb.Prepare(sql);
    statement.Bind(":ids", candidateIds);
    return statement;
  };
  // Many candidates: their tags and custom values come from reading both
  // tables through, and only the candidates' entries are kept.
  bool readAllSideRows = false;
  if (narrowed) {
    const std::int64_t largestId = FDb.QueryInt64("SELECT max(id) FROM fs_item").value_or(0);
    readAllSideRows = static_cast<std::int64_t>(candidates->size()) * kLookUpShareDivisor > largestId;
  }
  const bool joined = (scoped || narrowed) && !readAllSideRows;
  if (narrowed && !readAllSideRows) candidateIds = JsonIdArray(*candidates);
  auto isCandidate = [&](std::int64_t id) {
    return !candidates || std::binary_search(candidates->begin(), candidates->end(), id);
  };
  // Items read in id order meet the candidates in the same order.
  std::size_t candidateCursor = 0;
  auto isNextCandidate = [&](std::int64_t id) {
    while (candidateCursor < candidates->size() && (*candidates)[candidateCursor] < id) ++candidateCursor;
    return candidateCursor < candidates->size() && (*candidates)[candidateCursor] == id;
  };
  auto prepareSide = [&](const char* narrowedSql, const char* allSql, const std::string& wholeIndexSql) {
    if (!narrowed) return prepare(wholeIndexSql);
    return readAllSideRows ? FDb.Prepare(allSql) : prepareNarrowed(narrowedSql);
  };

  const bool byRuns = narrowed && !joined;
  auto bindScope = [&](TSqliteStatement& statement) {
    if (!scoped) return;
    statement.Bind(":scope_path", scope.Path);
    statement.Bind(":scope_prefix", scope.Prefix);
    statement.Bind(":scope_end", scope.End);
  };
  TSqliteStatement items = [&] {
    if (!narrowed) return prepare(DocumentQuerySql(scoped));
    if (byRuns) {
      // Bound to each run in turn; unbound, it reads nothing.
      return FDb.Prepare(std::string(kItemColumnsSelect) + kCandidateRangeClause + (scoped ? kScopeClause : "") +
                         kItemOrder);
    }
    TSqliteStatement statement =
        prepareNarrowed(std::string(kDocumentSelect) + kNarrowedDocumentClause + (scoped ? kScopeClause : ""));
    bindScope(statement);
    return statement;
  }();
  std::size_t nextRun = 0;
  auto readNextRun = [&] {
    if (!byRuns || nextRun >= candidates->size()) return false;
    std::size_t last = nextRun;
    while (last + 1 < candidates->size() && (*candidates)[last + 1] - (*candidates)[last] <= kRunGap) ++last;
    items.Reset();
    items.Bind(":first", (*candidates)[nextRun]).Bind(":last", (*candidates)[last]);
    bindScope(items);
    nextRun = last + 1;
    return true;
  };
  // Items that no candidate is (of a folder read through the path index, or
  // of a run) and items outside a folder read whole: they cannot match, so
  // they are not even made into documents.
  auto nextItem = [&] {
    do {
      while (items.Step()) {
        if (byPath && !isCandidate(items.Int64(0))) continue;
        if (byRuns && !isNextCandidate(items.Int64(0))) continue;
        if (scopeInCode) {
          const std::string_view path = items.TextView(2);
          if (path != scope.Path && path.substr(0, scope.Prefix.size()) != scope.Prefix) continue;
        }
        return true;
      }
    } while (readNextRun());
    return false;
  };
  if (!nextItem()) return;

  // Tags and custom values are few next to the items: they are gathered
  // first, so each item can be handed on complete as soon as it is read,
  // and the whole index never has to sit in memory.
  TItemMap<std::vector<std::string>> tags;
  {
    TSqliteStatement rows = prepareSide(kNarrowedTagSelect, kAllTagSelect, TagQuerySql(scoped));
    while (rows.Step())
      if (!readAllSideRows || isCandidate(rows.Int64(0))) tags.Entry(rows.Int64(0)).push_back(rows.Text(1));
  }
  TItemMap<TFSNameValueList> customValues;
  {
    TSqliteStatement rows = prepareSide(kNarrowedCustomValueSelect, kAllCustomValueSelect, CustomValueQuerySql(scoped));
    while (rows.Step()) {
      if (readAllSideRows && !isCandidate(rows.Int64(0))) continue;
      TFSNameValueList& values = customValues.Entry(rows.Int64(0));
      std::string name = rows.Text(1);
      std::string value = rows.Text(2);
      // An empty value is no value: it never reaches the search.
      if (value.empty()) values.Remove(name);
      else values.SetValue(name, value);
    }
  }

  // A scoped read and a read of few candidates join the metadata into their
  // item rows (columns 6 and 12); any other read merges the metadata tables'
  // own scans.
  std::optional<TMergeCursor> userMetadata, extractedMetadata;
  if (!joined) {
    userMetadata.emplace(FDb.Prepare(kMetadataSelect));
    extractedMetadata.emplace(FDb.Prepare(kExtractedSelect));
  }

  TFSSearchDocument document;
  std::int64_t previousId = std::numeric_limits<std::int64_t>::min();
  do {
    document.ItemId = items.Int64(0);
    // The metadata tables are stepped alongside in id order: an item out of
    // that order would be handed on without its metadata.
    if (!joined && previousId >= document.ItemId) throw EError("The index reader met its items out of order.");
    previousId = document.ItemId;
    document.DisplayPath.assign(items.TextView(1));
    document.NormalizedPath.assign(items.TextView(2));
    document.Kind = ItemKindFromColumn(items.Int64(3));
    document.FileName.assign(items.TextView(4));
    document.Extension.assign(items.TextView(5));
    if (joined) {
      ReadUserMetadata(document, &items, 6);
      ReadExtractedMetadata(document, &items, 12);
    } else {
      ReadUserMetadata(document, userMetadata->Seek(document.ItemId), 1);
      ReadExtractedMetadata(document, extractedMetadata->Seek(document.ItemId), 1);
    }
    document.Tags.clear();
    document.CustomValues.Items.clear();
    // Each item comes once, so its tags and values can be moved out.
    if (auto* found = tags.Find(document.ItemId)) {
      document.Tags = std::move(*found);
      if (readAllSideRows) std::sort(document.Tags.begin(), document.Tags.end());
    }
    if (auto* found = customValues.Find(document.ItemId)) document.CustomValues = std::move(*found);
    document.PrepareDerivedFields();
    visit(document);
  } while (nextItem());
}

}  // namespace tarvon::fs
