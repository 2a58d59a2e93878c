// A second writer on the server or on the local disk while a task works:
// every destructive step (replace, rename over, delete after a move) looks at
// the item again just before it acts, and leaves an item that is no longer
// what the task read where it is, named.
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferCommands.h"
#include "tarvon3/remote/TransferDownloadTree.h"
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferDeleteTree.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"
#include "tarvon3/panes/PaneFileOperations.h"
#include "tarvon3/remote/tests/ServerFileRewrite.h"
#include "tarvon3/remote/tests/TransferTestServers.h"
#include "tarvon3/sync/DirectorySync.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tests/PanePrompter.h"
#include "tarvon3/tasks/TaskWorker.h"
#include "base/UtcTime.h"
#include <ctime>

#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

// The look a task takes when it reads an item and again before it acts:
// unchanged passes; a second writer's change, a delete, and an item that
// took a free name are each seen.
TEST_P(TransferRoutes, TheLookAgainSeesASecondWriter) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/a.txt", "first");
  const TItemAsRead read = ReadItemAt(TLocation::Parse(File("a.txt")));
  EXPECT_EQ(read.Identity.Type, TItemIdentity::TType::File);
  EXPECT_EQ(read.Identity.Size, 5);
  EXPECT_NO_THROW(RequireAsRead(read));
  WriteTextFile(FDisk + "/a.txt", "a second writer's");
  EXPECT_EQ(ErrorOf([&] { RequireAsRead(read); }), "\"a.txt\" changed during the move; left where it was.");
  ::unlink((FDisk + "/a.txt").c_str());
  EXPECT_THROW(RequireAsRead(read), EItemChanged);

  const TItemAsRead free = ReadItemAt(TLocation::Parse(File("b.txt")));
  EXPECT_FALSE(free.Identity.Exists());
  WriteTextFile(FDisk + "/b.txt", "appeared");
  EXPECT_EQ(ErrorOf([&] { RequireAsRead(free, "the copy"); }), "\"b.txt\" changed during the copy; left where it was.");
  ForceDirectories(FDisk + "/d");
  EXPECT_EQ(LookAtLocation(TLocation::Parse(Dir("d"))).Type, TItemIdentity::TType::Folder);

  // What a pane lists is what the look sees: the pane's delete compares them.
  for (const TFileEntry& entry : ListTransferEntries(Dir())) {
    if (entry.Name == "b.txt") {
      EXPECT_TRUE(IdentityChange(ListedItemIdentity(false, false, entry.SizeBytes, entry.ModifiedAt),
                                 LookAtLocation(TLocation::Parse(entry.FullPath)))
                      .empty());
    }
  }
}

// A move from the server deletes there only what is still as its download
// listed it: a file another writer replaced after its download arrived, and
// one that appeared meanwhile, stay (and so does their folder); the rest
// goes. Without a second writer the whole tree goes.
TEST_P(TransferRoutes, AMoveFromTheServerLeavesWhatChangedAfterTheDownload) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  for (const char* name : {"tree/a.txt", "tree/keep.txt", "tree/sub/b.txt", "tree/gone/c.txt"})
    WriteTextFile(FDisk + "/" + name, name);
  const std::string server = "/" + FLogical + "/tree";
  TRemoteItemsAsRead read;
  ASSERT_TRUE(DownloadRemoteRecursive(FEntry, server, FLocal / "tree", &read));
  WriteTextFile(FDisk + "/tree/a.txt", "the second writer's newer lines");
  WriteTextFile(FDisk + "/tree/sub/new.txt", "appeared");
  const TRemoteLeft left = DeleteRemoteTreeAsRead(FEntry, server, read);
  EXPECT_EQ(left.Changed, 1u);
  EXPECT_EQ(left.FirstChanged, server + "/a.txt");
  EXPECT_EQ(left.NotRead, 1u);
  EXPECT_EQ(LocalTreeListing(FDisk + "/tree"),
            (std::vector<std::string>{"a.txt=the second writer's newer lines", "sub/", "sub/new.txt=appeared"}));
  EXPECT_EQ(ReadFileBytes(FLocal / "tree/a.txt"), "tree/a.txt");

  // The router's move: a whole tree and a single file go when nobody wrote.
  WriteTextFile(FDisk + "/quiet/x.txt", "x");
  WriteTextFile(FDisk + "/one.txt", "one");
  ASSERT_TRUE(MovePathToLocation(Dir("quiet"), FLocal / "quiet"));
  ASSERT_TRUE(MovePathToLocation(File("one.txt"), FLocal / "one.txt"));
  EXPECT_FALSE(PathExists(FDisk + "/quiet"));
  EXPECT_FALSE(PathExists(FDisk + "/one.txt"));
  EXPECT_EQ(ReadFileBytes(FLocal / "quiet/x.txt"), "x");
  EXPECT_EQ(ReadFileBytes(FLocal / "one.txt"), "one");
}

