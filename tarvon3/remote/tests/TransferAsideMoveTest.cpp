// A move from an FTP or SFTP server on the curl route sets each file aside
// before its transfer and deletes it by the server's clock only when nothing
// wrote it since the look before its transfer; where the clock leaves doubt
// it fetches the file again. Another writer, by path or through a handle
// opened before, and a kill between any two steps, lose nothing. (The psftp
// route downloads first and then sets aside and fetches again, as the
// second writer tests show.)
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferAsideMove.h"
#include "tarvon3/remote/TransferFiles.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/LoopDisk.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/tests/TransferTestServers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

TEST_P(TransferRoutes, AMoveSetAsideFirstDeletesOnlyWhatNothingWroteSinceItsLook) {
  if (GetParam() == TRoute::SftpPsftp) GTEST_SKIP() << "psftp's route downloads before it sets aside";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  enum class TWriter { None, ByPath, ThroughHandle, FolderMadeLink, GrowsLarge };
  constexpr std::size_t kLarge = kFetchedAloneFrom + 1;
  struct TRow {
    const char* Name;
    TWriter Writer;
    bool FutureTime;       // the file's time lies after the folder's
    bool NoFolderTimes;    // the server gives no folder time (FTP only)
    bool NoDotNames;       // the folder's listing leaves "." names out and it has no MLSD (FTP only)
    bool Moved;            // the server's file went
    std::size_t Refetched; // its content fetched a second time (FTP)
    std::size_t RefetchedOnSftp = Refetched;
    std::size_t Size = 128 * 1024;
    std::optional<std::time_t> Time;  // the file's time (none: an hour ago)
    bool NoMdtm = false;              // the server refuses MDTM (FTP only)
  };
  const TRow rows[] = {
      {"an old file nobody writes", TWriter::None, false, false, false, true, 0},
      {"a writer by path rewrites it, old time put back", TWriter::ByPath, false, false, false, true, 0},
      // SFTP reads the time before the transfer from the transfer itself,
      // where a later time is only a doubt: the content then tells.
      {"a writer through a handle opened before", TWriter::ThroughHandle, false, false, false, false, 0, 1},
      // A small file's time on SFTP costs a question of its own, as much as
      // its content: the content is compared.
      {"a small file nobody writes", TWriter::None, false, false, false, true, 0, 1, 4 * 1024},
      // Its content fetched again in the run of the look again tells.
      {"a small file written through a handle opened before", TWriter::ThroughHandle, false, false, false, false, 0, 1,
       4 * 1024},
      {"its time is not before the folder's, and a handle writes it", TWriter::ThroughHandle, true, false, false, false,
       1, 1, 4 * 1024},
      // A small file that grows large meanwhile (a log, a download under
      // way) is fetched along no further than it could tell it apart.
      {"its time is not before the folder's, and it grows large before the look again", TWriter::GrowsLarge, true,
       false, false, false, 1, 1, 4 * 1024},
      {"its time is not before the folder's", TWriter::None, true, false, false, true, 1},
      {"an empty file whose time is not before the folder's", TWriter::None, true, false, false, true, 1, 1, 0},
      {"the server gives no folder time", TWriter::None, false, true, false, true, 1},
      {"its folder is made a link to another folder after the listing", TWriter::FolderMadeLink, false, false, false,
       false, 0},
      {"the folder's listing shows no \".\" names, and it has no MLSD", TWriter::None, false, false, true, true, 0},
      // A large file goes in a transfer of its own on FTP, straight into its
      // part, and takes the time the look showed it with.
      {"a large old file nobody writes", TWriter::None, false, false, false, true, 0, 0, kLarge},
      {"a large file rewritten by path, old time put back", TWriter::ByPath, false, false, false, true, 0, 0, kLarge},
      {"a large file written through a handle opened before", TWriter::ThroughHandle, false, false, false, false, 0, 1,
       kLarge},
      {"a large file whose time is not before the folder's", TWriter::None, true, false, false, true, 1, 1, kLarge},
      // curl passes over a time before 1970 (SFTP carries it as one after
      // 2038): the copy takes the time listed all the same, and one after
      // 2038 stays as it is.
      {"a file from before 1970", TWriter::None, false, false, false, true, 0, 1, 128 * 1024, -315576304},
      {"a small file from before 1970", TWriter::None, false, false, false, true, 0, 1, 4 * 1024, -315576304},
      {"a file of the last second before 1970", TWriter::None, false, false, false, true, 0, 1, 4 * 1024, -1},
      // (A time after the folder's leaves doubt: its content is fetched again.)
      {"a file from 2100", TWriter::None, false, false, false, true, 1, 1, 4 * 1024, 4102444800},
      // Without MLSD (as vsftpd) the look knows no time before 1970, so the
      // content is fetched again to prove the copy; the copy takes the
      // server's answer to MDTM, which curl passes over before 1970. A server
      // without MDTM either leaves it the time of its writing.
      {"a file from before 1970 on a server without MLSD", TWriter::None, false, false, true, true, 1, 1, 128 * 1024,
       -315576304},
      {"a file of the last second before 1970 on a server without MLSD", TWriter::None, false, false, true, true, 1,
       1, 4 * 1024, -1},
      {"a file from before 1970 rewritten by path, old time put back, without MLSD", TWriter::ByPath, false, false,
       true, true, 1, 1, 128 * 1024, -315576304},
      {"a file from before 1970 written through a handle opened before, without MLSD", TWriter::ThroughHandle, false,
       false, true, false, 1, 1, 128 * 1024, -315576304},
      {"a file from before 1970 on a server without MLSD or MDTM", TWriter::None, false, false, true, true, 1, 1,
       128 * 1024, -315576304, true},
  };
  int counter = 0;
  for (const TRow& row : rows) {
    const std::string ours(row.Size, 'o'), theirs(row.Size, 't');
    if ((row.NoFolderTimes || row.NoDotNames) && GetParam() != TRoute::FtpCurl) continue;
    SCOPED_TRACE(row.Name);
    const std::string name = "m" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + name;
    WriteTextFile(disk + "/t/a.bin", ours);
    const std::time_t old = row.Time ? *row.Time : std::time(nullptr) - 3600;
    const std::time_t listed = row.FutureTime ? std::time(nullptr) + 3600 : old;
    SetTime(disk + "/t/a.bin", listed);
    if (row.NoFolderTimes) WriteTextFile(disk + "/folders-without-times", "");
    if (row.NoDotNames) WriteTextFile(disk + "/t/lists-without-dot-names", "");
    if (row.NoMdtm) WriteTextFile(disk + "/t/refuses-mdtm", "");
    int handle = -1;
    if (row.Writer == TWriter::ThroughHandle || row.Writer == TWriter::GrowsLarge)
      handle = ::open((disk + "/t/a.bin").c_str(), O_WRONLY);
    bool wrote = false;
    // Another folder's file of the same name and size, which a link put in
    // place of the folder being moved would lead the move's renames to.
    const std::string precious(row.Writer == TWriter::FolderMadeLink ? row.Size : 0, 'p');
    if (row.Writer == TWriter::FolderMadeLink) {
      WriteTextFile(disk + "/other/a.bin", precious);
      SetTime(disk + "/other/a.bin", old);
    }
    SetRunStepHook([&](const char* step) {
      const char* at = row.Writer == TWriter::FolderMadeLink ? "server move: listed" : "server move: fetched";
      if (wrote || std::strcmp(step, at) != 0) return;
      wrote = true;
      if (row.Writer == TWriter::FolderMadeLink) {
        ASSERT_EQ(::rename((disk + "/t").c_str(), (disk + "/t-real").c_str()), 0);
        ASSERT_EQ(::symlink("other", (disk + "/t").c_str()), 0);
      }
      if (row.Writer == TWriter::ByPath) {
        WriteTextFile(disk + "/t/a.bin", theirs);
        SetTime(disk + "/t/a.bin", old);
      }
      if (row.Writer == TWriter::ThroughHandle) {
        ASSERT_EQ(::pwrite(handle, theirs.data(), theirs.size(), 0), static_cast<ssize_t>(row.Size));
      }
      if (row.Writer == TWriter::GrowsLarge) ASSERT_EQ(::ftruncate(handle, 64 << 20), 0);
    });
    const std::size_t refetched = ServerMoveRefetches(), along = ServerMoveBytesFetchedAlong();
    const std::time_t started = std::time(nullptr);
    const std::string said = ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), FLocal / name); });
    SetRunStepHook({});
    if (handle >= 0) ::close(handle);
    EXPECT_TRUE(wrote);
    // The local copy is the file as it was set aside, whole; one the move
    // found changed never takes its name.
    const bool changed = row.Writer == TWriter::ThroughHandle || row.Writer == TWriter::GrowsLarge;
    if (row.Writer != TWriter::FolderMadeLink && !changed) {
      EXPECT_EQ(ReadFileBytes(FLocal / (name + "/a.bin")), ours);
      // With the time the server gave it, as a copy keeps it.
      struct stat copy {};
      ASSERT_EQ(::stat((FLocal / (name + "/a.bin")).c_str(), &copy), 0);
      if (row.NoMdtm) EXPECT_GE(copy.st_mtime, started);
      else EXPECT_EQ(copy.st_mtime, listed);
    }
    if (changed) {
      EXPECT_EQ(LocalTreeListing(FLocal / name), std::vector<std::string>{});
    }
    const std::string changedText = "\"a.bin\" changed during the move; left where it was. The move's copy of "
                                    "\"a.bin\" in \"" + FLocal / name + "\" was removed, as it may hold parts of two "
                                    "versions.";
    EXPECT_EQ(ServerMoveRefetches() - refetched, GetParam() == TRoute::SftpCurl ? row.RefetchedOnSftp : row.Refetched);
    EXPECT_EQ(AsideNamesIn(disk + "/t").size(), 0u);
    EXPECT_LE(ServerMoveBytesFetchedAlong() - along, (64u << 10) + 1);
    switch (row.Writer) {
      case TWriter::None:
        EXPECT_EQ(said, "");
        EXPECT_FALSE(PathExists(disk + "/t"));
        break;
      case TWriter::ByPath:
        // The writer's new file took the free name and stays.
        EXPECT_EQ(ReadFileBytes(disk + "/t/a.bin"), theirs);
        EXPECT_NE(said.find("appeared there after the copy"), std::string::npos) << said;
        break;
      case TWriter::ThroughHandle:
        EXPECT_EQ(ReadFileBytes(disk + "/t/a.bin"), theirs);
        EXPECT_EQ(said, changedText);
        break;
      case TWriter::GrowsLarge: {
        struct stat grown {};
        ASSERT_EQ(::stat((disk + "/t/a.bin").c_str(), &grown), 0);
        EXPECT_EQ(grown.st_size, 64 << 20);
        EXPECT_EQ(said, changedText);
        break;
      }
      case TWriter::FolderMadeLink:
        // Nothing of the other folder is fetched or deleted, nor left aside.
        EXPECT_NE(said, "");
        EXPECT_EQ(LocalTreeListing(disk + "/other"), std::vector<std::string>{"a.bin=" + precious});
        EXPECT_EQ(ReadFileBytes(disk + "/t-real/a.bin"), ours);
        EXPECT_FALSE(PathExists(FLocal / (name + "/a.bin")));
        break;
    }
  }
}

