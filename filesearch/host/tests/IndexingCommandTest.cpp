/*
 * Runs the worker's indexing commands and checks their exit codes, error output, JSON responses
 * and the rows left in the index. Each test has its own TIndex, whose Home folder holds the
 * indexed files and the request and response files. The usual path is to create files, save roots,
 * scan, and then search or edit; the order matters, since a scan covers the roots saved before it
 * and items exist only once scanned. Sql gives its rows as text, with "|" between columns and a
 * line break after each row, which is why expected values end in one.
 */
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

}  // namespace

// Takes one tree through a refused save, an accepted one, and saves made while its folder is away.
// The later steps reuse the roots the accepted save returned, with their ids, so they count as the
// stored roots and not as new ones.
TEST(IndexingCommands, RootsAreValidatedNormalisedAndReplaced) {
  TIndex index;
  const std::string tree = index.Home / "tree";
  ASSERT_TRUE(ForceDirectories(tree + "/inner"));
  TFSIndexedRootsResponse bad =
      index.SaveRoots({Root(tree), Root(index.Home / "gone"), Root("  "), Root(tree + "/"), Root(tree + "/inner")});
  // Three of the five roots are at fault, and their errors come in request order. The path with a
  // trailing slash is a duplicate once the slash is dropped, while a folder inside another root is
  // no error.
  EXPECT_FALSE(bad.Success);
  EXPECT_EQ(bad.Message, "Indexed roots save failed validation.");
  EXPECT_EQ(bad.ValidationErrors,
            (std::vector<std::string> {"Indexed root must be an existing folder: " + index.Home / "gone",
                                       "Indexed root path is required.", "Duplicate indexed root: " + tree}));
  // A save is all or nothing: the valid roots in the request are not stored either.
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_indexed_root"), "0\n");

  TFSIndexedRoot outer = Root(tree + "/");
  outer.IncludeHidden = true;
  TFSIndexedRootsResponse saved = index.SaveRoots({outer, Root(tree + "/inner")});
  ASSERT_TRUE(saved.Success);
  EXPECT_EQ(saved.Message, "Saved 2 indexed root(s).");
  ASSERT_EQ(saved.Roots.size(), 2u);
  // The root was sent as the tree with a slash at its end and comes back without it.
  EXPECT_EQ(saved.Roots[0].RootPath, tree);
  EXPECT_EQ(saved.Roots[0].NormalizedPath, tree);
  EXPECT_TRUE(saved.Roots[0].IncludeHidden);
  EXPECT_NE(saved.Roots[0].Id, 0);

  // A stored root whose folder is briefly gone (an unmounted disk) survives a
  // save that keeps it as it was; changing it needs the folder.
  ASSERT_EQ(::rename(tree.c_str(), (tree + ".away").c_str()), 0);
  std::vector<TFSIndexedRoot> same = saved.Roots;
  // Drops the inner root, so the save keeps the outer one unchanged and removes the other. That is
  // why one root is loaded below.
  same.pop_back();
  TFSIndexedRootsResponse kept = index.SaveRoots(same);
  EXPECT_TRUE(kept.Success) << (kept.ValidationErrors.empty() ? "" : kept.ValidationErrors[0]);
  // One changed setting is enough for the folder check to apply again, and the folder is still
  // renamed away.
  same[0].Recursive = false;
  EXPECT_EQ(index.SaveRoots(same).ValidationErrors,
            (std::vector<std::string> {"Indexed root must be an existing folder: " + tree}));
  ASSERT_EQ(index.Run({"roots-load", "--response", index.Home / "load.json"}).ExitCode, 0);
  TFSIndexedRootsResponse loaded = TFSIndexingContract::LoadIndexedRootsResponseFromFile(index.Home / "load.json");
  EXPECT_EQ(loaded.Message, "Loaded 1 indexed root(s).");
  ASSERT_EQ(loaded.Roots.size(), 1u);
  // The refused save asked for false, so finding true shows that it left the stored root alone.
  EXPECT_TRUE(loaded.Roots[0].Recursive);
}