// A move between two remote places reads its source before the copy and then
// deletes only what is still as read: a file another writer replaced during
// the copy, and one that appeared, stay. Without a second writer all goes.
TEST_P(TransferRoutes, AMoveBetweenServerFoldersLeavesWhatChangedDuringTheCopy) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  for (const char* name : {"src/a.txt", "src/sub/b.txt", "quiet/c.txt"}) WriteTextFile(FDisk + "/" + name, name);
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskTransfer);
  const ILocationScheme::TItemsAsRead read = scheme->ReadItems(Dir("src"));
  ASSERT_TRUE(CopyPathToLocation(Dir("src"), Dir("dst")));
  WriteTextFile(FDisk + "/src/a.txt", "the second writer's newer lines");
  WriteTextFile(FDisk + "/src/sub/new.txt", "appeared");
  EXPECT_EQ(ErrorOf([&] { scheme->DeleteAsRead(Dir("src"), read); }),
            "\"a.txt\" changed during the move; left where it was. The move of \"/" + FLogical +
                "/src\" left \"sub/new.txt\" on the server: it appeared there after the copy.");
  EXPECT_EQ(LocalTreeListing(FDisk + "/src"),
            (std::vector<std::string>{"a.txt=the second writer's newer lines", "sub/", "sub/new.txt=appeared"}));
  EXPECT_EQ(LocalTreeListing(FDisk + "/dst"), (std::vector<std::string>{"a.txt=src/a.txt", "sub/", "sub/b.txt=src/sub/b.txt"}));

  ASSERT_TRUE(MovePathToLocation(Dir("quiet"), Dir("moved")));
  EXPECT_FALSE(PathExists(FDisk + "/quiet"));
  EXPECT_EQ(LocalTreeListing(FDisk + "/moved"), (std::vector<std::string>{"c.txt=quiet/c.txt"}));
}

// A target that was free when the task was planned and is taken when the
// task writes is another writer's: it is never replaced, on every route. A
// recovered task counts a file of its own earlier run (the same bytes) as
// copied, and still leaves a different one alone.
TEST_P(TransferRoutes, ATargetThatAppearedAfterThePlanIsNeverReplaced) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FLocal / "a.txt", "mine");
  WriteTextFile(FLocal / "tree/x.txt", "mine x");
  WriteTextFile(FLocal / "tree/y.txt", "mine y");
  WriteTextFile(FDisk + "/a.txt", "theirs");
  WriteTextFile(FDisk + "/tree/other.txt", "theirs");
  TCopyTargetRules wasFree;
  wasFree.Replace = false;
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    const auto run = [&](const std::string& from, const std::string& to) {
      if (move) MovePathToLocation(TLocation::Parse(from), TLocation::Parse(to), nullptr, wasFree);
      else CopyPathToLocation(TLocation::Parse(from), TLocation::Parse(to), nullptr, wasFree);
    };
    EXPECT_THROW(run(FLocal / "a.txt", File("a.txt")), ETargetExists);
    EXPECT_THROW(run(FLocal / "tree", Dir("tree")), ETargetExists);
    EXPECT_EQ(LocalTreeListing(FDisk), (std::vector<std::string>{"a.txt=theirs", "tree/", "tree/other.txt=theirs"}));
    EXPECT_EQ(ReadFileBytes(FLocal / "a.txt"), "mine");
    EXPECT_EQ(ReadFileBytes(FLocal / "tree/y.txt"), "mine y");
  }
  // A recovered move: the killed run had made the folder and placed x.txt.
  WriteTextFile(FDisk + "/tree/x.txt", "mine x");
  WriteTextFile(FDisk + "/tree/y.txt", "not mine");
  TCopyTargetRules recovered = wasFree;
  recovered.KeepEarlierCopies = true;
  EXPECT_EQ(ErrorOf([&] { MovePathToLocation(TLocation::Parse(FLocal / "tree"), TLocation::Parse(Dir("tree")), nullptr,
                                             recovered); }),
            AppearedAfterQueuedText("/" + FLogical + "/tree/y.txt"));
  EXPECT_EQ(ReadFileBytes(FDisk + "/tree/y.txt"), "not mine");
  EXPECT_EQ(LocalTreeListing(FLocal / "tree"), (std::vector<std::string>{"y.txt=mine y"}));
}

namespace {
// Lets the held transfers of an FTP folder go on when it leaves scope,
// however the test left it: made after the transfer's future, so that an
// assertion returning early never waits for a transfer held for ever.
struct TReleaseAtEnd {
  std::string Folder;
  ~TReleaseAtEnd() { GServers->Ftp->ReleaseTransfers(Folder); }
};
}  // namespace

