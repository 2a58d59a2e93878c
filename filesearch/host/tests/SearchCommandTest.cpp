/*
 * Runs the worker as a child process and judges it by what it leaves behind: exit code, error
 * line, response file and index database. The first tests seed a small index, send a JSON request
 * through a file and compare paths, scores and messages. The later ones start from a large index
 * without its name index and follow the built_up_to mark while the worker builds it, once with
 * other programs writing at the same time and once with the worker killed part way. That last test
 * ends by comparing searches through the finished index with searches that read without narrowing.
 */
#include "WorkerTestSupport.h"
#include "filesearch/host/HostSearchRepository.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsHostContract.h"
#include "filesearch/sharedcore/FsSearchIndex.h"
#include "filesearch/sharedcore/FsSearchService.h"
#include "filesearch/sharedcore/FsSqliteSearchRepository.h"
#include "filesearch/sharedcore/tests/FsTestIndex.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <atomic>
#include <limits>
#include <sys/wait.h>
#include <thread>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::TTestIndex;
using tarvon::fs::test::TTestItem;
using tarvon::fs::test::RunWorker;

namespace {

// The worker started as the desk starts it, on an index seeded by the test.
class SearchCommand : public ::testing::Test {
protected:
  void SetUp() override {
    TTestIndex index(Db());
    // The rows go in as one transaction, and it has to be committed before a test starts the
    // worker: another connection does not see uncommitted rows.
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
    // The response of an earlier run must go first, since one test may run the worker several
    // times. A response found afterwards then comes from this run, and its absence shows that this
    // run wrote none.
    std::remove(Response().c_str());
    std::vector<std::string> args = {"search", "--request", Request(), "--response", Response(), "--db", Db()};
    args.insert(args.end(), extra.begin(), extra.end());
    return tarvon::test::RunProgram(kFsWorkerName, args, FHome.Path());
  }

  // Exit code 0 means that the worker answered, not that the search was accepted: a request that
  // fails validation also comes through here, with Success false in the response.
  TFSSearchResponse RunOk(const std::string& requestJson) {
    TProcessResult r = Run(requestJson);
    EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
    EXPECT_EQ(r.StdErr, "");
    return TFSHostContract::LoadSearchResponseFromFile(Response());
  }

  std::string Request() const { return FHome / "request.json"; }
  std::string Response() const { return FHome / "response.json"; }

