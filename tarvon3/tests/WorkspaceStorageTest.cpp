#include "WorkspaceStorageFixture.h"

#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/panes/CommandOutputLines.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using Storage = TTarvonWorkspaceStorage;

TEST_F(WorkspaceStorage, NothingStoredReadsEmpty) {
  EXPECT_EQ(File(), FDir / "workspace/bookmarks.json");
  for (const char* text : {"", "[]", "\"text\"", "42"}) {
    SCOPED_TRACE(text);
    if (*text) Write(text);
    EXPECT_TRUE(Storage::LoadBookmarks().empty());
    EXPECT_TRUE(Storage::LoadTasks().empty());
    EXPECT_TRUE(Storage::LoadPaneHistories().empty());
    EXPECT_FALSE(Storage::LoadWindowPlacement().HasValue);
    EXPECT_EQ(Storage::LoadAppSettings().ShellOutputLineLimit, 500);
  }
}

TEST_F(WorkspaceStorage, FirstSaveCreatesTheFolderAndAPrivateFile) {
  Storage::SaveBookmarks({{"Docs", "/docs"}});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"bookmarks"}));
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two-space indentation, LF line ends, a final line end.
  EXPECT_EQ(Read(), "{\n  \"bookmarks\": [\n    {\n      \"name\": \"Docs\",\n      \"path\": \"/docs\"\n    }\n  ]\n}\n");
  const std::string first = Read();
  Storage::SaveBookmarks({{"Docs", "/docs"}});
  EXPECT_EQ(Read(), first);
}

TEST_F(WorkspaceStorage, ANonObjectRootIsReplacedOnSave) {
  Write("[]");
  Storage::SaveTasks({});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"pendingTasks"}));
}

TEST_F(WorkspaceStorage, SavedMemberComesLastAndOthersSurvive) {
  Write(R"({"bookmarks": [], "custom": {"keep": [1, 2]}, "paneLocations": [{"paneId": "p", "path": "/x"}]})");
  Storage::SavePaneSortStates({{"pane_local_left", 2, true}});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"bookmarks", "custom", "paneLocations", "paneSortStates"}));
  EXPECT_EQ(Root()["custom"], Json::parse(R"({"keep": [1, 2]})"));
  Storage::SaveBookmarks({{"a", "/a"}});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"custom", "paneLocations", "paneSortStates", "bookmarks"}));
  TTarvonAppSettings changed = DefaultAppSettings();
  changed.ShellOutputLineLimit = 7;
  SaveWhole(changed);
  EXPECT_EQ(Keys().back(), "appSettings");
  EXPECT_EQ(Storage::LoadPaneLocations().size(), 1u);
}

TEST_F(WorkspaceStorage, MalformedFilesRaiseAndStayUnchanged) {
  const std::string broken = "{\"bookmarks\": [";
  Write(broken);
  EXPECT_THROW(Storage::LoadBookmarks(), EError);
  EXPECT_THROW(Storage::LoadAppSettings(), EError);
  EXPECT_THROW(Storage::SaveBookmarks({{"a", "/a"}}), EError);
  EXPECT_THROW(SaveWhole(DefaultAppSettings()), EError);
  EXPECT_EQ(Read(), broken);

  const std::pair<const char*, std::function<void()>> wrongTypes[] = {
      {R"({"bookmarks": "text"})", [] { Storage::LoadBookmarks(); }},
      {R"({"bookmarks": [1]})", [] { Storage::LoadBookmarks(); }},
      {R"({"pendingTasks": {"itemPaths": "x"}})", [] { Storage::LoadTasks(); }},
      {R"({"windowPlacement": []})", [] { Storage::LoadWindowPlacement(); }},
      {R"({"appSettings": []})", [] { Storage::LoadAppSettings(); }},
      {R"({"appSettings": {"s3Locations": {}}})", [] { Storage::LoadAppSettings(); }},
      {R"({"appSettings": {"databaseConnections": ["x"]}})", [] { Storage::LoadAppSettings(); }},
  };
  for (const auto& [text, load] : wrongTypes) {
    SCOPED_TRACE(text);
    Write(text);
    EXPECT_THROW(load(), EError);
  }
  Write(R"({"bookmarks": []})");
  EXPECT_TRUE(Storage::LoadBookmarks().empty());
}

TEST_F(WorkspaceStorage, UnwritableFolderIsReported) {
  test::WriteTextFile(FDir / "blocker", "a file where a folder should be");
  test::TScopedEnvironment env({{kWorkspaceDirEnv, FDir / "blocker/workspace"}});
  try {
    Storage::SaveBookmarks({{"a", "/a"}});
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create bookmark storage directory: " + FDir / "blocker/workspace");
  }
}

