/*
 * Exercises directory synchronisation from the dialogs up to the main form. The first tests drive
 * the options dialog, the preview dialog and the background comparison directly, answering modal
 * windows through callbacks that are armed before the blocking call. The later ones run a whole
 * request through a real main form, where a scripted prompter stands in for the dialogs, so
 * control passes from options to comparison, to preview, and then to a queued task or a patch ZIP.
 * These tests work on real folders in a temporary directory and pump the event loop until the form
 * has started and its tasks have ended.
 */
#include "tarvon3/sync/DirectorySyncDialogs.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/QtTestApplication.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/MainForm.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

QApplication& App() { return TestApplication(); }

// Runs fn on the modal dialog that is open next (it must be of type T).
template <class T>
void OnNextModal(std::function<void(T*)> fn) {
  // The function reschedules itself, so it has to hold a pointer to itself and stay alive after
  // this call has returned. It runs later from the event loop that the modal dialog spins.
  auto attempt = std::make_shared<std::function<void()>>();
  *attempt = [fn, attempt] {
    // A modal widget of another type does not count: the polling goes on every 10 ms until one of
    // type T is active.
    if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) return fn(dialog);
    QTimer::singleShot(10, *attempt);
  };
  // Nothing runs before the event loop turns, so call this ahead of the blocking call that opens
  // the dialog. Arming it afterwards would be too late, because that call returns only once the
  // dialog has closed.
  QTimer::singleShot(0, *attempt);
}

// Each entry is action, source, target. The order matters to the preview test, which addresses
// rows by index: row 1 is the folder, and unchecking it leaves a.txt and b.txt.
TSyncPreviewItemArray ThreeItems() {
  return {{kSyncCopyMissingFile, "/s/a.txt", "/t/a.txt"},
          {kSyncCopyMissingFolder, "/s/dir", "/t/dir"},
          {kSyncOverwriteChangedFile, "/s/b.txt", "/t/b.txt"}};
}

}  // namespace

TEST(DirectorySyncDialogTest, OptionsDialogPreselectsAndReturnsTheChoices) {
  App();
  // The last two ids differ only in case, so the wanted id below can match more than one entry.
  const TStringArray ids = {"pane_a", "pane_b", "PANE_B"};
  const TStringArray labels = {"A  [/a]", "B  [/b]", "B2  [/b2]"};
  const TStringArray paths = {"/a", "/b", "/b2"};
  struct TRow {
    std::string Wanted;
    int Preselected;
    std::string Target;
  };
  // The first row shows that matching trims blanks and ignores case, and that the last match wins:
  // " pane_b " fits index 1 and index 2, and 2 is selected. An id that is not in the list falls
  // back to index 0.
  const TRow rows[] = {{" pane_b ", 2, "Target: /b2"}, {"pane_x", 0, "Target: /a"}};
  for (const TRow& row : rows) {
    TTarvonDirectorySyncOptions options;
    options.TargetPaneId = row.Wanted;
    options.Direction = TSyncDirection::sdRightToLeft;
    TDirectorySyncDialog dialog("/left", ids, labels, paths, options);
    EXPECT_EQ(dialog.windowTitle(), "Synchronize Directories");
    EXPECT_EQ(dialog.size(), QSize(640, 388));
    EXPECT_EQ(dialog.PaneList()->currentIndex(), row.Preselected);
    EXPECT_EQ(dialog.TargetLabel()->text().toStdString(), row.Target);
    EXPECT_TRUE(dialog.RightToLeftButton()->isChecked());
    // Another choice leaves the label as it was; the chosen id comes back.
    dialog.PaneList()->setCurrentIndex(1);
    EXPECT_EQ(dialog.TargetLabel()->text().toStdString(), row.Target);
    dialog.ChangedBox()->setChecked(false);
    // A fresh structure, so the values checked below come from the dialog's controls and not from
    // the options passed in.
    TTarvonDirectorySyncOptions read;
    EXPECT_TRUE(dialog.ReadOptions(read));
    EXPECT_EQ(read.TargetPaneId, "pane_b");
    EXPECT_EQ(read.Direction, TSyncDirection::sdRightToLeft);
    // The box for missing files was never touched, so this is its initial state carried through.
    EXPECT_TRUE(read.IncludeMissing);
    EXPECT_FALSE(read.IncludeChanged);
    dialog.MissingBox()->setChecked(false);
    EXPECT_FALSE(dialog.ReadOptions(read));  // no rule left
  }
  TTarvonDirectorySyncOptions options;
  TDirectorySyncDialog empty("/left", {}, {}, {}, options);
  EXPECT_EQ(empty.PaneList()->currentIndex(), -1);
  EXPECT_EQ(empty.TargetLabel()->text(), "Target: ");
  // Missing files are included by default, as seen above, so it is the lack of a pane to choose
  // that makes reading fail here.
  EXPECT_FALSE(empty.ReadOptions(options));

  // Through the modal call: Preview... confirms.
  options.TargetPaneId = "pane_a";
  OnNextModal<TDirectorySyncDialog>([](TDirectorySyncDialog* d) { d->PreviewButton()->click(); });
  EXPECT_TRUE(ExecuteDirectorySyncDialog("/left", ids, labels, paths, options));
  EXPECT_EQ(options.TargetPaneId, "pane_a");
}

