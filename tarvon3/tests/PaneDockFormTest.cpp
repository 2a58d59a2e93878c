#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/panes/BreadcrumbBar.h"
#include "tarvon3/panes/FileIconCache.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/ListOrder.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/PaneOperationStrip.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/dialogs/PathHistoryDialog.h"
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include "MemoryStoreScheme.h"
#include "PanePrompter.h"
#include "TestApplication.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {


// Deletes runs off the main thread; the test waits for the hand-back.
void DeleteAndWait(TPaneDockForm& pane, bool permanent) {
  pane.DeleteSelectedEntries(permanent);
  ASSERT_TRUE(PumpUntil([&] { return !pane.FileOperationRunning(); }));
}

std::vector<std::string> RowNames(TPaneDockForm& pane) {
  std::vector<std::string> names;
  QAbstractItemModel* model = pane.ListView()->model();
  for (int row = 0; row < model->rowCount(); ++row) names.push_back(model->index(row, 0).data().toString().toStdString());
  return names;
}

// A slow remote kind: each listing waits as long as its path says
// ("s3:/wait-300/x" waits 300 ms) and lists one entry named after the path;
// "unsafe-2" in a path leaves out two names.
class TSlowScheme : public ILocationScheme {
public:
  std::string NormalizePath(const std::string& path) const override { return Trim(path); }
  std::string ParentPath(const std::string& path) const override { return path; }
  std::string DisplayName(const std::string& path) const override { return path; }
  TFileEntryArray ListEntries(const std::string& path, std::size_t* namesLeftOut) override {
    const auto at = path.find("wait-");
    const int ms = at == std::string::npos ? 0 : std::stoi(path.substr(at + 5));
    const auto unsafe = path.find("unsafe-");
    if (unsafe != std::string::npos && namesLeftOut) *namesLeftOut += std::stoul(path.substr(unsafe + 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ++Listings;
    if (path.find("fail") != std::string::npos) throw EError("Could not list S3 location: bucket is gone");
    TFileEntry entry;
    entry.Id = entry.FullPath = path + "/item";
    entry.Name = "item from " + path;
    return {entry};
  }
  bool CopyPathToLocation(const std::string&, const std::string&) override { return false; }
  std::string DownloadPathToTemp(const std::string&) override { return ""; }
  std::atomic<int> Listings{0};
};

class PaneDockFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApplication();
    ForceDirectories(D("dir/sub"));
    ForceDirectories(D("dir/Other"));
    test::WriteTextFile(D("dir/index.php"), "<?php");
    test::WriteTextFile(D("dir/php.ini"), "x=1");
    test::WriteTextFile(D("dir/readme.txt"), std::string(2048, 'r'));
    test::WriteTextFile(D("dir/.gitignore"), "build/");
  }
  void TearDown() override { RegisterLocationScheme(TLocationSchemeKind::lskS3, nullptr); }

  std::unique_ptr<TPaneDockForm> MakePane(const std::string& path) {
    TPaneState state;
    state.Id = "pane_test";
    TPaneSource source;
    source.Id = "source-test";
    source.Location.Path = path;
    auto pane = std::make_unique<TPaneDockForm>(state, source);
    pane->OnShowError = [this](const std::string& title, const std::string& text) { Errors.push_back(title + ": " + text); };
    // No modal editor choice in a test: cancelled unless a test says otherwise.
    pane->ChooseEditor = [](const std::string&, const std::string&, const TEditorCandidateArray&, std::string&,
                            bool&) { return false; };
    pane->resize(700, 500);
    pane->show();
    return pane;
  }

  test::TTempDir FDir;
  std::string D(const std::string& name) const { return FDir / name; }
  std::vector<std::string> Errors;
};

}  // namespace

TEST_F(PaneDockFormTest, ListsAFolderWithTextsIconsAndStatistics) {
  auto pane = MakePane(D("dir") + "/");
  EXPECT_EQ(pane->CurrentPath(), D("dir"));
  EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{"..", "Other", "sub", ".gitignore", "index", "php", "readme"}));
  QAbstractItemModel* model = pane->ListView()->model();
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Modified");
  EXPECT_EQ(model->index(3, 1).data().toString(), "gitignore");
  EXPECT_EQ(model->index(6, 1).data().toString(), "txt");
  EXPECT_EQ(model->index(6, 2).data().toString(), "2.00 KB");
  EXPECT_EQ(model->index(1, 2).data().toString(), "--");
  // Folders and the parent link share one icon; files of one extension share theirs.
  TFileIconCache& icons = SharedFileIconCache();
  const TFileEntryArray& entries = pane->Entries();
  EXPECT_EQ(icons.GetIconIndex(entries[0]), icons.GetIconIndex(entries[1]));
  TFileEntry upper = entries[6];
  upper.FullPath = "/x/NOTES.TXT";
  EXPECT_EQ(icons.GetIconIndex(upper), icons.GetIconIndex(entries[6]));
  EXPECT_EQ(TFileIconCache::IconKey(upper), "file:.txt");
  upper.FullPath = "/x/README";
  EXPECT_EQ(TFileIconCache::IconKey(upper), "file:noext");
  EXPECT_FALSE(model->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());

  const QString stats = pane->StatusText();
  EXPECT_TRUE(stats.startsWith("Visible files: 4   Total size: 2.01 KB   Free: ")) << stats.toStdString();
  EXPECT_TRUE(stats.endsWith("   Selected: 0   Selected size: 0 B")) << stats.toStdString();
  EXPECT_EQ(pane->BreadcrumbCaptions().back().toStdString(), "dir");
  EXPECT_EQ(pane->BreadcrumbCaptions().front(), "/");
}

TEST_F(PaneDockFormTest, FilterSelectAllRefreshAndSort) {
  auto pane = MakePane(D("dir"));
  pane->ShowFilterBar();
  pane->FilterEdit()->setText("php");  // no wildcard: matches anywhere
  EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{"..", "index", "php"}));
  pane->FilterEdit()->setText("*.PHP");
  EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{"..", "index"}));
  pane->FilterEdit()->setText("zzz");
  EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{".."}));
  QTest::keyClick(pane->FilterEdit(), Qt::Key_Escape);
  EXPECT_EQ(pane->VisibleRowCount(), 7);

  pane->SelectAllEntries();
  EXPECT_EQ(pane->SelectedEntryIds().size(), 6u);  // never the parent link
  EXPECT_EQ(pane->GetSelectedEntries().size(), 6u);
  EXPECT_TRUE(pane->StatusText().contains("Selected: 6   Selected size: 2.01 KB")) << pane->StatusText().toStdString();

  // A new file appears; the refresh keeps the selection by id and adds nothing to it.
  test::WriteTextFile(D("dir/new.txt"), "n");
  pane->RefreshCurrentLocation();
  EXPECT_EQ(pane->VisibleRowCount(), 8);
  const TStringArray ids = pane->SelectedEntryIds();
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), D("dir/new.txt")), 0);
  EXPECT_EQ(pane->GetSelectedEntries().size(), 6u);
  EXPECT_EQ(pane->SelectedEntryId(), D("dir/Other"));

  // Sorting keeps the parent link and folders on top in both directions.
  pane->SetSortState(2, true);
  EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{"..", "sub", "Other", "readme", ".gitignore", "index", "php",
                                                       "new"}));
  pane->SetSortState(7, false);  // outside 0..3: by name
  int column = -1;
  bool descending = true;
  pane->GetSortState(column, descending);
  EXPECT_EQ(column, 0);
  EXPECT_FALSE(descending);

  pane->ClearEntrySelection();
  EXPECT_TRUE(pane->SelectedEntryIds().empty());
  EXPECT_TRUE(pane->GetSelectedEntries().empty());
}

