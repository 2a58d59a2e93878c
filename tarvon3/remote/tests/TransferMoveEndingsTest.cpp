// Every way a move from an FTP or SFTP server to a local folder can end short
// says what has left the server and is now only in the local folder, and
// what stays on the server and where: a full disk, a file another program
// rewrote during its download, several files changed (one of them with its
// name taken meanwhile), a file removed or made a folder before its
// download, a name that appeared or vanished while the server listed its
// folder, a local copy another program removed before its file could leave
// the server, and a server that stops answering in the middle of a
// transfer. A copy the move found changed never keeps the file's name.
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferFiles.h"
#include "tarvon3/remote/TransferTools.h"

#include "base/EntryMoves.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/tests/ServerStops.h"
#include "tarvon3/remote/tests/TransferTestServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// A tree's lines with long contents told by their size: a failure shows
// which file holds what without megabytes of it.
std::vector<std::string> Brief(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    const auto equals = line.find('=');
    if (equals != std::string::npos && line.size() - equals > 65)
      line = line.substr(0, equals + 1) + std::to_string(line.size() - equals - 1) + " bytes of " + line[equals + 1];
  }
  return lines;
}

// Waits (for the event; only a hung transfer reaches the ceiling) until a
// download's part file below folder holds at least least bytes and fewer than
// whole: a transfer under way.
bool WaitForPartUnderWay(const std::string& folder, std::uintmax_t least, std::uintmax_t whole) {
  return WaitUntil(
      [&] {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
          const std::uintmax_t size = it->file_size(ec);
          if (!ec && StartsWith(it->path().filename().string(), ".tarvon-part-") && size >= least && size < whole)
            return true;
        }
        return false;
      },
      kHungAfter, std::chrono::milliseconds(1));
}

std::string LeftNote(std::size_t files, const std::string& local) {
  return std::to_string(files) + (files == 1 ? " file had" : " files had") + " already left the server and " +
         (files == 1 ? "is" : "are") + " now only in \"" + local + "\".";
}

}  // namespace

