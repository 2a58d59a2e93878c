#include "VrHostBootstrap.h"

#include "versioning/sharedcore/VrSchema.h"
#include "base/Errors.h"
#include "base/FileIo.h"

namespace tarvon::vr {

namespace {
constexpr int kBusyTimeoutMs = 15000;
}  // namespace

TVrHostDatabase::TVrHostDatabase(std::unique_ptr<TSqliteDatabase> connection)
    : FConnection(std::move(connection)),
      FTransaction(std::make_unique<TSqliteTransaction>(*FConnection, TSqliteTransaction::TMode::Immediate)) {}

TVrHostDatabase::~TVrHostDatabase() { Close(); }

void TVrHostDatabase::Close() noexcept {
  if (FTransaction) FTransaction->Rollback();
  FTransaction.reset();
  FConnection.reset();
}

void TVrHostBootstrap::EnsureSqliteRuntimeAvailable() {
  if (!SqliteLibraryIsRecentEnough())
    throw EError("SQLite 3.24.0 or later is required for VorrelWorker; found " + SqliteLibraryVersion() + ".");
}

TVrHostDatabase TVrHostBootstrap::EnsureDatabaseReady(const std::string& databasePath) {
  std::string folder = ExtractFileDir(databasePath);
  if (folder.empty()) throw EError("Cannot create empty directory");
  if (!ForceDirectories(folder)) throw EError("Cannot create directory " + folder);
  EnsureSqliteRuntimeAvailable();

  // A database that cannot be written (on a backup disk) still serves
  // everything that only reads it; a write fails with SQLite's own message.
  const TSqliteDatabase::TOpenMode mode = FileExists(databasePath)
                                              ? TSqliteDatabase::WritableOpenMode(databasePath)
                                              : TSqliteDatabase::TOpenMode::ReadWriteCreate;
  TVrHostDatabase database(std::make_unique<TSqliteDatabase>(databasePath, mode));
  TSqliteDatabase& connection = database.Connection();
  connection.Execute("PRAGMA busy_timeout = " + std::to_string(kBusyTimeoutMs));
  // Switching to WAL rewrites the file header, so a newer database is refused
  // before that: it must stay byte for byte as its own program left it.
  const int version = TVrSchema::ReadCurrentVersion(connection);
  TVrSchema::RefuseNewerVersion(connection, version);
  if (mode != TSqliteDatabase::TOpenMode::ReadWriteCreate) {
    if (version != VR_SCHEMA_VERSION)
      throw EError("The versioning database " + databasePath + " cannot be written, and its schema version " +
                   std::to_string(version) + " must become " + std::to_string(VR_SCHEMA_VERSION) + " first.");
    connection.Execute("PRAGMA foreign_keys = OFF");
    return database;
  }
  connection.ApplyStandardPragmas(kBusyTimeoutMs);
  // The schema's references document relations only: the worker has always run
  // without enforcing them, and rows written by earlier runs need not satisfy them.
  connection.Execute("PRAGMA foreign_keys = OFF");
  TVrSchema::EnsureSchema(connection, database.Transaction());
  return database;
}

}  // namespace tarvon::vr
