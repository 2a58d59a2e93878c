// A delete, a rename or a new folder on an FTP or SFTP server with a second
// writer acting at the item, a run killed between two of its steps, and a
// server or a disk that fails on the way: each leaves another writer's item
// as it is, loses nothing of the person's, and says why in the person's
// terms.
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferCommands.h"
#include "tarvon3/remote/TransferDownloadTree.h"
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferDeleteTree.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"
#include "tarvon3/panes/PaneFileOperations.h"
#include "tarvon3/remote/tests/PaneDeleteChoice.h"
#include "tarvon3/remote/tests/ServerFileRewrite.h"
#include "tarvon3/remote/tests/TransferTestServers.h"
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {
// The server folder's entries as names, with what a kill or a failure left
// aside named for what it is.
std::vector<std::string> WithoutAsides(const std::vector<std::string>& listing, std::size_t* asides = nullptr) {
  std::vector<std::string> kept;
  for (const std::string& entry : listing) {
    if (StartsWith(entry, ".tarvon3-aside-")) {
      if (asides) ++*asides;
      continue;
    }
    kept.push_back(entry);
  }
  return kept;
}

// What the pane's delete runs for a server file or folder the person
// chose, as the pane listed it.
std::string PaneDeleteFailure(const std::string& folder, const std::string& item) {
  TPaneDeleteOperation::TRemoteItem chosen{TLocationSchemeKind::lskTransfer, item, std::nullopt};
  for (const TFileEntry& entry : ListTransferEntries(folder))
    if (entry.FullPath == item) chosen.Listed = RemoteItemAsListed(TLocationSchemeKind::lskTransfer, entry).Listed;
  TPaneDeleteOperation op("Delete permanently", {}, {chosen}, true);
  while (!op.Finished()) op.RunStep();
  return op.Failure();
}
}  // namespace

// A delete of a server file, a move's after its download and the pane's
// after the person confirmed, of the file itself or of a folder holding it,
// takes only the file read: another writer that rewrites it in place (same
// size) or puts another file at its name in the instant after the delete's
// last look and before the server's delete keeps its bytes under the file's
// name (and the folder stays with it), and the failure names it; nothing
// stays at a name aside. Without a second writer everything goes.
TEST_P(TransferRoutes, ADeleteTakesOnlyTheFileReadThoughAWriterActsAfterTheLastLook) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskTransfer);
  enum class TWriter { None, Rewrite, Replace };
  for (const bool tree : {false, true})
  for (const bool move : {true, false})
  for (const TWriter writer : {TWriter::Rewrite, TWriter::Replace, TWriter::None}) {
    SCOPED_TRACE(std::string(tree ? "folder " : "file ") + (move ? "move " : "pane delete ") +
                 std::to_string(static_cast<int>(writer)));
    const std::string disk = FDisk + (tree ? "/t/f.txt" : "/f.txt");
    const std::string item = tree ? Dir("t") : File("f.txt");
    WriteTextFile(disk, "same size");
    if (tree) WriteTextFile(FDisk + "/t/g.txt", "unchanged");
    const auto write = [&] {
      if (writer == TWriter::Rewrite) {
        RewriteKeepingSizeAndTime(disk, "SAME SIZE");
        // The pane read no content: its listing shows the write's time.
        if (!move) {
          const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 180, 0}};
          ASSERT_EQ(::utimensat(AT_FDCWD, disk.c_str(), later, 0), 0);
        }
      } else {
        WriteTextFile(FDisk + "/theirs.tmp", "another program's file");
        ASSERT_EQ(::rename((FDisk + "/theirs.tmp").c_str(), disk.c_str()), 0);
      }
    };
    if (writer != TWriter::None) RunOnceAfterTheLook(write);
    std::string error;
    if (move) {
      ILocationScheme::TItemsAsRead read;
      ASSERT_TRUE(scheme->CopyPathToLocalAsRead(item, FLocal / "moved", &read, nullptr));
      error = ErrorOf([&] { scheme->DeleteAsRead(item, read); });
      std::filesystem::remove_all(FLocal / "moved");
    } else {
      error = PaneDeleteFailure(Dir(), item);
    }
    RunOnceAfterTheLook(nullptr);
    std::size_t asides = 0;
    const std::vector<std::string> left = WithoutAsides(LocalTreeListing(FDisk), &asides);
    EXPECT_EQ(asides, 0u);
    if (writer == TWriter::None) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(left, std::vector<std::string>{});
      continue;
    }
    const std::string theirs = writer == TWriter::Rewrite ? "SAME SIZE" : "another program's file";
    const std::vector<std::string> expected =
        tree ? std::vector<std::string>{"t/", "t/f.txt=" + theirs} : std::vector<std::string>{"f.txt=" + theirs};
    EXPECT_EQ(left, expected);
    const std::string named = move ? "\"f.txt\" changed during the move; left where it was."
                                   : "\"f.txt\" changed during the delete; left where it was.";
    EXPECT_EQ(error, move ? named : "Could not delete \"" + item + "\": " + named);
    std::filesystem::remove_all(tree ? FDisk + "/t" : disk);
  }
}

