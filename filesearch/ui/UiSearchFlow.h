#pragma once
#include <atomic>
#include <string>

#include "UiHostClient.h"
#include "filesearch/sharedcore/FsSearchTypes.h"

// The desk window's single entry for searching: a base path that names an
// existing folder is searched live, in the desk's own process, with the same
// search service as the worker; anything else goes to the worker's "search".
namespace tarvon::fs {

class TUiSearchFlow {
public:
  TUiSearchFlow();

  // Throws what the worker client throws (worker missing, failed run,
  // unreadable response); a refused query comes back as Success false.
  TFSSearchResponse Search(const std::string& nameQueryText, const std::string& contentQueryText,
                           const std::string& basePath, std::int32_t limit);
  // Walks the base path and ranks in-process; a successful response's message
  // says that indexing catches up in the background. When the walk stops at
  // LIVE_SEARCH_MAX_DOCUMENTS the worker's index (read-only) adds what it
  // holds under the base path beyond the walk to the same search, whose
  // count and ranking cover both, and the message says so.
  TFSSearchResponse SearchLivePath(const std::string& nameQueryText, const std::string& contentQueryText,
                                   const std::string& basePath, std::int32_t limit);
#if FS_DATABASE_ROOTS
  // "Select a search result first." without a result.
  TFSItemDetailsResponse LoadItemDetails(const TFSSearchResultItem* result);
#endif
  TUiHostClient& HostClient() { return FHostClient; }
  // Asks a search that runs on another thread to end soon: its walk stops,
  // its worker run is killed, and it throws EError "Cancelled.". The flow
  // takes no search after that. Any thread.
  void Cancel() { FCancelled.store(true); }

private:
  TUiHostClient FHostClient;
  std::atomic<bool> FCancelled{false};
};

}  // namespace tarvon::fs