// Between two servers, in both directions, through the router as a task
// calls it: a target that was free when the task was planned and that
// another writer creates while the transfer runs (the FTP side holds the
// transfer after its first bytes until the writer has acted) is left as that
// writer made it, and named.
TEST_P(TransferRoutes, ACopyBetweenServersLeavesATargetThatAppearedDuringTheTransfer) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const TTransferLocationEntry ftp = FtpEntry();
  if (GetParam() != TRoute::FtpCurl) Configure({FEntry, ftp});
  static int counter = 0;
  const std::string ours(192 * 1024, 'o');
  TCopyTargetRules wasFree;
  wasFree.Replace = false;
  for (const bool toFtp : {false, true}) {
    SCOPED_TRACE(toFtp ? "to the slow FTP folder" : "from the slow FTP folder");
    const std::string name = toFtp ? "up.bin" : "down.bin";
    const std::string slow = "slow" + std::to_string(++counter);
    const std::string slowDisk = GServers->Ftp->Root() + "/" + slow;
    ForceDirectories(slowDisk);
    GServers->Ftp->HoldTransfers(slowDisk, 64 * 1024);
    const std::string ftpFile = BuildTransferFilePath(TTransferLocationProtocol::tlpFTP, ftp.LocationKey, slow + "/" + name);
    WriteTextFile((toFtp ? FDisk : slowDisk) + "/" + name, ours);
    const std::string from = toFtp ? File(name) : ftpFile, to = toFtp ? ftpFile : File(name);
    const std::string targetDisk = (toFtp ? slowDisk : FDisk) + "/" + name;
    auto copy = std::async(std::launch::async, [&] {
      return ErrorOf([&] { CopyPathToLocation(TLocation::Parse(from), TLocation::Parse(to), nullptr, wasFree); });
    });
    const TReleaseAtEnd release{slowDisk};
    ASSERT_TRUE(toFtp ? WaitForBytesBelow(slowDisk, "/") : WaitForBytesBelow(BulkTempDir(), "Tarvon3TransferStage-"));
    ASSERT_EQ(copy.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the transfer ended too soon";
    WriteTextFile(targetDisk, "the second writer's");
    GServers->Ftp->ReleaseTransfers(slowDisk);
    // Refused as a taken target, or (an upload's last look) named as one
    // that appeared after the task was queued: a task shows both alike.
    const std::string error = copy.get();
    EXPECT_TRUE(error.find("The target already exists: ") == 0 || error == AppearedAfterQueuedText("/" + slow + "/" + name))
        << error;
    EXPECT_EQ(ReadFileBytes(targetDisk), "the second writer's");
  }
}

// A server lists times to the minute at best: a change that keeps the size
// (and here even the time) shows only in the content. A move deletes a file
// written as its download began only while its content is what its download
// read, on every route, for a tree and a single file, to a local folder and
// to another server.
TEST_P(TransferRoutes, AMoveLeavesAFileChangedWithinTheListingsPrecision) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskTransfer);
  for (const char* name : {"tree/a.txt", "tree/b.txt"}) WriteTextFile(FDisk + "/" + name, "same size");
  const std::string server = "/" + FLogical + "/tree";
  TRemoteItemsAsRead read;
  ASSERT_TRUE(DownloadRemoteRecursive(FEntry, server, FLocal / "tree", &read));
  RewriteKeepingSizeAndTime(FDisk + "/tree/a.txt", "SAME SIZE");
  const TRemoteLeft left = DeleteRemoteTreeAsRead(FEntry, server, read);
  EXPECT_EQ(left.Changed, 1u);
  EXPECT_EQ(left.FirstChanged, server + "/a.txt");
  EXPECT_EQ(LocalTreeListing(FDisk + "/tree"), std::vector<std::string>{"a.txt=SAME SIZE"});

  ILocationScheme::TItemsAsRead one;
  WriteTextFile(FDisk + "/one.txt", "same size");
  ASSERT_TRUE(scheme->CopyPathToLocalAsRead(File("one.txt"), FLocal / "one.txt", &one, nullptr));
  RewriteKeepingSizeAndTime(FDisk + "/one.txt", "SAME SIZE");
  EXPECT_EQ(ErrorOf([&] { scheme->DeleteAsRead(File("one.txt"), one); }),
            "\"one.txt\" changed during the move; left where it was.");
  EXPECT_EQ(ReadFileBytes(FDisk + "/one.txt"), "SAME SIZE");
}

