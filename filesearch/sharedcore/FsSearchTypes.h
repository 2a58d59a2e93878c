#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "FsDomainTypes.h"

namespace tarvon::fs {

enum TFSSearchHasField : int { fshfNone, fshfNotes };
TFSSearchHasField FsSearchHasFieldFromString(const std::string& text);

// A parsed query.
struct TFSSearchQuery {
  std::vector<std::string> CategoryFilters;
  std::vector<std::string> ExtensionFilters;
  bool FavoriteValue = false;
  std::vector<std::string> FreeTerms;
  bool HasFavoriteFilter = false;
  TFSSearchHasField HasField = fshfNone;
  bool HasHasFieldFilter = false;
  TFSItemKind KindFilter = fsikUnknown;  // unknown: no kind filter
  std::string RawQuery;
  std::vector<std::string> TagFilters;
};

struct TFSSearchRequest {
  std::string BasePath;
  std::string ContentQueryText;
  std::int32_t Limit = 100;
  std::string NameQueryText;
};

// What a search result shows of an item, as its document holds it.
struct TFSSearchItemFields {
  std::string Category;
  std::string DisplayPath;
  std::string Extension;
  std::string FileName;
  bool HasImportance = false;
  bool HasIsFavorite = false;
  std::int32_t Importance = 0;
  bool IsFavorite = false;
  std::int64_t ItemId = 0;
  TFSItemKind Kind = fsikUnknown;
  std::string NormalizedPath;
  std::vector<std::string> Tags;
};

// One searchable item as the search service sees it.
struct TFSSearchDocument : TFSSearchItemFields {
  TFSNameValueList CustomValues;
  std::string Description;
  std::string ExtractedCameraModel;
  std::string ExtractedExifDateUtc;
  std::string ExtractedTextPreview;
  std::string ExtractedTitleLike;
  std::string Keywords;
  std::string Notes;

  // Fills what a reader left empty: the file name from the path (DisplayPath,
  // else NormalizedPath), the extension from the file name.
  void PrepareDerivedFields();
};

struct TFSSearchResultItem : TFSSearchItemFields {
  std::string MatchSummary;
  std::int32_t Score = 0;

  // Copies the document's identity and display fields; Score and MatchSummary
  // are the search service's.
  void AssignDocument(const TFSSearchDocument& document) { TFSSearchItemFields::operator=(document); }
};

struct TFSSearchResponse : TFSResponseEnvelope {
  std::string ParsedContentQueryText;
  std::string ParsedNameQueryText;
  std::vector<TFSSearchResultItem> Results;

  TFSSearchResultItem& AddResult() { return Results.emplace_back(); }
};

}  // namespace tarvon::fs
