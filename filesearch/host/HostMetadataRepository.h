#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filesearch/sharedcore/FsRepoIntf.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// The metadata editor's tables: item records, per-item metadata, tags,
// custom fields and their values, and the legacy key/value table of the
// first schema (read as a fallback, never written). Borrows the run's
// connection; never starts or commits its transaction. SQL errors pass
// unchanged.
class THostMetadataRepository : public IFSMetadataRepository {
public:
  // createTargets false: LoadOrCreateTarget only reads (an index that cannot
  // be written), and a path not indexed yet comes with item id 0.
  explicit THostMetadataRepository(TSqliteDatabase& db, bool createTargets = true)
      : FDb(db), FStatements(db), FCreateTargets(createTargets) {}

  TFSMetadataTarget LoadOrCreateTarget(const std::string& path) override;
  TFSItemMetadata LoadItemMetadata(std::int64_t itemId) override;
  std::vector<TFSCustomFieldDefinition> LoadCustomFieldDefinitions() override;
  std::vector<std::string> LoadKnownTags() override;
  void EnsureCustomFieldDefinitions(const std::vector<TFSCustomFieldDefinition>& definitions) override;
  void SaveItemMetadata(std::int64_t itemId, const TFSItemMetadata& metadata) override;

private:
  TFSItemKind StoredItemKind(std::int64_t itemId);
  std::int64_t FindItemId(const std::string& normalizedPath);
  // Whether the item is stored and not missing.
  bool IsLiveItem(std::int64_t itemId);
  // The live item of the file at path under another name of the index, or
  // 0: a path through a link leads to a folder that a root walks under its
  // own path (the folder's real path, or its place under the root that
  // walks it), and the file is that root's item. normalizedPath receives
  // that item's path.
  std::int64_t FindIndexedElsewhere(const std::string& path, bool isFolder, std::string& normalizedPath);
  std::string LoadLegacyValue(std::int64_t itemId, const char* fieldName);
  std::int64_t FindTagId(const std::string& tag);
  std::int64_t EnsureTagExists(const std::string& tag);

  TSqliteDatabase& FDb;
  // A bulk edit runs the same few statements for every item.
  TSqliteStatementCache FStatements;
  bool FCreateTargets;
};

}  // namespace tarvon::fs