// A move killed -9 at each step, from the set-aside to the delete: the next
// start puts every file still aside back under its name, so each file is on
// the server as it was or, once its delete was sent, whole on the local disk.
TEST_P(TransferRoutes, AMoveKilledBetweenItsStepsLosesNothing) {
  if (GetParam() == TRoute::SftpPsftp) GTEST_SKIP() << "psftp's route downloads before it sets aside";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const struct {
    const char* Step;
    // FTP: the folders have no MLSD, and b.txt dates from before 1970, so
    // its copy takes its time from the run's MDTM answers.
    bool WithoutMlsd = false;
  } rows[] = {{"server move: set aside"}, {"server move: fetched"}, {"server move: looked again"},
              {"server move: deleted"},
              // Fetched, the times curl could not give not yet given.
              {"download: arrived"}, {"download: arrived", true}};
  constexpr std::time_t k1960 = -315576304;
  int counter = 0;
  for (const auto& row : rows) {
    const char* const step = row.Step;
    const std::string name = "k" + std::to_string(++counter);
    if (row.WithoutMlsd && GetParam() != TRoute::FtpCurl) continue;
    SCOPED_TRACE(std::string(step) + (row.WithoutMlsd ? ", without MLSD" : ""));
    const std::string disk = FDisk + "/" + name;
    // A large file (fetched alone on FTP) among small ones, each its own bytes.
    const auto bytesOf = [](const std::string& file) {
      return file == "t/large.bin" ? std::string(kFetchedAloneFrom + 1, 'L') : file;
    };
    for (const char* file : {"t/a.txt", "t/b.txt", "t/sub/c.txt", "t/large.bin"}) {
      WriteTextFile(disk + "/" + file, bytesOf(file));
      SetTime(disk + "/" + file, row.WithoutMlsd && std::string(file) == "t/b.txt" ? k1960 : std::time(nullptr) - 3600);
    }
    if (row.WithoutMlsd)
      for (const char* folder : {"/t/", "/t/sub/"}) WriteTextFile(disk + folder + "refuses-mlsd", "");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SetRunStepHook([step](const char* now) {
        if (std::strcmp(now, step) == 0) ::kill(::getpid(), SIGKILL);
      });
      try {
        MovePathToLocation(Dir(name + "/t"), FLocal / name);
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
    EXPECT_EQ(AsideNamesIn(disk).size(), 0u);
    bool someGone = false;
    for (const std::string file : {"t/a.txt", "t/b.txt", "t/sub/c.txt", "t/large.bin"}) {
      const std::string local = FLocal / (name + file.substr(1));
      if (PathExists(disk + "/" + file)) {
        EXPECT_TRUE(ReadFileBytes(disk + "/" + file) == bytesOf(file)) << file;
      } else {
        someGone = true;
        EXPECT_TRUE(ReadFileBytes(local) == bytesOf(file)) << file << ": left the server without arriving whole";
      }
    }
    EXPECT_EQ(someGone, std::strcmp(step, "server move: deleted") == 0);
    if (!row.WithoutMlsd) continue;
    // The next move takes them, b.txt with its own time.
    EXPECT_EQ(ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), FLocal / (name + "-again")); }), "");
    struct stat copy {};
    ASSERT_EQ(::stat((FLocal / (name + "-again/b.txt")).c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mtime, k1960);
    EXPECT_FALSE(PathExists(disk + "/t"));
  }
}