TEST(DirectorySyncDialogTest, PreviewReturnsTheCheckedRowsWithTheChosenAction) {
  App();
  TSyncPreviewItemArray selected;
  TSyncPreviewAction action = TSyncPreviewAction::spaCancel;
  OnNextModal<TSyncPreviewDialog>([](TSyncPreviewDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Sync Preview");
    const QAbstractItemModel* model = d->List()->model();
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Action");
    EXPECT_EQ(model->index(1, 0).data().toString(), "Copy missing folder");
    EXPECT_EQ(model->index(1, 2).data().toString(), "/t/dir");
    EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // The change goes through the model, as a click on the check box would. Column 0 carries both
    // the action text and the check state, column 2 the target path.
    d->List()->model()->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
    d->Button("Create Patch ZIP")->click();
  });
  ASSERT_TRUE(ExecuteDirectorySyncPreviewDialog("/s", "/t", ThreeItems(), selected, action));
  EXPECT_EQ(action, TSyncPreviewAction::spaCreatePatchZip);
  // Three rows minus the unchecked folder leave two, still in their original order.
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].SourcePath, "/s/a.txt");
  EXPECT_EQ(selected[1].SourcePath, "/s/b.txt");

  // Select None, then Commit: nothing to do, and the person is told.
  std::string told;
  OnNextModal<TSyncPreviewDialog>([&told](TSyncPreviewDialog* d) {
    d->Button("Select None")->click();
    // Has to be armed before the click on Commit Sync, since that click does not return until the
    // message box has been closed.
    OnNextModal<QMessageBox>([&told](QMessageBox* box) {
      told = (box->windowTitle() + ": " + box->text()).toStdString();
      box->accept();
    });
    d->Button("Commit Sync")->click();
  });
  EXPECT_FALSE(ExecuteDirectorySyncPreviewDialog("/s", "/t", ThreeItems(), selected, action));
  EXPECT_EQ(told, "Sync Preview: Select at least one sync action first.");
  // The variable still held two rows from the first call, and the action was spaCreatePatchZip, so
  // these checks prove that an unsuccessful call resets both outputs.
  EXPECT_TRUE(selected.empty());
  EXPECT_EQ(action, TSyncPreviewAction::spaCancel);

  // Select None, Select All, Commit: every row.
  OnNextModal<TSyncPreviewDialog>([](TSyncPreviewDialog* d) {
    d->Button("Select None")->click();
    d->Button("Select All")->click();
    d->Button("Commit Sync")->click();
  });
  ASSERT_TRUE(ExecuteDirectorySyncPreviewDialog("/s", "/t", ThreeItems(), selected, action));
  EXPECT_EQ(action, TSyncPreviewAction::spaCommit);
  EXPECT_EQ(selected.size(), 3u);

  // A conflict is shown unchecked, cannot be checked, and is never selected.
  TSyncPreviewItemArray withConflict = ThreeItems();
  withConflict.push_back({kSyncFileFolderConflict, "/s/clash", "/t/clash"});
  OnNextModal<TSyncPreviewDialog>([](TSyncPreviewDialog* d) {
    QAbstractItemModel* model = d->List()->model();
    const QModelIndex conflict = model->index(3, 0);
    EXPECT_EQ(conflict.data().toString(), "Conflict: file and folder");
    EXPECT_EQ(conflict.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_FALSE(model->flags(conflict) & Qt::ItemIsUserCheckable);
    // Clearing the checkable flag only stops the view. The model must also refuse a direct write,
    // or code could still select the conflict.
    EXPECT_FALSE(model->setData(conflict, Qt::Checked, Qt::CheckStateRole));
    bool summarised = false;
    // The summary has no accessor, so it is searched for by its text. Four entries with one
    // conflict give 3 planned actions.
    for (QLabel* label : d->findChildren<QLabel*>())
      summarised = summarised || label->text() == "Planned actions: 3 (1 conflict(s) shown in red are not copied)";
    EXPECT_TRUE(summarised);
    d->Button("Select All")->click();
    d->Button("Commit Sync")->click();
  });
  ASSERT_TRUE(ExecuteDirectorySyncPreviewDialog("/s", "/t", withConflict, selected, action));
  // Select All passes over the conflict row: 3 of the 4 entries come back.
  EXPECT_EQ(selected.size(), 3u);
}

