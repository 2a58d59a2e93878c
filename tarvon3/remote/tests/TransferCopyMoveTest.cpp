#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferDeleteTree.h"
#include "tarvon3/remote/TransferDownloadTree.h"
#include "tarvon3/remote/TransferTools.h"

#include "base/Errors.h"
#include "base/ItemIdentity.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/LoopDisk.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "base/testsupport/Waits.h"
#include "tarvon3/remote/tests/HostileNameRows.h"
#include "tarvon3/remote/tests/TransferTestServers.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <fcntl.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// Whether the process has ended (gone, or a zombie its parent has yet to
// reap) with all its threads: its first thread shows as a zombie as soon as
// it ends, while the others may still hold its sockets open (a server's
// listening one accepts connections then, and drops them).
bool ProcessEnded(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z') return false;
  std::error_code ec;
  std::size_t threads = 0;
  for (auto it = std::filesystem::directory_iterator(proc + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++threads;
  return ec ? !PathExists(proc) : threads <= 1;
}

}  // namespace

// A download onto a local folder of its name that stands there already
// (empty, or holding files of its own) merges into it, as a copy merges the
// folders it finds: its files arrive beside that folder's own, a file of the
// same name there stays and is named, and a link there is never entered.
TEST_P(TransferRoutes, ADownloadMergesIntoALocalFolderItFinds) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/tree/a.txt", "server a");
  WriteTextFile(FDisk + "/tree/sub/b.txt", "server b");
  TCopyTargetRules wasFree;
  wasFree.Replace = false;
  const auto copy = [&](const std::string& target) {
    return ErrorOf([&] { CopyPathToLocation(TLocation::Parse(Dir("tree")), TLocation::Parse(target), nullptr, wasFree); });
  };
  const std::vector<std::string> whole = {"a.txt=server a", "sub/", "sub/b.txt=server b"};
  ForceDirectories(FLocal / "empty/tree");
  EXPECT_EQ(copy(FLocal / "empty/tree"), "");
  EXPECT_EQ(LocalTreeListing(FLocal / "empty/tree"), whole);
  // A folder holding a file of the same name: that file stays, named; the rest arrives.
  WriteTextFile(FLocal / "held/tree/a.txt", "mine");
  EXPECT_EQ(copy(FLocal / "held/tree"), "The target already exists: " + FLocal / "held/tree/a.txt");
  EXPECT_EQ(LocalTreeListing(FLocal / "held/tree"), (std::vector<std::string>{"a.txt=mine", "sub/", "sub/b.txt=server b"}));
  // A link at the folder's name is never entered; what it leads to stays.
  ForceDirectories(FLocal / "elsewhere");
  ForceDirectories(FLocal / "linked");
  ASSERT_EQ(::symlink((FLocal / "elsewhere").c_str(), (FLocal / "linked/tree").c_str()), 0);
  EXPECT_NE(copy(FLocal / "linked/tree"), "");
  EXPECT_EQ(LocalTreeListing(FLocal / "elsewhere"), std::vector<std::string>{});
  // A move merges the same way, and its source goes once all arrived.
  ForceDirectories(FLocal / "moved/tree");
  EXPECT_EQ(ErrorOf([&] { MovePathToLocation(TLocation::Parse(Dir("tree")), TLocation::Parse(FLocal / "moved/tree"),
                                             nullptr, wasFree); }),
            "");
  EXPECT_EQ(LocalTreeListing(FLocal / "moved/tree"), whole);
  EXPECT_FALSE(PathExists(FDisk + "/tree"));
}

// On a Unix server "a\\.." is an ordinary name. It is listed, shown and
// copied as itself, into the local target and nowhere else, and a move's
// delete removes that folder alone.
TEST_P(TransferRoutes, ABackslashIsAnOrdinaryCharacterOfAName) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/a\\../inside.txt", "in");
  WriteTextFile(FDisk + "/keep.txt", "stays");
  TTempDir outer;
  const std::string target = outer / "T";
  ForceDirectories(target);

  const TFileEntryArray listed = ListTransferEntries(Dir());
  const auto entry = std::find_if(listed.begin(), listed.end(), [](const TFileEntry& e) { return e.Name == "a\\.."; });
  ASSERT_NE(entry, listed.end());
  const std::string name = OperationTargetDisplayName(entry->FullPath);
  EXPECT_EQ(name, "a\\..");
  const std::string child = BuildVirtualChildPath(target, name, true);
  ASSERT_EQ(child, target + "/a\\..");
  EXPECT_EQ(Names(ListTransferEntries(entry->FullPath)), (std::vector<std::string>{"D:..", "F:inside.txt"}));

  ASSERT_TRUE(CopyPathToLocation(entry->FullPath, child));
  EXPECT_EQ(LocalTreeListing(outer.Path()), (std::vector<std::string>{"T/", "T/a\\../", "T/a\\../inside.txt=in"}));
  ASSERT_TRUE(DeleteTransferPath(entry->FullPath));
  EXPECT_FALSE(PathExists(FDisk + "/a\\.."));
  EXPECT_EQ(ReadFileBytes(FDisk + "/keep.txt"), "stays");
}