// The pane's delete of several server items goes on past one that fails:
// a file another writer changed since the pane listed it and one removed
// meanwhile stay named, each with its reason, and the others, a folder
// among them, go.
TEST_P(TransferRoutes, APaneDeleteOfSeveralItemsGoesOnPastOneThatFails) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  for (const char* name : {"a.txt", "b.txt", "c.txt", "e.txt"}) WriteTextFile(FDisk + "/" + name, "listed");
  WriteTextFile(FDisk + "/d/in.txt", "in");
  const std::vector<TPaneDeleteOperation::TRemoteItem> chosen =
      ChosenAsListed(TLocationSchemeKind::lskTransfer, ListTransferEntries(Dir()));
  ASSERT_EQ(chosen.size(), 5u);
  WriteTextFile(FDisk + "/b.txt", "written again by another program");
  ASSERT_EQ(::unlink((FDisk + "/e.txt").c_str()), 0);
  TPaneDeleteOperation op("Delete permanently", {}, chosen, true);
  while (!op.Finished()) op.RunStep();
  EXPECT_EQ(LocalTreeListing(FDisk), std::vector<std::string>{"b.txt=written again by another program"});
  EXPECT_EQ(op.Failure(), "Could not delete every selected item: 2 of 5 items failed: \"b.txt\": \"b.txt\" changed "
                          "during the delete; left where it was.; \"e.txt\": \"e.txt\" changed during the delete; "
                          "left where it was.");
}

