#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/panes/BreadcrumbBar.h"
#include "tarvon3/panes/FileIconCache.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/ListOrder.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/dialogs/PathHistoryDialog.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TransferLocationSettings.h"
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include "PaneDockFormFixture.h"
#include "PanePrompter.h"
#include "TestApplication.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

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
  ASSERT_TRUE(PumpUntil([&] { return slow->Listings == 2 && !pane->RemoteLoadInFlight(); }));
  PumpFor(100);  // the first result arrives last and must be dropped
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
  PumpFor(50);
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
  PumpFor(50);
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
  PumpFor(100);  // a late hand-back of the first listing is dropped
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
  PumpFor(20);
  TBreadcrumbBar* bar = pane->BreadcrumbBar();
  EXPECT_EQ(bar->VisibleCaptions(), QStringList{"deepest"});
  header->resize(4000, 36);
  PumpFor(20);
  EXPECT_EQ(bar->VisibleCaptions(), bar->Captions());
  EXPECT_EQ(bar->Captions().front(), "/");
  header->resize(150, 36);
  PumpFor(20);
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

// A password typed into an address is never shown, kept as the location or
// put in the history; an address that names no location is not stored.
TEST_F(PaneDockFormTest, TypedAddressesKeepNoPassword) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  auto pane = MakePane(D("dir"));
  QLineEdit* path = pane->HeaderWidget()->findChild<QLineEdit*>();
  ASSERT_NE(path, nullptr);
  const std::string invalid = "Remote connection: The selected remote path is invalid.";
  const struct {
    std::string Typed;
    bool Stored;
    std::string Error;
  } rows[] = {
      {"ftp://u:secretpw@127.0.0.1:2121/", false, invalid},
      {"sftp://u:secretpw@127.0.0.1:22", false, invalid},
      {"ftp://u:secretpw@nokey/dir/sub", true, ""},
      // Typed after the "/" the box held: a local path, named without the password.
      {"/ftp://u:secretpw@127.0.0.1:2121/", false,
       "Path not found: Cannot open \"/ftp://127.0.0.1:2121/\" because it is not an existing directory or ZIP archive."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Typed);
    pane->OpenPath(D("dir"));
    int index = -1;
    const TStringArray before = pane->GetPathHistory(index);
    Errors.clear();
    pane->ShowPathEditMode();
    path->setText(QString::fromStdString(row.Typed));
    QTest::keyClick(path, Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight(); }));
    std::string seen = pane->CurrentPath() + "\n" + Join(pane->GetPathHistory(index), "\n") + "\n" +
                       Join(Errors, "\n") + "\n" + pane->BreadcrumbBar()->Captions().join("/").toStdString();
    pane->ShowPathEditMode();
    seen += "\n" + path->text().toStdString();
    pane->HidePathEditMode(false);
    EXPECT_EQ(seen.find("secretpw"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("u:"), std::string::npos) << seen;
    EXPECT_FALSE(Errors.empty());
    if (row.Stored) {
      EXPECT_TRUE(StartsWith(pane->CurrentPath(), "ftp:/"));
    } else {
      EXPECT_EQ(pane->CurrentPath(), D("dir"));
      EXPECT_EQ(pane->GetPathHistory(index), before);
      EXPECT_EQ(Errors.front(), row.Error);
    }
  }
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, nullptr);
  Errors.clear();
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

// A ZIP view's crumbs lead into the archive; a remote name that holds the
// archive marker is one crumb of its remote folder, not an archive.
TEST(Breadcrumbs, ArchiveCrumbsComeFromTheParsedLocation) {
  struct TRow {
    std::string Path;
    std::vector<TBreadcrumb> Crumbs;
  };
  for (const TRow& row : std::vector<TRow>{
           {"/d/a.zip::zip::x/y",
            {{"/", "/"}, {"d", "/d"}, {"a.zip", "/d/a.zip"}, {"x", "/d/a.zip::zip::x"}, {"y", "/d/a.zip::zip::x/y"}}},
           {"/d/a.zip::zip::", {{"/", "/"}, {"d", "/d"}, {"a.zip", "/d/a.zip"}}},
           {"sftp:/srv/dir/a::zip::b",
            {{"srv", "sftp:/srv/root"},
             {"a::zip::b", BuildTransferDirPath(TTransferLocationProtocol::tlpSFTP, "srv", "a::zip::b")}}},
       }) {
    SCOPED_TRACE(row.Path);
    TFileLocation location;
    location.Path = row.Path;
    EXPECT_EQ(BreadcrumbsOfLocation(location), row.Crumbs);
  }
}