// A local tree with links, copied to the server: the server holds no links,
// so they are left out (never followed to what lies outside the tree) and
// counted; a move, which would lose them with its source, is refused.
TEST_P(TransferRoutes, AnUploadLeavesLinksOutAndCountsThem) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FLocal / "outside/secret.txt", "secret");
  WriteTextFile(FLocal / "linked/real.txt", "real");
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"out.txt", "../outside/secret.txt"}, {"outdir", "../outside"}, {"dangling", "nowhere"}})
    ASSERT_EQ(::symlink(text.c_str(), (FLocal / ("linked/" + name)).c_str()), 0);
  ASSERT_EQ(::symlink("linked/real.txt", (FLocal / "top-link").c_str()), 0);

  TTreeCopyResult tally;
  ASSERT_TRUE(CopyPathToLocation(FLocal / "linked", Dir("linked"), &tally));
  ASSERT_TRUE(CopyPathToLocation(FLocal / "top-link", Dir("top-link"), &tally));
  EXPECT_EQ(tally.LinksLeftOut, 4u);
  EXPECT_EQ(LocalTreeListing(FDisk), (std::vector<std::string>{"linked/", "linked/real.txt=real"}));
  const std::string refusal = ErrorOf([&] { MovePathToLocation(FLocal / "linked", Dir("moved")); });
  EXPECT_TRUE(EndsWith(refusal, ": it holds 3 links, which the target cannot hold. Copy it instead.")) << refusal;
  EXPECT_TRUE(PathExists(FLocal / "linked/out.txt"));
}

// A move to the server carries each name as its bytes (not UTF-8, a
// leading "-", 255 bytes, case twins) and deletes at the source only what
// arrived: a name the server cannot hold (a line break) stays, and the move
// says so. A copy back brings the same bytes.
TEST_P(TransferRoutes, AMoveCarriesEveryNameByItsBytesAndLeavesWhatDidNotArrive) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string photos = FLocal / "photos";
  const std::vector<std::string> carried = {"caf\xe9.txt", "fine.txt", "sub/r\xe9sum\xe9.doc", "-rf",
                                            std::string(255, 'L'), "a.txt", "A.txt", "sub\xff/x.txt"};
  for (const std::string& name : carried) WriteTextFile(photos + "/" + name, "bytes of " + name);
  WriteTextFile(photos + "/line\nbreak.txt", "stays");
  std::vector<std::string> arrived = LocalTreeListing(photos);
  arrived.erase(std::find(arrived.begin(), arrived.end(), "line\nbreak.txt=stays"));

  const std::string error = ErrorOf([&] { MovePathToLocation(photos, Dir("photos")); });
  EXPECT_EQ(error, "Could not copy \"" + photos +
                       "/line\nbreak.txt\": a name on the server cannot hold a line break, so it was left where it was.");
  EXPECT_EQ(LocalTreeListing(FDisk + "/photos"), arrived);
  EXPECT_EQ(LocalTreeListing(photos), (std::vector<std::string>{"line\nbreak.txt=stays"}));

  // A plain copy of such a name fails by name too, and a copy back is exact.
  WriteTextFile(FLocal / "single/line\nbreak", "x");
  EXPECT_NE(ErrorOf([&] { CopyPathToLocation(FLocal / "single", Dir("single")); }), "");
  EXPECT_EQ(ReadFileBytes(FLocal / "single/line\nbreak"), "x");
  ASSERT_TRUE(CopyPathToLocation(Dir("photos"), FLocal / "back"));
  EXPECT_EQ(LocalTreeListing(FLocal / "back"), arrived);

  // A move that arrives whole leaves nothing.
  ASSERT_TRUE(MovePathToLocation(FLocal / "back", Dir("again")));
  EXPECT_FALSE(PathExists(FLocal / "back"));
  EXPECT_EQ(LocalTreeListing(FDisk + "/again"), arrived);

  // A single file of such a name is reached by its path: copied, then deleted.
  ASSERT_TRUE(CopyPathToLocation(File("photos/caf\xe9.txt"), FLocal / "one.txt"));
  EXPECT_EQ(ReadFileBytes(FLocal / "one.txt"), "bytes of caf\xe9.txt");
  ASSERT_TRUE(DeleteTransferPath(File("photos/caf\xe9.txt")));
  EXPECT_FALSE(PathExists(FDisk + "/photos/caf\xe9.txt"));
  EXPECT_TRUE(PathExists(FDisk + "/photos/fine.txt"));
}

