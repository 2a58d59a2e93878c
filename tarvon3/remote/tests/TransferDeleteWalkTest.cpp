// Another writer acting on a folder tree while the delete walks it: a folder
// that vanished or became a link, and a file seen through a folder swapped
// for a link, are named by their path within the tree, in plain words; what
// lies outside the tree is never touched.
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/panes/PaneFileOperations.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/tests/TransferTestServers.h"

#include "base/EntryMoves.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestSupport.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// Whether any name below folder (links not followed) is one a delete sets
// its files aside under.
bool HoldsAnAside(const std::string& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (StartsWith(entry.path().filename().string(), ".tarvon3-aside-")) return true;
  return false;
}

}  // namespace

// The tree holds f.txt at its top and in folder b, beside folders a, c and
// d. Just before the top's own file goes, another writer takes b away or
// swaps it for a link: the pane's delete of the tree names b as a folder
// that vanished or changed, never the server's words for a folder it cannot
// open, and leaves b's file where the writer put it and the link's target as
// it was.
TEST_P(TransferRoutes, ADeleteNamesAFolderThatVanishedOrChangedDuringItsWalk) {
  if (GetParam() == TRoute::SftpPsftp)
    GTEST_SKIP() << "psftp enters each folder by its real path and names one swapped for a link by where the server "
                    "resolves it";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const struct {
    const char* Case;
    const char* LinkTo;  // nullptr: b is moved away, and nothing stands at its name
    const char* Said;
  } rows[] = {
      {"b moved out of the tree", nullptr, "vanished during the delete"},
      {"b swapped for a link to a folder outside", "outside", "changed during the delete: it is no longer a folder"},
      {"b swapped for a link that leads nowhere", "nowhere", "changed during the delete: it is no longer a folder"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::string name = "tree" + std::to_string(++n);
    const std::string tree = FDisk + "/" + name;
    const std::string moved = FDisk + "/moved" + std::to_string(n);
    WriteTextFile(tree + "/f.txt", "top");
    WriteTextFile(tree + "/b/f.txt", "b's");
    for (const char* sibling : {"a", "c", "d"}) WriteTextFile(tree + "/" + sibling + "/f.txt", sibling);
    WriteTextFile(FDisk + "/outside/f.txt", "outside's own");
    RunOnceAfterTheLook([&] {
      ASSERT_EQ(std::rename((tree + "/b").c_str(), moved.c_str()), 0);
      if (row.LinkTo) ASSERT_EQ(::symlink((FDisk + "/" + row.LinkTo).c_str(), (tree + "/b").c_str()), 0);
    });
    TPaneDeleteOperation op("Delete permanently", {}, {{TLocationSchemeKind::lskTransfer, Dir(name), std::nullopt}},
                            true);
    while (!op.Finished()) op.RunStep();
    RunOnceAfterTheLook(nullptr);
    EXPECT_EQ(op.Failure(), "Could not delete \"" + Dir(name) + "\": The folder \"b\" " + row.Said +
                                ", so it was left as it is.");
    EXPECT_FALSE(FileExists(tree + "/f.txt"));
    EXPECT_EQ(LocalTreeListing(moved), std::vector<std::string>{"f.txt=b's"});
    EXPECT_EQ(LocalTreeListing(FDisk + "/outside"), std::vector<std::string>{"f.txt=outside's own"});
    EXPECT_FALSE(HoldsAnAside(FDisk));
  }
}

// Another writer swaps folder b for a link to a folder outside the tree
// just after the delete listed b and before b's file goes: that file is
// named by its path within the tree ("b/f.txt", where the tree holds two
// f.txt), the file the link leads to stays as it was, and the rest of the
// tree goes.
TEST_P(TransferRoutes, ADeleteNamesAFileBehindAFolderSwappedForALinkByItsPathInTheTree) {
  if (GetParam() == TRoute::SftpPsftp)
    GTEST_SKIP() << "psftp enters each folder by its real path and names one swapped for a link by where the server "
                    "resolves it";
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  const std::string tree = FDisk + "/tree";
  WriteTextFile(tree + "/f.txt", "top");
  WriteTextFile(tree + "/b/f.txt", "b's");
  // The other folders hold no files of their own, so b's are the first the
  // walk sets aside once it has listed b.
  for (const char* sibling : {"a", "c", "d/e"}) ForceDirectories(tree + "/" + sibling);
  WriteTextFile(FDisk + "/outside/f.txt", "outside's own");
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskTransfer);
  const ILocationScheme::TItemsAsRead read = scheme->ReadItems(Dir("tree"));
  TFirstReadTurn turn(tree + "/b", [&] {
    RunOnceAfterTheLook([&] {
      ASSERT_EQ(std::rename((tree + "/b").c_str(), (FDisk + "/moved").c_str()), 0);
      ASSERT_EQ(::symlink((FDisk + "/outside").c_str(), (tree + "/b").c_str()), 0);
    });
  });
  ASSERT_EQ(turn.Problem(), "");
  const std::string error = ErrorOf([&] { scheme->DeleteAsRead(Dir("tree"), read, "the delete"); });
  RunOnceAfterTheLook(nullptr);
  EXPECT_TRUE(turn.Came());
  EXPECT_EQ(error, "\"b/f.txt\" changed during the delete; left where it was.");
  EXPECT_FALSE(FileExists(tree + "/f.txt"));
  for (const char* sibling : {"a", "c", "d"}) EXPECT_FALSE(DirectoryExists(tree + "/" + sibling)) << sibling;
  EXPECT_EQ(LocalTreeListing(FDisk + "/moved"), std::vector<std::string>{"f.txt=b's"});
  EXPECT_EQ(LocalTreeListing(FDisk + "/outside"), std::vector<std::string>{"f.txt=outside's own"});
  EXPECT_FALSE(HoldsAnAside(FDisk));
}