// Each way, on each route: what the move said, what is in the local folder,
// and what stays on the server. ("@" stands for the local folder, "#" for
// the moved server folder, "*" for the part of a message that differs by
// route: how the file's change was seen, where it was set aside.)
TEST_P(TransferRoutes, EveryWayAMoveEndsShortSaysWhatLeftTheServerAndWhereItIsNow) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool ftp = GetParam() == TRoute::FtpCurl;
  enum class TWay {
    FullDisk,
    RewrittenDuringDownload,
    OneFileRewrittenDuringDownload,
    SeveralChanged,
    RemovedBeforeDownload,
    NameCameAndWent,
    NamesKeepComing,
    CopyRemovedLocally,
    OneCopyRemovedLocally,
    MadeAFolder,
    LocalFolderRemoved
  };
  struct TRow {
    const char* Name;
    TWay Way;
    std::map<std::string, std::string> Files;  // the moved folder's files
    std::string Said;
    std::vector<std::string> Arrived, Stays;
    bool FtpOnly = false;  // the FTP server makes names come and go between its two listings
  };
  const std::string mega(1u << 20, 'm'), big(6u << 20, 'b'), ours(64u << 20, 'o'), theirs(64u << 20, 't');
  const std::string small(128 * 1024, 's'), smallTheirs(128 * 1024, 'S'), large(kFetchedAloneFrom + 1, 'l');
  const std::vector<TRow> rows = {
      // 5 MB of room: the 6 MB file does not fit, the rest does.
      {"a full disk", TWay::FullDisk, {{"a1.bin", mega}, {"b2.bin", big}, {"c3.txt", "c"}},
       "Could not download remote file into @: No space left on device (*). " + LeftNote(2, "@"),
       {"a1.bin=" + mega, "c3.txt=c"}, {"b2.bin=" + big}},
      // The same where the file that does not fit is one fetched alone (FTP).
      {"a full disk, the file that does not fit a large one", TWay::FullDisk,
       {{"a1.bin", mega}, {"l2.bin", large}, {"c3.txt", "c"}},
       "Could not download remote file into @: No space left on device (*). " + LeftNote(2, "@"),
       {"a1.bin=" + mega, "c3.txt=c"}, {"l2.bin=" + large}},
      {"a file rewritten in place during its download", TWay::RewrittenDuringDownload,
       {{"ip.bin", ours}, {"keep.txt", "k"}},
       LeftNote(1, "@") + " \"ip.bin\" changed during the move; left where it was. The move's copy of \"ip.bin\" in \"@\" "
                          "was removed, as it may hold parts of two versions.",
       {"keep.txt=k"}, {"ip.bin=" + theirs}},
      // The same file moved alone.
      {"a single file rewritten in place during its download", TWay::OneFileRewrittenDuringDownload,
       {{"ip.bin", ours}, {"keep.txt", "k"}},
       "\"ip.bin\" changed during the move; left where it was. Its copy at \"@/ip.bin\" was removed, as it may hold "
       "parts of two versions.",
       {}, {"ip.bin=" + theirs, "keep.txt=k"}},
      // c.bin's name is taken by a new file meanwhile: it stays aside.
      {"several files changed", TWay::SeveralChanged,
       {{"a.bin", small}, {"b.bin", small}, {"c.bin", small}, {"keep.txt", "k"}},
       LeftNote(1, "@") + " \"c.bin\" changed during the move (*); another item has taken its name since, so it was "
                          "left as \"#/*\"; Tarvon3 puts it back at its next start if its name is free by then. "
                          "\"a.bin\" and 1 more item changed during the move; left where they were. The move's copies "
                          "of \"a.bin\" and 2 more in \"@\" were removed, as they may hold parts of two versions.",
       {"keep.txt=k"}, {"*=" + smallTheirs, "a.bin=" + smallTheirs, "b.bin=" + smallTheirs, "c.bin=newcomer"}},
      {"a file removed before its download", TWay::RemovedBeforeDownload,
       {{"a.txt", "a"}, {"b.txt", "b"}, {"gone.txt", "g"}},
       LeftNote(2, "@") + " \"gone.txt\" was removed from the server by another program during the move.",
       {"a.txt=a", "b.txt=b"}, {}},
      // Listed again, the folder's names agree: the move is whole.
      {"a name that came and went once", TWay::NameCameAndWent, {{"a.txt", "a"}, {"b.txt", "b"}}, "",
       {"a.txt=a", "b.txt=b"}, {}, true},
      {"names that keep coming and going", TWay::NamesKeepComing, {{"a.txt", "a"}, {"b.txt", "b"}},
       "Could not copy all of \"#\": 1 name in it appeared or vanished while the server listed it, and those items "
       "were not copied. " + LeftNote(2, "@") + " The files that did not arrive stay in \"#\", and so do the folders "
       "the move could not remove: Could not delete the folder \"#\": 1 name in it appeared or vanished while the "
       "server listed it, so what it holds now stays on the server.",
       {"a.txt=a", "b.txt=b"}, {}, true},
      // Another program removes the move's copy of b.txt once the files
      // were fetched and looked at again, before the server's file goes.
      {"a local copy removed by another program", TWay::CopyRemovedLocally,
       {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}},
       LeftNote(2, "@") + " \"b.txt\" stays on the server under its name: the move's copy of it in \"@\" was removed "
                          "or changed by another program before it could leave the server.",
       {"a.txt=a", "c.txt=c"}, {"b.txt=b"}},
      // Another program puts a folder at a.txt's name once its folder was
      // listed: on every route the rest moves.
      {"a file made a folder before its download", TWay::MadeAFolder,
       {{"a.txt", "a"}, {"b.txt", "b"}, {"sub/c.txt", "c"}},
       LeftNote(2, "@") + " \"a.txt\" changed during the move; left where it was.",
       {"b.txt=b", "sub/", "sub/c.txt=c"}, {"a.txt/", "a.txt/inner.txt=inner"}},
      // Another program removes the local folder once the files were
      // fetched (on psftp's route, whose download came first, before its
      // delete): every file stays on the server.
      {"the local folder removed by another program", TWay::LocalFolderRemoved,
       {{"a.txt", "a"}, {"b.txt", "b"}, {"sub/c.txt", "c"}},
       "*\"a.txt\" and * stay on the server under their names: the move's copies of them in \"@\" were removed or "
       "changed by another program before they could leave the server.",
       {}, {"a.txt=a", "b.txt=b", "sub/", "sub/c.txt=c"}},
      {"a single file's local copy removed by another program", TWay::OneCopyRemovedLocally,
       {{"b.txt", "b"}, {"keep.txt", "k"}},
       "\"b.txt\" stays on the server under its name: the move's copy of it at \"@/b.txt\" was removed or changed by "
       "another program before it could leave the server.",
       {}, {"b.txt=b", "keep.txt=k"}},
  };
  int counter = 0;
  for (const TRow& row : rows) {
    if (row.FtpOnly && !ftp) continue;
    SCOPED_TRACE(row.Name);
    const std::string name = "e" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + name + "/t", server = "/" + FLogical + "/" + name + "/t";
    for (const auto& [file, content] : row.Files) {
      WriteTextFile(disk + "/" + file, content);
      SetTime(disk + "/" + file, std::time(nullptr) - 7200);
    }
    std::unique_ptr<TOtherFileSystemDir> full;
    std::string local = FLocal / name;
    if (row.Way == TWay::FullDisk) {
      full = std::make_unique<TOtherFileSystemDir>(FLocal.Path(), 5u << 20);
      ASSERT_FALSE(full->Path().empty()) << full->Problem();
      local = *full / "t";
    }
    std::map<std::string, int> handles;
    const bool rewriting = row.Way == TWay::RewrittenDuringDownload || row.Way == TWay::OneFileRewrittenDuringDownload;
    if (rewriting) handles["ip.bin"] = ::open((disk + "/ip.bin").c_str(), O_WRONLY);
    if (row.Way == TWay::SeveralChanged)
      for (const char* file : {"a.bin", "b.bin", "c.bin"}) handles[file] = ::open((disk + "/" + file).c_str(), O_WRONLY);
    for (const auto& [file, fd] : handles) ASSERT_GE(fd, 0) << file;
    // Written through the handles once the files were fetched, while the move
    // holds them aside: on the curl route before their look again, on
    // psftp's when its delete has set them aside. c.bin's name is taken then.
    bool acted = false;
    const auto rewrite = [&] {
      acted = true;
      for (const auto& [file, fd] : handles)
        ASSERT_EQ(::pwrite(fd, smallTheirs.data(), smallTheirs.size(), 0), static_cast<ssize_t>(smallTheirs.size()));
      WriteTextFile(disk + "/c.bin", "newcomer");
    };
    if (row.Way == TWay::SeveralChanged && GetParam() == TRoute::SftpPsftp) RunOnceWhenSetAside(rewrite);
    if (row.Way == TWay::SeveralChanged && GetParam() != TRoute::SftpPsftp)
      SetRunStepHook([&](const char* step) {
        if (!acted && std::strcmp(step, "server move: fetched") == 0) rewrite();
      });
    if (row.Way == TWay::RemovedBeforeDownload || row.Way == TWay::MadeAFolder)
      SetRunStepHook([&](const char* step) {
        if (acted || std::strcmp(step, "download: listed") != 0) return;
        acted = true;
        ASSERT_EQ(::unlink((disk + (row.Way == TWay::MadeAFolder ? "/a.txt" : "/gone.txt")).c_str()), 0);
        if (row.Way == TWay::MadeAFolder) WriteTextFile(disk + "/a.txt/inner.txt", "inner");
      });
    if (row.Way == TWay::CopyRemovedLocally || row.Way == TWay::OneCopyRemovedLocally)
      RunOnceAfterTheLook([&] {
        acted = true;
        ASSERT_EQ(::unlink((local + "/b.txt").c_str()), 0);
      });
    const auto removeLocal = [&] {
      acted = true;
      std::filesystem::remove_all(local);
    };
    if (row.Way == TWay::LocalFolderRemoved && GetParam() == TRoute::SftpPsftp) RunOnceAfterTheLook(removeLocal);
    if (row.Way == TWay::LocalFolderRemoved && GetParam() != TRoute::SftpPsftp)
      SetRunStepHook([&](const char* step) {
        if (!acted && std::strcmp(step, "server move: fetched") == 0) removeLocal();
      });
    if (row.Way == TWay::NameCameAndWent || row.Way == TWay::NamesKeepComing)
      GServers->Ftp->FlickerNames(disk, row.Way == TWay::NameCameAndWent);
    if (rewriting && ftp) GServers->Ftp->HoldTransfers(disk, 64 * 1024);
    std::string said;
    if (row.Way == TWay::FullDisk) {
      TTaskEntry task;
      task.Id = "task-move-" + name;
      task.Kind = TTaskKind::tkMove;
      task.ItemPaths = {Dir(name + "/t")};
      task.TargetPath = full->Path();
      const TTaskProgressReport report = RunWorker(task);
      EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
      said = report.LastError;
    } else if (rewriting) {
      const bool one = row.Way == TWay::OneFileRewrittenDuringDownload;
      auto move = std::async(std::launch::async, [&] {
        return ErrorOf([&] {
          if (one) MovePathToLocation(File(name + "/t/ip.bin"), local + "/ip.bin");
          else MovePathToLocation(Dir(name + "/t"), local);
        });
      });
      // While ip.bin's transfer is under way (held by the FTP server; on
      // SFTP its server stopped), another program rewrites it in place.
      ASSERT_TRUE(WaitForPartUnderWay(local, 64 * 1024, theirs.size()));
      if (!ftp) SignalTree(ServerPid(GetParam()), SIGSTOP);
      const bool underWay = move.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
      const bool wrote = ::pwrite(handles["ip.bin"], theirs.data(), theirs.size(), 0) == static_cast<ssize_t>(theirs.size());
      if (ftp) GServers->Ftp->ReleaseTransfers(disk);
      else SignalTree(ServerPid(GetParam()), SIGCONT);
      said = move.get();
      ASSERT_TRUE(underWay) << "the transfer ended too soon";
      ASSERT_TRUE(wrote);
    } else if (row.Way == TWay::OneCopyRemovedLocally) {
      said = ErrorOf([&] { MovePathToLocation(File(name + "/t/b.txt"), local + "/b.txt"); });
    } else {
      said = ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), local); });
    }
    SetRunStepHook({});
    RunOnceWhenSetAside(nullptr);
    RunOnceAfterTheLook(nullptr);
    for (const auto& [file, fd] : handles) ::close(fd);
    std::string expected = row.Said;
    // On the curl route the file that took c.bin's name came after the
    // files were read, and the walk after finds it there.
    if (row.Way == TWay::SeveralChanged && GetParam() != TRoute::SftpPsftp)
      expected += " The move of \"#\" left \"c.bin\" on the server: it appeared there after the copy.";
    for (auto at = expected.find('@'); at != std::string::npos; at = expected.find('@')) expected.replace(at, 1, local);
    for (auto at = expected.find('#'); at != std::string::npos; at = expected.find('#')) expected.replace(at, 1, server);
    // What differs by route stands between the pieces around each "*".
    const std::vector<std::string> pieces = Split(expected, '*');
    std::size_t from = 0;
    bool matches = expected.find('*') == std::string::npos
                       ? said == expected
                       : StartsWith(said, pieces.front()) && EndsWith(said, pieces.back());
    for (const std::string& piece : pieces) {
      const std::size_t at = said.find(piece, from);
      matches = matches && at != std::string::npos;
      if (at != std::string::npos) from = at + piece.size();
    }
    EXPECT_TRUE(matches) << said << "\n  expected\n" << expected;
    if (row.Way == TWay::SeveralChanged || row.Way == TWay::RemovedBeforeDownload || row.Way == TWay::MadeAFolder ||
        row.Way == TWay::LocalFolderRemoved || row.Way == TWay::CopyRemovedLocally ||
        row.Way == TWay::OneCopyRemovedLocally) {
      EXPECT_TRUE(acted);
    }
    EXPECT_EQ(Brief(PathExists(local) ? LocalTreeListing(local) : std::vector<std::string>{}), Brief(row.Arrived));
    std::vector<std::string> stays = row.Stays;
    const std::vector<std::string> asides = AsideNamesIn(disk);
    for (std::string& line : stays)
      if (StartsWith(line, "*=") && asides.size() == 1) line = asides.front() + line.substr(1);
    std::sort(stays.begin(), stays.end());
    EXPECT_EQ(Brief(ServerTree(disk)), Brief(stays));
    if (asides.size() == 1) {
      EXPECT_NE(said.find(asides.front()), std::string::npos) << said;
    }
  }
}