// A file written within the download's own second and then rewritten in
// that second with its size is found changed by its content, and stays; one
// written long before and untouched is fetched again and goes once its
// content is the one read (a writer may put an old time back); one
// rewritten after its download is found changed by its time, unfetched (on
// FTP, the server's log shows two fetches from names set aside).
TEST_P(TransferRoutes, AMoveFetchesAgainWhatItsTimeDoesNotShowChanged) {
  for (const char* name : {"tree/old.txt", "tree/old2.txt", "tree/new.txt"}) WriteTextFile(FDisk + "/" + name, "same size");
  const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  for (const char* name : {"tree/old.txt", "tree/old2.txt"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (FDisk + "/" + name).c_str(), hourAgo, 0), 0);
  const std::string server = "/" + FLogical + "/tree";
  TRemoteItemsAsRead read;
  ASSERT_TRUE(DownloadRemoteRecursive(FEntry, server, FLocal / "tree", &read));
  RewriteKeepingSizeAndTime(FDisk + "/tree/new.txt", "SAME SIZE");
  WriteTextFile(FDisk + "/tree/old2.txt", "SAME SIZE");
  // The FTP server writes its whole log to its standard error.
  const std::string log = "/proc/" + std::to_string(GServers->Ftp->Pid()) + "/fd/2";
  const std::size_t logged = GetParam() == TRoute::FtpCurl ? ReadFileBytes(log).size() : 0;
  const TRemoteLeft left = DeleteRemoteTreeAsRead(FEntry, server, read);
  EXPECT_EQ(left.Changed, 2u);
  EXPECT_EQ(LocalTreeListing(FDisk + "/tree"), (std::vector<std::string>{"new.txt=SAME SIZE", "old2.txt=SAME SIZE"}));
  EXPECT_EQ(ReadFileBytes(FLocal / "tree/old.txt"), "same size");
  if (GetParam() != TRoute::FtpCurl) return;
  std::size_t fetchedAside = 0;
  for (const std::string& line : Split(ReadFileBytes(log).substr(logged), '\n'))
    if (line.find("RETR ") != std::string::npos && line.find(kServerAsidePrefix) != std::string::npos) ++fetchedAside;
  // old.txt and new.txt are fetched again and compared (an old time a
  // writer may have put back proves nothing); old2's new time shows at the
  // look without a fetch.
  EXPECT_EQ(fetchedAside, 2u);
}

// The same while the download runs (the FTP side holds it after its first
// bytes until the other writer has rewritten the source): a move from
// FTP to this route's server, and to a local folder, leaves the source that
// another writer rewrote during the transfer.
TEST_P(TransferRoutes, AMoveLeavesASourceRewrittenDuringItsDownload) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const TTransferLocationEntry ftp = FtpEntry();
  if (GetParam() != TRoute::FtpCurl) Configure({FEntry, ftp});
  static int counter = 0;
  const std::string ours(192 * 1024, 'o'), theirs(192 * 1024, 't');
  // An hour-old file too: its old time, put back by the writer, proves
  // nothing of a copy torn by the rewrite.
  for (const bool old : {false, true}) for (const bool toLocal : {false, true}) {
    SCOPED_TRACE(std::string(toLocal ? "to a local folder" : "to this route's server") + (old ? ", an hour old" : ""));
    const std::string slow = "moving" + std::to_string(++counter);
    const std::string slowDisk = GServers->Ftp->Root() + "/" + slow;
    ForceDirectories(slowDisk);
    GServers->Ftp->HoldTransfers(slowDisk, 64 * 1024);
    WriteTextFile(slowDisk + "/m.bin", ours);
    const timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    if (old) {
      ASSERT_EQ(::utimensat(AT_FDCWD, (slowDisk + "/m.bin").c_str(), hourAgo, 0), 0);
    }
    struct stat written {};
    ASSERT_EQ(::stat((slowDisk + "/m.bin").c_str(), &written), 0);
    const timespec wrote[2] = {written.st_atim, written.st_mtim};
    const std::string from = BuildTransferFilePath(TTransferLocationProtocol::tlpFTP, ftp.LocationKey, slow + "/m.bin");
    // Each local row in a folder of its own, where its transfer's bytes show.
    const std::string to = toLocal ? FLocal / (slow + "/m.bin") : File(slow + ".bin");
    if (toLocal) ForceDirectories(FLocal / slow);
    auto move = std::async(std::launch::async, [&] {
      return ErrorOf([&] { MovePathToLocation(TLocation::Parse(from), TLocation::Parse(to)); });
    });
    const TReleaseAtEnd release{slowDisk};
    ASSERT_TRUE(toLocal ? WaitForBytesBelow(FLocal / slow, "/") : WaitForBytesBelow(BulkTempDir(), "Tarvon3TransferStage-"));
    ASSERT_EQ(move.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the transfer ended too soon";
    // A move to a local folder has set the file aside before its transfer:
    // the writer by path finds its name free and writes a new file there,
    // with the time the file had.
    if (PathExists(slowDisk + "/m.bin")) {
      RewriteKeepingSizeAndTime(slowDisk + "/m.bin", theirs);
    } else {
      EXPECT_TRUE(toLocal);
      WriteTextFile(slowDisk + "/m.bin", theirs);
      ASSERT_EQ(::utimensat(AT_FDCWD, (slowDisk + "/m.bin").c_str(), old ? hourAgo : wrote, 0), 0);
    }
    GServers->Ftp->ReleaseTransfers(slowDisk);
    const std::string said = move.get();
    // The server's file goes only where what arrived is its content whole;
    // the writer's new file stays, named.
    if (toLocal && said == "The move left \"m.bin\" on the server: it appeared there after the copy.") {
      EXPECT_EQ(ReadFileBytes(slowDisk + "/m.bin"), theirs);
      EXPECT_EQ(ReadFileBytes(to), ours);
    } else if (said.empty()) {
      EXPECT_TRUE(old) << "a recent file rewritten in its transfer was moved";
      EXPECT_FALSE(PathExists(slowDisk + "/m.bin"));
      EXPECT_EQ(toLocal ? ReadFileBytes(to) : ReadFileBytes(FDisk + "/" + slow + ".bin"), theirs);
    } else {
      EXPECT_EQ(said, "\"m.bin\" changed during the move; left where it was.");
      EXPECT_EQ(ReadFileBytes(slowDisk + "/m.bin"), theirs);
    }
  }
}

