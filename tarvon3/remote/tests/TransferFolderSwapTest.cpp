// Another user of a server swaps a folder of a tree being deleted for a link
// to a folder outside, at each step of the delete, held there by the kernel
// or by a step of the run: nothing outside the tree is removed or hidden.
#include "tarvon3/remote/tests/TransferTestServers.h"

#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferFiles.h"

#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/ReadTurn.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

// Another user of the server exchanges a folder of the tree being deleted
// with a link to a folder outside, once, at each step of the delete: before
// the folder is listed, between its listing and the renames that set its
// files aside, between those renames and the look at what went aside, and
// between that look and the removals. The folder outside holds a file of the
// same name, size and time as the folder's own, which a rename or removal
// sent through the link would take. Nothing outside is ever removed or left
// under a hidden name, and every hidden name left anywhere is named by the
// delete's ending with where it stands. Then, the folder back in its place,
// the next start puts back what was left aside, and a second delete removes
// the tree whole. (The steps are three entries: before the files go aside,
// after, and as the folder's listing is taken again.)
class FolderSwapRoutes : public TransferRoutes {
protected:
  void SwapAtSteps(std::size_t first, std::size_t last);
};

TEST_P(FolderSwapRoutes, AFolderSwappedForALinkBeforeItsFilesGoAsideLeadsItNowhere) { SwapAtSteps(0, 2); }

TEST_P(FolderSwapRoutes, AFolderSwappedForALinkAfterItsFilesGoAsideLeadsItNowhere) { SwapAtSteps(2, 4); }

// A name that appears between the folder's long listing and its names-only
// listing has the listing taken again, and the swap comes as the server
// opens the folder for that: the listing taken again is taken between two
// listings of its parent, the second of which shows the link. (psftp's route
// takes no listing again: it resolves the folder's real path around its one
// listing.)
TEST_P(FolderSwapRoutes, AFolderSwappedForALinkAsItsListingIsTakenAgainLeadsItNowhere) {
  if (GetParam() == TRoute::SftpPsftp) GTEST_SKIP() << "psftp's route takes no listing again";
  SwapAtSteps(4, 5);
}

