// Listings a server's user or a hostile server can forge, and the links a
// delete, copy or rename meets, on every route against the loopback servers.
#include "tarvon3/remote/tests/TransferTestServers.h"
#include "tarvon3/remote/tests/HostileNameRows.h"

#include "tarvon3/panes/PaneFileOperations.h"

#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferCommands.h"
#include "tarvon3/remote/TransferDownloadTree.h"
#include "tarvon3/remote/TransferFiles.h"
#include "tarvon3/remote/TransferRuns.h"
#include "tarvon3/remote/TransferServerListing.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskWorker.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LeftoverJournal.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

// In a folder a person deletes, a link to a folder outside and a file whose
// name holds a line break and a listing line that shows a folder of the
// link's name: the listing keeps neither name, the delete removes nothing
// while it cannot name every item, a copy (the first half of a move) brings
// nothing from outside, and without the forged name the delete removes the
// link itself, never what the link leads to. The link may be named so that
// its line, cut at its first " -> ", reads as the folder's own ".".
TEST_P(TransferRoutes, AForgedListingLineNeverLeadsADeleteThroughALink) {
  for (const std::string link : {"lnk", ". -> x"}) {
    SCOPED_TRACE(link);
    const std::string top = "t" + std::to_string(link.size());
    WriteTextFile(FDisk + "/" + top + "/precious/keep.txt", "keep");
    WriteTextFile(FDisk + "/" + top + "/precious/also.txt", "also");
    const std::string victim = FDisk + "/" + top + "/victim";
    ForceDirectories(victim);
    ASSERT_EQ(::symlink("../precious", (victim + "/" + link).c_str()), 0);
    const std::string forged = victim + "/.\ndrwxr-xr-x    2 root     root         4096 Jan  1 00:00 " + link;
    WriteTextFile(forged, "");
    WriteTextFile(victim + "/plain.txt", "plain");
    const std::string folder = "/" + FLogical + "/" + top + "/victim";
    const std::vector<std::string> precious = {"also.txt=also", "keep.txt=keep"};

    // curl's listings leave out the forged name (its two lines count as one
    // name) and the link its second line shadows. psftp's listing reads each
    // name by its bytes from its log: only the forged name, which holds a
    // line break, is left out, and the link is listed as the link it is.
    const bool psftp = GetParam() == TRoute::SftpPsftp;
    std::size_t leftOut = 0;
    EXPECT_EQ(Names(ListTransferEntries(Dir(top + "/victim"), &leftOut)),
              (psftp ? std::vector<std::string>{"D:..", "F:" + link, "F:plain.txt"}
                     : std::vector<std::string>{"D:..", "F:plain.txt"}));
    EXPECT_EQ(leftOut, psftp ? 1u : 2u);
    // The delete reads the folder as the pane does.
    EXPECT_EQ(ErrorOf([&] { DeleteTransferPath(Dir(top + "/victim")); }),
              "Could not delete the folder \"" + folder + "\": " + (psftp ? "1 name" : "2 names") +
                  " in it could not be read safely from the server's listing, so what it holds now stays on the server.");
    EXPECT_EQ(LocalTreeListing(FDisk + "/" + top + "/precious"), precious);
    EXPECT_EQ(ReadFileBytes(victim + "/plain.txt"), "plain");
    // A copy brings what it can name and says what it left behind. (psftp's
    // download reads each name by its bytes, so there only the forged name,
    // which holds a line break, is left out, and the link as a link.)
    EXPECT_EQ(ErrorOf([&] { CopyTransferPathToLocation(Dir(top + "/victim"), FLocal / top); }),
              "Could not copy all of \"" + folder + "\": " + (psftp ? "1 name" : "2 names") +
                  " in it could not be read safely from the server's listing, and those items were not copied.");
    EXPECT_EQ(LocalTreeListing(FLocal / top), (std::vector<std::string>{"plain.txt=plain"}));

    ASSERT_EQ(::unlink(forged.c_str()), 0);
    // The link as a path of its own is no folder to walk.
    EXPECT_EQ(ErrorOf([&] { DeleteTransferPath(Dir(top + "/victim/" + link)); }),
              "Could not delete \"" + folder + "/" + link + "\": it is a link, not a folder.");
    leftOut = 0;
    EXPECT_EQ(Names(ListTransferEntries(Dir(top + "/victim"), &leftOut)),
              (std::vector<std::string>{"D:..", "F:" + link, "F:plain.txt"}));
    EXPECT_EQ(leftOut, 0u);
    const std::string error = ErrorOf([&] { DeleteTransferPath(Dir(top + "/victim")); });
    if (psftp) {
      // psftp acts on what a link points to, so it refuses the link, whose
      // name it reads whole, " -> " and all.
      EXPECT_EQ(error, "Could not delete the link \"" + folder + "/" + link +
                           "\": over this SFTP connection (psftp) it would act on what the link points to.");
      EXPECT_TRUE(PathExists(victim + "/plain.txt"));
    } else {
      EXPECT_EQ(error, "");
      EXPECT_FALSE(PathExists(victim));
    }
    EXPECT_EQ(LocalTreeListing(FDisk + "/" + top + "/precious"), precious);
  }
}

