// A program that writes to a file by its name (">>", a log, cron: it opens the
// name with O_APPEND | O_CREAT) while a move from an FTP or SFTP server to a
// local folder holds the file aside makes a new file at the name; another
// program may put a folder or a link there instead. Whether the file moves
// alone or with its folder, the move takes the older content, removes it from
// the server, names the new item as one that appeared after the copy and
// leaves it as it is; nothing stays under a hidden name, and the next move
// takes the new item whole. A move killed between the rename and the look
// leaves the older content under its hidden name, which the next start names.
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/tests/TransferTestServers.h"

#include "base/FileIo.h"
#include "base/ProcessTree.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestSupport.h"
#include "base/testsupport/Waits.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/tasks/TaskWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// What the other program makes at the moved file's name.
enum class TWriterMade { File, Folder, Link };
// What comes after the move: nothing more, the same move as a window's task
// runs it, or a kill -9 of the move just after the other program made its item.
enum class TWriterEnd { Direct, AsATask, Killed };

struct TWriterRow {
  const char* Name;
  std::string Leaf;  // the moved file's name
  TWriterMade Made;
  bool Folder;  // the move of its folder "t" (else of the file alone)
  TWriterEnd Way = TWriterEnd::Direct;
  bool Again = true;  // the new item moved after
};

class WriterByNameRoutes : public TransferRoutes {
protected:
  void MoveBesideAWriter(const std::vector<TWriterRow>& rows);
};

TEST_P(WriterByNameRoutes, AnItemAnotherProgramMakesAtAMovedFilesNameIsNamedAndStays) {
  MoveBesideAWriter({
      {"a file", "a.txt", TWriterMade::File, false},
      {"a folder", "a.txt", TWriterMade::Folder, false},
      {"a link", "a.txt", TWriterMade::Link, false},
  });
}

// (The new item's next move is the one after a single file's move.)
TEST_P(WriterByNameRoutes, AnItemAnotherProgramMakesAtTheNameOfAFileOfAMovedFolderIsNamedAndStays) {
  MoveBesideAWriter({
      {"a file", "a.txt", TWriterMade::File, true, TWriterEnd::Direct, false},
      {"a folder", "a.txt", TWriterMade::Folder, true, TWriterEnd::Direct, false},
      {"a link", "a.txt", TWriterMade::Link, true, TWriterEnd::Direct, false},
  });
}

// The file's name spelled as shells and globs read it otherwise.
TEST_P(WriterByNameRoutes, AFileWrittenByNameDuringItsMoveIsNamedHoweverItIsSpelled) {
  MoveBesideAWriter({
      {"\"-\"", "-", TWriterMade::File, false, TWriterEnd::Direct, false},
      {"\"...\"", "...", TWriterMade::File, false, TWriterEnd::Direct, false},
      {"\"{a,b}\"", "{a,b}", TWriterMade::File, false, TWriterEnd::Direct, false},
      {"a backslash", "back\\slash", TWriterMade::File, false, TWriterEnd::Direct, false},
      {"bytes that are not UTF-8", "caf\xE9-\xFF.txt", TWriterMade::File, false, TWriterEnd::Direct, false},
  });
}

// The move as a window's task runs it (its ending as the Task Manager shows
// it), and a move killed between the rename and the look.
TEST_P(WriterByNameRoutes, AMoveBesideAWriterEndsAsATaskSaysAndAfterAKillTheNextStartNamesWhatItKept) {
  MoveBesideAWriter({
      {"moved as a window's task runs it", "a.txt", TWriterMade::File, false, TWriterEnd::AsATask},
      {"the move killed just after the file went aside", "a.txt", TWriterMade::File, false, TWriterEnd::Killed},
  });
}