// Server links, to a folder, to a file and to nothing, are listed as links
// and left out of every download with a count, as a local copy leaves out
// what its target cannot hold; the rest of the folder arrives. A move leaves
// them (and the folders holding them) on the server and says so; what they
// lead to is never touched.
TEST_P(TransferRoutes, ServerLinksAreLeftOutOfDownloadsWithACount) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/precious/secret.txt", "secret");
  WriteTextFile(FDisk + "/lkd/a.txt", "a");
  ASSERT_EQ(::symlink("../precious", (FDisk + "/lkd/sub").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", (FDisk + "/lkd/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (FDisk + "/lkd/dangling").c_str()), 0);
  for (const TFileEntry& entry : ListTransferEntries(Dir("lkd"))) {
    if (entry.IsParentLink || entry.Name == "a.txt") continue;
    EXPECT_NE(std::find(entry.Flags.begin(), entry.Flags.end(), kLinkEntryFlag), entry.Flags.end()) << entry.Name;
    EXPECT_EQ(entry.SizeText, "Link") << entry.Name;
  }
  TTreeCopyResult tally;
  ASSERT_TRUE(CopyPathToLocation(TLocation::Parse(Dir("lkd")), TLocation::Parse(FLocal / "copy"), &tally));
  EXPECT_EQ(LocalTreeListing(FLocal / "copy"), std::vector<std::string>{"a.txt=a"});
  EXPECT_EQ(tally.LinksLeftOut, 3u);
  TTreeCopyResult one;
  ASSERT_TRUE(CopyPathToLocation(TLocation::Parse(File("lkd/to-file")), TLocation::Parse(FLocal / "one"), &one));
  EXPECT_FALSE(PathExists(FLocal / "one"));
  EXPECT_EQ(one.LinksLeftOut, 1u);

  EXPECT_EQ(ErrorOf([&] { MovePathToLocation(Dir("lkd"), FLocal / "moved"); }),
            "1 file had already left the server and is now only in \"" + FLocal / "moved" + "\". The move of \"/" +
                FLogical + "/lkd\" left 3 links on the server, with the folders holding them: a download leaves "
                "server links out.");
  EXPECT_EQ(LocalTreeListing(FLocal / "moved"), std::vector<std::string>{"a.txt=a"});
  EXPECT_FALSE(PathExists(FDisk + "/lkd/a.txt"));
  EXPECT_EQ(ReadFileBytes(FDisk + "/precious/secret.txt"), "secret");
  std::string text;
  EXPECT_TRUE(ReadLinkText(FDisk + "/lkd/sub", text));
}

// A copy from the server while another program writes at the local targets
// during the transfers: an item whose free target it took, or whose file the
// person chose to overwrite it changed, fails naming it and stays as that
// program left it; the item between them still arrives. The other program
// acts while the server's first read of the item's file waits (a read turn),
// so no byte of it has left the server and its transfer cannot have ended.
TEST_P(TransferRoutes, ADownloadLeavesALocalFileWrittenDuringItsTransfer) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string big(16 << 20, 'b');
  for (const char* name : {"a.bin", "c.bin"}) WriteTextFile(FDisk + "/" + name, big);
  WriteTextFile(FDisk + "/plain.txt", "plain");
  const std::string t = FLocal / "t";
  WriteTextFile(t + "/c.bin", "mine");
  TTaskEntry task;
  task.Id = "task-transfer";
  task.Kind = TTaskKind::tkCopy;
  task.ItemPaths = {File("a.bin"), File("plain.txt"), File("c.bin")};
  task.TotalItems = 3;
  task.TargetPath = t;
  task.ResolvedTargetPaths = {t + "/a.bin", t + "/plain.txt", t + "/c.bin"};
  task.ConflictChoices = {TConflictChoice::ccNoConflict, TConflictChoice::ccNoConflict, TConflictChoice::ccOverwrite};
  task.OverwriteTargets = {{}, {}, LocalItemIdentity(t + "/c.bin")};
  std::optional<TItemIdentity> leftAtA, leftAtC;
  bool partDuringA = false, partDuringC = false;
  // The download's part file stands beside its target while the read waits.
  const auto partBeside = [&] { return WaitForDownloadPart(t, 0) != ""; };
  TFirstReadTurn turnA(FDisk + "/a.bin", [&] {
    partDuringA = partBeside();
    WriteTextFile(t + "/a.bin", "another program's");
    leftAtA = LocalItemIdentity(t + "/a.bin");
  });
  TFirstReadTurn turnC(FDisk + "/c.bin", [&] {
    partDuringC = partBeside();
    AppendToFile(t + "/c.bin", ", and another program's");
    leftAtC = LocalItemIdentity(t + "/c.bin");
  });
  ASSERT_EQ(turnA.Problem(), "");
  ASSERT_EQ(turnC.Problem(), "");
  TTaskProgressReport last;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
  TBackgroundTaskWorker(task, hooks).Execute();
  ASSERT_TRUE(turnA.Came() && turnC.Came()) << "a transfer never read its server file";
  EXPECT_TRUE(partDuringA && partDuringC);
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.LastError, "2 of 3 items failed: \"a.bin\": " + AppearedAfterQueuedText(t + "/a.bin") +
                                "; \"c.bin\": " + EOverwriteTargetChanged(t + "/c.bin", "").what());
  EXPECT_EQ(LocalItemIdentity(t + "/a.bin"), leftAtA);
  EXPECT_EQ(LocalItemIdentity(t + "/c.bin"), leftAtC);
  EXPECT_EQ(LocalTreeListing(t), (std::vector<std::string>{"a.bin=another program's",
                                                           "c.bin=mine, and another program's", "plain.txt=plain"}));
}