// A folder move from the server in which some files cannot arrive (a name
// with a line break, which no route's commands carry), after which the
// delete cannot read the folder that holds it, at the top or below. On the
// curl routes each file left the server as soon as it was proven fetched;
// on psftp's the download comes first and the delete after, which removes
// what it reached before it stopped. The message says what left the server
// and what stays, and the server's disk shows it.
TEST_P(TransferRoutes, AMoveFromTheServerSaysWhatLeftItWhenSomeFilesDidNotArrive) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool curl = GetParam() != TRoute::SftpPsftp;
  // One name on every route, though curl prints it as two lines.
  const std::string unread = "1 name";
  struct TRow {
    std::string Name, Unreadable;  // the moved folder; the folder in it that holds the line break
    std::vector<std::string> StaysViaCurl, StaysViaPsftp;
  };
  const std::vector<TRow> rows = {
      {"top", "", {"line\nbreak=stays", "sub/"}, {"a.txt=a", "line\nbreak=stays", "sub/", "sub/b.txt=b"}},
      {"below", "/sub", {"sub/", "sub/line\nbreak=stays"}, {"sub/", "sub/b.txt=b", "sub/line\nbreak=stays"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string server = "/" + FLogical + "/" + row.Name;
    WriteTextFile(FDisk + "/" + row.Name + "/a.txt", "a");
    WriteTextFile(FDisk + "/" + row.Name + "/sub/b.txt", "b");
    WriteTextFile(FDisk + "/" + row.Name + row.Unreadable + "/line\nbreak", "stays");
    const std::string cause = "Could not delete the folder \"" + server + row.Unreadable + "\": " + unread +
                              " in it could not be read safely from the server's listing, so what it holds now stays "
                              "on the server.";
    // What left the server: on the curl route each file that arrived; on
    // psftp's what the delete removed before it stopped.
    const std::size_t left = curl ? 2 : row.Name == "top" ? 0 : 1;
    const std::string leftNote = left == 0 ? ""
                                 : std::to_string(left) + (left == 1 ? " file had" : " files had") +
                                       " already left the server and " + (left == 1 ? "is" : "are") + " now only in \"" +
                                       FLocal / row.Name + "\". ";
    EXPECT_EQ(ErrorOf([&] { MovePathToLocation(Dir(row.Name), FLocal / row.Name); }),
              "Could not copy all of \"" + server + "\": " + unread +
                  " in it could not be read safely from the server's listing, and those items were not copied. " +
                  leftNote +
                  (curl ? "The files that did not arrive stay in \"" + server +
                              "\", and so do the folders the move could not remove: "
                        : std::string(left > 0 ? "What else arrived" : "What arrived") + " stays on the server too: ") +
                  cause);
    EXPECT_EQ(LocalTreeListing(FLocal / row.Name), (std::vector<std::string>{"a.txt=a", "sub/", "sub/b.txt=b"}));
    EXPECT_EQ(LocalTreeListing(FDisk + "/" + row.Name), curl ? row.StaysViaCurl : row.StaysViaPsftp);
  }
}

// A folder move from the server on the curl route whose server dies (ended
// by its process id) at a step of the move: before any file left it, once
// the top folder's files had left, and once every file had left but before
// the emptied folders went, also into a local folder whose name holds a
// line break and a byte that is no UTF-8, and with a file written through a
// handle during its transfer (which goes back under its name). The message
// says how many files had already left the server and the local folder that
// alone holds them now, and each file is on the server's disk or in that
// folder, never in neither.
TEST_P(TransferRoutes, AMoveWhoseServerDiesSaysWhatHadLeftIt) {
  if (GetParam() == TRoute::SftpPsftp) GTEST_SKIP() << "psftp's route downloads before it deletes";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  struct TRow {
    const char* Name;
    const char* Step;  // the server dies at the Nth time of this step
    int Nth;
    std::string Target, Shown;  // the local folder's name, and as the message shows it
    std::string Note;           // after the cause; "@" stands for the local folder as shown
    std::vector<std::string> Stays, Arrived;
    bool Written = false;       // a.txt is written through a handle during its transfer
  };
  const std::string two = "2 files had already left the server and are now only in \"@\".";
  const std::vector<TRow> rows = {
      {"before any file left", "server move: listed", 1, "m1", "m1", "", {"a.txt=a", "b.txt=b", "sub/", "sub/c.txt=c"},
       {"sub/"}},
      {"after the top folder's files", "server move: deleted", 1, "m2", "m2", two, {"sub/", "sub/c.txt=c"},
       {"a.txt=a", "b.txt=b", "sub/"}},
      {"after every file, before the folders", "server move: deleted", 2, "m3", "m3",
       "3 files had already left the server and are now only in \"@\". The folders the move could not remove stay "
       "in \"#\".",
       {"sub/"},
       {"a.txt=a", "b.txt=b", "sub/", "sub/c.txt=c"}},
      {"into an odd name", "server move: deleted", 1, "m\nline \xE9", "m\nline \xEF\xBF\xBD", two, {"sub/", "sub/c.txt=c"},
       {"a.txt=a", "b.txt=b", "sub/"}},
      // The copy of the file that changed never takes its name.
      {"after the top folder's files, one of them changed", "server move: listed", 2, "m5", "m5",
       "1 file had already left the server and is now only in \"@\". \"a.txt\" changed during the move; left where "
       "it was. The move's copy of \"a.txt\" in \"@\" was removed, as it may hold parts of two versions.",
       {"a.txt=A", "sub/", "sub/c.txt=c"}, {"b.txt=b", "sub/"}, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::unique_ptr<TFtpServer> ftp;
    std::unique_ptr<TSshServer> ssh;
    const pid_t server = UseServerOfItsOwn(ftp, ssh);
    WriteTextFile(FDisk + "/a.txt", "a");
    WriteTextFile(FDisk + "/b.txt", "b");
    WriteTextFile(FDisk + "/sub/c.txt", "c");
    const int handle = row.Written ? ::open((FDisk + "/a.txt").c_str(), O_WRONLY) : -1;
    int seen = 0;
    bool ended = false, wrote = false;
    SetRunStepHook([&](const char* step) {
      if (handle >= 0 && !wrote && std::strcmp(step, "server move: fetched") == 0) {
        wrote = true;
        ASSERT_EQ(::pwrite(handle, "A", 1, 0), 1);
      }
      if (ended || std::strcmp(step, row.Step) != 0 || ++seen < row.Nth) return;
      ended = true;
      ASSERT_EQ(::kill(server, SIGKILL), 0);
      ASSERT_TRUE(WaitUntil([&] { return ProcessEnded(server); }, kHungAfter, std::chrono::milliseconds(10)))
          << "the killed server did not end";
    });
    const std::string target = FLocal / row.Target;
    const std::string said = ErrorOf([&] { MovePathToLocation(Dir(), target); });
    SetRunStepHook({});
    if (handle >= 0) ::close(handle);
    ASSERT_TRUE(ended);
    std::string note = row.Note;
    for (auto at = note.find('@'); at != std::string::npos; at = note.find('@')) note.replace(at, 1, FLocal / row.Shown);
    if (const auto at = note.find('#'); at != std::string::npos) note.replace(at, 1, "/" + FLogical);
    const std::string cause = "Could not list " + ProtocolLabel(FEntry.Protocol) + " location: the server 127.0.0.1:" +
                              std::to_string(FEntry.Port) + " could not be reached: Connection refused";
    EXPECT_EQ(said, note.empty() ? cause : cause + ". " + note);
    EXPECT_EQ(LocalTreeListing(FDisk), row.Stays);
    EXPECT_EQ(PathExists(target) ? LocalTreeListing(target) : std::vector<std::string>{}, row.Arrived);
  }
}

// A folder move from the server on the curl route whose server stops
// answering (its process stopped, not ended) just before the session that
// sets the top folder's files aside, or once they stand aside. Before, the
// move cannot tell whether the server took the renames: the files are said
// to stay under their names or under the hidden names given, and stand under
// their names; after, they are said to stay under the hidden names, and do.
TEST_P(TransferRoutes, AMoveWhoseServerStopsAnsweringSaysWhereEachFileMayStand) {
  if (GetParam() == TRoute::SftpPsftp) GTEST_SKIP() << "psftp's route downloads before it sets anything aside";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  struct TRow {
    const char* Name;
    const char* Step;  // the server stops answering at this step
    std::string Said;  // the sentence after the cause, to its list of files
    std::size_t Asides;  // files that stand aside on the server's disk
  };
  const std::vector<TRow> rows = {
      {"before the renames", "server move: listed",
       "2 files stay on the server under their names or under hidden names: \"a.txt\" or \"", 0},
      {"after the renames", "server move: set aside",
       "2 files could not go back to their names, so they stay on the server under hidden names: \"a.txt\" as \"", 2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::unique_ptr<TFtpServer> ftp;
    std::unique_ptr<TSshServer> ssh;
    const pid_t server = UseServerOfItsOwn(ftp, ssh);
    const std::vector<std::string> whole = {"a.txt=a", "b.txt=b", "sub/", "sub/c.txt=c"};
    WriteTextFile(FDisk + "/a.txt", "a");
    WriteTextFile(FDisk + "/b.txt", "b");
    WriteTextFile(FDisk + "/sub/c.txt", "c");
    bool stopped = false;
    SetRunStepHook([&](const char* step) {
      if (stopped || std::strcmp(step, row.Step) != 0) return;
      stopped = true;
      ASSERT_EQ(::kill(server, SIGSTOP), 0);
      SetPutBackLimitMs(500);
      SetTransferStallLimitMs(2000);
    });
    const std::string said = ErrorOf([&] { MovePathToLocation(Dir(), FLocal / "m"); });
    SetRunStepHook({});
    ::kill(server, SIGCONT);
    SetPutBackLimitMs(0);
    SetTransferStallLimitMs(0);
    ASSERT_TRUE(stopped);
    const std::size_t at = said.find(row.Said);
    EXPECT_NE(at, std::string::npos) << said;
    const std::string named = at == std::string::npos ? "" : said.substr(at + row.Said.size());
    EXPECT_NE(named.find(row.Asides == 0 ? "\", \"b.txt\" or \"" : "\", \"b.txt\" as \""), std::string::npos) << said;
    EXPECT_TRUE(EndsWith(said, row.Asides == 0 ? "; the server stopped answering before the move could tell whether "
                                                 "they were set aside; Tarvon3 looks at its next start and puts back "
                                                 "those that stand aside while their names are free."
                                               : "; Tarvon3 puts them back at its next start while their names are free."))
        << said;
    EXPECT_EQ(said.find(" under the hidden name"), std::string::npos) << said;
    const std::vector<std::string> asides = AsideNamesIn(FDisk);
    EXPECT_EQ(asides.size(), row.Asides);
    for (const std::string& aside : asides) EXPECT_NE(said.find("/" + aside + "\""), std::string::npos) << aside;
    // What stands aside is the move's own (the next start's put-back of a
    // run's asides is proven elsewhere); the rest stands under its name.
    std::vector<std::string> onDisk = LocalTreeListing(FDisk);
    std::erase_if(onDisk, [](const std::string& entry) { return entry.find(kServerAsidePrefix) != std::string::npos; });
    const std::vector<std::string> underNames = {"sub/", "sub/c.txt=c"};
    EXPECT_EQ(onDisk, row.Asides == 0 ? whole : underNames);
  }
}

// Hostile names, each beside the twin that a trimmed, globbed or
// separator-read form of it would name (a folder of blanks alone would name
// its parent): each is carried up, listed and carried down by its bytes and
// deleted alone, or refused by name with nothing changed, and no twin is
// touched.
TEST_P(TransferRoutes, HostileNamesAreCarriedByTheirBytesOrRefusedByName) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  std::vector<THostileName> rows = HostileNames();
  rows.push_back({"caf\xe9", false, "caf"});
  const std::string server = FDisk + "/t", src = FLocal / "src", expect = FLocal / "expect";
  const std::vector<std::string> onlyTwins = WriteHostileTree(rows, {server, expect}, {src, expect});
  WriteTextFile(src + "/line\nbreak", "stays");

  EXPECT_EQ(ErrorOf([&] { CopyPathToLocation(src, Dir("t")); }),
            "Could not copy \"" + src + "/line\nbreak\": a name on the server cannot hold a line break, so it was "
            "left where it was.");
  EXPECT_EQ(LocalTreeListing(server), LocalTreeListing(expect));

  // psftp prints "caf\xe9" as its twin "caf"; the pane reads its names by
  // their bytes all the same, as every route does.
  std::size_t leftOut = 0;
  const TFileEntryArray listed = ListTransferEntries(Dir("t"), &leftOut);
  EXPECT_EQ(leftOut, 0u);
  TFileEntryArray entries;
  ASSERT_NO_FATAL_FAILURE(FindHostileEntries(listed, rows, entries));
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(entries[i].FullPath, rows[i].Folder ? Dir("t/" + rows[i].Name) : File("t/" + rows[i].Name))
        << rows[i].Name;
  ASSERT_TRUE(CopyPathToLocation(Dir("t"), FLocal / "back"));
  EXPECT_EQ(LocalTreeListing(FLocal / "back"), LocalTreeListing(expect));

  for (const THostileName& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string path = row.Folder ? Dir("t/" + row.Name) : File("t/" + row.Name);
    if (!row.Folder) {
      std::string temp;
      ASSERT_TRUE(DownloadTransferPathToTemp(path, temp));
      EXPECT_EQ(ReadFileBytes(temp), "bytes of " + row.Name);
    }
    EXPECT_EQ(ErrorOf([&] { DeleteTransferPath(path); }), "");
  }
  EXPECT_EQ(LocalTreeListing(server), onlyTwins);
  EXPECT_EQ(ReadFileBytes(src + "/line\nbreak"), "stays");
}

namespace {

// What an FTP server tells of a file's time: MDTM and MLSD, or less (vsftpd,
// the most common server, has no MLSD), or a fraction of a second in MDTM,
// or its listing in a zone east of Greenwich (markers of the test server in
// each folder). The SFTP routes take the rows of the full one alone.
enum class TFtpTells { Full, NoMlsd, NoMdtm, Neither, Fractions, HourAhead };

struct TTimeRow {
  const char* Name;
  time_t When;
  TFtpTells Server = TFtpTells::Full;
};

std::vector<TTimeRow> TimeRows() {
  return {{"2001-02-03 04:05:06", 981173106},
          {"1960-01-01 12:34:56", -315576304},
          {"1969-12-31 23:59:59", -1},
          {"1970-01-01 00:00:00", 0},
          {"1901-12-13 20:45:52", -2147483648},
          {"1901-12-13 20:45:51", -2147483649},
          {"1900-01-01 00:00:00", -2208988800},
          {"1800-01-01 00:00:00", -5364662400},
          {"2100-01-01 00:00:00", 4102444800},
          {"an hour ago", std::time(nullptr) / 60 * 60 - 3600},
          {"1960-06-15 12:34:56 without MLSD", -301231504, TFtpTells::NoMlsd},
          {"1969-12-31 23:59:59 without MLSD", -1, TFtpTells::NoMlsd},
          {"1800-01-01 00:00:00 without MLSD", -5364662400, TFtpTells::NoMlsd},
          {"2001-02-03 04:05:06 without MLSD", 981173106, TFtpTells::NoMlsd},
          {"1960-06-15 12:34:56 without MDTM", -301231504, TFtpTells::NoMdtm},
          {"2001-02-03 04:05:06 without MDTM", 981173106, TFtpTells::NoMdtm},
          {"1960-06-15 12:34:56 without MLSD or MDTM", -301231504, TFtpTells::Neither},
          {"1960-06-15 12:34:56 with a fraction in MDTM", -301231504, TFtpTells::Fractions},
          {"2001-02-03 04:05:06 with a fraction in MDTM", 981173106, TFtpTells::Fractions},
          {"1969-12-31 23:59:59 listed as of 1970", -1, TFtpTells::HourAhead}};
}

// The files each row downloads: one alone, and a tree of names with
// blanks, "-", "{a,b}", "\" and bytes that are no UTF-8.
const char* const kTimedFiles[] = {"one file.txt", "tree/a b.txt",      "tree/-",
                                   "tree/{a,b}",   "tree/back\\slash", "tree/sub/caf\xe9"};

// Each of kTimedFiles under folder (a server's, on its disk) with the row's
// time, and the row's markers in folder, its parent and the tree's folders.
void WriteTimedFiles(const std::string& folder, const TTimeRow& row) {
  static const std::map<TFtpTells, std::vector<std::string>> markers = {
      {TFtpTells::Full, {}},
      {TFtpTells::NoMlsd, {"lists-without-dot-names"}},
      {TFtpTells::NoMdtm, {"refuses-mdtm"}},
      {TFtpTells::Neither, {"lists-without-dot-names", "refuses-mdtm"}},
      {TFtpTells::Fractions, {"mdtm-fractions"}},
      {TFtpTells::HourAhead, {"lists-an-hour-ahead"}}};
  for (const std::string& marker : markers.at(row.Server))
    for (const std::string place : {ExtractFileDir(folder), folder, folder + "/tree", folder + "/tree/sub"})
      WriteTextFile(place + "/" + marker, "");
  for (const std::string name : kTimedFiles) {
    WriteTextFile(folder + "/" + name, name);
    SetTime(folder + "/" + name, row.When);
  }
}

// Whether a download's copy takes the row's time on route: where an FTP
// server tells no time (a move's look reads MLSD, curl passes over a time
// before 1970 there), the copy bears the time it was written.
bool TimeKept(TRoute route, const TTimeRow& row, bool move) {
  const bool mdtm = row.Server != TFtpTells::NoMdtm && row.Server != TFtpTells::Neither;
  const bool mlsd = row.Server != TFtpTells::NoMlsd && row.Server != TFtpTells::Neither;
  switch (route) {
    case TRoute::FtpCurl: return mdtm || (move && mlsd && row.When < 0);
    case TRoute::SftpCurl: return row.When >= -2147483648;
    case TRoute::SftpPsftp: return false;
  }
  return false;
}

// Each of kTimedFiles under folder (local) whole, with the row's time where
// route keeps it, else on FTP the time it was written (not before written).
void ExpectTimedCopies(const std::string& folder, TRoute route, const TTimeRow& row, bool move, time_t written) {
  const bool kept = TimeKept(route, row, move);
  for (const std::string name : kTimedFiles) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(ReadFileBytes(folder + "/" + name), name);
    if (kept) EXPECT_EQ(st.st_mtime, row.When);
    else if (route == TRoute::FtpCurl) EXPECT_GE(st.st_mtime, written);
  }
}

// Each row of TimeRows the route takes whose time lies before 1970 or not
// (as before1970 says; an entry each, to keep each cheap): its files written
// on the server's disk (tmpfs on disk, in a folder of the row's), copied or
// moved (as move says) to a local folder on tmpfs, the single file and the
// tree each on its own, and the copies as ExpectTimedCopies says. at names
// a server path in the location (folder: as a folder's).
void FetchEachTimeRow(TRoute route, const std::string& disk, bool before1970, bool move,
                      const std::function<std::string(const std::string& path, bool folder)>& at) {
  if (move && route == TRoute::SftpPsftp) GTEST_SKIP() << "psftp keeps no time";
  if (move) RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const TLoopDisk server("tmpfs", disk), local("tmpfs");
  ASSERT_EQ(server.Problem(), "");
  ASSERT_EQ(local.Problem(), "");
  int counter = 0;
  for (const TTimeRow& row : TimeRows()) {
    const std::string name = "r" + std::to_string(++counter), from = name + "/files";
    if ((row.Server != TFtpTells::Full && route != TRoute::FtpCurl) || (row.When < 0) != before1970) continue;
    SCOPED_TRACE(row.Name);
    WriteTimedFiles(disk + "/" + from, row);
    const time_t started = std::time(nullptr);
    for (const bool folder : {false, true}) {
      const std::string item = folder ? "tree" : "one file.txt", into = local / (name + "/" + item);
      const std::string source = at(from + "/" + item, folder);
      EXPECT_EQ(ErrorOf([&] { move ? MovePathToLocation(source, into) : CopyTransferPathToLocation(source, into); }), "");
      EXPECT_EQ(PathExists(disk + "/" + from + "/" + item), !move);
    }
    ExpectTimedCopies(local / name, route, row, move, started);
  }
}

}  // namespace

// A download keeps each file's modification time as the server has it, as a
// local copy does: a single file, and the files of a tree, a time before
// 1970 too (which curl passes over, and SFTP carries as one after 2038), on
// every kind of FTP server TimeRows names, and nothing fails where it tells
// none. The server's folders and the copies stand on tmpfs, which keeps any
// time (ext4 none before 13 December 1901). FTP tells a time to the second
// by MDTM alone (its listing shows an old file's day, in the server's own
// zone). (psftp can neither keep a time nor show one to the second, so on
// its route the files bear the time they arrived; SFTP carries a time in 32
// bits, from 13 December 1901 on.)
TEST_P(TransferRoutes, ADownloadKeepsTheServersModificationTimes) {
  FetchEachTimeRow(GetParam(), FDisk, false, false, [&](const std::string& path, bool folder) { return folder ? Dir(path) : File(path); });
}
TEST_P(TransferRoutes, ADownloadKeepsTheServersTimesBefore1970) {
  FetchEachTimeRow(GetParam(), FDisk, true, false, [&](const std::string& path, bool folder) { return folder ? Dir(path) : File(path); });
}

// A move's copies keep the times as a download's do, of a single file and
// of a tree: what the move's look reads (MLSD) gives a time before 1970
// too, and where there is none (vsftpd) the server's answer to MDTM.
TEST_P(TransferRoutes, AMoveKeepsTheServersModificationTimes) {
  FetchEachTimeRow(GetParam(), FDisk, false, true, [&](const std::string& path, bool folder) { return folder ? Dir(path) : File(path); });
}
TEST_P(TransferRoutes, AMoveKeepsTheServersTimesBefore1970) {
  FetchEachTimeRow(GetParam(), FDisk, true, true, [&](const std::string& path, bool folder) { return folder ? Dir(path) : File(path); });
}

// A run that reads the server's answers to MDTM (a file listed from before
// 1971) fails as any run does, in curl's own words: never in the account of
// the session it read them from, which holds the password. A file the
// listing shows and the server does not have, of either age.
TEST_P(TransferRoutes, ARunThatReadsTheServersTimesFailsInCurlsWordsAlone) {
  if (GetParam() != TRoute::FtpCurl) GTEST_SKIP() << "MDTM is FTP's";
  const struct {
    const char* Folder;
    const char* Listed;
  } rows[] = {{"old", "Jun 15  1960"}, {"new", "Feb 03  2001"}};
  std::vector<std::string> said;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Listed);
    ForceDirectories(FDisk + "/" + row.Folder);
    GServers->Ftp->ForgeListing(FDisk + "/" + row.Folder, {"gone.txt"},
                                {std::string("-rw-r--r--   1 u g 4 ") + row.Listed + " gone.txt"});
    said.push_back(ErrorOf([&] { CopyTransferPathToLocation(File(row.Folder + std::string("/gone.txt")), FLocal / "gone.txt"); }));
    EXPECT_NE(said.back(), "");
    EXPECT_EQ(said.back().find(GServers->Ftp->Password()), std::string::npos) << said.back();
    EXPECT_EQ(said.back().find("PASS"), std::string::npos) << said.back();
  }
  EXPECT_EQ(said[0], said[1]);
}