TEST_F(WorkspaceStorage, ReadersTrimTextsButNotStringArraysOrPaths) {
  Write(R"({
    "bookmarks": [{"name": "  Docs ", "path": " /docs "}, {"name": 5}],
    "paneCommandHistories": [{"paneId": " p ", "commands": [" ls ", 7, null]}],
    "paneOutputLogs": [{"paneId": "p"}],
    "paneSortStates": [{"paneId": "p", "sortColumn": "2", "sortDescending": 1}],
    "paneColorStates": [{"paneId": "p", "accentColor": 11886437}],
    "savedPanes": [{"paneId": "pane_dynamic_7", "sourceId": "source_dynamic_7", "title": " Pane 7 "}],
    "paneHistories": [{"paneId": "p", "paths": ["/a ", "/b"]}],
    "paneLocations": [{"paneId": "p", "path": " /x "}]
  })");
  auto bookmarks = Storage::LoadBookmarks();
  ASSERT_EQ(bookmarks.size(), 2u);
  EXPECT_EQ(bookmarks[0].Name, "Docs");
  EXPECT_EQ(bookmarks[0].Path, " /docs ");  // a stored path is never trimmed
  EXPECT_EQ(bookmarks[1].Name, "");
  auto commands = Storage::LoadPaneCommandHistories();
  EXPECT_EQ(commands[0].PaneId, "p");
  EXPECT_EQ(commands[0].Commands, (TStringArray{" ls ", "7", ""}));
  EXPECT_TRUE(Storage::LoadPaneOutputLogs()[0].Lines.empty());
  auto sort = Storage::LoadPaneSortStates()[0];
  EXPECT_EQ(sort.SortColumn, 0);
  EXPECT_FALSE(sort.SortDescending);
  EXPECT_EQ(Storage::LoadPaneColorStates()[0].AccentColor, 11886437);
  EXPECT_EQ(Storage::LoadSavedPanes()[0].Title, "Pane 7");
  auto history = Storage::LoadPaneHistories()[0];
  EXPECT_EQ(history.CurrentIndex, -1);
  EXPECT_EQ(history.Paths, (TStringArray{"/a ", "/b"}));
  EXPECT_EQ(Storage::LoadPaneLocations()[0].Path, " /x ");
}

TEST_F(WorkspaceStorage, WritersDropEntriesThatNameNothing) {
  Storage::SaveBookmarks({{" Docs ", "/docs"}, {"blank path", "   "}, {"", "/x"}});
  Storage::SavePaneSortStates({{"a", 1, false}, {" ", 2, true}});
  Storage::SavePaneColorStates({{"", 5}, {"b", 6}});
  Storage::SaveSavedPanes({{" ", "s", "t"}, {"pane_dynamic_6", "source_dynamic_6", "Pane 6"}});
  Storage::SavePaneHistories({{"", {"/a"}, 0}, {"c", {"/a", "/b"}, 1}});
  Storage::SavePaneLocations({{"a", " "}, {" ", "/x"}, {"b", "/y"}});
  Storage::SavePaneCommandHistories({{"", {}}, {"d", {"x"}}});
  Storage::SavePaneOutputLogs({{"", {}}});
  const Json root = Root();
  EXPECT_EQ(root["bookmarks"], Json::parse(R"([{"name": "Docs", "path": "/docs"}])"));
  EXPECT_EQ(root["paneSortStates"], Json::parse(R"([{"paneId": "a", "sortColumn": 1, "sortDescending": false}])"));
  EXPECT_EQ(root["paneColorStates"], Json::parse(R"([{"paneId": "b", "accentColor": 6}])"));
  EXPECT_EQ(root["savedPanes"].size(), 1u);
  EXPECT_EQ(root["paneHistories"], Json::parse(R"([{"paneId": "c", "currentIndex": 1, "paths": ["/a", "/b"]}])"));
  EXPECT_EQ(root["paneLocations"], Json::parse(R"([{"paneId": "b", "path": "/y"}])"));
  EXPECT_EQ(root["paneCommandHistories"].size(), 2u);  // written one per entry, without exception
  EXPECT_EQ(root["paneOutputLogs"].size(), 1u);
}

// Two folders whose names are not UTF-8 can share one display text: the
// bookmarks of two windows are told apart by their bytes, and a file written
// with the text alone still loads.
TEST_F(WorkspaceStorage, BookmarkChangesAreToldApartByThePathsBytes) {
  const TBookmarkEntry first{"first", "/x/caf\xe9"}, second{"second", "/x/caf\xe8"};
  Storage::SaveBookmarkChanges({}, {first});
  Storage::SaveBookmarkChanges({}, {second});
  TBookmarkEntryArray stored = Storage::LoadBookmarks();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Path, first.Path);
  EXPECT_EQ(stored[1].Path, second.Path);
  // A window that removes one, or renames it, leaves the other.
  Storage::SaveBookmarkChanges({first}, {{"renamed", first.Path}});
  Storage::SaveBookmarkChanges({second}, {});
  stored = Storage::LoadBookmarks();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Name, "renamed");
  EXPECT_EQ(stored[0].Path, first.Path);

  Write(R"({"bookmarks": [{"name": "old", "path": "/x/caf\ufffd"}]})");
  Storage::SaveBookmarkChanges({}, {second});
  stored = Storage::LoadBookmarks();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].Path, "/x/caf\xef\xbf\xbd");
  EXPECT_EQ(stored[1].Path, second.Path);
}

