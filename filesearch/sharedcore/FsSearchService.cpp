#include "FsSearchService.h"

#include "FsBuild.h"
#include "FsPaths.h"
#include "base/Errors.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace tarvon::fs {

namespace {

// Wildcard rows score a little below their exact counterparts.
constexpr int SCORE_FILENAME_WILDCARD = 1460;
constexpr int SCORE_BASENAME_WILDCARD = 1410;
constexpr int SCORE_EXTENSION_WILDCARD = 860;
constexpr int SCORE_PATH_WILDCARD = 500;
constexpr int SCORE_TITLE_WILDCARD = 920;
constexpr int SCORE_CATEGORY_WILDCARD = 1020;
constexpr int SCORE_TAG_WILDCARD = 1320;
constexpr int SCORE_CUSTOM_VALUE_WILDCARD = 1120;
constexpr int SCORE_KIND_EXACT = 900;
constexpr int SCORE_FILE_TEXT_CONTAINS = 460;
constexpr int SCORE_FILE_TEXT_WILDCARD = 480;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
unsigned char UpperAscii(char c) {
  return static_cast<unsigned char>((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Lower-cases A-Z eight bytes at a time: every field of every document
// passes through here once per search.
void FoldInto(std::string_view text, std::string& out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::size_t n = text.size();
  out.resize(n);
  const char* in = text.data();
  char* to = out.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, in + i, 8);
    std::uint64_t low = x & (kOnes * 0x7F);
    std::uint64_t atLeastA = low + kOnes * (0x80 - 'A');
    std::uint64_t aboveZ = low + kOnes * (0x80 - 'Z' - 1);
    std::uint64_t upper = atLeastA & ~aboveZ & ~x & (kOnes * 0x80);  // bytes of non-ASCII text stay
    x |= upper >> 2;
    std::memcpy(to + i, &x, 8);
  }
  for (; i < n; ++i) to[i] = LowerAscii(in[i]);
}

// Both sides already folded.
bool ContainsFolded(std::string_view text, std::string_view part) {
  if (part.empty() || part.size() > text.size()) return false;
  return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

// The exact-value rule with a folded field and a folded, trimmed, non-blank key.
bool EqualsKey(std::string_view foldedField, std::string_view key) { return TrimView(foldedField) == key; }

// One term as the scorer needs it, folded once per search. A term the query
// repeats scores the same each time, so it is scored once and counted.
struct TPreparedTerm {
  std::string Folded;     // lower-cased as given: the sub-text of "contains"
  std::string Key;        // lower-cased and trimmed: the exact value; blank scores 0
  std::string Extension;  // through FsNormalizeExtension
  bool Wildcard = false;
  std::int64_t Count = 1;  // how often the query gives it

  explicit TPreparedTerm(std::string_view term)
      : Folded(ToLowerAscii(term)),
        Key(ToLowerAscii(TrimView(term))),
        Extension(FsNormalizeExtension(std::string(term))),
        Wildcard(TFSSearchService::HasWildcardPattern(term)) {}
};

// Free terms and the phrase of two or more of them.
struct TPreparedTerms {
  std::vector<TPreparedTerm> Terms;
  std::vector<TPreparedTerm> Phrase;  // empty, or the one phrase term

  // The phrase is the trimmed terms joined by single spaces, when it holds a space.
  explicit TPreparedTerms(const std::vector<std::string>& terms) {
    std::vector<std::string> trimmed;
    for (const std::string& term : terms) {
      trimmed.push_back(Trim(term));
      const std::string folded = ToLowerAscii(term);
      auto same = std::find_if(Terms.begin(), Terms.end(), [&](const TPreparedTerm& t) { return t.Folded == folded; });
      if (same != Terms.end()) ++same->Count;
      else Terms.emplace_back(term);
    }
    std::string phrase = Join(trimmed, " ");
    if (phrase.find(' ') != std::string::npos) Phrase.emplace_back(phrase);
  }
};

// A document's fields folded once, for every term of the search. The buffers
// are reused from document to document.
struct TFoldedDocument {
  const TFSSearchDocument* Document = nullptr;
  std::string FileName, Extension, Description, Notes, Keywords, Category, Title, Camera, ExifDate;
  std::string DisplayPath, NormalizedPath, TextPreview, ImportanceText;
  std::string_view BaseName;
  std::vector<std::string> Tags, CustomValues;
  std::size_t TagCount = 0, CustomValueCount = 0;

  void Prepare(const TFSSearchDocument& d, bool withTextPreview) {
    Document = &d;
    FoldInto(d.FileName, FileName);
    std::string_view extension = ExtensionOfName(d.FileName);
    BaseName = std::string_view(FileName).substr(0, FileName.size() - extension.size());
    FoldInto(TrimView(d.Extension), Extension);
    if (!Extension.empty() && Extension.front() == '.') Extension.erase(0, 1);
    FoldInto(d.Description, Description);
    FoldInto(d.Notes, Notes);
    FoldInto(d.Keywords, Keywords);
    FoldInto(d.Category, Category);
    FoldInto(d.ExtractedTitleLike, Title);
    FoldInto(d.ExtractedCameraModel, Camera);
    FoldInto(d.ExtractedExifDateUtc, ExifDate);
    FoldInto(d.DisplayPath, DisplayPath);
    // Local items usually have one path for both: search it once.
    if (d.NormalizedPath == d.DisplayPath) NormalizedPath.clear();
    else FoldInto(d.NormalizedPath, NormalizedPath);
    if (withTextPreview) FoldInto(d.ExtractedTextPreview, TextPreview);
    ImportanceText = d.HasImportance ? std::to_string(d.Importance) : std::string();
    TagCount = d.Tags.size();
    if (Tags.size() < TagCount) Tags.resize(TagCount);
    for (std::size_t i = 0; i < TagCount; ++i) FoldInto(d.Tags[i], Tags[i]);
    CustomValueCount = d.CustomValues.Items.size();
    if (CustomValues.size() < CustomValueCount) CustomValues.resize(CustomValueCount);
    for (std::size_t i = 0; i < CustomValueCount; ++i) FoldInto(d.CustomValues.Items[i].second, CustomValues[i]);
  }

  // The extension part of a name as ExtractFileExt sees it: from the last ".".
  static std::string_view ExtensionOfName(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  }

  template <class TPredicate>
  bool AnyTag(TPredicate predicate) const {
    for (std::size_t i = 0; i < TagCount; ++i)
      if (predicate(std::string_view(Tags[i]))) return true;
    return false;
  }

  template <class TPredicate>
  bool AnyCustomValue(TPredicate predicate) const {
    for (std::size_t i = 0; i < CustomValueCount; ++i)
      if (predicate(std::string_view(CustomValues[i]))) return true;
    return false;
  }
};

using TReasons = std::vector<std::string_view>;

bool LooksLikeInteger(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a match must hold, for a source that can find such documents without
// reading them all. A free term scores only through a text that holds its
// key (every "equals" row of the scorer is also a "contains"), or through an
// extension equal to its extension form, except for the rows that compare
// with a word the document does not hold: a kind ("file"), a favourite flag
// ("true") or an importance ("2"). Wildcard terms and terms that could score
// through those rows narrow nothing.
TFSSearchNarrowing BuildNarrowing(const std::vector<TPreparedTerm>& terms) {
  static const char* const kWordsOfTheDocument[] = {"file", "folder", "unknown", "true", "false"};
  TFSSearchNarrowing narrowing;
  for (const TPreparedTerm& term : terms) {
    if (term.Key.empty() || term.Wildcard || LooksLikeInteger(term.Key)) continue;
    if (std::find(std::begin(kWordsOfTheDocument), std::end(kWordsOfTheDocument), term.Key) !=
        std::end(kWordsOfTheDocument))
      continue;
    std::vector<std::string>& needles = narrowing.Terms.emplace_back(1, term.Key);
    std::string extension(TrimView(term.Extension));
    if (!extension.empty() && extension != term.Key) needles.push_back(extension);
  }
  return narrowing;
}

bool WildcardMatchesFolded(std::string_view text, const TPreparedTerm& term) {
  return !term.Key.empty() && TFSSearchService::WildcardMatchesText(text, term.Folded);
}

int ScoreWildcardTerm(const TFoldedDocument& d, const TPreparedTerm& term, TReasons& reasons) {
  auto hit = [&](int score, std::string_view reason) {
    reasons.push_back(reason);
    return score;
  };
  auto matches = [&](std::string_view text) { return WildcardMatchesFolded(text, term); };
  if (matches(d.FileName)) return hit(SCORE_FILENAME_WILDCARD, "filename wildcard");
  if (matches(d.BaseName)) return hit(SCORE_BASENAME_WILDCARD, "base filename wildcard");
  if (TFSSearchService::WildcardMatchesText(d.Extension, term.Extension))
    return hit(SCORE_EXTENSION_WILDCARD, "extension wildcard");
  if (matches(d.DisplayPath) || matches(d.NormalizedPath)) return hit(SCORE_PATH_WILDCARD, "path wildcard");
  if (matches(d.Title)) return hit(SCORE_TITLE_WILDCARD, "extracted title wildcard");
  if (matches(d.Category)) return hit(SCORE_CATEGORY_WILDCARD, "category wildcard");
  if (d.AnyTag(matches)) return hit(SCORE_TAG_WILDCARD, "tag wildcard");
  if (d.AnyCustomValue(matches)) return hit(SCORE_CUSTOM_VALUE_WILDCARD, "custom field wildcard");
  return 0;
}

int ScoreSingleTerm(const TFoldedDocument& d, const TPreparedTerm& term, TReasons& reasons) {
  if (term.Key.empty()) return 0;
  if (term.Wildcard) return ScoreWildcardTerm(d, term, reasons);
  const TFSSearchDocument& doc = *d.Document;
  auto hit = [&](int score, std::string_view reason) {
    reasons.push_back(reason);
    return score;
  };
  const std::string_view key = term.Key;
  auto equals = [&](std::string_view field) { return EqualsKey(field, key); };
  auto contains = [&](std::string_view field) { return ContainsFolded(field, term.Folded); };

  if (equals(d.FileName)) return hit(SCORE_FILENAME_EXACT, "exact filename");
  if (equals(d.BaseName)) return hit(SCORE_FILENAME_BASENAME_EXACT, "exact filename");
  if (d.AnyTag(equals)) return hit(SCORE_TAG_EXACT, "exact tag");
  if (equals(d.Category)) return hit(SCORE_CATEGORY_EXACT, "exact category");
  if (equals(d.Title)) return hit(SCORE_EXTRACTED_TITLE_EXACT, "exact extracted title");
  if (equals(d.Camera)) return hit(SCORE_EXTRACTED_CAMERA_EXACT, "exact camera model");
  if (d.AnyCustomValue(equals)) return hit(SCORE_CUSTOM_VALUE_EXACT, "exact custom field");
  if (!TrimView(term.Extension).empty() && EqualsKey(d.Extension, TrimView(term.Extension)))
    return hit(SCORE_EXTENSION_EXACT, "exact extension");
  if (equals(FsItemKindToString(doc.Kind))) return hit(SCORE_KIND_EXACT, "kind");
  if (doc.HasIsFavorite && equals(doc.IsFavorite ? "true" : "false"))
    return hit(SCORE_GENERIC_CONTAINS, "favorite flag");
  if (doc.HasImportance && equals(d.ImportanceText)) return hit(SCORE_GENERIC_CONTAINS, "importance");
  if (contains(d.FileName)) return hit(SCORE_FILENAME_CONTAINS, "filename");
  if (contains(d.Description) || contains(d.Notes) || contains(d.Keywords))
    return hit(SCORE_METADATA_CONTAINS, "user metadata");
  if (contains(d.Title) || contains(d.Camera) || contains(d.ExifDate))
    return hit(SCORE_EXTRACTED_TEXT_CONTAINS, "extracted metadata");
  if (contains(d.Category)) return hit(SCORE_METADATA_EXACT, "category");
  if (d.AnyCustomValue(contains)) return hit(SCORE_CUSTOM_VALUE_CONTAINS, "custom field");
  if (d.AnyTag(contains)) return hit(SCORE_TAG_CONTAINS, "tag");
  if (contains(d.DisplayPath) || contains(d.NormalizedPath)) return hit(SCORE_PATH_CONTAINS, "path");
  return 0;
}

int ScoreContentTerm(const TFoldedDocument& d, const TPreparedTerm& term, TReasons& reasons) {
  if (term.Key.empty()) return 0;
  if (term.Wildcard) {
    if (!WildcardMatchesFolded(d.TextPreview, term)) return 0;
    reasons.push_back("file text wildcard");
    return SCORE_FILE_TEXT_WILDCARD;
  }
  if (!ContainsFolded(d.TextPreview, term.Folded)) return 0;
  reasons.push_back("file text");
  return SCORE_FILE_TEXT_CONTAINS;
}

using TTermScorer = int (*)(const TFoldedDocument&, const TPreparedTerm&, TReasons&);

// Every term must score; the phrase of several adds half of its own score.
bool ScoreTerms(const TFoldedDocument& d, const TPreparedTerms& terms, TTermScorer scoreTerm, std::int64_t& score,
                TReasons& reasons, TReasons& phraseReasons) {
  for (const TPreparedTerm& term : terms.Terms) {
    int termScore = scoreTerm(d, term, reasons);
    if (termScore <= 0) return false;
    score += termScore * term.Count;
  }
  for (const TPreparedTerm& phrase : terms.Phrase) {
    phraseReasons.clear();
    int phraseScore = scoreTerm(d, phrase, phraseReasons);
    if (phraseScore > 0) {
      score += phraseScore / 2;
      reasons.insert(reasons.end(), phraseReasons.begin(), phraseReasons.end());
    }
  }
  return true;
}

bool MatchesAnyListValue(const std::vector<std::string>& list, std::string_view needle) {
  std::string_view trimmedNeedle = TrimView(needle);
  for (const std::string& entry : list)
    if (EqualsIgnoreCase(TrimView(entry), trimmedNeedle)) return true;
  return false;
}

bool DocumentMatchesFilters(const TFSSearchDocument& d, const TFSSearchQuery& q) {
  if (q.KindFilter != fsikUnknown && q.KindFilter != d.Kind) return false;
  if (!q.ExtensionFilters.empty() && !MatchesAnyListValue(q.ExtensionFilters, FsNormalizeExtension(d.Extension)))
    return false;
  if (q.HasFavoriteFilter && (!d.HasIsFavorite || d.IsFavorite != q.FavoriteValue)) return false;
  // A has: filter whose field was not understood rejects every document.
  if (q.HasHasFieldFilter && (q.HasField != fshfNotes || TrimView(d.Notes).empty())) return false;
  if (!q.CategoryFilters.empty() && !MatchesAnyListValue(q.CategoryFilters, d.Category)) return false;
  for (const std::string& tag : q.TagFilters)
    if (!MatchesAnyListValue(d.Tags, tag)) return false;
  return true;
}

bool QueryHasCriteria(const TFSSearchQuery& q) {
  return !q.FreeTerms.empty() || !q.TagFilters.empty() || !q.CategoryFilters.empty() ||
         !q.ExtensionFilters.empty() || q.KindFilter != fsikUnknown || q.HasFavoriteFilter ||
         q.HasHasFieldFilter;
}

// The values of a filter list once each (trimmed, A-Z folded): a repeated
// value holds or fails as the first one does.
std::vector<std::string> DistinctListValues(const std::vector<std::string>& values) {
  std::vector<std::string> distinct;
  for (const std::string& value : values)
    if (!MatchesAnyListValue(distinct, value)) distinct.push_back(value);
  return distinct;
}

TFSSearchQuery WithDistinctFilters(TFSSearchQuery query) {
  query.TagFilters = DistinctListValues(query.TagFilters);
  query.CategoryFilters = DistinctListValues(query.CategoryFilters);
  query.ExtensionFilters = DistinctListValues(query.ExtensionFilters);
  return query;
}

// How many different tokens a query text holds, trimmed and A-Z folded, and
// the bytes of its longest.
std::size_t CountDistinctTokens(std::string_view text, std::size_t& longest) {
  std::vector<std::string> tokens = TFSSearchService::TokenizeQuery(text);
  for (std::string& token : tokens) {
    token = ToLowerAscii(TrimView(token));
    longest = std::max(longest, token.size());
  }
  std::sort(tokens.begin(), tokens.end());
  return static_cast<std::size_t>(std::unique(tokens.begin(), tokens.end()) - tokens.begin());
}

// Everything one search needs, prepared once.
struct TSearchPlan {
  const TFSSearchQuery Query;
  TPreparedTerms FreeTerms;
  TPreparedTerms ContentTerms;
  bool HasContentQuery;
  bool HasCriteria;
  bool AllowScopeOnly;

  // A scope alone lists everything under it; a content query alone is tested
  // against every document instead of matching nothing.
  TSearchPlan(const TFSSearchQuery& query, const std::string& contentText, bool hasScope)
      : Query(WithDistinctFilters(query)),
        FreeTerms(query.FreeTerms),
        ContentTerms(TFSSearchService::TokenizeQuery(contentText)),
        HasContentQuery(!TrimView(contentText).empty() && !ContentTerms.Terms.empty()),
        HasCriteria(QueryHasCriteria(query)),
        AllowScopeOnly(hasScope || HasContentQuery) {}
};

bool ScoreDocument(const TFoldedDocument& d, const TSearchPlan& plan, std::int64_t& score, TReasons& reasons,
                   TReasons& scratch) {
  const TFSSearchDocument& doc = *d.Document;
  reasons.clear();
  score = 0;
  if (!DocumentMatchesFilters(doc, plan.Query)) return false;
  if (!ScoreTerms(d, plan.FreeTerms, ScoreSingleTerm, score, reasons, scratch)) return false;
  if (!plan.HasCriteria && !plan.AllowScopeOnly) return false;
  if (doc.HasIsFavorite && doc.IsFavorite) {
    score += FAVORITE_BOOST;
    reasons.push_back("favorite boost");
  }
  if (doc.HasImportance) {
    score += static_cast<std::int64_t>(doc.Importance) * IMPORTANCE_MULTIPLIER;
    if (doc.Importance > 0) reasons.push_back("importance boost");
  }
  if (plan.FreeTerms.Terms.empty() && score == 0) score = 1;
  return score > 0;
}

bool DocumentMatchesContentQuery(const TFoldedDocument& d, const TSearchPlan& plan, TReasons& reasons,
                                 std::int64_t& boost, TReasons& scratch) {
  boost = 0;
  if (!plan.HasContentQuery) return true;
  if (!ScoreTerms(d, plan.ContentTerms, ScoreContentTerm, boost, reasons, scratch)) return false;
  return boost > 0;
}

std::int32_t ClampScore(std::int64_t score) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(score, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A match waiting for the sort. Results that the ranking leaves equal are
// put in byte order of their display paths, then by item and by the order the
// source gave them, so the list and its cut never depend on the source's
// order or on how often the list was trimmed on the way.
struct TCandidate {
  TFSSearchResultItem Item;
  std::uint64_t Sequence;
};

// What the order of results looks at.
struct TRankKey {
  std::int32_t Score;
  std::string_view DisplayPath;
  std::int64_t ItemId;
  std::uint64_t Sequence;
};

// -1, 0 or 1: display paths with a-z folded to upper case, a prefix first.
int CompareFoldedPaths(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = UpperAscii(a[i]), y = UpperAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// -1, 0 or 1: the order of results, higher score first, then by display path
// (CompareFoldedPaths).
int CompareRank(std::int32_t leftScore, std::string_view leftPath, std::int32_t rightScore, std::string_view rightPath) {
  if (leftScore != rightScore) return leftScore > rightScore ? -1 : 1;
  return CompareFoldedPaths(leftPath, rightPath);
}

// The order of results with its ties broken, so it is total.
bool RankBefore(const TRankKey& left, const TRankKey& right) {
  if (int order = CompareRank(left.Score, left.DisplayPath, right.Score, right.DisplayPath)) return order < 0;
  if (int order = left.DisplayPath.compare(right.DisplayPath)) return order < 0;
  if (left.ItemId != right.ItemId) return left.ItemId < right.ItemId;
  return left.Sequence < right.Sequence;
}

TRankKey KeyOf(const TCandidate& c) { return {c.Item.Score, c.Item.DisplayPath, c.Item.ItemId, c.Sequence}; }

bool CandidateBefore(const TCandidate& left, const TCandidate& right) { return RankBefore(KeyOf(left), KeyOf(right)); }

bool IsDatabasePath(std::string_view path) { return kFsDatabaseRoots && StartsWithIgnoreCase(path, "db://"); }

}  // namespace

std::vector<std::string> TFSSearchService::TokenizeQuery(std::string_view text) {
  std::vector<std::string> tokens;
  std::string buffer;
  char quote = 0;
  auto flush = [&] {
    if (!buffer.empty()) tokens.push_back(std::move(buffer));
    buffer.clear();
  };
  for (char c : text) {
    if (quote) {
      if (c == quote) {
        flush();
        quote = 0;
      } else {
        buffer += c;
      }
    } else if (c == '"' || c == '\'') {
      flush();
      quote = c;
    } else if (IsBlank(c)) {
      flush();
    } else {
      buffer += c;
    }
  }
  flush();
  return tokens;
}

bool TFSSearchService::TokenLooksLikePath(std::string_view token) {
  if (StartsWith(token, "/") || StartsWith(token, "~/")) return true;
  if (token.size() < 3 || token[1] != ':') return false;
  char first = token[0];
  bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  return letter && (token[2] == '\\' || token[2] == '/');
}

TFSSearchQuery TFSSearchService::ParseQuery(std::string_view text, std::vector<std::string>& errors) {
  TFSSearchQuery query;
  query.RawQuery = Trim(text);
  for (const std::string& rawToken : TokenizeQuery(text)) {
    std::string token = Trim(rawToken);
    if (token.empty()) continue;
    std::size_t colon = token.find(':');
    if (colon == std::string::npos || colon == 0 || TokenLooksLikePath(token)) {
      query.FreeTerms.push_back(token);
      continue;
    }
    std::string name = ToLowerAscii(token.substr(0, colon));
    std::string value = Trim(std::string_view(token).substr(colon + 1));
    if (name == "tag") {
      if (value.empty()) errors.push_back("tag: requires a tag name.");
      else query.TagFilters.push_back(value);
    } else if (name == "kind") {
      query.KindFilter = FsItemKindFromString(value);
      if (query.KindFilter == fsikUnknown) errors.push_back("kind: only supports file or folder.");
    } else if (name == "ext") {
      std::string extension = FsNormalizeExtension(value);
      if (extension.empty()) errors.push_back("ext: requires an extension value.");
      else query.ExtensionFilters.push_back(extension);
    } else if (name == "fav") {
      bool favorite = false;
      if (FsParseBooleanText(value, favorite)) {
        query.HasFavoriteFilter = true;
        query.FavoriteValue = favorite;
      } else {
        errors.push_back("fav: only supports true or false.");
      }
    } else if (name == "has") {
      query.HasHasFieldFilter = true;
      query.HasField = FsSearchHasFieldFromString(value);
      if (query.HasField == fshfNone) errors.push_back("has: only supports notes in this phase.");
    } else if (name == "category") {
      if (value.empty()) errors.push_back("category: requires a value.");
      else query.CategoryFilters.push_back(value);
    } else {
      errors.push_back("Unknown search filter: " + name + ":");
    }
  }
  return query;
}

bool TFSSearchService::HasWildcardPattern(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool TFSSearchService::WildcardMatchesText(std::string_view text, std::string_view pattern) {
  if (TrimView(text).empty() || TrimView(pattern).empty()) return false;
  // Greedy walk that, on a mismatch, lets the last "*" swallow one more byte:
  // the same answers as trying every split, without the exponential cases.
  std::size_t t = 0, p = 0;
  std::size_t starPattern = std::string_view::npos, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = ++p;
      starText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(text[t]))) {
      ++p;
      ++t;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string TFSSearchService::BuildMatchSummary(const std::vector<std::string_view>& reasons) {
  if (reasons.empty()) return "filter match";
  std::vector<std::string_view> unique;
  for (std::string_view reason : reasons) {
    bool seen = std::any_of(unique.begin(), unique.end(), [&](std::string_view u) { return EqualsIgnoreCase(u, reason); });
    if (!seen) unique.push_back(reason);
  }
  std::string summary;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    if (i) summary += ',';
    std::string_view entry = unique[i];
    bool quote = entry.empty() ||
                 std::any_of(entry.begin(), entry.end(), [](char c) { return IsBlank(c) || c == ',' || c == '"'; });
    if (!quote) {
      summary += entry;
      continue;
    }
    summary += '"';
    summary += ReplaceAll(std::string(entry), "\"", "\"\"");
    summary += '"';
  }
  return summary;
}

bool TFSSearchService::CompareSearchResults(const TFSSearchResultItem& left, const TFSSearchResultItem& right) {
  return CompareRank(left.Score, left.DisplayPath, right.Score, right.DisplayPath) < 0;
}

bool TFSSearchService::DocumentMatchesScope(const TFSSearchDocument& document, const std::string& basePath) {
  std::string_view base = basePath;
  if (base.empty()) return true;
  std::string_view path = document.NormalizedPath;
  std::string normalizedDisplay;
  if (path.empty()) {
    normalizedDisplay = TFSPaths::NormalizePath(document.DisplayPath);
    path = normalizedDisplay;
  }
  // Local paths are keys that keep their case; database paths are lower-cased keys.
  const bool ignoreCase = IsDatabasePath(base);
  auto same = [&](std::string_view a, std::string_view b) { return ignoreCase ? EqualsIgnoreCase(a, b) : a == b; };
  if (same(path, base)) return true;
  bool hasSeparator = base.back() == '/';
  std::size_t prefixLength = base.size() + (hasSeparator ? 0 : 1);
  if (path.size() < prefixLength) return false;
  return same(path.substr(0, base.size()), base) && (hasSeparator || path[base.size()] == '/');
}

void TFSSearchService::ExecuteSearch(const TFSSearchRequest& request, TFSSearchResponse& response) {
  const std::string nameText = Trim(request.NameQueryText);
  const std::string contentText = Trim(request.ContentQueryText);
  const std::string basePath = TFSPaths::NormalizePath(request.BasePath);
  // Each different term costs a look-up in the indexes and a test of every
  // candidate; repeated ones cost nothing more. A long term costs in its
  // length at each step (a 1 MB one took over a minute and half a gigabyte),
  // and no name or path is longer than a path may be.
  std::size_t longest = 0;
  const std::size_t nameTerms = CountDistinctTokens(nameText, longest);
  const bool tooMany = nameTerms > kMaxDistinctQueryTerms ||
                       CountDistinctTokens(contentText, longest) > kMaxDistinctQueryTerms;
  if (longest > kMaxQueryTermBytes) {
    response.ValidationErrors.push_back(
        FormatMessage("A search term takes at most %d bytes.", static_cast<long long>(kMaxQueryTermBytes)));
    response.Success = false;
    response.Message = "Name or pattern search validation failed.";
    return;
  }
  TFSSearchQuery query = ParseQuery(nameText, response.ValidationErrors);
  if (tooMany)
    response.ValidationErrors.push_back(
        FormatMessage("A search takes at most %d different terms.", static_cast<long long>(kMaxDistinctQueryTerms)));
  response.ParsedNameQueryText = query.RawQuery;
  response.ParsedContentQueryText = contentText;
  if (nameText.empty() && contentText.empty() && basePath.empty()) {
    response.Success = false;
    response.Message = "Provide a file/path search, a text-in-files search, or a scope.";
    return;
  }
  if (!response.ValidationErrors.empty()) {
    response.Success = false;
    response.Message = "Name or pattern search validation failed.";
    return;
  }
  std::int64_t count = ExecuteParsedSearch(query, contentText, basePath, request.Limit, response);
  response.Success = true;
  response.Message = basePath.empty()
                         ? FormatMessage("Search returned %d result(s).", count)
                         : FormatMessage(FormatMessage("Search returned %d result(s) within %s.", count),
                                         request.BasePath);
}

std::int64_t TFSSearchService::ExecuteParsedSearch(const TFSSearchQuery& query, const std::string& contentText,
                                                   const std::string& basePath, std::int32_t limit,
                                                   TFSSearchResponse& response) {
  const TSearchPlan plan(query, contentText, !basePath.empty());
  const std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  const std::size_t trimAt = std::max<std::size_t>(2 * keep, 1024);

  std::vector<TCandidate> candidates;
  // After the first trim: the last of the results kept; a match that ranks
  // after it can no longer make the cut and is only counted.
  std::optional<TCandidate> lastKept;
  std::int64_t count = 0;
  std::uint64_t sequence = 0;
  TFoldedDocument folded;
  TReasons reasons, scratch;
  FRepository.VisitNarrowedSearchDocuments(basePath, BuildNarrowing(plan.FreeTerms.Terms), [&](const TFSSearchDocument& document) {
    ++sequence;
    if (!DocumentMatchesScope(document, basePath)) return;
    folded.Prepare(document, plan.HasContentQuery);
    std::int64_t score = 0, boost = 0;
    if (!ScoreDocument(folded, plan, score, reasons, scratch)) return;
    if (!DocumentMatchesContentQuery(folded, plan, reasons, boost, scratch)) return;
    ++count;
    const TRankKey key{ClampScore(score + boost), document.DisplayPath, document.ItemId, sequence};
    if (lastKept && !RankBefore(key, KeyOf(*lastKept))) return;
    TCandidate& candidate = candidates.emplace_back();
    candidate.Sequence = sequence;
    candidate.Item.AssignDocument(document);
    candidate.Item.Score = key.Score;
    candidate.Item.MatchSummary = BuildMatchSummary(reasons);
    // Only the best `keep` can survive the cut, so a long run of matches
    // never holds more than a couple of limits' worth of results.
    if (keep > 0 && candidates.size() >= trimAt) {
      std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                       CandidateBefore);
      candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end());
      lastKept = *std::max_element(candidates.begin(), candidates.end(), CandidateBefore);
    }
  });
  std::sort(candidates.begin(), candidates.end(), CandidateBefore);
  if (keep > 0 && candidates.size() > keep)
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end());
  response.Results.reserve(response.Results.size() + candidates.size());
  for (TCandidate& candidate : candidates) response.Results.push_back(std::move(candidate.Item));
  return count;
}

}  // namespace tarvon::fs