// A person who is not root moves files onto a disk that everyone may write
// but where only its owner may set a file's time (an exFAT disk root mounted
// for all): each file arrives whole and leaves the server, a large one the
// move gives its time itself as well as a small one, whose time curl gives
// it (where it cannot, the copy keeps the time of its writing, and curl goes
// on), and one from before 1970 on a server without MLSD, whose time the
// move gives it from the server's answer to MDTM.
TEST_P(TransferRoutes, AMoveOntoADiskWhereItMayNotSetTimesStillTakesEveryFile) {
  if (GetParam() != TRoute::FtpCurl) GTEST_SKIP() << "a large file goes its own way on FTP only";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  // The disk and the person's own folder where the person can reach them.
  std::unique_ptr<TLoopDisk> disk;
  std::unique_ptr<TTempDir> home;
  {
    const TScopedEnvironment tmp("TMPDIR", "/tmp");
    disk = std::make_unique<TLoopDisk>("exfat");
    home = std::make_unique<TTempDir>();
  }
  ASSERT_EQ(disk->Problem(), "");
  ASSERT_EQ(::chmod(ExtractFileDir(disk->Path()).c_str(), 0711), 0);
  ASSERT_EQ(::chown(home->Path().c_str(), 65534, 65534), 0);
  const struct {
    const char* Name;
    std::size_t Size;
    std::optional<std::time_t> Time;  // none: an hour ago
    bool WithoutMlsd = false;
  } rows[] = {{"a small file", 4 * 1024},
              {"a large file", kFetchedAloneFrom},
              {"a small file from before 1970 on a server without MLSD", 4 * 1024, -315576304, true}};
  int counter = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string name = "n" + std::to_string(++counter), server = FDisk + "/" + name;
    const std::string ours(row.Size, 'o');
    WriteTextFile(server + "/t/a.bin", ours);
    SetTime(server + "/t/a.bin", row.Time ? *row.Time : std::time(nullptr) - 3600);
    if (row.WithoutMlsd) WriteTextFile(server + "/t/lists-without-dot-names", "");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (const char* variable : {"TMPDIR", "XDG_RUNTIME_DIR", "HOME", "LOCALAPPDATA", "TARVON_WORKSPACE_DIR"})
        ::setenv(variable, home->Path().c_str(), 1);
      // As a program started by that person: its own descriptors are open
      // to the programs it starts (a change of user in flight closes them).
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0)
        ::_exit(3);
      WriteTextFile(*home / (name + ".said"), ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), *disk / name); }));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFileBytes(*home / (name + ".said")), "");
    const std::string copy = *disk / (name + "/a.bin");
    EXPECT_TRUE(PathExists(copy) && ReadFileBytes(copy) == ours) << "the copy did not arrive whole";
    EXPECT_FALSE(PathExists(server + "/t"));
  }
}