TEST_F(WorkspaceStorage, TasksRoundTrip) {
  TTaskEntry task;
  task.Id = "task-1";
  task.Title = " Copy 3 items ";
  task.Kind = TTaskKind::tkConvert;
  task.Status = TTaskStatus::tsCompleted;
  task.SourcePath = "/a";
  task.ItemPaths = {"/a", "/b ", "/c"};
  task.ResolvedTargetPaths = {"/t/a"};
  task.CommandExecutable = "/usr/bin/ffmpeg";
  task.CommandArguments = {"-y", "-i", "/a", "/a.mkv"};
  task.TotalItems = 7;
  task.CompletedItems = 2;
  task.RetryCount = 1;
  task.ProgressPercent = 40;
  task.FinishedAtTick = 123456;
  task.ExpectedOutputPath = "/a.mkv";
  Storage::SaveTasks({task});
  const Json stored = Root()["pendingTasks"][0];
  std::vector<std::string> members;
  for (const auto& item : stored.items()) members.push_back(item.key());
  EXPECT_EQ(members, (std::vector<std::string>{"id", "title", "kind", "status", "sourcePath", "targetPath",
                                               "progressPercent", "detailText", "itemPaths", "resolvedTargetPaths",
                                               "commandExecutable", "commandArguments", "totalItems",
                                               "completedItems", "retryCount", "lastError", "expectedOutputPath"}));
  TTaskEntry loaded = Storage::LoadTasks().at(0);
  EXPECT_EQ(loaded.Title, "Copy 3 items");
  EXPECT_EQ(loaded.Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(loaded.Kind, TTaskKind::tkConvert);
  EXPECT_EQ(loaded.ItemPaths, task.ItemPaths);
  EXPECT_EQ(loaded.CommandArguments, task.CommandArguments);
  EXPECT_EQ(loaded.TotalItems, 7);
  EXPECT_EQ(loaded.FinishedAtTick, 0u);

  // Names that are not UTF-8 (Latin-1 bytes here) and names ending in a blank come back byte for byte.
  TTaskEntry bytes;
  bytes.Id = "task-2";
  bytes.SourcePath = "/src/caf\xe9 ";
  bytes.TargetPath = "/dst/\xff\xfe";
  bytes.ItemPaths = {"/src/caf\xe9 ", "/src/plain", "/src/\x80"};
  bytes.ResolvedTargetPaths = {"/dst/\xff\xfe/caf\xe9 ", "", "/dst/\xff\xfe/\x80"};
  bytes.CommandArguments = {"-i", "/src/\xe9.avi"};
  bytes.ExpectedOutputPath = "/src/\xe9.mkv";
  Storage::SaveTasks({bytes});
  const Json text = Root()["pendingTasks"][0];
  EXPECT_TRUE(text.contains("itemPathsBytes"));
  EXPECT_EQ(text["itemPaths"][1], "/src/plain");
  loaded = Storage::LoadTasks().at(0);
  EXPECT_EQ(loaded.SourcePath, bytes.SourcePath);
  EXPECT_EQ(loaded.TargetPath, bytes.TargetPath);
  EXPECT_EQ(loaded.ItemPaths, bytes.ItemPaths);
  EXPECT_EQ(loaded.ResolvedTargetPaths, bytes.ResolvedTargetPaths);
  EXPECT_EQ(loaded.CommandArguments, bytes.CommandArguments);
  EXPECT_EQ(loaded.ExpectedOutputPath, bytes.ExpectedOutputPath);

  Write(R"({"pendingTasks": [{"id": "t", "itemPaths": ["/x", "/y"], "targetPath": "/t"}]})");
  loaded = Storage::LoadTasks().at(0);
  EXPECT_EQ(loaded.TotalItems, 2);
  EXPECT_EQ(loaded.Kind, TTaskKind::tkCopy);
  EXPECT_EQ(loaded.SourcePath, "/x");
  EXPECT_EQ(loaded.Status, TTaskStatus::tsQueued);
  // A list stored before choices and cleaning were kept: no item may replace
  // anything, and leftovers are still to be looked for.
  EXPECT_TRUE(loaded.ConflictChoices.empty());
  EXPECT_FALSE(loaded.LeftoversCleared);

  // A copy keeps what the person chose for each item when it was planned.
  TTaskEntry copy;
  copy.Id = "copy-1";
  copy.ItemPaths = {"/s/a", "/s/b", "/s/c", "/s/d"};
  copy.SourcePath = "/s/a";
  copy.TargetPath = "/t";
  copy.ConflictChoices = {TConflictChoice::ccNoConflict, TConflictChoice::ccOverwrite, TConflictChoice::ccKeepBoth,
                          TConflictChoice::ccOverwrite};
  // With what stood at the target the person chose to overwrite: a local
  // entry, and a server's item as listed.
  TItemIdentity chosen{TItemIdentity::TType::File, 2049, 0xFFFFFFFF0ull, 12, "1700000000.123456789", "", ""};
  // A server file keeps its time to the second where the server told it.
  TItemIdentity serverFile = ListedItemIdentity(false, false, 5, "Dec 15 14:03");
  serverFile.ExactTime = "2026-12-15T14:03:07Z";
  copy.OverwriteTargets = {{}, chosen, {}, ListedItemIdentity(false, false, 5, "2026-12-15 14:03:07", "\"etag\""),
                           serverFile};
  copy.LeftoversCleared = true;
  copy.KeepUntilDismissed = true;
  Storage::SaveTasks({copy});
  EXPECT_EQ(Root()["pendingTasks"][0]["conflictChoices"], Json::array({0, 1, 2, 1}));
  EXPECT_EQ(Root()["pendingTasks"][0]["leftoversCleared"], true);
  EXPECT_EQ(Root()["pendingTasks"][0]["keepUntilDismissed"], true);
  loaded = Storage::LoadTasks().at(0);
  EXPECT_EQ(loaded.ConflictChoices, copy.ConflictChoices);
  EXPECT_EQ(loaded.OverwriteTargets, copy.OverwriteTargets);
  EXPECT_TRUE(Root()["pendingTasks"][0]["overwriteTargets"][0].is_null());
  EXPECT_EQ(Root()["pendingTasks"][0]["overwriteTargets"][4]["exactTime"], "2026-12-15T14:03:07Z");
  EXPECT_FALSE(Root()["pendingTasks"][0]["overwriteTargets"][3].contains("exactTime"));
  EXPECT_TRUE(loaded.LeftoversCleared);
  EXPECT_TRUE(loaded.KeepUntilDismissed);

  // A sync task keeps what each target looked like in the preview.
  TTaskEntry sync;
  sync.Id = "sync-1";
  sync.Kind = TTaskKind::tkSync;
  sync.ItemPaths = {"/s/new.txt", "/s/changed.txt"};
  sync.SourcePath = "/s/new.txt";
  sync.TargetPath = "/t";
  TSyncTargetCheck changed;
  changed.Existed = true;
  changed.SizeBytes = 12;
  changed.SizeText = "12 B";
  changed.ModifiedAt = "2026-12-14 06:20";
  changed.ModifiedTimeNs = 1'797'229'200'123'456'789;
  TSyncTargetCheck onServer = changed;
  onServer.ModifiedTimeNs.reset();
  onServer.ModifiedAt = "Dec 14 06:20";
  onServer.ExactTime = "2026-12-14T06:20:41Z";
  sync.SyncTargetChecks = {TSyncTargetCheck{}, changed, onServer};
  sync.ItemPaths.push_back("/s/server.txt");
  Storage::SaveTasks({sync});
  EXPECT_EQ(Root()["pendingTasks"][0]["syncTargetChecks"][0], Json({{"existed", false}}));
  loaded = Storage::LoadTasks().at(0);
  ASSERT_EQ(loaded.SyncTargetChecks.size(), 3u);
  EXPECT_EQ(loaded.SyncTargetChecks[2].ExactTime, "2026-12-14T06:20:41Z");
  EXPECT_EQ(loaded.SyncTargetChecks[1].ExactTime, "");
  EXPECT_FALSE(loaded.SyncTargetChecks[0].Existed);
  EXPECT_TRUE(loaded.SyncTargetChecks[1].Existed);
  EXPECT_EQ(loaded.SyncTargetChecks[1].SizeBytes, 12);
  EXPECT_EQ(loaded.SyncTargetChecks[1].SizeText, "12 B");
  EXPECT_EQ(loaded.SyncTargetChecks[1].ModifiedAt, "2026-12-14 06:20");
  EXPECT_EQ(loaded.SyncTargetChecks[1].ModifiedTimeNs, changed.ModifiedTimeNs);
}

// A stored task whose members all read but that does not say where it reads
// or writes (or what it is) is set aside by name with its reason, as an entry
// of the wrong type is; the others load.
TEST_F(WorkspaceStorage, AStoredTaskThatMakesNoSenseIsSetAsideByName) {
  const Json copy = {{"id", "c"}, {"kind", 0}, {"sourcePath", "/s/a.txt"}, {"itemPaths", {"/s/a.txt"}},
                     {"targetPath", "/d"}};
  const auto with = [](Json entry, const Json& changes) {
    for (const auto& [member, value] : changes.items()) {
      if (value.is_null()) entry.erase(member);
      else entry[member] = value;
    }
    return entry;
  };
  const Json pack = with(copy, {{"kind", 6}, {"targetPath", "/d/a.zip"}});
  const Json download = {{"id", "g"}, {"kind", 5}, {"sourcePath", "https://h/a"}, {"itemPaths", {"https://h/a"}},
                         {"targetPath", "/d"}};
  const Json convert = {{"id", "v"}, {"kind", 4}, {"sourcePath", "/s/a.avi"}, {"itemPaths", {"/s/a.avi"}},
                        {"commandExecutable", "ffmpeg"}, {"expectedOutputPath", "/s/a.mkv"}};
  struct TCase {
    Json Entry;
    std::string Reason;
  } cases[] = {
      {with(copy, {{"targetPath", ""}}), "its target is empty."},
      {with(copy, {{"targetPath", nullptr}}), "its target is empty."},
      {with(copy, {{"targetPath", "rel/dir"}}), "its target \"rel/dir\" is not an absolute path."},
      {with(copy, {{"kind", 1}, {"targetPath", "~/dir"}}), "its target \"~/dir\" is not an absolute path."},
      {with(copy, {{"targetPath", " /d"}}), "its target \" /d\" is not an absolute path."},
      {with(copy, {{"kind", 3}, {"targetPath", "::drives"}}), "its target \"::drives\" is not an absolute path."},
      {with(copy, {{"kind", 2}}), "its kind 2 is no task kind this program runs."},
      {with(copy, {{"kind", 7}}), "its kind 7 is no task kind this program runs."},
      {with(copy, {{"kind", 99}}), "its kind 99 is no task kind this program runs."},
      {with(copy, {{"kind", -1}}), "its kind -1 is no task kind this program runs."},
      {with(copy, {{"itemPaths", Json::array()}}), "it has no items."},
      {with(copy, {{"itemPaths", {"/s/a.txt", ""}}}), "its item is empty."},
      {with(copy, {{"itemPaths", {"a.txt"}}}), "its item \"a.txt\" is not an absolute path."},
      {with(copy, {{"itemPaths", {"a.zip::zip::x.txt"}}}), "its item \"a.zip::zip::x.txt\" is not an absolute path."},
      {with(copy, {{"sourcePath", "s/a.txt"}}), "its source \"s/a.txt\" is not an absolute path."},
      {with(copy, {{"resolvedTargetPaths", {"x/a.txt"}}}), "its item target \"x/a.txt\" is not an absolute path."},
      {with(copy, {{"targetPath", ""}, {"resolvedTargetPaths", {""}}}), "its target is empty."},
      {with(pack, {{"targetPath", "a.zip"}}), "its target \"a.zip\" is not an absolute path."},
      {with(pack, {{"targetPath", "s3:/bucket/a.zip"}}), "its target \"s3:/bucket/a.zip\" is not an absolute path."},
      {with(download, {{"itemPaths", {"h/a"}}}), "its item \"h/a\" is not a URL."},
      {with(download, {{"targetPath", "downloads"}}), "its target \"downloads\" is not an absolute path."},
      {with(convert, {{"commandExecutable", ""}}), "its conversion program is empty."},
      {with(convert, {{"itemPaths", {"a.avi"}}}), "its item \"a.avi\" is not an absolute path."},
      {with(convert, {{"expectedOutputPath", "a.mkv"}}), "its expected output \"a.mkv\" is not an absolute path."},
  };
  Json stored = Json::array();
  // A source stored empty, or not at all, is the first item's.
  for (const Json& good : {copy, pack, download, convert, with(copy, {{"sourcePath", ""}})}) stored.push_back(good);
  for (const TCase& c : cases) stored.push_back(c.Entry);
  Write(Json{{"pendingTasks", stored}}.dump());
  std::vector<std::string> notes;
  const TTaskEntryArray loaded = Storage::LoadTasks(&notes);
  ASSERT_EQ(loaded.size(), 5u);
  EXPECT_EQ(loaded[4].SourcePath, "/s/a.txt");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string note = "Stored task entry " + std::to_string(i + 6) + " is damaged and was set aside: " + cases[i].Reason;
    EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note << "\n" << Join(notes, "\n");
  }
  EXPECT_EQ(Root()["pendingTasks"].size(), 5u);
}