  // GoogleTest makes a new fixture object for each test, so each test has its own folder and
  // freshly seeded index.
  tarvon::test::TTempDir FHome;
};

// Puts order, number and scores of the results into one string, so that a single comparison checks
// all three, as in "/idx/b/report=1590;/idx/a/report.pdf=1450;".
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
  // The message counts the matches before the limit is applied: report.pdf, old report.txt and
  // report make 3, while limit 2 leaves two in Results. The item marked Missing is not counted.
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
  // STRASSE is the term that fails, as the next query finds the file by straße and größe. Case is
  // ignored outside ASCII too, but ß is not taken as equal to ss, and one unmatched term is enough
  // to drop an item.
  EXPECT_EQ(Names(response), "");
  response = RunOk(R"({"queryText":"straße größe 😀"})");
  EXPECT_EQ(Names(response), "/idx/a/Straße.txt=2490;");
  response = RunOk(R"({"nameQueryText":"kind:folder","basePath":"/idx/b"})");
  ASSERT_EQ(response.Results.size(), 1u);
  EXPECT_EQ(response.Results[0].ItemId, 6000000001LL);
  // Looks at the raw text because the loaded number alone would not show how it was written: the
  // id must stand there as a plain integer, without quotes or an exponent.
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
  // The first text is cut off in the middle of an object; the second is valid JSON but has an
  // array where the request object belongs.
  for (const char* bad : {"{\"queryText\":", "[1]"}) {
    SCOPED_TRACE(bad);
    TProcessResult r = Run(bad);
    EXPECT_EQ(r.ExitCode, 1);
    // rfind with position 0 tests only whether the text starts with the prefix; the wording after
    // it is left open.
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
  // Nine items are seeded and one is marked Missing, which leaves 8. Shopping/Report and the /idx
  // items are among them, so it is the service that narrows the answer to two.
  EXPECT_EQ(repository.LoadSearchDocuments("db://shop").size(), 8u);
  EXPECT_EQ(repository.LoadSearchDocuments("/idx/a").size(), 3u);
#else
  EXPECT_EQ(Names(response), "");
#endif
}

namespace {

// A database of an earlier build: many items and no name index yet.
std::string MakeIndexWithoutNameIndex(const tarvon::test::TTempDir& home, int items) {
  const std::string db = home / "index.db";
  TTestIndex index(db);
  fs::test::DropSearchIndexes(index.Db());
  index.Db().Execute(fs::test::AddManyItemsSql(items));
  return db;
}

// The mark of a finished build. As the largest 64-bit value it lies at or above every possible
// item id; a mark between 0 and this one means the build is part way.
constexpr std::int64_t kBuilt = std::numeric_limits<std::int64_t>::max();

// With WNOHANG, waitpid returns 0 while the child runs. The call that finds it ended also collects
// its exit status, so the pid must not be waited for again after a false.
bool StillRunning(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

TEST(WorkerNameIndex, AnUpgradeBuildsItInStepsThatOtherWritersGetBetween) {
  tarvon::test::TTempDir home;
  const std::string db = MakeIndexWithoutNameIndex(home, 200000);
  const pid_t worker = tarvon::test::StartProgram(kFsWorkerName, {"init-schema", "--db", db}, home.Path());
  // Two other programs write again and again while the worker builds, each
  // write waiting at most the busy time-out the suite's programs open their
  // databases with; each looks at how far the build has come.
  std::atomic<bool> building{true};
  std::atomic<int> between{0}, writes{0};
  // Each thread writes only its own string and the test reads them after both joins, so they need
  // no lock.
  std::vector<std::string> failures(2);
  auto writer = [&](std::string& failure) {
    while (building.load()) {
      // BEGIN IMMEDIATE asks for the write lock at once, so the wait of up to 15 seconds happens
      // there. The mark is read inside the same transaction and therefore shows how far the build
      // had come when this write got in.
      TProcessResult r = RunProcess(
          "sqlite3", {"-cmd", ".timeout 15000", db,
                      "BEGIN IMMEDIATE; UPDATE fs_item SET updated_utc = 'written' WHERE id = 7; "
                      "SELECT built_up_to FROM fs_item_name_index_build; COMMIT;"});
      // Before the worker has made the index's tables there is no mark to read.
      if (r.ExitCode != 0 && r.StdErr.find("no such table") != std::string::npos) continue;
      // Any other error, such as a lock that outlasted the time-out, ends this writer; its text
      // then fails the comparison of failures below.
      if (r.ExitCode != 0) {
        failure = r.StdErr;
        return;
      }
      ++writes;
      const std::int64_t mark = std::stoll(r.StdOut);
      if (mark > 0 && mark != kBuilt) ++between;
    }
  };
  std::thread first(writer, std::ref(failures[0])), second(writer, std::ref(failures[1]));
  // This must not be an ASSERT: returning here would destroy threads that are not joined, which
  // ends the whole test program.
  EXPECT_EQ(tarvon::test::WaitProgram(worker), 0);
  building = false;
  first.join();
  second.join();
  EXPECT_EQ(failures, std::vector<std::string>(2));
  // A build done in one single transaction would let writers see only no mark, 0 or the final one,
  // and would leave this count at 0.
  EXPECT_GT(between.load(), 0) << writes.load() << " writes";
  EXPECT_EQ(tarvon::test::Sqlite3Cli(db, "SELECT built_up_to FROM fs_item_name_index_build"),
            std::to_string(kBuilt) + "\n");
}

TEST(WorkerNameIndex, ABuildKilledAtAnyStepIsCompletedByTheNextOpen) {
  tarvon::test::TTempDir home;
  const std::string db = MakeIndexWithoutNameIndex(home, 100000);
  const pid_t worker = tarvon::test::StartProgram(kFsWorkerName, {"init-schema", "--db", db}, home.Path());
  // Gives 0 also when the read fails, for instance before the table exists, so callers see that as
  // a build not yet begun.
  auto mark = [&]() -> std::int64_t {
    TProcessResult r = RunProcess("sqlite3", {"-cmd", ".timeout 5000", db,
                                              "SELECT built_up_to FROM fs_item_name_index_build"});
    return r.ExitCode == 0 ? std::stoll(r.StdOut) : 0;
  };
  std::int64_t killedAt = 0;
  // Polls until the build has made some progress. If the worker ends first, the loop stops as well
  // and killedAt stays 0, which the check below turns into a failure.
  while (killedAt == 0 && StillRunning(worker))
    if (mark() > 0) killedAt = mark();
  ASSERT_TRUE(tarvon::test::KillProgram(worker));
  ASSERT_GT(killedAt, 0);
  // Read again after the kill, when the worker can no longer move the mark: it proves that the
  // build really was cut short.
  ASSERT_LT(mark(), kBuilt);
  // Renames beside the half-built index, on both sides of its mark.
  tarvon::test::Sqlite3Cli(db, "UPDATE fs_item SET display_path = '/moved/zephyr.pdf', file_name = 'zephyr.pdf' "
                               "WHERE id IN (5, 99000)");

  // The next open, whatever it is for, goes on with the build.
  ASSERT_EQ(RunWorker({"runtime-status", "--response", home / "status.json", "--db", db}, home.Path()).ExitCode, 0);
  EXPECT_EQ(mark(), kBuilt);
  TSqliteDatabase connection(db);
  ASSERT_TRUE(TFSSearchIndex::NamesReady(connection));
  ASSERT_TRUE(TFSSearchIndex::MetadataReady(connection));
  // The index gives what reading every item gives.
  struct TFullRead : TFSSqliteSearchRepository {
    using TFSSqliteSearchRepository::TFSSqliteSearchRepository;
    // Drops the narrowing the service passes in and hands on an empty one, so that the service's
    // own matching decides alone. An item the index had lost would show up in this reading and not
    // in the indexed one.
    void VisitNarrowedSearchDocuments(const std::string& base, const TFSSearchNarrowing&,
                                      const TFSSearchDocumentVisitor& visit) override {
      TFSSqliteSearchRepository::VisitNarrowedSearchDocuments(base, TFSSearchNarrowing(), visit);
    }
  };
  // The word zephyr finds the two renamed items. With a mark of 40000, say, item 5 was already
  // indexed under its old name and item 99000 was still to come.
  for (const char* query : {"zephyr", "report_1999", "invoice_2"}) {
    TFSSearchRequest request;
    request.NameQueryText = query;
    request.Limit = 50;
    TFSSearchResponse indexed, read;
    TFSSqliteSearchRepository reader(connection);
    TFSSearchService(reader).ExecuteSearch(request, indexed);
    TFullRead fullRead(connection);
    TFSSearchService(fullRead).ExecuteSearch(request, read);
    EXPECT_EQ(Names(indexed), Names(read)) << query;
    // Names stops at 50 results, but the message carries the full number of matches, so this also
    // catches a difference beyond the limit.
    EXPECT_EQ(indexed.Message, read.Message) << query;
  }
}
