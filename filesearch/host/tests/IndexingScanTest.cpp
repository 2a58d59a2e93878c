// The worker's scans of a root: the tree they write and the changes they
// follow, the lock a scan lives by and a scan killed or beaten by a writer,
// and the disk, the temporary folder or a folder that fails during one.
#include "WorkerTestSupport.h"
#include "filesearch/host/HostRuntimeRunner.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/LockFile.h"
#include "filesearch/host/HostBootstrap.h"
#include "filesearch/host/HostScanRunner.h"
#include "filesearch/host/HostScanRoom.h"
#include "base/Process.h"
#include "base/Sqlite.h"
#include "base/testsupport/ReadTurn.h"
#include "base/Strings.h"

#include <atomic>
#include <stdexcept>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <chrono>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::ErrorLine;
using tarvon::fs::test::RunWorker;
using tarvon::test::WriteTextFile;

namespace {

using TIndex = tarvon::fs::test::TWorkerIndex;
using tarvon::fs::test::Root;

// Items below a root as "relative path|kind|hidden|system|missing", in path order.
std::string Items(const TIndex& index, const std::string& root) {
  return index.Sql("SELECT substr(display_path, " + std::to_string(root.size() + 1) +
                   ") || '|' || item_kind || '|' || is_hidden || '|' || is_system || '|' || is_missing "
                   "FROM fs_item ORDER BY display_path");
}

// An index of the given page size on a disk of 8 MiB of its own (none when
// the disk cannot be made: Disk names the problem).
struct TIndexOnASmallDisk {
  explicit TIndexOnASmallDisk(int pageSize) {
    if (Disk.Path().empty()) return;
    Index.Db = Disk / "index.db";
    Index.Sql("PRAGMA page_size = " + std::to_string(pageSize) + "; VACUUM;");
  }
  tarvon::test::TTempDir Home;
  tarvon::test::TOtherFileSystemDir Disk {Home.Path(), 8 << 20};
  TIndex Index;
};

// Fills the disk that holds filler but for the given room.
void LeaveRoom(const std::string& filler, off_t room) {
  ASSERT_TRUE(tarvon::test::FillFileSystem(filler));
  struct stat st {};
  ASSERT_EQ(::stat(filler.c_str(), &st), 0);
  ASSERT_EQ(::truncate(filler.c_str(), st.st_size - room), 0);
}

// A scan-start that fails on the index's full disk, and scan-status then:
// both name the disk.
void ExpectAScanFailedNamingTheFullDisk(const TIndex& index) {
  const TProcessResult full = index.Run({"scan-start"});
  const std::string named = "The disk holding the index " + index.Db + " is full: ";
  EXPECT_EQ(full.ExitCode, 1);
  EXPECT_TRUE(StartsWith(full.StdErr, std::string(kFsWorkerName) + " error: " + named)) << full.StdErr;
  ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
  const TFSScanResponse status = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json");
  EXPECT_EQ(status.Status.State, fsssFailed) << status.Status.Message;
  EXPECT_TRUE(StartsWith(status.Status.Message, named)) << status.Status.Message;
  EXPECT_TRUE(StartsWith(status.Message, named)) << status.Message;
}

}  // namespace

