#pragma once
#include <cstdint>
#include <string>

#include "HostRootClaims.h"
#include "base/Sqlite.h"

namespace tarvon::fs {

// When a folder changes hands between two places of the index (a root
// leaves a folder it reached through a link to the root whose tree holds it,
// or takes it over from a root that cannot reach it now), the person's
// metadata of its items goes with them: tags, description, notes, keywords,
// category, importance, favourite and custom fields. An item's metadata goes
// to the item of the same file, by device and inode, at the same place below
// the folder's other path; where both hold metadata the two are merged (the
// tags and fields of both, the receiving item's texts where it has them),
// and the giving item keeps none, so that a tag taken off since is not
// brought back by the next change of hands. Uses the caller's connection and
// transaction; one thread.
class THostItemHandOver {
public:
  explicit THostItemHandOver(TSqliteDatabase& db) : FDb(db) {}

  // The items of from's root (0: of no root) below from's folder (not the
  // folder's own item) that carry metadata give it to the items at the same
  // places below to's folder. Where none is stored there yet and moveItems
  // holds, the item itself moves there, under to's root, with all it has
  // (the folder's new root then finds it as its own). A file no longer at
  // both places is left alone.
  void HandOver(const THostFolderPlace& from, const THostFolderPlace& to, bool moveItems);

  // Marks missing since stamp the items of place's root below its folder
  // whose items at the same places below seen's folder are stored for
  // seen's root and not missing: they are indexed there now. Returns their
  // number.
  std::int64_t MarkIndexedElsewhere(const THostFolderPlace& place, const THostFolderPlace& seen,
                                    const std::string& stamp);

private:
  // Moves the metadata of item from onto item to.
  void MergeMetadata(std::int64_t from, std::int64_t to);
  TSqliteDatabase& FDb;
};

}  // namespace tarvon::fs