// A transfer that stops bringing bytes (a large file's too, which goes
// straight into its part, out of sight of the run's output), and a server
// that stops answering
// (its processes stopped) as the move's transfers begin, hold the move no
// longer than the stall limit (shortened here once the transfer has stalled
// or the server has stopped: until then each step has a minute). The move
// ends saying so. Where the server still answers, every file goes back under
// its name at once; where it does not, the put-back after the failure gets no
// answer within its short bound either, and on the curl route, whose files
// stand aside during their transfers, the message names where each one
// stays. That move runs in a process of its own, as a window's would, and
// once that has ended and the server answers again, the next start puts every
// file back under its name. Nothing has left the server, nothing is
// half-written locally.
TEST_P(TransferRoutes, AStalledTransferOrAServerThatStopsAnsweringEndsTheMoveAndNothingIsLost) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool ftp = GetParam() == TRoute::FtpCurl, psftp = GetParam() == TRoute::SftpPsftp;
  const std::string cause = "Could not download remote file: the server 127.0.0.1:" + std::to_string(FEntry.Port) +
                            " sent nothing for 2 seconds, so the transfer was ended.";
  // firstSize: the first file's (a large one is fetched alone on FTP,
  // straight into its part, which no output of the run shows growing).
  const auto put = [&](const std::string& disk, std::size_t firstSize = 1u << 20) {
    std::vector<std::string> whole;
    for (int i = 1; i <= 4; ++i) {
      const std::string file = "f" + std::to_string(i) + ".bin";
      const std::string content(i == 1 ? firstSize : 1u << 20, static_cast<char>('0' + i));
      WriteTextFile(disk + "/" + file, content);
      SetTime(disk + "/" + file, std::time(nullptr) - 3600);
      whole.push_back(file + "=" + content);
    }
    return whole;
  };
  for (const std::size_t firstSize : {std::size_t{1} << 20, static_cast<std::size_t>(kFetchedAloneFrom)}) {
    if (!ftp) break;
    SCOPED_TRACE("a transfer the server holds after its first bytes, the first file's size " + std::to_string(firstSize));
    const std::string name = "held" + std::to_string(firstSize);
    const std::string disk = FDisk + "/" + name + "/t", local = FLocal / name;
    const std::vector<std::string> whole = put(disk, firstSize);
    GServers->Ftp->HoldTransfers(disk, 64 * 1024);
    auto move = std::async(std::launch::async, [&] { return ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), local); }); });
    const bool held = WaitForPartUnderWay(local, 64 * 1024, firstSize);
    SetTransferStallLimitMs(2000);
    const std::string said = move.get();
    SetTransferStallLimitMs(0);
    GServers->Ftp->ReleaseTransfers(disk);
    ASSERT_TRUE(held);
    EXPECT_EQ(said, cause);
    EXPECT_EQ(AsideNamesIn(disk), std::vector<std::string>{});
    EXPECT_EQ(Brief(ServerTree(disk)), Brief(whole));
    EXPECT_EQ(Brief(PathExists(local) ? LocalTreeListing(local) : std::vector<std::string>{}), std::vector<std::string>{});
  }
  // The moments the server stops: as the transfers begin (on the curl route
  // once the files are aside, on psftp's once the folder is listed), and once
  // they are done (the curl route's look again; psftp's delete, which sets
  // each file aside and looks at it there).
  struct TMoment {
    const char* Name;
    const char* Step;    // the step the server stops at; none: when the delete sets files aside
    bool OnPsftpRoute;   // the route the moment is on (curl's otherwise)
    bool CausedByTransfer;  // the transfer's own message is the cause
  };
  const TMoment moments[] = {
      {"as the transfers begin", "server move: set aside", false, true},
      {"as the transfers begin", "download: listed", true, true},
      {"once the files are fetched, before the look again", "server move: fetched", false, false},
      {"once the files are fetched, as the delete sets them aside", nullptr, true, false},
  };
  int counter = 0;
  for (const TMoment& moment : moments) {
    if (moment.OnPsftpRoute != psftp) continue;
    SCOPED_TRACE(std::string("a server that stops answering ") + moment.Name);
    const std::string name = "stall" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + name + "/t", local = FLocal / name;
    const std::vector<std::string> whole = put(disk);
    const pid_t server = ServerPid(GetParam());
    const std::string saidFile = FLocal / (name + ".said");
    int status = 0;
    const bool ended = RunMoveInAChild(
        [&] {
          const auto stop = [&] { StopServerForTheMove(server); };
          if (moment.Step)
            SetRunStepHook([&](const char* step) {
              if (std::strcmp(step, moment.Step) != 0) return;
              SetRunStepHook({});
              stop();
            });
          else
            RunOnceWhenSetAside(stop);
          WriteTextFile(saidFile, ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), local); }));
        },
        server, status);
    ASSERT_TRUE(ended) << "the move still waits on a server that stopped answering";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string said = ReadFileBytes(saidFile);
    const std::vector<std::string> asides = AsideNamesIn(disk);
    // The cause names the silence; where files stood aside, the message
    // names where each stays.
    EXPECT_TRUE(moment.CausedByTransfer ? StartsWith(said, cause)
                                        : said.find(" sent nothing for 2 seconds, so the transfer was ended.") !=
                                              std::string::npos)
        << said;
    if (psftp && moment.CausedByTransfer) {
      // psftp's route downloads before it sets anything aside.
      EXPECT_EQ(said, cause);
      EXPECT_EQ(asides, std::vector<std::string>{});
    } else {
      const std::string stuck = " could not go back to their names, so they stay on the server under hidden names: ";
      EXPECT_NE(said.find(std::to_string(asides.size()) + " files" + stuck), std::string::npos) << said;
      EXPECT_NE(said.find("; Tarvon3 puts them back at its next start while their names are free."), std::string::npos)
          << said;
      EXPECT_EQ(asides.size(), psftp ? 4u : 4u);
      for (const std::string& aside : asides) EXPECT_NE(said.find("/" + aside + "\""), std::string::npos) << aside;
    }
    // Nothing half-written under any name: on psftp's route, whose download
    // came first, the files stand whole in the local folder too.
    EXPECT_EQ(Brief(PathExists(local) ? LocalTreeListing(local) : std::vector<std::string>{}),
              Brief(psftp && !moment.CausedByTransfer ? whole : std::vector<std::string>{}));
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
    EXPECT_EQ(Brief(ServerTree(disk)), Brief(whole));
  }
}

