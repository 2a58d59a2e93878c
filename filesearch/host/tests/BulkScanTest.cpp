#include "WorkerTestSupport.h"
#include "filesearch/host/HostBootstrap.h"
#include "filesearch/host/HostScanRunner.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/LockFile.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::test::WriteTextFile;

namespace {

using TIndex = tarvon::fs::test::TWorkerIndex;
using tarvon::fs::test::Root;

// A tree with the names and links a walk has to get right.
std::string MakeHardTree(const std::string& home) {
  const std::string root = home + "/tree";
  WriteTextFile(root + "/docs/readme.txt", "Hello\n");
  WriteTextFile(root + "/docs/photo.jpg", "jpg");
  WriteTextFile(root + "/docs/data.bin", "bin");
  WriteTextFile(root + "/docs/sub/deep/notes.md", "# notes\n");
  WriteTextFile(root + "/caf\xE9 menu.txt", "latin-1 name");
  WriteTextFile(root + "/two\nlines.txt", "line break");
  WriteTextFile(root + "/-dash", "dash");
  // Made in place: a staged write's temporary name would be longer still.
  const int longName = ::open((root + "/" + std::string(251, 'n') + ".txt").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_GE(longName, 0);
  ::close(longName);
  WriteTextFile(root + "/.hidden/secret.txt", "hidden");
  WriteTextFile(root + "/target/far.txt", "far");
  ::mkdir((root + "/empty").c_str(), 0755);
  for (int i = 0; i < 40; ++i) WriteTextFile(root + "/many/f" + std::to_string(i) + ".txt", "x");
  EXPECT_EQ(::symlink((root + "/docs").c_str(), (root + "/docs-link").c_str()), 0);
  EXPECT_EQ(::symlink((root + "/docs/readme.txt").c_str(), (root + "/readme-link.txt").c_str()), 0);
  EXPECT_EQ(::symlink((root + "/nowhere").c_str(), (root + "/dangling").c_str()), 0);
  EXPECT_EQ(::symlink(root.c_str(), (root + "/docs/sub/loop").c_str()), 0);
  EXPECT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  return root;
}

// A scan of every root, in this process, with or without the bulk load;
// hook runs at every checkpoint.
// pieceHook runs between two pieces of a bulk load.
TFSScanStatus ScanInProcess(const std::string& db, bool bulk, const std::function<void(TSqliteDatabase&)>& hook = {},
                            const std::function<void()>& pieceHook = {}) {
  THostDatabase database = THostBootstrap::EnsureDatabaseReady(db, true);
  database.Start();
  THostIndexingRepository repository(database.Db());
  THostScanRunner runner(database.Db(), *database.Transaction, repository, nullptr, false);
  runner.UseScanStartPaths(bulk);
  if (hook) runner.SetCheckpointHook([&] { hook(database.Db()); });
  if (pieceHook) runner.SetLoadPieceHook(pieceHook);
  TFSScanStatus status = runner.Execute(TFSScanRequest());
  database.Commit();
  return status;
}

// Everything a scan stores of the items and their jobs, by path; times that
// are the clock's at writing are only checked for being there, and a
// folder's access time is left out (listing it may move it).
std::string StoredRows(const TIndex& index) {
  return index.Sql(
             "SELECT hex(normalized_path), hex(display_path), item_kind, root_id, hex(file_name), extension, "
             "size_bytes, file_created_utc, file_modified_utc, CASE item_kind WHEN 2 THEN '' ELSE file_accessed_utc "
             "END, is_hidden, is_system, missing_since_utc, is_missing, created_utc <> '', updated_utc <> '', "
             "last_seen_utc = (SELECT started_utc FROM fs_scan_state) FROM fs_item ORDER BY normalized_path") +
         index.Sql(
             "SELECT hex(i.normalized_path), j.extractor_kind, j.state, j.source_modified_utc, j.source_change_key, "
             "j.last_enqueued_utc <> '', j.started_utc, j.finished_utc <> '', j.last_extracted_utc, j.attempt_count, "
             "j.last_error, j.next_attempt_utc <> '', j.updated_utc <> '' FROM fs_extraction_job j "
             "JOIN fs_item i ON i.id = j.item_id ORDER BY i.normalized_path");
}

std::string Schema(const TIndex& index) {
  return index.Sql("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
}

std::string Counts(const TFSScanStatus& s) {
  return s.Message + " " + std::to_string(s.ScannedItems) + " " + std::to_string(s.DiscoveredItems) + " " +
         std::to_string(s.UpdatedItems) + " " + std::to_string(s.MissingItems) + " " + std::to_string(s.ErrorCount);
}

// The display paths a whole-index search finds, in order.
std::string Found(const TIndex& index, const std::string& query) {
  TFSSearchRequest search;
  search.NameQueryText = query;
  search.Limit = 1000;
  TFSHostContract::SaveSearchRequestToFile(search, index.Home / "search.json");
  TProcessResult r = index.Run({"search", "--request", index.Home / "search.json", "--response", index.Home / "found.json"});
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  std::string paths;
  for (const TFSSearchResultItem& item : TFSHostContract::LoadSearchResponseFromFile(index.Home / "found.json").Results)
    paths += item.DisplayPath + "\n";
  return paths;
}

// A file's item as a walk stages it, of the size given (1 to 9), modified
// that day of January 2026.
TFSFileSystemItemSnapshot StagedFile(const std::string& path, std::int64_t size) {
  TFSFileSystemItemSnapshot s;
  s.NormalizedPath = s.DisplayPath = path;
  s.FileName = ExtractFileName(path);
  s.Extension = ".txt";
  s.Kind = fsikFile;
  s.HasSize = true;
  s.SizeBytes = size;
  s.ModifiedUtc = "2026-01-0" + std::to_string(size) + "T00:00:00Z";
  s.SourceChangeKey = s.ModifiedUtc + " " + std::to_string(size);
  return s;
}

// Two indexes of the same tree, the first written item by item.
struct TTwoIndexes {
  TIndex ItemByItem, Bulk;
  std::string Tree = MakeHardTree(ItemByItem.Home.Path());
  TTwoIndexes() {
    EXPECT_TRUE(ItemByItem.SaveRoots({Root(Tree)}).Success);
    EXPECT_TRUE(Bulk.SaveRoots({Root(Tree)}).Success);
  }
};

// One folder mounted at a second path for the object's life (needs root).
class TBindMount {
public:
  TBindMount(const std::string& folder, const std::string& at) : FAt(at) {
    if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
      FProblem = "cannot bind " + folder + " at " + at + ": " + std::strerror(errno);
  }
  ~TBindMount() {
    if (FProblem.empty()) ::umount2(FAt.c_str(), MNT_DETACH);
  }
  TBindMount(const TBindMount&) = delete;
  TBindMount& operator=(const TBindMount&) = delete;
  const std::string& Problem() const { return FProblem; }

private:
  std::string FAt, FProblem;
};

}  // namespace

TEST(BulkFirstScan, StoresTheRowsTheItemByItemScanStores) {
  TTwoIndexes two;
  const TFSScanStatus itemByItem = ScanInProcess(two.ItemByItem.Db, false);
  // The worker's scan-start loads a root without items in bulk.
  const TFSScanStatus bulk = two.Bulk.Scan();
  EXPECT_EQ(Counts(bulk), Counts(itemByItem));
  EXPECT_EQ(bulk.DiscoveredItems, bulk.ScannedItems);
  const std::string rows = StoredRows(two.Bulk);
  EXPECT_EQ(rows, StoredRows(two.ItemByItem));
  // The folder behind the link is stored under its real path only; the loop
  // and the file link are items, the dangling link, the FIFO and the hidden
  // folder are not.
  EXPECT_EQ(two.Bulk.Sql("SELECT count(*) FROM fs_item WHERE display_path LIKE '%/docs-link/%' OR display_path LIKE "
                         "'%/loop/%' OR display_path LIKE '%hidden%' OR display_path LIKE '%fifo' OR display_path "
                         "LIKE '%dangling'"),
            "0\n");
  // Indexes, triggers and the name index's state come out as they were.
  EXPECT_EQ(Schema(two.Bulk), Schema(two.ItemByItem));
  EXPECT_EQ(two.Bulk.Sql("SELECT built_up_to FROM fs_item_name_index_build"), "9223372036854775807\n");
  const std::string settings = "SELECT k, v FROM fs_item_name_index_config ORDER BY k";
  EXPECT_EQ(two.Bulk.Sql(settings), two.ItemByItem.Sql(settings));
  // The root's path is left out of the name index's entries of its items,
  // and every search still finds what the item-by-item index finds, within
  // the root's path, across its end or below it.
  EXPECT_EQ(two.Bulk.Sql("SELECT prefix FROM fs_item_name_prefix"), two.Tree + "\n");
  for (const char* query : {"txt", "menu", "lines", "nnnnnnnn", "notes.md", "docs", "f1", "tree", "ree/docs",
                            "ee/many/f3", "/tree/", "\"e/d\""})
    EXPECT_EQ(Found(two.Bulk, query), Found(two.ItemByItem, query)) << query;

  // The next scan is a rescan, item by item: nothing changed, nothing written.
  two.Bulk.Sql("UPDATE fs_item SET updated_utc = 'untouched'");
  const TFSScanStatus rescan = two.Bulk.Scan();
  EXPECT_EQ(rescan.DiscoveredItems, 0);
  EXPECT_EQ(rescan.UpdatedItems, bulk.ScannedItems);
  EXPECT_EQ(rescan.MissingItems, 0);
  EXPECT_EQ(two.Bulk.Sql("SELECT count(*) FROM fs_item WHERE updated_utc <> 'untouched'"), "0\n");
}

TEST(BulkFirstScan, SearchesSeeTheRootOnlyOnceItsItemsAreWritten) {
  TTwoIndexes two;
  const TFSScanStatus itemByItem = ScanInProcess(two.ItemByItem.Db, false);
  // Once the walk is done, its checkpoint commits before the items go in:
  // another program sees the scan running with every item counted, and
  // none of them yet.
  int looked = 0;
  ScanInProcess(two.Bulk.Db, true, [&](TSqliteDatabase&) {
    const std::string status = two.Bulk.Sql("SELECT state, scanned_items FROM fs_scan_state");
    if (status != "running|" + std::to_string(itemByItem.ScannedItems) + "\n") return;
    ++looked;
    EXPECT_EQ(two.Bulk.Sql("SELECT count(*) FROM fs_item"), "0\n");
    EXPECT_EQ(Found(two.Bulk, "txt"), "");
  });
  EXPECT_GE(looked, 1);
  EXPECT_EQ(StoredRows(two.Bulk), StoredRows(two.ItemByItem));
}

TEST(BulkFirstScan, ARootThatGotItemsDuringTheWalkIsWrittenItemByItem) {
  TTwoIndexes two;
  // The metadata editor made an item of the root's own folder while the walk
  // ran; that item is then compared like a rescan compares it.
  auto editorItem = [&](TSqliteDatabase& db) {
    if (db.QueryInt64("SELECT count(*) FROM fs_item").value_or(0) != 0) return;
    db.Prepare("INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc) "
               "VALUES (?1, ?1, 1, 'then', 'then')")
        .Bind(1, two.Tree + "/docs/readme.txt")
        .Execute();
  };
  ScanInProcess(two.ItemByItem.Db, false, editorItem);
  const TFSScanStatus bulk = ScanInProcess(two.Bulk.Db, true, editorItem);
  EXPECT_EQ(bulk.DiscoveredItems, bulk.ScannedItems - 1);
  EXPECT_EQ(bulk.UpdatedItems, 1);
  EXPECT_EQ(StoredRows(two.Bulk), StoredRows(two.ItemByItem));
  EXPECT_EQ(Found(two.Bulk, "readme"), Found(two.ItemByItem, "readme"));
}

TEST(BulkFirstScan, ALoadThatFailsLeavesTheTablesAsTheyWere) {
  TIndex index;
  ASSERT_TRUE(index.SaveRoots({}).Success);
  index.Sql("INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc) "
            "VALUES ('/taken', '/taken', 1, 'then', 'then')");
  const std::string schema = Schema(index), rows = StoredRows(index);
  {
    THostDatabase database = THostBootstrap::EnsureDatabaseReady(index.Db, true);
    database.Start();
    THostBulkItemLoad load(database.Db());
    // More rows than the table holds, so its indexes go for the load; the
    // second path is stored already and fails it.
    for (const char* path : {"/new", "/taken"}) {
      TFSFileSystemItemSnapshot item;
      item.NormalizedPath = item.DisplayPath = path;
      item.FileName = ExtractFileName(path);
      item.Kind = fsikFile;
      load.Stage(item, "now");
    }
    EXPECT_THROW(load.Write(), ESqliteError);
    // What a failed root's error handling does: commit what the run holds.
    database.Commit();
  }
  EXPECT_EQ(Schema(index), schema);
  EXPECT_EQ(StoredRows(index), rows);
}

TEST(BulkFirstScan, APathStagedTwiceKeepsItsLaterSnapshot) {
  TIndex index, reference;
  for (TIndex* each : {&index, &reference}) ASSERT_TRUE(each->SaveRoots({}).Success);
  auto load = [](const TIndex& into, const std::vector<TFSFileSystemItemSnapshot>& items) {
    THostDatabase database = THostBootstrap::EnsureDatabaseReady(into.Db, true);
    database.Start();
    THostBulkItemLoad bulk(database.Db());
    for (const TFSFileSystemItemSnapshot& s : items) bulk.Stage(s, "now");
    bulk.Write();
    database.Commit();
  };
  load(index, {StagedFile("/a.txt", 1), StagedFile("/b.txt", 2), StagedFile("/a.txt", 3)});
  load(reference, {StagedFile("/a.txt", 3), StagedFile("/b.txt", 2)});
  EXPECT_EQ(StoredRows(index), StoredRows(reference));
  EXPECT_EQ(index.Sql("SELECT size_bytes, j.source_change_key FROM fs_item i JOIN fs_extraction_job j ON j.item_id = "
                      "i.id WHERE file_name = 'a.txt'"),
            "3|2026-01-03T00:00:00Z 3\n");
  EXPECT_EQ(Schema(index), Schema(reference));
  EXPECT_EQ(Found(index, "a.txt"), "/a.txt\n");
}

// A tree of folders d0 ... of files f0.txt ..., and zz/last.txt, whose path
// a walk meets last; the number of items a scan of it stores.
std::int64_t MakeWideTree(const std::string& tree, int folders, int files) {
  for (int folder = 0; folder < folders; ++folder) {
    const std::string dir = tree + "/d" + std::to_string(folder);
    EXPECT_TRUE(ForceDirectories(dir));
    for (int file = 0; file < files; ++file)
      ::close(::open((dir + "/f" + std::to_string(file) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  }
  WriteTextFile(tree + "/zz/last.txt", "last");
  return static_cast<std::int64_t>(folders) * (files + 1) + 3;
}

// Items the metadata editor made while the walk ran, in many folders (a
// save of files from all over the tree): each piece of the load that holds
// one writes it one at a time and the rest of the piece at once (a path
// staged twice in such a piece sends all of it one at a time), and the scan
// stores what a scan item by item stores, the editor's tags kept.
TEST(BulkFirstScan, ItemsTheEditorMadeInManyFoldersDuringTheWalkAreComparedAndTheRestLoaded) {
  TIndex itemByItem, bulk;
  const std::string tree = itemByItem.Home / "tree";
  MakeWideTree(tree, 3, 6000);
  for (TIndex* each : {&itemByItem, &bulk}) ASSERT_TRUE(each->SaveRoots({Root(tree)}).Success);
  // One file in every 997, the tree's own folder and the last file among them.
  std::vector<std::string> edited = {tree, tree + "/zz/last.txt"};
  for (int i = 0; i < 3 * 6000; i += 997) edited.push_back(tree + "/d" + std::to_string(i / 6000) + "/f" + std::to_string(i % 6000) + ".txt");
  for (TIndex* each : {&itemByItem, &bulk}) {
    bool edits = false;
    const TFSScanStatus status = ScanInProcess(each->Db, each == &bulk, [&](TSqliteDatabase& db) {
      if (edits) return;
      edits = true;
      // What a save from another program leaves between two commits of the
      // walk: the items it made, tagged.
      db.Execute("INSERT OR IGNORE INTO fs_tag (tag_name) VALUES ('edited')");
      for (const std::string& path : edited) {
        db.Prepare("INSERT OR IGNORE INTO fs_item (normalized_path, display_path, item_kind, created_utc, "
                   "updated_utc) VALUES (?1, ?1, ?2, 'then', 'then')")
            .Bind(1, path)
            .Bind(2, path == tree ? 2 : 1)
            .Execute();
        db.Prepare("INSERT INTO fs_item_tag (item_id, tag_id) SELECT i.id, t.id FROM fs_item i, fs_tag t WHERE "
                   "i.normalized_path = ?1 AND t.tag_name = 'edited'")
            .Bind(1, path)
            .Execute();
      }
    });
    EXPECT_TRUE(edits);
    EXPECT_EQ(status.ErrorCount, 0);
    EXPECT_EQ(each->Sql("SELECT count(*) FROM fs_item_tag"), std::to_string(edited.size()) + "\n");
  }
  EXPECT_EQ(StoredRows(bulk), StoredRows(itemByItem));
  EXPECT_EQ(Found(bulk, "tag:edited"), Found(itemByItem, "tag:edited"));
  EXPECT_EQ(Found(bulk, "f5999"), Found(itemByItem, "f5999"));

  // A piece with a stored path and a path staged twice.
  TIndex index, reference;
  for (TIndex* each : {&index, &reference}) ASSERT_TRUE(each->SaveRoots({}).Success);
  index.Sql("INSERT INTO fs_item (normalized_path, display_path, item_kind, created_utc, updated_utc) "
            "VALUES ('/stored.txt', '/stored.txt', 1, 'then', 'then')");
  for (TIndex* each : {&index, &reference}) {
    THostDatabase database = THostBootstrap::EnsureDatabaseReady(each->Db, true);
    database.Start();
    THostIndexingRepository repository(database.Db());
    THostBulkItemLoad load(database.Db());
    for (const auto& [path, size] : std::vector<std::pair<std::string, int>> {
             {"/a.txt", 1}, {"/stored.txt", 2}, {"/b.txt", 3}, {"/a.txt", 4}, {"/c.txt", 5}})
      load.Stage(StagedFile(path, size), "now");
    THostBulkItemLoad::TWriteOptions options;
    options.Items = &repository;
    repository.BeginSeenItems();
    load.Write(options);
    database.Commit();
  }
  EXPECT_EQ(index.Sql("SELECT normalized_path, size_bytes FROM fs_item ORDER BY 1"),
            "/a.txt|4\n/b.txt|3\n/c.txt|5\n/stored.txt|2\n");
  EXPECT_EQ(index.Sql("SELECT i.normalized_path, j.source_change_key FROM fs_extraction_job j JOIN fs_item i ON "
                      "i.id = j.item_id ORDER BY 1"),
            reference.Sql("SELECT i.normalized_path, j.source_change_key FROM fs_extraction_job j JOIN fs_item i ON "
                          "i.id = j.item_id ORDER BY 1"));
}

// The items of a first scan go in piece by piece, each whole when it is
// committed: every item another program sees has its job and its place in
// the name index, whose triggers are there, and the scan ends as one whole
// load would.
TEST(BulkFirstScan, EachPieceOfTheLoadIsWholeWhenOthersSeeIt) {
  TIndex index, reference;
  const std::string tree = index.Home / "tree";
  const std::int64_t items = MakeWideTree(tree, 3, 8000);
  ASSERT_GT(items, 2 * THostBulkItemLoad::kPieceRows);
  for (TIndex* each : {&index, &reference}) ASSERT_TRUE(each->SaveRoots({Root(tree)}).Success);
  ScanInProcess(reference.Db, false);
  int pieces = 0;
  const TFSScanStatus bulk = ScanInProcess(index.Db, true, {}, [&] {
    ++pieces;
    const std::string loaded = index.Sql("SELECT count(*) FROM fs_item");
    EXPECT_EQ(loaded, std::to_string(pieces * THostBulkItemLoad::kPieceRows) + "\n");
    EXPECT_EQ(index.Sql("SELECT count(*) FROM fs_item i LEFT JOIN fs_extraction_job j ON j.item_id = i.id WHERE "
                        "j.item_id IS NULL"),
              "0\n");
    EXPECT_EQ(Schema(index), Schema(reference));
    // The name index finds every item loaded so far, and only those.
    const std::string found = Found(index, "f0.txt");
    EXPECT_EQ(std::to_string(std::count(found.begin(), found.end(), '\n')) + "\n",
              index.Sql("SELECT count(*) FROM fs_item WHERE display_path LIKE '%f0.txt%'"));
    EXPECT_NE(found, "");
  });
  EXPECT_EQ(pieces, (items + THostBulkItemLoad::kPieceRows - 1) / THostBulkItemLoad::kPieceRows - 1);
  EXPECT_EQ(bulk.DiscoveredItems, items);
  EXPECT_EQ(StoredRows(index), StoredRows(reference));
  EXPECT_EQ(Schema(index), Schema(reference));
  EXPECT_EQ(index.Sql("SELECT built_up_to FROM fs_item_name_index_build"), "9223372036854775807\n");
  for (const char* query : {"last.txt", "f7999.txt", "d2"}) EXPECT_EQ(Found(index, query), Found(reference, query));
}

// A metadata save that comes while a first scan's items go in waits for one
// piece of the load, where the load held the index's writer for the whole
// tree; and nothing is lost: the item the save made for a path the load had
// not reached yet keeps its id and its tag and takes the scan's columns, its
// job and its place in the name index, once; a path the load had written
// already takes its tag as any item does. A save that gets the writer after
// the walk and before the load's first piece makes both items, and the load
// then compares with them as a rescan does.
TEST(BulkFirstScan, ASaveDuringTheLoadLandsBetweenItsPieces) {
  const struct {
    const char* When;
    bool BeforeTheLoad;
    std::int64_t MadeBySave;
  } cases[] = {
      {"after the load's first piece", false, 1},
      {"before the load's first piece", true, 2},
  };
  for (const auto& when : cases) {
    SCOPED_TRACE(when.When);
    TIndex index;
    const std::string tree = index.Home / "tree";
    const std::int64_t items = MakeWideTree(tree, 40, 1000);
    ASSERT_GT(items, 8 * THostBulkItemLoad::kPieceRows);
    ASSERT_TRUE(index.SaveRoots({Root(tree)}).Success);
    const std::string first = tree + "/d0/f0.txt", last = tree + "/zz/last.txt";
    TFSMetadataSaveRequest request;
    request.Paths = {first, last};
    request.TagsToAdd = {"during"};
    TFSHostContract::SaveMetadataSaveRequestToFile(request, index.Home / "save.json");
    const auto startSave = [&] {
      return tarvon::test::StartProgram(
          kFsWorkerName,
          {"metadata-save", "--request", index.Home / "save.json", "--response", index.Home / "saved.json", "--db",
           index.Db},
          index.Home.Path());
    };

    std::optional<tarvon::test::TStartedChild> save;
    int saved = -1, pieces = 0;
    bool walked = false;
    // Once the walk is done the scan has committed and begun the load's
    // transaction: ending that empty transaction there is the moment
    // between the two, when another writer may take the index first.
    const auto afterTheWalk = [&](TSqliteDatabase& db) {
      if (!when.BeforeTheLoad || walked ||
          db.QueryInt64("SELECT scanned_items FROM fs_scan_state WHERE state = 'running'").value_or(0) != items)
        return;
      walked = true;
      EXPECT_EQ(db.QueryInt64("SELECT count(*) FROM fs_item").value_or(-1), 0);
      db.Execute("COMMIT");
      save.emplace(startSave());
      saved = save->Wait();
      db.Execute("BEGIN IMMEDIATE");
    };
    // After the first piece is committed the scan holds the writer again:
    // the save waits for it, and the scan goes on once the save says so.
    const auto betweenPieces = [&] {
      if (++pieces != 1 || when.BeforeTheLoad) return;
      EXPECT_EQ(index.Sql("SELECT count(*) FROM fs_item WHERE file_name = 'last.txt'"), "0\n");
      EXPECT_EQ(index.Sql("SELECT count(*) FROM fs_item WHERE display_path = '" + first + "'"), "1\n");
      save.emplace(startSave());
      for (;;) {
        if (TLockFile::Probe(ScanLockFileName(index.Db), WAITING_WRITERS_LOCK_SLOT) == TLockFile::TProbe::Held) break;
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(save->Pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == save->Pid())
          break;
        ::usleep(200);
      }
    };
    // The scan's slot of the scan lock, held as a started scan holds it: the
    // save sees a scan that lives.
    std::unique_ptr<TLockFile> running = TLockFile::TryAcquire(ScanLockFileName(index.Db), SCAN_START_LOCK_SLOT);
    ASSERT_TRUE(running);
    const TFSScanStatus scanned = ScanInProcess(index.Db, true, afterTheWalk, betweenPieces);
    running.reset();
    ASSERT_TRUE(save.has_value()) << "the scan never came to the moment of the save";
    if (save->Pid() > 0) saved = save->Wait();
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(scanned.State, fsssCompleted) << scanned.Message;
    EXPECT_GT(pieces, 1);

    // The load's later pieces came after the item the save made.
    EXPECT_EQ(index.Sql("SELECT count(*) > 0 FROM fs_item WHERE id > (SELECT id FROM fs_item WHERE file_name = "
                        "'last.txt')"),
              "1\n");
    const std::string all = std::to_string(items);
    EXPECT_EQ(index.Sql("SELECT count(*), count(DISTINCT normalized_path) FROM fs_item"), all + "|" + all + "\n");
    EXPECT_EQ(index.Sql("SELECT count(*) FROM fs_item i JOIN fs_extraction_job j ON j.item_id = i.id"), all + "\n");
    EXPECT_EQ(index.Sql("SELECT root_id, display_path, size_bytes, item_kind, is_missing FROM fs_item WHERE "
                        "file_name = 'last.txt'"),
              "1|" + last + "|4|1|0\n");
    std::vector<std::string> tagged = index.Found("tag:during");
    std::sort(tagged.begin(), tagged.end());
    EXPECT_EQ(tagged, (std::vector<std::string> {first, last}));
    EXPECT_EQ(Found(index, "last.txt"), last + "\n");
    EXPECT_EQ(index.Sql("SELECT built_up_to FROM fs_item_name_index_build"), "9223372036854775807\n");
    ASSERT_EQ(index.Run({"scan-status", "--response", index.Home / "scan.json"}).ExitCode, 0);
    const TFSScanStatus status = TFSIndexingContract::LoadScanResponseFromFile(index.Home / "scan.json").Status;
    EXPECT_EQ(status.State, fsssCompleted) << status.Message;
    EXPECT_EQ(status.DiscoveredItems, items - when.MadeBySave);
    EXPECT_EQ(status.UpdatedItems, when.MadeBySave);
    EXPECT_EQ(status.MissingItems, 0);
  }
}

// A first scan killed anywhere (while it walks, while its items go in) and
// started again stores what a scan that was never killed stores: every item
// with its job, every index and trigger, the name index whole.
TEST(BulkFirstScan, AScanKilledAnywhereAndStartedAgainStoresTheWholeTree) {
  TIndex reference;
  const std::string tree = reference.Home / "tree";
  constexpr int kFolders = 40, kFiles = 500;
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string dir = tree + "/d" + std::to_string(folder);
    ASSERT_TRUE(ForceDirectories(dir));
    for (int file = 0; file < kFiles; ++file)
      ::close(::open((dir + "/f" + std::to_string(file) + ".txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  }
  const std::int64_t items = kFolders * (kFiles + 1) + 1;
  ASSERT_TRUE(reference.SaveRoots({Root(tree)}).Success);
  ASSERT_EQ(reference.Scan().ScannedItems, items);

  ASSERT_GT(items, 2 * THostBulkItemLoad::kPieceRows);
  const struct {
    const char* When;
    std::function<bool(std::int64_t scanned, std::int64_t loaded)> Ready;
  } kills[] = {
      {"while it walks", [](std::int64_t scanned, std::int64_t) { return scanned > 0; }},
      {"once the walk is done", [&](std::int64_t scanned, std::int64_t) { return scanned == items; }},
      {"between two pieces of the load", [](std::int64_t, std::int64_t loaded) { return loaded > 0; }},
  };
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill.When);
    TIndex index;
    ASSERT_TRUE(index.SaveRoots({Root(tree)}).Success);
    tarvon::test::TStartedChild scan(
        tarvon::test::StartProgram(kFsWorkerName, {"scan-start", "--db", index.Db}, index.Home.Path()));
    tarvon::test::StopChildWhen(scan.Pid(), [&] {
      try {
        TSqliteDatabase db(index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
        return kill.Ready(db.QueryInt64("SELECT scanned_items FROM fs_scan_state WHERE state = 'running'").value_or(0),
                          db.QueryInt64("SELECT count(*) FROM fs_item").value_or(0));
      } catch (const std::exception&) {
        return false;
      }
    });
    scan.Kill();
    const TFSScanStatus again = index.Scan();
    EXPECT_EQ(again.State, fsssCompleted) << again.Message;
    EXPECT_EQ(again.ScannedItems, items);
    EXPECT_EQ(index.Sql("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(StoredRows(index), StoredRows(reference));
    EXPECT_EQ(Schema(index), Schema(reference));
    EXPECT_EQ(index.Sql("SELECT built_up_to FROM fs_item_name_index_build"), "9223372036854775807\n");
    EXPECT_EQ(Found(index, "f499.txt"), Found(reference, "f499.txt"));
  }
}

// A folder reached by two real paths: the walk on threads keeps it under the
// path the walk's order (the byte order of paths) meets first, however its
// threads run, so that no rescan moves its items to the other path.
TEST(BulkFirstScan, AFolderReachedByTwoPathsKeepsThePathTheWalkMeetsFirst) {
  TIndex index, reference;
  const std::string tree = index.Home / "tree";
  // "m1" is met before "m2", whatever order the file system lists them in.
  const std::vector<std::string> listed = {"m1", "m2"};
  ASSERT_TRUE(ForceDirectories(tree + "/m1") && ForceDirectories(tree + "/m2"));
  // The real folder lies deep below the entry met first, its second path
  // shallow below the other, where the walk's threads reach it sooner.
  std::string shared = tree + "/" + listed[0];
  for (int level = 0; level < 8; ++level) shared += "/deep";
  shared += "/shared";
  std::string expected;
  for (int i = 0; i < 7; ++i) {
    WriteTextFile(shared + "/f" + std::to_string(i) + ".txt", "x");
    expected += shared + "/f" + std::to_string(i) + ".txt\n";
  }
  const std::string view = tree + "/" + listed[1] + "/view";
  ASSERT_TRUE(ForceDirectories(view));
  TBindMount bound(shared, view);
  ASSERT_EQ(bound.Problem(), "");
  const std::string files = "SELECT display_path FROM fs_item WHERE file_name LIKE 'f%.txt' AND is_missing = 0 "
                            "ORDER BY display_path";

  ASSERT_TRUE(reference.SaveRoots({Root(tree)}).Success);
  ScanInProcess(reference.Db, false);
  EXPECT_EQ(reference.Sql(files), expected);

  ASSERT_TRUE(index.SaveRoots({Root(tree)}).Success);
  for (int scan = 0; scan < 3; ++scan) {  // the first scan, then rescans
    const TFSScanStatus status = ScanInProcess(index.Db, true);
    EXPECT_EQ(status.ErrorCount, 0) << status.Message;
    EXPECT_EQ(status.MissingItems, 0) << scan;
    EXPECT_EQ(index.Sql(files), expected) << scan;
  }
}

// A rescan reads the stored items in batches from where its walk has come
// to: across batch ends, names that sort around "/" ("a", "a b", "a.txt",
// "a/"), and items behind its place (a linked folder's, entered last), an
// unchanged tree is written nowhere and nothing goes missing; what did
// change is found.
TEST(BulkRescan, ComparesWithTheStoredItemsInPathOrderAcrossBatches) {
  TIndex index;
  const std::string tree = index.Home / "tree", outside = index.Home / "outside";
  for (const char* name : {"a", "a b", "a-b", "a.d", "a\nb", "b", "\xC3\xA9t\xC3\xA9"})
    for (int i = 0; i < 700; ++i) WriteTextFile(tree + "/" + name + "/f" + std::to_string(i) + ".txt", "x");
  for (const char* name : {"a.txt", "a b.txt", "a!", "z"}) WriteTextFile(tree + "/" + name, "file");
  WriteTextFile(outside + "/far.txt", "far");
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/a.link").c_str()), 0);
  ASSERT_TRUE(index.SaveRoots({Root(tree)}).Success);
  const TFSScanStatus first = index.Scan();
  ASSERT_EQ(first.ErrorCount, 0) << first.Message;
  EXPECT_EQ(index.Sql("SELECT count(*) FROM fs_item WHERE display_path = '" + tree + "/a.link/far.txt'"), "1\n");

  index.Sql("UPDATE fs_item SET updated_utc = 'untouched'");
  const TFSScanStatus rescan = index.Scan();
  EXPECT_EQ(rescan.ScannedItems, first.ScannedItems);
  EXPECT_EQ(rescan.DiscoveredItems, 0);
  EXPECT_EQ(rescan.MissingItems, 0);
  EXPECT_EQ(index.Sql("SELECT count(*) FROM fs_item WHERE updated_utc <> 'untouched' OR is_missing <> 0"), "0\n");

  WriteTextFile(tree + "/a.d/f500.txt", "changed size");
  ASSERT_EQ(::unlink((tree + "/a b/f3.txt").c_str()), 0);
  WriteTextFile(tree + "/a-b/new.txt", "new");
  const TFSScanStatus changed = index.Scan();
  EXPECT_EQ(changed.DiscoveredItems, 1);
  EXPECT_EQ(changed.MissingItems, 1);
  EXPECT_EQ(index.Sql("SELECT file_name FROM fs_item WHERE updated_utc <> 'untouched' AND is_missing = 0 AND "
                      "item_kind = 1 ORDER BY file_name"),
            "f500.txt\nnew.txt\n");
}