// A kind, status or replace choice that is no whole number in range is
// damage, never the default: "zzz" read as 0 ran the task as a copy, and
// 4294967297 as a choice read as 1 replaced a target.
TEST_F(WorkspaceStorage, AStoredTaskWhoseKindIsNoWholeNumberIsSetAsideByName) {
  const Json copy = {{"id", "c"}, {"kind", 0}, {"sourcePath", "/s/a.txt"}, {"itemPaths", {"/s/a.txt"}},
                     {"targetPath", "/d"}};
  const std::string kindRange = "JSON member \"kind\" must be a whole number from -2147483648 to 2147483647.";
  struct TCase {
    const char* Member;
    Json Value;
    std::string Reason;
  } cases[] = {
      {"kind", "zzz", kindRange},
      {"kind", 1.0, kindRange},
      {"kind", nullptr, kindRange},
      {"kind", 4294967297LL, kindRange},
      {"kind", "0", kindRange},
      {"status", "queued", "JSON member \"status\" must be a whole number from 0 to 5."},
      {"status", 6, "JSON member \"status\" must be a whole number from 0 to 5."},
      {"conflictChoices", {4294967297LL}, "JSON member \"conflictChoices\" must be a whole number from 0 to 2."},
      {"conflictChoices", {"1"}, "JSON member \"conflictChoices\" must be a whole number from 0 to 2."},
      {"syncTargetChecks", {{{"existed", true}, {"sizeBytes", 1.5}}},
       "JSON member \"sizeBytes\" must be a whole number from -1 to 9223372036854775807."},
  };
  Json stored = Json::array({copy});
  for (const TCase& c : cases) {
    Json entry = copy;
    entry[c.Member] = c.Value;
    stored.push_back(entry);
  }
  Write(Json{{"pendingTasks", stored}}.dump());
  std::vector<std::string> notes;
  const TTaskEntryArray loaded = Storage::LoadTasks(&notes);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].Kind, TTaskKind::tkCopy);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string note = "Stored task entry " + std::to_string(i + 2) + " is damaged and was set aside: " + cases[i].Reason;
    EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note << "\n" << Join(notes, "\n");
  }
  EXPECT_EQ(Root()["pendingTasks"].size(), 1u);
}

