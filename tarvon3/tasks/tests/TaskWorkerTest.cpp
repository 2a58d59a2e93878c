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
#include "tarvon3/tasks/tests/TaskWorkerFixture.h"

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
  // A FIFO in a folder packed is left out, and the row says so.
  test::WriteTextFile(D("tree/a.txt"), "a");
  ASSERT_EQ(::mkfifo(D("tree/pipe").c_str(), 0600), 0);
  TTaskEntry withFifo = Files(TTaskKind::tkArchive, {D("tree")}, D("tree.zip"));
  const TTaskProgressReport packed = Run(withFifo);
  EXPECT_EQ(packed.Status, TTaskStatus::tsCompleted) << packed.LastError;
  EXPECT_EQ(packed.DetailText, "Completed (1 FIFO skipped)");
  EXPECT_TRUE(packed.KeepUntilDismissed);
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
