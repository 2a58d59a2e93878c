/*
 * Checks how TUiHostClient runs the worker program, passes requests and responses through files,
 * and turns failures into EError. Most tests put a shell script in the worker's place, whose mode
 * file selects success, a locked database, a silent failure or a missing response, and whose count
 * and calls files show what the client did. Listings of the temporary folder taken before and
 * after a call show which files it left. The last test uses the real worker on a small index.
 */
#include "filesearch/ui/UiHostClient.h"

#include "DeskTestSupport.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "filesearch/sharedcore/FsAppPaths.h"
#include "filesearch/sharedcore/tests/FsTestIndex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

// A worker stand-in: counts its runs, notes its arguments, and behaves as
// its "mode" file says before it copies "response.json" to the response name.
constexpr const char* kFakeWorker = R"(#!/bin/sh
dir=$(dirname "$0")
mode=$(cat "$dir/mode")
n=$(cat "$dir/count" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$dir/count"
echo "$@" >> "$dir/calls"
resp=""; prev=""
for a in "$@"; do [ "$prev" = "--response" ] && resp="$a"; prev="$a"; done
case "$mode" in
  locked:*) if [ "$n" -le "${mode#locked:}" ]; then
      [ -n "$resp" ] && echo '{"success": true}' > "$resp"
      echo "Worker error: database is locked" >&2; exit 1; fi ;;
  silent) exit 1 ;;
  noresponse) exit 0 ;;
esac
[ -n "$resp" ] && cp "$dir/response.json" "$resp"
exit 0
)";

// Gives each test its own folders and a client whose worker is the script. The script finds its
// mode, count and response beside itself, so they all have to lie in the same folder.
class HostClient : public ::testing::Test {
protected:
  fs::test::TDeskTestFolders FFolders;
  std::string Worker() const { return FFolders.Dir / "worker/fake"; }
  // Removes the run count, so that "locked:N" counts from 1 for each new client. The calls file is
  // left alone and keeps growing over the rows of a test.
  TUiHostClient FakeClient(const std::string& mode) {
    ForceDirectories(FFolders.Dir / "worker");
    tarvon::test::WriteTextFile(Worker(), kFakeWorker);
    ::chmod(Worker().c_str(), 0700);
    tarvon::test::WriteTextFile(FFolders.Dir / "worker/mode", mode);
    tarvon::test::WriteTextFile(FFolders.Dir / "worker/response.json",
                                tarvon::test::ReadTextFile(
                                    tarvon::test::SourcePath("filesearch/sharedcore/tests/golden/search-response.json")));
    ::unlink((FFolders.Dir / "worker/count").c_str());
    TUiHostClient client;
    client.HostExecutablePath = Worker();
    return client;
  }
  int Runs() const { return std::stoi(tarvon::test::ReadTextFile(FFolders.Dir / "worker/count")); }
};

}  // namespace

