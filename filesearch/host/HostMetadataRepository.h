#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostRootClaims.h"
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
  // The names other than path under which the index may hold the file or
  // folder at path: its place under the root whose walk reaches its folder
  // (when one does), then its real path (links resolved). A path through a
  // link leads there.
  std::vector<std::string> IndexNamesOf(const std::string& path, bool isFolder);
  // A live item of another name that leads, links resolved, to the entry at
  // path (the same file by device and inode, at the same real path: never a
  // hard link's other name), among the items of its file name (a link's
  // root may hold the file under a name no rule gives); 0 when none.
  // normalizedPath receives the item's path.
  std::int64_t FindLiveItemOfSameFile(const std::string& path, std::string& normalizedPath);
  std::string LoadLegacyValue(std::int64_t itemId, const char* fieldName);
  std::int64_t FindTagId(const std::string& tag);
  std::int64_t EnsureTagExists(const std::string& tag);

  TSqliteDatabase& FDb;
  std::unique_ptr<THostRootClaims> FClaims;  // the stored roots', once needed
  // A bulk edit runs the same few statements for every item.
  TSqliteStatementCache FStatements;
  bool FCreateTargets;
};

}  // namespace tarvon::fs
