// A server that stops answering (its processes stopped) at any step of a move
// of many files, and the next start's put-back of what such moves left
// aside: once a session has brought nothing for its bound, nothing more is
// asked of that server (not once a file), and every file is whole on the
// server or in the local folder once it answers again. The next start puts
// each folder's files back in one session, whatever their number, and names
// what stays and why.
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferTools.h"

#include "base/EntryMoves.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/tests/ServerStops.h"
#include "tarvon3/remote/tests/TransferTestServers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// Enough files that a tenth of a second a file, or a session a file, would
// show many times over.
constexpr int kManyFiles = 100;

// Puts count small files an hour old into the server folder on disk; their
// lines as the folder's tree gives them.
std::vector<std::string> PutFiles(const std::string& disk, int count) {
  std::vector<std::string> whole;
  for (int i = 0; i < count; ++i) {
    const std::string file = "f" + std::to_string(1000 + i) + ".txt";
    WriteTextFile(disk + "/" + file, "content " + file);
    SetTime(disk + "/" + file, std::time(nullptr) - 3600);
    whole.push_back(file + "=content " + file);
  }
  return whole;
}

// Counts the programs this process starts from now on (each a session with
// the server), while calling then at every other step.
std::atomic<int> GStarted{0};
void CountSessions(const std::function<void(const char* step)>& then = {}) {
  GStarted = 0;
  SetRunStepHook([then](const char* step) {
    if (std::strcmp(step, "process: forking") == 0) ++GStarted;
    else if (then) then(step);
  });
}

}  // namespace

// The server stops at each step of a move of many files (on the curl route
// as its files are set aside, as their transfers begin, before the look
// again and before the delete; on psftp's as the download begins and as the
// delete sets the files aside). The session that meets the stop ends at the
// stall limit; after it one look, or one put-back, finds the server silent
// within the short bound, and nothing more is asked: the programs started
// after the stop are at most two, however many files stand aside (before,
// each file was tried alone until the put-back's bound of a tenth of a second
// a file ran out). Once the server answers again, the next start puts every
// file back: each is whole on the server, or whole in the local folder where
// its copy had taken its name.
TEST_P(TransferRoutes, AServerSilentAtAnyStepOfAMoveOfManyFilesIsAskedNothingMoreOnceFoundSilent) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool psftp = GetParam() == TRoute::SftpPsftp;
  struct TMoment {
    const char* Name;
    const char* Step;   // the step the server stops at; none: when the delete sets files aside
    bool OnPsftpRoute;  // the route the moment is on (curl's otherwise)
  };
  const TMoment moments[] = {
      {"as the files are set aside", "server move: listed", false},
      {"as the transfers begin", "server move: set aside", false},
      {"before the look again", "server move: fetched", false},
      {"before the delete", "server move: looked again", false},
      {"as the download begins", "download: listed", true},
      {"as the delete sets the files aside", nullptr, true},
  };
  int counter = 0;
  for (const TMoment& moment : moments) {
    if (moment.OnPsftpRoute != psftp) continue;
    SCOPED_TRACE(moment.Name);
    const std::string name = "silent" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + name + "/t", local = FLocal / name;
    const std::vector<std::string> whole = PutFiles(disk, kManyFiles);
    const pid_t server = ServerPid(GetParam());
    const std::string saidFile = FLocal / (name + ".said"), startedFile = FLocal / (name + ".started");
    int status = 0;
    const bool ended = RunMoveInAChild(
        [&] {
          std::atomic<bool> stopped{false};
          const auto stop = [&] {
            StopServerForTheMove(server);
            GStarted = 0;
            stopped = true;
          };
          CountSessions([&](const char* step) {
            if (moment.Step && !stopped && std::strcmp(step, moment.Step) == 0) stop();
          });
          if (!moment.Step) RunOnceWhenSetAside(stop);
          WriteTextFile(saidFile, ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), local); }));
          WriteTextFile(startedFile, std::to_string(stopped ? GStarted.load() : -1));
        },
        server, status);
    ASSERT_TRUE(ended) << "the move still waits on a server that stopped answering";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string said = ReadFileBytes(saidFile);
    EXPECT_NE(said.find("127.0.0.1:" + std::to_string(FEntry.Port) + " sent nothing for 2 seconds"), std::string::npos)
        << said;
    const int started = std::stoi(ReadFileBytes(startedFile));
    EXPECT_GE(started, 1) << "the server was never stopped";
    EXPECT_LE(started, 2) << said;
    // Once the server answers, nothing is lost: the next start puts back
    // every file still aside.
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
    EXPECT_EQ(AsideNamesIn(disk), std::vector<std::string>{});
    const std::vector<std::string> here = PathExists(local) ? LocalTreeListing(local) : std::vector<std::string>{};
    const std::vector<std::string> onServer = ServerTree(disk);
    for (const std::string& line : whole) {
      const bool there = std::find(onServer.begin(), onServer.end(), line) != onServer.end();
      const bool arrived = std::find(here.begin(), here.end(), line) != here.end();
      EXPECT_TRUE(there || arrived) << line;
    }
    for (const std::string& line : here) EXPECT_NE(std::find(whole.begin(), whole.end(), line), whole.end()) << line;
  }
  SetTransferStallLimitMs(0);
  SetPutBackLimitMs(0);
}

