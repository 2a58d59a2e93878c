#include "tarvon3/tasks/TaskWorker.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/LocationPaths.h"

#include "base/AsideFolders.h"
#include "base/EntryMoves.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/ItemIdentity.h"
#include "base/RunMarks.h"
#include "base/Strings.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

class TaskWorkerTest : public ::testing::Test {
protected:
  // Runs the task on this thread and keeps every report.
  TTaskProgressReport Run(TTaskEntry task) {
    task.Id = "task-1";
    task.TotalItems = static_cast<std::int32_t>(task.ItemPaths.size());
    TTaskWorkerHooks hooks;
    hooks.Report = [this](const TTaskProgressReport& report) { Reports.push_back(report); };
    TBackgroundTaskWorker worker(task, hooks);
    worker.Execute();
    return Reports.back();
  }
  TTaskEntry Files(TTaskKind kind, const TStringArray& items, const std::string& target,
                   const TStringArray& resolved = {}) {
    TTaskEntry task;
    task.Kind = kind;
    task.ItemPaths = items;
    task.TargetPath = target;
    task.ResolvedTargetPaths = resolved;
    return task;
  }
  // The one-item task as a restart finds it stored after a kill: running.
  // Recovery removes its temporaries.
  static TTaskEntry RecoverAfterKill(TTaskEntry task) {
    task.Id = "task-1";
    task.Status = TTaskStatus::tsRunning;
    task.TotalItems = 1;
    const TTaskEntryArray recovered = RecoverLoadedTasks({task});
    EXPECT_EQ(recovered.size(), 1u);
    if (recovered.empty()) return task;
    // A restart comes later than the kill's last write, by more than a tick of the coarse clock.
    ::usleep(20000);
    RemoveTaskLeftovers(recovered[0], Now());
    return recovered[0];
  }
  static timespec Now() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
  }
  std::string D(const std::string& name) const { return FDir / name; }
  static bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  test::TTempDir FDir;
  std::vector<TTaskProgressReport> Reports;
};

}  // namespace

TEST_F(TaskWorkerTest, CopiesItemsAndReportsEachStep) {
  test::WriteTextFile(D("src/a.txt"), "a");
  test::WriteTextFile(D("src/b.txt"), "b");
  test::WriteTextFile(D("src/tree/c.txt"), "c");
  ForceDirectories(D("dst"));
  // Per-item targets: one given, one empty (the item keeps its own name).
  const TTaskProgressReport last = Run(Files(TTaskKind::tkCopy, {D("src/a.txt"), D("src/b.txt"), D("src/tree")},
                                             D("dst"), {D("dst/a (2).txt"), "", ""}));
  EXPECT_EQ(last.Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(last.DetailText, "Completed");
  EXPECT_EQ(last.ProgressPercent, 100);
  EXPECT_EQ(test::ReadTextFile(D("dst/a (2).txt")), "a");
  EXPECT_EQ(test::ReadTextFile(D("dst/b.txt")), "b");
  EXPECT_EQ(test::ReadTextFile(D("dst/tree/c.txt")), "c");
  ASSERT_EQ(Reports.size(), 5u);
  EXPECT_EQ(Reports[0].DetailText, "Starting");
  EXPECT_EQ(Reports[1].DetailText, "Copying a.txt");
  EXPECT_EQ(Reports[1].ProgressPercent, 33);
}

TEST_F(TaskWorkerTest, AFailedItemFailsTheTaskAfterTheOthersAndARecoveredTaskSkipsFinishedItems) {
  test::WriteTextFile(D("src/a.txt"), "a");
  test::WriteTextFile(D("src/c.txt"), "c");
  ForceDirectories(D("dst"));
  TTaskProgressReport last =
      Run(Files(TTaskKind::tkCopy, {D("src/a.txt"), D("src/missing"), D("src/c.txt")}, D("dst")));
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.CompletedItems, 2);  // what arrived
  EXPECT_EQ(last.DetailText, "Copying missing");
  EXPECT_TRUE(StartsWith(last.LastError, "1 of 3 items failed: \"missing\": ")) << last.LastError;
  EXPECT_TRUE(FileExists(D("dst/c.txt")));  // later items are tried all the same

  // Two items were finished before a restart: only the third runs now.
  ::unlink(D("dst/a.txt").c_str());
  ::unlink(D("dst/c.txt").c_str());
  TTaskEntry recovered = Files(TTaskKind::tkCopy, {D("src/a.txt"), D("src/missing"), D("src/c.txt")}, D("dst"));
  recovered.CompletedItems = 2;
  last = Run(recovered);
  EXPECT_EQ(last.Status, TTaskStatus::tsCompleted);
  EXPECT_FALSE(FileExists(D("dst/a.txt")));
  EXPECT_TRUE(FileExists(D("dst/c.txt")));
}

