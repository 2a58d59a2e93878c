/*
 * Exercises the Versions tab in three settings: inside a real offscreen pane with the real worker,
 * alone at several sizes to measure its layout, and alone with stub hooks to resolve the live path
 * of a stored target. In the pane tests, versions are stored first, the pane is opened on one
 * selected file, and the tab then loads histories, versions and details in the background. The
 * tests therefore pump events until the loads end before they read any widget. Error texts are
 * gathered in FErrors so that a test can show that none came.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <unistd.h>

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"
#include "CompanionProgramsTestEnv.h"
#include "tarvon3/integrations/TarvonVersioningIntegration.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/PaneVersionsTab.h"
#include "TestApplication.h"

namespace tarvon::t3 {
namespace {

// An offscreen pane on a folder of two files, with the real worker behind
// its Versions tab.
class VersionsTabTest : public ::testing::Test {
protected:
  // A Qt widget cannot be made before the application object, so that comes first. The two files
  // are there before a pane lists the folder.
  void SetUp() override {
    TestApplication();
    FPrograms.Home.WriteFile("w/a.txt", "a");
    FPrograms.Home.WriteFile("w/b.txt", "b");
  }
  void TearDown() override {
    // The pane's callbacks write into FErrors, which as the last member would be destroyed before
    // FPane, so the pane goes here explicitly.
    FPane.reset();
    // Answers of runs still going are dropped with the pane; let the runs
    // end before the folders go.
    EXPECT_TRUE(PumpUntil([] { return tarvon::test::ChildProcesses(::getpid(), "VorrelWorker").empty(); }));
  }

  // The name brings its own slash: W("/a.txt") is the file w/a.txt and W() is the folder itself.
  std::string W(const std::string& name = "") const { return FPrograms.Home / ("w" + name); }

  // Stores one version of the named files together. The same names again add to the same history,
  // while a different set of names starts another, which is how the tests choose the number of
  // histories.
  void Version(const std::vector<std::string>& names) {
    TFileEntryArray entries;
    for (const std::string& name : names) {
      TFileEntry entry;
      entry.FullPath = W("/" + name);
      entries.push_back(entry);
    }
    std::string message;
    TTarvonVersioningIntegration::CreateSnapshotFromSelection(message, entries, "");
  }

  // The tab belongs to FPane, so the reference is good until the pane is reset.
  TPaneVersionsTab& OpenPaneOn(const std::string& name) {
    TPaneState state;
    state.Id = "pane_versions";
    TPaneSource source;
    source.Id = "source-versions";
    source.Location.Path = W();
    FPane = std::make_unique<TPaneDockForm>(state, source);
    FPane->OnShowError = [this](const std::string&, const std::string& text) { FErrors.push_back(text); };
    FPane->resize(1100, 800);
    FPane->show();
    FPane->SelectEntryById(W("/" + name));
    // The selection decides which histories the tab loads, so the pane must report exactly this
    // file before a test goes on.
    EXPECT_TRUE(PumpUntil([&] {
      const TFileEntryArray selected = FPane->GetSelectedEntries();
      return selected.size() == 1 && selected[0].FullPath == W("/" + name);
    }));
    TPaneVersionsTab& tab = *FPane->VersionsTab();
    tab.OnShowError = [this](const std::string& text) { FErrors.push_back(text); };
    return tab;
  }

  // Waits until no load runs and the details of a version are shown.
  static bool Settled(TPaneVersionsTab& tab) {
    // Both halves are needed: before the first load nothing is in flight either, but there are no
    // details yet.
    return PumpUntil([&] { return !tab.AnyLoadInFlight() && tab.SnapshotDetails(); });
  }

  test::TCompanionPrograms FPrograms;
  std::unique_ptr<TPaneDockForm> FPane;
  std::vector<std::string> FErrors;
};

std::vector<std::string> Rows(const QListWidget* list) {
  std::vector<std::string> rows;
  for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
  return rows;
}

TEST_F(VersionsTabTest, OneHistoryHidesItsColumnAndTheNewestVersionsDetailsFollow) {
  Version({"a.txt"});
  Version({"a.txt"});
  TPaneVersionsTab& tab = OpenPaneOn("a.txt");
  EXPECT_FALSE(FPane->VersionTabVisible()) << "a new pane starts without the tab";
  FPane->ShowEmbeddedVersionHistory();
  EXPECT_TRUE(FPane->VersionTabVisible());
  ASSERT_TRUE(Settled(tab));
  EXPECT_EQ(Rows(tab.FVersionSetListBox).size(), 1u);
  // isHidden() tells whether the column itself was hidden, whatever the state of its parents.
  EXPECT_TRUE(tab.FVersionSetsColumn->isHidden());
  EXPECT_EQ(Rows(tab.FVersionSnapshotListBox).size(), 2u);
  EXPECT_EQ(tab.FVersionTargetCombo->count(), 1);
  EXPECT_EQ(tab.FVersionTargetCombo->itemText(0).toStdString(), W("/a.txt") + " [file]");
  const std::string details = tab.FVersionDetailsMemo->toPlainText().toStdString();
  // The leading line break pins the heading to the start of a line. What follows the arrow is left
  // open.
  EXPECT_NE(details.find("\nStored targets:\n" + W("/a.txt") + " [file] -> "), std::string::npos) << details;
  // Showing the tab also refreshes the runtime beside these loads, and
  // whichever ends last writes the status line.
  const std::string status = tab.FVersionStatusLabel->text().toStdString();
  EXPECT_TRUE(status == "Loaded version details." || status == "Version runtime refreshed.") << status;
  // Choosing a version loads its details alone, and the status line says so.
  EXPECT_EQ(tab.FVersionSnapshotListBox->currentRow(), 0);
  tab.FVersionSnapshotListBox->setCurrentRow(1);
  // Settled() could pass at once on the details of the previous row, so the choice must first be
  // seen to have started a load.
  ASSERT_TRUE(tab.AnyLoadInFlight());
  ASSERT_TRUE(Settled(tab));
  EXPECT_EQ(tab.SnapshotDetails()->Snapshot.Id, tab.CurrentHistorySnapshotId());
  EXPECT_EQ(tab.FVersionStatusLabel->text().toStdString(), "Loaded version details.");

  // Restore gets its own copy of the details and the pane's folder as the alternate root.
  std::optional<vr::TVrVersionDetailsResponse> restored;
  std::string root;
  tab.OnShowRestore = [&](const vr::TVrVersionDetailsResponse& d, const std::string& r) {
    restored = d;
    root = r;
  };
  tab.HandleVersionRestore();
  // No events are pumped after the call, so the handler must have run before
  // HandleVersionRestore() returned.
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->Snapshot.Id, tab.SnapshotDetails()->Snapshot.Id);
  EXPECT_NE(&*restored, tab.SnapshotDetails());
  EXPECT_EQ(root, W());

  // Listing the folder again makes the shown versions stale.
  FPane->RefreshCurrentLocation();
  EXPECT_TRUE(tab.VersionHistoryDirty());
  // The streamed text is evaluated only when the check fails, and then the list has a first
  // element.
  EXPECT_TRUE(FErrors.empty()) << FErrors.front();
}

// Three versions over two histories can only split as one and two, so the number of rows alone
// tells the two lists apart.
TEST_F(VersionsTabTest, TwoHistoriesShowTheColumnAndAStaleVersionListIsIgnored) {
  Version({"a.txt"});
  Version({"a.txt", "b.txt"});
  Version({"a.txt", "b.txt"});
  TPaneVersionsTab& tab = OpenPaneOn("a.txt");
  FPane->ShowEmbeddedVersionHistory();
  ASSERT_TRUE(Settled(tab));
  ASSERT_EQ(Rows(tab.FVersionSetListBox).size(), 2u);
  EXPECT_FALSE(tab.FVersionSetsColumn->isHidden());

  // With two rows, 1 - first is the other one: 0 gives 1 and 1 gives 0.
  const int first = tab.FVersionSetListBox->currentRow();
  const std::int64_t firstId = tab.CurrentHistoryId();
  // Choosing the other history starts its list; choosing back while that
  // runs must end with the first history's versions, not the other's.
  tab.FVersionSetListBox->setCurrentRow(1 - first);
  ASSERT_TRUE(tab.AnyLoadInFlight());
  tab.FVersionSetListBox->setCurrentRow(first);
  ASSERT_TRUE(Settled(tab));
  EXPECT_EQ(tab.CurrentHistoryId(), firstId);
  // The worker is asked directly, apart from the tab, so the expected list does not depend on the
  // loads under test.
  TTarvonVorrelWorkerClient client;
  vr::TVrVersionListRequest request;
  request.HistoryId = firstId;
  const vr::TVrVersionListResponse expected = client.LoadSnapshots(request);
  ASSERT_EQ(Rows(tab.FVersionSnapshotListBox).size(), expected.Snapshots.size());
  // The first version in the worker's answer is the one the tab must have selected by itself.
  EXPECT_EQ(tab.CurrentHistorySnapshotId(), expected.Snapshots.at(0).Id);
  EXPECT_EQ(tab.SnapshotDetails()->Snapshot.HistoryId, firstId);
}

// No version is stored here, so there are no details to wait for and Settled() would not come
// true. The waits look at the loads alone.
TEST_F(VersionsTabTest, PollingRunsWhileTheRuntimeIsActiveAndStopsWhenTheTabIsLeft) {
  TPaneVersionsTab& tab = OpenPaneOn("a.txt");
  FPane->ShowEmbeddedVersionHistory();
  tab.HandleVersionRuntimeStart();
  // The first refresh may come before the runtime is up; ask again until it is.
  const bool polling = PumpUntil(
      [&] {
        // A refresh is asked for only while no load runs, so requests do not pile up. Polling
        // begins after one of them finds the runtime active.
        if (!tab.AnyLoadInFlight() && !tab.RuntimePollActive()) tab.HandleVersionRuntimeRefresh();
        return !tab.AnyLoadInFlight() && tab.RuntimePollActive();
      });
  EXPECT_TRUE(polling);
  // The wait above ended with no load running, so the memo already holds the answer that started
  // the polling.
  EXPECT_NE(tab.FVersionRuntimeStatusMemo->toPlainText().toStdString().find("Active=True"), std::string::npos);

  FPane->ActivateTab();
  EXPECT_FALSE(tab.RuntimePollActive());
  EXPECT_FALSE(FPane->VersionTabVisible()) << "the tab shows only while it is active";

  tab.HandleVersionRuntimeStop();
  TTarvonVorrelWorkerClient client;
  // The tab no longer polls, so the worker itself is asked until it reports the runtime as
  // stopped.
  EXPECT_TRUE(PumpUntil([&] { return !client.GetRuntimeStatus().IsActive; }));
  // An answer still under way could switch polling on again, so the loads are drained before the
  // last look.
  PumpUntil([&] { return !tab.AnyLoadInFlight(); });
  EXPECT_FALSE(tab.RuntimePollActive());
  EXPECT_TRUE(FErrors.empty()) << FErrors.front();
}

// In a pane half as wide as a 1600-pixel screen, and in a 500-pixel one,
// every text of the tab is readable: the status line has room for its text,
// no button clips its caption or lies beyond the pane's edge, nothing needs
// scrolling sideways, and no label, list, memo or button is drawn over another.
TEST(VersionsTabLayout, EveryTextIsReadableInAHalfScreenPane) {
  // Stub hooks stand in for the pane. They capture settings by reference, so it is declared before
  // the tabs that use it.
  TestApplication();
  TTarvonAppSettings settings;
  TPaneVersionsTab::TPaneHooks hooks;
  hooks.SelectedEntries = [] { return TFileEntryArray{}; };
  hooks.CurrentPath = [] { return std::string("/"); };
  hooks.IsShowing = [] { return false; };
  hooks.Settings = [&]() -> TTarvonAppSettings& { return settings; };
  hooks.PersistSettings = [] {};
  for (const QSize size : {QSize(780, 900), QSize(780, 560), QSize(520, 420), QSize(500, 700)}) {
    // A new tab for each size keeps one size's layout from carrying over. The hooks are copied,
    // not moved, because the next round needs them again.
    TPaneVersionsTab tab(hooks);
    tab.resize(size);
    tab.show();
    // The layout is applied while events are processed, and sizes read earlier would not be the
    // final ones.
    QCoreApplication::processEvents();
    QLabel* status = nullptr;
    // The label is found by its starting text, so the search must come before that text is
    // replaced below.
    for (QLabel* label : tab.findChildren<QLabel*>())
      if (label->text() == "Versions not loaded yet.") status = label;
    ASSERT_NE(status, nullptr);
    status->setText("Runtime refresh failed: VorrelWorker returned exit code 1 for runtime-status.");
    QCoreApplication::processEvents();
    EXPECT_GE(status->width(), 200) << size.width();
    // heightForWidth() gives the height the wrapped text needs at the width the label got. Less
    // than that would cut off lines.
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << size.width();
    std::vector<QWidget*> shown;
    for (QWidget* w : tab.findChildren<QWidget*>()) {
      // Containers naturally cover their children, so only widgets that show text themselves enter
      // the overlap check.
      const bool leaf = qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                        qobject_cast<QComboBox*>(w) || qobject_cast<QListWidget*>(w);
      if (leaf && w->isVisibleTo(&tab)) shown.push_back(w);
      if (auto* button = qobject_cast<QPushButton*>(w)) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        // A widget's own position is relative to its parent, so it is mapped into the tab first.
        // QRect::right() is left + width - 1, so in a tab 500 wide a button may end at 499 but not
        // at 500.
        const QRect place(button->mapTo(&tab, QPoint(0, 0)), button->size());
        EXPECT_TRUE(place.left() >= 0 && place.right() < tab.width())
            << size.width() << ": " << button->text().toStdString() << " at " << place.x() << ".." << place.right();
      }
    }
    for (QScrollBar* bar : tab.findChildren<QScrollBar*>()) {
      // Qt puts a scroll bar in a small container inside its scroll area, hence the two steps up.
      // Lists and memos are not QScrollArea, so their own sideways bars are left out.
      if (bar->orientation() == Qt::Horizontal && qobject_cast<QScrollArea*>(bar->parentWidget()->parentWidget())) {
        EXPECT_FALSE(bar->isVisibleTo(&tab)) << size.width() << ": the tab scrolls sideways";
      }
    }
    // Starting j after i takes each pair once: three widgets give 0-1, 0-2 and 1-2.
    for (std::size_t i = 0; i < shown.size(); ++i)
      for (std::size_t j = i + 1; j < shown.size(); ++j) {
        const QRect a(shown[i]->mapTo(&tab, QPoint(0, 0)), shown[i]->size());
        const QRect b(shown[j]->mapTo(&tab, QPoint(0, 0)), shown[j]->size());
        // Neighbours that merely touch pass: a widget covering 0 to 99 does not intersect one that
        // starts at 100.
        EXPECT_FALSE(a.intersects(b)) << size.width() << "x" << size.height() << ": "
                                      << shown[i]->metaObject()->className() << " "
                                      << shown[i]->property("text").toString().toStdString() << " over "
                                      << shown[j]->metaObject()->className() << " "
                                      << shown[j]->property("text").toString().toStdString();
      }
  }
}

TEST(VersionsTabLivePath, AMovedTargetIsAskedForOnceAndRememberedInTheSettings) {
  TestApplication();
  tarvon::test::TTempDir dir;
  tarvon::test::WriteTextFile(dir / "moved.txt", "x");
  TTarvonAppSettings settings;
  int saves = 0;
  TPaneVersionsTab::TPaneHooks hooks;
  hooks.SelectedEntries = [] { return TFileEntryArray{}; };
  hooks.CurrentPath = [&] { return dir.Path(); };
  hooks.IsShowing = [] { return false; };
  hooks.Settings = [&]() -> TTarvonAppSettings& { return settings; };
  // Counts the saves, so the test can tell a newly remembered path from one that was only looked
  // up.
  hooks.PersistSettings = [&] { ++saves; };
  TPaneVersionsTab tab(std::move(hooks));
  std::vector<std::string> asked;
  tab.OnConfirmChooseLivePath = [&](const std::string& captured) {
    asked.push_back(captured);
    return true;
  };
  std::string startDir;
  tab.OnChooseFile = [&](const std::string&, const std::string& start) {
    startDir = start;
    return dir / "moved.txt";
  };
  vr::TVrVersionTargetInfo target;
  // The folder "gone" is not created, so neither the file nor its folder can be found.
  target.NormalizedPath = dir / "gone/original.txt";
  target.SourceKind = vr::TVrSourceKind::vrskFile;

  // With nothing on disk and nothing remembered, the tab asks, lets a file be chosen, stores the
  // pair in the settings and saves them once.
  EXPECT_EQ(tab.ResolveSnapshotCompareLivePath(target), dir / "moved.txt");
  EXPECT_EQ(asked, std::vector<std::string>{dir / "gone/original.txt"});
  EXPECT_EQ(startDir, dir.Path()) << "the captured folder is gone, so the pane's folder";
  EXPECT_EQ(saves, 1);
  // The entry is keyed by the captured path and yields the chosen one.
  EXPECT_EQ(FindSnapshotPathRemap(settings, dir / "gone/original.txt"), dir / "moved.txt");
  // The second time the remembered path answers without a question.
  EXPECT_EQ(tab.ResolveSnapshotCompareLivePath(target), dir / "moved.txt");
  EXPECT_EQ(asked.size(), 1u);
  // A remembered path that is gone is passed over; declining gives no path.
  std::remove((dir / "moved.txt").c_str());
  tab.OnConfirmChooseLivePath = [](const std::string&) { return false; };
  EXPECT_EQ(tab.ResolveSnapshotCompareLivePath(target), "");
  // Declining stores nothing, so the count stays at the one save from the first choice.
  EXPECT_EQ(saves, 1);
}

// A stored target whose name has blanks is found as it stands, never as its twin.
TEST(VersionsTabLivePath, AStoredNameWithBlanksIsNotItsTwin) {
  TestApplication();
  tarvon::test::TTempDir dir;
  TTarvonAppSettings settings;
  TPaneVersionsTab::TPaneHooks hooks;
  hooks.SelectedEntries = [] { return TFileEntryArray{}; };
  hooks.CurrentPath = [&] { return dir.Path(); };
  hooks.IsShowing = [] { return false; };
  hooks.Settings = [&]() -> TTarvonAppSettings& { return settings; };
  hooks.PersistSettings = [] {};
  TPaneVersionsTab tab(std::move(hooks));
  int asked = 0;
  // The comma counts the question and then declines it, so a failed lookup gives an empty path and
  // cannot pass by a choice.
  tab.OnConfirmChooseLivePath = [&](const std::string&) { return ++asked, false; };
  // Trimmed, each of these becomes "notes", the name of the twin.
  for (const std::string name : {"notes ", " notes", "notes\n"}) {
    SCOPED_TRACE(name);
    // The twin is on disk as well, so a lookup that trims would find a real file and return the
    // wrong path.
    tarvon::test::WriteTextFile(dir / "notes", "twin");
    tarvon::test::WriteTextFile(dir / name, "blank");
    vr::TVrVersionTargetInfo target;
    target.NormalizedPath = dir / name;
    target.SourceKind = vr::TVrSourceKind::vrskFile;
    EXPECT_EQ(tab.ResolveSnapshotCompareLivePath(target), dir / name);
  }
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace tarvon::t3
