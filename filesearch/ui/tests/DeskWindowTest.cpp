#include "filesearch/ui/FileSearchMainForm.h"

#include "DeskTestSupport.h"
#include "base/Errors.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/FileIo.h"
#include "filesearch/ui/FsUserSettings.h"
#include "filesearch/ui/UiDeskMessages.h"
#include "filesearch/ui/UiHostClient.h"
#include "filesearch/ui/UiLaunchRequestUnit.h"
#include "filesearch/ui/UiResultPreview.h"
#include "filesearch/sharedcore/tests/FsTestIndex.h"
#include "base/Sqlite.h"
#include "tarvon3/tests/TestApplication.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

class DeskWindow : public ::testing::Test {
protected:
  fs::test::TDeskTestFolders FFolders;
  fs::test::TDeskMessageRecorder FRecorder;
  std::vector<std::string>& FMessages = FRecorder.Messages;

  void SetUp() override { TestApplication(); }

  std::string LaunchFile(TUiLaunchMode mode, const std::string& basePath, const std::string& name,
                         const std::vector<std::string>& paths = {}) {
    TUiLaunchRequest request;
    request.Mode = mode;
    request.BasePath = basePath;
    request.NameQueryText = name;
    request.Paths = paths;
    const std::string file = FFolders.Dir / "launch.json";
    TUiLaunchRequestContract::SaveToFile(request, file);
    return file;
  }
  static std::string Text(QLabel* label) { return label->text().toStdString(); }
};

}  // namespace

TEST_F(DeskWindow, CommandLine) {
  const std::string launch = LaunchFile(ulmMetadata, "", "", {"/from/launch"});
  struct Row {
    std::vector<std::string> arguments;
    std::string memo;
  };
  const Row rows[] = {
      {{}, ""},
      {{"/a", "/b"}, "/a\n/b"},
      {{"/a", "--TARVON-REQUEST", launch, "/b"}, "/from/launch"},
      {{"/a", "--tarvon-request"}, "/a\n--tarvon-request"},
  };
  for (const Row& r : rows) {
    TFileSearchMainForm form(r.arguments);
    EXPECT_EQ(form.PathsMemo()->toPlainText().toStdString(), r.memo);
    EXPECT_EQ(Text(form.StatusLabel()), kFsDatabaseRoots ? "Starting OrdaneDesk..." : "Starting SorvaneDesk...");
  }
  // Paths that are not UTF-8, two of one display text, keep their bytes
  // whether they come as arguments or in a launch file.
  const std::vector<std::string> bytes = {FFolders.Dir / "caf\xe9", FFolders.Dir / "caf\xe8"};
  const std::vector<std::string> launched = {"--tarvon-request", LaunchFile(ulmMetadata, "", "", bytes)};
  for (const std::vector<std::string>& arguments : {bytes, launched}) {
    TFileSearchMainForm form(arguments);
    EXPECT_EQ(form.CollectPaths(), bytes);
  }
  // A launch request Tarvon3 left in the private folder is gone once read;
  // a file given from anywhere else stays.
  const std::string handedOver = CreateTempFile(kUiLaunchRequestFilePrefix, ".json");
  TUiLaunchRequest request;
  request.Paths = {"/handed/over"};
  TUiLaunchRequestContract::SaveToFile(request, handedOver);
  TFileSearchMainForm form({"--tarvon-request", handedOver});
  EXPECT_EQ(form.PathsMemo()->toPlainText().toStdString(), "/handed/over");
  EXPECT_FALSE(PathExists(handedOver));
  EXPECT_TRUE(PathExists(launch));
}

