// Copies and moves planned as F5 and F6 plan them and run by the task queue,
// on real files: what they may do to what they find at their targets.
#include "tarvon3/tasks/tests/CopyTargetsFixture.h"

#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::test_copies;

// Another program writes a target after the copy or move was queued (into
// a free name, a kept-beside name, or a folder that appeared meanwhile): the
// task stops there with a conflict that names the file (or the folder that
// appeared where the item's folder was to go), and the file is left as that
// program wrote it. Only an overwrite the person chose replaces, and only
// the very item they chose to overwrite: one written since stays as well.
TEST_F(CopyTargetsTest, ATargetWrittenAfterTheTaskWasQueuedIsLeftAsItIs) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  using C = TConflictResolution;
  const struct {
    const char* Case;
    bool Move, Across;
    std::string Item;      // x.txt, or the folder tree holding a.txt and b.txt
    std::string Existing;  // at the target when planned
    std::vector<C> Answers;
    std::string Appears;  // written at the target once queued ("": nothing is)
    bool Replaced;
  } rows[] = {
      {"copy into a free name", false, false, "x.txt", "", {}, "x.txt", false},
      {"copy into a folder that appeared", false, false, "tree", "", {}, "tree/b.txt", false},
      {"copy kept beside", false, false, "x.txt", "x.txt", {C::crKeepBoth}, "x (2).txt", false},
      {"move into a free name", true, false, "x.txt", "", {}, "x.txt", false},
      {"move across into a folder that appeared", true, true, "tree", "", {}, "tree/b.txt", false},
      {"move across into a free name", true, true, "x.txt", "", {}, "x.txt", false},
      {"copy over a chosen overwrite", false, false, "x.txt", "x.txt", {C::crOverwrite}, "", true},
      {"move over a chosen overwrite", true, true, "x.txt", "x.txt", {C::crOverwrite}, "", true},
      {"copy over a chosen overwrite written since", false, false, "x.txt", "x.txt", {C::crOverwrite}, "x.txt", false},
      {"move over a chosen overwrite written since", true, true, "x.txt", "x.txt", {C::crOverwrite}, "x.txt", false},
      {"merge into a chosen folder that was replaced", false, false, "tree", "tree/a.txt", {C::crOverwrite},
       "tree", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string src = D("src" + std::to_string(n));
    const std::string dst = row.Across ? other / ("dst" + std::to_string(n)) : D("dst" + std::to_string(n));
    ++n;
    test::WriteTextFile(src + "/x.txt", "ours");
    test::WriteTextFile(src + "/tree/a.txt", "ours");
    test::WriteTextFile(src + "/tree/b.txt", "ours");
    ForceDirectories(dst);
    if (!row.Existing.empty()) test::WriteTextFile(dst + "/" + row.Existing, "old");
    const std::string id = Queue(row.Move, src, {row.Item}, dst, row.Answers);
    const bool overwrite = !row.Answers.empty() && row.Answers.front() == C::crOverwrite;
    // A folder chosen to be merged into is replaced by another of that name.
    const bool folderSwapped = row.Appears == "tree";
    const std::string appeared = dst + "/" + (folderSwapped ? "tree/a.txt" : row.Appears.empty() ? row.Existing : row.Appears);
    if (folderSwapped) {
      ASSERT_EQ(::rename((dst + "/tree").c_str(), (dst + "/old-tree").c_str()), 0);
      WriteAsAnotherProgram(appeared, "theirs");
    } else if (!row.Appears.empty()) {
      WriteAsAnotherProgram(appeared, "theirs, longer");
    }

    const TTaskEntry task = RunToEnd(id);
    if (row.Replaced) {
      EXPECT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
      EXPECT_EQ(test::ReadTextFile(appeared), "ours");
      continue;
    }
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    // A folder that appeared where the item's folder was to go is the conflict itself.
    const std::string named = row.Item == "tree" ? dst + "/tree" : appeared;
    if (overwrite)
      EXPECT_EQ(task.LastError, "\"" + ExtractFileName(named) +
                                    "\" changed after you chose to overwrite it; it was left as it is: " + named);
    else
      EXPECT_EQ(task.LastError, "An item named \"" + ExtractFileName(named) +
                                    "\" appeared in the target folder after the task was queued and was left as it "
                                    "is: " + named);
    EXPECT_EQ(test::ReadTextFile(appeared).substr(0, 6), "theirs");
    // A move that stopped keeps its source.
    EXPECT_EQ(test::ReadTextFile(src + "/" + (row.Item == "tree" ? "tree/b.txt" : "x.txt")), "ours");
    EXPECT_EQ(Temporaries(dst), std::vector<std::string>{});
  }
}

