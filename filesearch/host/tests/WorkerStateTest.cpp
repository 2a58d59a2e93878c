/*
 * Runs the worker program against a temporary index and checks what it reports about a scan or
 * runtime that has died, and about a database another process has locked. Most tests write the
 * state row directly through the sqlite3 tool, hold the worker's lock file in place of a living
 * worker, run one command, and then read its JSON response and the row again. The first test
 * instead calls the staleness functions in process with a fixed time.
 */
#include "WorkerTestSupport.h"
#include "filesearch/host/HostIndexingController.h"
#include "filesearch/host/HostRuntimeController.h"
#include "filesearch/host/HostRuntimeRunner.h"
#include "filesearch/host/HostScanRunner.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/FileIo.h"
#include "base/LockFile.h"
#include "base/Process.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::ErrorLine;
using tarvon::fs::test::RunWorker;
using tarvon::test::Sqlite3Cli;

namespace {
// Handed to the staleness functions as the present time, so their limits can be tested to the
// exact second.
const TUtcSeconds kNow = 1800000000;

// Counts from the real clock, because the worker is a separate process that cannot be given kNow.
std::string Ago(int seconds) { return FormatUtcTimestamp(UtcNowSeconds() - seconds); }

// Home is declared before Db because Db's initialiser uses it, and both are ready when the
// constructor runs init-schema, which the UPDATE statements in the tests depend on.
struct TWorkerDb {
  tarvon::test::TTempDir Home;
  std::string Db = Home / "index.db";
  TWorkerDb() { EXPECT_EQ(RunWorker({"init-schema", "--db", Db}, Home.Path()).ExitCode, 0); }
  std::string Sql(const std::string& sql) const { return Sqlite3Cli(Db, sql); }
  TProcessResult Run(const std::string& command, const std::string& response) const {
    return RunWorker({command, "--response", Home / response, "--db", Db}, Home.Path());
  }
};
}  // namespace

TEST(WorkerState, StaleRulesAtTheirLimits) {
  TFSScanStatus scan;
  scan.State = fsssRunning;
  // The limit is inclusive: a running scan last updated 600 s ago is still fresh, and one at 601 s
  // is stale.
  scan.UpdatedUtc = FormatUtcTimestamp(kNow - 600);
  EXPECT_FALSE(IsScanStatusStale(scan, kNow));
  scan.UpdatedUtc = FormatUtcTimestamp(kNow - 601);
  EXPECT_TRUE(IsScanStatusStale(scan, kNow));
  scan.UpdatedUtc = "";
  scan.StartedUtc = FormatUtcTimestamp(kNow - 10);  // no updated time: the started time counts
  EXPECT_FALSE(IsScanStatusStale(scan, kNow));
  // With neither time present there is no sign of life, so a running scan counts as stale, as it
  // does with an unreadable time.
  scan.StartedUtc = "";
  EXPECT_TRUE(IsScanStatusStale(scan, kNow));
  scan.UpdatedUtc = "not a time";
  EXPECT_TRUE(IsScanStatusStale(scan, kNow));
  // The unreadable time stays in place, which shows that the state decides first: a completed scan
  // is not stale whatever its times say.
  scan.State = fsssCompleted;
  EXPECT_FALSE(IsScanStatusStale(scan, kNow));

  TFSRuntimeStatus runtime;
  runtime.IsActive = true;
  // The runtime's limit is far shorter than the scan's: 15 s is still fresh, 16 s is stale.
  runtime.LastHeartbeatUtc = FormatUtcTimestamp(kNow - 15);
  EXPECT_FALSE(IsRuntimeStatusStale(runtime, kNow));
  runtime.LastHeartbeatUtc = FormatUtcTimestamp(kNow - 16);
  EXPECT_TRUE(IsRuntimeStatusStale(runtime, kNow));
  runtime.LastHeartbeatUtc = FormatUtcTimestamp(kNow + 16);  // a clock that went back counts too
  EXPECT_TRUE(IsRuntimeStatusStale(runtime, kNow));
  runtime.LastHeartbeatUtc = "";
  EXPECT_TRUE(IsRuntimeStatusStale(runtime, kNow));
  // The heartbeat is still empty here, yet a runtime that is not active is not reported as stale.
  runtime.IsActive = false;
  EXPECT_FALSE(IsRuntimeStatusStale(runtime, kNow));
}