// Counts the opens of each file of one server folder (inotify), to see
// how often a download read it.
class TServerFileOpens {
public:
  explicit TServerFileOpens(const std::string& folder) : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd < 0 || ::inotify_add_watch(FFd, folder.c_str(), IN_OPEN) < 0)
      throw std::runtime_error("inotify cannot watch " + folder);
  }
  ~TServerFileOpens() { ::close(FFd); }
  std::map<std::string, int> Counts() {
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(FFd, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) ++FCounts[event->name];
        at += sizeof(inotify_event) + event->len;
      }
    return FCounts;
  }

private:
  int FFd;
  std::map<std::string, int> FCounts;
};

// The files of one server folder of the names below, and what a download
// of it should bring: every name a route can carry, each file read once.
struct TNamesOnce {
  std::vector<std::string> Carried;      // "name=content", as LocalTreeListing gives them
  std::map<std::string, int> ReadOnce;  // each carried name, 1
  std::size_t LeftOut = 0;              // the names not carried
};
TNamesOnce WriteNamesOfEveryKind(const std::string& folder, const std::function<bool(const std::string&)>& carried) {
  TNamesOnce expected;
  for (const std::string& name :
       {std::string("caf\xc3\xa9-\xd1\x81\xd0\xb5\xd0\xba\xd1\x80\xd0\xb5\xd1\x82.bin"), std::string("caf\xe9.bin"),
        std::string("caf.bin"), std::string("ctl\x01.bin"), std::string("trail "), std::string("back\\slash"),
        std::string(255, 'N'), std::string("line\nbreak"), std::string("two\nline\nbreaks"), std::string("-rf"),
        std::string("..dots"),
        // Two names whose pieces make up a listing line of a file no one made
        // and a names-only line of the same name.
        std::string("ghost\n-rw-r--r--   1 o g 3 Dec 14 14:32 made-up"), std::string("second\nmade-up")}) {
    WriteTextFile(folder + "/" + name, "bytes of " + name);
    if (!carried(name)) {
      ++expected.LeftOut;
      continue;
    }
    expected.Carried.push_back(name + "=bytes of " + name);
    expected.ReadOnce[name] = 1;
  }
  std::sort(expected.Carried.begin(), expected.Carried.end());
  return expected;
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// A download reads each server file once, whatever bytes its name holds
// (psftp prints names through a filter that drops what is not text; its
// route learns their bytes without fetching anything). A name the route
// cannot carry (a line break; on FTP, where curl refuses them, a control
// character) is left out and counted once each, however many lines the
// route prints of it, and the rest arrive.
TEST_P(TransferRoutes, ADownloadReadsEachFileOnceWhateverItsName) {
  const bool ftp = GetParam() == TRoute::FtpCurl;
  const TNamesOnce expected = WriteNamesOfEveryKind(FDisk + "/n", [&](const std::string& name) {
    return name.find('\n') == std::string::npos && !(ftp && name.find('\x01') != std::string::npos);
  });
  TServerFileOpens opens(FDisk + "/n");
  const std::string error = ErrorOf([&] { CopyTransferPathToLocation(Dir("n"), FLocal / "n"); });
  EXPECT_NE(error.find(": " + std::to_string(expected.LeftOut) + (expected.LeftOut == 1 ? " name" : " names") +
                       " in it could not be read safely from the server's listing, and those items were not copied."),
            std::string::npos)
      << error;
  EXPECT_EQ(Sorted(LocalTreeListing(FLocal / "n")), expected.Carried);
  EXPECT_EQ(opens.Counts(), expected.ReadOnce);
}

// Every copy into a local folder names its target in one place, for every
// location kind: a name from outside that would name the folder itself, its
// parent or a place below another folder never becomes a local path.
TEST(TransferFailures, NamesThatLeaveTheTargetNeverBecomeLocalPaths) {
  TTempDir target;
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/"}) {
    EXPECT_EQ(ErrorOf([&] { BuildVirtualChildPath(target.Path(), name, true); }),
              "The remote name \"" + name + "\" cannot be saved to a local folder safely.")
        << name;
  }
  EXPECT_NE(ErrorOf([&] { BuildVirtualChildPath(target.Path(), std::string("a\0b", 3), false); }), "");
  EXPECT_EQ(BuildVirtualChildPath(target.Path(), "a\\..", false), target / "a\\..");
}