namespace {
// Sets a server file's modification time (on the server's own disk).
void SetModifiedTime(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A whole minute some minutes ago: times within it list alike ("Dec 15 20:05").
std::time_t MinuteAgo() {
  const std::time_t now = std::time(nullptr);
  return now - now % 60 - 600;
}

}  // namespace

// A server lists a file's time to the minute; the look a task keeps asks the
// server for the second (FTP MDTM, SFTP attributes), so a rewrite that keeps
// the size within the listed minute is seen, by the look at one item and by
// what a move reads of a tree. The listed text is the same for both times.
TEST_P(TransferRoutes, TheLookSeesTheSecondWithinTheListedMinute) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::time_t minute = MinuteAgo();
  WriteTextFile(FDisk + "/a.txt", "first");
  WriteTextFile(FDisk + "/tree/b.txt", "inner");
  SetModifiedTime(FDisk + "/a.txt", minute + 10);
  SetModifiedTime(FDisk + "/tree/b.txt", minute + 11);
  const TItemAsRead read = ReadItemAt(TLocation::Parse(File("a.txt")));
  EXPECT_EQ(read.Identity.ExactTime, FormatUtcTimestamp(minute + 10));
  TRemoteItemsAsRead tree;
  ASSERT_TRUE(DownloadRemoteRecursive(FEntry, "/" + FLogical + "/tree", FLocal / "tree", &tree));
  EXPECT_TRUE(StartsWith(tree.at("/" + FLogical + "/tree/b.txt").Tag, "sha256:"))
      << "an old time does not prove the content: a writer may put it back";

  WriteTextFile(FDisk + "/a.txt", "FIRST");
  SetModifiedTime(FDisk + "/a.txt", minute + 40);
  const TItemIdentity now = LookAtLocation(TLocation::Parse(File("a.txt")));
  EXPECT_EQ(now.Time, read.Identity.Time) << "the listing shows the same minute";
  EXPECT_EQ(now.ExactTime, FormatUtcTimestamp(minute + 40));
  EXPECT_EQ(ErrorOf([&] { RequireAsRead(read); }), "\"a.txt\" changed during the move; left where it was.");
}

