#pragma once
#include <functional>
#include <string>
#include <vector>

#include "FsDomainTypes.h"
#include "FsSearchTypes.h"

namespace tarvon::fs {

// Receives one document at a time. The document belongs to the source and is
// valid only during the call: the visitor copies what it keeps.
using TFSSearchDocumentVisitor = std::function<void(const TFSSearchDocument&)>;

// What every document a search can match holds, for a source that can find
// such documents faster than it reads them all. Each entry stands for one
// free term and lists its needles: a document can match only when, for every
// entry, one of the entry's needles occurs (ASCII letters compared without
// case) in one of its texts: display or normalised path, file name,
// extension, user or extracted metadata, tags or custom values. Needles are
// printable ASCII. No entries: nothing to narrow by.
struct TFSSearchNarrowing {
  std::vector<std::vector<std::string>> Terms;
};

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

  // The same walk, free to leave out documents that hold none of a needle
  // entry's needles; a source without a faster way reads them all.
  virtual void VisitNarrowedSearchDocuments(const std::string& normalizedBasePath,
                                            const TFSSearchNarrowing& narrowing,
                                            const TFSSearchDocumentVisitor& visit) {
    (void)narrowing;
    VisitSearchDocuments(normalizedBasePath, visit);
  }

  // The same documents as one list, owned by the caller.
  std::vector<TFSSearchDocument> LoadSearchDocuments(const std::string& normalizedBasePath) {
    std::vector<TFSSearchDocument> documents;
    VisitSearchDocuments(normalizedBasePath, [&](const TFSSearchDocument& d) { documents.push_back(d); });
    return documents;
  }
};

// The index as the metadata editor sees it. Used from one thread inside the
// caller's transaction; database errors pass to the caller unchanged.
class IFSMetadataRepository {
public:
  virtual ~IFSMetadataRepository() = default;

  // The path trimmed and normalised; an existing path that is not indexed yet
  // gets its item record, a missing one never does (item id 0).
  virtual TFSMetadataTarget LoadOrCreateTarget(const std::string& path) = 0;
  // Empty metadata for an item never saved and without legacy values.
  virtual TFSItemMetadata LoadItemMetadata(std::int64_t itemId) = 0;
  // Display-name order.
  virtual std::vector<TFSCustomFieldDefinition> LoadCustomFieldDefinitions() = 0;
  // Every tag name of the index, byte order.
  virtual std::vector<std::string> LoadKnownTags() = 0;
  // Adds new fields; a field that exists keeps its id and kind and takes the
  // new display name and options.
  virtual void EnsureCustomFieldDefinitions(const std::vector<TFSCustomFieldDefinition>& definitions) = 0;
  // Replaces the item's metadata, tags and custom values.
  virtual void SaveItemMetadata(std::int64_t itemId, const TFSItemMetadata& metadata) = 0;
};

}  // namespace tarvon::fs