// A folder of more files than one session sets aside: the files another
// writer rewrites in place (same size and time) in the instant after the
// delete's last look keep their bytes under their names, each counted as
// changed, whichever session's share holds it; every other file goes, and
// nothing stays at a name aside.
TEST_P(TransferRoutes, AMoveOfAFolderOfManyFilesLeavesOnlyTheFilesChangedAfterTheLook) {
  constexpr int kFiles = 250;
  for (int i = 0; i < kFiles; ++i) WriteTextFile(FDisk + "/many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  const std::string server = "/" + FLogical + "/many";
  TRemoteItemsAsRead read;
  ASSERT_TRUE(DownloadRemoteRecursive(FEntry, server, FLocal / "many", &read));
  std::vector<std::string> theirs;
  for (int i = 0; i < kFiles; i += 10) theirs.push_back("f" + std::to_string(i) + ".txt=FILE " + std::to_string(i));
  RunOnceAfterTheLook([&] {
    for (int i = 0; i < kFiles; i += 10)
      RewriteKeepingSizeAndTime(FDisk + "/many/f" + std::to_string(i) + ".txt", "FILE " + std::to_string(i));
  });
  const TRemoteLeft left = DeleteRemoteTreeAsRead(FEntry, server, read);
  RunOnceAfterTheLook(nullptr);
  EXPECT_EQ(left.Changed, theirs.size());
  std::size_t asides = 0;
  std::vector<std::string> kept = WithoutAsides(LocalTreeListing(FDisk + "/many"), &asides);
  std::sort(kept.begin(), kept.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(kept, theirs);
  EXPECT_EQ(asides, 0u);
}

// The pane's delete of a server link takes the link itself and never what
// it leads to; over psftp, which would act on what a link leads to, it is
// refused by name and nothing changes.
TEST_P(TransferRoutes, APaneDeleteOfAServerLinkTakesTheLinkOnly) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/target.txt", "kept");
  ASSERT_EQ(::symlink("target.txt", (FDisk + "/link").c_str()), 0);
  const std::string error = PaneDeleteFailure(Dir(), File("link"));
  if (GetParam() == TRoute::SftpPsftp) {
    EXPECT_EQ(error, "Could not delete \"" + File("link") + "\": " +
                         PsftpLinkRefusal("delete", FDisk + "/link").what());
    std::string text;
    EXPECT_TRUE(ReadLinkText(FDisk + "/link", text));
  } else {
    EXPECT_EQ(error, "");
    EXPECT_EQ(LocalTreeListing(FDisk), std::vector<std::string>{"target.txt=kept"});
  }
  EXPECT_EQ(ReadFileBytes(FDisk + "/target.txt"), "kept");
}

// A delete killed -9 after it set the file aside and before the server's
// delete leaves the file at its name aside, never lost: the next start puts
// it back under its name while that is free and the file is still the one
// recorded; one whose name another item has taken since, or that changed at
// the aside name, stays there, named; one whose folder the person renamed
// since cannot go back, and is named where it stood. A second start finds
// nothing more to do.
TEST_P(TransferRoutes, ADeleteKilledAfterSettingAsideIsPutBackAtTheNextStart) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  enum class TThen { Nothing, NameTaken, AsideChanged, FolderRenamed };
  for (const TThen then : {TThen::Nothing, TThen::NameTaken, TThen::AsideChanged, TThen::FolderRenamed}) {
    SCOPED_TRACE(static_cast<int>(then));
    const std::string folder = FDisk + "/d", disk = folder + "/k.txt";
    WriteTextFile(disk, "the person's");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      RunOnceWhenSetAside([] { ::kill(::getpid(), SIGKILL); });
      const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskTransfer);
      ILocationScheme::TItemsAsRead read;
      scheme->CopyPathToLocalAsRead(File("d/k.txt"), FLocal / "k.txt", &read, nullptr);
      try {
        scheme->DeleteAsRead(File("d/k.txt"), read);
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::string aside;
    for (const std::string& entry : LocalTreeListing(folder))
      if (StartsWith(entry, ".tarvon3-aside-")) aside = folder + "/" + entry.substr(0, entry.find('='));
    ASSERT_FALSE(aside.empty());
    ASSERT_FALSE(PathExists(disk));
    EXPECT_EQ(ReadFileBytes(aside), "the person's");
    if (then == TThen::NameTaken) WriteTextFile(disk, "written since");
    if (then == TThen::AsideChanged) WriteTextFile(aside, "changed at the aside name");
    if (then == TThen::FolderRenamed) ASSERT_EQ(::rename(folder.c_str(), (FDisk + "/renamed").c_str()), 0);
    const std::vector<std::string> named = RestoreDeadRunsServerAsides();
    const std::string asideOnServer = (GetParam() == TRoute::FtpCurl ? "FTP box: /" + FLogical : "SSH box: " + FDisk) +
                                      "/d/" + ExtractFileName(aside);
    switch (then) {
      case TThen::Nothing:
        EXPECT_EQ(named, std::vector<std::string>{});
        EXPECT_EQ(LocalTreeListing(folder), std::vector<std::string>{"k.txt=the person's"});
        break;
      case TThen::NameTaken:
        EXPECT_EQ(named, std::vector<std::string>{asideOnServer + " (a delete set it aside as \"k.txt\", and another "
                                                                   "program has made a new item at that name since)"});
        EXPECT_EQ(ReadFileBytes(disk), "written since");
        EXPECT_EQ(ReadFileBytes(aside), "the person's");
        break;
      case TThen::AsideChanged:
        EXPECT_EQ(named, std::vector<std::string>{asideOnServer + " (a delete set it aside as \"k.txt\", and it no "
                                                                   "longer matches what was recorded of it)"});
        EXPECT_FALSE(PathExists(disk));
        EXPECT_EQ(ReadFileBytes(aside), "changed at the aside name");
        break;
      case TThen::FolderRenamed:
        EXPECT_EQ(named, std::vector<std::string>{asideOnServer + " (a delete set it aside as \"k.txt\", and its "
                                                                   "folder has been renamed or removed since, so it "
                                                                   "was not found there)"});
        EXPECT_EQ(LocalTreeListing(FDisk + "/renamed"),
                  std::vector<std::string>{ExtractFileName(aside) + "=the person's"});
        ASSERT_EQ(::rename((FDisk + "/renamed").c_str(), folder.c_str()), 0);
        break;
    }
    // The record is spent: the next start moves nothing.
    ::unlink(disk.c_str());
    EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
    EXPECT_EQ(PathExists(aside), then != TThen::Nothing);
    ::unlink(aside.c_str());
  }
}