// An FTP or SFTP folder's crumbs are its location's name and its folders'
// own names, each leading to that folder, never the path's kind word or its
// encoded form.
TEST(Breadcrumbs, RemoteFolderCrumbsShowTheFoldersOwnNames) {
  TTarvonAppSettings settings;
  TTransferLocationEntry box;
  box.LocationKey = "box";
  box.DisplayName = "SSH box";
  box.Protocol = TTransferLocationProtocol::tlpSFTP;
  settings.TransferLocations = {box};
  ConfigureTransferLocations(settings);
  const auto sftp = [](const std::string& folder) {
    return BuildTransferDirPath(TTransferLocationProtocol::tlpSFTP, "box", folder);
  };
  struct TRow {
    std::string Path;
    std::vector<TBreadcrumb> Crumbs;
  };
  for (const TRow& row : std::vector<TRow>{
           {"sftp:/box/dir/home%2Fa%20b%2Fdir",
            {{"SSH box", "sftp:/box/root"}, {"home", sftp("home")}, {"a b", sftp("home/a b")},
             {"dir", sftp("home/a b/dir")}}},
           {"sftp:/box/root", {{"SSH box", "sftp:/box/root"}}},
           {"ftp:/other/dir/x%25y",
            {{"other", "ftp:/other/root"},
             {"x%y", BuildTransferDirPath(TTransferLocationProtocol::tlpFTP, "other", "x%y")}}},
       }) {
    SCOPED_TRACE(row.Path);
    TFileLocation location;
    location.Path = row.Path;
    EXPECT_EQ(BreadcrumbsOfLocation(location), row.Crumbs);
  }
  ConfigureTransferLocations(TTarvonAppSettings{});
}

// Entering a folder from the listing, opening a path the program read and
// going back through the history reach the folder of that exact name: "dir "
// and "dir" are two folders.
TEST_F(PaneDockFormTest, AFolderWhoseNameEndsInABlankIsEnteredAsItIs) {
  for (const std::string& name : {std::string("dir "), std::string(" dir"), std::string("dir\n")}) {
    SCOPED_TRACE(name);
    ForceDirectories(D("twins/dir"));
    ForceDirectories(D("twins/" + name + "/inner"));
    auto pane = MakePane(D("twins"));
    pane->SelectEntryById(D("twins/" + name));
    pane->OpenSelectedEntry();
    EXPECT_EQ(pane->CurrentPath(), D("twins/" + name));
    EXPECT_EQ(RowNames(*pane), (std::vector<std::string>{"..", "inner"}));
    pane->NavigateUpAndSelectCurrent();
    pane->OpenPath(D("twins/" + name + "/inner"));
    EXPECT_EQ(pane->CurrentPath(), D("twins/" + name + "/inner"));
    pane->NavigateUpAndSelectCurrent();
    EXPECT_EQ(pane->CurrentPath(), D("twins/" + name));
    // A stored history and a search's results name it as read.
    pane->SetPathHistory({D("twins/" + name)}, 0);
    int index = -1;
    EXPECT_EQ(pane->GetPathHistory(index), TStringArray{D("twins/" + name)});
    pane->ShowSearchResults("", {D("twins/" + name), D("twins/dir")}, D("twins/" + name));
    EXPECT_EQ(pane->SelectedEntryId(), D("twins/" + name));
    EXPECT_EQ(pane->SelectedEntryIds(), TStringArray{D("twins/" + name)});
  }
}
