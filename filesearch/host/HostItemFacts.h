#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/Sqlite.h"

namespace tarvon::fs {

// The file an item named, as looked at while the item's name led there.
struct THostItemFile {
  std::string RealPath;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};

// A text a person typed, with the name it was typed on; a join of texts
// typed on several names carries each name in its parts (Joined).
struct THostTypedText {
  std::string Value;
  std::string Name;
  bool Joined = false;
};

// The facts the index keeps beside what a person typed on an item (tables
// fs_item_file and fs_item_typed), so that the texts find the file when its
// name is gone and keep the names they were typed on through later joins.
// Uses the caller's connection and transaction.
class THostItemFacts {
public:
  explicit THostItemFacts(TSqliteDatabase& db) : FOwn(std::in_place, db), FStatements(*FOwn) {}
  // With the statements of a caller that looks at many items, prepared once
  // for all of them.
  explicit THostItemFacts(TSqliteStatementCache& statements) : FStatements(statements) {}
  THostItemFacts(const THostItemFacts&) = delete;
  THostItemFacts& operator=(const THostItemFacts&) = delete;
  // Records the file the item's path leads to now; an item whose path leads
  // nowhere keeps what was recorded.
  void RecordFile(std::int64_t itemId);
  // RecordFile for each live item of the root that holds what a person
  // typed; with a path (normalised), only for the item there and those below
  // it.
  void RecordFilesOfTypedItems(std::int64_t rootId, const std::string& path = "");
  std::optional<THostItemFile> RecordedFile(std::int64_t itemId);
  // The file path leads to now, links followed; none when nothing is there.
  static std::optional<THostItemFile> FileAt(const std::string& path);
  // Whether path leads to that very file now.
  static bool LeadsTo(const std::string& path, const THostItemFile& file);
  // The recorded names of the item's texts, by field, with the text each
  // names: one that differs now was saved since, on the item's own name.
  std::map<std::string, THostTypedText> TypedTexts(std::int64_t itemId);
  // Replaces the item's recorded names by those of texts, by field: a text
  // typed on the item's own name (ownName), not joined, needs none.
  void SetTypedTexts(std::int64_t itemId, const std::string& ownName,
                     const std::map<std::string, THostTypedText>& texts);
  // The item keeps nothing a person typed: its facts go too.
  void Forget(std::int64_t itemId);

private:
  std::optional<TSqliteStatementCache> FOwn;
  TSqliteStatementCache& FStatements;
};

}  // namespace tarvon::fs