// The overwrite the person chose is of the item the question was about: one
// another program wrote, or put under the name, while the question was up
// stays as that program left it, and the task names it.
TEST_F(CopyTargetsTest, ATargetChangedWhileTheQuestionWasUpIsLeftAsItIs) {
  using C = TConflictResolution;
  const struct {
    const char* Case;
    bool Move;
    std::string Item, Existing;  // Existing: at the target when asked
    std::function<void(const std::string& dst)> WhileAsking;
    std::string Changed;  // the item that changed, left as it was
  } rows[] = {
      {"copy onto a file written while asked", false, "x.txt", "x.txt",
       [](const std::string& dst) { WriteAsAnotherProgram(dst + "/x.txt", "theirs, longer"); }, "x.txt"},
      {"move onto a file put in its place while asked", true, "x.txt", "x.txt",
       [](const std::string& dst) {
         WriteAsAnotherProgram(dst + "/x.new", "theirs");
         ASSERT_EQ(::rename((dst + "/x.new").c_str(), (dst + "/x.txt").c_str()), 0);
       },
       "x.txt"},
      {"merge into a folder put in its place while asked", false, "tree", "tree/a.txt",
       [](const std::string& dst) {
         ASSERT_EQ(::rename((dst + "/tree").c_str(), (dst + "/old-tree").c_str()), 0);
         WriteAsAnotherProgram(dst + "/tree/a.txt", "theirs");
       },
       "tree"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string src = D("asked-src" + std::to_string(n));
    const std::string dst = D("asked-dst" + std::to_string(n));
    ++n;
    test::WriteTextFile(src + "/x.txt", "ours");
    test::WriteTextFile(src + "/tree/a.txt", "ours");
    test::WriteTextFile(dst + "/" + row.Existing, "old");
    FAnswers.WhileAsking = [&] { row.WhileAsking(dst); };
    const std::string id = Queue(row.Move, src, {row.Item}, dst, {C::crOverwrite});
    FAnswers.WhileAsking = nullptr;
    const std::vector<std::string> left = test::LocalTreeListing(dst);
    const TTaskEntry task = RunToEnd(id);
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    const std::string named = dst + "/" + row.Changed;
    EXPECT_EQ(task.LastError, "\"" + row.Changed + "\" changed after you chose to overwrite it; it was left as it is: " +
                                  named);
    EXPECT_EQ(test::LocalTreeListing(dst), left);
    EXPECT_EQ(test::ReadTextFile(src + "/" + (row.Item == "tree" ? "tree/a.txt" : "x.txt")), "ours");
  }
}

// A link copied or moved onto an item the person chose to overwrite, while
// another program acts at that name in the instant after the task looked at
// it (it writes the file, puts another file, a link or a folder there, or
// takes the file away): the link never takes the name in place of what that
// program left, the item fails naming it, a move keeps its source, and no
// link of the task's own is left beside it.
TEST_F(CopyTargetsTest, ALinkReplacesOnlyTheItemChosenWhateverIsDoneThereMeanwhile) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  const struct {
    const char* Case;
    std::function<void(const std::string& target)> Meanwhile;
    std::string Left;  // the target afterwards, as ListingWithLinks shows it
  } actions[] = {
      {"written", [](const std::string& t) { AppendToFile(t, ", written"); }, "=chosen, written"},
      {"another file put there",
       [](const std::string& t) {
         test::WriteTextFile(t + ".new", "theirs");
         ASSERT_EQ(::rename((t + ".new").c_str(), t.c_str()), 0);
       },
       "=theirs"},
      {"a link put there",
       [](const std::string& t) {
         ASSERT_EQ(::unlink(t.c_str()), 0);
         ASSERT_EQ(::symlink("elsewhere", t.c_str()), 0);
       },
       " -> elsewhere"},
      {"a folder put there",
       [](const std::string& t) {
         ASSERT_EQ(::unlink(t.c_str()), 0);
         test::WriteTextFile(t + "/inner.txt", "theirs");
       },
       "/"},
      {"taken away", [](const std::string& t) { ASSERT_EQ(::unlink(t.c_str()), 0); }, ""},
  };
  int n = 0;
  for (const TMoveKind& kind : kMoveKinds)
    for (const auto& action : actions) {
      SCOPED_TRACE(std::string(kind.Case) + ", " + action.Case);
      const std::string src = D("link-src" + std::to_string(n));
      const std::string dst = kind.Across ? other / ("link-dst" + std::to_string(n)) : D("link-dst" + std::to_string(n));
      ++n;
      const std::string name = "l -[1-2]{a,b}\\ \xff";
      ForceDirectories(src);
      ASSERT_EQ(::symlink("../target text", (src + "/" + name).c_str()), 0);
      test::WriteTextFile(dst + "/" + name, "chosen");
      const std::string id = Queue(kind.Move, src, {name}, dst, {TConflictResolution::crOverwrite});
      RunOnceAfterTheTargetCheck([&] { action.Meanwhile(dst + "/" + name); });
      const TTaskEntry task = RunToEnd(id);
      RunOnceAfterTheTargetCheck(nullptr);
      EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
      EXPECT_EQ(task.LastError, "\"" + SanitizeUtf8(name) + "\" changed after you chose to overwrite it; it was left as it is: " +
                                    dst + "/" + name);
      std::vector<std::string> left;
      if (!action.Left.empty()) left.push_back(name + action.Left);
      if (action.Left == "/") left.push_back(name + "/inner.txt=theirs");
      EXPECT_EQ(ListingWithLinks(dst), left);
      EXPECT_EQ(ListingWithLinks(src), std::vector<std::string>{name + " -> ../target text"});
    }
}

