// The background runtime as the desk starts it: the real worker program in
// the background over a temporary root.
#include "WorkerTestSupport.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/FileIo.h"
#include "base/LockFile.h"
#include "base/Sqlite.h"
#include "filesearch/host/HostBootstrap.h"
#include "filesearch/host/HostRuntimeController.h"
#include "filesearch/host/HostRuntimeRunner.h"
#include "filesearch/host/HostRuntimeStopFlag.h"
#include "filesearch/host/HostScanRunner.h"
#include "base/Strings.h"

#include <csignal>
#include <chrono>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::ErrorLine;
using tarvon::fs::test::Eventually;
using tarvon::fs::test::RunWorker;
using tarvon::test::Sqlite3Cli;
using tarvon::test::WriteTextFile;

namespace {

struct TRuntimeHome {
  tarvon::test::TTempDir Home;
  std::string Db = Home / "index.db";
  std::string Root = Home / "root";

  // One root, or that many more beside it (root-path order: Root comes first);
  // the index in the home, or at db.
  explicit TRuntimeHome(int moreRoots = 0, const std::string& db = "") {
    if (!db.empty()) Db = db;
    WriteTextFile(Root + "/start.txt", "start");
    TFSIndexedRootsSaveRequest request;
    request.AddRoot().RootPath = Root;
    for (int i = 0; i < moreRoots; ++i) {
      request.AddRoot().RootPath = Root + "s/" + std::to_string(100 + i);
      ForceDirectories(request.Roots.back().RootPath);
    }
    TFSIndexingContract::SaveIndexedRootsSaveRequestToFile(request, Home / "roots-request.json");
    EXPECT_EQ(Run({"roots-save", "--request", Home / "roots-request.json", "--response", Home / "roots.json"}).ExitCode,
              0);
  }
  TProcessResult Run(std::vector<std::string> arguments) const {
    arguments.insert(arguments.end(), {"--db", Db});
    return RunWorker(arguments, Home.Path());
  }
  std::string Sql(const std::string& sql) const { return Sqlite3Cli(Db, sql); }
  tarvon::test::TStartedChild Start() const {
    return tarvon::test::TStartedChild(tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", Db}, Home.Path()));
  }
  TFSRuntimeStatus Status() const {
    EXPECT_EQ(Run({"runtime-status", "--response", Home / "status.json"}).ExitCode, 0);
    return TFSIndexingContract::LoadRuntimeStatusResponseFromFile(Home / "status.json").Status;
  }
  bool Active() const { return Status().IsActive; }
  // "0" or "1", or "" when the path has no item.
  std::string Missing(const std::string& path) const {
    return Trim(Sql("SELECT is_missing FROM fs_item WHERE normalized_path = '" + path + "'"));
  }
  // A long extraction queue, as after a first scan of a big tree (files that
  // are gone by now: each attempt fails at once).
  void QueueGoneExtractions() const {
    Sql("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
        "INSERT INTO fs_item (normalized_path, display_path, item_kind, file_name, extension, created_utc, "
        "updated_utc) SELECT '/gone/' || i || '.txt', '/gone/' || i || '.txt', 1, i || '.txt', 'txt', 'x', 'x' "
        "FROM n; INSERT INTO fs_extraction_job (item_id, extractor_kind, state, updated_utc) "
        "SELECT id, 'text', 'pending', '' FROM fs_item WHERE normalized_path LIKE '/gone/%'; COMMIT;");
  }
  std::string ExtractedTitle(const std::string& fileName) const {
    return Sql("SELECT e.title_like FROM fs_extracted_metadata e JOIN fs_item i ON i.id = e.item_id "
               "WHERE i.file_name = '" + fileName + "'");
  }
};

// A runtime whose index lies on a small file system of its own, which fills
// up once the runtime's first scan is through.
struct TRuntimeOnAFullDisk {
  tarvon::test::TTempDir Home;
  // Room for the index's log at its largest (the runtime checkpoints it at 32 MB).
  tarvon::test::TOtherFileSystemDir Disk{Home.Path(), 64 << 20};
  std::optional<TRuntimeHome> H;
  std::optional<tarvon::test::TStartedChild> Runtime;
  // "" once all that is done, else what could not be.
  std::string Prepare() {
    if (Disk.Path().empty()) return Disk.Problem();
    H.emplace(0, Disk / "index.db");
    Runtime.emplace(H->Start());
    if (!Runtime->WaitFor([&] { return H->ExtractedTitle("start.txt") == "start\n"; })) return "the first scan did not end";
    return tarvon::test::FillFileSystem(Disk / "filler") ? "" : "the disk could not be filled";
  }
};

}  // namespace

TEST(RuntimeCommands, KeepsTheIndexCurrentAndStopsOnRequest) {
  TRuntimeHome h;
  tarvon::test::TStartedChild runtime = h.Start();
  ASSERT_TRUE(runtime.WaitFor([&] { return h.Active(); }));
  TProcessResult second = h.Run({"runtime-start"});
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_EQ(second.StdErr, ErrorLine("Runtime is already active."));
  EXPECT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("start.txt") == "start\n"; }));

  // A file in a folder made after the start is indexed and extracted, long
  // before a reconcile would find it (a watched root's comes only after
  // minutes): the new folder is watched as well.
  ASSERT_TRUE(ForceDirectories(h.Root + "/later/deeper"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteTextFile(h.Root + "/later/deeper/note.txt", "\n  First line\nmore");
  EXPECT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("note.txt") == "First line\n"; }));
  // A moved folder's items move with it (and the folder is watched under its
  // new name); removed items are marked missing.
  ASSERT_EQ(std::rename((h.Root + "/later").c_str(), (h.Root + "/moved").c_str()), 0);
  EXPECT_TRUE(runtime.WaitFor([&] {
    return h.Missing(h.Root + "/later/deeper/note.txt") == "1" && h.Missing(h.Root + "/moved/deeper/note.txt") == "0";
  }));
  WriteTextFile(h.Root + "/moved/deeper/after.txt", "after");
  ASSERT_EQ(std::remove((h.Root + "/start.txt").c_str()), 0);
  EXPECT_TRUE(runtime.WaitFor([&] {
    return h.Missing(h.Root + "/moved/deeper/after.txt") == "0" && h.Missing(h.Root + "/start.txt") == "1";
  }));
  TFSRuntimeStatus status = h.Status();
  EXPECT_TRUE(status.IsActive);
  EXPECT_EQ(status.WatcherState, "watching");
  EXPECT_EQ(status.ActiveRootCount, 1);
  EXPECT_EQ(status.LastError, "");

  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
  EXPECT_EQ(h.Sql("SELECT is_active, stop_requested, queue_count, message, watcher_state FROM fs_runtime_state"),
            "0|0|0|Runtime stopped.|stopped\n");
}

