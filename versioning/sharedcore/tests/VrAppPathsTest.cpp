/*
 * Checks where the default data folder, database and snapshot store land, and that a store sits
 * beside its database.
 */
#include "versioning/sharedcore/VrAppPaths.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;

TEST(VrAppPaths, DataLivesUnderTheApplicationDataFolderAndVersionsBesideTheDatabase) {
  {
    test::TScopedEnvironment environment("LOCALAPPDATA", "/data/local");
    EXPECT_EQ(TVrAppPaths::ResolveDefaultDataDirectory(), "/data/local/Tarvon3/Versioning");
    EXPECT_EQ(TVrAppPaths::ResolveDefaultDatabasePath(), "/data/local/Tarvon3/Versioning/versioning.db");
    EXPECT_EQ(TVrAppPaths::ResolveDefaultStorageRoot(), "/data/local/Tarvon3/Versioning/snapshots");
  }

  // The path is resolved before its folder is taken: /f/x/../v.db becomes /f/v.db, which gives
  // /f/snapshots.
  EXPECT_EQ(TVrAppPaths::ResolveStorageRootForDatabase("/f/x/../v.db"), "/f/snapshots");
  EXPECT_EQ(TVrAppPaths::ResolveStorageRootForDatabase("/v.db"), "/snapshots");
  EXPECT_EQ(TVrAppPaths::ResolveStorageRootForDatabase("rel/v.db"), ExpandFileName("rel") + "/snapshots");
}