TEST_F(PaneDockFormTest, NavigationHistoryAndArchives) {
  ASSERT_TRUE(CreateZipFromPaths({D("dir/sub"), D("dir/readme.txt")}, D("dir/pack.zip")));
  auto pane = MakePane(D("dir"));
  pane->SelectEntryById(D("dir/pack.zip"));
  pane->OpenSelectedEntry();
  EXPECT_EQ(pane->CurrentPath(), D("dir/pack.zip") + "::zip::");
  EXPECT_EQ(pane->GetSourceSnapshot().Location.Protocol, TLocationProtocol::lpArchive);
  EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{"..", "sub", "readme"}));
  // Up from the archive root: its folder, with the archive focused.
  pane->NavigateUpAndSelectCurrent();
  EXPECT_EQ(pane->CurrentPath(), D("dir"));
  EXPECT_EQ(pane->SelectedEntryId(), D("dir/pack.zip"));
  EXPECT_EQ(pane->SelectedEntryIds(), TStringArray{D("dir/pack.zip")});

  pane->OpenPath(D("dir/sub"));
  pane->NavigateUpAndSelectCurrent();
  EXPECT_EQ(pane->SelectedEntryId(), D("dir/sub"));
  int index = -1;
  const TStringArray history = pane->GetPathHistory(index);
  EXPECT_EQ(history, (TStringArray{D("dir"), D("dir/pack.zip::zip::"), D("dir"), D("dir/sub"), D("dir")}));
  EXPECT_EQ(index, 4);

  // A missing folder: one error, nothing changes.
  pane->NavigateToPath(D("gone"));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "Path not found: Cannot open \"" + D("gone") +
                           "\" because it is not an existing directory or ZIP archive.");
  EXPECT_EQ(pane->CurrentPath(), D("dir"));

  pane->SetPathHistory({D("dir"), D("dir"), "s3:/bucket", D("gone")}, 7);
  EXPECT_EQ(pane->GetPathHistory(index), TStringArray{D("dir")});
  EXPECT_EQ(index, 0);

  pane->NavigateToPath("/");
  pane->NavigateUpAndSelectCurrent();
  EXPECT_EQ(pane->CurrentPath(), "::drives");
  EXPECT_EQ(pane->SelectedEntryId(), "drive:/");  // "/" is no drive id: the first row gets the focus
  EXPECT_EQ(pane->BreadcrumbCaptions(), QStringList{"Drives"});
  EXPECT_TRUE(pane->StatusText().contains("Free: n/a"));

  pane->ShowSearchResults("", {D("dir/readme.txt"), D("dir/sub"), D("gone.txt")}, D("dir/sub"));
  EXPECT_EQ(pane->CurrentPath(), "::search-results");
  EXPECT_EQ(pane->BreadcrumbCaptions(), QStringList{"File Search Results"});
  EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{"sub", "readme"}));
  EXPECT_EQ(pane->SelectedEntryId(), D("dir/sub"));
}

TEST_F(PaneDockFormTest, UpFromADeletedFolderGoesToItsNearestExistingAncestor) {
  ForceDirectories(D("dir/gone/deeper"));
  auto pane = MakePane(D("dir/gone/deeper"));
  ASSERT_EQ(pane->CurrentPath(), D("dir/gone/deeper"));
  ASSERT_EQ(RunProcess("rm", {"-r", D("dir/gone")}).ExitCode, 0);
  pane->NavigateUpAndSelectCurrent();
  EXPECT_EQ(pane->CurrentPath(), D("dir"));
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(PaneDockFormTest, TwoQuickNavigationsThroughASlowLocationShowOnlyTheSecond) {
  auto slow = std::make_shared<TSlowScheme>();
  RegisterLocationScheme(TLocationSchemeKind::lskS3, slow);
  std::vector<std::string> events;
  auto pane = MakePane(D("dir"));
  pane->OnRequestRemoteConnect = [&](const std::string&, const std::string&, bool inProgress, const std::string& status,
                                     const std::string& error) {
    events.push_back((inProgress ? "+" : "-") + status + (error.empty() ? "" : " / " + error));
  };

  pane->NavigateToPath("s3:/wait-400/first");
  EXPECT_TRUE(pane->RemoteLoadInFlight());
  EXPECT_EQ(pane->StatusText(), "Connecting: s3:/wait-400/first");
  EXPECT_EQ(pane->VisibleRowCount(), 0);
  pane->NavigateToPath("s3:/wait-50/second");
  ASSERT_TRUE(PumpUntil([&] { return slow->Listings == 2; }));
  PumpUntil([] { return false; }, 100);  // the first result arrives last and must be dropped
  EXPECT_FALSE(pane->RemoteLoadInFlight());
  EXPECT_EQ(RowNames(*pane), std::vector<std::string>{"item from s3:/wait-50/second"});
  EXPECT_EQ(pane->CurrentPath(), "s3:/wait-50/second");
  EXPECT_EQ(events, (std::vector<std::string>{"+Connecting to s3:/wait-400/first", "+Connecting to s3:/wait-50/second",
                                              "-Connected to s3:/wait-50/second"}));

  // A local folder while a listing runs: shown at once, the late result dropped.
  pane->NavigateToPath("s3:/wait-200/third");
  pane->NavigateToPath(D("dir"));
  EXPECT_EQ(pane->VisibleRowCount(), 7);
  ASSERT_TRUE(PumpUntil([&] { return slow->Listings == 3; }));
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(pane->CurrentPath(), D("dir"));
  EXPECT_EQ(pane->VisibleRowCount(), 7);

  // A failed listing: an empty list, the failure event and one error box.
  pane->NavigateToPath("s3:/fail");
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
  EXPECT_EQ(pane->VisibleRowCount(), 0);
  EXPECT_EQ(events.back(), "-Connection failed / Could not list S3 location: bucket is gone");
  EXPECT_EQ(Errors, std::vector<std::string>{"Remote connection: Could not list S3 location: bucket is gone"});

  // A pane closed while its listing runs is simply not told.
  pane->NavigateToPath("s3:/wait-100/late");
  pane.reset();
  ASSERT_TRUE(PumpUntil([&] { return slow->Listings == 5; }));
  PumpUntil([] { return false; }, 50);
}

// The statistics bar says how many names the listing left out, after the
// listing thread and after a refresh alike; another location clears it.
TEST_F(PaneDockFormTest, TheStatisticsBarCountsNamesLeftOut) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, std::make_shared<TSlowScheme>());
  auto pane = MakePane(D("dir"));
  pane->NavigateToPath("s3:/unsafe-2/x");
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
  EXPECT_TRUE(pane->StatusText().endsWith("   Unsafe names left out: 2")) << pane->StatusText().toStdString();
  pane->RefreshCurrentLocation();
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
  EXPECT_TRUE(pane->StatusText().endsWith("   Unsafe names left out: 2")) << pane->StatusText().toStdString();
  pane->NavigateToPath(D("dir"));
  EXPECT_FALSE(pane->StatusText().contains("left out")) << pane->StatusText().toStdString();
}

