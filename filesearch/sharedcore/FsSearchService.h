#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FsRepoIntf.h"
#include "FsSearchTypes.h"

namespace tarvon::fs {

inline constexpr int SCORE_FILENAME_EXACT = 1500;
inline constexpr int SCORE_FILENAME_BASENAME_EXACT = 1450;
inline constexpr int SCORE_TAG_EXACT = 1400;
inline constexpr int SCORE_CUSTOM_VALUE_EXACT = 1200;
inline constexpr int SCORE_CATEGORY_EXACT = 1100;
inline constexpr int SCORE_EXTRACTED_TITLE_EXACT = 1000;
inline constexpr int SCORE_EXTRACTED_CAMERA_EXACT = 950;
inline constexpr int SCORE_EXTENSION_EXACT = 900;
inline constexpr int SCORE_FILENAME_CONTAINS = 700;
inline constexpr int SCORE_METADATA_EXACT = 650;
inline constexpr int SCORE_METADATA_CONTAINS = 520;
inline constexpr int SCORE_CUSTOM_VALUE_CONTAINS = 500;
inline constexpr int SCORE_TAG_CONTAINS = 480;
inline constexpr int SCORE_EXTRACTED_TEXT_CONTAINS = 440;
inline constexpr int SCORE_PATH_CONTAINS = 360;
inline constexpr int SCORE_GENERIC_CONTAINS = 260;
inline constexpr int FAVORITE_BOOST = 90;
inline constexpr int IMPORTANCE_MULTIPLIER = 18;
// A name or content query holding more different terms than this is refused
// with a validation error; repeats of a term do not count.
inline constexpr std::size_t kMaxDistinctQueryTerms = 64;
// A term longer than this (in bytes: the longest path a folder can hold) is
// refused with a validation error before the query is parsed.
inline constexpr std::size_t kMaxQueryTermBytes = 4096;

// Turns a search request into a ranked result list: parses the name query
// into free terms and filters, walks the documents of the repository under
// the base path, keeps those that pass the scope test, the filters, every
// free term and every content term, scores, sorts and cuts to the limit.
// Holds no state between calls; the repository is borrowed and must outlive
// the service. Text comparisons fold only the ASCII letters A-Z.
class TFSSearchService {
public:
  explicit TFSSearchService(IFSSearchRepository& repository) : FRepository(repository) {}

  // Fills the response: parsed texts always; then either Success false with
  // the reason (nothing to search for, or query errors in ValidationErrors)
  // or Success true with the results. Exceptions of the repository pass to
  // the caller; the response then holds no results.
  void ExecuteSearch(const TFSSearchRequest& request, TFSSearchResponse& response);

  // The parts of the query language, public for the desks and for tests.

  // Splits a query into tokens at blanks; '...' and "..." group blanks into
  // one token and also end the token before them.
  static std::vector<std::string> TokenizeQuery(std::string_view text);
  // Free terms and filters; errors are appended in token order and parsing
  // always runs to the end.
  static TFSSearchQuery ParseQuery(std::string_view text, std::vector<std::string>& validationErrors);
  // A token that names a path ("C:\docs", "d:/x", "/home/a:b", "~/a:b") is a
  // free term even though it holds a colon.
  static bool TokenLooksLikePath(std::string_view token);
  static bool HasWildcardPattern(std::string_view text);
  // "*" any run of bytes, "?" one byte; anchored at both ends; false when
  // the trimmed text or pattern is blank. Linear in practice: a mismatch
  // only goes back to the last "*".
  static bool WildcardMatchesText(std::string_view text, std::string_view pattern);
  // Reasons de-duplicated ignoring case, joined by commas; entries holding a
  // blank, a comma or a double quote are quoted. No reasons: "filter match".
  static std::string BuildMatchSummary(const std::vector<std::string_view>& reasons);
  // Higher score first; then display path, bytes compared with a-z folded
  // to upper case, a prefix before the longer path.
  static bool CompareSearchResults(const TFSSearchResultItem& left, const TFSSearchResultItem& right);
  // The normalised base path's scope: the path itself and everything below it.
  static bool DocumentMatchesScope(const TFSSearchDocument& document, const std::string& normalizedBasePath);

private:
  std::int64_t ExecuteParsedSearch(const TFSSearchQuery& query, const std::string& contentText,
                                   const std::string& normalizedBasePath, std::int32_t limit,
                                   TFSSearchResponse& response);

  IFSSearchRepository& FRepository;
};

}  // namespace tarvon::fs