// A link shown as a file is deleted or renamed as the link; where the route
// cannot (psftp resolves links first) it is refused. Its target never moves.
TEST_P(TransferRoutes, ALinkIsDeletedOrRenamedAsTheLinkOrNotAtAll) {
  WriteTextFile(FDisk + "/precious/a.txt", "a");
  ASSERT_EQ(::symlink("../precious/a.txt", (FDisk + "/file-link").c_str()), 0);
  ASSERT_EQ(::symlink("precious", (FDisk + "/folder-link").c_str()), 0);
  const bool psftp = GetParam() == TRoute::SftpPsftp;
  std::string renamed;
  const std::string renameError = ErrorOf([&] { RenameTransferPath(File("folder-link"), "renamed", renamed); });
  const std::string deleteError = ErrorOf([&] { DeleteTransferPath(File("file-link")); });
  if (psftp) {
    EXPECT_EQ(renameError, "Could not rename the link \"/" + FLogical +
                               "/folder-link\": over this SFTP connection (psftp) it would act on what the link points "
                               "to.");
    EXPECT_EQ(deleteError, "Could not delete the link \"/" + FLogical +
                               "/file-link\": over this SFTP connection (psftp) it would act on what the link points to.");
  } else {
    EXPECT_EQ(renameError, "");
    EXPECT_EQ(deleteError, "");
    std::string target;
    EXPECT_TRUE(ReadLinkText(FDisk + "/renamed", target));
    EXPECT_EQ(target, "precious");
    EXPECT_FALSE(PathExists(FDisk + "/file-link"));
  }
  EXPECT_EQ(LocalTreeListing(FDisk + "/precious"), (std::vector<std::string>{"a.txt=a"}));
}

// A delete enters each folder after the server lists it once more by its
// exact name (on psftp read by its own bytes from psftp's log of the
// session), whatever that folder is called.
TEST_P(TransferRoutes, FoldersOfAnyNameAreDeletedWhole) {
  for (const char* name : {"x]", "y\\", "w^", "q*"}) WriteTextFile(FDisk + "/odd/" + name + "/f.txt", name);
  for (const char* name : {"[a]", "a\\.."}) WriteTextFile(FDisk + "/odd/" + name + "/in/f.txt", name);
  ASSERT_EQ(ErrorOf([&] { DeleteTransferPath(Dir("odd")); }), "");
  EXPECT_FALSE(PathExists(FDisk + "/odd"));
}

// On psftp the look at one item and the folder delete read every name from
// psftp's log of the session's packets, byte for byte, as the pane's listing
// does (psftp prints names through a filter): each hostile name, beside the
// twin a trimmed, globbed or filtered form of it would name, is found
// exactly, a link as the link; a folder holding them goes whole, by the
// pane's delete and by a move's. A link inside is never followed: the pane's
// delete refuses it (psftp would act on what it leads to), the move leaves
// it. A name with a line break, which no psftp command can carry, keeps its
// folder whole.
class PsftpRoutes : public TransferRoutes {};

TEST_P(PsftpRoutes, EachHostileNameIsFoundExactlyAndItsFolderGoesWhole) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  std::vector<THostileName> rows = HostileNames();
  rows.insert(rows.end(), {{"caf\xff", false, "caf"}, {"x -> y", false, "x"}, {"d -> e", true, "d/keep.txt"}});
  WriteTextFile(FDisk + "/precious/gold.txt", "gold");
  const std::vector<std::string> precious = {"gold.txt=gold"};
  const auto fill = [&](const std::string& top, bool links) {
    WriteHostileTree(rows, {FDisk + "/" + top}, {FDisk + "/" + top});
    if (!links) return;
    EXPECT_EQ(::symlink("../precious", (FDisk + "/" + top + "/lnk").c_str()), 0);
    EXPECT_EQ(::symlink("../precious/gold.txt", (FDisk + "/" + top + "/to -> gold").c_str()), 0);
  };
  const auto paneDelete = [&](const std::string& top) {
    TPaneDeleteOperation op("Delete permanently", {}, {{TLocationSchemeKind::lskTransfer, Dir(top), std::nullopt}}, true);
    while (!op.Finished()) op.RunStep();
    return op.Failure();
  };
  const std::string server = "/" + FLogical + "/h";
  fill("h", true);

  for (const auto& item : std::filesystem::directory_iterator(FDisk + "/h")) {
    const std::string name = item.path().filename().string();
    SCOPED_TRACE(name);
    TTransferListingEntry entry;
    ASSERT_TRUE(StatRemoteEntry(FEntry, server + "/" + name, entry));
    EXPECT_EQ(entry.Name, name);
    EXPECT_EQ(entry.IsLink, item.is_symlink());
    EXPECT_EQ(entry.IsDirectory, !item.is_symlink() && item.is_directory());
    if (item.is_regular_file() && !item.is_symlink()) EXPECT_EQ(entry.SizeBytes, static_cast<std::int64_t>(item.file_size()));
  }
  for (const std::string& absent : {"f[1-2]", "caf\xfe", "trail  ", "lnk "}) {
    TTransferListingEntry entry;
    EXPECT_FALSE(StatRemoteEntry(FEntry, server + "/" + absent, entry)) << absent;
  }

  const std::vector<std::string> whole = LocalTreeListing(FDisk + "/h");
  WriteTextFile(FDisk + "/h/line\nbreak", "x");
  EXPECT_EQ(paneDelete("h"), "Could not delete \"" + Dir("h") + "\": Could not delete the folder \"" + server +
                                 "\": 1 name in it could not be read safely from the server's listing, so what it "
                                 "holds now stays on the server.");
  ASSERT_EQ(::unlink((FDisk + "/h/line\nbreak").c_str()), 0);
  const std::string refused = paneDelete("h");
  EXPECT_TRUE(refused == "Could not delete \"" + Dir("h") + "\": Could not delete the link \"" + server +
                             "/lnk\": over this SFTP connection (psftp) it would act on what the link points to." ||
              refused == "Could not delete \"" + Dir("h") + "\": Could not delete the link \"" + server +
                             "/to -> gold\": over this SFTP connection (psftp) it would act on what the link points to.")
      << refused;
  EXPECT_EQ(LocalTreeListing(FDisk + "/h"), whole);

  // The move brings every name down and leaves only the two links, with
  // the folder holding them.
  std::vector<std::string> moved = whole;
  moved.erase(std::remove_if(moved.begin(), moved.end(),
                             [](const std::string& line) { return StartsWith(line, "lnk") || StartsWith(line, "to -> "); }),
              moved.end());
  EXPECT_EQ(ErrorOf([&] { MovePathToLocation(Dir("h"), FLocal / "moved"); }),
            std::to_string(std::count_if(moved.begin(), moved.end(),
                                         [](const std::string& line) { return !EndsWith(line, "/"); })) +
                " files had already left the server and are now only in \"" +
                FLocal / "moved" + "\". The move of \"" + server +
                "\" left 2 links on the server, with the folders holding them: a download leaves server links out.");
  EXPECT_EQ(LocalTreeListing(FLocal / "moved"), moved);
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(FDisk + "/h")) left.push_back(item.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"lnk", "to -> gold"}));

  fill("h2", false);
  EXPECT_EQ(paneDelete("h2"), "");
  EXPECT_FALSE(PathExists(FDisk + "/h2"));
  EXPECT_EQ(LocalTreeListing(FDisk + "/precious"), precious);
}