TEST_F(DeskWindow, LaunchSearchOfALiveFolderListsRankedResults) {
  const std::string base = FFolders.Dir / "docs";
  ForceDirectories(base + "/sub");
  tarvon::test::WriteTextFile(base + "/report.txt", "quarterly numbers");
  tarvon::test::WriteTextFile(base + "/sub/report-old.txt", "");
  tarvon::test::WriteTextFile(base + "/other.txt", "");
  TFileSearchMainForm form({"--tarvon-request", LaunchFile(ulmSearch, base + "/", "  report ")});
  EXPECT_EQ(form.NameSearchBox()->text(), "report");
  EXPECT_EQ(Text(form.SearchSummaryLabel()),
            kFsDatabaseRoots ? "Preparing the current Tarvon path for search in the background. You can search now "
                               "and results will improve as indexing completes."
                             : "Ready to search the current Tarvon path immediately. Indexing can catch up in the "
                               "background and enrich later searches.");

  QTest::keyClick(form.NameSearchBox(), Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return !form.SearchRunning(); }));
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  ASSERT_NE(form.SearchResponse(), nullptr);
  QListWidget* list = form.ResultsListBox();
  ASSERT_EQ(list->count(), 2);
  const TFSSearchResultItem& first = form.SearchResponse()->Results[0];
  EXPECT_EQ(first.DisplayPath, base + "/report.txt");
  if (kFsDatabaseRoots)
    EXPECT_EQ(list->item(0)->text().toStdString(),
              "report.txt [file] score=" + std::to_string(first.Score) + " | " + base + "/report.txt");
  else
    EXPECT_EQ(list->item(0)->text().toStdString(), "report.txt - " + base);
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(Text(form.SearchSummaryLabel()),
            "Showing 2 result(s) for files matching \"report\". Results are capped at 100 in this view.");
  EXPECT_TRUE(EndsWith(Text(form.StatusLabel()), "Live results shown immediately while background indexing catches up."));

  // Typing changes only the context texts; Enter with both boxes empty still searches the scope.
  form.NameSearchBox()->setText("");
  EXPECT_EQ(Text(form.SearchSummaryLabel()), "Type a file search, a text-in-files search, or both, then press Enter.");
  EXPECT_EQ(list->count(), 2);
  QTest::keyClick(form.NameSearchBox(), Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return !form.SearchRunning(); }));
  EXPECT_EQ(list->count(), 4);  // report.txt, sub, sub/report-old.txt, other.txt
}

// The search runs beside the window: the call returns at once with the
// window showing that it searches, and a search asked for meanwhile runs
// after it with the newer text, whose results are the ones shown.
TEST_F(DeskWindow, SearchRunsBesideTheWindowAndTheLatestTextWins) {
  const std::string base = FFolders.Dir / "docs";
  ForceDirectories(base);
  tarvon::test::WriteTextFile(base + "/report.txt", "");
  tarvon::test::WriteTextFile(base + "/other.txt", "");
  TFileSearchMainForm form({"--tarvon-request", LaunchFile(ulmSearch, base + "/", "report")});
  form.HandleSearch();
  EXPECT_TRUE(form.SearchRunning());
  EXPECT_EQ(Text(form.StatusLabel()), "Running search...");
  form.NameSearchBox()->setText("other");
  form.HandleSearch();
  ASSERT_TRUE(PumpUntil([&] { return !form.SearchRunning(); }));
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  ASSERT_NE(form.SearchResponse(), nullptr);
  EXPECT_EQ(form.SearchResponse()->ParsedNameQueryText, "other");
  ASSERT_EQ(form.ResultsListBox()->count(), 1);
  EXPECT_EQ(form.SearchResponse()->Results[0].DisplayPath, base + "/other.txt");
}

// Closing the window ends what it runs in this process: a search held up by
// its worker and the preview's worker run are killed rather than waited for,
// here while another program holds the index locked for long (upgrading it).
TEST_F(DeskWindow, ClosingTheWindowEndsTheWorkItRuns) {
  const std::string file = FFolders.Dir / "docs/report.txt";
  tarvon::test::WriteTextFile(file, "");
  const std::string db = TUiHostClient().DatabasePath;
  ForceDirectories(ExtractFileDir(db));
  {
    fs::test::TTestIndex index(db);
    index.Add({.Path = file});
    fs::test::DropSearchIndexes(index.Db());
  }
  // The holder waits out any other program's moment with the lock and says
  // when it has it: without waiting it would give up at once, and a lock
  // that someone else held for a moment would pass for its own.
  const std::string held = FFolders.Dir / "index-held";
  tarvon::test::TStartedChild holder(tarvon::test::StartChild([&] {
    TSqliteDatabase locked(db);
    locked.Execute("PRAGMA busy_timeout = 20000");
    locked.Execute("BEGIN IMMEDIATE");
    tarvon::test::WriteTextFile(held, "");
    ::pause();  // until the test kills it
    return 0;
  }));
  ASSERT_TRUE(PumpUntil([&] { return FileExists(held); })) << "the holder did not get the lock";
  ASSERT_NE(RunProcess("sqlite3", {db, "BEGIN IMMEDIATE; ROLLBACK;"}).StdErr.find("locked"), std::string::npos);

  auto form = std::make_unique<TFileSearchMainForm>(std::vector<std::string>{});
  form->NameSearchBox()->setText("report");
  form->HandleSearch();  // no base path: the worker answers, once it has the lock
  if (!kFsDatabaseRoots) form->ResultPreview()->ShowPath(file);  // its metadata too
  auto running = [&](const char* prefix) {
    const std::vector<std::string> entries = FFolders.TempEntries();
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return StartsWith(e, prefix); });
  };
  ASSERT_TRUE(PumpUntil([&] { return running("fsq-") && (kFsDatabaseRoots || running("fsl-")); }))
      << Join(FFolders.TempEntries(), " ") << " " << form->StatusLabel()->text().toStdString();

  const auto closed = std::chrono::steady_clock::now();
  form->close();
  EXPECT_TRUE(form->FinishBackgroundWork(std::chrono::seconds(20)));
  form.reset();
  // The workers waited out their busy time-out (15 s) and reruns for a
  // minute or more; killed, they are gone at once.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(10));
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  EXPECT_FALSE(running("fsq-"));
  EXPECT_FALSE(running("fsl-"));
}