// A subfolder another program renames, or makes a file, between the move's
// listing of its parent and its own: the move ends with the server's reason
// in one line (on psftp's route its own words for the folder, never its
// account of the session), and every file is whole on the server or in the
// local folder.
TEST_P(TransferRoutes, ASubfolderGoneBeforeItsListingEndsTheMoveWithTheServersReason) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  for (const bool toFile : {false, true}) {
    SCOPED_TRACE(toFile ? "made a file" : "renamed");
    const std::string name = toFile ? "gf" : "gr";
    const std::string disk = FDisk + "/" + name + "/t", local = FLocal / name;
    const std::map<std::string, std::string> files = {{"a.txt", "a"}, {"b.txt", "b"}, {"sub/c.txt", "c"}};
    for (const auto& [file, content] : files) WriteTextFile(disk + "/" + file, content);
    bool acted = false;
    SetRunStepHook([&](const char* step) {
      if (acted || std::strcmp(step, "download: listed") != 0) return;
      acted = true;
      ASSERT_EQ(::rename((disk + "/sub").c_str(), (disk + "/sub2").c_str()), 0);
      if (toFile) WriteTextFile(disk + "/sub", "now a file");
    });
    const std::string said = ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), local); });
    SetRunStepHook({});
    ASSERT_TRUE(acted);
    EXPECT_TRUE(StartsWith(said, "Could not list ")) << said;
    EXPECT_EQ(said.find_first_of("\r\n"), std::string::npos) << said;
    if (GetParam() == TRoute::SftpPsftp) {
      EXPECT_NE(said.find("/t/sub: no such file or directory"), std::string::npos) << said;
    }
    for (const auto& [file, content] : files) {
      const std::string there = file == "sub/c.txt" ? disk + "/sub2/c.txt" : disk + "/" + file;
      const bool onServer = PathExists(there) && ReadFileBytes(there) == content;
      const bool here = PathExists(local + "/" + file) && ReadFileBytes(local + "/" + file) == content;
      EXPECT_TRUE(onServer || here) << file;
    }
  }
}