TEST_F(WorkspaceStorage, WindowPlacement) {
  Storage::SaveWindowPlacement({10, 20, 1210, 820});
  EXPECT_EQ(Root()["windowPlacement"], Json::parse(R"({"left": 10, "top": 20, "width": 1200, "height": 800})"));
  TTarvonWindowPlacement placement = Storage::LoadWindowPlacement();
  EXPECT_TRUE(placement.HasValue);
  EXPECT_EQ(placement.Bounds, (TRect{10, 20, 1210, 820}));
  Write(R"({"windowPlacement": {"left": 5, "top": 5, "width": 0, "height": 300}})");
  EXPECT_FALSE(Storage::LoadWindowPlacement().HasValue);
}

TEST(PaneHistoryTrim, KeepsTheLastFiftyAndMovesTheIndex) {
  auto paths = [](int n) {
    TStringArray list;
    for (int i = 0; i < n; ++i) list.push_back("/p" + std::to_string(i));
    return list;
  };
  struct TRow {
    int Count, Index, Size, Expected;
  } rows[] = {{60, 55, 50, 45}, {60, 5, 50, 0}, {3, 7, 3, 2}, {3, -4, 3, 0}};
  for (const TRow& row : rows) {
    const TTarvonPaneHistory h = TrimPaneHistory("p", paths(row.Count), row.Index);
    EXPECT_EQ(static_cast<int>(h.Paths.size()), row.Size);
    EXPECT_EQ(h.CurrentIndex, row.Expected);
    EXPECT_EQ(h.Paths.back(), "/p" + std::to_string(row.Count - 1));
  }
}

