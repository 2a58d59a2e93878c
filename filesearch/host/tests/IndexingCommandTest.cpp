#include "WorkerTestSupport.h"
#include "filesearch/host/HostRuntimeRunner.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/LockFile.h"
#include "filesearch/host/HostBootstrap.h"
#include "filesearch/host/HostScanRunner.h"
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

}  // namespace

TEST(IndexingCommands, RootsAreValidatedNormalisedAndReplaced) {
  TIndex index;
  const std::string tree = index.Home / "tree";
  ASSERT_TRUE(ForceDirectories(tree + "/inner"));
  TFSIndexedRootsResponse bad =
      index.SaveRoots({Root(tree), Root(index.Home / "gone"), Root("  "), Root(tree + "/"), Root(tree + "/inner")});
  EXPECT_FALSE(bad.Success);
  EXPECT_EQ(bad.Message, "Indexed roots save failed validation.");
  EXPECT_EQ(bad.ValidationErrors,
            (std::vector<std::string> {"Indexed root must be an existing folder: " + index.Home / "gone",
                                       "Indexed root path is required.", "Duplicate indexed root: " + tree}));
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_indexed_root"), "0\n");

  TFSIndexedRoot outer = Root(tree + "/");
  outer.IncludeHidden = true;
  TFSIndexedRootsResponse saved = index.SaveRoots({outer, Root(tree + "/inner")});
  ASSERT_TRUE(saved.Success);
  EXPECT_EQ(saved.Message, "Saved 2 indexed root(s).");
  ASSERT_EQ(saved.Roots.size(), 2u);
  EXPECT_EQ(saved.Roots[0].RootPath, tree);
  EXPECT_EQ(saved.Roots[0].NormalizedPath, tree);
  EXPECT_TRUE(saved.Roots[0].IncludeHidden);
  EXPECT_NE(saved.Roots[0].Id, 0);

  // A stored root whose folder is briefly gone (an unmounted disk) survives a
  // save that keeps it as it was; changing it needs the folder.
  ASSERT_EQ(::rename(tree.c_str(), (tree + ".away").c_str()), 0);
  std::vector<TFSIndexedRoot> same = saved.Roots;
  same.pop_back();
  TFSIndexedRootsResponse kept = index.SaveRoots(same);
  EXPECT_TRUE(kept.Success) << (kept.ValidationErrors.empty() ? "" : kept.ValidationErrors[0]);
  same[0].Recursive = false;
  EXPECT_EQ(index.SaveRoots(same).ValidationErrors,
            (std::vector<std::string> {"Indexed root must be an existing folder: " + tree}));
  ASSERT_EQ(index.Run({"roots-load", "--response", index.Home / "load.json"}).ExitCode, 0);
  TFSIndexedRootsResponse loaded = TFSIndexingContract::LoadIndexedRootsResponseFromFile(index.Home / "load.json");
  EXPECT_EQ(loaded.Message, "Loaded 1 indexed root(s).");
  ASSERT_EQ(loaded.Roots.size(), 1u);
  EXPECT_TRUE(loaded.Roots[0].Recursive);
}

TEST(IndexingCommands, ARootWhoseIdVanishedIsStoredAgainNotLost) {
  // Two desks edit the roots: the second saves its list after the first
  // removed a root the second still shows with its old id.
  TIndex index;
  ASSERT_TRUE(ForceDirectories(index.Home / "a") && ForceDirectories(index.Home / "b"));
  const std::vector<TFSIndexedRoot> shown = index.SaveRoots({Root(index.Home / "a")}).Roots;
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(index.SaveRoots({}).Success);

  std::vector<TFSIndexedRoot> edited = shown;
  edited.push_back(Root(index.Home / "b"));
  TFSIndexedRootsResponse saved = index.SaveRoots(edited);
  EXPECT_TRUE(saved.Success);
  EXPECT_EQ(saved.Message, "Saved 2 indexed root(s).");
  ASSERT_EQ(saved.Roots.size(), 2u);
  EXPECT_EQ(saved.Roots[0].RootPath, index.Home / "a");
  EXPECT_NE(saved.Roots[0].Id, shown[0].Id);
  EXPECT_EQ(index.Sql("SELECT root_path FROM fs_indexed_root ORDER BY root_path"),
            index.Home / "a\n" + index.Home / "b\n");
}

