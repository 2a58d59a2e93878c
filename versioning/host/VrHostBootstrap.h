#pragma once
#include <memory>
#include <string>

#include "base/Sqlite.h"

namespace tarvon::vr {

// The one database connection of a worker run and its one transaction.
// Operations that must persist start and commit the transaction themselves
// (BEGIN IMMEDIATE); whatever is still uncommitted when the run closes the
// database is rolled back: closing never commits.
class TVrHostDatabase {
public:
  TVrHostDatabase(std::unique_ptr<TSqliteDatabase> connection);
  ~TVrHostDatabase();
  TVrHostDatabase(TVrHostDatabase&&) = default;
  TVrHostDatabase& operator=(TVrHostDatabase&&) = delete;

  TSqliteDatabase& Connection() { return *FConnection; }
  TSqliteTransaction& Transaction() { return *FTransaction; }
  // Rolls back what is uncommitted and closes the connection. Safe to call
  // twice; the object must not be used afterwards.
  void Close() noexcept;

private:
  // Declared in this order so the transaction goes before its connection.
  std::unique_ptr<TSqliteDatabase> FConnection;
  std::unique_ptr<TSqliteTransaction> FTransaction;
};

// The start-up every data-touching run goes through.
class TVrHostBootstrap {
public:
  TVrHostBootstrap() = delete;

  // Creates the database's folder with its parents, checks the SQLite library,
  // opens (creating when missing) the database and brings its schema to the
  // current version. The connection waits up to 15 s for a lock and runs in
  // WAL mode; a database whose schema is newer than this build is refused
  // before anything in it changes. A database that cannot be written is
  // opened read-only (TSqliteDatabase::WritableOpenMode) when its schema is
  // current: commands that only read it work, writes fail. Throws EError on
  // every failure ("Cannot create empty directory" for a bare file name
  // without a folder).
  static TVrHostDatabase EnsureDatabaseReady(const std::string& databasePath);
  // Throws when the linked SQLite library is older than the worker needs.
  static void EnsureSqliteRuntimeAvailable();
};

}  // namespace tarvon::vr