// The workspace file and the hotkeys file are links into a dotfile
// manager's folder: a save writes the file each link names and the links
// stay; a dangling link is refused with a message and stays as it is.
TEST_F(WorkspaceStorage, SavesGoThroughALinkedWorkspaceFileAndKeepTheLink) {
  test::WriteTextFile(FDir / "dot/tarvon.json", "{}");
  test::WriteTextFile(FDir / "dot/hotkeys.ini", "[Hotkeys]\n");
  ForceDirectories(FDir / "workspace");
  ASSERT_EQ(::symlink("../dot/tarvon.json", File().c_str()), 0);
  ASSERT_EQ(::symlink("../dot/hotkeys.ini", HotkeysFile().c_str()), 0);

  Storage::SaveBookmarks({{"Docs", "/docs"}});
  THotkeyBindings table = DefaultHotkeyBindings();
  table[8].Key = 0;
  SaveHotkeyBindings(table);
  std::string text;
  ASSERT_TRUE(ReadLinkText(File(), text));
  EXPECT_EQ(text, "../dot/tarvon.json");
  ASSERT_TRUE(ReadLinkText(HotkeysFile(), text));
  EXPECT_EQ(text, "../dot/hotkeys.ini");
  const Json saved = ReadJsonFile(FDir / "dot/tarvon.json");
  EXPECT_TRUE(saved.contains("bookmarks"));
  ASSERT_EQ(Storage::LoadBookmarks().size(), 1u);
  EXPECT_NE(test::ReadTextFile(FDir / "dot/hotkeys.ini").find("[Hotkeys]\n"), std::string::npos);
  EXPECT_NE(test::ReadTextFile(FDir / "dot/hotkeys.ini"), "[Hotkeys]\n");
  struct stat st {};
  ASSERT_EQ(::stat((FDir / "dot/tarvon.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(::unlink((FDir / "dot/tarvon.json").c_str()), 0);
  EXPECT_EQ(test::ErrorOf([&] { Storage::SaveBookmarks({}); }),
            "Cannot write file " + File() + ": it is a link to a file that does not exist");
  ASSERT_TRUE(ReadLinkText(File(), text));
  EXPECT_FALSE(PathExists(FDir / "dot/tarvon.json"));
}

// The workspace file or the hotkeys file is a link to a FIFO or a device
// node: a save is refused by name and the item and the link stay as they are
// (a plain file in /dev/null's place once followed from such a link).
TEST_F(WorkspaceStorage, ASaveThroughALinkToAFifoOrADeviceIsRefused) {
  ForceDirectories(FDir / "workspace");
  const std::function<void()> saveBookmarks = [] { Storage::SaveBookmarks({{"Docs", "/docs"}}); };
  const std::function<void()> saveHotkeys = [] { SaveHotkeyBindings(DefaultHotkeyBindings()); };
  const struct {
    std::string Stored;
    const std::function<void()>& Save;
  } savers[] = {{File(), saveBookmarks}, {HotkeysFile(), saveHotkeys}};
  for (const auto& saver : savers) {
    for (const std::string kind : {"fifo", "device"}) {
      SCOPED_TRACE(saver.Stored + " to a " + kind);
      const std::string item = test::MakeSpecialItem(FDir / ("elsewhere/" + kind), kind);
      ::unlink(saver.Stored.c_str());
      ASSERT_EQ(::symlink(item.c_str(), saver.Stored.c_str()), 0);
      EXPECT_EQ(test::ErrorOf(saver.Save),
                "Cannot write file " + saver.Stored + ": it is a link to " + item + ", which is not a regular file");
      EXPECT_TRUE(test::IsSpecialItem(item, kind));
      std::string text;
      ASSERT_TRUE(ReadLinkText(saver.Stored, text));
      EXPECT_EQ(text, item);
      ::unlink(saver.Stored.c_str());
      if (item != "/dev/null") ::unlink(item.c_str());
    }
  }
}

// A workspace whose output log was stored before lines were cut (a line of
// megabytes) is cut in the file by the first read of any of its parts, so a
// start's other reads, and every later one, read what the window keeps; the
// file's other parts stay as they were.
TEST_F(WorkspaceStorage, AnOutputLogStoredTooBigIsCutInTheFileAtItsFirstRead) {
  Json root = Json::object();
  root["bookmarks"] = Json::array({Json{{"name", "B"}, {"path", FDir.Path()}}});
  root["paneOutputLogs"] = Json::array({Json{{"paneId", "left"}, {"lines", {"a", std::string(10000000, 'x'), "b"}}}});
  root["custom"] = "kept";
  Write(DumpJson(root));
  EXPECT_EQ(Storage::LoadBookmarks().size(), 1u);
  EXPECT_LT(std::filesystem::file_size(File()), 100000u);
  const Json stored = Root();
  EXPECT_EQ(stored["custom"], "kept");
  EXPECT_EQ(stored["bookmarks"], root["bookmarks"]);
  EXPECT_EQ(stored["paneOutputLogs"][0]["lines"].get<TStringArray>(),
            (TStringArray{"a", std::string(kOutputLineKeptBytes, 'x') + "\u2026 " +
                                   std::to_string(10000000 - kOutputLineKeptBytes) + " bytes more",
                          "b"}));
  EXPECT_EQ(Storage::LoadPaneOutputLogs().at(0).Lines, stored["paneOutputLogs"][0]["lines"].get<TStringArray>());
}

// Two windows have panes of the same names and close one after the other:
// each keeps the commands it ran and the output lines it added, whatever the
// other stored meanwhile.
TEST_F(WorkspaceStorage, TwoWindowsKeepEachOthersCommandsAndOutput) {
  Storage::SavePaneCommandHistories({{"left", {"ls", "pwd"}}, {"dyn_9", {"make"}}});
  Storage::SavePaneOutputLogs({{"left", {"l1", "l2"}}});
  // Both windows read the file; neither has the other's pane "dyn_9".
  const std::vector<TTarvonPaneCommandHistory> commandsRead = {{"left", {"ls", "pwd"}}};
  const std::vector<TTarvonPaneOutputLog> outputRead = {{"left", {"l1", "l2"}}};

  // A ran "git status", added a line and opened a pane; B re-ran "pwd" and
  // added two lines, its limit cutting the oldest.
  Storage::SavePaneCommandHistoryChanges(commandsRead, {{"left", {"git status", "ls", "pwd"}}, {"right", {"cal"}}}, 50);
  Storage::SavePaneOutputLogChanges(outputRead, {{"left", {"l1", "l2", "a1"}}}, 3);
  Storage::SavePaneCommandHistoryChanges(commandsRead, {{"left", {"pwd", "ls"}}}, 50);
  Storage::SavePaneOutputLogChanges(outputRead, {{"left", {"l2", "b1", "b2"}}}, 3);

  const auto commands = Storage::LoadPaneCommandHistories();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].PaneId, "left");
  EXPECT_EQ(commands[0].Commands, (TStringArray{"pwd", "git status", "ls"}));
  EXPECT_EQ(commands[1].PaneId, "dyn_9");  // a pane neither window had
  EXPECT_EQ(commands[1].Commands, TStringArray{"make"});
  EXPECT_EQ(commands[2].PaneId, "right");
  const auto output = Storage::LoadPaneOutputLogs();
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output[0].Lines, (TStringArray{"a1", "b1", "b2"}));  // the newest three

  // A window that cleared its log, and one that closed its pane, store none.
  Storage::SavePaneOutputLogChanges({{"left", {"a1", "b1", "b2"}}}, {}, 3);
  EXPECT_TRUE(Storage::LoadPaneOutputLogs().empty());
  Storage::SavePaneCommandHistoryChanges({{"right", {"cal"}}}, {}, 50);
  EXPECT_EQ(Storage::LoadPaneCommandHistories().size(), 2u);
}