// An Overwrite the person chose, onto a file of this route's server, is
// carried out only on the file the question showed: another writer that
// rewrites it after the answer, to the same size and within the same listed
// minute, keeps its bytes and the item fails naming it; the file as shown is
// replaced. An upload, a copy and a move from a local folder, and a copy
// from another folder of the server, each as the task worker runs them.
TEST_P(TransferRoutes, AnOverwriteLeavesATargetRewrittenWithinTheMinuteAfterTheAnswer) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/src/x.txt", "ours, from the server");
  struct TRow {
    const char* Name;
    TTaskKind Kind;
    bool FromServer;
    bool Rewritten;
  };
  const TRow rows[] = {
      {"copy from a local folder", TTaskKind::tkCopy, false, true},
      {"copy from a local folder, as shown", TTaskKind::tkCopy, false, false},
      {"move from a local folder", TTaskKind::tkMove, false, true},
      {"move from a local folder, as shown", TTaskKind::tkMove, false, false},
      {"copy from the server", TTaskKind::tkCopy, true, true},
      {"copy from the server, as shown", TTaskKind::tkCopy, true, false},
      {"sync from a local folder", TTaskKind::tkSync, false, true},
      {"sync from a local folder, as shown", TTaskKind::tkSync, false, false},
  };
  int counter = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string folder = "ow" + std::to_string(++counter);
    const std::string target = FDisk + "/" + folder + "/x.txt";
    WriteTextFile(target, "12345");
    const std::time_t minute = MinuteAgo();
    SetModifiedTime(target, minute + 10);
    const std::string local = FLocal / (folder + "/x.txt");
    WriteTextFile(local, "ours, from the local disk");
    const TFileEntry source = SourceX(FLocal / folder, row.FromServer);
    TTaskEntry task;
    task.Id = "overwrite";
    task.Kind = row.Kind;
    task.TargetPath = Dir(folder);
    task.TotalItems = 1;
    if (row.Kind == TTaskKind::tkSync) {
      // The preview's commit is the answer: "Overwrite changed file".
      const TSyncPreviewItemArray items = TDirectorySyncComparer(TTarvonDirectorySyncOptions{}).Collect(FLocal / folder, Dir(folder));
      ASSERT_EQ(items.size(), 1u);
      ASSERT_EQ(items[0].ActionText, kSyncOverwriteChangedFile);
      ASSERT_EQ(items[0].TargetCheck.ExactTime, FormatUtcTimestamp(minute + 10));
      task.ItemPaths = {items[0].SourcePath};
      task.ResolvedTargetPaths = {items[0].TargetPath};
      task.SyncTargetChecks = {items[0].TargetCheck};
    } else {
      TPanePrompter prompter;
      prompter.Conflict = TConflictResolution::crOverwrite;
      const TFileOperationPlan plan = PlanCopyOrMove(row.Kind == TTaskKind::tkMove, {source}, Dir(folder), prompter, {});
      ASSERT_EQ(plan.ConflictChoices, TConflictChoiceArray{TConflictChoice::ccOverwrite});
      ASSERT_EQ(plan.OverwriteTargets.at(0).ExactTime, FormatUtcTimestamp(minute + 10));
      task.ItemPaths = plan.Items;
      task.ResolvedTargetPaths = plan.ResolvedTargetPaths;
      task.ConflictChoices = plan.ConflictChoices;
      task.OverwriteTargets = plan.OverwriteTargets;
    }
    task.SourcePath = task.ItemPaths.at(0);
    if (row.Rewritten) {
      WriteTextFile(target, "54321");
      SetModifiedTime(target, minute + 40);
    }
    TTaskProgressReport last;
    TTaskWorkerHooks hooks;
    hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
    TBackgroundTaskWorker(task, hooks).Execute();
    const std::string ours = row.FromServer ? "ours, from the server" : "ours, from the local disk";
    if (!row.Rewritten) {
      EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
      EXPECT_EQ(ReadFileBytes(target), ours);
      EXPECT_EQ(PathExists(local), row.Kind != TTaskKind::tkMove);
      continue;
    }
    EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
    EXPECT_NE(last.LastError.find(row.Kind == TTaskKind::tkSync
                                      ? "x.txt: it changed after the preview."
                                      : "\"x.txt\" changed after you chose to overwrite it; it was left as it is"),
              std::string::npos)
        << last.LastError;
    EXPECT_EQ(ReadFileBytes(target), "54321");
    EXPECT_TRUE(row.FromServer || (PathExists(local) && ReadFileBytes(local) == ours)) << "the source stays";
    EXPECT_EQ(LocalTreeListing(FDisk + "/" + folder), std::vector<std::string>{"x.txt=54321"}) << "no copy is left beside it";
  }
}

namespace {
TTaskEntry OneItemTask(TTaskKind kind, const std::string& item, const std::string& target, TConflictChoice choice,
                       const TItemIdentity& chosen) {
  TTaskEntry task;
  task.Id = "task-one-item";
  task.Kind = kind;
  task.ItemPaths = {item};
  task.TotalItems = 1;
  task.TargetPath = ExtractFileDir(target);
  task.ResolvedTargetPaths = {target};
  task.ConflictChoices = {choice};
  task.OverwriteTargets = {chosen};
  return task;
}

// Another program's file put under path in one rename, as an editor saves.
void ReplaceAsAnotherProgram(const std::string& path, const std::string& text) {
  WriteTextFile(path + ".another", text);
  ASSERT_EQ(::rename((path + ".another").c_str(), path.c_str()), 0) << path;
}
}  // namespace

// An Overwrite the person chose of a local file replaces only that file: one
// another program put under its name after the worker looked at it and
// before the transfer began (a listing's round trip here) is left as that
// program made it and the item fails naming it, on a copy and on a move
// (whose server file stays); the names hold a trailing blank, a line break,
// a pattern's brackets and braces, a byte that is no UTF-8. Without the
// second writer the file the person chose is replaced.
TEST_P(TransferRoutes, AnOverwriteReplacesOnlyTheLocalFileThePersonChose) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/src.bin", "the server's");
  struct TRow {
    std::string Name;
    TTaskKind Kind;
    bool SecondWriter;
  };
  const std::vector<TRow> rows = {{"trail ", TTaskKind::tkCopy, true},     {"line\nbreak", TTaskKind::tkCopy, true},
                                  {"f[1-2].bin", TTaskKind::tkCopy, true}, {"a{b,c}.bin", TTaskKind::tkMove, true},
                                  {"\xFF.bin", TTaskKind::tkMove, true},   {"quiet.bin", TTaskKind::tkCopy, false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE((row.Kind == TTaskKind::tkMove ? "move to " : "copy to ") + row.Name);
    const std::string target = FLocal / ("t/" + row.Name);
    WriteTextFile(target, "mine");
    const TItemIdentity chosen = LocalItemIdentity(target);
    if (row.SecondWriter) RunOnceAfterTheTargetCheck([target] { ReplaceAsAnotherProgram(target, "another program's"); });
    const TTaskProgressReport report =
        RunWorker(OneItemTask(row.Kind, File("src.bin"), target, TConflictChoice::ccOverwrite, chosen));
    RunOnceAfterTheTargetCheck(nullptr);
    ASSERT_TRUE(FileExists(FDisk + "/src.bin")) << "the move took the server's file";
    if (!row.SecondWriter) {
      EXPECT_EQ(report.Status, TTaskStatus::tsCompleted) << report.LastError;
      EXPECT_EQ(ReadFileBytes(target), "the server's");
      continue;
    }
    EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(report.LastError, EOverwriteTargetChanged(target, "").what());
    EXPECT_EQ(ReadFileBytes(target), "another program's");
  }
  std::vector<std::string> left;
  for (const TFolderEntry& entry : ReadFolderEntries(FLocal / "t")) left.push_back(entry.Name);
  EXPECT_EQ(left.size(), rows.size()) << "no part file stays";
}