TEST_F(DeskWindow, NothingToSearchAndSearchErrors) {
  TFileSearchMainForm form({});
  form.HandleSearch();
  EXPECT_EQ(Text(form.SearchSummaryLabel()), "Enter a file/pattern search, a text-in-files search, or both.");
  EXPECT_EQ(form.SearchResponse(), nullptr);
  form.NameSearchBox()->setText("kind:nonsense");
  form.HandleSearch();  // no base path: the worker answers, refusing the filter
  ASSERT_TRUE(PumpUntil([&] { return !form.SearchRunning(); }));
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_TRUE(StartsWith(FMessages[0], "Search failed: ")) << FMessages[0];
}

#if FS_DATABASE_ROOTS
// A database root added in the roots panel is scanned by the worker, and its
// tables are found by a search that the worker answers.
TEST_F(DeskWindow, DatabaseRootIsIndexedAndSearched) {
  const std::string file = FFolders.Dir / "Shop.db";
  ASSERT_EQ(RunProcess("sqlite3", {file, "CREATE TABLE Orders (id); CREATE VIEW OrderTotals AS SELECT 1;"}).ExitCode,
            0);
  TFileSearchMainForm form({});
  form.LoadRootsFromHost();
  form.ExecuteRootDialog = [&](TFSIndexedRoot& root) {
    root.SourceKind = fsrskDatabase;
    root.DatabasePath = file;
    return true;
  };
  form.HandleAddRoot();
  ASSERT_EQ(form.RootListBox()->count(), 1);
  EXPECT_EQ(form.RootListBox()->item(0)->text().toStdString().rfind("[on] Shop.db (sqlite)", 0), 0u);
  TUiIndexingFlow().StartScan("");
  ASSERT_TRUE(PumpUntil(
      [&] {
        form.LoadScanStatusFromHost(false);
        return StartsWith(Text(form.ScanStatusLabel()), "Scan status: completed");
      }))
      << Text(form.ScanStatusLabel());
  form.NameSearchBox()->setText("order");
  form.HandleSearch();
  ASSERT_TRUE(PumpUntil([&] { return !form.SearchRunning(); }));
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  ASSERT_NE(form.SearchResponse(), nullptr);
  std::vector<std::string> found;
  for (const TFSSearchResultItem& item : form.SearchResponse()->Results) found.push_back(item.DisplayPath);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string> {"db://Shop.db/OrderTotals", "db://Shop.db/Orders"}));
}
#endif

TEST_F(DeskWindow, KeepRuntimeSettingRoundTrip) {
  EXPECT_TRUE(TFSUserSettingsStorage::Load().KeepRuntimeRunningInBackground);
  {
    TFileSearchMainForm form({});
    EXPECT_TRUE(form.KeepRuntimeCheckBox()->isChecked());
    form.KeepRuntimeCheckBox()->click();  // switched off: saved, the runtime is left alone
  }
  const std::string file = TFSUserSettingsStorage::SettingsFileName();
  EXPECT_EQ(ExtractFileName(file), kFsDatabaseRoots ? "ordane-settings.json" : "filesearch-settings.json");
  EXPECT_EQ(tarvon::test::ReadTextFile(file), "{\n  \"keepRuntimeRunningInBackground\": false\n}\n");
  TFileSearchMainForm again({});
  EXPECT_FALSE(again.KeepRuntimeCheckBox()->isChecked());

  for (const char* json : {R"({"keepRuntimeRunningInBackground": "false"})", "{}"}) {
    tarvon::test::WriteTextFile(file, json);
    EXPECT_TRUE(TFSUserSettingsStorage::Load().KeepRuntimeRunningInBackground) << json;
  }
  tarvon::test::WriteTextFile(file, "[]");
  EXPECT_THROW(TFSUserSettingsStorage::Load(), EError);
}