// An FTP server that has no MLSD and leaves "." names out of its listings
// (as vsftpd does by default) never shows the name a file was set aside to.
// A move's delete still takes the file it read and leaves nothing aside; a
// delete killed once the file is aside leaves it to the next start, which
// finds it by its own path and names where it is kept (its listed time
// cannot be read again there, so it is not proven the file recorded).
TEST_P(TransferRoutes, AServerThatListsNoDotNamesNeverLosesAFileSetAside) {
  if (GetParam() != TRoute::FtpCurl) GTEST_SKIP() << "a listing that hides names is an FTP server's";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskTransfer);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed once set aside" : "a move's delete");
    const std::string folder = FDisk + "/h", disk = folder + "/k.txt";
    WriteTextFile(disk, "the person's");
    WriteTextFile(folder + "/lists-without-dot-names", "");
    std::string error;
    if (!killed) {
      ILocationScheme::TItemsAsRead read;
      ASSERT_TRUE(scheme->CopyPathToLocalAsRead(File("h/k.txt"), FLocal / "k.txt", &read, nullptr));
      error = ErrorOf([&] { scheme->DeleteAsRead(File("h/k.txt"), read); });
      EXPECT_EQ(error, "");
      EXPECT_EQ(LocalTreeListing(folder), std::vector<std::string>{"lists-without-dot-names="});
      EXPECT_EQ(ReadFileBytes(FLocal / "k.txt"), "the person's");
      std::filesystem::remove(FLocal / "k.txt");
    } else {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        RunOnceWhenSetAside([] { ::kill(::getpid(), SIGKILL); });
        ILocationScheme::TItemsAsRead read;
        scheme->CopyPathToLocalAsRead(File("h/k.txt"), FLocal / "k.txt", &read, nullptr);
        try {
          scheme->DeleteAsRead(File("h/k.txt"), read);
        } catch (...) {
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      std::filesystem::remove(FLocal / "k.txt");
      std::string aside;
      for (const std::string& entry : LocalTreeListing(folder))
        if (StartsWith(entry, ".tarvon3-aside-")) aside = entry.substr(0, entry.find('='));
      ASSERT_FALSE(aside.empty());
      EXPECT_EQ(RestoreDeadRunsServerAsides(),
                std::vector<std::string>{"FTP box: /" + FLogical + "/h/" + aside +
                                         " (a delete set it aside as \"k.txt\", and it no longer matches what was "
                                         "recorded of it)"});
      EXPECT_EQ(ReadFileBytes(folder + "/" + aside), "the person's");
    }
    std::filesystem::remove_all(folder);
  }
}

// F2 onto a name that another writer takes in the instant after F2's look:
// the other's item stays as it is and is named, on every route (an FTP
// server's RNTO would replace it: the name is held by a folder of the
// rename's own until the rename). A folder and a file each.
TEST_P(TransferRoutes, ARenameLeavesAnItemThatTookTheNameAfterTheLook) {
  WriteTextFile(FDisk + "/a.txt", "a");
  WriteTextFile(FDisk + "/d/in.txt", "in");
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    const std::string target = folder ? "e" : "b.txt";
    RunOnceAfterTheLook([&] { WriteTextFile(FDisk + "/" + target, "theirs"); });
    std::string renamed;
    EXPECT_EQ(ErrorOf([&] { RenameTransferPath(folder ? Dir("d") : File("a.txt"), target, renamed); }),
              "An item named \"" + target + "\" appeared in that folder just before the rename, so \"" +
                  (folder ? "d" : "a.txt") + "\" was not renamed.");
    EXPECT_EQ(ReadFileBytes(FDisk + "/" + target), "theirs");
  }
  EXPECT_EQ(LocalTreeListing(FDisk),
            (std::vector<std::string>{"a.txt=a", "b.txt=theirs", "d/", "d/in.txt=in", "e=theirs"}));
  std::string renamed;
  ASSERT_TRUE(RenameTransferPath(Dir("d"), "f", renamed));
  ASSERT_TRUE(RenameTransferPath(File("a.txt"), "c.txt", renamed));
  EXPECT_EQ(LocalTreeListing(FDisk),
            (std::vector<std::string>{"b.txt=theirs", "c.txt=a", "e=theirs", "f/", "f/in.txt=in"}));
}

