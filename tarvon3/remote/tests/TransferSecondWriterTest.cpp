// A second writer on the server or on the local disk while a task works:
// every destructive step (replace, rename over, delete after a move) looks at
// the item again just before it acts, and leaves an item that is no longer
// what the task read where it is, named.
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferCommands.h"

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

INSTANTIATE_TEST_SUITE_P(Routes, TransferRoutes,
                         ::testing::Values(TRoute::FtpCurl, TRoute::SftpCurl, TRoute::SftpPsftp), RouteName);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TProgramServers<TServers>(GServers));
  return RUN_ALL_TESTS();
}