// Server-side links at the target of an upload, of every shape: to a folder
// outside (relative and absolute), to a file, dangling, to the folder that
// holds it, and below a folder that the upload merges into. Each link is an
// item that exists: it is never entered nor written through, stays as it
// was, and the local item is refused by name (a move keeps it); the rest of
// a merge arrives.
TEST_P(TransferRoutes, AnUploadNeverWritesThroughALinkOnTheServer) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/precious/gold.txt", "gold");
  WriteTextFile(FDisk + "/precious/inner/deep.txt", "deep");
  const std::vector<std::string> precious = LocalTreeListing(FDisk + "/precious");
  struct TRow {
    std::string Name;  // in dir/ on the server and in src/ locally
    std::string LinkText;
    bool LocalFolder;
  } rows[] = {
      {"photos", "../precious", true},          {"absolute", FDisk + "/precious", true},
      {"gold.txt", "../precious/gold.txt", false}, {"dangling", "nowhere", true},
      {"dangling.txt", "nowhere.txt", false},  {"self", ".", true},
  };
  const std::string dir = FDisk + "/dir", src = FLocal / "src";
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ForceDirectories(dir);
    ASSERT_EQ(::symlink(row.LinkText.c_str(), (dir + "/" + row.Name).c_str()), 0);
    const std::string local = src + "/" + row.Name;
    if (row.LocalFolder) {
      WriteTextFile(local + "/gold.txt", "overwritten");
      WriteTextFile(local + "/inner/deep.txt", "overwritten");
    } else {
      WriteTextFile(local, "overwritten");
    }
    EXPECT_EQ(ErrorOf([&] { MovePathToLocation(local, Dir("dir/" + row.Name)); }),
              "Could not copy \"" + local + "\": on the server \"/" + FLogical + "/dir/" + row.Name +
                  "\" is a link, which is never written through, so it was left where it was.");
    std::string text;
    EXPECT_TRUE(ReadLinkText(dir + "/" + row.Name, text));
    EXPECT_EQ(text, row.LinkText);
    EXPECT_TRUE(PathExists(local));
    EXPECT_EQ(LocalTreeListing(FDisk + "/precious"), precious);
    EXPECT_FALSE(PathExists(FDisk + "/nowhere") || PathExists(FDisk + "/nowhere.txt") || PathExists(dir + "/inner"));
  }

  // A merge: the links below the merged folder stay, everything else arrives.
  WriteTextFile(FDisk + "/merged/own.txt", "own");
  ASSERT_EQ(::symlink("../precious", (FDisk + "/merged/sub").c_str()), 0);
  ASSERT_EQ(::symlink("../precious/gold.txt", (FDisk + "/merged/gold.txt").c_str()), 0);
  WriteTextFile(src + "/merged/sub/gold.txt", "overwritten");
  WriteTextFile(src + "/merged/gold.txt", "overwritten");
  WriteTextFile(src + "/merged/fresh/new.txt", "new");
  WriteTextFile(src + "/merged/own.txt", "replaced");
  const std::string error = ErrorOf([&] { MovePathToLocation(src + "/merged", Dir("merged")); });
  EXPECT_TRUE(StartsWith(error, "Could not copy \"" + src + "/merged/")) << error;
  EXPECT_NE(error.find("is a link, which is never written through"), std::string::npos) << error;
  EXPECT_EQ(LocalTreeListing(FDisk + "/precious"), precious);
  EXPECT_EQ(ReadFileBytes(FDisk + "/merged/own.txt"), "replaced");
  EXPECT_EQ(ReadFileBytes(FDisk + "/merged/fresh/new.txt"), "new");
  EXPECT_EQ(LocalTreeListing(src + "/merged"), (std::vector<std::string>{"gold.txt=overwritten", "sub/",
                                                                         "sub/gold.txt=overwritten"}));
}

