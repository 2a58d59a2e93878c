#include "filesearch/host/HostSearchRepository.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsSearchService.h"
#include "filesearch/sharedcore/tests/FsTestIndex.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::TTestIndex;
using tarvon::fs::test::TTestItem;

namespace {

// The worker started as the desk starts it, on an index seeded by the test.
class SearchCommand : public ::testing::Test {
protected:
  void SetUp() override {
    TTestIndex index(Db());
    index.Db().Execute("BEGIN");
    index.Add({.Path = "/idx/a/report.pdf", .Tags = {"work"}});
    index.Add({.Path = "/idx/a/old report.txt", .Importance = 3});
    index.Add({.Path = "/idx/a/Straße.txt", .Description = "Größe 😀"});
    index.Add({.Path = "/idx/b/report", .Favorite = true});
    index.Add({.Path = "/idx/b/gone report", .Missing = true});
    index.Add({.Path = "/idx/b/far", .Kind = fsikFolder});
    index.Add({.Path = "Shop/Orders", .Kind = fsikFolder, .NormalizedPath = "db://shop/orders"});
    index.Add({.Path = "Shop/Customers", .Kind = fsikFolder, .NormalizedPath = "db://shop/customers"});
    index.Add({.Path = "Shopping/Report", .Kind = fsikFolder, .NormalizedPath = "db://shopping/report"});
    // Ids beyond 32 bits travel exactly.
    index.Db().Execute("UPDATE fs_item SET id = 6000000001 WHERE display_path = '/idx/b/far'");
    index.Db().Execute("COMMIT");
  }

  std::string Db() const { return FHome / "index.db"; }

  TProcessResult Run(const std::string& requestJson, const std::vector<std::string>& extra = {}) {
    tarvon::test::WriteTextFile(Request(), requestJson);
    std::remove(Response().c_str());
    std::vector<std::string> args = {"search", "--request", Request(), "--response", Response(), "--db", Db()};
    args.insert(args.end(), extra.begin(), extra.end());
    return tarvon::test::RunProgram(kFsWorkerName, args, FHome.Path());
  }

  TFSSearchResponse RunOk(const std::string& requestJson) {
    TProcessResult r = Run(requestJson);
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    EXPECT_EQ(r.StdErr, "");
    return TFSHostContract::LoadSearchResponseFromFile(Response());
  }

  std::string Request() const { return FHome / "request.json"; }
  std::string Response() const { return FHome / "response.json"; }

  tarvon::test::TTempDir FHome;
};

std::string Names(const TFSSearchResponse& response) {
  std::string text;
  for (const TFSSearchResultItem& r : response.Results)
    text += r.DisplayPath + "=" + std::to_string(r.Score) + ";";
  return text;
}

}  // namespace

TEST_F(SearchCommand, RanksThroughTheWorker) {
  TFSSearchResponse response = RunOk(R"({"nameQueryText":"report","basePath":"/idx","limit":2})");
  EXPECT_TRUE(response.Success);
  EXPECT_EQ(response.Message, "Search returned 3 result(s) within /idx.");
  EXPECT_EQ(Names(response), "/idx/b/report=1590;/idx/a/report.pdf=1450;");
  ASSERT_EQ(response.Results.size(), 2u);
  const TFSSearchResultItem& pdf = response.Results[1];
  EXPECT_EQ(pdf.FileName, "report.pdf");
  EXPECT_EQ(pdf.Extension, "pdf");
  EXPECT_EQ(pdf.Kind, fsikFile);
  EXPECT_EQ(pdf.Tags, std::vector<std::string>{"work"});
  EXPECT_EQ(pdf.MatchSummary, "\"exact filename\"");
  EXPECT_EQ(response.Results[0].MatchSummary, "\"exact filename\",\"favorite boost\"");
  EXPECT_TRUE(response.Results[0].HasIsFavorite);

  // The older request member, text outside ASCII, and a 64-bit id.
  response = RunOk(R"({"queryText":"STRASSE straße größe"})");
  EXPECT_EQ(response.ParsedNameQueryText, "STRASSE straße größe");
  EXPECT_EQ(Names(response), "");
  response = RunOk(R"({"queryText":"straße größe 😀"})");
  EXPECT_EQ(Names(response), "/idx/a/Straße.txt=2490;");
  response = RunOk(R"({"nameQueryText":"kind:folder","basePath":"/idx/b"})");
  ASSERT_EQ(response.Results.size(), 1u);
  EXPECT_EQ(response.Results[0].ItemId, 6000000001LL);
  EXPECT_NE(tarvon::test::ReadTextFile(Response()).find("\"itemId\": 6000000001,"), std::string::npos);
}

TEST_F(SearchCommand, RejectedRequestsAndFailures) {
  TFSSearchResponse response = RunOk(R"({"nameQueryText":"fav:maybe"})");
  EXPECT_FALSE(response.Success);
  EXPECT_EQ(response.Message, "Name or pattern search validation failed.");
  EXPECT_EQ(response.ValidationErrors, std::vector<std::string>{"fav: only supports true or false."});
  response = RunOk("{}");
  EXPECT_FALSE(response.Success);
  EXPECT_EQ(response.Message, "Provide a file/path search, a text-in-files search, or a scope.");

  // A request that cannot be read ends the run with the error line and no response.
  const std::string prefix = std::string(kFsWorkerName) + " error: ";
  for (const char* bad : {"{\"queryText\":", "[1]"}) {
    SCOPED_TRACE(bad);
    TProcessResult r = Run(bad);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.StdErr.rfind(prefix, 0), 0u) << r.StdErr;
    EXPECT_FALSE(FileExists(Response()));
  }
  TProcessResult r = tarvon::test::RunProgram(kFsWorkerName, {"SEARCH", "--request", Request()}, FHome.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.StdErr, prefix + "search requires --response.\n");
  r = tarvon::test::RunProgram(
      kFsWorkerName, {"search", "--request", FHome / "absent.json", "--response", Response(), "--db", Db()},
      FHome.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_FALSE(FileExists(Response()));
}

// Database locations: the database build reads every item for a db:// scope
// and lets the service's scope test choose; the file-system build treats the
// text as a folder path.
TEST_F(SearchCommand, DatabaseScope) {
  TFSSearchResponse response = RunOk(R"({"basePath":"DB://Shop"})");
  EXPECT_TRUE(response.Success);
#if FS_DATABASE_ROOTS
  EXPECT_EQ(Names(response), "Shop/Customers=1;Shop/Orders=1;");
  TSqliteDatabase db(Db());
  THostSearchRepository repository(db);
  EXPECT_EQ(repository.LoadSearchDocuments("db://shop").size(), 8u);
  EXPECT_EQ(repository.LoadSearchDocuments("/idx/a").size(), 3u);
#else
  EXPECT_EQ(Names(response), "");
#endif
}
