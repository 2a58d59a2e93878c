#include "tarvon3/sync/DirectorySync.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/tasks/TaskWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

constexpr std::time_t kNoon = 1704110400;  // 2024-01-01 12:00:00 UTC

void SetTime(const std::string& path, std::time_t time) {
  const timespec times[2] = {{time, 0}, {time, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Two trees that differ in every way a sync meets: missing files and folders,
// a changed file, an equal file with another time, names that differ only in
// case, links out of the tree on both sides, ZIP files, and a file that only
// the target has.
class DirectorySyncTest : public ::testing::Test {
protected:
  void SetUp() override {
    File("outside/secret.txt", "outside the tree");
    File("src/same.txt", "same");
    File("dst/same.txt", "same");
    File("src/changed.txt", "new content");
    File("dst/changed.txt", "old");
    File("src/touched.txt", "equal");
    File("dst/touched.txt", "equal", kNoon - 86400);
    File("src/Readme.txt", "read me");
    File("dst/README.txt", "READ ME");
    File("src/only.txt", "only in the source");
    File("src/newdir/a.txt", "a");
    File("src/newdir/sub/b.txt", "b");
    File("src/both/inner.txt", "inner");
    File("src/both/kept.txt", "kept");
    File("dst/both/kept.txt", "kept");
    File("src/both2/x.txt", "x");
    File("dst/extra.txt", "only in the target");
    CreateZipFromPaths({D("src/only.txt")}, D("src/archive.zip"));
    CreateZipFromPaths({D("src/same.txt")}, D("dst/archive.zip"));
    CreateZipFromPaths({D("src/changed.txt")}, D("src/new.zip"));
    for (const char* zip : {"src/archive.zip", "dst/archive.zip", "src/new.zip"}) SetTime(D(zip), kNoon);
    Link(D("outside"), "dst/both2");
    Link(D("outside"), "src/link-dir");
    Link(D("outside/secret.txt"), "src/link-file.txt");
    Link(D("outside/secret.txt"), "src/newdir/escape.txt");
  }

  std::string D(const std::string& name) const { return FDir / name; }
  void File(const std::string& name, const std::string& text, std::time_t time = kNoon) {
    test::WriteTextFile(D(name), text);
    SetTime(D(name), time);
  }
  void Link(const std::string& to, const std::string& name) { ASSERT_EQ(::symlink(to.c_str(), D(name).c_str()), 0); }

  TSyncPreviewItemArray Preview(bool missing, bool changed) {
    TTarvonDirectorySyncOptions options;
    options.IncludeMissing = missing;
    options.IncludeChanged = changed;
    TDirectorySyncComparer comparer(options);
    return comparer.Collect(D("src"), D("dst"));
  }
  std::vector<std::string> Rows(const TSyncPreviewItemArray& items) const {
    std::vector<std::string> rows;
    for (const TSyncPreviewItem& item : items) {
      EXPECT_EQ(item.SourcePath.rfind(D("src/"), 0), 0u) << item.SourcePath;
      EXPECT_EQ(item.TargetPath.rfind(D("dst/"), 0), 0u) << item.TargetPath;
      rows.push_back(item.ActionText + ": " + item.SourcePath.substr(D("src/").size()) + " -> " +
                     item.TargetPath.substr(D("dst/").size()));
    }
    return rows;
  }

  test::TTempDir FDir;
};

}  // namespace

TEST_F(DirectorySyncTest, PreviewPlansMissingAndChangedItemsInListingOrder) {
  const std::vector<std::string> all = {
      "Overwrite changed file: archive.zip -> archive.zip",  // a ZIP file is compared as a file
      "Copy missing file: both/inner.txt -> both/inner.txt",
      "Conflict: link: both2 -> both2",  // the target's link blocks the folder: shown, never entered
      "Copy missing link: link-dir -> link-dir",  // carried as a link, not followed
      "Copy missing file: new.zip -> new.zip",
      "Copy missing folder: newdir -> newdir",  // planned whole, not entered
      "Overwrite changed file: changed.txt -> changed.txt",
      "Copy missing link: link-file.txt -> link-file.txt",
      "Copy missing file: only.txt -> only.txt",
      "Copy missing file: Readme.txt -> Readme.txt",  // README.txt is another name
      "Overwrite changed file: touched.txt -> touched.txt",  // same bytes, another time
  };
  struct TRow {
    bool Missing, Changed;
    std::vector<std::string> Expected;
  };
  const TRow rows[] = {
      {true, true, all},
      {true, false, {all[1], all[2], all[3], all[4], all[5], all[7], all[8], all[9]}},
      {false, true, {all[0], all[2], all[6], all[10]}},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(Rows(Preview(row.Missing, row.Changed)), row.Expected) << row.Missing << row.Changed;
}

TEST_F(DirectorySyncTest, ProgressCountsWhatWasCompared) {
  TDirectorySyncComparer comparer({});
  const TSyncPreviewItemArray items = comparer.Collect(D("src"), D("dst"));
  const TSyncProgress progress = comparer.Progress();
  // src has 12 entries (links included) and both/ two more; newdir is not entered.
  EXPECT_EQ(progress.Visited, 14);
  EXPECT_EQ(progress.Discovered, 14 + 2);  // each listing holds its parent link
  EXPECT_EQ(progress.Planned, static_cast<std::int32_t>(items.size()));
  EXPECT_TRUE(progress.CurrentPath.empty());

  TDirectorySyncComparer cancelled({});
  cancelled.RequestCancel();
  EXPECT_EQ(test::ErrorOf([&] { cancelled.Collect(D("src"), D("dst")); }), "Sync preview cancelled.");
}

namespace {

void SetExactTime(const std::string& path, std::time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Runs the items as the main window queues them: conflicts left out, each
// item with the check of its target.
std::vector<TTaskProgressReport> RunSyncTask(const TSyncPreviewItemArray& items, const std::string& targetFolder) {
  TTaskEntry task;
  task.Id = "sync-1";
  task.Kind = TTaskKind::tkSync;
  task.TargetPath = targetFolder;
  for (const TSyncPreviewItem& item : items) {
    if (IsSyncConflict(item)) continue;
    task.ItemPaths.push_back(item.SourcePath);
    task.ResolvedTargetPaths.push_back(item.TargetPath);
    task.SyncTargetChecks.push_back(item.TargetCheck);
  }
  std::vector<TTaskProgressReport> reports;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { reports.push_back(report); };
  TBackgroundTaskWorker(task, hooks).Execute();
  return reports;
}

}  // namespace

TEST_F(DirectorySyncTest, ACommittedSyncMakesTheTargetMatchAndDeletesNothing) {
  const std::vector<TTaskProgressReport> reports = RunSyncTask(Preview(true, true), D("dst"));
  ASSERT_EQ(reports.back().Status, TTaskStatus::tsCompleted) << reports.back().LastError;

  // Only the conflict stays: the target's link where the source has a folder.
  EXPECT_EQ(Rows(Preview(true, true)), std::vector<std::string>{"Conflict: link: both2 -> both2"});
  EXPECT_EQ(test::ReadTextFile(D("dst/changed.txt")), "new content");
  EXPECT_EQ(test::ReadTextFile(D("dst/Readme.txt")), "read me");
  EXPECT_EQ(test::ReadTextFile(D("dst/README.txt")), "READ ME");
  EXPECT_EQ(test::ReadTextFile(D("dst/extra.txt")), "only in the target");
  EXPECT_EQ(test::ReadTextFile(D("dst/newdir/sub/b.txt")), "b");
  EXPECT_TRUE(FileExists(D("dst/new.zip")));
  // Links arrive as links, with their text; none was followed or written through.
  for (const char* link : {"link-dir", "link-file.txt", "newdir/escape.txt"}) {
    std::string text;
    EXPECT_TRUE(ReadLinkText(D(std::string("dst/") + link), text)) << link;
    EXPECT_TRUE(SameLinkText(D(std::string("src/") + link), D(std::string("dst/") + link))) << link;
  }
  EXPECT_FALSE(PathExists(D("outside/x.txt")));
  EXPECT_EQ(test::LocalTreeListing(D("outside")), std::vector<std::string>{"secret.txt=outside the tree"});
  EXPECT_EQ(test::ReadTextFile(D("outside/secret.txt")), "outside the tree");
}


TEST(DirectorySyncTimes, SameSizeEditsWithinOneMinuteAreChangedAndAnExactCopyIsNot) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "src/a.txt", "new text");
  test::WriteTextFile(dir / "dst/a.txt", "old text");
  SetExactTime(dir / "src/a.txt", kNoon + 20, 500);
  SetExactTime(dir / "dst/a.txt", kNoon + 20, 400);  // the same minute and second, the same size
  TDirectorySyncComparer comparer({});
  const TSyncPreviewItemArray items = comparer.Collect(dir / "src", dir / "dst");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].ActionText, kSyncOverwriteChangedFile);

  ASSERT_EQ(RunSyncTask(items, dir / "dst").back().Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(test::ReadTextFile(dir / "dst/a.txt"), "new text");
  // The copy keeps the exact time, so the next comparison finds nothing.
  EXPECT_TRUE(TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst").empty());
}

TEST(DirectorySyncRun, TheTaskChecksThePlanAgainAndOneFailedItemDoesNotStopTheRest) {
  test::TTempDir dir;
  for (const char* name : {"appears.txt", "b-vanishes.txt", "changes.txt", "later.txt", "folder/in.txt"})
    test::WriteTextFile(dir / ("src/" + std::string(name)), std::string("source ") + name);
  test::WriteTextFile(dir / "dst/changes.txt", "old");
  ForceDirectories(dir / "dst/folder");
  const TSyncPreviewItemArray items = TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst");
  ASSERT_EQ(items.size(), 5u);

  // After the preview: a file appears where a missing one was planned, the
  // changed target is edited again, a source goes away, a folder appears.
  test::WriteTextFile(dir / "dst/appears.txt", "written meanwhile");
  test::WriteTextFile(dir / "dst/changes.txt", "edited meanwhile");
  ASSERT_EQ(::unlink((dir / "src/b-vanishes.txt").c_str()), 0);
  const std::vector<TTaskProgressReport> reports = RunSyncTask(items, dir / "dst");

  // The row counts and shows what arrived, not the items it went past.
  const TTaskProgressReport& last = reports.back();
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.CompletedItems, 2);
  EXPECT_EQ(last.ProgressPercent, 40);
  EXPECT_EQ(last.DetailText, "Synced 2 of 5 item(s)");
  EXPECT_EQ(last.LastError.rfind("3 of 5 item(s) were not synced: Skipped " + (dir / "dst/appears.txt") +
                                     ": it appeared after the preview. ",
                                 0),
            0u)
      << last.LastError;
  EXPECT_NE(last.LastError.find("b-vanishes.txt"), std::string::npos) << last.LastError;
  EXPECT_NE(last.LastError.find("Skipped " + (dir / "dst/changes.txt") + ": it changed after the preview."),
            std::string::npos)
      << last.LastError;
  EXPECT_EQ(test::ReadTextFile(dir / "dst/appears.txt"), "written meanwhile");
  EXPECT_EQ(test::ReadTextFile(dir / "dst/changes.txt"), "edited meanwhile");
  EXPECT_FALSE(PathExists(dir / "dst/b-vanishes.txt"));
  // The items after the failed one were copied.
  EXPECT_EQ(test::ReadTextFile(dir / "dst/later.txt"), "source later.txt");
  EXPECT_EQ(test::ReadTextFile(dir / "dst/folder/in.txt"), "source folder/in.txt");
}

// A file the preview saw missing that another program writes in the instant
// after the task's look at its name, before the copy begins, is left as that
// program made it and the item fails naming it; the sync goes on.
TEST(DirectorySyncRun, AFileWrittenRightAfterTheLookAtItsFreeNameIsLeft) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "src/a.txt", "source a");
  test::WriteTextFile(dir / "src/b.txt", "source b");
  ForceDirectories(dir / "dst");
  const TSyncPreviewItemArray items = TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst");
  ASSERT_EQ(items.size(), 2u);
  RunOnceAfterTheTargetCheck([&] { test::WriteTextFile(dir / "dst/a.txt", "another program's"); });
  const std::vector<TTaskProgressReport> reports = RunSyncTask(items, dir / "dst");
  RunOnceAfterTheTargetCheck(nullptr);
  const TTaskProgressReport& last = reports.back();
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_NE(last.LastError.find(AppearedAfterQueuedText(dir / "dst/a.txt")), std::string::npos) << last.LastError;
  EXPECT_EQ(test::ReadTextFile(dir / "dst/a.txt"), "another program's");
  EXPECT_EQ(test::ReadTextFile(dir / "dst/b.txt"), "source b");
}