// One answer for every conflict question, counting the questions.
class TOneAnswer : public IFileOperationPrompter {
public:
  explicit TOneAnswer(TConflictResolution answer) : FAnswer(answer) {}
  bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string&) override {
    return false;
  }
  TConflictResolution PromptForConflictResolution(const std::string&, const std::string&, bool allowKeepBoth, bool,
                                                  bool& applyToAll) override {
    ++Asked;
    applyToAll = false;
    return FAnswer == TConflictResolution::crKeepBoth && !allowKeepBoth ? TConflictResolution::crCancel : FAnswer;
  }
  bool PromptForText(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowInformation(const std::string&, const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return false; }
  int Asked = 0;

private:
  TConflictResolution FAnswer;
};

// A copy planned into a server folder where the item's name is a link (to a
// folder, to a file, to nothing) asks the conflict question as for any item
// there. Skip leaves the link; keep both writes beside it under a free name;
// overwrite replaces the link itself (psftp, which would act on what the link
// leads to, refuses it by name). What the link leads to never changes.
TEST_P(TransferRoutes, ALinkOnTheServerIsAConflictOfACopyIntoItsFolder) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  WriteTextFile(FDisk + "/precious/gold.txt", "gold");
  const std::vector<std::string> precious = LocalTreeListing(FDisk + "/precious");
  const std::string dir = FDisk + "/dir", src = FLocal / "src";
  ForceDirectories(dir);
  struct TRow {
    std::string Name, LinkText;
    bool LocalFolder;
  } rows[] = {{"photos", "../precious", true}, {"gold.txt", "../precious/gold.txt", false}, {"gone", "nowhere", true}};
  for (const TRow& row : rows) {
    ASSERT_EQ(::symlink(row.LinkText.c_str(), (dir + "/" + row.Name).c_str()), 0);
    TFileEntry entry;
    entry.Name = row.Name;
    entry.FullPath = src + "/" + row.Name;
    entry.CanEnter = row.LocalFolder;
    if (row.LocalFolder) WriteTextFile(entry.FullPath + "/gold.txt", "new");
    else WriteTextFile(entry.FullPath, "new");
    for (const TConflictResolution answer :
         {TConflictResolution::crSkip, TConflictResolution::crKeepBoth, TConflictResolution::crOverwrite}) {
      SCOPED_TRACE(row.Name + " answer " + std::to_string(static_cast<int>(answer)));
      TOneAnswer prompter(answer);
      const TFileOperationPlan plan = PlanCopyOrMove(false, {entry}, Dir("dir"), prompter, {});
      EXPECT_EQ(prompter.Asked, 1);
      ASSERT_FALSE(plan.Cancelled);
      if (answer == TConflictResolution::crSkip) {
        EXPECT_TRUE(plan.Items.empty());
      } else {
        ASSERT_EQ(plan.ResolvedTargetPaths.size(), 1u);
        TCopyTargetRules rules;
        rules.Replace = rules.ReplaceServerLink = plan.ConflictChoices.at(0) == TConflictChoice::ccOverwrite;
        const std::string error = ErrorOf([&] {
          CopyPathToLocation(TLocation::Parse(entry.FullPath), TLocation::Parse(plan.ResolvedTargetPaths[0]),
                             nullptr, rules);
        });
        if (answer == TConflictResolution::crKeepBoth) {
          EXPECT_EQ(error, "");
          EXPECT_EQ(plan.ConflictChoices.at(0), TConflictChoice::ccKeepBoth);
          const std::string kept = row.Name == "gold.txt" ? dir + "/gold (2).txt" : dir + "/" + row.Name + " (2)";
          EXPECT_EQ(ReadFileBytes(row.LocalFolder ? kept + "/gold.txt" : kept), "new");
        } else if (GetParam() == TRoute::SftpPsftp) {
          EXPECT_NE(error.find("is a link, which over this SFTP connection (psftp) cannot be replaced"),
                    std::string::npos)
              << error;
        } else {
          // The link itself is replaced.
          EXPECT_EQ(error, "");
          EXPECT_EQ(ReadFileBytes(row.LocalFolder ? dir + "/" + row.Name + "/gold.txt" : dir + "/" + row.Name), "new");
        }
      }
      std::string text;
      const bool replaced = answer == TConflictResolution::crOverwrite && GetParam() != TRoute::SftpPsftp;
      EXPECT_EQ(ReadLinkText(dir + "/" + row.Name, text), !replaced);
      if (!replaced) {
        EXPECT_EQ(text, row.LinkText);
      }
      EXPECT_EQ(LocalTreeListing(FDisk + "/precious"), precious);
      EXPECT_FALSE(PathExists(FDisk + "/nowhere"));
    }
  }
}

