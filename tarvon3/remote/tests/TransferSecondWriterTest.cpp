// A second writer on the server or on the local disk while a task works:
// every destructive step (replace, rename over, delete after a move) looks at
// the item again just before it acts, and leaves an item that is no longer
// what the task read where it is, named.
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferCommands.h"
#include "tarvon3/remote/TransferDeleteTree.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"
#include "tarvon3/remote/tests/TransferTestServers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

INSTANTIATE_TEST_SUITE_P(Routes, TransferRoutes,
                         ::testing::Values(TRoute::FtpCurl, TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TProgramServers<TServers>(GServers));
  return RUN_ALL_TESTS();
}