// A changed file the preview chose to overwrite is replaced only as the
// run's check found it: what another program writes into it, or puts under
// its name, right after that check stays, named.
TEST(DirectorySyncRun, AFileChangedRightAfterTheCheckOfItsOverwriteIsLeft) {
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> writers = {
      {"written into", [](const std::string& path) { AppendToFile(path, ", and another program's"); }},
      {"put under its name",
       [](const std::string& path) {
         test::WriteTextFile(path + ".new", "another program's file");
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       }},
  };
  for (const auto& [how, write] : writers) {
    SCOPED_TRACE(how);
    test::TTempDir dir;
    test::WriteTextFile(dir / "src/a.txt", "source a, longer");
    test::WriteTextFile(dir / "src/b.txt", "source b, longer");
    test::WriteTextFile(dir / "dst/a.txt", "old a");
    test::WriteTextFile(dir / "dst/b.txt", "old b");
    const TSyncPreviewItemArray items = TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst");
    ASSERT_EQ(items.size(), 2u);
    const std::string target = dir / "dst/a.txt";
    const std::string before = test::ReadTextFile(target);
    std::string written;
    RunOnceAfterTheTargetCheck([&] {
      write(target);
      written = test::ReadTextFile(target);
    });
    const TTaskProgressReport last = RunSyncTask(items, dir / "dst").back();
    RunOnceAfterTheTargetCheck(nullptr);
    ASSERT_NE(written, before);
    EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
    EXPECT_NE(last.LastError.find("a.txt"), std::string::npos) << last.LastError;
    EXPECT_EQ(test::ReadTextFile(target), written);
    EXPECT_EQ(test::ReadTextFile(dir / "dst/b.txt"), "source b, longer");
  }
}