// An Overwrite of a link on the server replaces the link only while it is
// still the link the copy looked at: a file another writer puts in its place
// just after that look stays, and the copy fails naming it. (psftp refuses
// the link itself.)
TEST_P(TransferRoutes, AnOverwrittenLinkReplacedByAFileMeanwhileLeavesTheFile) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string dir = FDisk + "/swap";
  WriteTextFile(FDisk + "/precious/gold.txt", "gold");
  ForceDirectories(dir);
  ASSERT_EQ(::symlink("../precious/gold.txt", (dir + "/gold.txt").c_str()), 0);
  WriteTextFile(FLocal / "swap/gold.txt", "new");
  TCopyTargetRules rules;
  rules.Replace = rules.ReplaceServerLink = true;
  RunOnceAfterTheLook([&] {
    ASSERT_EQ(::unlink((dir + "/gold.txt").c_str()), 0);
    WriteTextFile(dir + "/gold.txt", "another writer's");
  });
  const std::string error = ErrorOf([&] {
    CopyPathToLocation(TLocation::Parse(FLocal / "swap/gold.txt"), TLocation::Parse(File("swap/gold.txt")), nullptr, rules);
  });
  RunOnceAfterTheLook(nullptr);
  if (GetParam() == TRoute::SftpPsftp) {
    EXPECT_NE(error.find("(psftp) cannot be replaced"), std::string::npos) << error;
    std::string text;
    EXPECT_TRUE(ReadLinkText(dir + "/gold.txt", text));
  } else {
    EXPECT_NE(error.find("changed after you chose to overwrite it"), std::string::npos) << error;
    EXPECT_EQ(LocalTreeListing(dir), std::vector<std::string>{"gold.txt=another writer's"});
  }
  EXPECT_EQ(ReadFileBytes(FDisk + "/precious/gold.txt"), "gold");
}

// An upload onto an existing file replaces it whole and leaves no other name
// behind; an upload that cannot be written whole (the server's disk fills)
// leaves the old file as it was, and nothing beside it.
TEST_P(TransferRoutes, AnUploadReplacesAFileOnlyWhenTheNewOneIsWhole) {
  WriteTextFile(FDisk + "/t/a.txt", "old content, longer than the new");
  WriteTextFile(FLocal / "a.txt", "new");
  ASSERT_TRUE(CopyTransferPathToLocation(FLocal / "a.txt", Dir("t")));
  EXPECT_EQ(LocalTreeListing(FDisk + "/t"), (std::vector<std::string>{"a.txt=new"}));
  WriteTextFile(FLocal / "tree/a.txt", "tree a");
  WriteTextFile(FLocal / "tree/b.txt", "tree b");
  ASSERT_TRUE(CopyTransferPathToLocation(FLocal / "tree", Dir("t")));
  ASSERT_TRUE(CopyTransferPathToLocation(FLocal / "tree", Dir("t")));
  EXPECT_EQ(LocalTreeListing(FDisk + "/t"),
            (std::vector<std::string>{"a.txt=new", "tree/", "tree/a.txt=tree a", "tree/b.txt=tree b"}));
  if (GetParam() == TRoute::FtpCurl) return;  // the FTP server's folders cannot lie on a small disk of their own

  TOtherFileSystemDir small(FLocal.Path(), 1 << 20);
  ASSERT_FALSE(small.Path().empty()) << small.Problem();
  const std::string old(600 << 10, 'o');
  WriteTextFile(small / "big.bin", old);
  WriteTextFile(FLocal / "big.bin", std::string(700 << 10, 'n'));
  const std::string logical = small.Path().substr(1);
  const std::string target = BuildTransferDirPath(FScheme, FEntry.LocationKey, logical);
  EXPECT_TRUE(StartsWith(ErrorOf([&] { CopyTransferPathToLocation(FLocal / "big.bin", target); }),
                         "Could not upload \"" + FLocal / "big.bin" + "\" to \"/" + logical + "/big.bin\": "));
  EXPECT_EQ(ReadFileBytes(small / "big.bin"), old);
  EXPECT_EQ(LocalTreeListing(small.Path()).size(), 1u);
}

// A download that merges into a local folder never writes through a local
// link that stands where a folder of the tree goes (to a folder outside, or
// the target itself being one): the link and what it leads to stay, the rest
// arrives, and the copy says what it left out.
TEST_P(TransferRoutes, ADownloadNeverWritesThroughALocalLink) {
  WriteTextFile(FDisk + "/t/a.txt", "a");
  WriteTextFile(FDisk + "/t/sub/x.txt", "remote x");
  WriteTextFile(FLocal / "precious/x.txt", "keep");
  ForceDirectories(FLocal / "back");
  ASSERT_EQ(::symlink("../precious", (FLocal / "back/sub").c_str()), 0);
  ASSERT_EQ(::symlink("precious", (FLocal / "whole").c_str()), 0);
  EXPECT_EQ(ErrorOf([&] { CopyTransferPathToLocation(Dir("t"), FLocal / "back"); }),
            "Cannot write into " + FLocal / "back/sub" + ": it is a link, not a folder.");
  EXPECT_EQ(ReadFileBytes(FLocal / "back/a.txt"), "a");
  EXPECT_EQ(ErrorOf([&] { CopyTransferPathToLocation(Dir("t"), FLocal / "whole"); }),
            "Cannot write into " + FLocal / "whole" + ": it is a link, not a folder.");
  EXPECT_EQ(LocalTreeListing(FLocal / "precious"), (std::vector<std::string>{"x.txt=keep"}));
}