TEST(IndexingCommands, ARootWhoseIdVanishedIsStoredAgainNotLost) {
  // Two desks edit the roots: the second saves its list after the first
  // removed a root the second still shows with its old id.
  TIndex index;
  ASSERT_TRUE(ForceDirectories(index.Home / "a") && ForceDirectories(index.Home / "b"));
  const std::vector<TFSIndexedRoot> shown = index.SaveRoots({Root(index.Home / "a")}).Roots;
  ASSERT_EQ(shown.size(), 1u);
  // An empty list is a valid save and removes root "a", so the id kept in shown no longer has a
  // row.
  ASSERT_TRUE(index.SaveRoots({}).Success);

  std::vector<TFSIndexedRoot> edited = shown;
  edited.push_back(Root(index.Home / "b"));
  TFSIndexedRootsResponse saved = index.SaveRoots(edited);
  EXPECT_TRUE(saved.Success);
  EXPECT_EQ(saved.Message, "Saved 2 indexed root(s).");
  ASSERT_EQ(saved.Roots.size(), 2u);
  EXPECT_EQ(saved.Roots[0].RootPath, index.Home / "a");
  // An update by the old id would match no row and lose the root without an error. The different
  // id shows that it was inserted anew, and that the removed id was not handed out again.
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
  // Holds ids and settings, not just paths. The requests below ask for recursive to be false, so
  // one accepted for root "a" would change this listing even if no row were added.
  const std::string before = index.Sql("SELECT id, root_path, recursive FROM fs_indexed_root");
  // Text, a fraction and null are each tried as an id. The search row shows that the check is not
  // confined to saving roots and that a member outside a list is named without an index.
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
    // The message goes on with the permitted range, so only its beginning is compared: rfind from
    // position 0 finds the text there or not at all.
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
  // Items are stamped with the time the scan started, not with the moment each was seen, so a
  // single value fits the whole index.
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item WHERE last_seen_utc <> '" + second.StartedUtc + "'"), "0\n");
  // The root folder, a.txt, the folder sub and b.txt: folders are items too, and the second scan
  // added none.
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
  // Matches the part of the name after the odd byte, so the search text itself is plain ASCII.
  search.NameQueryText = "menu";
  search.BasePath = root;
  TFSHostContract::SaveSearchRequestToFile(search, index.Home / "search.json");
  // The path now passes through found.json, save.json and saved.json. JSON text is Unicode and
  // cannot hold a lone E9 byte as it is, so the writing and reading sides must agree on a form
  // that gives the same bytes back.
  TProcessResult r = index.Run({"search", "--request", index.Home / "search.json", "--response", index.Home / "found.json"});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  const TFSSearchResponse found = TFSHostContract::LoadSearchResponseFromFile(index.Home / "found.json");
  ASSERT_EQ(found.Results.size(), 1u);
  EXPECT_EQ(found.Results[0].DisplayPath, file);
  EXPECT_EQ(found.Results[0].NormalizedPath, file);
  // Compared byte for byte: a name with U+FFFD in place of E9 would look right on screen but open
  // no file.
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
  // The path that came back still names the file on disk, so no byte was lost on the way.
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
  // Tagged names sit beside the twin that a careless rule would turn them into: trimming makes
  // "trail " into "trail", brace expansion lets "{a,b}" match "a", and a character range lets
  // "[1-2]" match "1". The name of 255 bytes is the longest that common Linux file systems accept.
  // A new troublesome name should come with its untagged twin where one can exist.
  const std::vector<TRow> rows = {
      {"trail", false},      {"trail ", true},     {"   ", true},        {" lead", true},
      {"lead", false},       {"nl", false},        {"nl\n", true},      {"{a,b}", true},
      {"a", false},          {"[1-2]", true},      {"1", false},        {"*", true},
      {"?", true},           {"back\\slash", true}, {"caf\xE9", true},   {std::string(255, 'n'), true},
      {"-dash", true},
  };
  // Each file holds its own name as content.
  for (const TRow& row : rows) WriteTextFile(root + "/" + row.Name, row.Name);
  ASSERT_TRUE(ForceDirectories(root + "/dir \n/in"));
  TFSIndexedRootsResponse saved = index.SaveRoots({Root(root)});
  ASSERT_TRUE(saved.Success) << (saved.ValidationErrors.empty() ? saved.Message : saved.ValidationErrors[0]);
  ASSERT_EQ(saved.Roots.size(), 1u);
  EXPECT_EQ(saved.Roots[0].RootPath, root);

  // 17 names and these three make 20 items.
  const std::int32_t items = static_cast<std::int32_t>(rows.size()) + 3;  // the root, "dir \n", "in"
  const TFSScanStatus first = index.Scan();
  EXPECT_EQ(first.ErrorCount, 0) << first.Message;
  EXPECT_EQ(first.DiscoveredItems, items);
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_item"), std::to_string(items) + "\n");
  // A rescan finds each row again under its own key: nothing flips.
  const TFSScanStatus second = index.Scan();
  // An item found again counts as updated even when nothing about it changed. A key stored in a
  // different form from the one looked up would show here as one item missing and another
  // discovered.
  EXPECT_EQ(second.UpdatedItems, items);
  EXPECT_EQ(second.MissingItems, 0);
  EXPECT_EQ(second.DiscoveredItems, 0);

  std::vector<std::string> tagged;
  for (const TRow& row : rows) {
    const std::string path = root + "/" + row.Name;
    if (row.Tagged) tagged.push_back(path);
    // A search scoped to the item finds it and nothing else, by its bytes.
    TFSSearchRequest search;
    // There is no name text, so the path alone selects the result.
    search.BasePath = path;
    TFSHostContract::SaveSearchRequestToFile(search, index.Home / "search.json");
    TProcessResult r =
        index.Run({"search", "--request", index.Home / "search.json", "--response", index.Home / "found.json"});
    ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
    const TFSSearchResponse found = TFSHostContract::LoadSearchResponseFromFile(index.Home / "found.json");
    // Read as a pattern, "*" would bring back more than one item, which the size catches. A
    // trimmed "trail " would bring back exactly one, but the wrong one, which the path comparisons
    // below catch.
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
  // The folder itself and "in": a scope includes the item it names.
  EXPECT_EQ(TFSHostContract::LoadSearchResponseFromFile(index.Home / "found.json").Results.size(), 2u);

  // The editor saves onto the very items it was given, never onto a twin.
  TFSMetadataSaveRequest save;
  // The troublesome paths go in one request, so a path folded onto its twin would tag a file that
  // was not asked for.
  save.Paths = tagged;
  save.DescriptionChange = {fsmmSet, "tagged"};
  TFSHostContract::SaveMetadataSaveRequestToFile(save, index.Home / "save.json");
  TProcessResult r = index.Run({"metadata-save", "--request", index.Home / "save.json", "--response",
                                index.Home / "saved.json"});
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  EXPECT_TRUE(TFSHostContract::LoadMetadataSaveResponseFromFile(index.Home / "saved.json").Success);
  // Read directly with bound paths, because these names hold line breaks, backslashes and bytes
  // that are not UTF-8, which would be awkward inside SQL text.
  TSqliteDatabase db(index.Db, TSqliteDatabase::TOpenMode::ReadOnly);
  for (const TRow& row : rows) {
    TSqliteStatement q = db.Prepare(
        "SELECT COUNT(*) FROM fs_item i JOIN fs_item_metadata m ON m.item_id = i.id "
        "WHERE i.normalized_path = ? AND m.description = 'tagged'");
    q.Bind(1, root + "/" + row.Name);
    ASSERT_TRUE(q.Step());
    // The count is of rows with this very description, so a twin passes with 0 whether or not it
    // has a metadata row.
    EXPECT_EQ(q.Int64(0), row.Tagged ? 1 : 0) << "[" << row.Name << "]";
  }
}

// The index on a disk mounted read-only: whatever only reads it works, a
// run that would write is refused by name before it changes anything.
TEST(IndexingCommands, AnIndexOnAReadOnlyDiskIsSearchedAndRefusesWrites) {
  TIndex index;
  // The index gets a folder of its own, so that making it read-only leaves Home writable for the
  // requests, the responses and the indexed files. This has to be set before the first save
  // creates the index.
  index.Db = index.Home / "disk/index.db";
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/report.txt", "report");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  // The roots and items must be in place before the folder turns read-only, since nothing can be
  // added afterwards.
  index.Scan();
  // Trim takes off the line break that ends the query's output, because the id is pasted into a
  // JSON request below.
  const std::string id = Trim(index.Sql("SELECT id FROM fs_item WHERE file_name = 'report.txt'"));
  tarvon::test::TReadOnlyFolder disk(index.Home / "disk");
  // Stops here if the read-only folder could not be set up; otherwise the rows that write would
  // fail for a reason that has nothing to do with the worker.
  ASSERT_EQ(disk.Problem(), "");

  TFSSearchRequest search;
  search.NameQueryText = "report";
  TFSHostContract::SaveSearchRequestToFile(search, index.Home / "search.json");
  WriteTextFile(index.Home / "details-request.json", "{\"itemId\": " + id + "}");
  // This request serves metadata-open as well as metadata-save; both find the file by its paths.
  TFSMetadataSaveRequest save;
  save.Paths = {root + "/report.txt"};
  save.DescriptionChange = {fsmmSet, "x"};
  TFSHostContract::SaveMetadataSaveRequestToFile(save, index.Home / "save.json");
  // Writes tells which of the two outcomes a command must have: success, or exit code 1 with the
  // read-only message. A command added to the table goes on the side of what it does to the index,
  // not to its response file.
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
      // The whole error output is compared, so a refused command may not print an SQLite error or
      // anything else beside the message.
      EXPECT_EQ(r.StdErr, ErrorLine("The index " + index.Db +
                                    " cannot be written (its file or its disk is read-only); it can only be searched."))
          << row.Arguments[0];
    } else {
      EXPECT_EQ(r.ExitCode, 0) << row.Arguments[0] << ": " << r.StdErr;
    }
  }
  // Each reading command has a response file of its own, so the answers can be checked after the
  // loop. An exit code of 0 alone would not show that the index had really been read.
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
  // The indexed tree lies outside the read-only folder, so a file can still be added there; no
  // scan has seen it.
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
  // Id 0 means that the file has no item. The editor opens it all the same, because opening does
  // not add one to the index.
  EXPECT_EQ(unindexed.Targets[0].ItemId, 0);
}