// A target folder that becomes a link between the preview and the run,
// at any depth, is never written through: the item is skipped and named.
TEST(DirectorySyncRun, ATargetFolderSwappedForALinkAfterThePreviewIsNotWrittenThrough) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "src/d/x.txt", "copy missing file");
  test::WriteTextFile(dir / "src/d/e/y.txt", "deeper");
  test::WriteTextFile(dir / "src/d/e/newdir/z.txt", "a missing folder");
  test::WriteTextFile(dir / "src/f/w.txt", "beside a folder that became a file link");
  test::WriteTextFile(dir / "src/ok.txt", "not affected");
  ForceDirectories(dir / "dst/d/e");
  ForceDirectories(dir / "dst/f");
  ForceDirectories(dir / "outside");
  test::WriteTextFile(dir / "outside-file", "a file outside");
  const TSyncPreviewItemArray items = TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst");
  ASSERT_EQ(items.size(), 5u);

  // dst/d is swapped for a link to a folder outside, which holds e/ as well;
  // dst/f for a link to a file.
  ASSERT_EQ(::rename((dir / "dst/d").c_str(), (dir / "was-d").c_str()), 0);
  ForceDirectories(dir / "outside/e");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "dst/d").c_str()), 0);
  ASSERT_EQ(::rename((dir / "dst/f").c_str(), (dir / "was-f").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside-file").c_str(), (dir / "dst/f").c_str()), 0);
  const TTaskProgressReport last = RunSyncTask(items, dir / "dst").back();

  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.ProgressPercent, 20);
  EXPECT_EQ(last.DetailText, "Synced 1 of 5 item(s)");
  EXPECT_EQ(last.LastError.rfind("4 of 5 item(s) were not synced: ", 0), 0u) << last.LastError;
  for (const char* item : {"d/x.txt", "d/e/y.txt", "d/e/newdir"})  // the first three reasons are shown
    EXPECT_NE(last.LastError.find("Skipped " + (dir / "dst/") + item + ": " + (dir / "dst/d") +
                                  " is no longer a real folder (it is a link or a file now)."),
              std::string::npos)
        << item << "\n" << last.LastError;
  EXPECT_NE(last.LastError.find("(and 1 more)"), std::string::npos) << last.LastError;
  EXPECT_EQ(test::LocalTreeListing(dir / "outside"), (std::vector<std::string>{"e/"}));
  EXPECT_EQ(test::ReadTextFile(dir / "outside-file"), "a file outside");
  EXPECT_EQ(test::ReadTextFile(dir / "dst/ok.txt"), "not affected");
}