// A request whose number is no whole number is refused by the worker with the
// member's name, writing nothing and keeping the request; a root saved with
// "id": "zzz" was taken for a new root, or for the root stored at its path.
TEST(IndexingCommands, ARequestWithAMistypedNumberIsRefusedAndWritesNothing) {
  TIndex index;
  ASSERT_TRUE(ForceDirectories(index.Home / "a") && ForceDirectories(index.Home / "b"));
  ASSERT_TRUE(index.SaveRoots({Root(index.Home / "a")}).Success);
  const std::string before = index.Sql("SELECT id, root_path, recursive FROM fs_indexed_root");
  struct Row {
    const char* command;
    std::string request;
    std::string member;
  } rows[] = {
      {"roots-save", R"({"roots":[{"id":"zzz","rootPath":")" + index.Home / "b" + R"(","recursive":false}]})",
       "roots[0].id"},
      {"roots-save", R"({"roots":[{"id":1.5,"rootPath":")" + index.Home / "a" + R"(","recursive":false}]})",
       "roots[0].id"},
      {"roots-save", R"({"roots":[{"id":null,"rootPath":")" + index.Home / "a" + R"(","recursive":false}]})",
       "roots[0].id"},
      {"search", R"({"nameQueryText":"a","limit":"all"})", "limit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    tarvon::test::WriteTextFile(index.Home / "request.json", row.request);
    const TProcessResult r =
        index.Run({row.command, "--request", index.Home / "request.json", "--response", index.Home / "response.json"});
    EXPECT_EQ(r.ExitCode, 1);
    const std::string refusal = "JSON member \"" + row.member + "\" must be a whole number from ";
    EXPECT_EQ(r.StdErr.rfind(std::string(kFsWorkerName) + " error: " + refusal, 0), 0u) << r.StdErr;
    EXPECT_FALSE(PathExists(index.Home / "response.json"));
    EXPECT_EQ(tarvon::test::ReadTextFile(index.Home / "request.json"), row.request);
  }
  EXPECT_EQ(index.Sql("SELECT id, root_path, recursive FROM fs_indexed_root"), before);
}

TEST(IndexingCommands, EveryScanStampsTheItemsItSaw) {
  TIndex index;
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/a.txt", "a");
  WriteTextFile(root + "/sub/b.txt", "b");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  index.Scan();
  // As if the first scan had run long ago: an unchanged item is not rewritten
  // by the next, yet its stamp must become the next scan's.
  index.Sql("UPDATE fs_item SET last_seen_utc = '2000-01-01T00:00:00Z'");
  const TFSScanStatus second = index.Scan();
  EXPECT_EQ(second.MissingItems, 0);
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item WHERE last_seen_utc <> '" + second.StartedUtc + "'"), "0\n");
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item"), "4\n");
}

TEST(IndexingCommands, ANameThatIsNotUtf8ComesBackAsTheSameBytes) {
  TIndex index;
  const std::string root = index.Home / "root";
  const std::string name = "caf\xE9 menu.txt";  // Latin-1: no UTF-8 text names this file
  const std::string file = root + "/" + name;
  WriteTextFile(file, "x");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  index.Scan();

  TFSSearchRequest search;
  search.NameQueryText = "menu";
  search.BasePath = root;
  TFSHostContract::SaveSearchRequestToFile(search, index.Home / "search.json");
  TProcessResult r = index.Run({"search", "--request", index.Home / "search.json", "--response", index.Home / "found.json"});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  const TFSSearchResponse found = TFSHostContract::LoadSearchResponseFromFile(index.Home / "found.json");
  ASSERT_EQ(found.Results.size(), 1u);
  EXPECT_EQ(found.Results[0].DisplayPath, file);
  EXPECT_EQ(found.Results[0].NormalizedPath, file);
  EXPECT_EQ(found.Results[0].FileName, name);

  // The metadata editor opens and saves it by the path the search gave.
  TFSMetadataSaveRequest save;
  save.Paths = {found.Results[0].DisplayPath};
  save.DescriptionChange = {fsmmSet, "menu"};
  TFSHostContract::SaveMetadataSaveRequestToFile(save, index.Home / "save.json");
  r = index.Run({"metadata-save", "--request", index.Home / "save.json", "--response", index.Home / "saved.json"});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  const TFSMetadataSaveResponse saved = TFSHostContract::LoadMetadataSaveResponseFromFile(index.Home / "saved.json");
  EXPECT_TRUE(saved.Success) << saved.Message;
  ASSERT_EQ(saved.Session.Targets.size(), 1u);
  EXPECT_EQ(saved.Session.Targets[0].OriginalPath, file);
  EXPECT_TRUE(saved.Session.Targets[0].Exists);
}

TEST(IndexingCommands, HostileNamesAreScannedFoundAndTaggedAsTheyAre) {
  TIndex index;
  // A root whose own name ends in a blank, holding names that a text rule or
  // a pattern would fold into a twin.
  const std::string root = index.Home / "root ";
  struct TRow {
    std::string Name;
    bool Tagged;  // a twin without the trouble stays untagged
  };
  const std::vector<TRow> rows = {
      {"trail", false},      {"trail ", true},     {"   ", true},        {" lead", true},
      {"lead", false},       {"nl", false},        {"nl\n", true},      {"{a,b}", true},
      {"a", false},          {"[1-2]", true},      {"1", false},        {"*", true},
      {"?", true},           {"back\\slash", true}, {"caf\xE9", true},   {std::string(255, 'n'), true},
      {"-dash", true},
  };
  for (const TRow& row : rows) WriteTextFile(root + "/" + row.Name, row.Name);
  ASSERT_TRUE(ForceDirectories(root + "/dir \n/in"));
  TFSIndexedRootsResponse saved = index.SaveRoots({Root(root)});
  ASSERT_TRUE(saved.Success) << (saved.ValidationErrors.empty() ? saved.Message : saved.ValidationErrors[0]);
  ASSERT_EQ(saved.Roots.size(), 1u);
  EXPECT_EQ(saved.Roots[0].RootPath, root);

  const std::int32_t items = static_cast<std::int32_t>(rows.size()) + 3;  // the root, "dir \n", "in"
  const TFSScanStatus first = index.Scan();
  EXPECT_EQ(first.ErrorCount, 0) << first.Message;
  EXPECT_EQ(first.DiscoveredItems, items);
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item"), std::to_string(items) + "\n");
  // A rescan finds each row again under its own key: nothing flips.
  const TFSScanStatus second = index.Scan();
  EXPECT_EQ(second.UpdatedItems, items);
  EXPECT_EQ(second.MissingItems, 0);
  EXPECT_EQ(second.DiscoveredItems, 0);

  std::vector<std::string> tagged;
  for (const TRow& row : rows) {
    const std::string path = root + "/" + row.Name;
    if (row.Tagged) tagged.push_back(path);
    // A search scoped to the item finds it and nothing else, by its bytes.
    TFSSearchRequest search;
    search.BasePath = path;
    TFSHostContract::SaveSearchRequestToFile(search, index.Home / "search.json");
    TProcessResult r =
        index.Run({"search", "--request", index.Home / "search.json", "--response", index.Home / "found.json"});
    ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
    const TFSSearchResponse found = TFSHostContract::LoadSearchResponseFromFile(index.Home / "found.json");
    ASSERT_EQ(found.Results.size(), 1u) << "[" << row.Name << "]";
    EXPECT_EQ(found.Results[0].DisplayPath, path);
    EXPECT_EQ(found.Results[0].NormalizedPath, path);
    EXPECT_EQ(found.Results[0].FileName, row.Name);
  }
  // Below the folder "dir \n", not below "dir".
  TFSSearchRequest below;
  below.BasePath = root + "/dir \n";
  TFSHostContract::SaveSearchRequestToFile(below, index.Home / "search.json");
  ASSERT_EQ(index.Run({"search", "--request", index.Home / "search.json", "--response", index.Home / "found.json"})
                .ExitCode,
            0);
  EXPECT_EQ(TFSHostContract::LoadSearchResponseFromFile(index.Home / "found.json").Results.size(), 2u);

  // The editor saves onto the very items it was given, never onto a twin.
  TFSMetadataSaveRequest save;
  save.Paths = tagged;
  save.DescriptionChange = {fsmmSet, "tagged"};
  TFSHostContract::SaveMetadataSaveRequestToFile(save, index.Home / "save.json");
  TProcessResult r = index.Run({"metadata-save", "--request", index.Home / "save.json", "--response",
                                index.Home / "saved.json"});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  EXPECT_TRUE(TFSHostContract::LoadMetadataSaveResponseFromFile(index.Home / "saved.json").Success);
  TSqliteDatabase db(index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
  for (const TRow& row : rows) {
    TSqliteStatement q = db.Prepare(
        "SELECT COUNT(*) FROM fs_item i JOIN fs_item_metadata m ON m.item_id = i.id "
        "WHERE i.normalized_path = ? AND m.description = 'tagged'");
    q.Bind(1, root + "/" + row.Name);
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Int64(0), row.Tagged ? 1 : 0) << "[" << row.Name << "]";
  }
}

// The index on a disk mounted read-only: whatever only reads it works, a
// run that would write is refused by name before it changes anything.
TEST(IndexingCommands, AnIndexOnAReadOnlyDiskIsSearchedAndRefusesWrites) {
  TIndex index;
  index.Db = index.Home / "disk/index.db";
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/report.txt", "report");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  index.Scan();
  const std::string id = Trim(index.Sql("SELECT id FROM fs_item WHERE file_name = 'report.txt'"));
  tarvon::test::TReadOnlyFolder disk(index.Home / "disk");
  ASSERT_EQ(disk.Problem(), "");

  TFSSearchRequest search;
  search.NameQueryText = "report";
  TFSHostContract::SaveSearchRequestToFile(search, index.Home / "search.json");
  WriteTextFile(index.Home / "details-request.json", "{\"itemId\": " + id + "}");
  TFSMetadataSaveRequest save;
  save.Paths = {root + "/report.txt"};
  save.DescriptionChange = {fsmmSet, "x"};
  TFSHostContract::SaveMetadataSaveRequestToFile(save, index.Home / "save.json");
  struct TRow {
    std::vector<std::string> Arguments;
    bool Writes;
  };
  const std::vector<TRow> rows = {
      {{"search", "--request", index.Home / "search.json", "--response", index.Home / "found.json"}, false},
      {{"roots-load", "--response", index.Home / "roots.json"}, false},
      {{"scan-status", "--response", index.Home / "scan.json"}, false},
      {{"item-details", "--request", index.Home / "details-request.json", "--response", index.Home / "details.json"},
       false},
      {{"runtime-status", "--response", index.Home / "runtime.json"}, false},
      {{"metadata-open", "--request", index.Home / "save.json", "--response", index.Home / "opened.json"}, false},
      {{"metadata-save", "--request", index.Home / "save.json", "--response", index.Home / "saved.json"}, true},
      {{"scan-start"}, true},
      {{"runtime-start"}, true},
  };
  for (const TRow& row : rows) {
    const TProcessResult r = index.Run(row.Arguments);
    if (row.Writes) {
      EXPECT_EQ(r.ExitCode, 1) << row.Arguments[0];
      EXPECT_EQ(r.StdErr, ErrorLine("The index " + index.Db +
                                    " cannot be written (its file or its disk is read-only); it can only be searched."))
          << row.Arguments[0];
    } else {
      EXPECT_EQ(r.ExitCode, 0) << row.Arguments[0] << ": " << r.StdErr;
    }
  }
  const TFSSearchResponse found = TFSHostContract::LoadSearchResponseFromFile(index.Home / "found.json");
  ASSERT_EQ(found.Results.size(), 1u);
  EXPECT_EQ(found.Results[0].DisplayPath, root + "/report.txt");
  EXPECT_EQ(TFSIndexingContract::LoadIndexedRootsResponseFromFile(index.Home / "roots.json").Roots.size(), 1u);
  EXPECT_EQ(TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status.State, fsssCompleted);
  EXPECT_EQ(ReadJsonFile(index.Home / "details.json")["displayPath"], root + "/report.txt");
  // The editor opens on what the index holds, and so on a file it does not.
  const TFSMetadataLoadResponse opened = TFSHostContract::LoadMetadataLoadResponseFromFile(index.Home / "opened.json");
  EXPECT_TRUE(opened.Success) << opened.Message;
  ASSERT_EQ(opened.Targets.size(), 1u);
  EXPECT_EQ(opened.Targets[0].ItemId, std::stoll(id));
  WriteTextFile(root + "/new.txt", "new");
  TFSMetadataLoadRequest open;
  open.Paths = {root + "/new.txt"};
  TFSHostContract::SaveMetadataLoadRequestToFile(open, index.Home / "open.json");
  const TProcessResult r =
      index.Run({"metadata-open", "--request", index.Home / "open.json", "--response", index.Home / "opened.json"});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  const TFSMetadataLoadResponse unindexed =
      TFSHostContract::LoadMetadataLoadResponseFromFile(index.Home / "opened.json");
  EXPECT_TRUE(unindexed.Success) << unindexed.Message;
  ASSERT_EQ(unindexed.Targets.size(), 1u);
  EXPECT_EQ(unindexed.Targets[0].ItemId, 0);
}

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

TEST(IndexingCommands, ItemDetailsThroughTheWorker) {
  TIndex index;
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/note.txt", "text");
  // A modification time with a fraction of a second.
  const timespec times[2] = {{1609459200, 625378907}, {1609459200, 625378907}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/note.txt").c_str(), times, 0), 0);
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  index.Scan();
  const std::string id = Trim(index.Sql("SELECT id FROM fs_item WHERE file_name = 'note.txt'"));
  auto details = [&](std::int64_t itemId) {
    // Written and read as the desk's files are, in either build.
    WriteTextFile(index.Home / "details-request.json", "{\"itemId\": " + std::to_string(itemId) + "}");
    EXPECT_EQ(index.Run({"item-details", "--request", index.Home / "details-request.json", "--response",
                         index.Home / "details.json"})
                  .ExitCode,
              0);
    return ReadJsonFile(index.Home / "details.json");
  };
  Json missing = details(424242);
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["message"], "Item not found.");

  Json queued = details(std::stoll(id));
  EXPECT_EQ(queued["success"], true);
  EXPECT_EQ(queued["message"], "Item details loaded.");
  EXPECT_EQ(queued["displayPath"], root + "/note.txt");
  EXPECT_EQ(queued["job"]["state"], "pending");
  EXPECT_EQ(queued["job"]["extractorKind"], "text");
  // Timestamps are timestamps; what tells a changed file apart has a member of its own.
  EXPECT_EQ(queued["job"]["sourceModifiedUtc"], "2021-01-01T00:00:00Z");
  EXPECT_EQ(queued["job"]["sourceChangeKey"], "2021-01-01T00:00:00.625378907Z 4");

  tarvon::test::TStartedChild runtime(
      tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", index.Db}, index.Home.Path()));
  Json extracted;
  for (int i = 0; i < 300 && extracted["job"]["state"] != "completed"; ++i) {
    ::usleep(100 * 1000);
    extracted = details(std::stoll(id));
  }
  ASSERT_EQ(index.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
  EXPECT_EQ(extracted["job"]["state"], "completed");
  EXPECT_EQ(extracted["job"]["sourceModifiedUtc"], "2021-01-01T00:00:00Z");
  EXPECT_EQ(extracted["extraction"]["sourceModifiedUtc"], "2021-01-01T00:00:00Z");
  EXPECT_EQ(extracted["extraction"]["titleLike"], "text");
}

TEST(IndexingCommands, JobsThatKeptTheirChangeKeyInTheTimeGetItBackApart) {
  // An index of the build that wrote the change key into the time columns.
  TIndex index;
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/note.txt", "text");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  index.Scan();
  index.Sql("ALTER TABLE fs_extraction_job DROP COLUMN source_change_key; "
            "UPDATE fs_extraction_job SET source_modified_utc = '2026-12-14T12:32:29.625378907Z 20'; "
            "INSERT INTO fs_extracted_metadata (item_id, source_modified_utc) SELECT item_id, source_modified_utc "
            "FROM fs_extraction_job;");
  ASSERT_EQ(index.Run({"init-schema"}).ExitCode, 0);
  EXPECT_EQ(index.Sql("SELECT DISTINCT j.source_modified_utc, j.source_change_key, m.source_modified_utc FROM "
                      "fs_extraction_job j JOIN fs_extracted_metadata m ON m.item_id = j.item_id"),
            "2026-12-14T12:32:29Z|2026-12-14T12:32:29.625378907Z 20|2026-12-14T12:32:29Z\n");
}

TEST(IndexingCommands, RootsSaveWaitsForALiveRuntimeThenGivesUp) {
  TIndex index;
  const std::string root = index.Home / "root";
  ASSERT_TRUE(ForceDirectories(root));
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  // A live runtime (this test holds its lock) that ignores stop requests.
  std::unique_ptr<TLockFile> runtime = TLockFile::TryAcquire(RuntimeLockFileName(index.Db));
  ASSERT_TRUE(runtime);
  index.Sql("UPDATE fs_runtime_state SET is_active = 1");
  // A save that is refused asks nothing of the runtime.
  TProcessResult r;
  TFSIndexedRootsResponse refused = index.SaveRoots({Root(root), Root(index.Home / "no such folder")}, &r);
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.ValidationErrors,
            std::vector<std::string>{"Indexed root must be an existing folder: " + index.Home / "no such folder"});
  EXPECT_EQ(index.Sql("SELECT stop_requested FROM fs_runtime_state"), "0\n");
  // One that gives up waiting withdraws its request: the runtime goes on.
  index.SaveRoots({}, &r);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.StdErr, ErrorLine(kFsRuntimeBusyMessage));
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_indexed_root"), "1\n");
  EXPECT_EQ(index.Sql("SELECT stop_requested FROM fs_runtime_state"), "0\n");
  EXPECT_FALSE(FileExists(index.Home / "roots.json"));
  // A stop another run asked for stays asked.
  index.Sql("UPDATE fs_runtime_state SET stop_requested = 1");
  index.SaveRoots({}, &r);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(index.Sql("SELECT stop_requested FROM fs_runtime_state"), "1\n");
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
  ASSERT_TRUE(tarvon::test::FillFileSystem(filler));
  struct stat st {};
  ASSERT_EQ(::stat(filler.c_str(), &st), 0);
  ASSERT_EQ(::truncate(filler.c_str(), st.st_size - (1 << 20)), 0);

  const TProcessResult full = index.Run({"scan-start"});
  const std::string named = "The disk holding the index " + index.Db + " is full: ";
  EXPECT_EQ(full.ExitCode, 1);
  EXPECT_TRUE(StartsWith(full.StdErr, std::string(kFsWorkerName) + " error: " + named)) << full.StdErr;
  ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
  const TFSScanResponse status = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json");
  EXPECT_EQ(status.Status.State, fsssFailed);
  EXPECT_TRUE(StartsWith(status.Status.Message, named)) << status.Status.Message;
  EXPECT_TRUE(StartsWith(status.Message, named)) << status.Message;

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  const TFSScanStatus next = index.Scan();
  EXPECT_EQ(next.State, fsssCompleted) << next.Message;
  EXPECT_EQ(next.ScannedItems, kFiles + 1);
}

// SQLite's temporary files (a first scan's staging spills there) on a disk
// with no room, the index's disk roomy: the failure names the temporary
// folder, and the scan row holds it rather than a running row left behind.
TEST(IndexingCommands, AFullTemporaryFolderIsNamedAndTheFailedScanSaysSo) {
  tarvon::test::TTempDir home;
  tarvon::test::TOtherFileSystemDir disk(home.Path(), 4 << 20);
  ASSERT_FALSE(disk.Path().empty()) << disk.Problem();
  TIndex index;
  index.Environment = {{"TMPDIR", disk.Path()}};
  const std::string root = index.Home / "root";
  ASSERT_TRUE(ForceDirectories(root));
  for (int i = 0; i < 20000; ++i)
    ::close(::open((root + "/" + std::string(200, 'f') + std::to_string(i) + ".txt").c_str(),
                   O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  ASSERT_TRUE(tarvon::test::FillFileSystem(disk / "filler"));

  const TProcessResult full = index.Run({"scan-start"});
  const std::string named = "The temporary folder " + disk / ("tarvon-" + std::to_string(::getuid())) + " is full: ";
  EXPECT_EQ(full.ExitCode, 1);
  EXPECT_TRUE(StartsWith(full.StdErr, std::string(kFsWorkerName) + " error: " + named)) << full.StdErr;
  ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
  const TFSScanStatus failed = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status;
  EXPECT_EQ(failed.State, fsssFailed);
  EXPECT_TRUE(StartsWith(failed.Message, named)) << failed.Message;

  // Room that the scan's own staging fills up: the same.
  ASSERT_EQ(::unlink((disk / "filler").c_str()), 0);
  const TProcessResult filled = index.Run({"scan-start"});
  EXPECT_EQ(filled.ExitCode, 1);
  EXPECT_TRUE(StartsWith(filled.StdErr, std::string(kFsWorkerName) + " error: " + named)) << filled.StdErr;

  // The temporary files on a roomy disk: the failed scans block no new one.
  index.Environment.clear();
  const TFSScanStatus next = index.Scan();
  EXPECT_EQ(next.State, fsssCompleted) << next.Message;
  EXPECT_EQ(next.ScannedItems, 20001);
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

  // The runtime's rescan of the root walks on its one thread.
  index.Sql("UPDATE fs_scan_state SET state = 'idle', error_count = 0, error_list = '[]'");
  std::thread stopper([&] {
    for (int i = 0; i < 600 && index.Sql("SELECT state = 'completed' FROM fs_scan_state") != "1\n"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tarvon::test::RunProgramAs(kNobody, kFsWorkerName, {"runtime-stop", "--db", index.Db}, index.Home.Path());
  });
  const TProcessResult runtime =
      tarvon::test::RunProgramAs(kNobody, kFsWorkerName, {"runtime-start", "--db", index.Db}, index.Home.Path());
  stopper.join();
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
