/*
 * Sends a search either through a folder walk in this process or to the worker client, with the
 * same request fields on both ways. One cancel flag serves both: the client asks for it through a
 * callback, the live repository through a pointer. Trouble with the index during a live search
 * does not fail it but is added to the message.
 */
#include "UiSearchFlow.h"

#include "UiLiveSearchRepository.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "filesearch/sharedcore/FsSearchService.h"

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

}  // namespace

TUiSearchFlow::TUiSearchFlow() {
  // The callback holds this object's address; the atomic member already keeps a flow from being
  // copied or moved.
  FHostClient.Abort = [this] { return FCancelled.load(); };
}

TFSSearchResponse TUiSearchFlow::Search(const std::string& nameQueryText, const std::string& contentQueryText,
                                        const std::string& basePath, std::int32_t limit) {
  // Trimming serves the blank test only: the path itself goes on as given, since blanks can belong
  // to a folder's name.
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
  // The address is handed over, not a copy, so a cancel from another thread is seen during the
  // search.
  repository.SetCancelFlag(&FCancelled);
  TFSSearchService service(repository);
  TFSSearchResponse response;
  service.ExecuteSearch(request, response);
  // A refused query keeps its own message without the notes below.
  if (!response.Success) return response;
  response.Message += " Live results shown immediately while background indexing catches up.";
  if (!repository.OverlayError().empty())
    response.Message += " Tags and other stored metadata could not be read from the index: " +
                        repository.OverlayError();
  if (repository.StoppedAtLimit()) {
    response.Message += " The folder walk stopped at its limit of " + std::to_string(LIVE_SEARCH_MAX_DOCUMENTS) +
                        " items, so the index was searched as well.";
    if (!repository.IndexError().empty())
      response.Message += " The index could not be searched: " + repository.IndexError();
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