TEST(DirectorySyncRun, AFileAndAFolderOfOneNameAreAConflictThatIsNeverCopied) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "src/clash", "a file in the source");
  test::WriteTextFile(dir / "dst/other/clash.txt", "");
  test::WriteTextFile(dir / "dst/clash/keep.txt", "a folder in the target");
  test::WriteTextFile(dir / "src/other/clash.txt/inner.txt", "a folder in the source");
  test::WriteTextFile(dir / "src/z-after.txt", "after the conflicts");
  const TSyncPreviewItemArray items = TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst");
  std::vector<std::string> rows;
  for (const TSyncPreviewItem& item : items)
    rows.push_back(item.ActionText + ": " + item.SourcePath.substr(dir.Path().size()));
  EXPECT_EQ(rows, (std::vector<std::string>{"Conflict: file and folder: /src/other/clash.txt",
                                            "Conflict: file and folder: /src/clash",
                                            "Copy missing file: /src/z-after.txt"}));
  EXPECT_TRUE(IsSyncConflict(items[0]));

  ASSERT_EQ(RunSyncTask(items, dir / "dst").back().Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(test::ReadTextFile(dir / "dst/clash/keep.txt"), "a folder in the target");
  EXPECT_EQ(test::ReadTextFile(dir / "dst/other/clash.txt"), "");
  EXPECT_EQ(test::ReadTextFile(dir / "dst/z-after.txt"), "after the conflicts");
}