// A folder copied or moved into a folder the person chose to merge into,
// while another program moves that folder away and puts another of its name
// there in the instant after the task looked at it: nothing goes into the
// other program's folder, the item fails naming it, and a move keeps its source.
TEST_F(CopyTargetsTest, AFolderMergesOnlyIntoTheFolderChosen) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  int n = 0;
  for (const TMoveKind& kind : kMoveKinds) {
    SCOPED_TRACE(kind.Case);
    const std::string src = D("merge-src" + std::to_string(n));
    const std::string dst = kind.Across ? other / ("merge-dst" + std::to_string(n)) : D("merge-dst" + std::to_string(n));
    ++n;
    test::WriteTextFile(src + "/tree/a.txt", "ours");
    test::WriteTextFile(dst + "/tree/b.txt", "chosen");
    const std::string id = Queue(kind.Move, src, {"tree"}, dst, {TConflictResolution::crOverwrite});
    RunOnceAfterTheTargetCheck([&] {
      ASSERT_EQ(::rename((dst + "/tree").c_str(), (dst + "/moved away").c_str()), 0);
      test::WriteTextFile(dst + "/tree/a.txt", "theirs");
    });
    const TTaskEntry task = RunToEnd(id);
    RunOnceAfterTheTargetCheck(nullptr);
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(task.LastError, "\"tree\" changed after you chose to overwrite it; it was left as it is: " + dst + "/tree");
    EXPECT_EQ(ListingWithLinks(dst),
              (std::vector<std::string>{"moved away/", "moved away/b.txt=chosen", "tree/", "tree/a.txt=theirs"}));
    EXPECT_EQ(ListingWithLinks(src), (std::vector<std::string>{"tree/", "tree/a.txt=ours"}));
  }
}

// The person chose to overwrite x.bin; another program writes it while the
// task copies a big file onto it (a copy, a move to another file system, a
// folder merged into): the copy never takes its name in place of what that
// program wrote. The item fails by name, the file stays as written, a
// move keeps its source, and nothing of the copy's own is left.
TEST_F(CopyTargetsTest, ATargetWrittenWhileTheCopyRunsIsNeverReplaced) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  const std::string big(16u << 20, 'b');
  const struct {
    const char* Case;
    bool Move, Across, Tree;
  } rows[] = {
      {"copy", false, false, false},
      {"move to another file system", true, true, false},
      {"copy of a folder merged into", false, false, true},
      {"move of a folder merged into on another file system", true, true, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string src = D("src" + std::to_string(n));
    const std::string dst = row.Across ? other / ("dst" + std::to_string(n)) : D("dst" + std::to_string(n));
    ++n;
    const std::string item = row.Tree ? "tree" : "x.bin";
    const std::string inner = row.Tree ? "tree/x.bin" : "x.bin";
    test::WriteTextFile(src + "/" + inner, big);
    test::WriteTextFile(dst + "/" + inner, "chosen");
    const std::string id = Queue(row.Move, src, {item}, dst, {TConflictResolution::crOverwrite});
    test::TFirstReadTurn turn(src + "/" + inner, [&] { AppendToFile(dst + "/" + inner, ", written since"); });
    ASSERT_EQ(turn.Problem(), "");
    const TTaskEntry task = RunToEnd(id);
    EXPECT_TRUE(turn.Came());
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(task.LastError, "\"x.bin\" changed after you chose to overwrite it; it was left as it is: " + dst + "/" + inner);
    EXPECT_EQ(test::ReadTextFile(dst + "/" + inner), "chosen, written since");
    EXPECT_EQ(test::ReadTextFile(src + "/" + inner), big);
    EXPECT_EQ(Temporaries(dst), std::vector<std::string>{});
  }
}