// Two windows at one tree: while one move holds a file aside, another copy or
// move of the same folder lists it under its aside name. That name is the
// first move's, not a file of the person's: the second leaves it out and says
// so, and the first move takes the file whole under its own name. An item an
// earlier move that was stopped kept under such a name (named to the person
// when it could not go back) is the person's: a move of its folder leaves it
// on the server, naming it, never passing it over unseen.
TEST_P(TransferRoutes, ASecondTransferOfATreeLeavesAMovesAsideNamesOut) {
  if (GetParam() == TRoute::SftpPsftp) GTEST_SKIP() << "psftp's route downloads before it sets aside";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  struct TRow {
    const char* Name;
    bool Move;  // the second window moves the folder (else copies it)
  };
  const TRow rows[] = {{"another move of the folder", true}, {"a copy of the folder", false}};
  int counter = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string name = "w" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + name;
    WriteTextFile(disk + "/t/a.txt", "the person's words");
    const std::string second = FLocal / (name + "-second");
    bool ran = false;
    SetRunStepHook([&](const char* step) {
      if (ran || std::strcmp(step, "server move: set aside") != 0) return;
      ran = true;
      ASSERT_EQ(AsideNamesIn(disk + "/t").size(), 1u);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        SetRunStepHook({});
        const std::string said = ErrorOf([&] {
          if (row.Move) MovePathToLocation(Dir(name + "/t"), second);
          else CopyPathToLocation(Dir(name + "/t"), second);
        });
        WriteTextFile(second + ".said", said);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
    const std::string said = ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), FLocal / name); });
    SetRunStepHook({});
    ASSERT_TRUE(ran);
    EXPECT_EQ(said, "");
    const std::string moved = FLocal / (name + "/a.txt");
    EXPECT_EQ(PathExists(moved) ? ReadFileBytes(moved) : "", "the person's words");
    EXPECT_FALSE(PathExists(disk + "/t"));
    EXPECT_EQ(AsideNamesIn(second).size(), 0u) << Join(LocalTreeListing(second), ", ");
    const std::string secondSaid = ReadFileBytes(second + ".said");
    EXPECT_NE(secondSaid.find("set aside by another move or delete under way"), std::string::npos) << secondSaid;
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  }
  const std::string kept = ".tarvon3-aside-0123456789abcdef0123456789abcdef";
  WriteTextFile(FDisk + "/k/t/" + kept, "kept for the person");
  WriteTextFile(FDisk + "/k/t/b.txt", "b");
  const std::string said = ErrorOf([&] { MovePathToLocation(Dir("k/t"), FLocal / "k"); });
  EXPECT_NE(said.find("kept under such a hidden name by one that was stopped"), std::string::npos) << said;
  EXPECT_NE(said.find("/k/t/" + kept), std::string::npos) << said;
  EXPECT_EQ(ReadFileBytes(FDisk + "/k/t/" + kept), "kept for the person");
}

