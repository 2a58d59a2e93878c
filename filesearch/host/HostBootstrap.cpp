#include "HostBootstrap.h"

#include "HostItemHandOver.h"
#include "HostScanRunner.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsSchema.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/TempFiles.h"

#include <algorithm>
#include <unistd.h>

namespace tarvon::fs {

void THostSqliteConfig::Apply(TSqliteDatabase& db) {
  // Before the log mode: a database in WAL mode keeps its page size.
  TFSSchema::UseNewIndexPageSize(db);
  db.ApplyStandardPragmas(15000);
  // The sorts that build a first scan's indexes (and the scan's staging) grow with the
  // tree: in temporary files they hold at most the page cache in memory, where
  // kept in memory they held the whole tree (a first scan of 100,000 files
  // peaked at 108 MB, with files at 41 MB, no slower). They lie beside the
  // index, whose disk must hold the tree's rows anyway: in the temporary
  // folder a first scan needed some 330 bytes an item there, and a small
  // one (a RAM disk) failed scans the index's disk had room for.
  try {
    const std::string folder = ExtractFileDir(ResolvedFilePath(db.Path()));
    UseSqliteTemporaryFolder(::access(folder.c_str(), W_OK | X_OK) == 0 ? folder : BulkTempDir());
  } catch (const EError&) {
    // SQLite's own choice of folder then.
  }
  try {
    db.Execute("PRAGMA temp_store = FILE");
    // The log is checkpointed once it holds 32 MB, whatever the index's page
    // size: a limit in pages let an index of 16 KiB pages grow its log to
    // 128 MB first, so a log that filled a small disk was never checkpointed
    // (that needs a commit) and every later commit failed for want of room,
    // also once the disk had room again.
    const std::int64_t pageSize = db.QueryInt64("PRAGMA page_size").value_or(4096);
    db.Execute("PRAGMA wal_autocheckpoint = " + std::to_string(kWalCheckpointBytes / std::max<std::int64_t>(pageSize, 512)));
    db.Execute("PRAGMA cache_size = -16000");
  } catch (const ESqliteError&) {
  }
}

namespace {

THostDatabase OpenReadOnly(const std::string& path, bool writing) {
  if (writing)
    throw EError("The index " + path +
                 " cannot be written (its file or its disk is read-only); it can only be searched.");
  THostDatabase result;
  result.Connection = std::make_unique<TSqliteDatabase>(path, FsSqliteSupport::ReadOpenMode(path));
  TSqliteDatabase& db = *result.Connection;
  db.Execute("PRAGMA busy_timeout = 15000");
  TFSSchema::RefuseNewerVersion(db);
  const int version = TFSSchema::ReadStoredVersion(db);
  if (version != FS_SCHEMA_VERSION)
    throw EError("The index " + path + " cannot be written, and its schema version " + std::to_string(version) +
                 " must become " + std::to_string(FS_SCHEMA_VERSION) + " first.");
  db.Execute("PRAGMA query_only = ON");
  db.Execute("PRAGMA temp_store = MEMORY");
  result.Transaction = std::make_unique<TSqliteTransaction>(db, TSqliteTransaction::TMode::Deferred);
  return result;
}

}  // namespace

void THostDatabase::Start() {
  if (!Writing || Transaction->Active()) {
    Transaction->Start();
    return;
  }
  const std::unique_ptr<TLockFile> waiting = AnnounceWaitingWriter(Connection->Path());
  // A scan lets the announced writers in after its commit and waits, idle,
  // until they have the lock: the writer tries again within a few
  // milliseconds rather than after SQLite's sleeps of up to 100 ms.
  const TSqliteQuickLockWait quickly(*Connection);
  Transaction->Start();
}

bool THostBootstrap::IndexIsWritable(const std::string& path) {
  return !FileExists(path) || TSqliteDatabase::WritableOpenMode(path) == TSqliteDatabase::TOpenMode::ReadWriteCreate;
}

THostDatabase THostBootstrap::EnsureDatabaseReady(const std::string& path, bool writing) {
  if (!SqliteLibraryIsRecentEnough())
    throw EError(std::string("SQLite runtime failed to initialize. Please ensure the SQLite library (libsqlite3 ") +
                 "3.24 or newer, found " + SqliteLibraryVersion() + ") matches this build of " + kFsWorkerName + ".");
  if (!IndexIsWritable(path)) return OpenReadOnly(path, writing);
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
          attempt.Writing = writing;
          result = std::move(attempt);
        });
    if (writing) MendTypedJoins(*result.Connection);
  } catch (const ESqliteError& e) {
    // Even reading needs a little room beside the database (its shared index),
    // and a mend writes.
    if (FsSqliteSupport::IsFullDiskSqliteIssue(e.what())) throw EError(FsSqliteSupport::DescribeFullDisk(path, e.what()));
    throw;
  }
  return result;
}

void THostBootstrap::MendTypedJoins(TSqliteDatabase& db) {
  // Only a look while there is nothing to mend, which is always once mended.
  if (!THostItemHandOver::HoldsTypedJoins(db)) return;
  TSqliteTransaction transaction(db, TSqliteTransaction::TMode::Immediate);
  transaction.Start();
  THostItemHandOver(db).MendTypedJoins();
  transaction.Commit();
}

}  // namespace tarvon::fs