// The target's sub is a link to a private folder elsewhere (or holds one),
// there when the merge was planned: a merge never enters a link, so the
// task stops there, naming it, and the private folder stays as it was.
TEST_F(CopyTargetsTest, AMergeOntoALinkedFolderStopsThereAndLeavesThatFolderAsItWas) {
  const struct {
    const char* Case;
    bool Move;
    std::string Link;  // below the target folder
  } rows[] = {
      {"copy onto the linked folder", false, "sub"},
      {"copy onto a folder that holds the link", false, "sub/inner"},
      {"move onto a folder that holds the link", true, "sub/inner"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string base = D("case" + std::to_string(n++));
    test::WriteTextFile(base + "/src/sub/f.txt", "f");
    test::WriteTextFile(base + "/src/sub/inner/g.txt", "g");
    test::WriteTextFile(base + "/src/sub/inner/made/h.txt", "h");
    const std::string privateFolder = base + "/elsewhere/private";
    test::WriteTextFile(privateFolder + "/own.txt", "own");
    test::WriteTextFile(privateFolder + "/inner/own.txt", "own");
    ForceDirectories(base + "/dst/sub");
    if (row.Link == "sub") ::rmdir((base + "/dst/sub").c_str());
    ASSERT_EQ(::symlink(privateFolder.c_str(), (base + "/dst/" + row.Link).c_str()), 0);
    ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
    SetTimes(privateFolder, 1500000000);

    const TTaskEntry task =
        RunToEnd(Queue(row.Move, base + "/src", {"sub"}, base + "/dst", {TConflictResolution::crOverwrite}));
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(task.LastError, "Cannot write into " + base + "/dst/" + row.Link + ": it is a link, not a folder.");
    EXPECT_EQ(test::LocalTreeListing(privateFolder), (std::vector<std::string>{"inner/", "inner/own.txt=own", "own.txt=own"}));
    EXPECT_EQ(Stat(privateFolder).st_mode & 07777, 0700u);
    EXPECT_EQ(Stat(privateFolder).st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(test::ReadTextFile(base + "/src/sub/inner/made/h.txt"), "h");
  }
}

// Names of 243 to 255 bytes do not leave room for the temporary name's
// additions: their copies fall back to a shorter temporary in the same folder.
TEST_F(CopyTargetsTest, NamesOfUpTo255BytesCopyAndMoveWithinAndAcrossFileSystems) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  std::string accented = "a";
  while (accented.size() < 255) accented += "\xc3\xa9";  // "é", two bytes each
  const std::string names[] = {std::string(242, 'a'), std::string(243, 'b'), std::string(254, 'c'),
                               std::string(255, 'd'), accented};
  TStringArray items;
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    WriteFile(D("src/" + name), name.substr(0, 3));
    WriteFile(D("src/folder/" + name), name.substr(0, 3));
    items.push_back(name);
    expected.push_back(name + "=" + name.substr(0, 3));
    expected.push_back("folder/" + name + "=" + name.substr(0, 3));
  }
  items.push_back("folder");
  expected.push_back("folder/");
  std::sort(expected.begin(), expected.end());
  ForceDirectories(D("copied"));
  TTaskEntry task = RunToEnd(Queue(false, D("src"), items, D("copied")));
  ASSERT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
  EXPECT_EQ(test::LocalTreeListing(D("copied")), expected);
  task = RunToEnd(Queue(true, D("src"), items, other.Path()));
  ASSERT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
  EXPECT_EQ(test::LocalTreeListing(other.Path()), expected);
  EXPECT_EQ(test::LocalTreeListing(D("src")), std::vector<std::string>{});

  // A temporary such a copy leaves when it is killed is found again (its
  // name cut where a character begins), and nothing that only looks alike.
  const std::string cut = accented.substr(0, 241);  // "a" and 120 whole characters
  const std::string leftover = other / ("." + cut + ".part-a1B2c3");
  const std::string lookAlike = other / ("." + std::string(242, 'x') + ".part-a1B2c3");
  WriteFile(leftover, "partial");
  WriteFile(lookAlike, "a person's");
  test::MarkAsLeftByEndedRun({leftover, lookAlike});
  TTaskEntry stored = task;
  stored.Status = TTaskStatus::tsFailed;
  stored.CompletedItems = 0;
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += 1;
  RemoveTaskLeftovers(stored, now);
  EXPECT_FALSE(PathExists(leftover));
  EXPECT_TRUE(PathExists(lookAlike));
}

// A copy that leaves entries out says how many of each kind (a dangling
// link is copied as a link, so it is not among them).
TEST_F(CopyTargetsTest, ACopySaysHowManyEntriesItSkipped) {
  auto socketAt = [](const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  };
  const struct {
    int Dangling, Fifos, Sockets;
    std::string Detail;
  } rows[] = {
      {0, 0, 0, "Completed"},
      {1, 1, 1, "Completed (1 FIFO and 1 socket skipped)"},
      {2, 0, 3, "Completed (3 sockets skipped)"},
      {0, 2, 0, "Completed (2 FIFOs skipped)"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Detail);
    const std::string src = D("s" + std::to_string(n++));
    test::WriteTextFile(src + "/tree/kept.txt", "k");
    ForceDirectories(src + "/tree/sub");
    for (int i = 0; i < row.Dangling; ++i)
      ASSERT_EQ(::symlink("gone", (src + "/tree/sub/dangling" + std::to_string(i)).c_str()), 0);
    for (int i = 0; i < row.Fifos; ++i) ASSERT_EQ(::mkfifo((src + "/tree/fifo" + std::to_string(i)).c_str(), 0600), 0);
    for (int i = 0; i < row.Sockets; ++i) ASSERT_TRUE(socketAt(src + "/tree/sock" + std::to_string(i)));
    const TTaskEntry task = RunToEnd(Queue(false, src, {"tree"}, D("dst" + std::to_string(n))));
    EXPECT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
    EXPECT_EQ(task.DetailText, row.Detail);
    // Dangling links are copied as links.
    std::vector<std::string> expected{"tree/", "tree/kept.txt=k", "tree/sub/"};
    for (int i = 0; i < row.Dangling; ++i) expected.push_back("tree/sub/dangling" + std::to_string(i) + " -> gone");
    EXPECT_EQ(ListingWithLinks(D("dst" + std::to_string(n))), expected);
  }
  // The rows that tell what was left out outlast the purge until the person
  // dismisses them; the whole copy's row goes.
  FQueue.CountFinishedRowsInView(true);
  FQueue.SetTickSource([] { return MonotonicTickMs() + 60000; });
  FQueue.CountFinishedRowsInView(true);
  FQueue.PurgeCompletedTasks(10000);
  std::vector<std::string> kept;
  for (const TTaskEntry& task : FWorkspace.Tasks) kept.push_back(task.DetailText);
  EXPECT_EQ(kept, (std::vector<std::string>{rows[1].Detail, rows[2].Detail, rows[3].Detail}));
  ASSERT_TRUE(FQueue.DeleteTask(FWorkspace.Tasks.front().Id));
  EXPECT_EQ(FWorkspace.Tasks.size(), 2u);
}

