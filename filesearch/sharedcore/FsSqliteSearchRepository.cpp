#include "FsSqliteSearchRepository.h"

#include "base/Strings.h"

#include <unordered_map>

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

const char* const kTagSelect =
    "SELECT it.item_id, t.tag_name FROM fs_item_tag it INNER JOIN fs_tag t ON t.id = it.tag_id "
    "INNER JOIN fs_item i ON i.id = it.item_id WHERE COALESCE(i.is_missing, 0) = 0";

const char* const kCustomValueSelect =
    "SELECT cfv.item_id, cf.field_name, cfv.field_value FROM fs_custom_field_value cfv "
    "INNER JOIN fs_custom_field cf ON cf.id = cfv.field_id INNER JOIN fs_item i ON i.id = cfv.item_id "
    "WHERE COALESCE(i.is_missing, 0) = 0";

std::string BuildSql(const char* select, bool scoped, const char* orderBy) {
  return std::string(select) + (scoped ? kScopeClause : "") + " " + orderBy;
}

TFSItemKind ItemKindFromColumn(std::int64_t value) {
  return (value == fsikFile || value == fsikFolder) ? static_cast<TFSItemKind>(value) : fsikUnknown;
}

}  // namespace

std::string TFSSqliteSearchRepository::DocumentQuerySql(bool scoped) {
  return BuildSql(kDocumentSelect, scoped, "ORDER BY i.display_path");
}

std::string TFSSqliteSearchRepository::TagQuerySql(bool scoped) {
  return BuildSql(kTagSelect, scoped, "ORDER BY it.item_id, t.tag_name");
}

std::string TFSSqliteSearchRepository::CustomValueQuerySql(bool scoped) {
  return BuildSql(kCustomValueSelect, scoped, "ORDER BY cfv.item_id, cf.field_name");
}

TFSSqliteSearchRepository::TScope TFSSqliteSearchRepository::BuildScope(const std::string& normalizedBasePath) {
  TScope scope;
  scope.Path = Trim(normalizedBasePath);
  scope.Prefix = EndsWith(scope.Path, "/") ? scope.Path : scope.Path + "/";
  // The prefix ends in "/", so the next text in byte order ends in "0".
  scope.End = scope.Prefix;
  scope.End.back() = static_cast<char>(scope.End.back() + 1);
  return scope;
}

bool TFSSqliteSearchRepository::ScopesInSql(const std::string& normalizedBasePath) const {
  return !Trim(normalizedBasePath).empty();
}

void TFSSqliteSearchRepository::VisitSearchDocuments(const std::string& normalizedBasePath,
                                                     const TFSSearchDocumentVisitor& visit) {
  const bool scoped = ScopesInSql(normalizedBasePath);
  const TScope scope = scoped ? BuildScope(normalizedBasePath) : TScope();
  auto prepare = [&](const std::string& sql) {
    TSqliteStatement statement = FDb.Prepare(sql);
    if (scoped) {
      statement.Bind(":scope_path", scope.Path);
      statement.Bind(":scope_prefix", scope.Prefix);
      statement.Bind(":scope_end", scope.End);
    }
    return statement;
  };

  TSqliteStatement items = prepare(DocumentQuerySql(scoped));
  if (!items.Step()) return;

  // Tags and custom values are few next to the items: they are gathered
  // first, so each item can be handed on complete as soon as it is read,
  // and the whole index never has to sit in memory.
  std::unordered_map<std::int64_t, std::vector<std::string>> tags;
  {
    TSqliteStatement rows = prepare(TagQuerySql(scoped));
    while (rows.Step()) tags[rows.Int64(0)].push_back(rows.Text(1));
  }
  std::unordered_map<std::int64_t, TFSNameValueList> customValues;
  {
    TSqliteStatement rows = prepare(CustomValueQuerySql(scoped));
    while (rows.Step()) {
      TFSNameValueList& values = customValues[rows.Int64(0)];
      std::string name = rows.Text(1);
      std::string value = rows.Text(2);
      // An empty value is no value: it never reaches the search.
      if (value.empty()) values.Remove(name);
      else values.SetValue(name, value);
    }
  }

  TFSSearchDocument document;
  do {
    document.ItemId = items.Int64(0);
    document.DisplayPath = items.Text(1);
    document.NormalizedPath = items.Text(2);
    document.Kind = ItemKindFromColumn(items.Int64(3));
    document.FileName = items.Text(4);
    document.Extension = items.Text(5);
    document.Description = items.Text(6);
    document.Notes = items.Text(7);
    document.Keywords = items.Text(8);
    document.Category = items.Text(9);
    document.HasImportance = !items.IsNull(10);
    document.Importance = document.HasImportance ? items.Int(10) : 0;
    document.HasIsFavorite = !items.IsNull(11);
    document.IsFavorite = document.HasIsFavorite && items.Int64(11) != 0;
    document.ExtractedTitleLike = items.Text(12);
    document.ExtractedTextPreview = items.Text(13);
    document.ExtractedCameraModel = items.Text(14);
    document.ExtractedExifDateUtc = items.Text(15);
    document.Tags.clear();
    document.CustomValues.Items.clear();
    // Each item comes once, so its tags and values can be moved out.
    if (auto found = tags.find(document.ItemId); found != tags.end()) document.Tags = std::move(found->second);
    if (auto found = customValues.find(document.ItemId); found != customValues.end())
      document.CustomValues = std::move(found->second);
    document.PrepareDerivedFields();
    visit(document);
  } while (items.Step());
}

}  // namespace tarvon::fs
