#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "base/Sqlite.h"

namespace tarvon::fs {

// One run's connection and its transaction. Destroying it is CloseDatabase:
// a still active transaction is rolled back and the connection closed.
struct THostDatabase {
  std::unique_ptr<TSqliteDatabase> Connection;
  std::unique_ptr<TSqliteTransaction> Transaction;
  bool Writing = false;

  TSqliteDatabase& Db() { return *Connection; }
  // A writer's start announces it to a scan that holds the write lock, which
  // lets it in at its next commit (see WAITING_WRITERS_LOCK_SLOT); meanwhile
  // it tries for the lock every few milliseconds, within the connection's
  // busy timeout (TSqliteQuickLockWait).
  void Start();
  // Commits when active.
  void Commit() { Transaction->Commit(); }
};

inline constexpr int SQLITE_OPEN_MAX_ATTEMPTS = 3;

struct THostSqliteConfig {
  // The size of the index's log at which a commit checkpoints it.
  static constexpr std::int64_t kWalCheckpointBytes = 32 << 20;
  // The page size of a new (empty) index (TFSSchema), busy_timeout 15000 (a failure
  // fails the open), then WAL, synchronous NORMAL, foreign keys, temporary
  // storage in files, a checkpoint at kWalCheckpointBytes and a 16 MB page
  // cache (failures of these ignored).
  static void Apply(TSqliteDatabase& db);
};

struct THostBootstrap {
  // Opens the index database at path, creating its folder, applying the
  // connection settings and migrating it to this build's schema version.
  // Up to three attempts; a passing lock (see FsSqliteSupport) is retried
  // after 250 and 600 ms. The transaction is made but not started; it begins
  // IMMEDIATE for commands that write and deferred for those that only read.
  // Throws the last attempt's error.
  //
  // An index that cannot be written (its file or its disk read-only) is
  // opened read-only, untouched: a run that only reads it works as on any
  // index, one that writes is refused before anything (EError naming the
  // index), and so is one whose schema would have to change first.
  static THostDatabase EnsureDatabaseReady(const std::string& path, bool writing = true);
  // False for an index that exists and cannot be written (its file or its
  // disk is read-only): EnsureDatabaseReady opens it read-only.
  static bool IndexIsWritable(const std::string& path);
  // Typed custom fields that an earlier build joined as marked text are
  // mended (THostItemHandOver::MendTypedJoins) in a write transaction of
  // their own, once; every run that writes looks first, and the desk's
  // editor opens with writing runs, so it never shows such a value.
  static void MendTypedJoins(TSqliteDatabase& db);
};

}  // namespace tarvon::fs