void WriterByNameRoutes::MoveBesideAWriter(const std::vector<TWriterRow>& rows) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool psftp = GetParam() == TRoute::SftpPsftp;
  int counter = 0;
  for (const TWriterRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string name = "w" + std::to_string(++counter);
    const std::string top = FDisk + "/" + name, disk = top + "/t", local = FLocal / name;
    const std::string at = disk + "/" + row.Leaf, server = "/" + FLogical + "/" + name + "/t";
    WriteTextFile(at, "a");
    WriteTextFile(disk + "/b.txt", "b");
    WriteTextFile(top + "/precious", "precious");
    for (const std::string& file : {at, disk + "/b.txt"}) SetTime(file, std::time(nullptr) - 7200);
    const std::string saidFile = FLocal / (name + ".said"), asideFile = FLocal / (name + ".aside");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The move runs as a window's would, in a process the next start finds
      // ended. The other program acts once the file stands aside and its
      // name is free, before the move looks at the folder: on the curl
      // routes that look comes in the session of the rename, so the kernel
      // holds the server's first opening of the folder after the set-aside was
      // recorded; psftp's look is a session of its own, after a step.
      const auto make = [&] {
        const std::string aside = JournaledAside(server, row.Leaf);
        if (aside.empty() || PathExists(at) || !PathExists(disk + "/" + aside)) return;
        bool made = false;
        if (row.Made == TWriterMade::File) {
          const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
          made = fd >= 0 && ::write(fd, "theirs", 6) == 6;
          if (fd >= 0) ::close(fd);
        }
        if (row.Made == TWriterMade::Folder && ::mkdir(at.c_str(), 0755) == 0) {
          WriteTextFile(at + "/inner.txt", "inner");
          made = true;
        }
        if (row.Made == TWriterMade::Link) made = ::symlink("../precious", at.c_str()) == 0;
        if (!made) return;
        WriteTextFile(asideFile, aside);
        if (row.Way == TWriterEnd::Killed) ::kill(::getpid(), SIGKILL);
      };
      std::optional<TFirstReadTurn> turn;
      SetRunStepHook([&](const char* step) {
        if (psftp && std::strcmp(step, "server delete: set aside") == 0) make();
        if (!psftp && std::strcmp(step, "server move: listed") == 0 && !turn) turn.emplace(disk, make);
      });
      std::string said;
      if (row.Way == TWriterEnd::AsATask) {
        TTaskEntry task;
        task.Id = "task-move-" + name;
        task.Kind = TTaskKind::tkMove;
        task.ItemPaths = {File(name + "/t/" + row.Leaf)};
        task.TargetPath = local;
        ForceDirectories(local);
        const TTaskProgressReport report = RunWorker(task);
        said = (report.Status == TTaskStatus::tsFailed ? "failed: " : "not failed: ") + report.LastError;
      } else {
        said = ErrorOf([&] {
          if (row.Folder) MovePathToLocation(Dir(name + "/t"), local);
          else MovePathToLocation(File(name + "/t/" + row.Leaf), local + "/" + row.Leaf);
        });
      }
      SetRunStepHook({});
      EndMoveProcess(turn, asideFile, saidFile, said);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string aside = ReadFileBytes(asideFile);
    ASSERT_TRUE(IsServerAsideName(aside)) << "the other program found no moment to act: " << aside;
    // What the other program made stands as it made it, and what a link
    // leads to is untouched.
    const auto madeStands = [&] {
      if (row.Made == TWriterMade::File) EXPECT_EQ(ReadFileBytes(at), "theirs");
      if (row.Made == TWriterMade::Folder) EXPECT_EQ(ReadFileBytes(at + "/inner.txt"), "inner");
      std::string leads;
      if (row.Made == TWriterMade::Link) EXPECT_TRUE(ReadLinkText(at, leads) && leads == "../precious");
      EXPECT_EQ(ReadFileBytes(top + "/precious"), "precious");
    };
    if (row.Way == TWriterEnd::Killed) {
      // The older content stays under its hidden name, the new file at the
      // name: the next start names where the older one is kept, once.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      // On the curl routes the kill came during a session of the move, whose
      // program the system ends a moment after: the next start comes after.
      ASSERT_TRUE(ProcessTreeEnded(child, kHungAfterMs));
      madeStands();
      EXPECT_EQ(ReadFileBytes(disk + "/" + aside), "a");
      EXPECT_EQ(RestoreDeadRunsServerAsides(),
                std::vector<std::string>{FEntry.DisplayName + ": " + server + "/" + aside + " (a move set it aside as \"" +
                                         row.Leaf + "\", and another program has made a new item at that name since)"});
      EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
      EXPECT_EQ(ReadFileBytes(disk + "/" + aside), "a");
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      const std::string said = ReadFileBytes(saidFile);
      const std::string cameLater = "\" on the server: it appeared there after the copy.";
      const std::string expected =
          row.Folder ? "2 files had already left the server and are now only in \"" + local + "\". The move of \"" +
                           server + "\" left \"" + row.Leaf + cameLater
                     : std::string(row.Way == TWriterEnd::AsATask ? "failed: " : "") + "The move left \"" +
                           SanitizeUtf8(row.Leaf) + cameLater;
      EXPECT_EQ(said, expected);
      // The older content arrived, and left the server; the new item stays.
      EXPECT_EQ(ReadFileBytes(local + "/" + row.Leaf), "a");
      if (row.Folder) EXPECT_EQ(ReadFileBytes(local + "/b.txt"), "b");
      madeStands();
      const std::vector<std::string> before = ItemsBelow(top);
      EXPECT_TRUE(std::none_of(before.begin(), before.end(), [](const std::string& item) {
        return item.find(kServerAsidePrefix) != std::string::npos;
      })) << Join(before, "\n");
      // The next start finds nothing to put back, and touches nothing.
      EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
      EXPECT_EQ(ItemsBelow(top), before);
    }
    // The next move takes the new item whole (a download leaves a link out).
    if (!row.Again) continue;
    const std::string again = FLocal / (name + "-again");
    const std::string saidAgain = ErrorOf([&] {
      if (row.Made == TWriterMade::Folder) MovePathToLocation(Dir(name + "/t/" + row.Leaf), again + "/" + row.Leaf);
      else MovePathToLocation(File(name + "/t/" + row.Leaf), again + "/" + row.Leaf);
    });
    if (row.Made == TWriterMade::Link) {
      EXPECT_NE(saidAgain.find("is a link on the server, which a download leaves out; it stays."), std::string::npos)
          << saidAgain;
      continue;
    }
    EXPECT_EQ(saidAgain, "");
    EXPECT_EQ(LocalTreeListing(again), (row.Made == TWriterMade::File ? std::vector<std::string>{row.Leaf + "=theirs"}
                                                                 : std::vector<std::string>{row.Leaf + "/",
                                                                                            row.Leaf + "/inner.txt=inner"}));
    EXPECT_FALSE(PathExists(at));
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Routes, WriterByNameRoutes,
                         ::testing::Values(TRoute::FtpCurl, TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);