TEST(IndexingCommands, ItemDetailsThroughTheWorker) {
  TIndex index;
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/note.txt", "text");
  // A modification time with a fraction of a second.
  const timespec times[2] = {{1609459200, 625378907}, {1609459200, 625378907}};
  // Set after writing, which would change the time again, and before the scan, which records it.
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/note.txt").c_str(), times, 0), 0);
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  index.Scan();
  const std::string id = Trim(index.Sql("SELECT id FROM fs_item WHERE file_name = 'note.txt'"));
  // Makes a full round through the worker for one item and returns the raw JSON, so the checks
  // below cover the member names as well as the values. The same two files are overwritten at each
  // call.
  auto details = [&](std::int64_t itemId) {
    // Written and read as the desk's files are, in either build.
    WriteTextFile(index.Home / "details-request.json", "{\"itemId\": " + std::to_string(itemId) + "}");
    EXPECT_EQ(index.Run({"item-details", "--request", index.Home / "details-request.json", "--response",
                         index.Home / "details.json"})
                  .ExitCode,
              0);
    return ReadJsonFile(index.Home / "details.json");
  };
  // An unknown id is an answer and not a failure: the exit code is still 0 and the response
  // carries the message.
  Json missing = details(424242);
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["message"], "Item not found.");

  // The scan has queued the job, but no runtime has been started, so it must still be pending.
  Json queued = details(std::stoll(id));
  EXPECT_EQ(queued["success"], true);
  EXPECT_EQ(queued["message"], "Item details loaded.");
  EXPECT_EQ(queued["displayPath"], root + "/note.txt");
  EXPECT_EQ(queued["job"]["state"], "pending");
  EXPECT_EQ(queued["job"]["extractorKind"], "text");
  // Timestamps are timestamps; what tells a changed file apart has a member of its own.
  EXPECT_EQ(queued["job"]["sourceModifiedUtc"], "2021-01-01T00:00:00Z");
  // The change key is the time with its full nanoseconds, a blank and the size: "text" is 4 bytes
  // long. A file rewritten within the same second thus still gets another key, while the member
  // above drops the fraction.
  EXPECT_EQ(queued["job"]["sourceChangeKey"], "2021-01-01T00:00:00.625378907Z 4");

  // The child is started directly and not through index.Run, so the index has to be named with
  // --db here.
  tarvon::test::TStartedChild runtime(
      tarvon::test::StartProgram(kFsWorkerName, {"runtime-start", "--db", index.Db}, index.Home.Path()));
  Json extracted;
  // Each try asks the worker again and leaves its answer in extracted, so the checks after the
  // loop look at the last one.
  runtime.WaitFor([&] {
    extracted = details(std::stoll(id));
    return extracted["job"]["state"] == "completed";
  });
  // The stop request comes before Wait, since the runtime would otherwise go on running. Its exit
  // code of 0 shows that it ended by itself.
  ASSERT_EQ(index.Run({"runtime-stop"}).ExitCode, 0);
  EXPECT_EQ(runtime.Wait(), 0);
  EXPECT_EQ(extracted["job"]["state"], "completed");
  EXPECT_EQ(extracted["job"]["sourceModifiedUtc"], "2021-01-01T00:00:00Z");
  EXPECT_EQ(extracted["extraction"]["sourceModifiedUtc"], "2021-01-01T00:00:00Z");
  // The title is the file's first line, which happens to be the same word as the extractor kind.
  EXPECT_EQ(extracted["extraction"]["titleLike"], "text");
}