TEST_F(PaneDockFormTest, LargeLocalFoldersListOnTheListingThreadAndOnlyTheNewestLands) {
  ForceDirectories(D("one/a"));
  ForceDirectories(D("two/b1"));
  ForceDirectories(D("two/b2"));
  std::vector<std::string> events;
  auto pane = MakePane(D("dir"));
  pane->LargeFolderBytes = 0;  // every local folder counts as large
  pane->OnRequestRemoteConnect = [&](const std::string&, const std::string&, bool inProgress, const std::string& status,
                                     const std::string&) { events.push_back((inProgress ? "+" : "-") + status); };
  auto busy = [&] { return pane->ListView()->viewport()->cursor().shape() == Qt::BusyCursor; };

  // The window answers while the listing runs; a newer navigation replaces it.
  pane->NavigateToPath(D("one"));
  EXPECT_TRUE(pane->RemoteLoadInFlight());
  EXPECT_EQ(pane->StatusText().toStdString(), "Loading folder: " + D("one"));
  EXPECT_TRUE(busy());
  pane->NavigateToPath(D("two"));
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
  PumpUntil([] { return false; }, 100);  // a late hand-back of the first listing is dropped
  EXPECT_EQ(pane->CurrentPath(), D("two"));
  EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{"..", "b1", "b2"}));
  EXPECT_EQ(events, (std::vector<std::string>{"+Loading " + D("one"), "+Loading " + D("two"), "-Loaded " + D("two")}));
  EXPECT_FALSE(busy());

  // A refresh keeps the selected entry; up selects the folder it came from.
  pane->SelectEntryById(D("two/b2"));
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
  pane->RefreshCurrentLocation();
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
  EXPECT_EQ(pane->SelectedEntryId(), D("two/b2"));
  pane->NavigateToPath(D("two/b2"));
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
  pane->NavigateUpAndSelectCurrent();
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
  EXPECT_EQ(pane->SelectedEntryId(), D("two/b2"));
  EXPECT_TRUE(Errors.empty());
}

TEST(ListOrderTest, ComparisonAndTexts) {
  const auto file = [](const std::string& name, std::int64_t size, const std::string& text = "") {
    TFileEntry e;
    e.Name = name;
    e.Kind = TItemKind::ikFile;
    e.SizeBytes = size;
    e.SizeText = text;
    return e;
  };
  TFileEntry folder;
  folder.Name = "zdir";
  folder.Kind = TItemKind::ikFolder;
  TFileEntry zip = folder;
  zip.Name = "a.zip";
  zip.Flags = {"zip"};
  TFileEntry parent = folder;
  parent.Name = "..";
  parent.IsParentLink = true;

  TFileEntryArray entries{file("b.txt", 10), file("file10", 5), file("file2", 5), folder, zip, parent,
                          file("noext", -1, "12.5 KB"), file("dash", -1, "--")};
  SortFileEntries(entries, TListSortColumn::lscSize, false, true);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"..", "a.zip", "zdir", "dash", "file10", "file2", "b.txt", "noext"}));
  SortFileEntries(entries, TListSortColumn::lscExt, true, false);  // archives listed as files now
  names.clear();
  for (const auto& e : entries) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"..", "zdir", "a.zip", "b.txt", "noext", "file2", "file10", "dash"}));

  EXPECT_EQ(EntryDisplayNameText(file("notes.txt", 1), true), "notes");
  EXPECT_EQ(EntryDisplayNameText(file(".gitignore", 1), true), ".gitignore");
  EXPECT_EQ(EntryExtensionText(file("Photo.JPG", 1), true), "jpg");
  EXPECT_EQ(EntryDisplayNameText(zip, true), "a.zip");
  EXPECT_EQ(EntryDisplayNameText(zip, false), "a");
  for (const char* table : {"public.amounts", "a.b"}) {
    TFileEntry entry = file(table, -1);
    entry.FullPath = std::string("db:/pg/table/") + table;
    EXPECT_EQ(EntryDisplayNameText(entry, true), table);
    EXPECT_EQ(EntryExtensionText(entry, true), "");
  }

  const struct {
    const char* Text;
    std::int64_t Value;
  } sizes[] = {{"12.5 KB", 12800}, {"--", -1}, {"", -1}, {"3 bytes", 3}, {"1 TB", 1099511627776LL}, {"2.5", -1},
               {"x KB", -1}, {"1 PB", -1}};
  for (const auto& row : sizes) EXPECT_EQ(ParseFileSizeValue(row.Text), row.Value) << row.Text;
  EXPECT_EQ(ParseFileDateValue("2024-02-30 10:00"), 0);
  EXPECT_EQ(ParseFileDateValue("2024-02-29 10:00") + 1, ParseFileDateValue("2024-02-29 10:01"));
  EXPECT_LT(ParseFileDateValue("2023-12-31 23:59"), ParseFileDateValue("2024-01-01 00:00"));
  EXPECT_EQ(ParseFileDateValue("2024-01-01"), 0);

  const struct {
    std::int64_t Size;
    const char* Text;
  } stats[] = {{-1, "?"}, {512, "512 B"}, {1023, "1023 B"}, {1024, "1.00 KB"}, {1536, "1.50 KB"},
               {13107200, "12.5 MB"}, {549755813888LL, "512 GB"}, {1125899906842624LL, "1024 TB"}};
  for (const auto& row : stats) EXPECT_EQ(FormatStatsSize(row.Size), row.Text) << row.Size;

  const struct {
    const char* Name;
    const char* Typed;
    bool Match;
  } filters[] = {{"index.php", "php", true},  {"php.ini", "php", true},   {"a.php", "*.PHP", true},
                 {"a.phps", "*.php", false},   {"bl1.php", "bl?.php", true}, {"blog.php", "b[a-m]*", true},
                 {"blog.php", "b[!l]*", false}, {"x", "", true},           {"anything", "  ", true}};
  for (const auto& row : filters)
    EXPECT_EQ(MatchesFilterPattern(row.Name, NormalizeFilterPattern(row.Typed)), row.Match) << row.Name << " " << row.Typed;
}