// A copy to a file system that keeps no extended attributes (a ramfs
// mounted here; a USB stick's FAT is the same) goes without the tags and
// access lists of the items that had some, and the row says how many and
// where; a move, which would lose them with its source, is refused before
// anything is copied and keeps its source. Items without any move as ever.
TEST_F(CopyTargetsTest, ACopyToAFileSystemWithoutTagsSaysSoAndAMoveKeepsItsSource) {
  ASSERT_EQ(::geteuid(), 0u) << "mounting a ramfs needs root";
  const std::string mount = D("stick {a,b}");
  ASSERT_TRUE(ForceDirectories(mount));
  ASSERT_EQ(::mount("ramfs", mount.c_str(), "ramfs", 0, "mode=0755"), 0) << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mount};
  const auto tag = [](const std::string& path) {
    ASSERT_EQ(::lsetxattr(path.c_str(), "user.xdg.tags", "blue", 4, 0), 0) << std::strerror(errno);
  };
  const struct {
    const char* Case;
    bool Move;
    std::string Item;
    std::function<void(const std::string& src)> Tag;
    std::string Detail;  // of a task that completes; "" one that fails
    std::string Error;
  } rows[] = {
      {"a tagged file copied", false, "f -[1-2].txt", [&](const std::string& src) { tag(src + "/f -[1-2].txt"); },
       "Completed (tags and access lists of 1 item not kept on " + mount + ")", ""},
      {"a folder with a tagged file and its own tags copied", false, "tree",
       [&](const std::string& src) {
         tag(src + "/tree");
         tag(src + "/tree/sub/g.txt");
       },
       "Completed (tags and access lists of 2 items not kept on " + mount + ")", ""},
      {"an untagged folder copied", false, "tree", nullptr, "Completed", ""},
      {"a tagged file moved", true, "f -[1-2].txt", [&](const std::string& src) { tag(src + "/f -[1-2].txt"); }, "",
       "its tags and access lists cannot be kept on " + mount + ", whose file system holds none. Copy it instead."},
      {"a folder with a tagged file moved", true, "tree", [&](const std::string& src) { tag(src + "/tree/sub/g.txt"); },
       "", "the tags and access lists of 1 of its items cannot be kept on " + mount +
               ", whose file system holds none. Copy it instead."},
      {"an untagged folder moved", true, "tree", nullptr, "Completed", ""},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string src = D("tagged" + std::to_string(n)), dst = mount + "/to" + std::to_string(n);
    ++n;
    test::WriteTextFile(src + "/f -[1-2].txt", "f");
    test::WriteTextFile(src + "/tree/sub/g.txt", "g");
    if (row.Tag) row.Tag(src);
    const std::vector<std::string> before = ListingWithLinks(src);
    const TTaskEntry task = RunToEnd(Queue(row.Move, src, {row.Item}, dst));
    if (row.Detail.empty()) {
      EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
      EXPECT_EQ(task.LastError, "Cannot move " + src + "/" + row.Item + " to " + dst + "/" + row.Item + ": " + row.Error);
      EXPECT_EQ(ListingWithLinks(src), before);
      EXPECT_FALSE(PathExists(dst + "/" + row.Item));
      char value[16];
      EXPECT_EQ(::lgetxattr((src + (row.Item == "tree" ? "/tree/sub/g.txt" : "/" + row.Item)).c_str(), "user.xdg.tags",
                            value, sizeof value),
                4);
      continue;
    }
    EXPECT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
    EXPECT_EQ(task.DetailText, row.Detail);
    EXPECT_EQ(PathExists(src + "/" + row.Item), !row.Move);
    EXPECT_EQ(test::ReadTextFile(dst + "/" + (row.Item == "tree" ? "tree/sub/g.txt" : row.Item)),
              row.Item == "tree" ? "g" : "f");
  }
}

// A folder fills up while a tree is copied into it: the message names the
// file whose write failed, the folder, and the room left there once the
// copy's unfinished files are gone (the file named need not be the one that
// filled it).
TEST_F(CopyTargetsTest, ADiskFullMessageSaysHowMuchRoomTheFolderHas) {
  test::TOtherFileSystemDir small(FDir.Path(), 4u << 20);
  ASSERT_FALSE(small.Path().empty()) << small.Problem();
  for (int i = 0; i < 40; ++i) test::WriteTextFile(D("src/tree/small" + std::to_string(i) + ".txt"), std::string(8192, 's'));
  test::WriteTextFile(D("src/tree/big.bin"), std::string(6u << 20, 'b'));
  const TTaskEntry task = RunToEnd(Queue(false, D("src"), {"tree"}, small.Path()));
  ASSERT_EQ(task.Status, TTaskStatus::tsFailed);
  const std::string prefix = "Cannot write a copy of " + D("src/tree/");
  EXPECT_EQ(task.LastError.rfind(prefix, 0), 0u) << task.LastError;
  EXPECT_NE(task.LastError.find(" in " + small / "tree" + ": No space left on device ("), std::string::npos)
      << task.LastError;
  EXPECT_TRUE(task.LastError.size() > 16 && task.LastError.substr(task.LastError.size() - 16) == " free there now)")
      << task.LastError;
  EXPECT_EQ(Temporaries(small.Path()), std::vector<std::string>{});
}