// A logout sends the runtime SIGTERM, and SIGHUP right after: it stops as
// a stop request stops it, leaving the index and its row as a stop does.
TEST(RuntimeCommands, ALogoutStopsTheRuntimeAsAStopRequestDoes) {
  TRuntimeHome h;
  tarvon::test::TStartedChild runtime = h.Start();
  ASSERT_TRUE(Eventually([&] { return h.ExtractedTitle("start.txt") == "start\n"; }));
  ::kill(runtime.Pid(), SIGTERM);
  ::kill(runtime.Pid(), SIGHUP);
  EXPECT_EQ(runtime.Wait(), 0);
  EXPECT_EQ(h.Sql("SELECT is_active, stop_requested, message, watcher_state FROM fs_runtime_state"),
            "0|0|Runtime stopped.|stopped\n");
}

TEST(RuntimeCommands, AFileWrittenInTheSecondItWasMadeIsExtractedAgain) {
  TRuntimeHome h;
  const std::string file = h.Root + "/quick.txt";
  // Both versions carry times of one second, as a file made empty and written
  // 0.6 s later does.
  auto stamp = [&](long nanoseconds) {
    const timespec times[2] = {{1609459200, nanoseconds}, {1609459200, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  WriteTextFile(file, "");
  stamp(100000000);
  tarvon::test::TStartedChild runtime = h.Start();
  ASSERT_TRUE(runtime.WaitFor([&] {
    return h.Sql("SELECT j.state FROM fs_extraction_job j JOIN fs_item i ON i.id = j.item_id "
                 "WHERE i.file_name = 'quick.txt'") == "completed\n";
  }));
  WriteTextFile(file, "written");
  stamp(700000000);
  EXPECT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("quick.txt") == "written\n"; }));
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

TEST(RuntimeCommands, ANewFileIsIndexedWhileExtractionsWait) {
  TRuntimeHome h;
  tarvon::test::TStartedChild runtime = h.Start();
  ASSERT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("start.txt") == "start\n"; }));
  h.QueueGoneExtractions();
  WriteTextFile(h.Root + "/new.txt", "new");
  ASSERT_TRUE(runtime.WaitFor([&] { return h.Missing(h.Root + "/new.txt") == "0"; }))
      << h.Sql("SELECT is_active, message, last_error FROM fs_runtime_state");
  EXPECT_GT(std::stoi(h.Sql("SELECT COUNT(*) FROM fs_extraction_job WHERE state = 'pending'")), 1000);
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