TEST_F(DirectorySyncTest, APatchZipHoldsExactlyTheSelectedItemsAtTheirRelativePaths) {
  const TSyncPreviewItemArray items = Preview(true, true);
  // both/inner.txt, link-dir, newdir, Readme.txt: a ZIP holds no links, and says so.
  const TSyncPreviewItemArray selected = {items[1], items[3], items[5], items[9]};
  ASSERT_EQ(selected[1].ActionText, kSyncCopyMissingLink);
  ForceDirectories(D("out"));
  test::WriteTextFile(D("out/patch.zip"), "an older patch");
  // Without the person's leave the older patch stays; with it, it is replaced.
  EXPECT_EQ(test::ErrorOf([&] { CreatePatchZip(selected, D("src") + "/", D("out/patch.zip")); }),
            "The patch ZIP could not be created. The target already exists: " + D("out/patch.zip"));
  EXPECT_EQ(test::ReadTextFile(D("out/patch.zip")), "an older patch");
  const TTreeCopyResult leftOut =
      CreatePatchZip(selected, D("src") + "/", D("out/patch.zip"), LocalItemIdentity(D("out/patch.zip")));
  // link-dir, selected, and newdir/escape.txt inside the selected folder.
  EXPECT_EQ(leftOut.LinksLeftOut, 2u);
  EXPECT_EQ(PatchZipLeftOutText(leftOut), " (2 link(s) left out: a ZIP archive holds no links)");

  const TProcessResult check = RunProcess("unzip", {"-t", D("out/patch.zip")});
  EXPECT_EQ(check.ExitCode, 0) << check.StdOut;
  const TProcessResult list = RunProcess("unzip", {"-Z1", D("out/patch.zip")});
  ASSERT_EQ(list.ExitCode, 0);
  std::vector<std::string> names;
  for (const std::string& line : Split(list.StdOut, '\n'))
    if (!line.empty()) names.push_back(line);
  std::sort(names.begin(), names.end());
  // A selected folder comes with its folders' own entries; a file's folder does not.
  EXPECT_EQ(names, (std::vector<std::string>{"Readme.txt", "both/inner.txt", "newdir/", "newdir/a.txt", "newdir/sub/",
                                             "newdir/sub/b.txt"}));
  // Written under a temporary name and renamed: nothing else is left beside it.
  EXPECT_FALSE(PathExists(D("out/patch.tmpzip")));
}