TEST_F(PaneDockFormTest, BreadcrumbsRefitWhenTheirStripResizes) {
  ForceDirectories(D("dir/sub/deeper/deepest"));
  auto pane = MakePane(D("dir/sub/deeper/deepest"));
  // The header may live apart from the pane (a dock's title bar): its own
  // size changes refit the crumbs while the pane keeps its size.
  QWidget* header = pane->HeaderWidget();
  header->setParent(nullptr);
  header->resize(150, 36);
  header->show();
  PumpUntil([] { return false; }, 20);
  TBreadcrumbBar* bar = pane->BreadcrumbBar();
  EXPECT_EQ(bar->VisibleCaptions(), QStringList{"deepest"});
  header->resize(4000, 36);
  PumpUntil([] { return false; }, 20);
  EXPECT_EQ(bar->VisibleCaptions(), bar->Captions());
  EXPECT_EQ(bar->Captions().front(), "/");
  header->resize(150, 36);
  PumpUntil([] { return false; }, 20);
  EXPECT_EQ(bar->VisibleCaptions(), QStringList{"deepest"});
  header->setParent(pane.get());
}

TEST_F(PaneDockFormTest, KeysRaiseTheirRequests) {
  test::TScopedEnvironment workspace{{{kWorkspaceDirEnv, D("workspace")}}};
  ReloadHotkeyBindings();
  auto pane = MakePane(D("dir"));
  TPanePrompter prompter;  // refuses every question
  pane->SetPrompter(&prompter);
  std::vector<std::string> raised;
  pane->OnRequestFileOperation = [&](const std::string& id, TPaneFileOperation op) {
    raised.push_back(id + " file " + std::to_string(static_cast<int>(op)));
  };
  pane->OnRequestNewPane = [&](const std::string&) { raised.push_back("new"); };
  pane->OnRequestFocusCycle = [&](const std::string&, bool across) { raised.push_back(across ? "cycle across" : "cycle"); };
  pane->OnRequestSwapWithPreviousPane = [&](const std::string&) { raised.push_back("swap"); };
  pane->OnRequestOpenInAdjacentPane = [&](const std::string&, const std::string& path, bool right) {
    raised.push_back((right ? "right " : "left ") + path);
  };
  pane->OnRequestBookmarks = [&](const std::string&) { raised.push_back("bookmarks"); };
  pane->OnRequestAI = [&](const std::string&, bool file) { raised.push_back(file ? "ai file" : "ai"); };
  pane->OnRequestUnavailableCommand = [&](const std::string&, const std::string& caption) { raised.push_back(caption); };
  QTreeView* list = pane->ListView();
  list->setFocus();
  pane->SelectEntryById(D("dir/sub"));
  struct TRow {
    Qt::Key Key;
    Qt::KeyboardModifiers Mods;
    std::string Raised;
  } rows[] = {
      {Qt::Key_F5, Qt::NoModifier, "pane_test file 0"},
      {Qt::Key_F6, Qt::NoModifier, "pane_test file 1"},
      {Qt::Key_F5, Qt::AltModifier, "pane_test file 2"},
      {Qt::Key_N, Qt::ControlModifier, "new"},
      {Qt::Key_Tab, Qt::NoModifier, "cycle"},
      {Qt::Key_Tab, Qt::ControlModifier, "cycle across"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "cycle"},
      {Qt::Key_U, Qt::ControlModifier, "swap"},
      {Qt::Key_Right, Qt::ControlModifier, "right " + D("dir/sub")},
      {Qt::Key_D, Qt::ControlModifier, "bookmarks"},
      {Qt::Key_I, Qt::ControlModifier, "ai file"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Raised);
    raised.clear();
    QTest::keyClick(list, row.Key, row.Mods);
    EXPECT_EQ(raised, std::vector<std::string>{row.Raised});
  }
  // Guarded commands leave text entry alone; F5 still copies from the path box.
  pane->ShowPathEditMode();
  QLineEdit* path = pane->HeaderWidget()->findChild<QLineEdit*>();
  ASSERT_NE(path, nullptr);
  raised.clear();
  QTest::keyClick(path, Qt::Key_Delete);
  QTest::keyClick(path, Qt::Key_F5);
  EXPECT_EQ(raised, std::vector<std::string>{"pane_test file 0"});
  QTest::keyClick(path, Qt::Key_Escape);

  // A remap takes effect at once: F5 does nothing, Ctrl+K copies.
  THotkeyBindings table = DefaultHotkeyBindings();
  for (THotkeyBinding& b : table)
    if (b.Id == "copy") b.Key = vk::Letter('K') | kHotkeyCtrl;
  SaveHotkeyBindings(table);
  list->setFocus();
  raised.clear();
  QTest::keyClick(list, Qt::Key_F5);
  QTest::keyClick(list, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(raised, std::vector<std::string>{"pane_test file 0"});
  ReloadHotkeyBindings();

  // Letters typed in the list start a command; Ctrl+R still refreshes.
  list->setFocus();
  raised.clear();
  QTest::keyClick(list, Qt::Key_R);
  EXPECT_EQ(pane->CommandEdit()->currentText(), "r");
  EXPECT_TRUE(pane->focusWidget() == pane->CommandEdit() || pane->focusWidget() == pane->CommandEdit()->lineEdit());
  list->setFocus();
  QTest::keyClick(list, Qt::Key_R, Qt::ShiftModifier);
  QTest::keyClick(list, Qt::Key_5);
  EXPECT_EQ(pane->CommandEdit()->currentText(), "rR");
  QTest::keyClick(list, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(pane->CommandEdit()->currentText(), "rR");
  // In the command line a letter is just typed.
  QTest::keyClick(pane->CommandEdit()->lineEdit(), Qt::Key_M);
  EXPECT_EQ(pane->CommandEdit()->currentText(), "rRm");
  EXPECT_TRUE(raised.empty());
}

TEST_F(PaneDockFormTest, AFailedListingChangesNothing) {
  test::WriteTextFile(D("dir/damaged.zip"), "PK this is no archive");
  auto pane = MakePane(D("dir"));
  int index = -1;
  const TStringArray before = pane->GetPathHistory(index);
  const auto rows = RowNames(*pane);
  // The failure reaches the caller (a guarded handler shows it).
  EXPECT_THROW(pane->NavigateToPath(D("dir/damaged.zip")), EError);
  EXPECT_EQ(pane->CurrentPath(), D("dir"));
  int after = -1;
  EXPECT_EQ(pane->GetPathHistory(after), before);
  EXPECT_EQ(after, index);
  EXPECT_EQ(RowNames(*pane), rows);
}

TEST_F(PaneDockFormTest, HistoryKeysGoBackAndForwardThroughTheChooser) {
  auto pane = MakePane(D("dir"));
  pane->OpenPath(D("dir/sub"));
  pane->OpenPath(D("dir/Other"));
  std::vector<int> offered;
  pane->ChooseHistoryEntry = [&](const TStringArray& history, int current, int preferred, int& chosen) {
    offered = {static_cast<int>(history.size()), current, preferred};
    chosen = preferred;
    return true;
  };
  QTest::keyClick(pane->ListView(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(offered, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(pane->CurrentPath(), D("dir/sub"));
  QTest::keyClick(pane->ListView(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(pane->CurrentPath(), D("dir"));
  QTest::keyClick(pane->ListView(), Qt::Key_Up, Qt::ControlModifier);  // the first stays the first
  EXPECT_EQ(offered, (std::vector<int>{3, 0, 0}));
  QTest::keyClick(pane->ListView(), Qt::Key_Down, Qt::ControlModifier);
  EXPECT_EQ(pane->CurrentPath(), D("dir/sub"));
  int index = -1;
  EXPECT_EQ(pane->GetPathHistory(index).size(), 3u);  // moving through the history records nothing
  EXPECT_EQ(index, 1);
  EXPECT_EQ(InitialPathHistoryLine(4, 2, 9), 2);
  EXPECT_EQ(InitialPathHistoryLine(4, -1, -1), 3);
  EXPECT_EQ(InitialPathHistoryLine(0, -1, -1), -1);
}

TEST_F(PaneDockFormTest, CreateRenameAndDelete) {
  test::TScopedEnvironment data{{{"XDG_DATA_HOME", D("data")}}};
  test::WriteTextFile(D("dir/notes.txt"), "n");
  test::WriteTextFile(D("dir/Case.txt"), "c");
  test::WriteTextFile(D("dir/sub/inner.txt"), "i");
  test::WriteTextFile(D("keep/precious.txt"), "p");
  ASSERT_EQ(::symlink(D("keep").c_str(), D("dir/link").c_str()), 0);
  auto pane = MakePane(D("dir"));
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);

  prompter.Texts = {"made/deeper"};
  pane->PromptCreateDirectory();
  EXPECT_TRUE(DirectoryExists(D("dir/made/deeper")));
  prompter.Texts = {"made"};
  pane->PromptCreateDirectory();
  EXPECT_EQ(Errors.back(), "Create directory: That directory already exists.");

  struct TRow {
    std::string Entry, NewName, Expected;
  } rows[] = {
      {"notes.txt", "summary", "summary.txt"},  // the extension stays
      {"Case.txt", "case.txt", "case.txt"},     // a case-only change is a rename on Linux
      {"made", "folder.d", "folder.d"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.NewName);
    pane->SelectEntryById(D("dir/" + row.Entry));
    EXPECT_TRUE(pane->RenameSelectedEntryToName(row.NewName));
    EXPECT_TRUE(FileExists(D("dir/" + row.Expected)) || DirectoryExists(D("dir/" + row.Expected)));
    EXPECT_EQ(pane->SelectedEntryId(), D("dir/" + row.Expected));
  }
  // Onto an existing folder: refused unless overwritten; then the old one goes.
  pane->SelectEntryById(D("dir/folder.d"));
  EXPECT_FALSE(pane->RenameSelectedEntryToName("sub"));
  EXPECT_TRUE(FileExists(D("dir/sub/inner.txt")));
  prompter.Conflict = TConflictResolution::crOverwrite;
  pane->SelectEntryById(D("dir/folder.d"));
  EXPECT_TRUE(pane->RenameSelectedEntryToName("sub"));
  EXPECT_TRUE(DirectoryExists(D("dir/sub/deeper")));
  EXPECT_FALSE(FileExists(D("dir/sub/inner.txt")));
  // The replaced folder, set aside before the rename, goes off the main thread.
  ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
  for (const auto& item : std::filesystem::directory_iterator(D("dir")))
    EXPECT_EQ(item.path().filename().string().find("replaced"), std::string::npos) << item.path();
  EXPECT_EQ(pane->SelectedEntryId(), D("dir/sub"));

  // Overwriting a file replaces it in one step; when the rename cannot
  // happen (the source went meanwhile) the target is left as it was.
  test::WriteTextFile(D("dir/old.txt"), "old");
  test::WriteTextFile(D("dir/new.txt"), "new");
  pane->RefreshCurrentLocation();
  pane->SelectEntryById(D("dir/new.txt"));
  ::unlink(D("dir/new.txt").c_str());
  EXPECT_FALSE(pane->RenameSelectedEntryToName("old.txt"));
  EXPECT_EQ(test::ReadTextFile(D("dir/old.txt")), "old");
  test::WriteTextFile(D("dir/new.txt"), "new");
  pane->RefreshCurrentLocation();
  pane->SelectEntryById(D("dir/new.txt"));
  EXPECT_TRUE(pane->RenameSelectedEntryToName("old.txt"));
  EXPECT_EQ(test::ReadTextFile(D("dir/old.txt")), "new");
  EXPECT_EQ(Errors.size(), 2u);

  // To the trash, after a Yes: the freedesktop layout, restorable by moving back.
  pane->SelectEntryById(D("dir/summary.txt"));
  prompter.Confirms = {false};
  DeleteAndWait(*pane, false);
  EXPECT_EQ(prompter.Asked.back(), "Delete to Trash: Do you want to move to the trash \"summary.txt\"?");
  EXPECT_TRUE(FileExists(D("dir/summary.txt")));
  prompter.Confirms = {true};
  pane->SelectEntryById(D("dir/summary.txt"));
  DeleteAndWait(*pane, false);
  EXPECT_FALSE(FileExists(D("dir/summary.txt")));
  const auto listed = [&](const std::string& path) {  // the pane lists its folder again
    for (const TFileEntry& entry : pane->Entries())
      if (entry.FullPath == path) return true;
    return false;
  };
  EXPECT_FALSE(listed(D("dir/summary.txt")));
  EXPECT_TRUE(listed(D("dir/case.txt")));
  EXPECT_EQ(test::ReadTextFile(D("data/Trash/files/summary.txt")), "n");
  const TStringArray info = Split(test::ReadTextFile(D("data/Trash/info/summary.txt.trashinfo")), '\n');
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "[Trash Info]");
  EXPECT_EQ(info[1], "Path=" + D("dir/summary.txt"));
  EXPECT_EQ(info[2].size(), std::string("DeletionDate=2026-12-13T10:00:00").size()) << info[2];
  ASSERT_EQ(::rename(D("data/Trash/files/summary.txt").c_str(), D("dir/summary.txt").c_str()), 0);
  EXPECT_EQ(test::ReadTextFile(D("dir/summary.txt")), "n");

  // Permanently: a link goes as a link, also inside a folder; what it points to stays.
  ForceDirectories(D("dir/tree/deep"));
  ASSERT_EQ(::symlink(D("keep").c_str(), D("dir/tree/deep/outside").c_str()), 0);
  pane->RefreshCurrentLocation();
  for (const char* name : {"link", "tree"}) {
    prompter.Confirms = {true};
    pane->SelectEntryById(D(std::string("dir/") + name));
    DeleteAndWait(*pane, true);
    EXPECT_FALSE(PathExists(D(std::string("dir/") + name)));
  }
  EXPECT_EQ(test::ReadTextFile(D("keep/precious.txt")), "p");

  // A trash that cannot take the item: the person is asked before it goes for good.
  test::TScopedEnvironment noTrash{{{"XDG_DATA_HOME", D("dir/index.php/data")}}};
  for (bool permanently : {false, true}) {
    prompter.Confirms = {true, permanently};
    pane->SelectEntryById(D("dir/summary.txt"));
    DeleteAndWait(*pane, false);
    EXPECT_NE(prompter.Asked.back().find("Delete \"summary.txt\" permanently instead?"), std::string::npos)
        << prompter.Asked.back();
    EXPECT_EQ(FileExists(D("dir/summary.txt")), !permanently);
  }
  EXPECT_EQ(Errors.size(), 2u);
}

TEST_F(PaneDockFormTest, ALongDeleteKeepsThePaneAnsweringAndStopsOnCancel) {
  // Each delete waits until the gate opens.
  auto store = std::make_shared<TMemoryStoreScheme>("s3:/g");
  for (const char* name : {"a", "b", "c"}) store->PutFile(name);
  store->Open = false;
  RegisterLocationScheme(TLocationSchemeKind::lskS3, store);
  auto pane = MakePane("s3:/g");
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->VisibleRowCount() == 3; }));

  pane->SelectAllEntries();
  prompter.Confirms = {true};
  pane->DeleteSelectedEntries(true);
  // The first delete hangs on the gate, and still a queued call gets its turn
  // and the progress strip shows.
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  ASSERT_TRUE(PumpUntil([&] { return turned && store->Waiting == 1; }));
  EXPECT_TRUE(pane->FileOperationRunning());
  EXPECT_TRUE(PumpUntil([&] { return pane->OperationStrip()->isVisible(); }));
  pane->DeleteSelectedEntries(true);  // one operation at a time
  EXPECT_NE(prompter.Asked.back().find("Another file operation is still running"), std::string::npos);

  // Cancel: the item under way finishes, the rest stays.
  QTest::mouseClick(pane->OperationStrip()->CancelButton(), Qt::LeftButton);
  store->Open = true;
  ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
  EXPECT_EQ(store->Stored(), (std::set<std::string>{"b", "c"}));
  EXPECT_TRUE(PumpUntil([&] { return !pane->OperationStrip()->isVisible(); }));
  EXPECT_TRUE(Errors.empty());

  // Closing the pane while a delete hangs cancels it without asking anything more.
  store->Open = false;
  pane->SelectAllEntries();
  prompter.Confirms = {true};
  pane->DeleteSelectedEntries(true);
  ASSERT_TRUE(PumpUntil([&] { return store->Waiting == 2; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    store->Open = true;
  });
  const std::size_t asked = prompter.Asked.size();
  pane.reset();
  opener.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(store->Stored(), std::set<std::string>{"c"});
  EXPECT_EQ(prompter.Asked.size(), asked);
}

TEST_F(PaneDockFormTest, CreateRenameAndDeleteInARemoteLocation) {
  auto store = std::make_shared<TMemoryStoreScheme>("s3:/m");
  store->PutFile("a.txt");
  store->PutFolder("locked");
  store->PutFolder("old");
  RegisterLocationScheme(TLocationSchemeKind::lskS3, store);
  auto pane = MakePane("s3:/m");
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  const auto selectListed = [&](const std::string& id) {
    pane->SelectEntryById(id);
    return PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->SelectedEntryId() == id; });
  };
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->VisibleRowCount() == 3; }));

  prompter.Texts = {"new"};
  pane->PromptCreateDirectory();
  EXPECT_TRUE(store->Stored().count("new"));
  EXPECT_TRUE(PumpUntil([&] { return pane->SelectedEntryId() == "s3:/m/new"; }));
  prompter.Texts = {"refused", "locked"};
  pane->PromptCreateDirectory();
  pane->PromptCreateDirectory();
  EXPECT_EQ(Errors, (std::vector<std::string>{
                        "Create directory: Could not create \"refused\" in the S3 location.",
                        "Create directory: Could not create \"locked\": Could not create S3 folder: access denied"}));

  ASSERT_TRUE(selectListed("s3:/m/a.txt"));
  EXPECT_TRUE(pane->RenameSelectedEntryToName("b"));  // the extension stays
  EXPECT_EQ(store->Stored(), (std::set<std::string>{"b.txt", "locked", "new", "old"}));

  ASSERT_TRUE(selectListed("s3:/m/old"));
  prompter.Confirms = {true};
  DeleteAndWait(*pane, true);
  EXPECT_EQ(store->Stored(), (std::set<std::string>{"b.txt", "locked", "new"}));
  ASSERT_TRUE(selectListed("s3:/m/locked"));
  prompter.Confirms = {true};
  DeleteAndWait(*pane, true);
  EXPECT_EQ(Errors.back(), "Delete permanently: Could not delete \"s3:/m/locked\": access denied");
  EXPECT_TRUE(store->Stored().count("locked"));
}