TEST(IndexingCommands, ScanWritesTheTreeAndFollowsChanges) {
  TIndex index;
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/docs/readme.txt", "Hello\nworld\n");
  WriteTextFile(root + "/docs/sub/deep.md", "# Deep\n");
  WriteTextFile(root + "/.hidden.txt", "secret");
  WriteTextFile(root + "/.hiddendir/x.txt", "x");
  WriteTextFile(root + "/Case", "file");
  WriteTextFile(root + "/case/inner.txt", "inner");
  WriteTextFile(root + "/img.png", "\x89PNG");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(root.c_str(), (root + "/loop").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);

  TFSScanStatus first = index.Scan();
  EXPECT_EQ(first.State, fsssCompleted);
  EXPECT_EQ(first.Message, "Scan completed for 1 root(s).");
  // Hidden entries and the FIFO stay out; the loop is an item but is not
  // entered again; the dangling link is nothing.
  EXPECT_EQ(Items(index, root),
            "|2|0|0|0\n/Case|1|0|0|0\n/case|2|0|0|0\n/case/inner.txt|1|0|0|0\n/docs|2|0|0|0\n"
            "/docs/readme.txt|1|0|0|0\n/docs/sub|2|0|0|0\n/docs/sub/deep.md|1|0|0|0\n/img.png|1|0|0|0\n"
            "/loop|2|0|0|0\n");
  EXPECT_EQ(first.ScannedItems, 10);
  EXPECT_EQ(first.DiscoveredItems, 10);
  EXPECT_EQ(first.ErrorCount, 0);
  EXPECT_EQ(index.Sql("SELECT extension, size_bytes, file_modified_utc <> '' FROM fs_item WHERE file_name = "
                      "'readme.txt'"),
            "txt|12|1\n");
  EXPECT_EQ(index.Sql("SELECT j.state FROM fs_extraction_job j JOIN fs_item i ON i.id = j.item_id "
                      "WHERE i.file_name IN ('readme.txt', 'docs', 'img.png') ORDER BY i.file_name"),
            "skipped\npending\npending\n");

  // An unchanged item is not written again; a deleted file is marked missing
  // since the new scan's start, and a new one is discovered.
  index.Sql("UPDATE fs_item SET updated_utc = 'untouched'");
  ASSERT_EQ(::unlink((root + "/docs/readme.txt").c_str()), 0);
  WriteTextFile(root + "/case/new.txt", "new");
  TFSScanStatus second = index.Scan();
  EXPECT_EQ(second.DiscoveredItems, 1);
  EXPECT_EQ(second.UpdatedItems, 9);
  EXPECT_EQ(second.MissingItems, 1);
  EXPECT_EQ(index.Sql("SELECT is_missing, missing_since_utc = '" + second.StartedUtc +
                      "' FROM fs_item WHERE file_name = 'readme.txt'"),
            "1|1\n");
  EXPECT_EQ(index.Sql("SELECT file_name FROM fs_item WHERE updated_utc = 'untouched' AND item_kind = 1 "
                      "ORDER BY display_path"),
            "Case\ninner.txt\ndeep.md\nimg.png\n");

  // The file is back: the mark goes.
  WriteTextFile(root + "/docs/readme.txt", "again");
  index.Scan();
  EXPECT_EQ(index.Sql("SELECT is_missing, missing_since_utc FROM fs_item WHERE file_name = 'readme.txt'"), "0|\n");

  ASSERT_EQ(index.Run({"scan-start"}).ExitCode, 0);
}

TEST(IndexingCommands, AScanLivesWhileItsLockIsHeld) {
  TIndex index;
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/a.txt", "a");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  // A fresh running row whose scan holds its slot of the scan lock (this test
  // holds it in the scan's place): a scan-start run's, or the runtime's
  // rescan's; seen by runs that name the index itself or a link to it.
  const std::string real = index.Db;
  ASSERT_EQ(::symlink(real.c_str(), (index.Home / "link.db").c_str()), 0);
  for (const off_t slot : {SCAN_START_LOCK_SLOT, RUNTIME_SCAN_LOCK_SLOT}) {
    for (const std::string& db : {real, index.Home / "link.db"}) {
      SCOPED_TRACE(std::to_string(slot) + " " + db);
      const std::unique_ptr<TLockFile> scan = TLockFile::TryAcquire(real + ".scan.lock", slot);
      ASSERT_TRUE(scan);
      index.Db = db;
      index.Sql("UPDATE fs_scan_state SET state = 'running', updated_utc = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')");
      TProcessResult busy = index.Run({"scan-start"});
      EXPECT_EQ(busy.ExitCode, 1);
      EXPECT_EQ(busy.StdErr, ErrorLine("A scan is already running."));
      ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
      EXPECT_EQ(TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status.State, fsssRunning);
    }
  }
}