void FolderSwapRoutes::SwapAtSteps(std::size_t first, std::size_t last) {
  const bool curl = GetParam() != TRoute::SftpPsftp;
  struct TRow {
    const char* Name;
    const char* Deleted;  // within the row's folder
    const char* Step;     // the step at which the folder is swapped (none: as its listing is taken again)
    bool TurnOnParent;    // at that step, only once the parent is next opened
    std::string Said = "";  // the delete's ending, where the row is about its words
  };
  const std::vector<TRow> rows = {
      {"before the listing", "victim", "server delete: listed", false},
      {"after the listing", "victim/sub", "server delete: listed", false},
      {"after the renames", "victim/sub", curl ? "server delete: listed" : "server delete: set aside", curl},
      {"after the look", "victim/sub", "server delete: looked", false},
      {"as its listing is taken again", "victim/sub", nullptr, false,
       "The folder \"sub\" changed during the delete: it is no longer a folder, so it was left as it is."},
  };
  for (std::size_t r = first; r < last; ++r) {
    const TRow& row = rows[r];
    SCOPED_TRACE(row.Name);
    const std::string name = "swap" + std::to_string(r), top = FDisk + "/" + name;
    WriteTextFile(top + "/precious/gold.txt", "gold");
    WriteTextFile(top + "/precious/gold2.txt", "gold2");
    WriteTextFile(top + "/precious/decoy.txt", "decoy");
    WriteTextFile(top + "/victim/sub/decoy.txt", "decoy");
    WriteTextFile(top + "/victim/top.txt", "top");
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    for (const char* file : {"/precious/decoy.txt", "/victim/sub/decoy.txt"})
      ASSERT_EQ(::utimensat(AT_FDCWD, (top + file).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ForceDirectories(top + "/stash");
    ASSERT_EQ(::symlink("../precious", (top + "/stash/sub").c_str()), 0);
    const std::string sub = top + "/victim/sub", stash = top + "/stash/sub";
    // The delete runs in a process of its own, which then ends: what it
    // leaves aside is an ended run's, for the next start to put back. It
    // writes how many exchanges it made, the turn's problem, and its error.
    const std::string said = FDisk + "/" + name + ".said";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int swaps = 0;
      std::string problem;
      const auto swap = [&] {
        if (swaps++ == 0 && ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, stash.c_str(), RENAME_EXCHANGE) != 0)
          problem = "the exchange failed";
      };
      std::optional<TFirstReadTurn> turn, namesListing, listedAgain;
      if (!row.Step) {
        // The kernel holds the server's openings of the folder: the second
        // (its names-only listing), where a name appears that its long
        // listing lacked, so that the listing is taken again, and the third
        // (the listing taken again), where the folder is swapped. (The new
        // name is made by a plain open: one of the folder would wait on the
        // turn.)
        namesListing.emplace(
            sub,
            [&] {
              const int fd = ::open((sub + "/new.tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
              if (fd < 0 || ::write(fd, "new", 3) != 3) problem = "the new name could not be made";
              if (fd >= 0) ::close(fd);
            },
            1);
        listedAgain.emplace(sub, swap, 2);
      }
      SetRunStepHook([&](const char* step) {
        if (!row.Step || std::string(step) != row.Step || turn || swaps > 0) return;
        if (!row.TurnOnParent) return swap();
        turn.emplace(top + "/victim", swap);
        if (problem.empty()) problem = turn->Problem();
      });
      const std::string error = ErrorOf([&] { DeleteTransferPath(Dir(name + "/" + row.Deleted)); });
      SetRunStepHook({});
      for (std::optional<TFirstReadTurn>* one : {&namesListing, &listedAgain, &turn})
        if (problem.empty() && *one) problem = (*one)->Problem();
      namesListing.reset();
      listedAgain.reset();
      turn.reset();
      WriteTextFile(said, std::to_string(swaps) + "\n" + SanitizeUtf8(problem) + "\n" + error);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> lines = Split(ReadFileBytes(said), '\n');
    ASSERT_GE(lines.size(), 3u);
    ASSERT_EQ(lines[1], "");
    const std::string error = ReadFileBytes(said).substr(lines[0].size() + lines[1].size() + 2);
    EXPECT_EQ(lines[0], "1") << error;
    EXPECT_EQ(LocalTreeListing(top + "/precious"),
              (std::vector<std::string>{"decoy.txt=decoy", "gold.txt=gold", "gold2.txt=gold2"}))
        << error;
    EXPECT_NE(error, "");
    if (!row.Said.empty()) {
      EXPECT_EQ(error, row.Said);
    }
    // Each hidden name left behind (only the folder's own file can be) is
    // named with the folder it stands in.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf.rfind(".tarvon3-aside-", 0) != 0) continue;
      EXPECT_EQ(ReadFileBytes(entry.path().string()), "decoy");
      EXPECT_NE(error.find(leaf), std::string::npos) << entry.path() << ": " << error;
    }
    // The folder back in its place, the next start puts each file left
    // aside back under its name there, names nothing, and leaves the folder
    // outside as it is.
    ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, stash.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{}) << error;
    const std::vector<std::string> back = LocalTreeListing(top + "/victim");
    EXPECT_NE(std::find(back.begin(), back.end(), "sub/decoy.txt=decoy"), back.end()) << error;
    EXPECT_TRUE(std::none_of(back.begin(), back.end(), [](const std::string& entry) {
      return entry.find(".tarvon3-aside-") != std::string::npos;
    })) << error;
    // A second delete of the same folder, with no other writer, removes its
    // tree whole and nothing outside it.
    EXPECT_EQ(ErrorOf([&] { DeleteTransferPath(Dir(name + "/" + row.Deleted)); }), "");
    EXPECT_FALSE(PathExists(top + "/" + row.Deleted));
    EXPECT_EQ(LocalTreeListing(top + "/precious"),
              (std::vector<std::string>{"decoy.txt=decoy", "gold.txt=gold", "gold2.txt=gold2"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, FolderSwapRoutes,
                         ::testing::Values(TRoute::FtpCurl, TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);