TEST(RuntimeCommands, ARuntimeOutlivesALockHeldPastItsBusyTimeout) {
  TRuntimeHome h;
  tarvon::test::TStartedChild runtime = h.Start();
  ASSERT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("start.txt") == "start\n"; }));
  // Another program holds the database for longer than the runtime's busy
  // time-out (15 s), as a big write on a loaded machine can.
  // It waits for the lock first: the runtime may be writing just then.
  tarvon::test::TStartedChild holder(tarvon::test::StartChild([&] {
    TSqliteDatabase db(h.Db);
    db.Execute("PRAGMA busy_timeout = 20000");
    db.Execute("BEGIN IMMEDIATE");
    ::sleep(17);
    db.Execute("COMMIT");
    return 0;
  }));
  ASSERT_EQ(holder.Wait(), 0);
  WriteTextFile(h.Root + "/after.txt", "after");
  EXPECT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("after.txt") == "after\n"; }));
  EXPECT_TRUE(h.Active());
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

TEST(RuntimeCommands, OtherProgramsWritesGetTheirTurnWhileExtractionsAreWorkedThrough) {
  TRuntimeHome h;
  tarvon::test::TStartedChild runtime = h.Start();
  ASSERT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("start.txt") == "start\n"; }));
  h.QueueGoneExtractions();
  ASSERT_TRUE(runtime.WaitFor([&] { return std::stoi(h.Sql("SELECT COUNT(*) FROM fs_extraction_job WHERE state = 'failed'")) > 100; }));
  // Each write waits out its busy timeout once, as a desk's request does.
  for (int i = 0; i < 5; ++i) {
    TProcessResult r = RunProcess("sqlite3", {"-cmd", ".timeout 15000", h.Db, "UPDATE fs_runtime_state SET message = message;"});
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  }
  EXPECT_GT(std::stoi(h.Sql("SELECT COUNT(*) FROM fs_extraction_job WHERE state = 'pending'")), 1000);
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