// A download never writes through a local link where a folder of it goes,
// as a local copy never does, and says so in the local copy's words: a link
// at the target folder, one at a folder below it, and one another program
// swapped in for a folder the download made while the transfer of a file
// above it ran (while the server's first read of that file waits). What the links
// lead to stays as it was; the rest arrives.
TEST_P(TransferRoutes, ADownloadNeverWritesThroughALocalLinkWhereAFolderGoes) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/tree/a.bin", std::string(16 << 20, 'a'));
  WriteTextFile(FDisk + "/tree/sub/b.txt", "remote b");
  const std::string precious = FLocal / "precious";
  WriteTextFile(precious + "/b.txt", "keep");
  const std::vector<std::string> kept = LocalTreeListing(precious);

  const std::string atTarget = FLocal / "at-target", below = FLocal / "below";
  ASSERT_EQ(::symlink(precious.c_str(), atTarget.c_str()), 0);
  EXPECT_EQ(ErrorOf([&] { CopyPathToLocation(Dir("tree"), atTarget); }),
            "Cannot write into " + atTarget + ": it is a link, not a folder.");
  ForceDirectories(below);
  ASSERT_EQ(::symlink(precious.c_str(), (below + "/sub").c_str()), 0);
  EXPECT_EQ(ErrorOf([&] { CopyPathToLocation(Dir("tree"), below); }),
            "Cannot write into " + below + "/sub: it is a link, not a folder.");
  EXPECT_EQ(ReadFileBytes(below + "/a.bin").size(), 16u << 20);

  const std::string swapped = FLocal / "swapped";
  bool madeBefore = false;
  TFirstReadTurn turn(FDisk + "/tree/a.bin", [&] {
    const std::string sub = swapped + "/sub";
    madeBefore = DirectoryExists(sub);
    if (PathExists(sub)) ::rename(sub.c_str(), (sub + ".moved").c_str());
    ::symlink(precious.c_str(), sub.c_str());
  });
  ASSERT_EQ(turn.Problem(), "");
  const std::string error = ErrorOf([&] { CopyPathToLocation(Dir("tree"), swapped); });
  ASSERT_TRUE(turn.Came()) << "the transfer never read its server file";
  EXPECT_TRUE(madeBefore) << "the download had not made its folder before the file above it was read";
  EXPECT_EQ(LocalTreeListing(precious), kept);
  std::string text;
  EXPECT_TRUE(ReadLinkText(swapped + "/sub", text));
  // The folder the download made, under the name the other program gave it.
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadFileBytes(swapped + "/sub.moved/b.txt"), "remote b");
}

// The links a download leaves out are named in the task's row, as their
// server paths, beside their count.
TEST_P(TransferRoutes, TheLinksADownloadLeavesOutAreNamed) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/lkd/a.txt", "a");
  ASSERT_EQ(::symlink("a.txt", (FDisk + "/lkd/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (FDisk + "/lkd/dangling").c_str()), 0);
  const std::string server = "/" + FLogical + "/lkd";
  const TTaskProgressReport report = RunWorker(
      OneItemTask(TTaskKind::tkCopy, Dir("lkd"), FLocal / "copy", TConflictChoice::ccNoConflict, TItemIdentity{}));
  EXPECT_EQ(report.Status, TTaskStatus::tsCompleted) << report.LastError;
  EXPECT_TRUE(report.DetailText == "Completed (2 links left out: \"" + server + "/dangling\", \"" + server + "/to-file\")" ||
              report.DetailText == "Completed (2 links left out: \"" + server + "/to-file\", \"" + server + "/dangling\")")
      << report.DetailText;
  EXPECT_TRUE(report.KeepUntilDismissed);
  TTreeCopyResult one;
  ASSERT_TRUE(CopyPathToLocation(TLocation::Parse(File("lkd/to-file")), TLocation::Parse(FLocal / "one"), &one));
  EXPECT_EQ(CompletedDetail(one), "Completed (1 link left out: \"" + server + "/to-file\")");
}

INSTANTIATE_TEST_SUITE_P(Routes, TransferRoutes,
                         ::testing::Values(TRoute::FtpCurl, TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TProgramServers<TServers>(GServers));
  return RUN_ALL_TESTS();
}