// What moves killed -9 left aside in two folders (many files each), put back
// at the next start in one listing and one session of renames a folder, not
// a session a file: beside them, names another program took meanwhile (the
// file stays aside, named: a move set it aside, and another program made a
// new item at its name), a file changed where it stood aside (named so), and
// a server that stops answering as the put-back is sent (nothing more is
// asked of it at that start; every record stays, and the start after puts
// them back).
TEST_P(TransferRoutes, TheNextStartPutsEachFoldersFilesBackInOneSessionAndNamesWhatStays) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool psftp = GetParam() == TRoute::SftpPsftp;
  const std::string server = "/" + FLogical;
  // A move of folder killed while its files stand aside: on the curl route
  // once they are fetched, on psftp's once its delete set them aside.
  const auto killedMove = [&](const std::string& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
      const auto die = [] { ::kill(::getpid(), SIGKILL); };
      if (psftp) {
        SetRunStepHook({});
        RunOnceWhenSetAside(die);
      } else {
        SetRunStepHook([die](const char* step) {
          if (std::strcmp(step, "server move: fetched") == 0) die();
        });
      }
      try {
        MovePathToLocation(Dir(folder), FLocal / folder);
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };
  std::map<std::string, std::vector<std::string>> whole;
  for (const std::string folder : {"a", "b"}) {
    whole[folder] = PutFiles(FDisk + "/" + folder, kManyFiles / 2);
    ASSERT_TRUE(killedMove(folder)) << folder;
    ASSERT_EQ(AsideNamesIn(FDisk + "/" + folder).size(), static_cast<std::size_t>(kManyFiles / 2)) << folder;
  }
  // Another program makes a new f1000.txt and f1001.txt in a (as a program
  // appending to a log by name does), and rewrites the one aside that stood
  // for f1002.txt.
  std::string changedAside;
  for (const std::string& aside : AsideNamesIn(FDisk + "/a"))
    if (ReadFileBytes(FDisk + "/a/" + aside) == "content f1002.txt") changedAside = aside;
  ASSERT_FALSE(changedAside.empty());
  WriteTextFile(FDisk + "/a/f1000.txt", "another program's");
  WriteTextFile(FDisk + "/a/f1001.txt", "another program's");
  WriteTextFile(FDisk + "/a/" + changedAside, "rewritten where it stood aside");
  std::map<std::string, std::string> asideOf;
  for (const std::string& aside : AsideNamesIn(FDisk + "/a"))
    asideOf[Split(ReadFileBytes(FDisk + "/a/" + aside), ' ').back()] = aside;
  CountSessions();
  std::vector<std::string> named = RestoreDeadRunsServerAsides();
  const int started = GStarted;
  SetRunStepHook({});
  std::sort(named.begin(), named.end());
  const std::string taken = "(a move set it aside as \"%\", and another program has made a new item at that name since)";
  const auto entry = [&](const std::string& aside, const std::string& why) {
    return FEntry.DisplayName + ": " + server + "/a/" + aside + " " + why;
  };
  std::vector<std::string> expected = {
      entry(asideOf["f1000.txt"], ReplaceAll(taken, "%", "f1000.txt")),
      entry(asideOf["f1001.txt"], ReplaceAll(taken, "%", "f1001.txt")),
      entry(changedAside, "(a move set it aside as \"f1002.txt\", and it no longer matches what was recorded of it)")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(named, expected);
  // A listing, a look by path at what it lacks, and the put-back, a folder.
  EXPECT_LE(started, 6);
  std::vector<std::string> stays = whole["a"];
  stays.erase(stays.begin(), stays.begin() + 3);
  for (const std::string& aside : {asideOf["f1000.txt"], asideOf["f1001.txt"], changedAside})
    stays.push_back(aside + "=" + (aside == changedAside ? "rewritten where it stood aside" : "content f100" +
                                   std::string(aside == asideOf["f1000.txt"] ? "0" : "1") + ".txt"));
  stays.push_back("f1000.txt=another program's");
  stays.push_back("f1001.txt=another program's");
  std::sort(stays.begin(), stays.end());
  EXPECT_EQ(ServerTree(FDisk + "/a"), stays);
  EXPECT_EQ(ServerTree(FDisk + "/b"), whole["b"]);
  // Named, they are settled: the next start says nothing more of them.
  EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});

  SCOPED_TRACE("a server that stops answering as the put-back is sent");
  whole["c"] = PutFiles(FDisk + "/c", kManyFiles / 2);
  ASSERT_TRUE(killedMove("c"));
  const pid_t serverPid = ServerPid(GetParam());
  SetTransferStallLimitMs(2000);
  bool stopped = false;
  CountSessions([&](const char* step) {
    if (stopped || std::strcmp(step, "server put-back: sending") != 0) return;
    stopped = true;
    SignalTree(serverPid, SIGSTOP);
    GStarted = 0;
  });
  EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  const int afterStop = GStarted;
  SetRunStepHook({});
  ContinueServerAfterItsClientsLeft(serverPid);
  SetTransferStallLimitMs(0);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(afterStop, 1);
  EXPECT_EQ(AsideNamesIn(FDisk + "/c").size(), static_cast<std::size_t>(kManyFiles / 2));
  EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  EXPECT_EQ(ServerTree(FDisk + "/c"), whole["c"]);
}