TEST(RuntimeCommands, AFolderReachedThroughALinkIsIndexedUnderItsRealPath) {
  // Shaped as /usr/share/doc holds cpp/ and g++ -> cpp; several pairs, so
  // that some link comes before its folder in any listing order.
  TRuntimeHome h;
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    WriteTextFile(h.Root + "/d" + n + "/f.txt", "f");
    ASSERT_EQ(::symlink(("d" + n).c_str(), (h.Root + "/l" + n).c_str()), 0);
  }
  const std::string underLinks = "SELECT COUNT(*) FROM fs_item WHERE display_path LIKE '" + h.Root + "/l%/%'";
  ASSERT_EQ(h.Run({"scan-start", "--request", h.Home / "none.json"}).ExitCode, 0);
  EXPECT_EQ(h.Sql("SELECT COUNT(*) FROM fs_item WHERE display_path LIKE '" + h.Root + "/d%/f.txt'"), "8\n");
  EXPECT_EQ(h.Sql(underLinks), "0\n");

  tarvon::test::TStartedChild runtime = h.Start();
  ASSERT_TRUE(runtime.WaitFor([&] { return h.Active() && h.Status().QueueCount == 0; }));
  for (int i = 0; i < 8; ++i) WriteTextFile(h.Root + "/d" + std::to_string(i) + "/new.txt", "new");
  EXPECT_TRUE(runtime.WaitFor([&] {
    return h.Sql("SELECT COUNT(*) FROM fs_item WHERE display_path LIKE '" + h.Root + "/d%/new.txt'") == "8\n";
  }));
  EXPECT_EQ(h.Sql(underLinks), "0\n");
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

TEST(RuntimeCommands, AKilledRuntimeIsRecoveredAtOnce) {
  TRuntimeHome h;
  tarvon::test::TStartedChild first = h.Start();
  ASSERT_TRUE(first.WaitFor([&] { return h.Active(); }));
  ASSERT_TRUE(first.Kill());
  // The row still says active with a fresh heartbeat; the freed lock says otherwise.
  EXPECT_EQ(h.Sql("SELECT is_active FROM fs_runtime_state"), "1\n");
  EXPECT_EQ(h.Status().WatcherState, "stale");

  tarvon::test::TStartedChild second = h.Start();
  ASSERT_TRUE(second.WaitFor([&] { return h.Active(); }));
  EXPECT_EQ(h.Sql("SELECT stop_requested FROM fs_runtime_state"), "0\n");
  // A stop and a start right after it: the new runtime waits for the old one to end.
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  tarvon::test::TStartedChild third = h.Start();
  EXPECT_EQ(second.Wait(), 0);
  ASSERT_TRUE(third.WaitFor([&] { return h.Active(); }));
  WriteTextFile(h.Root + "/after.txt", "after");
  EXPECT_TRUE(third.WaitFor([&] { return h.ExtractedTitle("after.txt") == "after\n"; }));
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(third.Wait(), 0);
  EXPECT_EQ(h.Sql("SELECT is_active, stop_requested FROM fs_runtime_state"), "0|0\n");
}

// The runtime's lock file deleted or replaced under a living runtime: its
// next heartbeat makes the name hold its lock again, so a runtime started
// then is refused. Where another holder took the file at the name first (a
// second runtime that started in between, played by the test, which swaps
// in a file it holds), the first runtime gives way at its next heartbeat,
// writing nothing more, so one runtime stays and runtime-stop ends it.
TEST(RuntimeCommands, ARemovedLockFileLeavesOneRuntime) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    TRuntimeHome h;
    const std::string lock = RuntimeLockFileName(h.Db);
    tarvon::test::TStartedChild first = h.Start();
    ASSERT_TRUE(first.WaitFor([&] { return h.Active(); }));
    // Replaced as another program would: a plain file renamed over the
    // name. This suite's own atomic write would not do: its new file holds
    // the writer's run lock for a moment after it has the name, and a
    // heartbeat in that moment rightly takes it for another runtime's.
    const std::string plain = lock + ".other-program";
    if (replaced) ::close(::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    if (replaced) ASSERT_EQ(::rename(plain.c_str(), lock.c_str()), 0);
    ASSERT_TRUE(first.WaitFor([&] { return TLockFile::Probe(lock) == TLockFile::TProbe::Held; }))
        << "the runtime did not lock its file again";
    const TProcessResult refused = h.Run({"runtime-start"});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.StdErr, ErrorLine("Runtime is already active."));

    const std::string swapped = lock + ".other";
    std::unique_ptr<TLockFile> other = TLockFile::TryAcquire(swapped);
    ASSERT_TRUE(other);
    ASSERT_EQ(::rename(swapped.c_str(), lock.c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return !ProcessIsAlive(first.Pid()); })) << "the first runtime did not give way";
    EXPECT_EQ(first.Wait(), 1);
    // It left the row to the other: still active, its stop flag untouched.
    EXPECT_EQ(h.Sql("SELECT is_active FROM fs_runtime_state"), "1\n");
    other.reset();

    tarvon::test::TStartedChild second = h.Start();
    ASSERT_TRUE(second.WaitFor([&] { return h.Active() && TLockFile::Probe(lock) == TLockFile::TProbe::Held; }));
    ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
    ASSERT_TRUE(Eventually([&] { return !ProcessIsAlive(second.Pid()); })) << "the runtime did not stop";
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(h.Sql("SELECT is_active, stop_requested FROM fs_runtime_state"), "0|0\n");
  }
}

