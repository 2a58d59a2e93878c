/*
 * Checks how the worker reads its command line and what it answers, mostly by running it and
 * comparing exit code, output and error line exactly. One test calls the parser directly to see
 * the values it stores. The last walks the command table and gives commands that read a request a
 * series of malformed ones.
 */
#include "WorkerTestSupport.h"
#include "filesearch/host/HostCommandLine.h"
#include "base/FileIo.h"
#include "base/testsupport/HostileRequests.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::fs;
using tarvon::fs::test::ErrorLine;
using tarvon::fs::test::RunWorker;

TEST(WorkerCommandLine, AnswersEveryCaseAsTheCommandTableSays) {
  tarvon::test::TTempDir home;
  const std::string usage = BuildHostUsageText() + "\n";
  const std::string db = home / "index.db";
  // A switch takes the next word as its value whatever it looks like: in search --request --db,
  // the request file is named "--db", so the complaint is about --response and not about a missing
  // value. Where both files are missing, --request is named first, and an unknown command is
  // reported before an unknown switch.
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // "usage" stands for the usage text
    std::string err;  // message of the error line, empty for none
  } rows[] = {
      {{}, 0, "usage", ""},
      {{"help"}, 0, "usage", ""},
      {{"HELP"}, 0, "usage", ""},
      {{"--help"}, 0, "usage", ""},
      {{"-h"}, 0, "usage", ""},
      {{"bogus", "--weird"}, 1, "", "Unknown host command."},
      {{" search"}, 1, "", "Unknown host command."},  // the word is not trimmed
      {{"help", "--weird"}, 1, "", "Unknown switch --weird."},
      {{"help", "--db"}, 1, "", "Missing value for --db."},
      {{"search", "--request"}, 1, "", "Missing value for --request."},
      {{"search", "--request", "--db"}, 1, "", "search requires --response."},
      {{"SEARCH", "--REQUEST", "r.json"}, 1, "", "search requires --response."},
      {{"search"}, 1, "", "search requires --request."},
      {{"metadata-open", "--response", "x"}, 1, "", "metadata-open requires --request."},
      {{"metadata-save", "--request", "x"}, 1, "", "metadata-save requires --response."},
      {{"roots-load"}, 1, "", "roots-load requires --response."},
      {{"roots-save", "--response", "x"}, 1, "", "roots-save requires --request."},
      {{"scan-status"}, 1, "", "scan-status requires --response."},
      {{"runtime-status", "--db", db}, 1, "", "runtime-status requires --response."},
      {{"item-details", "--request", "x"}, 1, "", "item-details requires --response."},
      {{"Init-Schema", "--DB", db}, 0, "", ""},
      // A switch the command does not use is accepted and ignored.
      {{"scan-status", "--request", "unused.json", "--response", home / "scan.json", "--db", db}, 0, "", ""},
  };
  // The rows share one folder and run in order, so scan-status works on the database that the
  // Init-Schema row made.
  for (const Row& row : rows) {
    std::string label;
    // The brackets keep an empty argument or a leading blank visible in a failure message.
    for (const std::string& a : row.args) label += "[" + a + "]";
    TProcessResult r = RunWorker(row.args, home.Path());
    EXPECT_EQ(r.ExitCode, row.exitCode) << label;
    EXPECT_EQ(r.StdOut, row.out == "usage" ? usage : row.out) << label;
    EXPECT_EQ(r.StdErr, row.err.empty() ? "" : ErrorLine(row.err)) << label;
  }
  EXPECT_TRUE(FileExists(db));
  EXPECT_TRUE(FileExists(home / "scan.json"));
  // The expected usage comes from the same function the test links, so the comparison above cannot
  // judge its content; this checks the heading and the first command line themselves.
  EXPECT_NE(usage.find(std::string(kFsWorkerName) + " usage:\n  " + kFsWorkerName + " init-schema [--db <path>]\n"),
            std::string::npos);
}

TEST(WorkerCommandLine, DefaultDatabaseLiesInTheBuildsDataFolder) {
  tarvon::test::TTempDir home;
  TProcessResult r = RunWorker({"init-schema"}, home.Path());
  ASSERT_EQ(r.ExitCode, 0) << r.StdErr;
  EXPECT_TRUE(FileExists(home / (std::string("appdata/") + kFsDataFolder + "/" + kFsDatabaseFileName)));
}

TEST(WorkerCommandLine, ValuesStayAsTyped) {
  THostCommandLine c;
  ASSERT_TRUE(ParseHostCommandLine({"search", "--request", "--Odd Name.JSON", "--response", "B", "--request", "A"}, c));
  EXPECT_EQ(c.Command, hcSearch);
  EXPECT_EQ(c.RequestFileName, "A");  // a repeated switch overwrites
  EXPECT_EQ(c.ResponseFileName, "B");
  // Above, the odd name was overwritten by A, so it takes a second parse to show that a value with
  // leading dashes, a blank and capitals is kept unchanged.
  ASSERT_TRUE(ParseHostCommandLine({"search", "--request", "--Odd Name.JSON"}, c));
  EXPECT_EQ(c.RequestFileName, "--Odd Name.JSON");
}

TEST(WorkerCommandLine, EveryCommandRefusesADeepOrCutRequestWithoutQuotingIt) {
  tarvon::test::TTempDir home;
  const std::string db = home / "index.db";
  for (const THostCommandInfo& info : HostCommandTable()) {
    // scan-start is taken along whatever its NeedsRequest says, because a request it is given is
    // read and can be refused too.
    if (!info.NeedsRequest && info.Command != hcScanStart) continue;
    for (const tarvon::test::THostileRequest& row : tarvon::test::HostileRequests("paths", "roots", "dbPassword")) {
      const std::string request = home / "request.json";
      const std::string response = home / "response.json";
      WriteFileAtomic(request, row.Text);
      ::unlink(response.c_str());
      TProcessResult r =
          RunWorker({info.Word, "--request", request, "--response", response, "--db", db}, home.Path());
      EXPECT_EQ(r.ExitCode, 1) << info.Word;
      // The whole error text is compared: the message and the file's name, with no room for
      // anything quoted from the request.
      EXPECT_EQ(r.StdErr, ErrorLine(row.Message + " (" + request + ")")) << info.Word;
      // Means something only because the response is unlinked before each run; the same path
      // serves all rows and commands.
      EXPECT_FALSE(FileExists(response)) << info.Word;
    }
  }
}