// A copy task of two items whose first holds a file the server will not
// take goes on with the rest: the other files of that folder arrive, and so
// does the second item the person chose to overwrite with; the task fails
// naming the file and counting the item that arrived, and no unfinished copy
// stays on the server. FTP: a server that refuses to rename onto an existing
// name; SFTP: a disk too small for one file.
TEST_P(TransferRoutes, AnUploadGoesOnPastAFileTheServerRefuses) {
  const bool ftp = GetParam() == TRoute::FtpCurl;
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  TOtherFileSystemDir small(FLocal.Path(), 1 << 20);
  if (!ftp) ASSERT_FALSE(small.Path().empty()) << small.Problem();
  const std::string server = ftp ? FDisk + "/t" : small.Path();
  const std::string logical = ftp ? FLogical + "/t" : small.Path().substr(1);
  const std::string refused = ftp ? "x5.txt" : "big.bin";
  std::vector<std::string> tree;
  for (int i = 1; i <= 8; ++i) {
    WriteTextFile(FLocal / ("tree/x" + std::to_string(i) + ".txt"), "new " + std::to_string(i));
    tree.push_back("tree/x" + std::to_string(i) + ".txt=new " + std::to_string(i));
  }
  if (ftp) {
    WriteTextFile(server + "/tree/x5.txt", "theirs");
    GServers->Ftp->RefuseRenameFrom(server + "/tree", ".x5.txt.part-");
    tree[4] = "tree/x5.txt=theirs";
  } else {
    WriteTextFile(FLocal / "tree/big.bin", std::string(2 << 20, 'b'));
  }
  WriteTextFile(server + "/b.txt", "old b");
  WriteTextFile(FLocal / "b.txt", "new b");

  TTaskEntry task;
  task.Id = "task-upload-goes-on-" + RouteName({GetParam(), 0});
  task.Kind = TTaskKind::tkCopy;
  task.ItemPaths = {FLocal / "tree", FLocal / "b.txt"};
  task.TargetPath = BuildTransferDirPath(FScheme, FEntry.LocationKey, logical);
  task.ConflictChoices = {TConflictChoice::ccOverwrite, TConflictChoice::ccOverwrite};
  // What the question's look saw at each target (nothing where it was free).
  task.OverwriteTargets = {
      LookAtLocation(TLocation::Parse(BuildTransferDirPath(FScheme, FEntry.LocationKey, logical + "/tree"))),
      LookAtLocation(TLocation::Parse(BuildTransferFilePath(FScheme, FEntry.LocationKey, logical + "/b.txt")))};
  std::vector<TTaskProgressReport> reports;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { reports.push_back(report); };
  TBackgroundTaskWorker(task, hooks).Execute();

  ASSERT_FALSE(reports.empty());
  const TTaskProgressReport& last = reports.back();
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.CompletedItems, 1);
  EXPECT_TRUE(StartsWith(last.LastError, "1 of 2 items failed: \"tree\": Could not upload \"" +
                                             FLocal / ("tree/" + refused) + "\" to \"/" + logical + "/tree/" + refused +
                                             "\": " + (ftp ? "the server did not give the sent copy its name (" : "")))
      << last.LastError;
  if (ftp) EXPECT_NE(last.LastError.find("550"), std::string::npos) << last.LastError;
  std::vector<std::string> expected = {"b.txt=new b", "tree/"};
  expected.insert(expected.end(), tree.begin(), tree.end());
  std::vector<std::string> listed = LocalTreeListing(server);
  listed.erase(std::remove_if(listed.begin(), listed.end(),
                              [](const std::string& entry) { return StartsWith(entry, "tree/refuse-rename-from="); }),
               listed.end());
  EXPECT_EQ(listed, expected);
  EXPECT_FALSE(FileExists(TaskJournalPath(task)));
}

// A run killed between sending a file and renaming it onto its name leaves
// its unfinished copy, listed in the task's journal; the recovered task's
// cleanup removes exactly that name, and the file it was to replace stays
// (where the run had set it aside already, the next start puts it back).
TEST_P(TransferRoutes, AKilledUploadsUnfinishedCopyGoesWithTheRecoveredTask) {
  WriteTextFile(FDisk + "/k/a.txt", "old");
  WriteTextFile(FDisk + "/k/.a.txt.part-other1", "not this task's");
  WriteTextFile(FLocal / "a.txt", "new");
  // The program that renames kills the run that started it.
  const bool psftp = GetParam() == TRoute::SftpPsftp;
  const std::string program = psftp ? "psftp" : "curl";
  WriteTextFile(FLocal / ("bin/" + program),
                "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in RNTO*|rename*) kill -9 $PPID; exit 1;; esac; done\n"
                "prev=\nfor a in \"$@\"; do [ \"$prev\" = -b ] && grep -q '^rename' \"$a\" && { kill -9 $PPID; exit 1; }; "
                "prev=\"$a\"; done\nexec " + FindExecutableOnPath(program) + " \"$@\"\n");
  ASSERT_EQ(::chmod((FLocal / ("bin/" + program)).c_str(), 0755), 0);
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  TTaskEntry task;
  task.Id = "task-killed-upload-" + RouteName({GetParam(), 0});
  task.Kind = TTaskKind::tkCopy;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("PATH", (FLocal / "bin" + ":" + std::getenv("PATH")).c_str(), 1);
    const TLeftoverJournalScope journal(TaskJournalPath(task));
    try {
      CopyTransferPathToLocation(FLocal / "a.txt", File("k/a.txt"));
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::vector<std::string> journaled = ReadLeftoverJournal(TaskJournalPath(task));
  ASSERT_EQ(journaled.size(), 1u);
  std::vector<std::string> left = LocalTreeListing(FDisk + "/k");
  left.erase(std::remove_if(left.begin(), left.end(),
                            [](const std::string& e) {
                              return e == "a.txt=old" || StartsWith(e, ".a.txt.part-other1=") ||
                                     (StartsWith(e, ".tarvon3-aside-") && EndsWith(e, "=old"));
                            }),
             left.end());
  ASSERT_EQ(left.size(), 1u) << Join(left, ", ");
  EXPECT_TRUE(StartsWith(left[0], ".a.txt.part-") && EndsWith(left[0], "=new")) << left[0];
  EXPECT_EQ(journaled[0], File("k/" + left[0].substr(0, left[0].size() - 4)));

  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  RemoveTaskLeftovers(task, now);
  EXPECT_EQ(RestoreDeadRunsServerAsides(), std::vector<std::string>{});
  EXPECT_EQ(LocalTreeListing(FDisk + "/k"), (std::vector<std::string>{".a.txt.part-other1=not this task's", "a.txt=old"}));
  EXPECT_FALSE(FileExists(TaskJournalPath(task)));
}

// A stored copy to a server that cannot be reached (nothing listens on its
// port) fails with the reason the program connecting gave, which the task
// shows, and writes nothing.
TEST_P(TransferRoutes, AStoredCopyToAnUnreachableServerFailsWithTheReason) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  TTransferLocationEntry gone = FEntry;
  gone.Port = FreeLoopbackPort();
  Configure({gone});
  WriteTextFile(FLocal / "a.txt", "a");
  TTaskEntry task;
  task.Id = "task-unreachable-" + RouteName({GetParam(), 0});
  task.Kind = TTaskKind::tkCopy;
  task.ItemPaths = {FLocal / "a.txt"};
  task.TargetPath = Dir();
  std::vector<TTaskProgressReport> reports;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { reports.push_back(report); };
  TBackgroundTaskWorker(task, hooks).Execute();
  Configure({FEntry});
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().Status, TTaskStatus::tsFailed);
  EXPECT_NE(reports.back().LastError.find("Connection refused"), std::string::npos) << reports.back().LastError;
  EXPECT_EQ(LocalTreeListing(FDisk), std::vector<std::string>{});
}