// A link or a folder at a lock file's name is named as what it is, and the
// person's file a link leads to stays as it was; a runtime whose lock file
// is replaced by a link under it goes on alone, and runtime-stop ends it.
TEST(RuntimeCommands, ALinkOrAFolderAtALockFilesNameIsNamed) {
  for (const bool folder : {false, true}) {
    for (const std::string command : {"runtime-start", "scan-start"}) {
      SCOPED_TRACE(command + (folder ? " folder" : " link"));
      TRuntimeHome h;
      const std::string lock = command == "scan-start" ? ScanLockFileName(h.Db) : RuntimeLockFileName(h.Db);
      WriteTextFile(h.Home / "mine.txt", "mine");
      ::unlink(lock.c_str());  // roots-save made the scan's
      if (folder) ASSERT_TRUE(ForceDirectories(lock));
      else ASSERT_EQ(::symlink("mine.txt", lock.c_str()), 0);
      const TProcessResult refused = h.Run({command});
      EXPECT_EQ(refused.ExitCode, 1);
      EXPECT_EQ(refused.StdErr,
                ErrorLine("Cannot open the lock file " + lock + ": " + (folder ? "a folder" : "a link") +
                          " stands in its place"));
      EXPECT_EQ(tarvon::test::ReadTextFile(h.Home / "mine.txt"), "mine");
    }
  }
  TRuntimeHome h;
  const std::string lock = RuntimeLockFileName(h.Db);
  tarvon::test::TStartedChild first = h.Start();
  ASSERT_TRUE(first.WaitFor([&] { return h.Active(); }));
  ASSERT_EQ(::symlink("mine.txt", (lock + ".link").c_str()), 0);
  ASSERT_EQ(::rename((lock + ".link").c_str(), lock.c_str()), 0);
  EXPECT_EQ(h.Run({"runtime-start"}).ExitCode, 1);
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  ASSERT_TRUE(Eventually([&] { return !ProcessIsAlive(first.Pid()); })) << "the runtime did not stop";
  EXPECT_EQ(first.Wait(), 0);
}

