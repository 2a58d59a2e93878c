#include "UiSearchFlow.h"

#include "UiLiveSearchRepository.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "filesearch/sharedcore/FsSearchService.h"

#include <algorithm>
#include <set>

namespace tarvon::fs {

namespace {
TFSSearchRequest BuildRequest(const std::string& name, const std::string& content, const std::string& basePath,
                              std::int32_t limit) {
  TFSSearchRequest request;
  request.NameQueryText = name;
  request.ContentQueryText = content;
  request.BasePath = basePath;
  request.Limit = limit;
  return request;
}
// Adds the indexed results that the live ones lack (by path), keeping the
// search's order and limit.
void MergeResults(TFSSearchResponse& live, const TFSSearchResponse& indexed, std::int32_t limit) {
  if (!indexed.Success) return;
  std::set<std::string> known;
  for (const TFSSearchResultItem& item : live.Results) known.insert(item.NormalizedPath);
  for (const TFSSearchResultItem& item : indexed.Results)
    if (known.insert(item.NormalizedPath).second) live.Results.push_back(item);
  std::stable_sort(live.Results.begin(), live.Results.end(), TFSSearchService::CompareSearchResults);
  if (limit >= 0 && live.Results.size() > static_cast<std::size_t>(limit)) live.Results.resize(limit);
}

}  // namespace

TFSSearchResponse TUiSearchFlow::Search(const std::string& nameQueryText, const std::string& contentQueryText,
                                        const std::string& basePath, std::int32_t limit) {
  if (!Trim(basePath).empty() && DirectoryExists(basePath))
    return SearchLivePath(nameQueryText, contentQueryText, basePath, limit);
  return FHostClient.Search(BuildRequest(nameQueryText, contentQueryText, basePath, limit));
}

TFSSearchResponse TUiSearchFlow::SearchLivePath(const std::string& nameQueryText,
                                                const std::string& contentQueryText, const std::string& basePath,
                                                std::int32_t limit) {
  const TFSSearchRequest request = BuildRequest(nameQueryText, contentQueryText, basePath, limit);
  TUiLiveSearchRepository repository(basePath, FHostClient.DatabasePath, !Trim(contentQueryText).empty(),
                                     QueryNeedsIndexedOverlay(nameQueryText));
  TFSSearchService service(repository);
  TFSSearchResponse response;
  service.ExecuteSearch(request, response);
  if (!response.Success) return response;
  response.Message += " Live results shown immediately while background indexing catches up.";
  if (repository.StoppedAtLimit()) {
    // A big folder is only partly walked: what lies beyond the walk's limit
    // may well be in the index.
    response.Message += " The folder walk stopped at its limit of " + std::to_string(LIVE_SEARCH_MAX_DOCUMENTS) +
                        " items, so the index was searched as well.";
    try {
      MergeResults(response, FHostClient.Search(request), limit);
    } catch (const std::exception& e) {
      response.Message += std::string(" The index could not be searched: ") + e.what();
    }
  }
  return response;
}

#if FS_DATABASE_ROOTS
TFSItemDetailsResponse TUiSearchFlow::LoadItemDetails(const TFSSearchResultItem* result) {
  if (!result) throw EError("Select a search result first.");
  return FHostClient.LoadItemDetails(result->ItemId);
}
#endif

}  // namespace tarvon::fs