// A file another program rewrites while the move holds it aside (through a
// handle it opened before), whose way back the server then does not answer
// (stopped once the other files left): the move names it under its hidden
// name, and the next start, once the server answers, puts it back under its
// name as the other program wrote it, where it stayed hidden, named only.
// The curl route holds each file aside during its transfer; psftp's sets it
// aside only to delete it, and restates its record at that look.
TEST_P(TransferRoutes, AFileChangedDuringAMoveThatCouldNotGoBackIsPutBackAtTheNextStart) {
  if (GetParam() == TRoute::SftpPsftp) return;
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string disk = FDisk + "/cb/t", local = FLocal / "cb";
  for (const char* file : {"a.txt", "b.txt"}) {
    WriteTextFile(disk + "/" + file, "old");
    SetTime(disk + "/" + file, std::time(nullptr) - 7200);
  }
  const int handle = ::open((disk + "/a.txt").c_str(), O_WRONLY);
  ASSERT_GE(handle, 0);
  const pid_t server = ServerPid(GetParam());
  const std::string saidFile = FLocal / "cb.said";
  int status = 0;
  const bool ended = RunMoveInAChild(
      [&] {
        SetRunStepHook([&](const char* step) {
          if (std::strcmp(step, "server move: fetched") == 0 && ::pwrite(handle, "new", 3, 0) != 3) ::_exit(3);
          if (std::strcmp(step, "server move: deleted") != 0) return;
          SetRunStepHook({});
          StopServerForTheMove(server);
        });
        WriteTextFile(saidFile, ErrorOf([&] { MovePathToLocation(Dir("cb/t"), local); }));
      },
      server, status);
  ::close(handle);
  ASSERT_TRUE(ended) << "the move still waits on a server that stopped answering";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string said = ReadFileBytes(saidFile);
  const std::vector<std::string> asides = AsideNamesIn(disk);
  ASSERT_EQ(asides.size(), 1u) << said;
  EXPECT_NE(said.find("\"a.txt\" could not go back to its name, so it stays on the server under the hidden name \"" +
                      asides.front() + "\""),
            std::string::npos)
      << said;
  EXPECT_EQ(LocalTreeListing(local), std::vector<std::string>{"b.txt=old"});
  EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  EXPECT_EQ(ServerTree(disk), std::vector<std::string>{"a.txt=new"});
}

