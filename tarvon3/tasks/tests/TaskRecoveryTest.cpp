// A task killed -9 at any step and the next start's recovery: the task goes
// on where it stood, puts back what it set aside, and removes only the
// temporaries its own items can have made; nothing of the person's is lost.
#include "tarvon3/tasks/TaskWorker.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/LocationPaths.h"

#include "base/AsideFolders.h"
#include "base/EntryMoves.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/ItemIdentity.h"
#include "base/MarkedWorkFolders.h"
#include "base/RunMarks.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "base/testsupport/UnnamedFiles.h"
#include "tarvon3/tasks/tests/TaskWorkerFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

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
  // Small files wait for their names unnamed.
  const bool stopped = test::StopChildWhen(
      child, [&] { return temporaries().size() + test::UnnamedFilesOpenIn(child, other / "tree") >= 2 && linksMade() > 0; });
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
  // AtStep kills at the first step of that name: a working folder (a pack's,
  // an unpack's staging) made and not yet marked, marked, or unmarked on its
  // way out and not yet gone. AtStepWhileAnotherSweeps does the same, and
  // then another process that sweeps the ended runs' locks (as every process
  // does as it starts) is looking at the killed run's just as the restart asks.
  enum class TKill { AfterDelay, AfterTheLook, WhenAsideMade, WhenSetAside, AtStep, AtStepWhileAnotherSweeps };
  const std::vector<const char*> steps = {"journal: folder recorded", "journal: folder made", "journal: folder marked",
                                          "work folder: unmarked"};
  std::vector<std::pair<TKill, int>> kills = {
      {TKill::AfterTheLook, 0}, {TKill::WhenAsideMade, 0}, {TKill::WhenSetAside, 0}};
  for (std::size_t step = 0; step < steps.size(); ++step) kills.push_back({TKill::AtStep, static_cast<int>(step)});
  kills.push_back({TKill::AtStepWhileAnotherSweeps, 2});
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
          if (kill == TKill::AtStep || kill == TKill::AtStepWhileAnotherSweeps)
            SetRunStepHook([&, at = std::string(steps[us])](const char* step) {
              if (step == at) die();
            });
          Run(task);
          return 0;
        }));
        const pid_t run = child.Pid();
        if (kill == TKill::AfterDelay) {
          ::usleep(static_cast<useconds_t>(us));
          child.Kill();
        } else {
          child.Wait();
        }
        std::optional<test::TStartedChild> sweeper;
        // The other sweep may come too late (another program's took the
        // run's lock away first): then there is nothing left to look at.
        if (kill == TKill::AtStepWhileAnotherSweeps) sweeper.emplace(test::LookAtProcessTree(run));
        // The restart: what was set aside goes back first, then the task's leftovers go.
        RestoreDeadRunsAsides();
        RecoverAfterKill(task);
        sweeper.reset();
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