TEST(IndexingCommands, JobsThatKeptTheirChangeKeyInTheTimeGetItBackApart) {
  // An index of the build that wrote the change key into the time columns.
  TIndex index;
  const std::string root = index.Home / "root";
  WriteTextFile(root + "/note.txt", "text");
  ASSERT_TRUE(index.SaveRoots({Root(root)}).Success);
  index.Scan();
  // Puts the index into the earlier shape: no column for the change key, and the key itself in the
  // time columns of both tables. The column is dropped first, so init-schema has to create it and
  // fill it from the time.
  index.Sql("ALTER TABLE fs_extraction_job DROP COLUMN source_change_key; "
            "UPDATE fs_extraction_job SET source_modified_utc = '2026-12-14T12:32:29.625378907Z 20'; "
            "INSERT INTO fs_extracted_metadata (item_id, source_modified_utc) SELECT item_id, source_modified_utc "
            "FROM fs_extraction_job;");
  ASSERT_EQ(index.Run({"init-schema"}).ExitCode, 0);
  // The value is split in two: the time keeps whole seconds, 12:32:29Z, and the key column gets
  // the full text with fraction and size. DISTINCT gives one line however many jobs there are, so
  // a row left unconverted would add a second.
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
  // Set by hand, because no real runtime is there to mark itself active.
  index.Sql("UPDATE fs_runtime_state SET is_active = 1");
  // A save that is refused asks nothing of the runtime.
  TProcessResult r;
  // The roots are validated before the runtime is asked to stop, so a mistyped folder does not
  // interrupt running work. The refusal is a normal response with exit code 0, unlike giving up on
  // a busy runtime, which ends with 1.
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
  // The empty list would have removed the root. It is still there, so nothing was written while
  // the runtime held its lock.
  EXPECT_EQ(index.Sql("SELECT COUNT(*) FROM fs_indexed_root"), "1\n");
  EXPECT_EQ(index.Sql("SELECT stop_requested FROM fs_runtime_state"), "0\n");
  EXPECT_FALSE(FileExists(index.Home / "roots.json"));
  // A stop another run asked for stays asked.
  index.Sql("UPDATE fs_runtime_state SET stop_requested = 1");
  index.SaveRoots({}, &r);
  EXPECT_EQ(r.ExitCode, 1);
  // The flag was already 1 when this save began, so it is not the save's own to clear. Resetting
  // it without that distinction would cancel the stop another command is waiting for.
  EXPECT_EQ(index.Sql("SELECT stop_requested FROM fs_runtime_state"), "1\n");
}
