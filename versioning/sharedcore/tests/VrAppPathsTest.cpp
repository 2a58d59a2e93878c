#include "versioning/sharedcore/VrAppPaths.h"

#include "base/FileIo.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;

TEST(VrAppPaths, DataLivesUnderTheApplicationDataFolderAndVersionsBesideTheDatabase) {
  const char* saved = std::getenv("LOCALAPPDATA");
  std::string previous = saved ? saved : "";
  ::setenv("LOCALAPPDATA", "/data/local", 1);
  EXPECT_EQ(TVrAppPaths::ResolveDefaultDataDirectory(), "/data/local/Tarvon3/Versioning");
  EXPECT_EQ(TVrAppPaths::ResolveDefaultDatabasePath(), "/data/local/Tarvon3/Versioning/versioning.db");
  EXPECT_EQ(TVrAppPaths::ResolveDefaultStorageRoot(), "/data/local/Tarvon3/Versioning/snapshots");
  if (saved)
    ::setenv("LOCALAPPDATA", previous.c_str(), 1);
  else
    ::unsetenv("LOCALAPPDATA");

  EXPECT_EQ(TVrAppPaths::ResolveStorageRootForDatabase("/f/x/../v.db"), "/f/snapshots");
  EXPECT_EQ(TVrAppPaths::ResolveStorageRootForDatabase("/v.db"), "/snapshots");
  EXPECT_EQ(TVrAppPaths::ResolveStorageRootForDatabase("rel/v.db"), ExpandFileName("rel") + "/snapshots");
}