// A path the window read from a folder and stored (a bookmark, a pane's
// location, a version's moved folder) names that folder again after a
// restart, whatever blanks or line breaks its names hold: "trail " and
// "trail" are two folders.
TEST_F(WorkspaceStorage, StoredPathsComeBackExactlyAsTheyWereRead) {
  const std::string names[] = {"trail ", " lead", "   ", "line\nbreak", "tab\t", "back\\slash", "caf\xe9 "};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = "/data/" + name, twin = "/data/" + (Trim(name) == name ? name + " " : Trim(name));
    Storage::SaveBookmarks({{"exact", path}, {"twin", twin}});
    const TBookmarkEntryArray bookmarks = Storage::LoadBookmarks();
    ASSERT_EQ(bookmarks.size(), 2u);
    EXPECT_EQ(bookmarks[0].Path, path);
    EXPECT_EQ(bookmarks[1].Path, twin);

    Storage::SavePaneLocations({{"pane_local_left", path}});
    ASSERT_EQ(Storage::LoadPaneLocations().size(), 1u);
    EXPECT_EQ(Storage::LoadPaneLocations()[0].Path, path);

    TTarvonAppSettings s = DefaultAppSettings();
    StoreSnapshotPathRemap(s, path, path + "-moved");
    StoreSnapshotPathRemap(s, twin, twin + "-elsewhere");
    SaveWhole(s);
    const TTarvonAppSettings loaded = Storage::LoadAppSettings();
    EXPECT_EQ(FindSnapshotPathRemap(loaded, path), path + "-moved");
    EXPECT_EQ(FindSnapshotPathRemap(loaded, twin), twin + "-elsewhere");
  }
}

