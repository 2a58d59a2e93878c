#include "HostBootstrap.h"

#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsSchema.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"
#include "base/Errors.h"
#include "base/FileIo.h"

namespace tarvon::fs {

void THostSqliteConfig::Apply(TSqliteDatabase& db) {
  db.ApplyStandardPragmas(15000);
  try {
    db.Execute("PRAGMA temp_store = MEMORY");
    db.Execute("PRAGMA wal_autocheckpoint = 8000");
    db.Execute("PRAGMA cache_size = -16000");
  } catch (const ESqliteError&) {
  }
}

THostDatabase THostBootstrap::EnsureDatabaseReady(const std::string& path, bool writing) {
  if (!SqliteLibraryIsRecentEnough())
    throw EError(std::string("SQLite runtime failed to initialize. Please ensure the SQLite library (libsqlite3 ") +
                 "3.24 or newer, found " + SqliteLibraryVersion() + ") matches this build of " + kFsWorkerName + ".");
  // The folder holds a person's file names, notes and tags: private. A
  // failure to create it shows in the open.
  ForceDirectories(ExtractFileDir(path), 0700);
  THostDatabase result;
  try {
    RunWithRetry(
        SQLITE_OPEN_MAX_ATTEMPTS, FsSqliteSupport::IsTransientSqliteIssue, FsSqliteSupport::BuildSqliteRetryDelayMs,
        [&] {
          THostDatabase attempt;
          attempt.Connection = std::make_unique<TSqliteDatabase>(path);
          // Switching to WAL rewrites the file header, so a newer database is
          // refused before any other setting: it stays as its program left it.
          attempt.Connection->Execute("PRAGMA busy_timeout = 15000");
          TFSSchema::RefuseNewerVersion(*attempt.Connection);
          THostSqliteConfig::Apply(*attempt.Connection);
          TFSSchema::EnsureSchema(*attempt.Connection);
          attempt.Transaction = std::make_unique<TSqliteTransaction>(
              *attempt.Connection, writing ? TSqliteTransaction::TMode::Immediate : TSqliteTransaction::TMode::Deferred);
          result = std::move(attempt);
        });
  } catch (const ESqliteError& e) {
    // Even reading needs a little room beside the database (its shared index).
    if (FsSqliteSupport::IsFullDiskSqliteIssue(e.what())) throw EError(FsSqliteSupport::DescribeFullDisk(path, e.what()));
    throw;
  }
  return result;
}

}  // namespace tarvon::fs