// An item a move or delete that was stopped kept under a hidden aside name,
// and named to the person, is theirs: every later door at its folder on
// every route (psftp's too, which downloads before it sets aside) leaves it
// on the server as it is and names it; only a delete of the folder it
// stands in, which the person asked for with the item listed, removes it.
TEST_P(TransferRoutes, AnItemKeptUnderAnAsideNameStaysAndIsNamedByEveryLaterDoorOfItsFolder) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  enum class TDoor { Copy, Move, ServerMove, Delete };
  const struct {
    const char* Name;
    TDoor Door;
  } rows[] = {{"a copy of its folder", TDoor::Copy},
              {"a move of its folder", TDoor::Move},
              {"a move of its folder into another server folder", TDoor::ServerMove},
              {"a delete of its folder", TDoor::Delete}};
  const std::string kept = ".tarvon3-aside-0123456789abcdef0123456789abcdef";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string name = "kept" + std::to_string(static_cast<int>(row.Door));
    WriteTextFile(FDisk + "/" + name + "/t/" + kept, "kept for the person");
    WriteTextFile(FDisk + "/" + name + "/t/b.txt", "b");
    ForceDirectories(FDisk + "/" + name + "/into");
    const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskTransfer);
    const std::string said = ErrorOf([&] {
      switch (row.Door) {
        case TDoor::Copy: CopyPathToLocation(Dir(name + "/t"), FLocal / name); break;
        case TDoor::Move: MovePathToLocation(Dir(name + "/t"), FLocal / name); break;
        case TDoor::ServerMove: MovePathToLocation(Dir(name + "/t"), Dir(name + "/into")); break;
        case TDoor::Delete: scheme->DeleteAsRead(Dir(name + "/t"), scheme->ReadItems(Dir(name + "/t")), "the delete"); break;
      }
    });
    const std::string at = FDisk + "/" + name + "/t/" + kept;
    if (row.Door == TDoor::Delete) {
      // The person deleted the folder as the pane listed it, the item with it.
      EXPECT_EQ(said, "");
      EXPECT_FALSE(PathExists(FDisk + "/" + name + "/t"));
      continue;
    }
    EXPECT_EQ(FileExists(at) ? ReadFileBytes(at) : "", "kept for the person") << said;
    EXPECT_NE(said.find("/t/" + kept), std::string::npos) << said;
    EXPECT_EQ(AsideNamesIn(FLocal / name).size(), 0u) << Join(LocalTreeListing(FLocal / name), ", ");
  }
}