TEST(WorkerState, ScanStatusReportsADeadScanAndLeavesTheRow) {
  TWorkerDb w;
  // A scan lives while it holds its slot of the scan lock, whatever its
  // heartbeat says; this test holds it in the scan's place.
  w.Sql("UPDATE fs_scan_state SET state = 'running', message = 'Scanning', current_root_id = 4, "
        "current_root_path = '/data', updated_utc = '" + Ago(700) + "', scanned_items = 3000000000");
  {
    // The inner scope matters: the lock is released at its closing brace, so the second half of
    // the test runs without it. The 700 s old heartbeat is past the 600 s limit, so only the lock
    // can make this scan count as alive.
    std::unique_ptr<TLockFile> scan = TLockFile::TryAcquire(ScanLockFileName(w.Db), SCAN_START_LOCK_SLOT);
    ASSERT_TRUE(scan);
    ASSERT_EQ(w.Run("scan-status", "alive.json").ExitCode, 0);
  }
  TFSScanResponse alive = TFSIndexingContract::LoadScanResponseFromFile(w.Home / "alive.json");
  EXPECT_TRUE(alive.Success);
  EXPECT_EQ(alive.Status.State, fsssRunning);
  EXPECT_EQ(alive.Message, "Scanning");
  // The count is above 2147483647, so narrowing it to 32 bits anywhere between the row and the
  // response would show here.
  EXPECT_EQ(alive.Status.ScannedItems, 3000000000LL);

  // Without it the scan is gone, however fresh its heartbeat.
  w.Sql("UPDATE fs_scan_state SET updated_utc = '" + Ago(1) + "'");
  // Taken after the last UPDATE, so the comparison at the end shows that scan-status puts the
  // failure in its answer only and does not write it to the row.
  const std::string rowBefore = w.Sql("SELECT * FROM fs_scan_state");
  ASSERT_EQ(w.Run("scan-status", "dead.json").ExitCode, 0);
  TFSScanResponse dead = TFSIndexingContract::LoadScanResponseFromFile(w.Home / "dead.json");
  EXPECT_EQ(dead.Status.State, fsssFailed);
  EXPECT_EQ(dead.Message, "Scan heartbeat is stale. Start a new scan to recover.");
  // The row still holds root 4 and '/data', so these empty values are set while the answer is
  // made.
  EXPECT_EQ(dead.Status.CurrentRootId, 0);
  EXPECT_EQ(dead.Status.CurrentRootPath, "");
  EXPECT_FALSE(dead.Status.FinishedUtc.empty());
  EXPECT_EQ(dead.Status.UpdatedUtc, dead.Status.FinishedUtc);
  EXPECT_EQ(w.Sql("SELECT * FROM fs_scan_state"), rowBefore);
}