// A download into a folder whose disk fills says that the disk is full,
// naming the folder, where curl said only "(23) Failure writing output";
// nothing half-written stays.
TEST_P(TransferRoutes, ADownloadOntoAFullDiskSaysSo) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  TOtherFileSystemDir small(FLocal.Path(), 4u << 20);
  ASSERT_FALSE(small.Path().empty()) << small.Problem();
  WriteTextFile(FDisk + "/big.bin", std::string(6u << 20, 'b'));
  TTreeCopyResult tally;
  const std::string error =
      ErrorOf([&] { CopyPathToLocation(TLocation::Parse(File("big.bin")), TLocation::Parse(small / "big.bin"), &tally); });
  EXPECT_EQ(error, "Could not download remote file into " + small.Path() + ": No space left on device");
  EXPECT_EQ(LocalTreeListing(small.Path()), std::vector<std::string>{});
}

// A move of a folder onto a disk that fills goes on past the file that did
// not fit, as an upload goes on past a file the server refuses: the files
// that fit arrive whole and leave the server, the one that did not stays
// there (and nothing half-written of it stays here), and the task says the
// disk is full.
TEST_P(TransferRoutes, AMoveOntoAFullDiskKeepsWhatFitAndGoesOn) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  TOtherFileSystemDir small(FLocal.Path(), 4u << 20);
  ASSERT_FALSE(small.Path().empty()) << small.Problem();
  const std::string mega(1u << 20, 'm');
  WriteTextFile(FDisk + "/tree/a.txt", mega);
  WriteTextFile(FDisk + "/tree/big.bin", std::string(6u << 20, 'b'));
  WriteTextFile(FDisk + "/tree/c.txt", mega);
  WriteTextFile(FDisk + "/tree/sub/d.txt", "d");
  TTaskEntry task;
  task.Id = "task-move-full-" + RouteName({GetParam(), 0});
  task.Kind = TTaskKind::tkMove;
  task.ItemPaths = {Dir("tree")};
  task.TargetPath = small.Path();
  const TTaskProgressReport report = RunWorker(task);
  EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
  EXPECT_TRUE(StartsWith(report.LastError, "Could not download remote file into " + small / "tree" +
                                               ": No space left on device"))
      << report.LastError;
  EXPECT_EQ(LocalTreeListing(small / "tree"),
            (std::vector<std::string>{"a.txt=" + mega, "c.txt=" + mega, "sub/", "sub/d.txt=d"}));
  EXPECT_EQ(LocalTreeListing(FDisk + "/tree"), (std::vector<std::string>{"big.bin=" + std::string(6u << 20, 'b')}));
}

// A server that cannot be reached (nothing listens on its port) fails a
// copy to it and from it with the reason, in each direction; an upload then
// says no more (no unfinished copy of it can be on the server).
TEST_P(TransferRoutes, AnUnreachableServerFailsWithItsReason) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  TTransferLocationEntry gone = FEntry;
  gone.Port = FreeLoopbackPort();
  Configure({gone});
  WriteTextFile(FLocal / "a.txt", "a");
  TCopyTargetRules wasFree;
  wasFree.Replace = false;
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const std::string error = ErrorOf([&] {
      if (upload) CopyPathToLocation(TLocation::Parse(FLocal / "a.txt"), TLocation::Parse(File("a.txt")), nullptr, wasFree);
      else CopyPathToLocation(TLocation::Parse(File("a.txt")), TLocation::Parse(FLocal / "b.txt"), nullptr, wasFree);
    });
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    // An upload that never reached the server says so with the system's
    // reason alone: nothing of it can be on the server.
    if (upload)
      EXPECT_TRUE(EndsWith(error, "\": the server 127.0.0.1:" + std::to_string(gone.Port) +
                                      " could not be reached: Connection refused."))
          << error;
  }
}