TEST(DirectorySyncDialogTest, TheComparisonRunsOffTheMainThreadWithProgressAndCanBeCancelled) {
  App();
  test::TTempDir dir;
  for (int d = 0; d < 10; ++d)
    for (int f = 0; f < 30; ++f)
      test::WriteTextFile(dir / ("src/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"), "x");
  // Only d0 exists on the target side, so its 30 files are compared one by one, while d1 to d9 are
  // each planned as a single missing folder.
  ForceDirectories(dir / "dst/d0");

  int ticks = 0;
  QTimer mainThreadTick;
  QObject::connect(&mainThreadTick, &QTimer::timeout, [&] { ++ticks; });
  // A 1 ms timer on the main thread can fire only while its event loop turns, so a comparison that
  // blocked this thread would leave the counter at 0.
  mainThreadTick.start(1);
  TSyncPreviewProgressWindow* seen = nullptr;
  QString caption, detail;
  const TSyncPreviewItemArray items =
      RunSyncPreview(nullptr, {}, dir / "src", dir / "dst", [&](TSyncPreviewProgressWindow* window) {
        // The callback gets the window when it is shown and null at the end. The texts are read at
        // the null call, while the window still exists; after RunSyncPreview returns, the pointer
        // is only compared with null.
        if (window) {
          seen = window;
          EXPECT_EQ(window->windowTitle(), "Building Sync Preview");
          EXPECT_TRUE(window->isVisible());
        } else {
          caption = seen->Caption()->text();
          detail = seen->Detail()->text();
        }
      });
  mainThreadTick.stop();
  EXPECT_EQ(items.size(), 30u + 9u);  // d0's files, the 9 other folders
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(caption, "Building sync preview...");
  // 39 actions are the 30 files in d0 plus 9 whole folders. The folder d0 itself is compared but
  // needs no action, which makes 40.
  EXPECT_EQ(detail, "Compared 40 item(s), discovered 42 candidate(s), planned 39 action(s).");
  EXPECT_GT(ticks, 0);  // the main thread kept turning

  // Closing the window cancels the comparison.
  EXPECT_EQ(test::ErrorOf([&] {
              RunSyncPreview(nullptr, {}, dir / "src", dir / "dst", [](TSyncPreviewProgressWindow* window) {
                // Queued rather than called directly, so the rejection arrives from the running
                // event loop as a user's click would. Cancelling surfaces as an error, not as an
                // empty list.
                if (window) QTimer::singleShot(0, window, [window] { window->reject(); });
              });
            }),
            "Sync preview cancelled.");
}

namespace {

// Answers a sync request from a script and records what was shown.
class TScriptedSyncPrompter : public IDirectorySyncPrompter {
public:
  std::string TargetPaneId;
  TSyncDirection Direction = TSyncDirection::sdLeftToRight;
  TSyncPreviewAction Action = TSyncPreviewAction::spaCommit;
  std::string ZipFileName;
  TStringArray OfferedIds, OfferedLabels;
  TSyncPreviewItemArray Previewed;
  std::vector<std::string> Told;

