#include "filesearch/sharedcore/FsIndexingContract.h"
#include "base/Errors.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;

TEST(FsIndexingContract, RootDefaultsAndBuildMembers) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "req.json",
                      R"({"roots":[{"rootPath":"/data"},{"rootPath":"/db","sourceKind":"database","dbPort":"x",)"
                      R"("connectionName":"Shop","isEnabled":false}]})");
  TFSIndexedRootsSaveRequest request = TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(dir / "req.json");
  ASSERT_EQ(request.Roots.size(), 2u);
  const TFSIndexedRoot& first = request.Roots[0];
  EXPECT_TRUE(first.IsEnabled);
  EXPECT_TRUE(first.Recursive);
  EXPECT_FALSE(first.IncludeHidden || first.IncludeSystem || first.RespectGitIgnore);
  EXPECT_FALSE(request.Roots[1].IsEnabled);
#if FS_DATABASE_ROOTS
  EXPECT_EQ(first.SshPort, 22);
  EXPECT_EQ(first.DbEngine, fsdbeSqlite);
  EXPECT_EQ(request.Roots[1].SourceKind, fsrskDatabase);
  EXPECT_EQ(request.Roots[1].DbPort, 0);  // mistyped: default
  EXPECT_EQ(TFSIndexingContract::CreateRootJson(first).size(), 23u);
#else
  // The file-system build ignores database members and writes its eight.
  EXPECT_EQ(TFSIndexingContract::CreateRootJson(request.Roots[1]).dump(),
            R"({"id":0,"rootPath":"/db","normalizedPath":"","isEnabled":false,"recursive":true,)"
            R"("includeHidden":false,"includeSystem":false,"respectGitIgnore":false})");
#endif
  test::WriteTextFile(dir / "bad.json", R"({"roots":{}})");
  EXPECT_THROW(TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(dir / "bad.json"), EError);
  test::WriteTextFile(dir / "bad2.json", R"({"roots":[1]})");
  EXPECT_THROW(TFSIndexingContract::LoadIndexedRootsSaveRequestFromFile(dir / "bad2.json"), EError);
}

TEST(FsIndexingContract, StatusResponsesRoundTripAndDefault) {
  test::TTempDir dir;
  TFSScanResponse scan;
  scan.Success = true;
  scan.Message = "Überprüfung läuft";
  scan.Status.State = fsssRunning;
  scan.Status.ScannedItems = 5000000000LL;
  scan.Status.MissingItems = 2147483648LL;
  TFSIndexingContract::SaveScanResponseToFile(scan, dir / "scan.json");
  TFSScanResponse back = TFSIndexingContract::LoadScanResponseFromFile(dir / "scan.json");
  EXPECT_EQ(back.Message, scan.Message);
  EXPECT_EQ(back.Status.State, fsssRunning);
  EXPECT_EQ(back.Status.ScannedItems, 5000000000LL);
  EXPECT_EQ(back.Status.MissingItems, 2147483648LL);
  EXPECT_NE(test::ReadTextFile(dir / "scan.json").find("\n  \"status\": {\n    \"state\": \"running\","), std::string::npos);

  test::WriteTextFile(dir / "empty.json", "{}");
  TFSScanResponse empty = TFSIndexingContract::LoadScanResponseFromFile(dir / "empty.json");
  EXPECT_EQ(empty.Status.State, fsssIdle);
  EXPECT_FALSE(empty.Success);
  TFSScanRequest request = TFSIndexingContract::LoadScanRequestFromFile(dir / "empty.json");
  EXPECT_TRUE(request.ScanEnabledOnly);
  test::WriteTextFile(dir / "status-null.json", R"({"status":null})");
  EXPECT_THROW(TFSIndexingContract::LoadRuntimeStatusResponseFromFile(dir / "status-null.json"), EError);
  EXPECT_THROW(TFSIndexingContract::LoadIndexedRootsResponseFromFile(dir / "empty.json"), EError);
}