// An upload whose transfer began and whose server then went away keeps the
// warning that its unfinished copy may still be on the server, which it
// is: the transfer program here sends the file, fails as a broken
// connection does, and every later run finds the server gone.
TEST_P(TransferRoutes, AnUploadThatBeganBeforeTheServerWentAwaySaysItsCopyMayStayThere) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const bool psftp = GetParam() == TRoute::SftpPsftp;
  const std::string program = psftp ? "psftp" : "curl";
  const std::string gone = FLocal / "server-gone";
  WriteTextFile(FLocal / ("bin/" + program),
                "#!/bin/sh\n"
                "if [ -e '" + gone + "' ]; then\n" +
                (psftp ? "  echo 'FATAL ERROR: Connection refused' >&2; exit 1\n"
                       : "  echo 'curl: (7) Failed to connect to server' >&2; exit 7\n") +
                "fi\n"
                "sends=\nprev=\nfor a in \"$@\"; do\n"
                "  [ \"$a\" = --upload-file ] && sends=1\n"
                "  [ \"$prev\" = -b ] && grep -q '^put ' \"$a\" && sends=1\n"
                "  prev=\"$a\"\ndone\n"
                "[ -z \"$sends\" ] && exec " + FindExecutableOnPath(program) + " \"$@\"\n" +
                FindExecutableOnPath(program) + " \"$@\"\n"
                "touch '" + gone + "'\n" +
                (psftp ? "echo 'FATAL ERROR: Remote side unexpectedly closed network connection' >&2; exit 1\n"
                       : "echo 'curl: (55) Send failure: Connection reset by peer' >&2; exit 55\n"));
  ASSERT_EQ(::chmod((FLocal / ("bin/" + program)).c_str(), 0755), 0);
  WriteTextFile(FLocal / "a.txt", "a");
  const TScopedEnvironment path({{"PATH", FLocal / "bin" + ":" + std::getenv("PATH")}});
  const std::string error = ErrorOf([&] { CopyPathToLocation(FLocal / "a.txt", File("a.txt")); });
  EXPECT_NE(error.find("may still be on the server: it could not be removed or looked for."), std::string::npos)
      << error;
  const std::vector<std::string> left = LocalTreeListing(FDisk);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(StartsWith(left[0], ".a.txt.part-") && EndsWith(left[0], "=a")) << left[0];
}

// A stage a killed run left (a copy between servers, psftp's names, a
// content check) is removed by the start's sweep; a living run's stage and a
// person's folder of the same shape stay.
TEST(RemoteStages, TheStartSweepsOnlyAKilledRunsStages) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const TRemoteStage left;
    WriteTextFile(left.Path() + "/half.bin", "half");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const TRemoteStage living;
  const std::string persons = BulkTempDir() + "/Tarvon3TransferStage-Mine12";
  WriteTextFile(persons + "/keep.txt", "mine");
  std::vector<std::string> before;
  for (const std::string& entry : LocalTreeListing(BulkTempDir()))
    if (entry.find('/') == entry.size() - 1 && StartsWith(entry, "Tarvon3TransferStage-")) before.push_back(entry);
  ASSERT_EQ(before.size(), 3u);
  RemoveDeadRemoteStages();
  std::vector<std::string> after;
  for (const std::string& entry : LocalTreeListing(BulkTempDir()))
    if (entry.find('/') == entry.size() - 1 && StartsWith(entry, "Tarvon3TransferStage-")) after.push_back(entry);
  std::vector<std::string> expected = {"Tarvon3TransferStage-Mine12/", ExtractFileName(living.Path()) + "/"};
  std::sort(after.begin(), after.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after, expected);
  std::filesystem::remove_all(persons);
}