// A copy (not a move) of a folder one of whose files another program made a
// folder after the listing: the rest arrives and the copy names that file.
TEST_P(TransferRoutes, ACopyNamesAFileMadeAFolderBeforeItsDownload) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string disk = FDisk + "/cf/t", local = FLocal / "cf";
  WriteTextFile(disk + "/a.txt", "a");
  WriteTextFile(disk + "/b.txt", "b");
  bool acted = false;
  SetRunStepHook([&](const char* step) {
    if (acted || std::strcmp(step, "download: listed") != 0) return;
    acted = true;
    ASSERT_EQ(::unlink((disk + "/a.txt").c_str()), 0);
    WriteTextFile(disk + "/a.txt/inner.txt", "inner");
  });
  const std::string said = ErrorOf([&] { CopyPathToLocation(Dir("cf/t"), local); });
  SetRunStepHook({});
  ASSERT_TRUE(acted);
  EXPECT_EQ(said, "Could not copy all of \"/" + FLogical + "/cf/t\": \"a.txt\" is no longer a file on the server: "
                  "another program put a folder or a link at its name during the copy.");
  EXPECT_EQ(LocalTreeListing(local), std::vector<std::string>{"b.txt=b"});
}

// A file another program removes from the server once the move has it in
// hand (on the curl route from under its hidden name before its transfer; on
// psftp's, whose download came first, after the delete's look and while the
// delete holds it aside): the move says it was removed by another program,
// never that it changed and stayed where it was, and keeps whatever copy of
// it arrived, the only one there is. The other files move.
TEST_P(TransferRoutes, AFileAnotherProgramRemovesDuringTheMoveIsNamedAndItsCopyKept) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool psftp = GetParam() == TRoute::SftpPsftp;
  struct TMoment {
    const char* Name;
    bool AfterTheLook;  // else as the files stand aside
    bool OnPsftpRoute;
  };
  const TMoment moments[] = {{"while it stands aside before its transfer", false, false},
                             {"after the delete's look", true, true},
                             {"while the delete holds it aside", false, true}};
  int counter = 0;
  for (const TMoment& moment : moments) {
    if (moment.OnPsftpRoute != psftp) continue;
    SCOPED_TRACE(moment.Name);
    const std::string name = "gone" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + name + "/t", local = FLocal / name;
    for (const char* file : {"a.txt", "b.txt", "c.txt"}) WriteTextFile(disk + "/" + file, std::string("of ") + file);
    bool removed = false;
    // b.txt, under its name or its hidden one.
    const auto remove = [&] {
      for (const std::string& line : LocalTreeListing(disk))
        if (EndsWith(line, "=of b.txt")) removed = ::unlink((disk + "/" + line.substr(0, line.find('='))).c_str()) == 0;
    };
    if (moment.AfterTheLook) RunOnceAfterTheLook(remove);
    else RunOnceWhenSetAside(remove);
    const std::string said = ErrorOf([&] { MovePathToLocation(Dir(name + "/t"), local); });
    RunOnceAfterTheLook(nullptr);
    RunOnceWhenSetAside(nullptr);
    ASSERT_TRUE(removed);
    EXPECT_EQ(said, LeftNote(2, local) + " \"b.txt\" was removed from the server by another program during the move.");
    const std::vector<std::string> arrived =
        psftp ? std::vector<std::string>{"a.txt=of a.txt", "b.txt=of b.txt", "c.txt=of c.txt"}
              : std::vector<std::string>{"a.txt=of a.txt", "c.txt=of c.txt"};
    EXPECT_EQ(LocalTreeListing(local), arrived);
    EXPECT_FALSE(PathExists(disk));
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  }
}