TEST(IndexingCommands, AKilledScanBlocksNoNewScan) {
  TIndex index;
  const std::string root = index.Home / "root";
  for (int folder = 0; folder < 40; ++folder)
    for (int file = 0; file < 5; ++file)
      WriteTextFile(root + "/" + std::to_string(folder) + "/" + std::to_string(file) + ".txt", "x");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  // Killed while its row says running, with a fresh heartbeat: the walk is
  // held as it comes to a folder half-way through the tree, and killed there.
  std::atomic<pid_t> scanPid{-1};
  std::atomic<bool> running{false};
  tarvon::test::TFirstReadTurn turn(root + "/20", [&] {
    try {
      TSqliteDatabase db(index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
      running = db.QueryInt64("SELECT COUNT(*) FROM fs_scan_state WHERE state = 'running'").value_or(0) == 1;
    } catch (const std::exception&) {
    }
    while (scanPid.load() < 0) std::this_thread::yield();
    ::kill(scanPid.load(), SIGKILL);
  });
  ASSERT_EQ(turn.Problem(), "");
  tarvon::test::TStartedChild scan(
      tarvon::test::StartProgram(kFsWorkerName, {"scan-start", "--db", index.Db}, index.Home.Path()));
  scanPid = scan.Pid();
  ASSERT_EQ(scan.Wait(), -1) << "the scan ended by itself";
  ASSERT_TRUE(turn.Came()) << "the scan never came to the folder";
  ASSERT_TRUE(running) << "the scan's row did not say running";
  EXPECT_EQ(index.Sql("SELECT state FROM fs_scan_state"), "running\n");

  ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
  const TFSScanResponse dead = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json");
  EXPECT_EQ(dead.Status.State, fsssFailed);
  EXPECT_EQ(dead.Message, "Scan heartbeat is stale. Start a new scan to recover.");
  const TFSScanStatus next = index.Scan();
  EXPECT_EQ(next.State, fsssCompleted);
  EXPECT_EQ(next.ScannedItems, 241);
}

// A metadata save that comes while a scan holds the index's write lock lands
// at the scan's next commit, not when the scan ends.
TEST(IndexingCommands, AWriterWaitingForTheIndexGetsInBetweenAScansCommits) {
  TIndex index;
  const std::string root = index.Home / "root";
  for (int i = 0; i < 30; ++i) WriteTextFile(root + "/f" + std::to_string(i) + ".txt", "x");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  TFSMetadataSaveRequest save;
  save.Paths = {root + "/f0.txt"};
  save.DescriptionChange = {fsmmSet, "saved"};
  TFSHostContract::SaveMetadataSaveRequestToFile(save, index.Home / "save.json");

  // The scan, as scan-start runs it, holds the write lock when the save starts.
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(index.Db, true);
  THostIndexingRepository repository(database.Db());
  THostScanRunner runner(database.Db(), *database.Transaction, repository, nullptr, false);
  database.Transaction->Start();
  tarvon::test::TStartedChild saver(tarvon::test::StartProgram(
      kFsWorkerName,
      {"metadata-save", "--request", index.Home / "save.json", "--response", index.Home / "saved.json", "--db",
       index.Db},
      index.Home.Path()));
  auto ended = [&] {
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(saver.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == saver.Pid();
  };
  while (TLockFile::Probe(ScanLockFileName(index.Db), WAITING_WRITERS_LOCK_SLOT) != TLockFile::TProbe::Held &&
         !ended())
    ::usleep(1000);

  const TFSScanStatus status = runner.ExecuteRoots(repository.LoadEnabledRoots(true));
  EXPECT_EQ(status.ScannedItems, 31);
  // The scan has begun its next transaction; the save is in already.
  ASSERT_TRUE(database.Transaction->Active());
  EXPECT_EQ(index.Sql("SELECT m.description FROM fs_item_metadata m JOIN fs_item i ON i.id = m.item_id "
                      "WHERE i.normalized_path = '" + root + "/f0.txt'"),
            "saved\n");
  database.Commit();
  EXPECT_EQ(saver.Wait(), 0);
}

TEST(IndexingCommands, ADeepTreeIsRescannedWholeAndAFolderNotReadStaysIndexed) {
  TIndex index;
  const std::string root = index.Home / "root";
  std::string deepest = root;
  for (int level = 0; level < 1900; ++level) deepest += "/d";
  ASSERT_TRUE(ForceDirectories(deepest));
  WriteTextFile(deepest + "/deep.txt", "deep");
  WriteTextFile(root + "/closed/inner.txt", "inner");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  constexpr int kItems = 1 + 1900 + 1 + 2;
  EXPECT_EQ(index.Scan().ScannedItems, kItems);
  {
    // The runtime's rescan, under the usual limit of open descriptors, far
    // below the tree's depth.
    THostDatabase database = THostBootstrap::EnsureDatabaseReady(index.Db, true);
    THostIndexingRepository repository(database.Db());
    THostScanRunner runtimeScan(database.Db(), *database.Transaction, repository, nullptr, true);
    database.Start();
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const struct rlimit low = {1024, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    TFSScanStatus rescan;
    try {
      rescan = runtimeScan.ExecuteRoots(repository.LoadEnabledRoots(true));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    database.Commit();
    EXPECT_EQ(rescan.ErrorCount, 0) << rescan.Message;
    EXPECT_EQ(rescan.ScannedItems, kItems);
    EXPECT_EQ(rescan.MissingItems, 0);
  }

  // A folder the scan cannot open (for a person who is not root) is an
  // error; what the index holds below it is not missing.
  constexpr uid_t kNobody = 65534;
  tarvon::test::GiveTo(index.Home.Path(), kNobody);
  ASSERT_EQ(::chmod((root + "/closed").c_str(), 0), 0);
  const TProcessResult r =
      tarvon::test::RunProgramAs(kNobody, kFsWorkerName, {"scan-start", "--db", index.Db}, index.Home.Path());
  ::chmod((root + "/closed").c_str(), 0700);
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  EXPECT_EQ(index.Sql("SELECT error_count, missing_items, scanned_items FROM fs_scan_state"),
            "1|0|" + std::to_string(kItems - 1) + "\n");
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item WHERE is_missing = 1"), "0\n");
  // The status names the folder and the reason beside the count.
  ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
  const TFSScanStatus status = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status;
  EXPECT_EQ(status.Message, "Scan completed with 1 error(s).");
  EXPECT_EQ(status.Errors, std::vector<std::string> {"Could not read directory: " + root + "/closed: Permission denied"});
}

TEST(IndexingCommands, AFirstScanThatFillsTheDiskEndsFailedNamingIt) {
  tarvon::test::TTempDir home;
  tarvon::test::TOtherFileSystemDir disk(home.Path(), 16 << 20);
  ASSERT_FALSE(disk.Path().empty()) << disk.Problem();
  TIndex index;
  index.Db = disk / "index.db";
  const std::string root = index.Home / "root";
  constexpr int kFiles = 5000;
  ASSERT_TRUE(ForceDirectories(root));
  for (int i = 0; i < kFiles; ++i)
    ::close(::open((root + "/" + std::string(200, 'f') + std::to_string(i) + ".txt").c_str(),
                   O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  // Room for the scan's start, not for its items.
  const std::string filler = disk / "filler";
  LeaveRoom(filler, 1 << 20);
  ExpectAScanFailedNamingTheFullDisk(index);

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  const TFSScanStatus next = index.Scan();
  EXPECT_EQ(next.State, fsssCompleted) << next.Message;
  EXPECT_EQ(next.ScannedItems, kFiles + 1);
}

// A scan that fills the index's disk right after one of its commits leaves
// the index's log without room for even one page: the failed row is still
// written, from the room the scan keeps for it, and names the disk, in an
// index of 16 KiB pages (what a new index gets) as in one of 4 KiB pages,
// where it was left running and reported as a scan whose heartbeat went
// stale. The room comes back with the next scan once the disk has some.
// Where there is no room to give back (a person's file holds the room's
// name), the row stays running, and scan-status names the full disk.
TEST(IndexingCommands, AScanThatFillsTheDiskAfterACommitEndsFailedNamingIt) {
  const struct {
    int pageSize;
    bool roomTaken;
  } cases[] = {{16384, false}, {4096, false}, {16384, true}};
  for (const auto& c : cases) {
    const int pageSize = c.pageSize;
    SCOPED_TRACE(std::to_string(pageSize) + (c.roomTaken ? " without room" : ""));
    TIndexOnASmallDisk small(pageSize);
    ASSERT_FALSE(small.Disk.Path().empty()) << small.Disk.Problem();
    const tarvon::test::TOtherFileSystemDir& disk = small.Disk;
    TIndex& index = small.Index;
    const std::string root = index.Home / "root";
    for (int i = 0; i < 300; ++i) WriteTextFile(root + "/" + std::string(100, 'f') + std::to_string(i) + ".txt", "x");
    ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
    ASSERT_EQ(index.Sql("PRAGMA page_size"), std::to_string(pageSize) + "\n");
    if (c.roomTaken) WriteTextFile(index.Db + ".scan.room", "mine");

    const std::string filler = disk / "filler";
    const std::string named = "The disk holding the index " + index.Db + " is full: ";
    {
      // The scan as scan-start runs it; the disk is filled to its last byte
      // by another program right after the commit that ends the walk, before
      // the walk's items go in.
      THostDatabase database = THostBootstrap::EnsureDatabaseReady(index.Db, true);
      THostIndexingRepository repository(database.Db());
      THostScanRunner scan(database.Db(), *database.Transaction, repository, nullptr, false);
      scan.UseScanStartPaths(true);
      bool filled = false;
      scan.SetCheckpointHook([&] {
        if (!filled) filled = tarvon::test::FillFileSystem(filler);
      });
      database.Start();
      EXPECT_TRUE(StartsWith(tarvon::test::ErrorOf([&] { scan.ExecuteRoots(repository.LoadEnabledRoots(true)); }),
                             named));
      EXPECT_TRUE(filled);
    }
    ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
    const TFSScanStatus failed = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status;
    EXPECT_EQ(failed.State, fsssFailed);
    EXPECT_TRUE(StartsWith(failed.Message, named)) << failed.Message;

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    const TFSScanStatus next = index.Scan();
    EXPECT_EQ(next.State, fsssCompleted) << next.Message;
    EXPECT_EQ(next.ScannedItems, 301);
    if (c.roomTaken) {
      EXPECT_EQ(tarvon::test::ReadTextFile(index.Db + ".scan.room"), "mine");
      continue;
    }
    struct stat room {};
    ASSERT_EQ(::stat((index.Db + ".scan.room").c_str(), &room), 0);
    EXPECT_GE(room.st_blocks * 512, 256 << 10);
  }
}

// A scan started on a disk with too little room for the room it keeps (16
// KiB free, its room given back by an earlier failure or never made) fails,
// and scan-status says so, naming the full disk, where it went on reading
// the earlier scan's "completed" since the failed row found no room; the
// next scan with room completes. In an index of 16 KiB pages and of 4 KiB.
TEST(IndexingCommands, AScanStartedOnADiskTooFullForItsRoomSaysItFailed) {
  for (const int pageSize : {16384, 4096}) {
    SCOPED_TRACE(pageSize);
    TIndexOnASmallDisk small(pageSize);
    ASSERT_FALSE(small.Disk.Path().empty()) << small.Disk.Problem();
    const tarvon::test::TOtherFileSystemDir& disk = small.Disk;
    TIndex& index = small.Index;
    const std::string root = index.Home / "root";
    for (int i = 0; i < 50; ++i) WriteTextFile(root + "/" + std::to_string(i) + ".txt", "x");
    ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
    ASSERT_EQ(index.Scan().State, fsssCompleted);
    WriteTextFile(root + "/new.txt", "new");
    ASSERT_EQ(::unlink((index.Db + ".scan.room").c_str()), 0);
    // A search of the desk beside it keeps the index's shared files open.
    std::optional<TSqliteDatabase> reader(std::in_place, index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
    ASSERT_TRUE(reader->QueryInt64("SELECT COUNT(*) FROM fs_indexed_root").has_value());
    const std::string filler = disk / "filler";
    LeaveRoom(filler, 16 << 10);
    ExpectAScanFailedNamingTheFullDisk(index);

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    reader.reset();
    const TFSScanStatus next = index.Scan();
    EXPECT_EQ(next.State, fsssCompleted) << next.Message;
    EXPECT_EQ(next.ScannedItems, 52);
  }
}

// A scan started on an index disk with less room than the index's
// shared-memory file (no other program holding the index open) fails at its
// first open, before any row: once room is back, scan-status says that scan
// failed, naming the full disk, where it read the earlier scan's
// "completed"; the next scan completes and says so. With the room an
// earlier scan kept beside the index, and without it (the note's own few
// bytes are made then); and with room for the shared-memory file but not
// for the mend of a typed field an earlier build joined as text, which the
// open makes (its failure said only "database or disk is full").
TEST(IndexingCommands, AScanThatCouldNotOpenTheIndexForWantOfRoomSaysItFailedOnceRoomIsBack) {
  const struct {
    const char* Name;
    bool RoomKept, MendPending;
    off_t Room;
  } cases[] = {
      {"room kept", true, false, 8 << 10},
      {"no room file", false, false, 8 << 10},
      {"a mend pending", true, true, 48 << 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIndexOnASmallDisk small(16384);
    ASSERT_FALSE(small.Disk.Path().empty()) << small.Disk.Problem();
    TIndex& index = small.Index;
    const std::string root = index.Home / "root";
    for (int i = 0; i < 20; ++i) WriteTextFile(root + "/" + std::to_string(i) + ".txt", "x");
    ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
    ASSERT_EQ(index.Scan().State, fsssCompleted);
    if (!c.RoomKept) {
      ASSERT_EQ(::unlink((index.Db + ".scan.room").c_str()), 0);
    }
    if (c.MendPending)
      index.Sql("INSERT INTO fs_custom_field (field_name, display_name, field_kind, choice_options, created_utc) "
                "VALUES ('done', 'Done', 'boolean', '', ''); INSERT INTO fs_custom_field_value (item_id, field_id, "
                "field_value, updated_utc) SELECT i.id, f.id, '[/a] true' || char(10) || '[/b] false', '' FROM "
                "fs_item i, fs_custom_field f WHERE i.file_name = '1.txt'");
    ASSERT_FALSE(FileExists(index.Db + "-shm")) << "a program still holds the index open";
    const std::string filler = small.Disk / "filler";
    LeaveRoom(filler, c.Room);
    const TProcessResult full = index.Run({"scan-start"});
    EXPECT_EQ(full.ExitCode, 1);
    const std::string named = "The disk holding the index " + index.Db + " is full: ";
    EXPECT_TRUE(StartsWith(full.StdErr, std::string(kFsWorkerName) + " error: " + named)) << full.StdErr;

    ASSERT_EQ(::unlink(filler.c_str()), 0);
    ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
    const TFSScanStatus failed = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status;
    EXPECT_EQ(failed.State, fsssFailed);
    EXPECT_TRUE(StartsWith(failed.Message, named)) << failed.Message;
    const TFSScanStatus next = index.Scan();
    EXPECT_EQ(next.State, fsssCompleted) << next.Message;
    EXPECT_EQ(next.ScannedItems, 21);
    if (c.MendPending) EXPECT_EQ(index.Sql("SELECT field_value FROM fs_custom_field_value"), "true\n");
  }
}

// Another item at the name of the room a scan keeps beside the index (a
// person's file of this user's and of the room's mode, empty or not, a FIFO,
// a link) is neither grown nor emptied nor opened: the scan goes on without
// the room.
TEST(IndexingCommands, APersonsItemNamedAsTheScanRoomStaysAsItIs) {
  using TKind = tarvon::fs::test::TPersonsItem::TKind;
  const struct {
    const char* name;
    TKind kind;
    std::string content;
  } cases[] = {
      {"a person's file", TKind::File, "holiday notes"},
      {"a person's empty file", TKind::File, ""},
      {"a FIFO", TKind::Fifo, ""},
      {"a link to a person's file", TKind::Link, "holiday notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIndex index;
    const std::string root = index.Home / "root";
    WriteTextFile(root + "/a.txt", "a");
    ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
    // Of this user's and of the room's own mode.
    const tarvon::fs::test::TPersonsItem item(index.Db + ".scan.room", c.kind, c.content, index.Home / "mine.txt", 0600);
    const TFSScanStatus scan = index.Scan();
    EXPECT_EQ(scan.State, fsssCompleted) << scan.Message;
    EXPECT_EQ(scan.ScannedItems, 2);
    item.ExpectUnchanged();
  }
}

// Root working on a person's index (their folder, as with sudo -E) keeps
// the room a scan needs as the person's: the person's own scans use it
// afterwards, and root's use it too.
TEST(IndexingCommands, TheRoomRootKeepsBesideAPersonsIndexIsTheirs) {
  ASSERT_EQ(::geteuid(), 0u) << "working on another user's index needs root";
  constexpr uid_t kPerson = 65534;
  tarvon::test::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string folder = dir / "index";
  ASSERT_TRUE(ForceDirectories(folder, 0700));
  ASSERT_EQ(::chown(folder.c_str(), kPerson, kPerson), 0);
  const std::string db = folder + "/files.db";
  ASSERT_TRUE(tarvon::fs::KeepScanRoom(db));
  struct stat room {};
  ASSERT_EQ(::stat(tarvon::fs::ScanRoomFileName(db).c_str(), &room), 0);
  EXPECT_EQ(room.st_uid, kPerson);
  EXPECT_EQ(room.st_gid, kPerson);
  const pid_t person = tarvon::test::StartChild([&] {
    if (::setgid(kPerson) != 0 || ::setuid(kPerson) != 0) return 2;
    if (!tarvon::fs::FreeScanRoom(db)) return 3;
    return tarvon::fs::KeepScanRoom(db) ? 0 : 4;
  });
  EXPECT_EQ(tarvon::test::WaitProgram(person), 0);
  EXPECT_TRUE(tarvon::fs::FreeScanRoom(db));
  EXPECT_TRUE(tarvon::fs::KeepScanRoom(db));
}

// The scan lock file deleted under a living scan-start: the scan's next
// heartbeat makes the name hold its slot again, so a second scan-start is
// refused. Where another holder took that slot of the file at the name first
// (a second scan that started in between, played by the test, which swaps
// in a file it holds), the first scan gives way at its next heartbeat,
// writing nothing more, and a scan started later recovers the row.
TEST(IndexingCommands, ARemovedScanLockFileLeavesOneScan) {
  TIndex index;
  const std::string root = index.Home / "root";
  ASSERT_TRUE(ForceDirectories(root));
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i)
    ::close(::open((root + "/f" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  const std::string lock = ScanLockFileName(index.Db);
  auto scanning = [&] { return index.Sql("SELECT state = 'running' AND scanned_items > 0 FROM fs_scan_state") == "1\n"; };
  auto slotHeld = [&] { return TLockFile::Probe(lock, SCAN_START_LOCK_SLOT) == TLockFile::TProbe::Held; };

  tarvon::test::TStartedChild first(tarvon::test::StartProgram(kFsWorkerName, {"scan-start", "--db", index.Db},
                                                               index.Home.Path()));
  ASSERT_TRUE(tarvon::test::StopChildWhen(first.Pid(), scanning));
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  tarvon::test::ContinueChild(first.Pid());
  ASSERT_TRUE(tarvon::test::StopChildWhen(first.Pid(), slotHeld)) << "the scan did not lock its file again";
  const TProcessResult refused = index.Run({"scan-start"});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_EQ(refused.StdErr, ErrorLine("A scan is already running."));

  const std::string swapped = lock + ".other";
  std::unique_ptr<TLockFile> other = TLockFile::TryAcquire(swapped, SCAN_START_LOCK_SLOT);
  ASSERT_TRUE(other);
  ASSERT_EQ(::rename(swapped.c_str(), lock.c_str()), 0);
  tarvon::test::ContinueChild(first.Pid());
  EXPECT_EQ(first.Wait(), 1);
  EXPECT_EQ(index.Sql("SELECT state FROM fs_scan_state"), "running\n");
  other.reset();

  const TFSScanStatus next = index.Scan();
  EXPECT_EQ(next.State, fsssCompleted) << next.Message;
  EXPECT_EQ(next.ScannedItems, kFiles + 1);
}

// A temporary folder with no room left: a first scan (its staging and its
// sorts), a rescan (its list of the items seen) and a metadata save of
// every item keep what they spill beside the index, whose disk has room,
// where they needed some 330 bytes an item in the temporary folder and
// failed there.
TEST(IndexingCommands, AFullTemporaryFolderFailsNoScan) {
  tarvon::test::TTempDir home;
  tarvon::test::TOtherFileSystemDir disk(home.Path(), 64 << 10);
  ASSERT_FALSE(disk.Path().empty()) << disk.Problem();
  TIndex index;
  const std::string root = index.Home / "root";
  ASSERT_TRUE(ForceDirectories(root));
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i)
    ::close(::open((root + "/" + std::string(200, 'f') + std::to_string(i) + ".txt").c_str(),
                   O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  ASSERT_TRUE(tarvon::test::FillFileSystem(disk / "filler"));
  index.Environment = {{"TMPDIR", disk.Path()}, {"SQLITE_TMPDIR", disk.Path()}};

  for (const char* scan : {"first scan", "rescan"}) {
    SCOPED_TRACE(scan);
    const TFSScanStatus done = index.Scan();
    EXPECT_EQ(done.State, fsssCompleted) << done.Message;
    EXPECT_EQ(done.ErrorCount, 0) << done.Message;
    EXPECT_EQ(done.ScannedItems, kFiles + 1);
  }
  TFSMetadataSaveRequest request;
  for (int i = 0; i < 500; ++i) request.Paths.push_back(root + "/" + std::string(200, 'f') + std::to_string(i) + ".txt");
  request.TagsToAdd = {"holiday"};
  TFSHostContract::SaveMetadataSaveRequestToFile(request, index.Home / "save.json");
  const TProcessResult saved =
      index.Run({"metadata-save", "--request", index.Home / "save.json", "--response", index.Home / "saved.json"});
  EXPECT_EQ(saved.ExitCode, 0) << saved.StdErr;
  EXPECT_EQ(index.Sql("SELECT count(*) FROM fs_item_tag"), "500\n");
}

TEST(IndexingCommands, AScanOnAFullDiskNamesIt) {
  tarvon::test::TTempDir home;
  tarvon::test::TOtherFileSystemDir disk(home.Path(), 8 << 20);
  ASSERT_FALSE(disk.Path().empty()) << disk.Problem();
  TIndex index;
  index.Db = disk / "index.db";
  const std::string root = index.Home / "root";
  for (int i = 0; i < 500; ++i) WriteTextFile(root + "/" + std::string(150, 'f') + std::to_string(i) + ".txt", "x");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  {
    // A search of the desk beside it keeps the index's shared files open.
    TSqliteDatabase reader(index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
    ASSERT_TRUE(reader.QueryInt64("SELECT COUNT(*) FROM fs_indexed_root").has_value());
    ASSERT_TRUE(tarvon::test::FillFileSystem(disk / "filler"));
    TProcessResult full = index.Run({"scan-start"});
    EXPECT_EQ(full.ExitCode, 1);
    EXPECT_TRUE(StartsWith(full.StdErr, std::string(kFsWorkerName) + " error: The disk holding the index " +
                                            index.Db + " is full: "))
        << full.StdErr;
  }

  // Room again: the failed scan blocks no new one, which indexes everything.
  ASSERT_EQ(::unlink((disk / "filler").c_str()), 0);
  const TFSScanStatus next = index.Scan();
  EXPECT_EQ(next.State, fsssCompleted) << next.Message;
  EXPECT_EQ(next.ErrorCount, 0) << next.Message;
  EXPECT_EQ(next.ScannedItems, 501);
}

// A folder that can be listed but not searched (r--, as "chmod -R 644"
// leaves folders) hides its entries' status, not the entries: for a person
// who is not root each scanner counts an error naming the folder, and its
// items and their tags stay, as for a folder that cannot be opened.
TEST(IndexingCommands, AFolderThatCanBeListedButNotSearchedKeepsItsItems) {
  TIndex index;
  const std::string root = index.Home / "root";
  const std::string photos = root + "/photos";
  WriteTextFile(photos + "/beach.txt", "sand");
  WriteTextFile(photos + "/deeper/cove.txt", "rock");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  EXPECT_EQ(index.Scan().ErrorCount, 0);
  index.Tag({photos + "/beach.txt", photos + "/deeper/cove.txt"}, "holiday");
  const std::vector<std::string> tagged = {photos + "/beach.txt", photos + "/deeper/cove.txt"};
  ASSERT_EQ(index.Found("tag:holiday"), tagged);

  constexpr uid_t kNobody = 65534;
  tarvon::test::GiveTo(index.Home.Path(), kNobody);
  ASSERT_EQ(::chmod(photos.c_str(), 0644), 0);
  const std::string named = "Could not read directory: " + photos + ": Permission denied";
  auto check = [&](const char* scanner) {
    SCOPED_TRACE(scanner);
    EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item WHERE is_missing = 1"), "0\n");
    ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
    const TFSScanStatus status = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status;
    EXPECT_EQ(status.ErrorCount, 1);
    EXPECT_EQ(status.Errors, std::vector<std::string> {named});
    EXPECT_EQ(index.Found("tag:holiday"), tagged);
  };
  const TProcessResult scan =
      tarvon::test::RunProgramAs(kNobody, kFsWorkerName, {"scan-start", "--db", index.Db}, index.Home.Path());
  EXPECT_EQ(scan.ExitCode, 0) << scan.StdErr;
  check("scan-start");
  // An item there keeps its metadata editable.
  TFSMetadataSaveRequest sea;
  sea.Paths = {photos + "/beach.txt"};
  sea.TagsToAdd = {"sea"};
  TFSHostContract::SaveMetadataSaveRequestToFile(sea, index.Home / "sea.json");
  tarvon::test::GiveTo(index.Home / "sea.json", kNobody);
  const TProcessResult saved = tarvon::test::RunProgramAs(
      kNobody, kFsWorkerName,
      {"metadata-save", "--request", index.Home / "sea.json", "--response", index.Home / "sea-saved.json", "--db", index.Db},
      index.Home.Path());
  EXPECT_EQ(saved.ExitCode, 0) << saved.StdErr;
  EXPECT_EQ(index.Found("tag:sea"), std::vector<std::string> {photos + "/beach.txt"});

  // The runtime's rescan of the root walks on its one thread. The look that
  // waits for it is nobody's too: a look of root's while the runtime opens
  // the index would leave it a shared-memory file it cannot open.
  index.Sql("UPDATE fs_scan_state SET state = 'idle', error_count = 0, error_list = '[]'");
  const TProcessResult runtime = tarvon::fs::test::RunRuntimeUntil(
      [&] {
        return tarvon::test::RunProgramAs(kNobody, kFsWorkerName, {"runtime-start", "--db", index.Db},
                                          index.Home.Path());
      },
      [&] { return tarvon::test::Sqlite3Cli(index.Db, "SELECT state = 'completed' FROM fs_scan_state", kNobody) == "1\n"; },
      [&] { tarvon::test::RunProgramAs(kNobody, kFsWorkerName, {"runtime-stop", "--db", index.Db}, index.Home.Path()); });
  ::chmod(photos.c_str(), 0755);
  EXPECT_EQ(runtime.ExitCode, 0) << runtime.StdErr;
  check("runtime");
}

// A root folder out of a person's reach for now (a folder above it cannot be
// searched) is an error naming it, not a root that no longer exists, and its
// items stay.
TEST(IndexingCommands, ARootOutOfReachKeepsItsItems) {
  TIndex index;
  const std::string above = index.Home / "above";
  const std::string root = above + "/root";
  WriteTextFile(root + "/kept.txt", "kept");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  EXPECT_EQ(index.Scan().ErrorCount, 0);
  constexpr uid_t kNobody = 65534;
  tarvon::test::GiveTo(index.Home.Path(), kNobody);
  ASSERT_EQ(::chmod(above.c_str(), 0600), 0);
  const TProcessResult scan =
      tarvon::test::RunProgramAs(kNobody, kFsWorkerName, {"scan-start", "--db", index.Db}, index.Home.Path());
  ::chmod(above.c_str(), 0755);
  EXPECT_EQ(scan.ExitCode, 0) << scan.StdErr;
  ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
  const TFSScanStatus status = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status;
  EXPECT_EQ(status.Errors, std::vector<std::string> {"Could not read directory: " + root + ": Permission denied"});
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item WHERE is_missing = 1"), "0\n");
}