// psftp resolves a rename's paths as it sends them: a folder that another
// writer swaps for a link to another folder, or a file it swaps for a link
// to another folder's file, just before the file is set aside sends the
// server to that other file, which this delete never read. That file goes
// back to its own name, and the delete fails naming the file it was to
// delete, which stays where the writer put it.
TEST_P(PsftpRoutes, AFileALinkLeadsToIsPutBackUnderItsName) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskTransfer);
  struct TRow {
    const char* Name;
    const char* Moved;  // where the writer moves what it replaces by a link
    const char* Link;   // the link, and what it leads to
    const char* Leads;
  };
  const TRow rows[] = {{"a folder on the way", "moved", "sub", "other"},
                       {"the file itself", "sub/moved.txt", "sub/f.txt", "other/g.txt"}};
  int counter = 0;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string top = FDisk + "/astray" + std::to_string(++counter);
    WriteTextFile(top + "/sub/f.txt", "read by the delete");
    WriteTextFile(top + "/other/f.txt", "the person's");
    WriteTextFile(top + "/other/g.txt", "the person's too");
    const std::string file = File("astray" + std::to_string(counter) + "/sub/f.txt");
    const ILocationScheme::TItemsAsRead read = scheme->ReadItems(file);
    RunOnceAfterTheLook([&] {
      ASSERT_EQ(::rename((top + "/" + row.Link).c_str(), (top + "/" + row.Moved).c_str()), 0);
      ASSERT_EQ(::symlink((top + "/" + row.Leads).c_str(), (top + "/" + row.Link).c_str()), 0);
    });
    const std::string error = ErrorOf([&] { scheme->DeleteAsRead(file, read, "the delete"); });
    RunOnceAfterTheLook(nullptr);
    EXPECT_EQ(error, "\"f.txt\" changed during the delete; left where it was.");
    EXPECT_EQ(LocalTreeListing(top + "/other"),
              (std::vector<std::string>{"f.txt=the person's", "g.txt=the person's too"}));
    EXPECT_EQ(ReadFileBytes(top + "/" + row.Moved + (counter == 1 ? "/f.txt" : "")), "read by the delete");
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, TransferRoutes,
                         ::testing::Values(TRoute::FtpCurl, TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);
INSTANTIATE_TEST_SUITE_P(Routes, PsftpRoutes, ::testing::Values(TRoute::SftpPsftp), RouteName);

// A hostile server lists names that lead elsewhere: they are left out of the
// listing and counted, and a delete of their folder touches nothing, not even
// the place "../../x" would name.
TEST(TransferFailures, NamesAHostileServerListsAreLeftOut) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  const TTransferLocationEntry entry = FtpEntry();
  Configure({entry});
  const std::string folder = GServers->Ftp->Root() + "/hostile/inner";
  WriteTextFile(folder + "/ok.txt", "ok");
  WriteTextFile(GServers->Ftp->Root() + "/x", "outside");
  WriteTextFile(GServers->Ftp->Root() + "/abs/x", "absolute");
  const auto line = [](const char* type, const std::string& name) {
    return std::string(type) + "   1 u g 2 Jan 01 00:00 " + name;
  };
  GServers->Ftp->ForgeListing(folder, {"../../x", "/abs/x", "ok.txt", "..", "sub/../.."},
                              {line("-rw-r--r--", "../../x"), line("-rw-r--r--", "/abs/x"),
                               line("-rw-r--r--", "ok.txt"), line("drwxr-xr-x", ".."),
                               line("drwxr-xr-x", "sub/../..")});
  const std::string path = BuildTransferDirPath(TTransferLocationProtocol::tlpFTP, entry.LocationKey, "hostile/inner");
  std::size_t leftOut = 0;
  EXPECT_EQ(Names(ListTransferEntries(path, &leftOut)), (std::vector<std::string>{"D:..", "F:ok.txt"}));
  EXPECT_EQ(leftOut, 3u);
  EXPECT_EQ(ErrorOf([&] { DeleteTransferPath(path); }),
            "Could not delete the folder \"/hostile/inner\": 3 names in it could not be read safely from the server's "
            "listing, so what it holds now stays on the server.");
  EXPECT_EQ(ReadFileBytes(GServers->Ftp->Root() + "/x"), "outside");
  EXPECT_EQ(ReadFileBytes(GServers->Ftp->Root() + "/abs/x"), "absolute");
  EXPECT_EQ(ReadFileBytes(folder + "/ok.txt"), "ok");
}

