#pragma once
#include <functional>
#include <string>
#include <vector>

#include "FsSearchTypes.h"

namespace tarvon::fs {

// Receives one document at a time. The document belongs to the source and is
// valid only during the call: the visitor copies what it keeps.
using TFSSearchDocumentVisitor = std::function<void(const TFSSearchDocument&)>;

// A source of search documents: the index readers and the desks' live folder
// walk. Sources are used from one thread and keep nothing between calls, so
// every call reads afresh and may be repeated.
class IFSSearchRepository {
public:
  virtual ~IFSSearchRepository() = default;

  // Hands every document under the normalised base path (every document when
  // the base path is blank) to visit, in the source's order, with its tags and
  // custom values complete. The source may let through a few documents outside
  // the scope; the search service tests the scope of each again. An exception
  // of the source (a database or file-system error) or of the visitor passes
  // to the caller unchanged and ends the walk.
  virtual void VisitSearchDocuments(const std::string& normalizedBasePath, const TFSSearchDocumentVisitor& visit) = 0;

  // The same documents as one list, owned by the caller.
  std::vector<TFSSearchDocument> LoadSearchDocuments(const std::string& normalizedBasePath) {
    std::vector<TFSSearchDocument> documents;
    VisitSearchDocuments(normalizedBasePath, [&](const TFSSearchDocument& d) { documents.push_back(d); });
    return documents;
  }
};

}  // namespace tarvon::fs
