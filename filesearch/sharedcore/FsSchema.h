#pragma once
#include <string>

#include "base/Sqlite.h"

namespace tarvon::fs {

// The index database schema and its step-by-step migrations. A database is
// brought to this build's version (7 with database roots, 6 without) in one
// write transaction, with the name index below made when it is missing and
// then filled in steps; a database at a newer version (a later build's, or
// the database-roots build's opened by the other) is refused untouched.
struct TFSSchema {
  // Creates schema_migrations and applies every missing version, each
  // recorded with the same migration time, then completes the name index
  // (CompleteNameIndex). A failure leaves the database at the version it
  // had. Throws RefuseNewerVersion's error before any write.
  static void EnsureSchema(TSqliteDatabase& db);
  // Throws an EError naming both versions when the stored version is above
  // this build's; only reads.
  static void RefuseNewerVersion(TSqliteDatabase& db);
  // The stored version, 0 when schema_migrations does not exist.
  static int ReadStoredVersion(TSqliteDatabase& db);
  // The statement batch of a version (empty for version 7, which only adds
  // columns and indexes); version 2 leaves its column to ApplyVersion.
  static std::string BuildMigrationSQL(int version, const std::string& migrationUtc);
  // Runs a batch: lines trimmed, blank lines skipped, a line ending in ";"
  // ends a statement, a last statement without ";" runs as well.
  static void ExecuteSqlBatch(TSqliteDatabase& db, const std::string& text);
  // Adds a column unless one of that name (any letter case) exists.
  static void EnsureColumn(TSqliteDatabase& db, const std::string& table, const std::string& column,
                           const std::string& declaration);
  static int ReadCurrentVersion(TSqliteDatabase& db);
  static void RecordMigration(TSqliteDatabase& db, int version, const std::string& migrationUtc);
  static void ApplyVersion(TSqliteDatabase& db, int version, const std::string& migrationUtc);

  // The name index: a trigram full-text index over each item's path and name
  // texts that a whole-index search asks for the items that can hold a term
  // (the search itself still decides). Triggers on fs_item queue every change
  // in every transaction that writes items, whichever program writes them,
  // and fold the queue into the index once it is long enough; a search takes
  // the queued items as candidates too. It carries no schema version, and
  // older builds keep working with it and keep it current.
  //
  // A database that lacks it gets its tables and triggers at once, and its
  // items are entered afterwards in short steps, each its own transaction
  // with a pause after it, so other programs' writes wait a moment rather
  // than out their busy time-out. A step killed half-way leaves nothing of
  // itself; whoever opens the database next goes on from the last mark. Until
  // the last step the index is not used (searches read every item).
  static constexpr const char* kNameIndexTable = "fs_item_name_index";
  static constexpr const char* kNameChangeTable = "fs_item_name_change";
  static constexpr const char* kNameIndexBuildTable = "fs_item_name_index_build";
  // Whether the index, its queue, its build mark and all four triggers are
  // there: an index whose triggers went missing (fs_item dropped and made
  // again) is stale. An index made whole in one go by an earlier build has
  // no mark and counts as missing here until EnsureNameIndex gives it one.
  static bool HasNameIndex(TSqliteDatabase& db);
  // Whether searches can use the index: it is there and its build is done.
  static bool NameIndexReady(TSqliteDatabase& db);
  // Makes the index's tables and triggers when they are missing or stale,
  // inside the caller's write transaction: dropping a stale one first loses
  // nothing, it is made from fs_item alone. Its items are left to the build
  // steps (none when there are no items).
  static void EnsureNameIndex(TSqliteDatabase& db);
  // One step of the build in a write transaction of its own (the caller has
  // none open): the next items after the mark are entered. False when the
  // build is done (or there is no index).
  static bool BuildNameIndexStep(TSqliteDatabase& db);
  // Runs the build's steps, with their pauses, until it is done; only reads
  // when it is done already.
  static void CompleteNameIndex(TSqliteDatabase& db);
  // Folds the queued changes into the index now, inside the caller's write
  // transaction.
  static void FoldNameChanges(TSqliteDatabase& db);
};

}  // namespace tarvon::fs