TEST(WorkerState, RuntimeStatusAndStop) {
  TWorkerDb w;
  // A runtime lives while it holds its lock, whatever its heartbeat says (a
  // long rescan writes none); this test holds the lock in its place.
  w.Sql("UPDATE fs_runtime_state SET is_active = 1, message = 'Watching', watcher_state = 'watching', "
        "queue_count = 3, last_heartbeat_utc = '" + Ago(60) + "'");
  {
    // A 60 s old heartbeat is well past the 15 s limit, so the held lock alone keeps this runtime
    // alive. It too is released at the end of the scope.
    std::unique_ptr<TLockFile> runtime = TLockFile::TryAcquire(RuntimeLockFileName(w.Db));
    ASSERT_TRUE(runtime);
    ASSERT_EQ(w.Run("runtime-status", "alive.json").ExitCode, 0);
  }
  TFSRuntimeStatusResponse alive = TFSIndexingContract::LoadRuntimeStatusResponseFromFile(w.Home / "alive.json");
  EXPECT_TRUE(alive.Status.IsActive);
  EXPECT_EQ(alive.Status.WatcherState, "watching");
  EXPECT_EQ(alive.Status.QueueCount, 3);

  // Without the lock the runtime is gone, however fresh its heartbeat.
  w.Sql("UPDATE fs_runtime_state SET stop_requested = 1, last_heartbeat_utc = '" + Ago(1) + "'");
  const std::string rowBefore = w.Sql("SELECT * FROM fs_runtime_state");
  ASSERT_EQ(w.Run("runtime-status", "dead.json").ExitCode, 0);
  TFSRuntimeStatusResponse dead = TFSIndexingContract::LoadRuntimeStatusResponseFromFile(w.Home / "dead.json");
  EXPECT_FALSE(dead.Status.IsActive);
  // The row was given stop_requested = 1 above, so false here shows that the answer drops a stop
  // request meant for a dead runtime.
  EXPECT_FALSE(dead.Status.StopRequested);
  EXPECT_EQ(dead.Status.WatcherState, "stale");
  EXPECT_EQ(dead.Message, "Runtime heartbeat is stale. Start runtime to recover.");
  EXPECT_EQ(w.Sql("SELECT * FROM fs_runtime_state"), rowBefore);

  // The heartbeat 'x' is a marker: finding it again below shows that runtime-stop records the
  // request and its message but touches neither the heartbeat nor is_active, even when no runtime
  // is active.
  w.Sql("UPDATE fs_runtime_state SET is_active = 0, stop_requested = 0, last_heartbeat_utc = 'x'");
  ASSERT_EQ(RunWorker({"runtime-stop", "--db", w.Db}, w.Home.Path()).ExitCode, 0);
  EXPECT_EQ(w.Sql("SELECT is_active, stop_requested, message, last_heartbeat_utc FROM fs_runtime_state"),
            "0|1|Stop requested.|x\n");
}

TEST(WorkerState, LockedDatabaseIsRetriedThenReported) {
  if (!kFsDatabaseRoots) GTEST_SKIP() << "one build is enough for this slow case";
  tarvon::test::TTempDir home;
  const std::string db = home / "locked.db";
  const std::string marker = home / "locked.marker";
  // Another process holds the write lock of a database that still needs its schema.
  tarvon::test::TStartedChild locker(tarvon::test::StartChild([&] {
    // BEGIN IMMEDIATE takes the write lock at once, and the transaction is never committed. The
    // marker is written only after that, so once the parent sees it the lock is surely held.
    TSqliteDatabase held(db);
    held.Execute("BEGIN IMMEDIATE; CREATE TABLE held (a);");
    tarvon::test::WriteTextFile(marker, "");
    ::pause();  // until the test kills it
    return 0;
  }));
  ASSERT_TRUE(locker.WaitFor([&] { return FileExists(marker); }));
  auto start = std::chrono::steady_clock::now();
  TProcessResult r = RunWorker({"init-schema", "--db", db}, home.Path());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // Killed before the checks, because the open transaction must end before the retries below can
  // get the write lock.
  locker.Kill();
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.StdErr, ErrorLine("database is locked"));
  // The cast drops fractions, so 3 x 15 s must have passed in full: 44.9 s would count as 44 and
  // fail.
  EXPECT_GE(seconds, 45);  // three attempts, each waiting out the 15 s busy timeout
  // Once the lock is gone the same database opens and migrates.
  for (int i = 0; i < 50; ++i) {
    if (RunWorker({"init-schema", "--db", db}, home.Path()).ExitCode == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(Sqlite3Cli(db, "SELECT MAX(version) FROM schema_migrations"), std::to_string(FS_SCHEMA_VERSION) + "\n");
}