// A selected folder holding a FIFO and a link: the ZIP holds neither, and
// the status line counts both, as a copy's row counts what it left out.
TEST_F(DirectorySyncTest, APatchZipCountsWhatItLeftOutOfAFolder) {
  test::WriteTextFile(D("src/odd {a,b}/a.txt"), "a");
  ASSERT_EQ(::mkfifo(D("src/odd {a,b}/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("a.txt", D("src/odd {a,b}/ln").c_str()), 0);
  ForceDirectories(D("out"));
  const TTreeCopyResult leftOut =
      CreatePatchZip({{kSyncCopyMissingFile, D("src/odd {a,b}"), D("dst/odd {a,b}")}}, D("src"), D("out/odd.zip"));
  EXPECT_EQ(leftOut.LinksLeftOut, 1u);
  EXPECT_EQ(leftOut.Skipped.Fifos, 1u);
  EXPECT_EQ(PatchZipLeftOutText(leftOut), " (1 link(s) and 1 FIFO(s) left out: a ZIP archive holds only files and folders)");
  const TProcessResult list = RunProcess("unzip", {"-Z1", D("out/odd.zip")});
  ASSERT_EQ(list.ExitCode, 0);
  EXPECT_EQ(list.StdOut, "odd {a,b}/\nodd {a,b}/a.txt\n");
}

TEST_F(DirectorySyncTest, APatchZipRefusesWhatItCannotPackAndLeavesTheTargetAlone) {
  test::WriteTextFile(D("out/patch.zip"), "an older patch");
  struct TRow {
    TSyncPreviewItemArray Items;
    std::string Root;
    std::string Error;
  };
  ASSERT_EQ(::mkfifo(D("src/pipe").c_str(), 0600), 0);
  const TRow rows[] = {
      {{{kSyncCopyMissingFile, D("src/gone.txt"), D("dst/gone.txt")}}, D("src"),
       "A selected source item is no longer available: " + D("src/gone.txt")},
      {{{kSyncCopyMissingFile, D("src/pipe"), D("dst/pipe")}}, D("src"),
       "A selected source item is not a regular file or a folder: " + D("src/pipe")},
      {{{kSyncCopyMissingLink, D("src/link-file.txt"), D("dst/link-file.txt")}}, D("src"),
       "There was nothing to include in the patch ZIP: a ZIP archive holds no links (1 selected)."},
      {{{kSyncCopyMissingFile, D("outside/secret.txt"), D("dst/secret.txt")}}, D("src"),
       "A selected source item is not inside the source folder " + D("src") + ": " + D("outside/secret.txt")},
      {{}, D("src"), "There was nothing to include in the patch ZIP."},
      {{{kSyncCopyMissingFile, "s3:/store/file/a.txt", ""}}, "s3:/store/root",
       "Patch ZIP creation currently supports local source directories only."},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(test::ErrorOf([&] { CreatePatchZip(row.Items, row.Root, D("out/patch.zip")); }), row.Error);
  EXPECT_EQ(test::ReadTextFile(D("out/patch.zip")), "an older patch");
  EXPECT_EQ(test::ErrorOf([&] { CreateZipFromItems({{D("src/only.txt"), "../only.txt"}}, D("out/x.zip"), true); }),
            "The ZIP entry name \"../only.txt\" is not a relative path.");
}

TEST_F(DirectorySyncTest, RootsThatContainEachOtherAreRefused) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  Link(D("src"), "dst/alias");
  struct TRow {
    std::string Source, Target;
    bool Refused;
  };
  const TRow rows[] = {
      {D("src"), D("dst"), false},
      {D("src"), D("src"), true},
      {D("src"), D("src/both"), true},
      {D("src/both"), D("src") + "/", true},
      {D("dst/alias"), D("src/newdir"), true},  // through a link
      {D("src/newdir"), D("src/both"), false},
      {"s3:/store/prefix/a%2f", "s3:/store/prefix/a%2fb%2f", true},
      {"s3:/store/prefix/a%2fb%2f", "s3:/store/root", true},
      {"s3:/store/prefix/a%2f", "s3:/store/prefix/ab%2f", false},
      {"s3:/store/prefix/a%2f", "s3:/other/prefix/a%2f", false},
      {D("src"), "s3:/store/root", false},
  };
  for (const TRow& row : rows) {
    const std::string error = test::ErrorOf([&] { RequireSeparateSyncRoots(row.Source, row.Target); });
    EXPECT_EQ(!error.empty(), row.Refused) << row.Source << " / " << row.Target << ": " << error;
    if (row.Refused) {
      EXPECT_NE(error.find("must not contain each other"), std::string::npos);
    }
  }
}

TEST(DirectorySyncRules, SyncableFoldersAndChangedEntries) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "a.zip", "PK");
  const std::pair<std::string, bool> paths[] = {
      {dir.Path(), true}, {" " + dir.Path() + " ", true}, {dir / "missing", false}, {dir / "a.zip", false},
      {dir / "a.zip::zip::", false}, {"", false}, {"::drives", false}, {"::search-results", false},
      {"gdrive:/account/root", false}, {"db:/root", false}, {"s3:/store/root", true}, {"ftp:/site/dir/x", true},
      {"sftp:/site/root", true}, {"relative", false},
  };
  for (const auto& [path, syncable] : paths) EXPECT_EQ(IsSyncableDirectoryPath(path), syncable) << path;

  auto entry = [](std::int64_t size, const std::string& sizeText, const std::string& time) {
    TFileEntry e;
    e.SizeBytes = size;
    e.SizeText = sizeText;
    e.ModifiedAt = time;
    return e;
  };
  auto exact = [&](std::int64_t size, std::int64_t ns) {
    TFileEntry e = entry(size, "10 B", "2024-01-01 12:00");
    e.ModifiedTimeNs = ns;
    return e;
  };
  struct TRow {
    TFileEntry Source, Target;
    bool Differ;
  };
  const TRow rows[] = {
      {entry(10, "10 B", "2024-01-01 12:00"), entry(10, "10 B", " 2024-01-01 12:00 "), false},
      {entry(10, "10 B", "2024-01-01 12:00"), entry(11, "10 B", "2024-01-01 12:00"), true},
      {entry(10, "10 B", "2024-01-01 12:00"), entry(10, "10 B", "2024-01-01 12:01"), true},
      {entry(10, "x", "Jan 1"), entry(10, "y", "JAN 1"), false},  // sizes known: the texts do not count
      {entry(-1, "1 KB", "Jan 1"), entry(10, " 1 KB", "jan 1"), false},
      {entry(-1, "1 KB", "Jan 1"), entry(10, "2 KB", "Jan 1"), true},
      {entry(-1, "1 KB", "Jan 1"), entry(-1, "1 KB", "Jan 2"), true},
      // Exact times on both sides decide, to the nanosecond; a whole second
      // on either side (a file system that keeps no fraction) to the second.
      {exact(10, 1'000'000'000'100), exact(10, 1'000'000'000'100), false},
      {exact(10, 1'000'000'000'100), exact(10, 1'000'000'000'200), true},
      {exact(10, 1'000'000'000'100), exact(10, 1'000'000'000'000), false},
      {exact(10, 1'000'000'000'100), exact(10, 1'001'000'000'000), true},
      {exact(10, 1'000'000'000'100), entry(10, "10 B", "2024-01-01 12:00"), false},  // texts when one is unknown
  };
  for (const TRow& row : rows)
    EXPECT_EQ(EntriesDifferForSync(row.Source, row.Target), row.Differ)
        << row.Source.SizeText << " " << row.Source.ModifiedAt << " / " << row.Target.SizeText;
}

// Links of every shape are carried as links between local folders, never
// followed; a link in the target that blocks an item is shown as a conflict;
// folders that differ only by links never show "nothing to do".
TEST(DirectorySyncLinks, LinksAreCarriedAsLinksAndATargetLinkBlockingAnItemIsAConflict) {
  test::TTempDir dir;
  const auto link = [&](const std::string& text, const std::string& name) {
    ASSERT_EQ(::symlink(text.c_str(), (dir / name).c_str()), 0) << name;
  };
  ForceDirectories(dir / "src/sub");
  ForceDirectories(dir / "dst");
  ForceDirectories(dir / "outside");
  test::WriteTextFile(dir / "outside/keep.txt", "outside");
  link("sub", "src/relative");                   // to a folder inside, relative
  link(dir / "outside", "src/absolute");         // to a folder outside
  link("nowhere", "src/dangling");
  link("..", "src/sub/up");                      // to an ancestor, inside a missing folder
  ASSERT_EQ(::mkfifo((dir / "src/sub/pipe").c_str(), 0600), 0);  // left out of the copy, and said
  link("same", "src/equal");                     // the same link on both sides
  link("same", "dst/equal");
  link("new", "src/repointed");                  // another text in the target
  link("old", "dst/repointed");
  link(dir / "outside/keep.txt", "src/blocked"); // a link where the target has a file
  test::WriteTextFile(dir / "dst/blocked", "a file of the target");
  test::WriteTextFile(dir / "src/a.txt", "a file the target's link blocks");
  link(dir / "outside/keep.txt", "dst/a.txt");
  TSyncPreviewItemArray items = TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst");
  std::vector<std::string> rows;
  for (const TSyncPreviewItem& item : items)
    rows.push_back(item.ActionText + ": " + item.SourcePath.substr((dir / "src/").size()));
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "Conflict: link: a.txt",
                      "Conflict: link: blocked",
                      "Conflict: link: repointed",
                      "Copy missing folder: sub",
                      "Copy missing link: absolute",
                      "Copy missing link: dangling",
                      "Copy missing link: relative",
                  }));
  EXPECT_EQ(std::count_if(items.begin(), items.end(), IsSyncConflict), 3);

  items.erase(std::remove_if(items.begin(), items.end(), IsSyncConflict), items.end());
  const TTaskProgressReport last = RunSyncTask(items, dir / "dst").back();
  EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
  EXPECT_EQ(last.DetailText, "Completed (1 FIFO skipped)");
  EXPECT_TRUE(last.KeepUntilDismissed);
  for (const char* name : {"relative", "absolute", "dangling", "sub/up", "equal"})
    EXPECT_TRUE(SameLinkText(dir / (std::string("src/") + name), dir / (std::string("dst/") + name))) << name;
  std::string text;
  EXPECT_TRUE(ReadLinkText(dir / "dst/repointed", text));
  EXPECT_EQ(text, "old");
  EXPECT_EQ(test::ReadTextFile(dir / "dst/blocked"), "a file of the target");
  EXPECT_EQ(test::LocalTreeListing(dir / "outside"), std::vector<std::string>{"keep.txt=outside"});
  EXPECT_EQ(test::ReadTextFile(dir / "outside/keep.txt"), "outside");
  // What still differs is still shown (the FIFO, which the comparer would
  // list, is gone first: the three conflicts are the point here).
  ASSERT_EQ(::unlink((dir / "src/sub/pipe").c_str()), 0);
  EXPECT_EQ(TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst").size(), 3u);
}

// A source folder that cannot be read fails the preview by name, where it
// listed as empty and its items were left out without a word.
TEST(DirectorySyncLinks, AnUnreadableSourceFolderIsNamedNeverPassedOver) {
  test::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  test::WriteTextFile(dir / "src/locked/a.txt", "behind a closed door");
  ForceDirectories(dir / "dst/locked");
  for (const char* folder : {"src", "dst", "dst/locked"}) ASSERT_EQ(::chmod((dir / folder).c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "src/locked").c_str(), 0700), 0);
  // Root reads every folder: the comparison runs as nobody.
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  const std::string error = test::ErrorOf([&] { TDirectorySyncComparer({}).Collect(dir / "src", dir / "dst"); });
  if (root) ::setfsuid(0);
  EXPECT_EQ(error, "Cannot read the folder " + (dir / "src/locked") + ": Permission denied");
}