// F2 onto a name that is taken leaves both items as they are and says so by
// name, on every route (an FTP server's rename would replace the other).
TEST_P(TransferRoutes, ARenameOntoATakenNameIsRefusedByName) {
  WriteTextFile(FDisk + "/a.txt", "a");
  WriteTextFile(FDisk + "/b.txt", "b");
  ForceDirectories(FDisk + "/d");
  std::string renamed;
  EXPECT_EQ(ErrorOf([&] { RenameTransferPath(File("a.txt"), "b.txt", renamed); }),
            "An item named \"b.txt\" already exists in that folder, so \"a.txt\" was not renamed.");
  EXPECT_THROW(RenameTransferPath(File("a.txt"), "d", renamed), EError);
  EXPECT_EQ(LocalTreeListing(FDisk), (std::vector<std::string>{"a.txt=a", "b.txt=b", "d/"}));
  ASSERT_TRUE(RenameTransferPath(File("a.txt"), "c.txt", renamed));
  EXPECT_EQ(renamed, File("c.txt"));
  EXPECT_EQ(LocalTreeListing(FDisk), (std::vector<std::string>{"b.txt=b", "c.txt=a", "d/"}));
}

// A rename the server refuses says why in the person's terms: an item that
// took the new name after F2 looked (the FTP server here refuses a rename
// onto a taken name, as an SFTP server does) is named as such, and any other
// refusal (here: into a folder that is not there) gives the server's own
// reason, never the program's words ("QUOT command failed with 550").
TEST_P(TransferRoutes, ARefusedRenameSaysWhy) {
  WriteTextFile(FDisk + "/a.txt", "a");
  WriteTextFile(FDisk + "/late.txt", "theirs");
  if (GetParam() == TRoute::FtpCurl) GServers->Ftp->RefuseRenameOver(FDisk);
  const std::string server = GetParam() == TRoute::FtpCurl ? "/" + FLogical : FDisk;
  EXPECT_EQ(ErrorOf([&] { RenameRemotePath(FEntry, server + "/a.txt", server + "/late.txt"); }),
            "An item named \"late.txt\" appeared in that folder just before the rename, so \"a.txt\" was not renamed.");
  const std::string reason = GetParam() == TRoute::FtpCurl    ? "550 No such file or directory."
                             : GetParam() == TRoute::SftpCurl ? "No such file or directory"
                                                              : "no such file or directory";
  EXPECT_EQ(ErrorOf([&] { RenameRemotePath(FEntry, server + "/a.txt", server + "/no-folder/a.txt"); }),
            "The server refused to rename \"a.txt\": " + reason);
  std::vector<std::string> expected = {"a.txt=a", "late.txt=theirs"};
  std::vector<std::string> listed = LocalTreeListing(FDisk);
  listed.erase(std::remove(listed.begin(), listed.end(), "refuse-rename-over="), listed.end());
  EXPECT_EQ(listed, expected);
}

// A folder the server will not create (F7) says why in the person's terms:
// a name another item has is named as such, and any other refusal (here: in
// a folder that is not there) gives the server's own reason, never the
// transfer program's words; nothing is made.
TEST_P(TransferRoutes, ARefusedNewFolderSaysWhy) {
  WriteTextFile(FDisk + "/taken", "theirs");
  std::string created;
  EXPECT_EQ(ErrorOf([&] { CreateTransferFolderAtPath(Dir(), "taken", created); }),
            "An item named \"taken\" already exists in that folder, so no folder was created under that name.");
  const std::string reason = GetParam() == TRoute::FtpCurl    ? "550 No such file or directory."
                             : GetParam() == TRoute::SftpCurl ? "No such file or directory"
                                                              : "no such file or directory";
  EXPECT_EQ(ErrorOf([&] { CreateTransferFolderAtPath(Dir("no-folder"), "new", created); }),
            "The server refused to create the folder \"new\": " + reason);
  EXPECT_EQ(LocalTreeListing(FDisk), std::vector<std::string>{"taken=theirs"});
  ASSERT_TRUE(CreateTransferFolderAtPath(Dir(), "new", created));
  EXPECT_EQ(created, Dir("new"));
  EXPECT_EQ(LocalTreeListing(FDisk), (std::vector<std::string>{"new/", "taken=theirs"}));
}