// psftp reports a failed command on its output; the message gives that
// reason, not psftp's sign-in line (a new folder's refusal names the item
// that has its name).
TEST(TransferFailures, PsftpFailuresGiveTheServersReason) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  const TTransferLocationEntry entry = SftpEntry(true);
  Configure({entry});
  OverrideCurlSftpSupport(0);
  const std::string root = GServers->Ssh->Folder() + "/psftp-reasons";
  WriteTextFile(root + "/full/inside.txt", "x");
  TTempDir local;
  struct TRow {
    std::function<void()> Run;
    std::string Message;
  } rows[] = {
      {[&] { DeleteRemoteDirectory(entry, root + "/full"); }, "Remote command failed: rmdir " + root + "/full: failure"},
      {[&] { CreateRemoteDirectory(entry, root + "/full"); },
       "An item named \"full\" already exists in that folder, so no folder was created under that name."},
      {[&] { DownloadRemoteFile(entry, root + "/gone.txt", local / "gone.txt"); },
       "Could not download remote file: " + root + "/gone.txt: open for read: no such file or directory"},
  };
  for (const TRow& row : rows) EXPECT_EQ(ErrorOf(row.Run), row.Message);
  OverrideCurlSftpSupport(-1);
  EXPECT_EQ(ReadFileBytes(root + "/full/inside.txt"), "x");
}

// psftp gets its batch, the password and a passphrase-protected key
// (converted for it without a passphrase) as files that have no name: while
// it runs, when a kill would leave whatever lies on the disk for good, the
// private folders hold none of them. An earlier version's named leftovers go
// at the next start.
TEST(TransferFailures, APsftpRunLeavesNoSecretOnTheDisk) {
  ASSERT_TRUE(GServers) << "the test servers did not start";
  TTempDir dir;
  const std::string key = dir / "protected_key";
  WriteTextFile(key, ReadFileBytes(GServers->Ssh->KeyFile()));
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  ASSERT_EQ(RunProcess(FindExecutableOnPath("ssh-keygen"), {"-q", "-p", "-N", "phrase-in-clear", "-f", key}).ExitCode, 0);
  TTransferLocationEntry entry = SftpEntry(false);
  entry.PrivateKeyPath = key;
  entry.PrivateKeyPassphrase = "phrase-in-clear";
  entry.Password = "password-in-clear";
  Configure({entry});
  // psftp as the program finds it: it notes its arguments and what of the
  // secrets the private folders hold at this moment, then runs.
  const std::string uid = std::to_string(::getuid());
  WriteTextFile(dir / "bin/psftp",
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" + dir / "args" + "\"\n"
                "grep -rl -e password-in-clear -e phrase-in-clear -e 'Encryption: none' \"$XDG_RUNTIME_DIR/tarvon\" "
                "\"$TMPDIR/tarvon-" + uid + "\" >> \"" + dir / "found" + "\" 2>/dev/null\n"
                "exec " + FindExecutableOnPath("psftp") + " \"$@\"\n");
  ASSERT_EQ(::chmod((dir / "bin/psftp").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  TScopedEnvironment onPath("PATH", dir / "bin" + ":" + (path ? path : ""));
  OverrideCurlSftpSupport(0);
  WriteTextFile(GServers->Ssh->Folder() + "/secrets/a.txt", "a");
  ListRemoteDirectory(entry, GServers->Ssh->Folder() + "/secrets");
  // A download's listing logs the session's packets, in such a file too.
  DownloadRemoteRecursive(entry, GServers->Ssh->Folder() + "/secrets", dir / "down");
  OverrideCurlSftpSupport(-1);
  EXPECT_EQ(ReadFileBytes(dir / "down/a.txt"), "a");

  const std::vector<std::string> args = SplitLines(ReadFileBytes(dir / "args"));
  for (const char* option : {"-b", "-pwfile", "-i", "-sshlog"}) {
    const auto at = std::find(args.begin(), args.end(), option);
    ASSERT_NE(at, args.end()) << option;
    EXPECT_TRUE(StartsWith(*(at + 1), "/dev/fd/")) << option << " " << *(at + 1);
  }
  EXPECT_EQ(ReadFileBytes(dir / "found"), "");

  const std::string left = PrivateTempDir() + "/tarvon3-psftp-pass-x1.txt";
  WriteTextFile(left, "password-in-clear\n");
  const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
  RemoveLeftPsftpSecretFiles();
  EXPECT_FALSE(FileExists(left));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TProgramServers<TServers>(GServers));
  return RUN_ALL_TESTS();
}