TEST(RuntimeCommands, AStartWaitsForARuntimeThatHasWrittenItsLastRow) {
  // A runtime that has stopped writes its row inactive, then frees its lock
  // as it exits: a start in between waits for the lock instead of failing.
  TRuntimeHome h;
  std::unique_ptr<TLockFile> ending = TLockFile::TryAcquire(RuntimeLockFileName(h.Db));
  ASSERT_TRUE(ending);
  tarvon::test::TStartedChild runtime = h.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ending.reset();
  ASSERT_TRUE(runtime.WaitFor([&] { return h.Active(); }));
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

// A stop asked while a runtime takes over is that runtime's: a desk shows
// the starting runtime as active once it holds its lock (with a dead
// runtime's row still in place), and a person may press Stop at once. Each
// moment is held open: while the runtime waits for the lock of one that
// is ending (the test holds it, and the runtime's first try at it is the
// sign that it has begun), and once it holds the lock but waits for the
// index to recover a killed runtime's row (the test holds the index and
// asks for the stop in that very transaction, as runtime-stop does).
TEST(RuntimeCommands, AStopAskedWhileARuntimeTakesOverStopsIt) {
  for (const bool recovering : {false, true}) {
    SCOPED_TRACE(recovering ? "recovering a killed runtime's row" : "waiting for an ending runtime's lock");
    TRuntimeHome h;
    const std::string lock = RuntimeLockFileName(h.Db);
    std::unique_ptr<TLockFile> ending;
    std::optional<THostDatabase> index;
    if (recovering) {
      tarvon::test::TStartedChild killed = h.Start();
      ASSERT_TRUE(killed.WaitFor([&] { return h.Active(); }));
      ASSERT_TRUE(killed.Kill());
      index.emplace(THostBootstrap::EnsureDatabaseReady(h.Db, true));
      index->Start();
    } else {
      ending = TLockFile::TryAcquire(lock);
      ASSERT_TRUE(ending);
    }
    const int opens = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(opens, 0);
    ASSERT_GE(::inotify_add_watch(opens, lock.c_str(), IN_OPEN), 0);
    tarvon::test::TStartedChild runtime = h.Start();
    const bool reached = runtime.WaitFor([&] {
      if (recovering) return TLockFile::Probe(lock) == TLockFile::TProbe::Held;
      char events[4096];
      return ::read(opens, events, sizeof events) > 0;
    });
    ::close(opens);
    ASSERT_TRUE(reached) << "the runtime did not take over";
    if (recovering) {
      THostIndexingRepository(index->Db()).RequestRuntimeStop();
      index->Commit();
      index.reset();
    } else {
      THostRuntimeController::HandleRuntimeStop(h.Db);
      ending.reset();
    }
    // A runtime that dropped the request writes its row active without it.
    ASSERT_TRUE(Eventually([&] {
      return !ProcessIsAlive(runtime.Pid()) ||
             h.Sql("SELECT is_active = 1 AND stop_requested = 0 FROM fs_runtime_state") == "1\n";
    }));
    EXPECT_FALSE(ProcessIsAlive(runtime.Pid())) << "the stop was lost: the runtime runs on";
    if (ProcessIsAlive(runtime.Pid())) ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
    EXPECT_EQ(runtime.Wait(), 0);
    EXPECT_EQ(h.Sql("SELECT is_active, stop_requested FROM fs_runtime_state"), "0|0\n");
  }
}

TEST(RuntimeCommands, RootsBeyondTheWatcherLimitAreReconciled) {
  TRuntimeHome h(64);
  tarvon::test::TStartedChild runtime = h.Start();
  ASSERT_TRUE(runtime.WaitFor([&] { return h.Active(); }));
  TFSRuntimeStatus status = h.Status();
  EXPECT_EQ(status.WatcherState, "degraded");
  EXPECT_EQ(status.LastError, "Watcher limit reached; additional roots are not actively watched.");
  EXPECT_EQ(status.ActiveRootCount, 64);
  // The 65th root is not watched; once the first pass is over, the reconcile
  // finds the file all the same.
  ASSERT_TRUE(runtime.WaitFor(
      [&] { return h.Status().QueueCount == 0 && h.Sql("SELECT state FROM fs_scan_state") == "completed\n"; }));
  WriteTextFile(h.Root + "s/163/late.txt", "late");
  EXPECT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("late.txt") == "late\n"; }));
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