// A move to another file system that fills it fails with the source whole
// and leaves nothing of the item at the target: no folder, no link, no file
// it had copied before the disk was full.
TEST_F(CopyTargetsTest, AMoveThatFillsTheDiskLeavesNothingOfTheItemBehind) {
  test::TOtherFileSystemDir small(FDir.Path(), 1u << 20);
  ASSERT_FALSE(small.Path().empty()) << small.Problem();
  test::WriteTextFile(D("src/tree/a-first.txt"), "small");
  ForceDirectories(D("src/tree/links"));
  ASSERT_EQ(::symlink("../a-first.txt", D("src/tree/links/to-first").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", D("src/tree/dangling").c_str()), 0);
  test::WriteTextFile(D("src/tree/sub/deeper/big.bin"), std::string(2u << 20, 'b'));
  ForceDirectories(D("src/tree/empty"));
  const TTaskEntry task = RunToEnd(Queue(true, D("src"), {"tree"}, small.Path()));
  ASSERT_EQ(task.Status, TTaskStatus::tsFailed);
  EXPECT_NE(task.LastError.find("No space left on device"), std::string::npos) << task.LastError;
  EXPECT_EQ(test::ReadTextFile(D("src/tree/sub/deeper/big.bin")), std::string(2u << 20, 'b'));
  EXPECT_TRUE(DirectoryExists(D("src/tree/empty")));
  EXPECT_FALSE(PathExists(small / "tree"));
}

// Files that are hard links of one another stay so when their folder is
// moved to another file system, as cp -a keeps them.
TEST_F(CopyTargetsTest, AMoveAcrossFileSystemsKeepsHardLinksWithinTheItem) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  test::WriteTextFile(D("src/tree/a.txt"), "shared");
  test::WriteTextFile(D("src/tree/d.txt"), "alone");
  ForceDirectories(D("src/tree/sub"));
  ASSERT_EQ(::link(D("src/tree/a.txt").c_str(), D("src/tree/b.txt").c_str()), 0);
  ASSERT_EQ(::link(D("src/tree/a.txt").c_str(), D("src/tree/sub/c.txt").c_str()), 0);
  const TTaskEntry task = RunToEnd(Queue(true, D("src"), {"tree"}, other.Path()));
  ASSERT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
  const struct stat a = Stat(other / "tree/a.txt");
  EXPECT_EQ(a.st_nlink, 3u);
  EXPECT_EQ(Stat(other / "tree/b.txt").st_ino, a.st_ino);
  EXPECT_EQ(Stat(other / "tree/sub/c.txt").st_ino, a.st_ino);
  EXPECT_EQ(Stat(other / "tree/d.txt").st_nlink, 1u);
  EXPECT_EQ(test::ReadTextFile(other / "tree/sub/c.txt"), "shared");
  EXPECT_FALSE(PathExists(D("src/tree")));
}

// A copy or a move onto a file the person chose to overwrite was killed
// after its copy had taken the file's name (a move before it removed its
// source). Run again, it takes its own copy for done and finishes; had
// another program written the file since, the file stays as written.
TEST_F(CopyTargetsTest, ARecoveredOverwriteFinishesOnItsOwnCopyOnly) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  const struct {
    const char* Case;
    TTaskKind Kind;
    bool WrittenSince;
  } rows[] = {
      {"copy", TTaskKind::tkCopy, false},
      {"move to another file system", TTaskKind::tkMove, false},
      {"move to another file system, written since", TTaskKind::tkMove, true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string src = D("src" + std::to_string(n)), dst = other / ("dst" + std::to_string(n));
    ++n;
    test::WriteTextFile(src + "/x.txt", "ours");
    test::WriteTextFile(dst + "/x.txt", "chosen");
    TTaskEntry stored;
    stored.Id = "task-" + std::to_string(n);
    stored.Kind = row.Kind;
    stored.Status = TTaskStatus::tsRunning;
    stored.TargetPath = dst;
    stored.ItemPaths = {src + "/x.txt"};
    stored.ResolvedTargetPaths = {dst + "/x.txt"};
    stored.ConflictChoices = {TConflictChoice::ccOverwrite};
    stored.OverwriteTargets = {LocalItemIdentity(dst + "/x.txt")};
    stored.TotalItems = 1;
    SafeCopyFile(src + "/x.txt", dst + "/x.txt");  // what the killed run had done
    if (row.WrittenSince) AppendToFile(dst + "/x.txt", ", written since");
    FWorkspace.Tasks = RecoverLoadedTasks({stored});
    const TTaskEntry ended = RunToEnd(stored.Id);
    if (row.WrittenSince) {
      EXPECT_EQ(ended.Status, TTaskStatus::tsFailed);
      EXPECT_EQ(test::ReadTextFile(dst + "/x.txt"), "ours, written since");
      EXPECT_EQ(test::ReadTextFile(src + "/x.txt"), "ours");
      continue;
    }
    EXPECT_EQ(ended.Status, TTaskStatus::tsCompleted) << ended.LastError;
    EXPECT_EQ(test::ReadTextFile(dst + "/x.txt"), "ours");
    EXPECT_EQ(PathExists(src + "/x.txt"), row.Kind == TTaskKind::tkCopy);
  }
}

// A copy and a move were killed after their second item had arrived whole
// but before the stored list said so. Cancelled before they run again (or
// while their worker was finishing the item, before the kill), they show two
// items done; run again, they never count fewer.
TEST_F(CopyTargetsTest, ARecoveredTaskCountsTheItemsThatArrivedWhole) {
  enum class TThen { Cancel, WasCancelling, Run };
  for (const TThen then : {TThen::Cancel, TThen::WasCancelling, TThen::Run})
    for (const TTaskKind kind : {TTaskKind::tkCopy, TTaskKind::tkMove}) {
      const bool cancel = then != TThen::Run;
      const std::string mode = then == TThen::Cancel ? "1" : then == TThen::WasCancelling ? "3" : "2";
      SCOPED_TRACE(std::string(kind == TTaskKind::tkMove ? "move" : "copy") + " " + mode);
      const std::string base = D(std::string(kind == TTaskKind::tkMove ? "move" : "copy") + mode);
      TTaskEntry stored;
      stored.Id = "task-" + ExtractFileName(base);
      stored.Kind = kind;
      stored.Status = then == TThen::WasCancelling ? TTaskStatus::tsCancelled : TTaskStatus::tsRunning;
      stored.TargetPath = base + "/dst";
      for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        test::WriteTextFile(base + "/src/" + name, name);
        stored.ItemPaths.push_back(base + "/src/" + name);
      }
      ForceDirectories(base + "/dst");
      for (const char* name : {"a.txt", "b.txt"}) {
        if (kind == TTaskKind::tkMove) ASSERT_EQ(::rename((base + "/src/" + name).c_str(), (base + "/dst/" + name).c_str()), 0);
        else SafeCopyFile(base + "/src/" + name, base + "/dst/" + name);
      }
      stored.TotalItems = 4;
      stored.CompletedItems = 1;
      stored.ProgressPercent = 25;
      FWorkspace.Tasks = RecoverLoadedTasks({stored});
      FQueue.RemoveLeftoversInBackground();
      const TTaskEntry& task = FWorkspace.Tasks.front();
      if (cancel) {
        if (then == TThen::Cancel) {
          EXPECT_TRUE(FQueue.CancelTask(stored.Id));
        }
        ASSERT_TRUE(PumpUntil([&] { return task.LeftoversCleared; }));
        EXPECT_EQ(task.Status, TTaskStatus::tsCancelled);
        EXPECT_EQ(task.CompletedItems, 2);
        EXPECT_EQ(task.ProgressPercent, 50);
        continue;
      }
      std::int32_t fewest = 4;
      FQueue.OnTasksChanged = [&] {
        if (FQueue.IsTaskActive(stored.Id)) fewest = std::min(fewest, FWorkspace.Tasks.front().CompletedItems);
      };
      const TTaskEntry ended = RunToEnd(stored.Id);
      FQueue.OnTasksChanged = nullptr;
      EXPECT_EQ(ended.Status, TTaskStatus::tsCompleted) << ended.LastError;
      EXPECT_EQ(fewest, 2);
      EXPECT_EQ(test::LocalTreeListing(base + "/dst"),
                (std::vector<std::string>{"a.txt=a.txt", "b.txt=b.txt", "c.txt=c.txt", "d.txt=d.txt"}));
    }
}