// Commands and their output keep no password of an address: one an earlier
// version stored (a raw "/" in it too) comes back without it and the file
// forgets it at that first read, and a save never writes one. Text whose
// addresses hold no user info by the URL grammar (an IPv6 host, an "@" after
// the host and its port, or in another word) comes back as stored, and a
// file holding only such text is read without being written.
TEST_F(WorkspaceStorage, StoredCommandsAndOutputLoseTheirPasswordsOnly) {
  const std::string untouched = R"({
  "paneCommandHistories": [{"paneId": "pane_local_left", "commands": [
    "echo \"get http://[::1]:30350/f.txt -u ann@x\" > v6.txt",
    "echo see http://example.org:fun and mail a@b.c",
    "curl http://[fd00::10]:8443/r.pdf?by=ann@corp.example/x.pdf",
    "curl ftp://u:99/w@h/f"]}],
  "paneOutputLogs": [{"paneId": "pane_local_left", "lines": ["ssh://git@[2001:db8::1]/r.git a@b", "http://h:8080/a@b"]}]
})";
  Write(untouched);
  EXPECT_EQ(Storage::LoadPaneCommandHistories().at(0).Commands,
            (TStringArray{"echo \"get http://[::1]:30350/f.txt -u ann@x\" > v6.txt",
                          "echo see http://example.org:fun and mail a@b.c",
                          "curl http://[fd00::10]:8443/r.pdf?by=ann@corp.example/x.pdf", "curl ftp://u:99/w@h/f"}));
  EXPECT_EQ(Storage::LoadPaneOutputLogs().at(0).Lines,
            (TStringArray{"ssh://git@[2001:db8::1]/r.git a@b", "http://h:8080/a@b"}));
  EXPECT_EQ(Read(), untouched);

  Write(R"({"paneCommandHistories": [{"paneId": "pane_local_left",
                                      "commands": ["curl ftp://u:it's\"{@h/f", "ls", "curl ftp://u:pa/ss@h/f"]}],
            "paneOutputLogs": [{"paneId": "pane_local_left", "lines": ["> echo \"sftp://ann:a@b@[::1]/x\""]}]})");
  EXPECT_EQ(Storage::LoadPaneCommandHistories().at(0).Commands, (TStringArray{"curl ftp://u@h/f", "ls", "curl ftp://u@h/f"}));
  EXPECT_EQ(Storage::LoadPaneOutputLogs().at(0).Lines, TStringArray{"> echo \"sftp://ann@[::1]/x\""});
  std::string file = Read();
  EXPECT_EQ(file.find("it's"), std::string::npos) << file;
  EXPECT_EQ(file.find("pa/ss"), std::string::npos) << file;
  EXPECT_EQ(file.find("a@b@"), std::string::npos) << file;
  Storage::SavePaneCommandHistories({{"pane_local_left", {"echo ftp://u:p@w@h/x d@e"}}});
  Storage::SavePaneOutputLogs({{"pane_local_left", {"ftp://u:p%2Fw@h"}}});
  file = Read();
  EXPECT_NE(file.find("echo ftp://u@h/x d@e"), std::string::npos) << file;
  EXPECT_EQ(file.find("p@w"), std::string::npos) << file;
  EXPECT_EQ(file.find("p%2Fw"), std::string::npos) << file;
}

// An address stored with its user name and password by an earlier version
// comes back without them, and the file forgets them at that first read.
TEST_F(WorkspaceStorage, StoredAddressesLoseTheirUserInfo) {
  Write(R"({"bookmarks": [{"name": "Box", "path": "ftp://u:secretpw@127.0.0.1:2121/dir"},
                           {"name": "Local", "path": "/data/a@b"}],
            "paneLocations": [{"paneId": "pane_local_left", "path": "sftp://ann:pw2@host/srv"}]})");
  const TBookmarkEntryArray bookmarks = Storage::LoadBookmarks();
  ASSERT_EQ(bookmarks.size(), 2u);
  EXPECT_EQ(bookmarks[0].Path, "ftp://127.0.0.1:2121/dir");
  EXPECT_EQ(bookmarks[1].Path, "/data/a@b");
  EXPECT_EQ(Storage::LoadPaneLocations().at(0).Path, "sftp://host/srv");
  const std::string file = Read();
  EXPECT_EQ(file.find("secretpw"), std::string::npos) << file;
  EXPECT_EQ(file.find("pw2"), std::string::npos) << file;
  EXPECT_NE(file.find("/data/a@b"), std::string::npos) << file;
}