TEST(RuntimeCommands, FoldersBeyondTheSystemsWatchLimitAreReconciledOnTheirOwn) {
  TRuntimeHome h;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(ForceDirectories(h.Root + "/f" + std::to_string(i)));
  // The runtime in a user namespace of its own whose watch limit lets it
  // watch the root and three of its eight folders.
  const std::string worker = tarvon::test::ProgramPath(kFsWorkerName);
  tarvon::test::TStartedChild runtime(tarvon::test::StartChild([&] {
    ::execl("/usr/bin/unshare", "unshare", "--user", "--map-root-user", "sh", "-c",
            "echo 4 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"", worker.c_str(), "runtime-start",
            "--db", h.Db.c_str(), static_cast<char*>(nullptr));
    return 127;
  }));
  ASSERT_TRUE(runtime.WaitFor([&] {
    return h.Active() && h.Status().QueueCount == 0 && h.Sql("SELECT state FROM fs_scan_state") == "completed\n";
  }));
  TFSRuntimeStatus status = h.Status();
  EXPECT_EQ(status.ActiveRootCount, 1);  // what can be watched stays watched
  EXPECT_EQ(status.WatcherState, "degraded");
  // An extraction's success clears the error until the next heartbeat.
  EXPECT_TRUE(runtime.WaitFor([&] { return h.Status().LastError == "Could not watch every folder of root: " + h.Root; }));
  // Changes are found in watched and unwatched folders alike, and without a
  // walk of the whole root.
  const std::string firstPass = h.Sql("SELECT started_utc FROM fs_scan_state");
  for (int i = 0; i < 8; ++i) WriteTextFile(h.Root + "/f" + std::to_string(i) + "/new.txt", "new");
  EXPECT_TRUE(runtime.WaitFor([&] {
    return h.Sql("SELECT COUNT(*) FROM fs_item WHERE file_name = 'new.txt' AND is_missing = 0") == "8\n";
  }));
  ASSERT_EQ(::unlink((h.Root + "/f0/new.txt").c_str()), 0);
  ASSERT_EQ(::unlink((h.Root + "/f7/new.txt").c_str()), 0);
  EXPECT_TRUE(runtime.WaitFor([&] {
    return h.Sql("SELECT COUNT(*) FROM fs_item WHERE file_name = 'new.txt' AND is_missing = 0") == "6\n";
  }));
  EXPECT_EQ(h.Sql("SELECT started_utc FROM fs_scan_state"), firstPass);
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

TEST(RuntimeCommands, ItsOwnDatabaseWritesDoNotWakeIt) {
  // The database inside the root it watches, as with a root over a home folder.
  TRuntimeHome h;
  const std::string db = h.Root + "/index.db";
  TFSIndexedRootsSaveRequest request;
  request.AddRoot().RootPath = h.Root;
  TFSIndexingContract::SaveIndexedRootsSaveRequestToFile(request, h.Home / "own.json");
  ASSERT_EQ(RunWorker({"roots-save", "--request", h.Home / "own.json", "--response", h.Home / "own-out.json", "--db",
                       db},
                      h.Home.Path())
                .ExitCode,
            0);
  tarvon::test::TStartedChild runtime(tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", db}, h.Home.Path()));
  auto walRow = [&] {
    return Sqlite3Cli(db, "SELECT updated_utc FROM fs_item WHERE normalized_path = '" + db + "-wal'");
  };
  ASSERT_TRUE(runtime.WaitFor([&] { return !walRow().empty(); }));
  // Every heartbeat writes the log file; were those writes taken for changes,
  // its row would be written again and again.
  const std::string first = walRow();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(walRow(), first);
  ASSERT_EQ(RunWorker({"runtime-stop", "--db", db}, h.Home.Path()).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

TEST(RuntimeCommands, AFullDiskCostsTurnsNotTheRuntime) {
  TRuntimeOnAFullDisk full;
  ASSERT_EQ(full.Prepare(), "");
  TRuntimeHome& h = *full.H;
  tarvon::test::TStartedChild& runtime = *full.Runtime;
  // The index's disk is full; files keep coming.
  for (int i = 0; i < 400; ++i)
    WriteTextFile(h.Root + "/while-full/" + std::string(120, 'n') + std::to_string(i) + ".txt", "full " + std::to_string(i));
  const std::string named = "The disk holding the index " + h.Db + " is full: ";
  ASSERT_TRUE(runtime.WaitFor([&] { return StartsWith(h.Status().LastError, named); }))
      << h.Sql("SELECT is_active, message, last_error FROM fs_runtime_state");
  EXPECT_TRUE(h.Active());

  // Room again: what came while the disk was full is indexed and extracted.
  ASSERT_EQ(::unlink((full.Disk / "filler").c_str()), 0);
  EXPECT_TRUE(runtime.WaitFor([&] {
    return h.Sql("SELECT COUNT(*) FROM fs_item WHERE display_path LIKE '" + h.Root + "/while-full/%' AND is_missing = 0") ==
           "400\n";
  }));
  EXPECT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle(std::string(120, 'n') + "399.txt") == "full 399\n"; }));
  EXPECT_TRUE(h.Active());
  EXPECT_TRUE(runtime.WaitFor([&] { return h.Status().LastError.empty(); })) << h.Status().LastError;
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
}

// The disk stays full: a stop still reaches the runtime, whose row has no
// room for the request.
TEST(RuntimeCommands, AStopReachesARuntimeWhoseDiskIsFull) {
  TRuntimeOnAFullDisk full;
  ASSERT_EQ(full.Prepare(), "");
  TRuntimeHome& h = *full.H;
  tarvon::test::TStartedChild& runtime = *full.Runtime;
  WriteTextFile(h.Root + "/while-full.txt", "full");
  ASSERT_TRUE(runtime.WaitFor([&] { return StartsWith(h.Status().LastError, "The disk holding the index "); }));

  const TProcessResult stop = h.Run({"runtime-stop"});
  EXPECT_EQ(stop.ExitCode, 0) << stop.StdErr;
  ASSERT_TRUE(Eventually([&] { return !ProcessIsAlive(runtime.Pid()); })) << "the runtime did not stop";
  runtime.Wait();
  // Room again: the next runtime is not stopped by the old request.
  ASSERT_EQ(::unlink((full.Disk / "filler").c_str()), 0);
  tarvon::test::TStartedChild next = h.Start();
  EXPECT_TRUE(next.WaitFor([&] { return h.ExtractedTitle("while-full.txt") == "full\n"; }));
  EXPECT_TRUE(h.Active());
  ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(next.Wait(), 0);
}

// The stop flag beside the index is a file a runtime makes: whatever a person
// keeps under its name is neither written nor taken for a request, a FIFO
// there holds nothing up, and the row carries the stop instead. A FIFO at the
// runtime's lock holds up no status either.
TEST(RuntimeCommands, APersonsItemNamedAsTheStopFlagStaysAsItIs) {
  using TKind = tarvon::fs::test::TPersonsItem::TKind;
  const struct {
    const char* name;
    TKind kind;
    std::string content;
    bool atLock = false;
  } cases[] = {
      {"a person's file", TKind::File, "1 holiday notes"},
      {"a person's one-byte file", TKind::File, "1"},
      {"a FIFO", TKind::Fifo, ""},
      {"a link to a person's file", TKind::Link, "1"},
      {"a FIFO at the lock", TKind::Fifo, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRuntimeHome h;
    const tarvon::fs::test::TPersonsItem item(c.atLock ? RuntimeLockFileName(h.Db) : RuntimeStopFileName(h.Db),
                                              c.kind, c.content, h.Home / "mine.txt", 0644);
    tarvon::test::TStartedChild runtime = h.Start();
    ASSERT_TRUE(runtime.WaitFor([&] { return h.ExtractedTitle("start.txt") == "start\n"; }));
    EXPECT_TRUE(h.Active());
    ASSERT_EQ(h.Run({"runtime-stop"}).ExitCode, 0);
    ASSERT_TRUE(Eventually([&] { return !ProcessIsAlive(runtime.Pid()); })) << "the runtime did not stop";
    EXPECT_EQ(runtime.Wait(), 0);
    item.ExpectUnchanged();
  }
}
