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
  } catch (const ESqliteError&) {
  }
}

THostDatabase THostBootstrap::EnsureDatabaseReady(const std::string& path, bool writing) {
  if (!SqliteLibraryIsRecentEnough())
    throw EError(std::string("SQLite runtime failed to initialize. Please ensure the SQLite library (libsqlite3 ") +
                 "3.24 or newer, found " + SqliteLibraryVersion() + ") matches this build of " + kFsWorkerName + ".");
  ForceDirectories(ExtractFileDir(path));  // a failure shows in the open
  THostDatabase result;
  RunWithRetry(
      SQLITE_OPEN_MAX_ATTEMPTS, FsSqliteSupport::IsTransientSqliteIssue, FsSqliteSupport::BuildSqliteRetryDelayMs,
      [&] {
        THostDatabase attempt;
        attempt.Connection = std::make_unique<TSqliteDatabase>(path);
        THostSqliteConfig::Apply(*attempt.Connection);
        TFSSchema::EnsureSchema(*attempt.Connection);
        attempt.Transaction = std::make_unique<TSqliteTransaction>(
            *attempt.Connection, writing ? TSqliteTransaction::TMode::Immediate : TSqliteTransaction::TMode::Deferred);
        result = std::move(attempt);
      });
  return result;
}

}  // namespace tarvon::fs