// Only a locked database is worth another run. With "locked:2", runs 1 and 2 fail and run 3
// succeeds, as 3 is greater than 2, so three runs are counted. The failed runs also leave a
// response claiming success but without results; expecting one result shows that it is not taken
// for the answer. A silent failure is not repeated and gets a general message, while the worker's
// own error text is passed on when there is one.
TEST_F(HostClient, RetriesAndFailuresOfTheWorker) {
  struct Row {
    std::string mode;
    int runs;
    std::string error;  // empty: the response is read
  };
  std::vector<Row> rows = {
      {"ok", 1, ""},
      {"locked:2", 3, ""},
      {"silent", 1, "Host returned a non-zero exit code while running search."},
  };
  // Every run it may take is also paused for; the database build's three runs keep this short.
  if (kFsDatabaseRoots) rows.push_back({"locked:9", 3, "Worker error: database is locked"});
  const auto before = FFolders.TempEntries();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    TUiHostClient client = FakeClient(r.mode);
    TFSSearchRequest request;
    request.NameQueryText = "report";
    if (r.error.empty()) {
      const TFSSearchResponse response = client.Search(request);
      EXPECT_TRUE(response.Success);
      ASSERT_EQ(response.Results.size(), 1u);
      EXPECT_EQ(response.Results[0].DisplayPath, "/data/Report.pdf");
    } else {
      try {
        client.Search(request);
        ADD_FAILURE() << "no error";
      } catch (const EError& e) {
        EXPECT_EQ(std::string(e.what()), r.error);
      }
    }
    EXPECT_EQ(Runs(), r.runs);
    EXPECT_EQ(FFolders.TempEntries(), before);  // no request or response left behind
  }
  // The first line belongs to the "ok" row. Its seven words are the command, then the switches for
  // request, response and database, each followed by its path.
  const std::vector<std::string> calls = Split(Trim(tarvon::test::ReadTextFile(FFolders.Dir / "worker/calls")), '\n');
  const std::vector<std::string> words = Split(calls.front(), ' ');
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[0], "search");
  EXPECT_EQ(words[1], "--request");
  EXPECT_EQ(words[3], "--response");
  EXPECT_EQ(ExtractFileDir(words[2]), ExtractFileDir(words[4]));  // one private folder per run
  EXPECT_EQ(words[5], "--db");
  // The client was given no database path, so the default one must be passed.
  EXPECT_EQ(words[6], TFSAppPaths::ResolveDefaultDatabasePath());
}

// An exit code of 0 is not enough for a call that expects data: without a response file it fails
// with its own message. A scan start is different, as it expects no answer and must leave its
// request file behind.
TEST_F(HostClient, RuntimeStatusWithoutResponseAndStartsLeftRunning) {
  TUiHostClient client = FakeClient("noresponse");
  try {
    client.LoadRuntimeStatus();
    ADD_FAILURE() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Host did not return runtime status data.");
  }
  // Taken after the status call, so that the one extra entry can come only from StartScan.
  const auto before = FFolders.TempEntries();
  client.StartScan(TFSScanRequest{"/data", true});
  const auto after = FFolders.TempEntries();
  ASSERT_EQ(after.size(), before.size() + 1);  // the scan request stays for the worker to read
  int fscan = 0;
  for (const std::string& name : after) fscan += StartsWith(name, "fscan") && EndsWith(name, ".tmp");
  EXPECT_EQ(fscan, 1);
}

// The missing program is reported with its full path, which tells the user where the worker was
// expected.
TEST_F(HostClient, MissingWorker) {
  TUiHostClient client;
  client.HostExecutablePath = FFolders.Dir / "nowhere/" + kFsWorkerName;
  try {
    client.LoadRoots();
    ADD_FAILURE() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Host executable not found: " + client.HostExecutablePath);
  }
}

// A new client's own defaults must lead to the worker that was built, so only the database folder
// and its contents are prepared here.
TEST_F(HostClient, RealWorkerSearchesTheIndex) {
  TUiHostClient client;
  ASSERT_EQ(ExtractFileName(client.HostExecutablePath), kFsWorkerName);
  ASSERT_TRUE(FileExists(client.HostExecutablePath));
  ForceDirectories(ExtractFileDir(client.DatabasePath));
  {
    // The block ends the index object's life before the client starts the worker on the same
    // database.
    fs::test::TTestIndex index(client.DatabasePath);
    index.Add({.Path = "/data/report.txt", .Tags = {"work"}});
    index.Add({.Path = "/data/other.txt"});
  }
  TFSSearchRequest request;
  // A "tag:" term in the name query selects by tag, so only the entry tagged "work" is found;
  // neither path contains that word.
  request.NameQueryText = "tag:work";
  const TFSSearchResponse response = client.Search(request);
  ASSERT_TRUE(response.Success) << response.Message;
  ASSERT_EQ(response.Results.size(), 1u);
  EXPECT_EQ(response.Results[0].DisplayPath, "/data/report.txt");
  EXPECT_TRUE(client.LoadRuntimeStatus().Success);
}