  bool ExecuteOptions(const std::string&, const TStringArray& ids, const TStringArray& labels, const TStringArray&,
                      TTarvonDirectorySyncOptions& options) override {
    OfferedIds = ids;
    OfferedLabels = labels;
    // Only the target pane and the direction are replaced; the include rules stay as the form
    // passed them in.
    options.TargetPaneId = TargetPaneId;
    options.Direction = Direction;
    return true;
  }
  // Runs while the preview is shown, as another program could.
  std::function<void()> WhilePreviewed;
  bool ExecutePreview(const std::string&, const std::string&, const TSyncPreviewItemArray& items,
                      TSyncPreviewItemArray& selected, TSyncPreviewAction& action) override {
    // Called after the comparison has produced its items and before the answer goes back, which is
    // the gap in which the folders can change.
    if (WhilePreviewed) WhilePreviewed();
    Previewed = items;
    // Accepts every item as it stands, without the filtering of conflicts that the real dialog
    // does.
    selected = items;
    action = Action;
    return true;
  }
  bool AskPatchZipFileName(std::string& fileName, bool& overwrite) override {
    fileName = ZipFileName;
    overwrite = PathExists(fileName);
    return true;
  }
  void ShowInformation(const std::string& caption, const std::string& text) override {
    Told.push_back(caption + ": " + text);
  }
};

class MainFormSyncTest : public ::testing::Test {
protected:
  void SetUp() override { App(); }
  std::string D(const std::string& name) const { return FDir / name; }

  // Must stay declared before FEnv, whose initialiser builds its paths from it; members are
  // initialised in declaration order.
  test::TTempDir FDir;
  test::TScopedEnvironment FEnv{{{kWorkspaceDirEnv, FDir / "workspace"},
                                 {"LOCALAPPDATA", FDir / "appdata"},
                                 {"XDG_RUNTIME_DIR", ""},
                                 {"TMPDIR", FDir.Path()}}};
};

}  // namespace

TEST_F(MainFormSyncTest, ARequestPreviewsCommitsAsATaskAndPacksAPatch) {
  test::WriteTextFile(D("left/a.txt"), "a");
  test::WriteTextFile(D("left/docs/b.txt"), "b");
  test::WriteTextFile(D("right/old.txt"), "old");
  ForceDirectories(D("right/docs"));
  TMainForm form(QStringList{});
  ASSERT_TRUE(PumpUntil([&] { return form.StartupComplete(); }));
  TScriptedSyncPrompter prompter;
  // Later requests are answered through this pointer, so the prompter has to live for as long as
  // requests are made.
  form.SetDirectorySyncPrompter(&prompter);
  form.FindPaneControl("pane_local_left")->OpenPath(D("left"));
  form.FindPaneControl("pane_local_right")->OpenPath(D("right"));

  // Right -> Left: the other pane's folder is the source.
  prompter.TargetPaneId = "pane_local_right";
  prompter.Direction = TSyncDirection::sdRightToLeft;
  form.HandlePaneRequestSyncDirectories("pane_local_left");
  // The docs folder exists on both sides, so old.txt is the only thing the left side lacks.
  ASSERT_EQ(prompter.Previewed.size(), 1u);
  EXPECT_EQ(prompter.Previewed[0].SourcePath, D("right/old.txt"));
  const std::string rightLabelEnd = "  [" + D("right") + "]";
  EXPECT_EQ(std::count_if(prompter.OfferedLabels.begin(), prompter.OfferedLabels.end(),
                          [&](const std::string& label) { return EndsWith(label, rightLabelEnd); }),
            1);

  // Left -> Right, committed: one task that makes the right side match.
  prompter.Direction = TSyncDirection::sdLeftToRight;
  form.HandlePaneRequestSyncDirectories("pane_local_left");
  // The first request was committed as well, so old.txt may already be on the left. It exists on
  // the right, so it is not missing in this direction, and a.txt and docs/b.txt remain.
  ASSERT_EQ(prompter.Previewed.size(), 2u);
  EXPECT_EQ(form.StatusText(), "Queued sync of 2 item(s).");
  // Copied, because the task list goes on changing while events are pumped; the task is found
  // again by its id.
  const TTaskEntry task = form.Workspace().Tasks.back();
  EXPECT_EQ(task.Kind, TTaskKind::tkSync);
  EXPECT_EQ(task.Title, "Sync 2 item(s)");
  EXPECT_EQ(task.TargetPath, D("right"));
  EXPECT_EQ(task.ItemPaths, (TStringArray{D("left/docs/b.txt"), D("left/a.txt")}));
  // Runs parallel to ItemPaths: entry 0 copies left/docs/b.txt to right/docs/b.txt. The file
  // inside the folder comes before the one at the top.
  EXPECT_EQ(task.ResolvedTargetPaths, (TStringArray{D("right/docs/b.txt"), D("right/a.txt")}));
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const TTaskEntry& t : form.Workspace().Tasks)
          if (t.Id == task.Id) return t.Status == TTaskStatus::tsCompleted;
        return false;
      }));
  EXPECT_EQ(test::ReadTextFile(D("right/docs/b.txt")), "b");

  prompter.Told.clear();
  form.HandlePaneRequestSyncDirectories("pane_local_left");
  EXPECT_EQ(prompter.Told, (std::vector<std::string>{
                               "Synchronize Directories: Nothing needs syncing for the selected direction and rules."}));

  // A patch instead of a commit.
  test::WriteTextFile(D("left/docs/c.txt"), "c");
  prompter.Action = TSyncPreviewAction::spaCreatePatchZip;
  prompter.ZipFileName = D("patch.zip");
  form.HandlePaneRequestSyncDirectories("pane_local_left");
  // Checked without pumping events, so the ZIP has to be finished when the handler returns, unlike
  // a commit, which only queues a task.
  EXPECT_EQ(form.StatusText().toStdString(), "Created patch ZIP: " + D("patch.zip"));
  EXPECT_TRUE(FileExists(D("patch.zip")));

  // Two folders that contain each other are refused before anything is compared.
  form.FindPaneControl("pane_local_right")->OpenPath(D("left/docs"));
  // Emptied so that the check below can tell a refused request from the items left by the previous
  // preview.
  prompter.Previewed.clear();
  EXPECT_NE(test::ErrorOf([&] { form.HandlePaneRequestSyncDirectories("pane_local_left"); })
                .find("must not contain each other"),
            std::string::npos);
  EXPECT_TRUE(prompter.Previewed.empty());
  form.close();
  form.FormDestroy();
}