// Another program puts a folder, a file or a link at the hidden name a move
// set a file aside to, once the file stands there (taking the file away to
// another name), or after the look that proved the file, before its delete;
// or it writes to the file's name by that name (">>", a log) once the file
// went aside, before the move looks, and so makes a new file there. Each
// ending names the file and says where it stays, nothing but the file set
// aside is deleted, and the next start leaves the other program's item as it
// is. A server that refuses the set-aside leaves the file as it is. (Nothing
// can stand at the hidden name before the rename: it is 128 random bits made
// just then. On FTP a rename replaces a file or link at the name, which no
// command prevents; on psftp's route a rename onto a folder goes into it:
// those are not rows here. After the look a file or link there goes with the
// delete, in the one command's time no server lets a client close.)
TEST_P(TransferRoutes, AnItemAnotherProgramPutsAtTheMovesHiddenNameIsNamedAndKept) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool ftp = GetParam() == TRoute::FtpCurl, psftp = GetParam() == TRoute::SftpPsftp;
  enum class TAt { RefusedByTheServer, MadeAgainBeforeTheLook, AsideBeforeTheTransfer, AfterTheLook };
  // What the other program puts there (File: at the file's own name, for MadeAgainBeforeTheLook).
  enum class TKind { None, Folder, File, Link };
  struct TRow {
    const char* Name;
    TAt At;
    TKind Kind;
    bool Folder;       // the move of the folder (else of a.txt alone)
    bool Curl, Psftp;  // the routes it applies to (Curl: SFTP's, and FTP's where FtpToo)
    bool FtpToo;
    std::string Said;  // "@": the local target, "^": the hidden name's text, "*": any text
    bool SftpCurlToo = true;
  };
  const std::string refused =
      "The server refused to set \"a.txt\" aside before its move, so it was left as it is and not copied.";
  const std::string changed = "\"a.txt\" changed during the move; left where it was.";
  const std::string removed = "\"a.txt\" was removed from the server by another program during the move.";
  const std::vector<TRow> rows = {
      {"the server refuses to set it aside", TAt::RefusedByTheServer, TKind::None, false, true, false, true, refused,
       false},
      {"the server refuses to set it aside, the folder moved", TAt::RefusedByTheServer, TKind::None, true, true, false,
       true, refused + " 1 file had already left the server and is now only in \"@\".", false},
      {"a new file made at its name once it went aside", TAt::MadeAgainBeforeTheLook, TKind::File, true, true, false,
       true, "2 files had already left the server and are now only in \"@\". The move of \"*/t\" left \"a.txt\" on the "
             "server: it appeared there after the copy."},
      {"a folder in its place before its transfer", TAt::AsideBeforeTheTransfer, TKind::Folder, false, true, true, true,
       changed + "*"},
      {"a link in its place before its transfer", TAt::AsideBeforeTheTransfer, TKind::Link, false, true, false, true,
       changed + " Its copy at \"@/a.txt\" was removed, as it may hold parts of two versions."},
      {"a link in its place as the delete sets it aside", TAt::AsideBeforeTheTransfer, TKind::Link, false, false, true,
       false, removed},
      {"a folder in its place after the look", TAt::AfterTheLook, TKind::Folder, false, true, false, true, "*" + removed},
  };
  int counter = 0;
  for (const TRow& row : rows) {
    if (psftp ? !row.Psftp : !row.Curl || (ftp ? !row.FtpToo : !row.SftpCurlToo)) continue;
    SCOPED_TRACE(row.Name);
    const std::string name = "h" + std::to_string(++counter);
    const std::string disk = FDisk + "/" + name + "/t", local = FLocal / name, precious = FDisk + "/" + name + "/precious";
    WriteTextFile(disk + "/a.txt", "a");
    WriteTextFile(disk + "/b.txt", "b");
    WriteTextFile(precious, "precious");
    for (const char* file : {"/a.txt", "/b.txt"}) SetTime(disk + file, std::time(nullptr) - 7200);
    if (row.At == TAt::RefusedByTheServer) GServers->Ftp->RefuseRenameFrom(disk, "a.txt");
    const std::string saidFile = FLocal / (name + ".said"), asideFile = FLocal / (name + ".aside");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The move runs as a window's would, in a process the next start finds ended.
      bool acted = false;
      const auto act = [&] {
        if (acted) return;
        acted = true;
        const std::string aside = JournaledAside("/" + name + "/t", "a.txt");
        WriteTextFile(asideFile, aside);
        if (aside.empty()) return;
        const std::string at = disk + "/" + aside;
        if (PathExists(at)) ::rename(at.c_str(), (disk + "/taken").c_str());
        if (row.Kind == TKind::Folder) WriteTextFile(at + "/inner.txt", "inner");
        if (row.Kind == TKind::File) WriteTextFile(at, "theirs");
        if (row.Kind == TKind::Link) ::symlink("../precious", at.c_str());
      };
      // The first opening of the folder after the set-aside's record is the
      // move's look, in the session of its rename: the other program writes
      // to the file's name, as ">>" does, before the server lists the folder.
      std::optional<TFirstReadTurn> turn;
      const auto madeAgain = [&] {
        const std::string aside = JournaledAside("/" + name + "/t", "a.txt");
        if (aside.empty() || PathExists(disk + "/a.txt") || !PathExists(disk + "/" + aside)) return;
        const int fd = ::open((disk + "/a.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "theirs", 6) != 6) return;
        ::close(fd);
        WriteTextFile(asideFile, aside);
      };
      if (row.At == TAt::RefusedByTheServer || row.At == TAt::MadeAgainBeforeTheLook)
        SetRunStepHook([&](const char* step) {
          if (std::strcmp(step, "server move: listed") != 0) return;
          if (row.At == TAt::RefusedByTheServer) WriteTextFile(asideFile, JournaledAside("/" + name + "/t", "a.txt"));
          else if (!turn) turn.emplace(disk, madeAgain);
        });
      if (row.At == TAt::AsideBeforeTheTransfer) RunOnceWhenSetAside(act);
      if (row.At == TAt::AfterTheLook) RunOnceAfterTheLook(act);
      const std::string said = ErrorOf([&] {
        if (row.Folder) MovePathToLocation(Dir(name + "/t"), local);
        else MovePathToLocation(File(name + "/t/a.txt"), local + "/a.txt");
      });
      EndMoveProcess(turn, asideFile, saidFile, said);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string aside = ReadFileBytes(asideFile);
    ASSERT_TRUE(IsServerAsideName(aside)) << "the move's hidden name was not found in its journal: " << aside;
    std::string expected = row.Said;
    const std::string shownAside = "\"" + aside + "\" in \"/" + FLogical + "/" + name + "/t\"";
    for (auto at = expected.find('^'); at != std::string::npos; at = expected.find('^'))
      expected.replace(at, 1, row.Folder && at > 100 ? aside : shownAside);
    for (auto at = expected.find('@'); at != std::string::npos; at = expected.find('@')) expected.replace(at, 1, local);
    const std::string said = ReadFileBytes(saidFile);
    const std::vector<std::string> pieces = Split(expected, '*');
    std::size_t from = 0;
    bool matches = StartsWith(said, pieces.front()) && EndsWith(said, pieces.back());
    for (const std::string& piece : pieces) {
      const std::size_t at = said.find(piece, from);
      matches = matches && at != std::string::npos;
      if (at != std::string::npos) from = at + piece.size();
    }
    EXPECT_TRUE(matches) << said << "\n  expected\n" << expected;
    // Nothing but the file set aside was deleted: the other program's item,
    // what its link leads to, and the file (on the server or as its copy).
    const std::vector<std::string> before = ItemsBelow(FDisk + "/" + name);
    const std::string all = Join(before, "\n") + "\n";
    EXPECT_EQ(ReadFileBytes(precious), "precious");
    if (row.Kind == TKind::Folder) {
      EXPECT_NE(all.find("/inner.txt=inner\n"), std::string::npos) << all;
    }
    if (row.Kind == TKind::File) {
      EXPECT_NE(all.find("=theirs\n"), std::string::npos) << all;
    }
    if (row.Kind == TKind::Link) {
      EXPECT_NE(all.find("link t/"), std::string::npos) << all;
    }
    if (row.At == TAt::MadeAgainBeforeTheLook) {
      // The older content arrived, the new file stays on the server, and
      // nothing stays under a hidden name.
      EXPECT_TRUE(PathExists(local + "/a.txt") && ReadFileBytes(local + "/a.txt") == "a");
      EXPECT_EQ(ReadFileBytes(disk + "/a.txt"), "theirs");
      EXPECT_EQ(all.find(".tarvon3-aside-"), std::string::npos) << all;
    }
    const bool copied = PathExists(local + "/a.txt") && ReadFileBytes(local + "/a.txt") == "a";
    EXPECT_TRUE(copied || all.find("t/a.txt=a\n") != std::string::npos || all.find("t/taken=a\n") != std::string::npos)
        << all;
    // The next start leaves the other program's item where it stands.
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
    EXPECT_EQ(ItemsBelow(FDisk + "/" + name), before);
  }
}