TEST_F(TaskWorkerTest, ACopyKilledMidFileLeavesNoPartialFileAndRecoveryClearsItsTemporary) {
  // A file large enough that its copy is still running when the test stops it.
  ForceDirectories(D("src/tree"));
  std::string block(1 << 20, 'x');
  FILE* out = std::fopen(D("src/tree/large.bin").c_str(), "wb");
  for (int i = 0; i < 96; ++i) std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  test::WriteTextFile(D("src/tree/small.txt"), "s");
  ForceDirectories(D("dst"));
  TTaskEntry task = Files(TTaskKind::tkCopy, {D("src/tree")}, D("dst"));
  auto temporaries = [&] {
    std::vector<std::string> names;
    DIR* dir = ::opendir(D("dst/tree").c_str());
    while (dirent* entry = dir ? ::readdir(dir) : nullptr)
      if (std::string(entry->d_name).rfind(".large.bin.part-", 0) == 0) names.push_back(entry->d_name);
    if (dir) ::closedir(dir);
    return names;
  };
  // The worker runs in a process of its own, killed as a crash or power loss would end it.
  const pid_t child = test::StartChild([&] {
    Run(task);
    return 0;
  });
  const bool stopped = test::StopChildWhen(child, [&] { return !temporaries().empty(); });
  EXPECT_TRUE(test::KillProgram(child));
  ASSERT_TRUE(stopped) << "the copy ended before it could be stopped";
  EXPECT_FALSE(PathExists(D("dst/tree/large.bin")));
  EXPECT_EQ(temporaries().size(), 1u);

  const TTaskEntry recovered = RecoverAfterKill(task);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(Run(recovered).Status, TTaskStatus::tsCompleted);
  struct stat st {};
  ASSERT_EQ(::stat(D("dst/tree/large.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 96 << 20);
  EXPECT_EQ(test::ReadTextFile(D("dst/tree/small.txt")), "s");
}

// A copy into an archive writes the new archive under a hidden temporary of
// its own, marked as its run's, and gives it the archive's name only while
// the name still holds the archive it read. Killed mid-write, it leaves that
// temporary only, which the next start removes, and a person's files beside
// the archive, of any shape of name and made or touched since, stay. An
// archive another program replaced meanwhile (or one that took a free name)
// is left as it is, and the copy fails naming it.
TEST_F(TaskWorkerTest, AnArchiveUpdateTouchesNothingBesideTheArchiveButItsOwnTemporary) {
  // Bytes that deflate slowly enough for the update to be caught mid-write.
  std::string bytes(24 << 20, '\0');
  std::uint64_t state = 88;
  for (char& c : bytes) c = static_cast<char>((state = state * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  ForceDirectories(D("src"));
  ForceDirectories(D("dst"));
  FILE* out = std::fopen(D("src/large.bin").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  test::WriteTextFile(D("src/small.txt"), "s");
  ASSERT_TRUE(CreateZipFromPaths({D("src/small.txt")}, D("dst/old.zip")));
  const auto temporaries = [&] {
    std::vector<std::string> names;
    for (const TFolderEntry& entry : ReadFolderEntries(D("dst")))
      if (entry.Name.find(".part-") != std::string::npos) names.push_back(entry.Name);
    return names;
  };
  const auto copyInto = [&](const std::string& zip) {
    return Files(TTaskKind::tkCopy, {D("src/large.bin")}, BuildArchiveVirtualPath(D("dst/" + zip), ""));
  };
  const auto entryNames = [&](const std::string& zip) {
    std::vector<std::string> names;
    for (const TFileEntry& entry : BuildArchiveEntries(D("dst/" + zip), ""))
      if (!entry.IsParentLink) names.push_back(entry.Name);
    return names;
  };
  // Stops the update of zip (copying large.bin into it) once its temporary
  // exists, runs between, and lets it go on; the child's exit code: 0 when
  // the task completed, 3 when it failed with a message holding expected.
  const auto updateWith = [&](const std::string& zip, const std::function<void()>& between,
                              const std::string& expected) {
    const TTaskEntry task = copyInto(zip);
    test::TStartedChild child(test::StartChild([&] {
      const TTaskProgressReport last = Run(task);
      if (last.Status == TTaskStatus::tsCompleted) return 0;
      return last.LastError.find(expected) != std::string::npos && last.LastError.find(D("dst/" + zip)) != std::string::npos ? 3 : 4;
    }));
    if (!test::StopChildWhen(child.Pid(), [&] { return !temporaries().empty(); })) return -1;
    between();
    test::ContinueChild(child.Pid());
    return child.Wait();
  };

  // Killed mid-write, then a person's files of the library's shape of name.
  ASSERT_TRUE(CreateZipFromPaths({D("src/small.txt")}, D("dst/k.zip")));
  const TTaskEntry task = copyInto("k.zip");
  {
    test::TStartedChild child(test::StartChild([&] {
      Run(task);
      return 0;
    }));
    const bool stopped = test::StopChildWhen(child.Pid(), [&] { return !temporaries().empty(); });
    EXPECT_TRUE(child.Kill());
    ASSERT_TRUE(stopped) << "the update ended before it could be stopped";
  }
  EXPECT_EQ(temporaries().size(), 1u);
  const std::vector<std::string> persons = {"k.zip.backup", "k.zip.201224", "k.zip.before", "k.zip.Ab12Cd"};
  for (const std::string& name : persons) test::WriteTextFile(D("dst/" + name), "a person's " + name);
  const TTaskEntry recovered = RecoverAfterKill(task);
  EXPECT_TRUE(temporaries().empty());
  for (const std::string& name : persons) EXPECT_EQ(test::ReadTextFile(D("dst/" + name)), "a person's " + name);
  EXPECT_EQ(entryNames("k.zip"), std::vector<std::string>{"small.txt"});
  EXPECT_EQ(Run(recovered).Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(entryNames("k.zip"), (std::vector<std::string>{"large.bin", "small.txt"}));

  // Another program replaces the archive while the update runs: its archive stays.
  ASSERT_TRUE(CreateZipFromPaths({D("src/small.txt")}, D("dst/theirs.zip")));
  const TItemIdentity theirs = LocalItemIdentity(D("dst/theirs.zip"));
  EXPECT_EQ(updateWith("old.zip", [&] { ASSERT_EQ(::rename(D("dst/theirs.zip").c_str(), D("dst/old.zip").c_str()), 0); },
                       "was changed by another program"),
            3);
  EXPECT_EQ(LocalItemIdentity(D("dst/old.zip")), theirs);
  // A new archive whose name another program takes meanwhile.
  EXPECT_EQ(updateWith("new.zip", [&] { test::WriteTextFile(D("dst/new.zip"), "a person's new.zip"); },
                       "appeared in the target folder after the task was queued"),
            3);
  EXPECT_EQ(test::ReadTextFile(D("dst/new.zip")), "a person's new.zip");
  EXPECT_TRUE(temporaries().empty());
}

// A folder's files are copied several at a time; a move killed while they
// are copied still leaves its source whole and no file under a final name
// that is not whole, and the recovered task ends it.
// A file another program writes into a folder while the folder is moved to
// another file system stays at the source: the move deletes there only what
// its copy read, and says that it left something.
TEST_F(TaskWorkerTest, AMoveAcrossFileSystemsLeavesAFileWrittenIntoTheSourceMeanwhile) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  ForceDirectories(D("src/tree"));
  FILE* out = std::fopen(D("src/tree/large.bin").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 48; ++i) std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  const auto copying = [&] {
    for (const TFolderEntry& entry : ReadFolderEntries(other.Path()))
      if (entry.Name == "tree")
        for (const TFolderEntry& inner : ReadFolderEntries(other / "tree"))
          if (inner.Name.find(".part-") != std::string::npos) return true;
    return false;
  };
  test::TStartedChild child(test::StartChild([&] {
    const TTaskProgressReport last = Run(Files(TTaskKind::tkMove, {D("src/tree")}, other.Path()));
    return last.Status == TTaskStatus::tsFailed && last.LastError.find("never received it") != std::string::npos ? 3 : 4;
  }));
  ASSERT_TRUE(test::StopChildWhen(child.Pid(), copying)) << "the move ended before it could be stopped";
  test::WriteTextFile(D("src/tree/late.txt"), "a person's late file");
  test::ContinueChild(child.Pid());
  EXPECT_EQ(child.Wait(), 3);
  EXPECT_EQ(test::ReadTextFile(D("src/tree/late.txt")), "a person's late file");
  EXPECT_FALSE(PathExists(D("src/tree/large.bin")));
  EXPECT_TRUE(PathExists(other / "tree/large.bin"));
}

TEST_F(TaskWorkerTest, AMoveKilledWhileItsFilesAreCopiedIsRecoveredWhole) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  std::map<std::string, std::string> files;
  files["large.bin"] = std::string(32 << 20, 'x');
  for (int i = 0; i < 60; ++i) files["f" + std::to_string(i) + ".txt"] = std::string(1000 + i * 100, 'a' + i % 26);
  for (const auto& [name, content] : files) {
    ForceDirectories(D("src/tree"));
    FILE* out = std::fopen(D("src/tree/" + name).c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
  }
  // Links into the tree, which the killed run may have made already.
  test::WriteTextFile(D("src/tree/sub/x.txt"), "x");
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(::symlink("sub/x.txt", D("src/tree/l" + std::to_string(i)).c_str()), 0);
  TTaskEntry task = Files(TTaskKind::tkMove, {D("src/tree")}, other.Path());
  auto linksMade = [&] {
    int count = 0;
    for (int i = 0; i < 20; ++i) count += IsLink(other / ("tree/l" + std::to_string(i)));
    return count;
  };
  auto temporaries = [&] {
    std::vector<std::string> names;
    DIR* dir = ::opendir((other / "tree").c_str());
    while (dirent* entry = dir ? ::readdir(dir) : nullptr)
      if (std::string(entry->d_name).find(".part-") != std::string::npos) names.push_back(entry->d_name);
    if (dir) ::closedir(dir);
    return names;
  };
  const pid_t child = test::StartChild([&] {
    Run(task);
    return 0;
  });
  const bool stopped = test::StopChildWhen(child, [&] { return temporaries().size() >= 2 && linksMade() > 0; });
  EXPECT_TRUE(test::KillProgram(child));
  ASSERT_TRUE(stopped) << "the move ended before it could be stopped";
  for (const auto& [name, content] : files) {
    EXPECT_TRUE(test::ReadTextFile(D("src/tree/" + name)) == content) << name;
    if (PathExists(other / ("tree/" + name))) {
      EXPECT_TRUE(test::ReadTextFile(other / ("tree/" + name)) == content) << name;
    }
  }

  const TTaskEntry recovered = RecoverAfterKill(task);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(Run(recovered).Status, TTaskStatus::tsCompleted);
  EXPECT_FALSE(PathExists(D("src/tree")));
  EXPECT_TRUE(temporaries().empty());
  for (const auto& [name, content] : files)
    EXPECT_TRUE(test::ReadTextFile(other / ("tree/" + name)) == content) << name;
  EXPECT_EQ(linksMade(), 20);
  EXPECT_EQ(test::ReadTextFile(other / "tree/l7"), "x");
}

TEST_F(TaskWorkerTest, ARecoveredTaskCountsItemsFinishedBeforeTheListWasStoredAsDone) {
  test::WriteTextFile(D("src/a.txt"), "a");
  test::WriteTextFile(D("src/b.txt"), "b");
  test::WriteTextFile(D("src/tree/c.txt"), "c");
  ForceDirectories(D("dst"));
  // The first two items were moved after the list was last stored.
  ASSERT_EQ(::rename(D("src/a.txt").c_str(), D("dst/a.txt").c_str()), 0);
  ASSERT_EQ(::rename(D("src/b.txt").c_str(), D("dst/b.txt").c_str()), 0);
  TTaskEntry move = Files(TTaskKind::tkMove, {D("src/a.txt"), D("src/b.txt"), D("src/tree")}, D("dst"));
  move.Recovered = true;
  const TTaskProgressReport last = Run(move);
  EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
  EXPECT_EQ(test::LocalTreeListing(D("dst")),
            (std::vector<std::string>{"a.txt=a", "b.txt=b", "tree/", "tree/c.txt=c"}));
  EXPECT_EQ(test::LocalTreeListing(D("src")), std::vector<std::string>{});
  // A move that did not come back from a stored list never counts a missing source as moved.
  move.Recovered = false;
  EXPECT_EQ(Run(move).Status, TTaskStatus::tsFailed);

  // A recovered copy of an item it had finished makes it again, once.
  TTaskEntry copy = Files(TTaskKind::tkCopy, {D("dst/tree")}, D("copies"));
  EXPECT_EQ(Run(copy).Status, TTaskStatus::tsCompleted);
  copy.Recovered = true;
  EXPECT_EQ(Run(copy).Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(test::LocalTreeListing(D("copies")), (std::vector<std::string>{"tree/", "tree/c.txt=c"}));
}

// A task that comes back from the stored list after a kill replaces nothing
// the person did not choose to replace, seen as it was when they chose: an
// item whose target was free when it was queued, one stored without any
// answer, and an Overwrite stored without the item it was about (a list from
// before those were kept) each leave another program's item at the target
// and fail naming it, a file or a folder's file, copied or moved; the
// others go on. An Overwrite stored with its item still replaces it.
TEST_F(TaskWorkerTest, ARecoveredTaskReplacesOnlyWhatThePersonChoseToReplace) {
  enum class TAnswer { None, FreeWhenQueued, OverwriteWithoutItsItem, OverwriteAsSeen };
  struct TRow {
    const char* Name;
    TTaskKind Kind;
    bool Folder;
    TAnswer Answer;
  };
  const TRow rows[] = {
      {"copy, no answer stored", TTaskKind::tkCopy, false, TAnswer::None},
      {"copy, free when queued", TTaskKind::tkCopy, false, TAnswer::FreeWhenQueued},
      {"copy, Overwrite stored without its item", TTaskKind::tkCopy, false, TAnswer::OverwriteWithoutItsItem},
      {"move, Overwrite stored without its item", TTaskKind::tkMove, false, TAnswer::OverwriteWithoutItsItem},
      {"folder copy, Overwrite stored without its item", TTaskKind::tkCopy, true, TAnswer::OverwriteWithoutItsItem},
      {"folder move, free when queued", TTaskKind::tkMove, true, TAnswer::FreeWhenQueued},
      {"copy, Overwrite stored with its item", TTaskKind::tkCopy, false, TAnswer::OverwriteAsSeen},
  };
  int counter = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string n = std::to_string(++counter);
    const std::string source = D("src" + n + "/item"), target = D("dst" + n + "/item");
    const std::string theirs = row.Folder ? target + "/f.txt" : target;
    test::WriteTextFile(row.Folder ? source + "/f.txt" : source, "ours");
    test::WriteTextFile(D("src" + n + "/next.txt"), "next");
    test::WriteTextFile(theirs, "another program's");
    TTaskEntry task = Files(row.Kind, {source, D("src" + n + "/next.txt")}, D("dst" + n),
                            {target, D("dst" + n + "/next.txt")});
    if (row.Answer != TAnswer::None) {
      const bool overwrite = row.Answer != TAnswer::FreeWhenQueued;
      task.ConflictChoices = {overwrite ? TConflictChoice::ccOverwrite : TConflictChoice::ccNoConflict,
                              TConflictChoice::ccNoConflict};
      if (row.Answer == TAnswer::OverwriteAsSeen) task.OverwriteTargets = {LocalItemIdentity(target), {}};
    }
    task.Status = TTaskStatus::tsRunning;
    task.TotalItems = 2;
    const TTaskEntryArray recovered = RecoverLoadedTasks({task});
    ASSERT_EQ(recovered.size(), 1u);
    ASSERT_TRUE(recovered[0].Recovered);
    const TTaskProgressReport last = Run(recovered[0]);
    EXPECT_EQ(test::ReadTextFile(D("dst" + n + "/next.txt")), "next") << "the task went on";
    if (row.Answer == TAnswer::OverwriteAsSeen) {
      EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
      EXPECT_EQ(test::ReadTextFile(target), "ours");
      continue;
    }
    EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
    EXPECT_NE(last.LastError.find(AppearedAfterQueuedText(theirs)), std::string::npos) << last.LastError;
    EXPECT_EQ(test::ReadTextFile(theirs), "another program's");
    EXPECT_EQ(test::ReadTextFile(row.Folder ? source + "/f.txt" : source), "ours") << "the source stays";
  }
}

// Only the temporaries that the task's unfinished items can have made go:
// those named after an item's target beside it, and below a folder item's
// target those named after the files of the answering source folder. Files
// that merely look like temporaries stay, and so does a copy running now.
TEST_F(TaskWorkerTest, RecoveryRemovesOnlyTheTemporariesTheTasksOwnItemsCanHaveMade) {
  ForceDirectories(D("dst/tree/sub"));
  const std::string latin1 = "caf\xe9";
  for (const char* file : {"src/tree/deep", "src/tree/sub/deeper", "src/tree/sub/link-target"})
    test::WriteTextFile(D(file), "source");
  ASSERT_EQ(::symlink("deeper", D("src/tree/sub/linked").c_str()), 0);  // a copy makes it as a link
  auto task = [&](TTaskKind kind, TTaskStatus status, TStringArray items, std::int32_t completed) {
    TTaskEntry t = Files(kind, items, D("dst"));
    t.Id = "t";
    t.Status = status;
    t.CompletedItems = completed;
    t.TotalItems = static_cast<std::int32_t>(items.size());
    return t;
  };
  TTaskEntry pack;
  pack.Kind = TTaskKind::tkArchive;
  pack.Status = TTaskStatus::tsRunning;
  pack.ItemPaths = {D("src/x")};
  pack.TargetPath = D("dst/pack.zip");
  // A copy into an archive, killed while the library wrote the new archive.
  TTaskEntry zipped = task(TTaskKind::tkCopy, TTaskStatus::tsRunning, {D("src/zipped.bin")}, 0);
  zipped.TargetPath = BuildArchiveVirtualPath(D("dst/k.zip"), "in");
  // A copy out of an archive, killed while its entry was staged beside the target.
  const TTaskEntry unzipped = task(TTaskKind::tkCopy, TTaskStatus::tsRunning,
                                   {BuildArchiveVirtualPath(D("src/a.zip"), "e.bin")}, 0);
  const TTaskEntryArray tasks = {
      zipped,
      unzipped,
      // Killed before it was ever stored as running.
      task(TTaskKind::tkCopy, TTaskStatus::tsQueued, {D("src/queued.bin")}, 0),
      // Stored one item behind, with the item after the stored one in flight too.
      task(TTaskKind::tkMove, TTaskStatus::tsRunning, {D("src/y0"), D("src/y1"), D("src/y2")}, 1),
      // A name that is not UTF-8, in a task stored as failed.
      task(TTaskKind::tkCopy, TTaskStatus::tsFailed, {D("src/" + latin1)}, 0),
      // A folder item: temporaries of its files below it.
      task(TTaskKind::tkCopy, TTaskStatus::tsPaused, {D("src/tree")}, 0),
      pack,
  };
  const std::vector<std::string> leftovers = {
      ".queued.bin.part-Ab12Cd", ".y1.part-000000",           ".y2.part-zZzZzZ",
      "." + latin1 + ".part-q1w2e3", "tree/.deep.part-abcdef", "tree/sub/.deeper.part-123456",
      ".k.zip.part-vt6qfq", ".tarvon-zip-stage-Ab3dE6/e.bin",
  };
  const std::vector<std::string> kept = {
      ".y1.part-short", ".other.part-abcdef", "y1.part-abcdef", "queued.bin", "pack.zip", "tree/sub/keep.txt",
      // Names of files that are not where the copy would write them.
      ".y0.part-abcdef", "tree/.deeper.part-abcdef", "tree/sub/.deep.part-abcdef", "tree/sub/.keep.txt.part-abcdef",
      // A link is copied as a link, never through a temporary.
      "tree/sub/.linked.part-654321",
      // A person's files of exactly the temporaries' names, without a run's mark.
      ".queued.bin.part-Pe4son", ".y2.part-Pe4son", "tree/sub/.deeper.part-Pe4son",
      // Beside the archive: a person's files of the shape the library gives its
      // own temporaries, made after the killed update began, stay.
      "k.zip", "k.zip.vt6qfq", "k.zip.201224", "k.zip.before", "k.zip.vt6qf", "k.zip.vt-qfq", "other.zip.abcdef",
      "tree/k.zip.abcdef", ".k.zip.part-Pe4son",
      ".tarvon-zip-stage-Ab3dE/e.bin", "tree/.tarvon-zip-stage-Ab3dE6/e.bin",
      // A person's folder of the staging's shape of name, without its marker.
      ".tarvon-zip-stage-my0wn1/notes.txt",
      // A person's files named as a pack's temporary once was, and as its working folder is.
      "pack.tmpzip", ".tarvon-zip-pack-my0wn1/owner",
  };
  // The marks and the pack's working folder, as killed runs left them: made
  // by a process that has ended since.
  std::string packWork;
  const auto byEndedProcess = [](const std::function<void()>& mark) {
    ASSERT_EQ(test::WaitProgram(test::StartChild([&] {
                mark();
                return 0;
              })),
              0);
  };
  byEndedProcess([&] {
    const std::string work = TMarkedWorkFolder(D("dst"), kArchivePackPrefix, kArchivePackMarkerName).Release();
    test::WriteTextFile(work + "/pack.tmpzip", "partial");
  });
  for (const TFolderEntry& entry : ReadFolderEntries(D("dst")))
    if (StartsWith(entry.Name, kArchivePackPrefix)) packWork = D("dst/" + entry.Name);
  ASSERT_FALSE(packWork.empty());
  std::vector<std::string> killedRunsFiles;
  for (const std::string& name : leftovers) {
    test::WriteTextFile(D("dst/" + name), "partial");
    killedRunsFiles.push_back(D("dst/" + name));
  }
  test::MarkAsLeftByEndedRun(killedRunsFiles);
  for (const std::string& name : kept) test::WriteTextFile(D("dst/" + name), "kept");
  byEndedProcess([&] { MarkArchiveStage(D("dst/.tarvon-zip-stage-Ab3dE6")); });
  // RecoverLoadedTasks only changes the list.
  const TTaskEntryArray recovered = RecoverLoadedTasks(tasks);
  for (const std::string& name : leftovers) EXPECT_TRUE(PathExists(D("dst/" + name))) << name;
  ::usleep(20000);
  const timespec before = Now();
  ::usleep(20000);
  test::WriteTextFile(D("dst/tree/sub/.deeper.part-Now123"), "a copy running now");
  test::WriteTextFile(D("dst/.k.zip.part-Now123"), "an archive update running now");
  test::MarkAsLeftByEndedRun({D("dst/.k.zip.part-Now123")});
  for (const TTaskEntry& t : recovered) RemoveTaskLeftovers(t, before);
  for (const std::string& name : leftovers) EXPECT_FALSE(PathExists(D("dst/" + name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(PathExists(D("dst/" + name))) << name;
  EXPECT_TRUE(PathExists(D("dst/tree/sub/.deeper.part-Now123")));
  EXPECT_TRUE(PathExists(D("dst/.k.zip.part-Now123")));
  EXPECT_FALSE(PathExists(packWork));
}

TEST_F(TaskWorkerTest, MovesAndTheirRefusals) {
  test::WriteTextFile(D("src/file.txt"), "f");
  test::WriteTextFile(D("src/folder/inner.txt"), "i");
  ASSERT_EQ(::symlink("file.txt", D("src/link").c_str()), 0);
  ForceDirectories(D("dst"));
  EXPECT_EQ(Run(Files(TTaskKind::tkMove, {D("src/file.txt"), D("src/folder"), D("src/link")}, D("dst"))).Status,
            TTaskStatus::tsCompleted);
  EXPECT_FALSE(FileExists(D("src/file.txt")));
  EXPECT_EQ(test::ReadTextFile(D("dst/folder/inner.txt")), "i");
  EXPECT_TRUE(IsLink(D("dst/link")));  // moved as the link itself

  struct TCase {
    std::string Item, Target, Error;
  } cases[] = {
      {D("dst/folder"), D("dst/folder/sub"), "into itself"},
      {D("dst/folder"), D("dst/archive.zip::zip::x"), "Move is not supported for ZIP archive paths yet. Use copy instead."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    const TTaskProgressReport last = Run(Files(TTaskKind::tkMove, {c.Item}, "", {c.Target}));
    EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
    EXPECT_NE(last.LastError.find(c.Error), std::string::npos) << last.LastError;
    EXPECT_EQ(test::ReadTextFile(D("dst/folder/inner.txt")), "i");
  }
}

TEST_F(TaskWorkerTest, AMoveAcrossFileSystemsKeepsTheSourceUntilItsCopyIsComplete) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  test::WriteTextFile(D("src/tree/a.txt"), std::string(100000, 'a'));
  ASSERT_EQ(::symlink("a.txt", D("src/tree/link").c_str()), 0);
  // A FIFO cannot go to the other file system: the move fails and the source stays whole.
  ASSERT_EQ(::mkfifo(D("src/tree/pipe").c_str(), 0600), 0);
  TTaskProgressReport last = Run(Files(TTaskKind::tkMove, {D("src/tree")}, other.Path()));
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_NE(last.LastError.find("special file"), std::string::npos) << last.LastError;
  EXPECT_EQ(test::ReadTextFile(D("src/tree/a.txt")), std::string(100000, 'a'));
  EXPECT_TRUE(IsLink(D("src/tree/link")));
  // The refused item leaves nothing at the target.
  EXPECT_FALSE(PathExists(other / "tree"));
  ::unlink(D("src/tree/pipe").c_str());
  // A private folder stays private, with its time.
  ASSERT_EQ(::chmod(D("src/tree").c_str(), 0700), 0);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, D("src/tree").c_str(), times, 0), 0);
  TTaskEntry again = Files(TTaskKind::tkMove, {D("src/tree")}, other.Path());
  again.ConflictChoices = {TConflictChoice::ccOverwrite};
  last = Run(again);
  ASSERT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
  struct stat moved {};
  ASSERT_EQ(::stat((other / "tree").c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mode & 07777, 0700u);
  EXPECT_EQ(moved.st_mtim.tv_sec, 1000000000);
  EXPECT_FALSE(DirectoryExists(D("src/tree")));
  EXPECT_EQ(test::ReadTextFile(other / "tree/a.txt"), std::string(100000, 'a'));
  EXPECT_TRUE(IsLink(other / "tree/link"));
}

// Links from each level to the next, which a copy that followed them would
// copy again and again: they are copied as links, never followed.
TEST_F(TaskWorkerTest, ACopyOfLinksToFoldersCopiesTheLinks) {
  for (int i = 0; i < 3; ++i) {
    const std::string folder = D("chain/n" + std::to_string(i));
    test::WriteTextFile(folder + "/f.txt", "x");
    if (i == 2) break;
    for (const char* link : {"/a", "/b"})
      ASSERT_EQ(::symlink(("../n" + std::to_string(i + 1)).c_str(), (folder + link).c_str()), 0);
  }
  const TTaskProgressReport last = Run(Files(TTaskKind::tkCopy, {D("chain/n0")}, D("dst")));
  EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
  EXPECT_EQ(last.DetailText, "Completed");
  std::string text;
  for (const char* link : {"dst/n0/a", "dst/n0/b"}) {
    ASSERT_TRUE(ReadLinkText(D(link), text)) << link;
    EXPECT_EQ(text, "../n1");
  }
  EXPECT_EQ(test::ReadTextFile(D("dst/n0/f.txt")), "x");
}

TEST_F(TaskWorkerTest, ConversionAndArchiveOutcomes) {
  test::WriteTextFile(D("in.txt"), "x");
  struct TCase {
    std::string Executable;
    TStringArray Arguments;
    std::string Output;
    TTaskStatus Status;
    std::string Error;
  } cases[] = {
      {"/bin/sh", {"-c", "cp in.txt out.txt"}, D("out.txt"), TTaskStatus::tsCompleted, ""},
      {"/bin/sh", {"-c", "true"}, D("never.txt"), TTaskStatus::tsFailed,
       "The conversion completed without producing the expected output file."},
      {"/bin/sh", {"-c", "exit 7"}, "", TTaskStatus::tsFailed, "The conversion process exited with code 7."},
      {" ", {}, "", TTaskStatus::tsFailed, "No conversion executable was configured for this task."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    TTaskEntry task;
    task.Kind = TTaskKind::tkConvert;
    task.ItemPaths = {D("in.txt")};
    task.CommandExecutable = c.Executable;
    task.CommandArguments = c.Arguments;
    task.ExpectedOutputPath = c.Output;
    const TTaskProgressReport last = Run(task);
    EXPECT_EQ(last.Status, c.Status);
    EXPECT_EQ(last.LastError, c.Error);
  }
  EXPECT_EQ(test::ReadTextFile(D("out.txt")), "x");

  TTaskEntry archive = Files(TTaskKind::tkArchive, {D("in.txt")}, D("packed.zip"));
  EXPECT_EQ(Run(archive).Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(RunProcess("/usr/bin/unzip", {"-t", D("packed.zip")}).ExitCode, 0);
  archive.ItemPaths.clear();
  EXPECT_EQ(Run(archive).LastError, "The archive task had no source items.");
}

// A conversion's tool writes its output under a name of the task's own:
// the result takes the output's name only while it is free, or in place of
// the very file the person chose to overwrite. A file that appears there
// before the task runs, one written after the person chose, and the old file
// under a tool that fails half-way all stay as they were, and the task
// leaves nothing of its own beside them.
TEST_F(TaskWorkerTest, AConversionsOutputTakesOnlyAFreeNameOrTheFileChosen) {
  const struct {
    const char* Case;
    std::string Existing;  // at "out -[1-2].txt" when the task is made ("": none)
    bool Overwrite;        // the person chose to overwrite it
    std::string Later;     // written there after that ("": nothing)
    bool ToolFails;        // the tool writes half and exits 3
    std::string Left, Error;
  } rows[] = {
      {"a free name", "", false, "", false, "converted", ""},
      {"a free name taken before the task ran", "", false, "theirs", false, "theirs", "appeared"},
      {"the file chosen to be overwritten", "old", true, "", false, "converted", ""},
      {"the file chosen, written since", "old", true, "old, and more", false, "old, and more", "changed after you chose"},
      {"the file chosen, under a tool that fails", "old", true, "", true, "old", "exited with code 3"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string folder = D("convert-" + std::to_string(++n));
    const std::string in = folder + "/in.txt", out = folder + "/out -[1-2].txt";
    test::WriteTextFile(in, "converted");
    if (!row.Existing.empty()) test::WriteTextFile(out, row.Existing);
    TTaskEntry task;
    task.Kind = TTaskKind::tkConvert;
    task.ItemPaths = {in};
    task.ExpectedOutputPath = out;
    if (row.ToolFails) {
      task.CommandExecutable = "/bin/sh";
      task.CommandArguments = {"-c", "printf half > \"$1\"; exit 3", "sh", out};
    } else {
      task.CommandExecutable = "/bin/cp";
      task.CommandArguments = {"--", in, out};
    }
    if (row.Overwrite) {
      task.ConflictChoices = {TConflictChoice::ccOverwrite};
      task.OverwriteTargets = {LocalItemIdentity(out)};
    }
    if (!row.Later.empty()) test::WriteTextFile(out, row.Later);
    const TTaskProgressReport last = Run(task);
    EXPECT_EQ(last.Status, row.Error.empty() ? TTaskStatus::tsCompleted : TTaskStatus::tsFailed) << last.LastError;
    if (!row.Error.empty()) EXPECT_NE(last.LastError.find(row.Error), std::string::npos) << last.LastError;
    EXPECT_EQ(test::LocalTreeListing(folder), (std::vector<std::string>{"in.txt=converted", "out -[1-2].txt=" + row.Left}));
  }
}

TEST(TaskTexts, ByteCountsPercentagesAndUniqueNames) {
  EXPECT_EQ(FormatByteCount(0), "0 B");
  EXPECT_EQ(FormatByteCount(1024), "1.00 KB");
  EXPECT_EQ(FormatByteCount(102400), "100 KB");
  EXPECT_EQ(FormatByteCount(-1), "?");
  EXPECT_EQ(ClampPercent(-5), 0);
  EXPECT_EQ(ClampPercent(150), 100);
  EXPECT_EQ(SafeFileName("/a/b/"), "b");
  EXPECT_EQ(SafeFileName("/"), "/");
  test::TTempDir dir;
  test::WriteTextFile(dir / "f.txt", "");
  test::WriteTextFile(dir / "f (2).txt", "");
  EXPECT_EQ(UniqueTaskDownloadPath(dir / "f.txt"), dir / "f (3).txt");
  EXPECT_EQ(UniqueTaskDownloadPath(dir / "g.txt"), dir / "g.txt");
}

// A task that does not say where it reads or writes, or of a kind no worker
// runs, fails by name before anything is read or written: nothing lands in
// the process's working folder or at "/", and no source is moved.
TEST_F(TaskWorkerTest, ATaskThatMakesNoSenseFailsBeforeItWritesAnything) {
  test::WriteTextFile(D("src/a.txt"), "a");
  ForceDirectories(D("cwd/src"));
  test::WriteTextFile(D("cwd/src/a.txt"), "relative");
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  const std::string home = here;
  ASSERT_EQ(::chdir(D("cwd").c_str()), 0);
  const auto withKind = [&](TTaskKind kind) { return Files(kind, {D("src/a.txt")}, D("dst")); };
  struct TCase {
    TTaskEntry Task;
    std::string Error;
  } cases[] = {
      {Files(TTaskKind::tkCopy, {D("src/a.txt")}, ""), "This task cannot run: its target is empty."},
      {Files(TTaskKind::tkMove, {D("src/a.txt")}, "rel/dir"), "This task cannot run: its target \"rel/dir\" is not an absolute path."},
      {Files(TTaskKind::tkMove, {"src/a.txt"}, D("dst")), "This task cannot run: its item \"src/a.txt\" is not an absolute path."},
      {Files(TTaskKind::tkCopy, {D("src/a.txt")}, D("dst"), {"out/a.txt"}), "This task cannot run: its item target \"out/a.txt\" is not an absolute path."},
      {withKind(TTaskKind::tkDelete), "This task cannot run: its kind 2 is no task kind this program runs."},
      {withKind(static_cast<TTaskKind>(42)), "This task cannot run: its kind 42 is no task kind this program runs."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Error);
    const TTaskProgressReport last = Run(c.Task);
    EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(last.LastError, c.Error);
  }
  ASSERT_EQ(::chdir(home.c_str()), 0);
  EXPECT_EQ(test::LocalTreeListing(D("cwd")), (std::vector<std::string>{"src/", "src/a.txt=relative"}));
  EXPECT_EQ(test::ReadTextFile(D("src/a.txt")), "a");
  EXPECT_FALSE(PathExists(D("dst")));
  EXPECT_FALSE(PathExists("/a.txt"));
}

// A copy over a person's file, on a file system that cannot exchange two
// names, killed -9 just after it moved that file into its folder beside the
// name: the restart's sweep puts the file back under its name before the
// task runs again.
TEST_F(TaskWorkerTest, ACopyKilledWhileTheFileItReplacesIsSetAsideGetsItBackAtRestart) {
  const std::string name = " -[1-2]{a,b}\\\n..\xff ";
  test::WriteTextFile(D("src/" + name), "new");
  test::WriteTextFile(D("dst/" + name), "the person's");
  TTaskEntry task = Files(TTaskKind::tkCopy, {D("src/" + name)}, D("dst"));
  task.ConflictChoices = {TConflictChoice::ccOverwrite};
  task.OverwriteTargets = {LocalItemIdentity(D("dst/" + name))};
  EXPECT_EQ(test::WaitProgram(test::StartChild([&] {
              PretendFileSystemLacks(RENAME_EXCHANGE);
              RunOnceWhenSetAside([] { ::kill(::getpid(), SIGKILL); });
              Run(task);
              return 0;
            })),
            -1);
  ASSERT_FALSE(PathExists(D("dst/" + name)));
  RecoverAfterKill(task);
  EXPECT_EQ(test::ReadTextFile(D("dst/" + name)), "the person's");
  EXPECT_EQ(ReadFolderEntries(D("dst")).size(), 1u);  // no hidden folder is left beside it
}

namespace {

// The entries below folder with their bytes (a link's text after "->"),
// folders ending in "/": what a run must leave as it found it.
std::map<std::string, std::string> Snapshot(const std::string& folder, const std::string& below = "") {
  std::map<std::string, std::string> found;
  for (const TFolderEntry& entry : ReadFolderEntries(JoinPath(folder, below))) {
    const std::string name = below.empty() ? entry.Name : below + "/" + entry.Name;
    const std::string path = JoinPath(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      std::string text;
      ReadLinkText(path, text);
      found[name] = "->" + text;
    } else if (S_ISDIR(st.st_mode)) {
      found[name + "/"] = "";
      for (auto& [inner, bytes] : Snapshot(folder, name)) found[inner] = bytes;
    } else {
      found[name] = ReadFileBytes(path);
    }
  }
  return found;
}

}  // namespace

// Pack, unpack and a link copied over a person's file, each killed -9 at
// instants spread over its whole run and at each step of putting its result
// in place (with and without a file system that exchanges two names), beside
// a person's files and folders shaped like every temporary these runs make:
// after the restart's sweep the target holds the person's item or the whole
// new one, everything else beside it is as it was, and nothing of the run is
// left.
TEST_F(TaskWorkerTest, PackUnpackAndLinkCopiesKilledAtAnyStepLoseNothing) {
  const test::TScopedEnvironment data("LOCALAPPDATA", D("appdata"));
  std::string bytes(3 << 20, '\0');
  std::uint64_t state = 7;
  for (char& c : bytes) c = static_cast<char>((state = state * 6364136223846793005ull + 1442695040888963407ull) >> 56);
  test::WriteTextFile(D("src/tree/big.bin"), bytes);
  test::WriteTextFile(D("src/tree/small.txt"), "small");
  ASSERT_EQ(::symlink("tree/small.txt", D("src/link").c_str()), 0);
  ASSERT_TRUE(CreateZipFromPaths({D("src/tree/big.bin")}, D("z.zip")));
  ASSERT_TRUE(CreateZipFromPaths({D("src/tree/small.txt")}, D("persons.zip")));
  const std::string personsArchive = ReadFileBytes(D("persons.zip"));

  // A person's entries shaped like what these runs make beside a target.
  const std::string dst = D("dst");
  ForceDirectories(dst);
  for (const std::string& name : std::vector<std::string>{".tarvon-zip-pack-Ab12Cd/owner", ".tarvon-zip-stage-Ab12Cd/.tarvon-zip-stage-owner",
                                  ".out.zip.aside-Ab12Cd/out.zip", ".big.bin.aside-Cd34Ef/big.bin",
                                  ".link.aside-Ef56Gh/link", ".tarvon-link-123456", ".big.bin.part-Ab12Cd",
                                  ArchiveTemporaryName(dst + "/out.zip")})
    test::WriteTextFile(dst + "/" + name, "a person's");
  for (const char* name : {".tarvon-zip-pack-Empty1", ".tarvon-zip-stage-Empty2", ".out.zip.aside-Empty3",
                                  ".big.bin.aside-Empty4", ".link.aside-Empty5"})
    ForceDirectories(dst + "/" + name);

  struct TCase {
    const char* Name;
    std::string Target;
    std::string Persons;  // what stands at the target before
    std::function<TTaskEntry(const TItemIdentity& chosen)> Task;
    std::string New;  // what the whole new item reads as
  };
  const std::vector<TCase> cases = {
      {"pack", "out.zip", personsArchive,
       [&](const TItemIdentity& chosen) {
         TTaskEntry task = Files(TTaskKind::tkArchive, {D("src/tree")}, dst + "/out.zip");
         task.ConflictChoices = {TConflictChoice::ccOverwrite};
         task.OverwriteTargets = {chosen};
         return task;
       },
       ""},
      {"unpack", "big.bin", "the person's",
       [&](const TItemIdentity& chosen) {
         TTaskEntry task = Files(TTaskKind::tkCopy, {BuildArchiveVirtualPath(D("z.zip"), "big.bin")}, dst);
         task.ConflictChoices = {TConflictChoice::ccOverwrite};
         task.OverwriteTargets = {chosen};
         return task;
       },
       bytes},
      {"link", "link", "the person's",
       [&](const TItemIdentity& chosen) {
         TTaskEntry task = Files(TTaskKind::tkCopy, {D("src/link")}, dst);
         task.ConflictChoices = {TConflictChoice::ccOverwrite};
         task.OverwriteTargets = {chosen};
         return task;
       },
       "->tree/small.txt"},
  };
  enum class TKill { AfterDelay, AfterTheLook, WhenAsideMade, WhenSetAside };
  std::vector<std::pair<TKill, int>> kills = {
      {TKill::AfterTheLook, 0}, {TKill::WhenAsideMade, 0}, {TKill::WhenSetAside, 0}};
  for (const int us : {0, 100, 300, 600, 1000, 2000, 3500, 5000, 8000, 12000, 20000, 35000, 60000, 100000, 200000})
    kills.push_back({TKill::AfterDelay, us});

  for (const TCase& c : cases)
    for (const bool exchange : {true, false})
      for (const auto& [kill, us] : kills) {
        SCOPED_TRACE(std::string(c.Name) + (exchange ? "" : ", no exchange") + ", kill " +
                     std::to_string(static_cast<int>(kill)) + " " + std::to_string(us));
        const std::string target = dst + "/" + c.Target;
        test::WriteTextFile(target, c.Persons);
        const std::map<std::string, std::string> before = Snapshot(dst);
        const TTaskEntry task = c.Task(LocalItemIdentity(target));
        test::TStartedChild child(test::StartChild([&] {
          if (!exchange) PretendFileSystemLacks(RENAME_EXCHANGE);
          const auto die = [] { ::kill(::getpid(), SIGKILL); };
          if (kill == TKill::AfterTheLook) RunOnceAfterTheLook(die);
          if (kill == TKill::WhenAsideMade) RunOnceWhenAsideFolderMade(die);
          if (kill == TKill::WhenSetAside) RunOnceWhenSetAside(die);
          Run(task);
          return 0;
        }));
        if (kill == TKill::AfterDelay) {
          ::usleep(static_cast<useconds_t>(us));
          child.Kill();
        } else {
          child.Wait();
        }
        // The restart: what was set aside goes back first, then the task's leftovers go.
        RestoreDeadRunsAsides();
        RecoverAfterKill(task);
        std::map<std::string, std::string> after = Snapshot(dst);
        ASSERT_TRUE(after.count(c.Target)) << "the target is gone";
        const std::string now = after[c.Target];
        if (c.New.empty()) {
          // A whole new archive: it lists what was packed.
          if (now != c.Persons) {
            std::vector<std::string> names;
            for (const TFileEntry& entry : BuildArchiveEntries(target, "tree"))
              if (!entry.IsParentLink) names.push_back(entry.Name);
            EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "small.txt"}));
          }
        } else {
          EXPECT_TRUE(now == c.Persons || now == c.New) << "the target holds " << now.substr(0, 40);
        }
        after.erase(c.Target);
        std::map<std::string, std::string> expected = before;
        expected.erase(c.Target);
        EXPECT_EQ(after, expected);
        if (::testing::Test::HasFailure()) return;
      }
}