// A tree with links inside it, relative, absolute and dangling ones, to a
// file and a folder outside the tree: a copy or move (within and across
// file systems) makes each link as a link with its text, and never reads
// what an outside link points to. A selected dangling link is copied as a
// link too, and the items after it follow.
TEST_F(CopyTargetsTest, LinksInsideACopiedTreeAreCopiedAsLinks) {
  test::TOtherFileSystemDir other(FDir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  const struct {
    const char* Case;
    bool Move;
    bool Across;
  } rows[] = {{"copy", false, false}, {"move", true, false}, {"move across", true, true}, {"copy across", false, true}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string base = D("case" + std::to_string(n));
    const std::string dst = row.Across ? other / ("dst" + std::to_string(n)) : base + "/dst";
    ++n;
    test::WriteTextFile(base + "/Outside/secret.txt", "secret");
    test::WriteTextFile(base + "/Outside/dir/inside.txt", "inside");
    test::WriteTextFile(base + "/home/LinkTree/sub/real.txt", "real");
    test::WriteTextFile(base + "/home/after.txt", "after");
    const std::string absolute = base + "/Outside/secret.txt";
    const std::vector<std::pair<std::string, std::string>> links = {
        {"LinkTree/sub/out.txt", "../../../Outside/secret.txt"},
        {"LinkTree/sub/outdir", "../../../Outside/dir"},
        {"LinkTree/sub/rel.txt", "real.txt"},
        {"LinkTree/sub/abs.txt", absolute},
        {"LinkTree/sub/dangling", "nowhere"},
        {"dangling-top", "nowhere\nwith a line break"},
    };
    for (const auto& [link, text] : links) ASSERT_EQ(::symlink(text.c_str(), (base + "/home/" + link).c_str()), 0);
    ForceDirectories(dst);

    const TTaskEntry task = RunToEnd(Queue(row.Move, base + "/home", {"LinkTree", "dangling-top", "after.txt"}, dst));
    ASSERT_EQ(task.Status, TTaskStatus::tsCompleted) << task.LastError;
    EXPECT_EQ(task.DetailText, "Completed");
    EXPECT_EQ(ListingWithLinks(dst), (std::vector<std::string>{
                                         "LinkTree/",
                                         "LinkTree/sub/",
                                         "LinkTree/sub/abs.txt -> " + absolute,
                                         "LinkTree/sub/dangling -> nowhere",
                                         "LinkTree/sub/out.txt -> ../../../Outside/secret.txt",
                                         "LinkTree/sub/outdir -> ../../../Outside/dir",
                                         "LinkTree/sub/real.txt=real",
                                         "LinkTree/sub/rel.txt -> real.txt",
                                         "after.txt=after",
                                         "dangling-top -> nowhere\nwith a line break",
                                     }));
    EXPECT_EQ(PathExists(base + "/home/LinkTree"), !row.Move);
    EXPECT_EQ(test::ReadTextFile(base + "/Outside/dir/inside.txt"), "inside");
  }
}

// Another program puts a link where a queued copy's folder is to go: a
// folder item whose target was free when planned is then a conflict, and
// one the person chose to merge into is never entered when it has become a
// link (nor is a folder below it). Nothing reaches the link's folder.
TEST_F(CopyTargetsTest, ALinkThatAppearsAtATargetFolderAfterQueueingIsNeverEntered) {
  using C = TConflictResolution;
  const struct {
    const char* Case;
    bool Move;
    std::string Existing;  // a folder below the target folder when planned
    std::vector<C> Answers;
    std::string Link;  // what becomes a link to victim after queueing
    std::string Error;
  } rows[] = {
      {"copy into a free name", false, "", {}, "A", "conflict"},
      {"move into a free name", true, "", {}, "A", "conflict"},
      // The folder chosen to be merged into is no longer there.
      {"copy merged into A", false, "A/sub", {C::crOverwrite}, "A", "changed"},
      {"copy merged into A, A/sub a link", false, "A/sub", {C::crOverwrite}, "A/sub", "A/sub"},
      {"move merged into A, A/sub a link", true, "A/sub", {C::crOverwrite}, "A/sub", "A/sub"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string base = D("case" + std::to_string(n++));
    for (const char* name : {"f1", "f2", "f3", "sub/f4"}) test::WriteTextFile(base + "/src/A/" + name, name);
    ForceDirectories(base + "/tgt/" + row.Existing);
    ForceDirectories(base + "/victim");
    const std::string id = Queue(row.Move, base + "/src", {"A"}, base + "/tgt", row.Answers);
    const std::string link = base + "/tgt/" + row.Link;
    ASSERT_EQ(RunProcess("/bin/sh", {"-c", "rm -rf \"$0\" && ln -s \"$1\" \"$0\"", link, base + "/victim"}).ExitCode, 0);

    const TTaskEntry task = RunToEnd(id);
    EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
    if (row.Error == "conflict")
      EXPECT_EQ(task.LastError, "An item named \"A\" appeared in the target folder after the task was queued and was "
                                "left as it is: " + link);
    else if (row.Error == "changed")
      EXPECT_EQ(task.LastError, "\"A\" changed after you chose to overwrite it; it was left as it is: " + link);
    else
      EXPECT_EQ(task.LastError, "Cannot write into " + link + ": it is a link, not a folder.");
    EXPECT_EQ(test::LocalTreeListing(base + "/victim"), std::vector<std::string>{});
    EXPECT_EQ(test::ReadTextFile(base + "/src/A/sub/f4"), "sub/f4");
  }
}

// An item copied or moved into the folder that holds it would land on
// itself: the person is told so at once, never asked about a conflict that
// no answer could settle, and nothing is queued.
TEST_F(CopyTargetsTest, AnItemOntoItselfIsRefusedWithoutAQuestion) {
  test::WriteTextFile(D("src/a.txt"), "a");
  ForceDirectories(D("src/folder"));
  const struct {
    bool Move;
    const char* Name;
    std::string Message;
  } rows[] = {
      {false, "a.txt", "A file cannot be copied onto itself: " + D("src/a.txt")},
      {true, "a.txt", "A file cannot be moved onto itself: " + D("src/a.txt")},
      {false, "folder", "A folder cannot be copied onto itself: " + D("src/folder")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TScriptedAnswers asked;
    asked.Answers = {TConflictResolution::crOverwrite};
    EXPECT_EQ(test::ErrorOf([&] {
                PlanCopyOrMove(row.Move, {LocalFileEntry(D("src"), row.Name)}, D("src"), asked, {});
              }),
              row.Message);
    EXPECT_EQ(asked.Answers.size(), 1u);
  }
  EXPECT_EQ(test::ReadTextFile(D("src/a.txt")), "a");
}