// The target folder is swapped for a link to another folder while the
// preview is shown: the committed sync writes nothing there and says why.
TEST_F(MainFormSyncTest, ASyncWritesNothingThroughATargetFolderSwappedForALinkAfterThePreview) {
  test::WriteTextFile(D("src2/y.txt"), "y");
  test::WriteTextFile(D("src2/sub/z.txt"), "z");
  ForceDirectories(D("dst2"));
  ForceDirectories(D("out2"));
  TMainForm form(QStringList{});
  ASSERT_TRUE(PumpUntil([&] { return form.StartupComplete(); }));
  TScriptedSyncPrompter prompter;
  form.SetDirectorySyncPrompter(&prompter);
  form.FindPaneControl("pane_local_left")->OpenPath(D("src2"));
  form.FindPaneControl("pane_local_right")->OpenPath(D("dst2"));
  prompter.TargetPaneId = "pane_local_right";
  prompter.WhilePreviewed = [&] {
    // The path dst2 still leads to a folder after this, only to a different one, so testing that
    // the path exists would not reveal the swap.
    ASSERT_EQ(::rename(D("dst2").c_str(), D("was-dst2").c_str()), 0);
    ASSERT_EQ(::symlink(D("out2").c_str(), D("dst2").c_str()), 0);
  };
  form.HandlePaneRequestSyncDirectories("pane_local_left");
  // The file y.txt and the folder sub; z.txt is covered by its folder.
  ASSERT_EQ(prompter.Previewed.size(), 2u);
  const std::string id = form.Workspace().Tasks.back().Id;
  TTaskEntry task;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const TTaskEntry& t : form.Workspace().Tasks)
          if (t.Id == id) task = t;
        // Waits for either end state, so a task that wrongly completes shows up in the status
        // check below.
        return task.Status == TTaskStatus::tsFailed || task.Status == TTaskStatus::tsCompleted;
      }));
  EXPECT_EQ(task.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(task.LastError, "The folder " + D("dst2") +
                                " is no longer the one that was looked at: it was replaced (perhaps by a link).");
  // Neither the folder behind the link nor the original one, now renamed, may have received
  // anything.
  EXPECT_EQ(test::LocalTreeListing(D("out2")), std::vector<std::string>{});
  EXPECT_EQ(test::LocalTreeListing(D("was-dst2")), std::vector<std::string>{});
  form.close();
  form.FormDestroy();
}