// Where psftp's log holds no listing (its settings can keep the session's
// data out), a download lists as the pane does: the names psftp prints
// other than they are, and the ones they would pass for, are left out and
// counted, never guessed, and the rest arrive, each read once. A folder
// delete, which reads every name and path from the log, refuses.
TEST(TransferFailures, APsftpDownloadWithoutItsLogLeavesUnreadableNamesOut) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  TTempDir dir;
  WriteTextFile(dir / "bin/psftp", "#!/bin/sh\nskip=\nfor a in \"$@\"; do shift\n"
                                   "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
                                   "  if [ \"$a\" = -sshlog ]; then skip=1; continue; fi\n"
                                   "  set -- \"$@\" \"$a\"\ndone\nexec " +
                                       FindExecutableOnPath("psftp") + " \"$@\"\n");
  ASSERT_EQ(::chmod((dir / "bin/psftp").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  TScopedEnvironment onPath("PATH", dir / "bin" + ":" + (path ? path : ""));
  OverrideCurlSftpSupport(0);
  const TTransferLocationEntry entry = SftpEntry(true);
  const std::string folder = GServers->Ssh->Folder() + "/no-log";
  const auto printable = [](const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c < 0x7f; });
  };
  // "caf.bin" is what psftp prints for "caf\xe9.bin" too.
  TNamesOnce expected =
      WriteNamesOfEveryKind(folder, [&](const std::string& name) { return printable(name) && name != "caf.bin"; });
  TServerFileOpens opens(folder);
  const std::string error = ErrorOf([&] { DownloadRemoteRecursive(entry, folder, dir / "down"); });
  OverrideCurlSftpSupport(-1);
  EXPECT_NE(error.find("could not be read safely from the server's listing"), std::string::npos) << error;
  // Valid UTF-8 is printed whole where psftp's locale reads it.
  std::vector<std::string> arrived = Sorted(LocalTreeListing(dir / "down"));
  const std::string utf8 = "caf\xc3\xa9-\xd1\x81\xd0\xb5\xd0\xba\xd1\x80\xd0\xb5\xd1\x82.bin";
  const auto whole = std::find(arrived.begin(), arrived.end(), utf8 + "=bytes of " + utf8);
  if (whole != arrived.end()) {
    arrived.erase(whole);
    EXPECT_EQ(opens.Counts()[utf8], 1);
  }
  EXPECT_EQ(arrived, expected.Carried);
  std::map<std::string, int> counts = opens.Counts();
  counts.erase(utf8);
  EXPECT_EQ(counts, expected.ReadOnce);
  // A folder delete reads names and real paths only from the log: without
  // it, it refuses and nothing goes.
  OverrideCurlSftpSupport(0);
  const std::vector<std::string> held = LocalTreeListing(folder);
  EXPECT_EQ(ErrorOf([&] { DeleteRemoteRecursive(entry, folder); }),
            "Could not delete \"" + folder + "\": psftp's answer could not be read.");
  EXPECT_EQ(LocalTreeListing(folder), held);
  OverrideCurlSftpSupport(-1);
}