TEST_F(PaneDockFormTest, EnterOpensFilesWithTheDefaultApplication) {
  // A stand-in opener that records what it was asked to open.
  test::WriteTextFile(D("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + D("opened.log") + "\"\n");
  ASSERT_EQ(::chmod(D("bin/xdg-open").c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  test::TScopedEnvironment env{{{"PATH", D("bin") + ":" + (path ? path : "/usr/bin:/bin")}}};
  ASSERT_TRUE(CreateZipFromPaths({D("dir/readme.txt")}, D("dir/pack.zip")));
  auto pane = MakePane(D("dir"));
  pane->SelectEntryById(D("dir/readme.txt"));
  QTest::keyClick(pane->ListView(), Qt::Key_Return);
  // The log exists as soon as the opener's shell opened it: wait for the whole line.
  ASSERT_TRUE(PumpUntil(
      [&] { return FileExists(D("opened.log")) && EndsWith(test::ReadTextFile(D("opened.log")), "\n"); }, 10000));
  EXPECT_EQ(test::ReadTextFile(D("opened.log")), D("dir/readme.txt") + "\n");
  // An archive entry opens as an extracted copy with the same content.
  pane->OpenPath(D("dir/pack.zip"));
  pane->SelectEntryById(D("dir/pack.zip") + "::zip::readme.txt");
  pane->OpenSelectedEntry();
  ASSERT_TRUE(PumpUntil([&] { return Split(test::ReadTextFile(D("opened.log")), '\n').size() >= 3; }, 10000));
  const std::string copy = Split(test::ReadTextFile(D("opened.log")), '\n')[1];
  EXPECT_NE(copy, D("dir/readme.txt"));
  EXPECT_EQ(test::ReadTextFile(copy), std::string(2048, 'r'));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PaneDockFormTest, CreateFilePropertiesAndSha256) {
  // A stand-in editor that records the files it was started with.
  test::WriteTextFile(D("bin/editor"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + D("edited.log") + "\"\n");
  ASSERT_EQ(::chmod(D("bin/editor").c_str(), 0755), 0);
  auto pane = MakePane(D("dir"));
  TTarvonAppSettings settings;
  StoreEditorAssociation(settings, "x.md", D("bin/editor"));
  pane->ConfigureAppSettings(settings);
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);

  struct TRow {
    std::vector<std::string> Answers;
    std::string Created;
  } rows[] = {
      {{"report", "md"}, "report.md"},
      {{"second", ".md"}, "second.md"},
      {{"third.md"}, "third.md"},  // a name with an extension is not asked for one
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Created);
    prompter.Texts = row.Answers;
    pane->PromptCreateFile();
    EXPECT_TRUE(FileExists(D("dir/" + row.Created)));
    EXPECT_EQ(pane->SelectedEntryId(), D("dir/" + row.Created));
  }
  ASSERT_TRUE(PumpUntil(
      [&] { return FileExists(D("edited.log")) && Split(test::ReadTextFile(D("edited.log")), '\n').size() >= 4; }));
  EXPECT_EQ(test::ReadTextFile(D("edited.log")),
            D("dir/report.md") + "\n" + D("dir/second.md") + "\n" + D("dir/third.md") + "\n");
  ForceDirectories(D("dir/sub.md"));  // a folder holds the name
  prompter.Texts = {"sub.md"};
  pane->PromptCreateFile();
  EXPECT_EQ(Errors.back(), "Create file: An item with that name already exists.");
  prompter.Texts = {"plain.txt"};  // no editor remembered for .txt, and the one chosen is gone
  pane->ChooseEditor = [&](const std::string&, const std::string&, const TEditorCandidateArray&, std::string& editor,
                           bool&) {
    editor = D("bin/gone");
    return true;
  };
  pane->PromptCreateFile();
  EXPECT_EQ(prompter.Asked.back(), "Editor unavailable: Choose a valid editor executable first.");

  // Properties: the selected item, or the open folder when nothing is selected.
  std::vector<std::string> shown;
  pane->OnShowProperties = [&](const std::string& path) { shown.push_back(path); };
  pane->SelectEntryById(D("dir/readme.txt"));
  pane->ShowSelectedProperties();
  pane->ClearEntrySelection();
  pane->ShowSelectedProperties();
  EXPECT_EQ(shown, (std::vector<std::string>{D("dir/readme.txt"), D("dir")}));
  const auto facts = DescribeItemProperties(D("dir/readme.txt"));
  const auto fact = [&](const std::string& caption) {
    for (const auto& [c, v] : facts)
      if (c == caption) return v;
    return std::string("<none>");
  };
  EXPECT_EQ(fact("Type"), "File");
  EXPECT_NE(fact("Size").find("(2048 bytes)"), std::string::npos);
  ASSERT_EQ(::symlink("readme.txt", D("dir/alias").c_str()), 0);
  EXPECT_EQ(DescribeItemProperties(D("dir/alias"))[3], (std::pair<std::string, std::string>{"Link target", "readme.txt"}));

  // SHA-256: one local file only.
  std::vector<std::string> digests;
  pane->OnShowSha256 = [&](const std::string& path, const std::string& hex) { digests.push_back(path + " " + hex); };
  test::WriteTextFile(D("dir/empty.bin"), "");
  test::WriteTextFile(D("dir/abc.bin"), "abc");
  pane->RefreshCurrentLocation();
  for (const char* name : {"empty.bin", "abc.bin", "sub"}) {
    pane->SelectEntryById(D(std::string("dir/") + name));
    pane->ShowSelectedSha256();
    ASSERT_TRUE(PumpUntil([&] { return !pane->FileOperationRunning(); }));
  }
  EXPECT_EQ(digests, (std::vector<std::string>{
                         D("dir/empty.bin") + " E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
                         D("dir/abc.bin") + " BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"}));
  EXPECT_EQ(prompter.Asked.back(), "SHA-256: SHA-256 is currently available for one local file on disk.");
  std::string hex, message;
  EXPECT_FALSE(TryComputeFileSha256Hex(D("dir/gone.bin"), hex, message));
  EXPECT_EQ(message, "The selected file is no longer available on disk.");
}

TEST_F(PaneDockFormTest, CommandLineRunsTheShellAndNavigates) {
  auto pane = MakePane(D("dir"));
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  const auto run = [&](const std::string& command) {
    pane->CommandEdit()->setEditText(QString::fromStdString(command));
    pane->ExecuteCommand();
    return PumpUntil([&] { return !pane->CommandRunning(); });
  };
  EXPECT_FALSE(pane->OutputTabVisible());
  ASSERT_TRUE(run("printf 'a\\r\\nb\\n'; pwd; exit 3"));
  EXPECT_EQ(pane->OutputLogLines(),
            (TStringArray{"> printf 'a\\r\\nb\\n'; pwd; exit 3", "", "Working directory: " + D("dir"), "", "a", "b",
                          D("dir"), "", "[exit code 3]"}));
  EXPECT_TRUE(pane->OutputTabVisible());
  // A command that reads its input sees the end at once.
  ASSERT_TRUE(run("cat; echo done"));
  EXPECT_EQ(pane->OutputLogLines().back(), "[exit code 0]");
  EXPECT_EQ(pane->OutputLogLines()[pane->OutputLogLines().size() - 3], "done");

  // A bare shell gets a terminal of its own, started in the pane's folder.
  const std::string terminal = D("fake-terminal");
  test::WriteTextFile(terminal, "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; } > " + D("terminal.log") + ".tmp && mv " +
                                    D("terminal.log") + ".tmp " + D("terminal.log") + "\n");
  ::chmod(terminal.c_str(), 0755);
  {
    test::TScopedEnvironment env{{{"TERMINAL", terminal}, {"SHELL", "/bin/sh"}}};
    ASSERT_TRUE(run("bash"));
  }
  EXPECT_EQ(pane->OutputLogLines().back(), "[launched in a separate console]");
  EXPECT_EQ(pane->CommandEdit()->currentText(), "");
  ASSERT_TRUE(PumpUntil([&] { return FileExists(D("terminal.log")); }));
  EXPECT_EQ(test::ReadTextFile(D("terminal.log")), D("dir") + "\n-e\n/bin/sh\n-c\nbash\n");

  // Navigation forms move the pane and run nothing.
  struct TRow {
    std::string Command, Path, Selected;
  } rows[] = {
      {"cd sub", D("dir/sub"), ""},
      {"cd ..", D("dir"), D("dir/sub")},
      {"cd \"" + D("dir/Other") + "\"", D("dir/Other"), ""},
      {"cd ../readme.txt", D("dir"), D("dir/readme.txt")},
  };
  const std::size_t logged = pane->OutputLogLines().size();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Command);
    ASSERT_TRUE(run(row.Command));
    EXPECT_EQ(pane->CurrentPath(), row.Path);
    if (!row.Selected.empty()) {
      EXPECT_EQ(pane->SelectedEntryId(), row.Selected);
    }
    EXPECT_EQ(pane->CommandEdit()->currentText(), "");
  }
  ASSERT_TRUE(run("cd nowhere"));
  EXPECT_EQ(prompter.Asked.back(), "Directory not found: The pane cannot navigate to \"nowhere\".");
  EXPECT_EQ(pane->OutputLogLines().size(), logged);
  EXPECT_EQ(pane->CommandHistory().front(), "cd nowhere");
  ASSERT_TRUE(run("cd .."));  // given again: moves to the top, not duplicated
  EXPECT_EQ(std::count(pane->CommandHistory().begin(), pane->CommandHistory().end(), "cd .."), 1);
  EXPECT_EQ(pane->CommandHistory().front(), "cd ..");

  // Names go into the command line quoted for the shell.
  test::WriteTextFile(D("dir/it's here.txt"), "");
  pane->OpenPath(D("dir"));
  pane->SelectEntryById(D("dir/it's here.txt"));
  pane->CommandEdit()->setEditText("cat");
  pane->AppendSelectedEntryToCommand();
  EXPECT_EQ(pane->CommandEdit()->currentText(), "cat 'it'\\''s here.txt'");
  pane->CommandEdit()->setEditText("ls");
  QTest::keyClick(pane->CommandEdit()->lineEdit(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(pane->CommandEdit()->currentText().toStdString(), "ls " + QuoteForShell(D("dir")));
  pane->CommandEdit()->setEditText("cat 'it'\\''s here.txt'");
  ASSERT_TRUE(run(pane->CommandEdit()->currentText().toStdString() + " && echo quoted-ok"));
  EXPECT_EQ(pane->OutputLogLines()[pane->OutputLogLines().size() - 3], "quoted-ok");

  // The log keeps the newest lines up to the limit; clearing hides the tab.
  TTarvonAppSettings settings;
  settings.ShellOutputLineLimit = 3;
  pane->ConfigureAppSettings(settings);
  for (const char* line : {"1", "2", "3", "4", "5"}) pane->AppendOutputLogLine(line);
  EXPECT_EQ(pane->OutputLogLines(), (TStringArray{"3", "4", "5"}));
  pane->ClearOutputLog();
  EXPECT_FALSE(pane->OutputTabVisible());
  EXPECT_TRUE(Errors.empty());
}

// Under a person's shell that does not read sh's quotes (fish, where "\\'"
// is an escape inside single quotes), an inserted name is still one word:
// the line runs through /bin/sh, for which the name was quoted.
TEST_F(PaneDockFormTest, AnInsertedNameStaysOneWordUnderAShellOfOtherQuotes) {
  const std::string fish = FindExecutableOnPath("fish");
  ASSERT_FALSE(fish.empty()) << "fish is not installed (scripts/packages.sh)";
  test::TScopedEnvironment env{"SHELL", fish};
  const std::string names[] = {"\\'; touch PWN; #", "it's", "a\\b \"c\" $(touch PWN2)", "line\nbreak"};
  auto pane = MakePane(D("dir"));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    test::WriteTextFile(D("dir/") + name, "");
    pane->OpenPath(D("dir"));
    pane->SelectEntryById(D("dir/") + name);
    pane->CommandEdit()->setEditText("ls -d");
    pane->AppendSelectedEntryToCommand();
    pane->ExecuteCommand();
    ASSERT_TRUE(PumpUntil([&] { return !pane->CommandRunning(); }));
    const TStringArray& log = pane->OutputLogLines();
    EXPECT_EQ(log.back(), "[exit code 0]");
    EXPECT_FALSE(PathExists(D("dir/PWN")));
    EXPECT_FALSE(PathExists(D("dir/PWN2")));
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PaneDockFormTest, ViewAndEditStartTheirPrograms) {
  // Stand-ins for the viewer and the editor that record their arguments
  // and what the files held.
  for (const char* name : {"Pagelume", "editor"}) {
    test::WriteTextFile(D(std::string("bin/") + name), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" +
                                                           D(std::string(name) + ".log") + "\"\ncat \"$@\" > \"" +
                                                           D(std::string(name) + ".content") + "\"\n");
    ASSERT_EQ(::chmod(D(std::string("bin/") + name).c_str(), 0755), 0);
  }
  const char* path = std::getenv("PATH");
  test::TScopedEnvironment env{{{"PATH", D("bin") + ":" + (path ? path : "/usr/bin:/bin")}}};
  ASSERT_TRUE(CreateZipFromPaths({D("dir/php.ini")}, D("dir/pack.zip")));
  auto pane = MakePane(D("dir"));
  TPanePrompter prompter;
  pane->SetPrompter(&prompter);
  TTarvonAppSettings settings;
  StoreEditorAssociation(settings, "x.txt", D("bin/editor"));
  pane->ConfigureAppSettings(settings);
  const auto logged = [&](const char* name) {
    return FileExists(D(name)) ? Split(Trim(test::ReadTextFile(D(name))), '\n') : TStringArray{};
  };

  pane->SelectAllEntries();  // folders are left out
  QTest::keyClick(pane->ListView(), Qt::Key_F3);
  ASSERT_TRUE(PumpUntil([&] { return logged("Pagelume.log").size() >= 4; }));
  EXPECT_EQ(logged("Pagelume.log"), (TStringArray{D("dir/.gitignore"), D("dir/index.php"), D("dir/php.ini"),
                                                  D("dir/readme.txt")}));
  pane->OpenPath(D("dir/pack.zip"));
  pane->SelectEntryById(D("dir/pack.zip") + "::zip::php.ini");
  pane->ViewSelectedEntries();
  ASSERT_TRUE(PumpUntil([&] { return logged("Pagelume.log").size() >= 5; }));
  // The extracted copy goes once the viewer has exited.
  const std::string extraction = TempArchiveRootForExtractedPath(logged("Pagelume.log").back());
  ASSERT_FALSE(extraction.empty());
  EXPECT_TRUE(PumpUntil([&] { return !DirectoryExists(extraction); }));
  EXPECT_EQ(test::ReadTextFile(D("Pagelume.content")), "x=1");

  pane->OpenPath(D("dir"));
  pane->SelectEntryById(D("dir/sub"));
  pane->EditSelectedEntries();
  EXPECT_EQ(prompter.Asked.back(), "Edit unavailable: Folders and ZIP entries cannot be opened for editing here.");
  pane->SelectEntryById(D("dir/readme.txt"));
  QTest::keyClick(pane->ListView(), Qt::Key_F4);
  ASSERT_TRUE(PumpUntil([&] { return !logged("editor.log").empty(); }));
  EXPECT_EQ(logged("editor.log"), TStringArray{D("dir/readme.txt")});
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PaneDockFormTest, ADockedPaneShowsItsTabsWholeBelowItsTitleBar) {
  // As the main window hosts a pane: its path bar is the dock's title bar.
  QMainWindow window;
  auto* dock = new QDockWidget(&window);
  TPaneDockForm* pane = MakePane(D("dir")).release();
  dock->setWidget(pane);
  dock->setTitleBarWidget(pane->HeaderWidget());
  window.addDockWidget(Qt::LeftDockWidgetArea, dock);
  window.resize(700, 500);
  window.show();
  pane->CommandEdit()->setEditText("true");
  pane->ExecuteCommand();
  ASSERT_TRUE(PumpUntil([&] { return !pane->CommandRunning(); }));
  PumpUntil([] { return false; }, 50);
  auto* tabs = pane->findChild<QTabWidget*>();
  ASSERT_TRUE(tabs && tabs->tabBar()->isVisible());
  const int titleBottom = pane->HeaderWidget()->mapTo(&window, QPoint(0, pane->HeaderWidget()->height())).y();
  EXPECT_GE(tabs->tabBar()->mapTo(&window, QPoint(0, 0)).y(), titleBottom);
  EXPECT_GE(tabs->tabBar()->height(), tabs->tabBar()->sizeHint().height());
}