// A copy, link copy or move onto an item the person chose to overwrite,
// killed -9 at each step of putting its item in place (with and without a
// file system that exchanges two names), then the next start and the
// recovered task's run: the task completes, the name holds the new item
// with no mark of the run, a move's source is gone, and nothing else is
// left beside it (no old version under a hidden name). Had the person
// written into the new item after the kill, their edit stays, the old
// version is named, and the task says what changed.
TEST_F(TaskWorkerTest, AChosenOverwriteKilledAtEachStepFinishesAtTheNextStart) {
  const test::TScopedEnvironment data("LOCALAPPDATA", D("appdata"));
  enum class TKill { AfterTheTargetCheck, AfterTheLook, WhenExchanged, WhenAsideMade, WhenSetAside };
  const struct {
    const char* Case;
    TTaskKind Kind;
    bool Link;
  } cases[] = {
      {"copy", TTaskKind::tkCopy, false},
      {"link copy", TTaskKind::tkCopy, true},
      {"move", TTaskKind::tkMove, false},
      {"link move", TTaskKind::tkMove, true},
  };
  const std::vector<std::pair<TKill, bool>> kills = {
      {TKill::AfterTheTargetCheck, true}, {TKill::AfterTheLook, true}, {TKill::WhenExchanged, true},
      {TKill::AfterTheLook, false},       {TKill::WhenAsideMade, false}, {TKill::WhenSetAside, false}};
  const std::string name = "f -[1-2]{a,b}\\ \xff.bin";
  int n = 0;
  for (const auto& c : cases)
    for (const auto& [kill, exchange] : kills)
      for (const bool editedSince : {false, true}) {
        if (editedSince && (kill != TKill::WhenExchanged || c.Link)) continue;
        SCOPED_TRACE(std::string(c.Case) + ", kill " + std::to_string(static_cast<int>(kill)) +
                     (exchange ? "" : ", no exchange") + (editedSince ? ", edited since" : ""));
        const std::string src = D("src" + std::to_string(n)), dst = D("dst" + std::to_string(n));
        ++n;
        ForceDirectories(src);
        if (c.Link) ASSERT_EQ(::symlink("../elsewhere", (src + "/" + name).c_str()), 0);
        else test::WriteTextFile(src + "/" + name, "new");
        test::WriteTextFile(dst + "/" + name, "the person's old version");
        TTaskEntry task = Files(c.Kind, {src + "/" + name}, dst);
        task.ConflictChoices = {TConflictChoice::ccOverwrite};
        task.OverwriteTargets = {LocalItemIdentity(dst + "/" + name)};
        test::TStartedChild child(test::StartChild([&] {
          if (!exchange) PretendFileSystemLacks(RENAME_EXCHANGE);
          const auto die = [] { ::kill(::getpid(), SIGKILL); };
          if (kill == TKill::AfterTheTargetCheck) RunOnceAfterTheTargetCheck(die);
          if (kill == TKill::AfterTheLook) RunOnceAfterTheLook(die);
          if (kill == TKill::WhenExchanged) RunOnceWhenExchanged(die);
          if (kill == TKill::WhenAsideMade) RunOnceWhenAsideFolderMade(die);
          if (kill == TKill::WhenSetAside) RunOnceWhenSetAside(die);
          Run(task);
          return 0;
        }));
        ASSERT_EQ(child.Wait(), -1) << "not killed";
        if (editedSince) AppendToFile(dst + "/" + name, ", edited");
        // The start: what killed replacements left is settled, then the task's leftovers go.
        const std::vector<std::string> named = RestoreDeadRunsAsides();
        const TTaskEntry recovered = RecoverAfterKill(task);
        Reports.clear();
        const TTaskProgressReport ended = Run(recovered);
        const std::string target = dst + "/" + name;
        std::string text;
        if (editedSince) {
          EXPECT_EQ(ended.Status, TTaskStatus::tsFailed);
          EXPECT_NE(ended.LastError.find("changed after you chose to overwrite it; it was left as it is"), std::string::npos)
              << ended.LastError;
          EXPECT_EQ(test::ReadTextFile(target), "new, edited");
          ASSERT_EQ(named.size(), 1u);
          EXPECT_EQ(test::ReadTextFile(named[0]), "the person's old version");
          // Under the name the incoming item left: a copy's temporary, a move's source.
          EXPECT_EQ(ExtractFileDir(named[0]), c.Kind == TTaskKind::tkMove ? src : dst);
        } else {
          EXPECT_EQ(ended.Status, TTaskStatus::tsCompleted) << ended.LastError;
          EXPECT_TRUE(named.empty());
          if (c.Link) EXPECT_TRUE(ReadLinkText(target, text) && text == "../elsewhere");
          else EXPECT_EQ(test::ReadTextFile(target), "new");
          EXPECT_EQ(ReadFolderEntries(dst).size(), 1u) << "something is left beside the target";
          EXPECT_EQ(PathExists(src + "/" + name) || IsLink(src + "/" + name), c.Kind == TTaskKind::tkCopy);
        }
        char mark[256];
        EXPECT_LT(::lgetxattr(target.c_str(), "user.tarvon.run", mark, sizeof mark), 0) << "the run's mark stays";
        if (::testing::Test::HasFailure()) return;
      }
}

// A move to another file system (or a copy) killed after it had copied a
// file, before it removed its source; the person then edits that source
// file. The recovered task says that the source changed since the copy at
// the target was made, leaves both as they are, and a move takes back the
// folders its own run made at the target (no empty folders stay); the rest
// of the source stays for a move.
TEST_F(TaskWorkerTest, ARecoveredTaskWhoseSourceChangedSinceSaysSo) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  const struct {
    const char* Case;
    TTaskKind Kind;
    bool Folder;
  } rows[] = {
      {"a folder moved", TTaskKind::tkMove, true},
      {"a file moved", TTaskKind::tkMove, false},
      {"a folder copied", TTaskKind::tkCopy, true},
      {"a file copied", TTaskKind::tkCopy, false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string src = D("src" + std::to_string(n)), dst = other / ("dst" + std::to_string(n));
    ++n;
    const std::string item = row.Folder ? "d {a,b}" : "a.txt";
    const std::string file = row.Folder ? "d {a,b}/a.txt" : "a.txt";
    test::WriteTextFile(src + "/" + file, "before");
    if (row.Folder) {
      test::WriteTextFile(src + "/d {a,b}/b/c.txt", "c");
      test::WriteTextFile(src + "/d {a,b}/e/f/g.txt", "g");
    }
    ForceDirectories(dst);
    TTaskEntry task = Files(row.Kind, {src + "/" + item}, dst);
    // What the killed run had done: its copy of the file took its name.
    ForceDirectories(ExtractFileDir(dst + "/" + file));
    SafeCopyFile(src + "/" + file, dst + "/" + file);
    const std::vector<std::string> before = test::LocalTreeListing(dst);
    ::usleep(20000);
    test::WriteTextFile(src + "/" + file, "edited since");
    const TTaskEntry recovered = RecoverAfterKill(task);
    const TTaskProgressReport ended = Run(recovered);
    EXPECT_EQ(ended.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(ended.LastError, "\"a.txt\" changed at its source after the copy standing at the target was made "
                               "(the task was stopped before it finished); both were left as they are: " +
                                   dst + "/" + file);
    std::vector<std::string> after = before;
    // A copy goes on with the folder's other files; a move's copy stops.
    if (row.Kind == TTaskKind::tkCopy && row.Folder)
      after.insert(after.end(), {"d {a,b}/b/", "d {a,b}/b/c.txt=c", "d {a,b}/e/", "d {a,b}/e/f/", "d {a,b}/e/f/g.txt=g"});
    EXPECT_EQ(test::LocalTreeListing(dst), after);
    EXPECT_EQ(test::ReadTextFile(src + "/" + file), "edited since");
    if (row.Folder) {
      EXPECT_EQ(test::ReadTextFile(src + "/d {a,b}/e/f/g.txt"), "g");
    }
  }
}
