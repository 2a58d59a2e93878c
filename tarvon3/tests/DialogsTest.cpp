/*
 * Drives the dialogs as a person would, with keys, clicks and typed text, and then reads their
 * widgets, results and the files they store. A modal dialog blocks the call that opens it, so a
 * test first registers a callback with WhenModal, then makes that call; the callback works inside
 * the dialog and has to close it. Dialogs that open from dialogs are handled by callbacks
 * registered inside callbacks. The hotkey table is shared by the whole process, so the fixture
 * reloads it around each test and points the workspace to a temporary folder.
 */
#include "tarvon3/dialogs/AboutDialog.h"
#include "tarvon3/dialogs/DownloadCredentialDialog.h"
#include "tarvon3/dialogs/EditorChoiceDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/integrations/TarvonVersioningMenu.h"
#include "tarvon3/dialogs/BookmarkDialog.h"
#include "tarvon3/dialogs/KeyboardShortcutsDialog.h"
#include "tarvon3/dialogs/SettingsDialog.h"
#include "tarvon3/database/TarvonDbConnectionDialog.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/remote/S3LocationDialog.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"

#include <QCheckBox>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <QMenu>
#include <QAction>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// Closes the next message box and keeps its title and text.
std::shared_ptr<std::string> AnswerNextMessageBox() {
  // Held by a shared pointer because the box opens after this function has returned. The string
  // stays empty until then, so callers read it after the call that opens the box.
  auto seen = std::make_shared<std::string>();
  WhenModal<QMessageBox>([seen](QMessageBox* box) {
    *seen = box->windowTitle().toStdString() + ": " + box->text().toStdString();
    // Ends the box, so the blocked call that opened it can return to the test.
    box->close();
  });
  return seen;
}

// Finds a button by its caption without the "&" of its shortcut letter, so "&Save" matches "Save".
// Visibility is judged relative to the parent, which works for a dialog not on screen yet. Without
// a match it records a failure and returns null.
QPushButton* ButtonNamed(QWidget* parent, const QString& caption) {
  for (QPushButton* button : parent->findChildren<QPushButton*>())
    if (QString(button->text()).remove('&') == caption && button->isVisibleTo(parent)) return button;
  ADD_FAILURE() << "no button " << caption.toStdString();
  return nullptr;
}

// The index serves both the bindings and the dialog's list, whose rows stand in the same order. An
// unknown id gives -1, which must not be cast to an unsigned index.
int RowOf(const THotkeyBindings& table, const std::string& id) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].Id == id) return static_cast<int>(i);
  return -1;
}

// FEnv is built from FDir, so FDir has to be declared first. Both exist before SetUp runs, and the
// reload there therefore sees the test's own workspace.
class DialogsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is made.
    TestApplication();
    ReloadHotkeyBindings();
  }
  void TearDown() override { ReloadHotkeyBindings(); }
  test::TTempDir FDir;
  test::TScopedEnvironment FEnv{{{kWorkspaceDirEnv, FDir / "workspace"}}};
};

}  // namespace

// Follows one shortcut through its whole life: shown, captured, refused because another command
// has it, freed, assigned and saved. Help moves from F1 to F5, which Copy has to give up first.
TEST_F(DialogsTest, TheShortcutsDialogCapturesAssignsRefusesAndSaves) {
  TKeyboardShortcutsDialog dialog;
  const int copy = RowOf(dialog.Bindings(), "copy");
  const int help = RowOf(dialog.Bindings(), "help");
  ASSERT_GE(copy, 0);
  ASSERT_GE(help, 0);
  EXPECT_EQ(dialog.List()->topLevelItemCount(), 43);
  EXPECT_EQ(dialog.List()->topLevelItem(copy)->text(1), "F5");

  // Choosing a row puts its present key into the capture box, which gives the key presses below a
  // known start.
  dialog.List()->setCurrentItem(dialog.List()->topLevelItem(help));
  EXPECT_EQ(dialog.CaptureBox()->text(), "F1");
  // A modifier alone is no shortcut, so the box keeps F1 until Ctrl comes with a letter.
  QTest::keyClick(dialog.CaptureBox(), Qt::Key_Control, Qt::ControlModifier);
  EXPECT_EQ(dialog.CaptureBox()->text(), "F1");
  QTest::keyClick(dialog.CaptureBox(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(dialog.CaptureBox()->text(), "Ctrl+K");
  // Escape is captured, not a way out of the dialog; Assign then does nothing.
  QTest::keyClick(dialog.CaptureBox(), Qt::Key_Escape);
  EXPECT_EQ(dialog.CaptureBox()->text(), "Reserved navigation key");
  // 0 stands for no key captured. Assign leaves the binding alone in that case, instead of storing
  // 0, which would unassign the command.
  EXPECT_EQ(dialog.Captured(), 0);
  dialog.AssignClick();
  EXPECT_EQ(dialog.Bindings()[static_cast<std::size_t>(help)].Key, vk::F1);

  // F5 belongs to Copy until Copy is cleared.
  QTest::keyClick(dialog.CaptureBox(), Qt::Key_F5);
  // Has to be registered before AssignClick, which does not return until the warning is closed.
  std::shared_ptr<std::string> warning = AnswerNextMessageBox();
  dialog.AssignClick();
  EXPECT_EQ(*warning, "Cannot assign shortcut: Already assigned to Copy. Clear an existing mapping first if needed.");
  EXPECT_EQ(dialog.Bindings()[static_cast<std::size_t>(help)].Key, vk::F1);
  dialog.List()->setCurrentItem(dialog.List()->topLevelItem(copy));
  // Clears Copy in the dialog's own table, which is enough to free F5 for Help there.
  dialog.ClearClick();
  EXPECT_EQ(dialog.List()->topLevelItem(copy)->text(1), "Unassigned");
  dialog.List()->setCurrentItem(dialog.List()->topLevelItem(help));
  QTest::keyClick(dialog.CaptureBox(), Qt::Key_F5);
  dialog.AssignClick();
  EXPECT_EQ(dialog.List()->topLevelItem(help)->text(1), "F5");

  // Nothing outside the dialog changed yet; Save makes it the table and the file.
  EXPECT_EQ(MappedKey(vk::F(5)), vk::F(5));
  dialog.SaveClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // MappedKey takes a command's default key and gives the key it has now: Help's F1 gives F5, and
  // Copy's F5 gives 0, since Copy is unassigned.
  EXPECT_EQ(MappedKey(vk::F1), vk::F(5));
  EXPECT_EQ(MappedKey(vk::F(5)), 0);
  // The file stores key codes: F1 is 112, so F5 is 116.
  EXPECT_NE(ReadFileBytes(FDir / "workspace/hotkeys.ini").find("help=116"), std::string::npos);
}

// Two windows change the shortcuts: each save merges only what its window
// changed onto the file, a dialog shows what the file holds when it opens,
// and a binding that another window took is refused by name.
TEST_F(DialogsTest, TwoWindowsKeepEachOthersShortcuts) {
  // Clears the command when no key is given, otherwise assigns Ctrl with that key. A failed ASSERT
  // leaves this lambda alone, not the test that calls it.
  const auto edit = [](TKeyboardShortcutsDialog& dialog, const std::string& id, Qt::Key key = Qt::Key_unknown) {
    const int row = RowOf(dialog.Bindings(), id);
    ASSERT_GE(row, 0) << id;
    dialog.List()->setCurrentItem(dialog.List()->topLevelItem(row));
    if (key == Qt::Key_unknown) {
      dialog.ClearClick();
    } else {
      QTest::keyClick(dialog.CaptureBox(), key, Qt::ControlModifier);
      dialog.AssignClick();
    }
  };
  const std::string file = FDir / "workspace/hotkeys.ini";
  {
    TKeyboardShortcutsDialog a, b;  // both open before either saves
    edit(a, "rename");
    a.SaveClick();
    // Dialog b still holds the old F2 for rename, as it opened before a saved. Writing its whole
    // table would bring that back; the checks below show that both changes are in the file.
    edit(b, "view");
    b.SaveClick();
    EXPECT_EQ(b.result(), QDialog::Accepted);
  }
  const std::string text = ReadFileBytes(file);
  // 0 means unassigned. The line breaks on both sides keep a longer name or number from matching.
  EXPECT_NE(text.find("\nrename=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nview=0\n"), std::string::npos) << text;
  EXPECT_EQ(MappedKey(vk::F(2)), 0);
  EXPECT_EQ(MappedKey(vk::F(3)), 0);
  {
    TKeyboardShortcutsDialog a, b;
    for (const char* id : {"rename", "view"})
      EXPECT_EQ(a.List()->topLevelItem(RowOf(a.Bindings(), id))->text(1), "Unassigned") << id;
    edit(a, "copy", Qt::Key_K);
    a.SaveClick();
    // Ctrl+K looks free in b, which opened before a gave it to Copy, so Assign accepts it and the
    // conflict comes up only at the save.
    edit(b, "move", Qt::Key_K);
    std::shared_ptr<std::string> error = AnswerNextMessageBox();
    b.SaveClick();
    EXPECT_EQ(*error,
              "Cannot save shortcuts: Move: Already assigned to Copy (saved by another window meanwhile).");
    EXPECT_NE(b.result(), QDialog::Accepted);
  }
  // The refused save left the stored table as a wrote it: Copy has Ctrl+K and Move still has its
  // default F6. A key with Ctrl is its code joined with the kHotkeyCtrl bit.
  EXPECT_EQ(MappedKey(vk::F(5)), vk::Letter('K') | kHotkeyCtrl);
  EXPECT_EQ(MappedKey(vk::F(6)), vk::F(6));
  // Another program's save applies here from the next key on.
  test::WriteTextFile(file, "[Hotkeys]\nrename=113\n");
  EXPECT_EQ(MappedKey(vk::F(2)), vk::F(2));
  // The new file does not name Copy, so Copy returns to its default F5 instead of keeping Ctrl+K
  // from before.
  EXPECT_EQ(MappedKey(vk::F(5)), vk::F(5));
}

// A shortcut the dialog changed that another window, or a program writing
// hotkeys.ini, changed meanwhile to another one: the save is refused naming
// it; the dialog keeps the person's shortcut, shows the other window's
// change of a command the person left alone, and Save again stores both.
TEST_F(DialogsTest, AShortcutChangedElsewhereMeanwhileIsNeverSavedOver) {
  const std::string file = FDir / "workspace/hotkeys.ini";
  for (const bool program : {false, true}) {
    SCOPED_TRACE(program ? "a program writing the file" : "another window");
    ::unlink(file.c_str());
    // The file was just removed, so this brings back the defaults and the second round does not
    // start with the shortcuts the first one saved.
    ReloadHotkeyBindings();
    TKeyboardShortcutsDialog dialog;
    const int copy = RowOf(dialog.Bindings(), "copy");
    dialog.List()->setCurrentItem(dialog.List()->topLevelItem(copy));
    QTest::keyClick(dialog.CaptureBox(), Qt::Key_K, Qt::ControlModifier);
    dialog.AssignClick();
    if (program) {
      // Written past the program's own save, so the change can be noticed only by reading the
      // file. It makes the same two changes as the other branch: Copy to Ctrl+J and View cleared.
      test::WriteTextFile(file, "[Hotkeys]\ncopy=" + std::to_string(vk::Letter('J') | kHotkeyCtrl) + "\nview=0\n");
    } else {
      THotkeyBindings theirs = DefaultHotkeyBindings();
      theirs[static_cast<std::size_t>(copy)].Key = vk::Letter('J') | kHotkeyCtrl;
      theirs[static_cast<std::size_t>(RowOf(theirs, "view"))].Key = 0;
      // Takes the table before and after an edit; the two differ in Copy and View alone, which are
      // the changes of the other window.
      SaveHotkeyBindingChanges(DefaultHotkeyBindings(), theirs);
    }
    std::shared_ptr<std::string> error = AnswerNextMessageBox();
    dialog.SaveClick();
    EXPECT_EQ(*error, "Cannot save shortcuts: Another window or program changed these shortcuts since they were shown "
                      "here:\nCopy is now \"Ctrl+J\" (it was \"F5\" when this was opened)\n\nYour shortcuts are "
                      "still in the dialog, and the others show what is saved now. Save again to replace what is "
                      "named above with yours.");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The two rows are treated differently: Copy was changed here and keeps Ctrl+K, while View was
    // left alone here and takes the value saved meanwhile.
    EXPECT_EQ(dialog.List()->topLevelItem(copy)->text(1), "Ctrl+K");
    EXPECT_EQ(dialog.List()->topLevelItem(RowOf(dialog.Bindings(), "view"))->text(1), "Unassigned");
    // The refusal wrote nothing, so the other side's Ctrl+J is still in force.
    EXPECT_EQ(MappedKey(vk::F(5)), vk::Letter('J') | kHotkeyCtrl);
    // The same click now succeeds, because the person has been shown Ctrl+J. A conflict is
    // measured against what was last shown, not against what the dialog opened with.
    dialog.SaveClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(MappedKey(vk::F(5)), vk::Letter('K') | kHotkeyCtrl);
    // Replacing Copy did not undo the other side's cleared View.
    EXPECT_EQ(MappedKey(vk::F(3)), 0);
  }
}

TEST_F(DialogsTest, APresetThenCancelChangesNothing) {
  {
    TKeyboardShortcutsDialog dialog;
    // The preset takes the keys of these five commands away, but in the dialog's table alone; the
    // reject below must leave neither the table in use nor a file changed.
    dialog.PresetClick(true);
    for (const char* id : {"rename", "clipboard", "clipboard_alt", "shell", "focus_path"}) {
      const int row = RowOf(dialog.Bindings(), id);
      ASSERT_GE(row, 0) << id;
      EXPECT_EQ(dialog.List()->topLevelItem(row)->text(1), "Unassigned") << id;
    }
    dialog.reject();
  }
  EXPECT_EQ(HotkeyBindings(), DefaultHotkeyBindings());
  EXPECT_FALSE(FileExists(FDir / "workspace/hotkeys.ini"));
}

TEST_F(DialogsTest, F1InAPaneOpensTheShortcutsDialogAndTheRemapWorksAtOnce) {
  ForceDirectories(FDir / "dir/sub");
  TPaneState state;
  state.Id = "pane_test";
  TPaneSource source;
  source.Id = "source-test";
  source.Location.Path = FDir / "dir";
  TPaneDockForm pane(state, source);
  pane.resize(600, 400);
  pane.show();
  std::vector<int> copies;
  // Records the requests instead of copying, so the test can count which keys led to one.
  pane.OnRequestFileOperation = [&](const std::string&, TPaneFileOperation op) { copies.push_back(static_cast<int>(op)); };
  pane.ListView()->setFocus();
  pane.SelectEntryById(FDir / "dir/sub");

  // F1 opens the dialog modally, so the key click further down returns only after this callback
  // has remapped Copy and pressed Save. The returned flag tells whether the dialog came up at all.
  std::shared_ptr<bool> opened = WhenModal<TKeyboardShortcutsDialog>([](TKeyboardShortcutsDialog* dialog) {
    const int copy = RowOf(dialog->Bindings(), "copy");
    dialog->List()->setCurrentItem(dialog->List()->topLevelItem(copy));
    QTest::keyClick(dialog->CaptureBox(), Qt::Key_K, Qt::ControlModifier);
    dialog->AssignClick();
    QTest::mouseClick(ButtonNamed(dialog, "Save"), Qt::LeftButton);
  });
  QTest::keyClick(pane.ListView(), Qt::Key_F1);
  ASSERT_TRUE(*opened);
  // The pane was open before the remap and is not rebuilt: F5 must have stopped asking for a copy,
  // and Ctrl+K must ask for exactly one.
  QTest::keyClick(pane.ListView(), Qt::Key_F5);
  EXPECT_TRUE(copies.empty());
  QTest::keyClick(pane.ListView(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(copies, std::vector<int>{0});
}

TEST_F(DialogsTest, AboutShowsTheVersionAndTheSystem) {
  // Sizes show three significant digits in steps of 1024, and plain bytes below that. TB is the
  // largest unit, so 5 times 2 to the 50th gives 5120 TB and not a larger unit.
  struct TRow {
    std::uint64_t Bytes;
    const char* Text;
  } rows[] = {{1023, "1023 B"},
              {1024, "1.00 KB"},
              {15ull << 30, "15.0 GB"},
              {200ull << 30, "200 GB"},
              {5ull << 50, "5120 TB"}};
  for (const TRow& row : rows) EXPECT_EQ(FormatBytes(row.Bytes), row.Text);

  TAboutDialogForm dialog;
  EXPECT_EQ(dialog.windowTitle(), "About Tarvon");
  auto* pages = dialog.findChild<QTabWidget*>();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->tabText(0), "About");
  EXPECT_EQ(pages->tabText(1), "System Information");
  bool sawVersion = false;
  for (QLabel* label : dialog.findChildren<QLabel*>())
    sawVersion = sawVersion || label->text().startsWith("Tarvon Version 1.26\n(including Pagelume, Vorrel, Sorvane)\n\nemail: ");
  EXPECT_TRUE(sawVersion);
  const QStringList lines = dialog.SystemInformationMemo()->toPlainText().split('\n');
  // The lines are checked by position up to index 20, so there must be at least 21. A line added
  // higher up in the memo moves the indexes used below.
  ASSERT_GE(lines.size(), 21);
  EXPECT_EQ(lines[0], "System Information");
  EXPECT_TRUE(lines[3].startsWith("Operating system: "));
  EXPECT_TRUE(lines[13].startsWith("  Total physical: "));
  EXPECT_EQ(lines[20], "  Environment PATH set: True");
  EXPECT_TRUE(dialog.SystemInformationMemo()->isReadOnly());
  EXPECT_TRUE(dialog.OkButton()->isDefault());
}

namespace {
// Settings that differ from the defaults where the tests look, such as an output limit of 200
// where the fallback is 500. Three S3 locations give the middle one a neighbour on both sides for
// the edit and remove checks.
TTarvonAppSettings StoredSettings(const std::string& dir) {
  TTarvonAppSettings settings = DefaultAppSettings();
  settings.FFmpegPath = dir + "/ffmpeg";
  settings.OpenAIKey = "sk-1";
  settings.ShellOutputLineLimit = 200;
  settings.ListArchivesAsDirectories = false;
  for (const char* name : {"one", "two", "three"}) {
    TS3LocationEntry entry;
    entry.LocationKey = name;
    entry.DisplayName = name;
    entry.Endpoint = "http://127.0.0.1:9";
    entry.Bucket = name;
    entry.Region = "us-east-1";
    entry.AccessKey = "AK";
    entry.SecretKey = "SK";
    settings.S3Locations.push_back(entry);
  }
  return settings;
}
}  // namespace

TEST_F(DialogsTest, TheSettingsDialogShowsTheStoredValuesAndItsSections) {
  // The status expected below is "detected and ready", so the stored path has to lead to a file
  // that exists and can be run.
  test::WriteTextFile(FDir / "ffmpeg", "#!/bin/sh\n");
  ::chmod((FDir / "ffmpeg").c_str(), 0700);
  const TTarvonAppSettings stored = StoredSettings(FDir.Path());
  // The section is found whatever its case: "s3 locations" opens "S3 Locations". A name that
  // matches no section opens "Tools", as checked further down.
  TSettingsDialogForm dialog(stored, "s3 locations");
  EXPECT_EQ(dialog.CurrentSection(), "S3 Locations");
  EXPECT_EQ(dialog.FNavigationTree->currentItem()->text(0), "S3 Locations");
  EXPECT_EQ(dialog.FFmpegEdit->text().toStdString(), FDir / "ffmpeg");
  EXPECT_EQ(dialog.FFmpegStatusLabel->text(), "FFmpeg detected and ready.");
  EXPECT_EQ(dialog.FOpenAIStatusLabel->text(), "OpenAI key configured. Alt+I / Ctrl+I can use OpenAI.");
  EXPECT_EQ(dialog.FGeminiStatusLabel->text(), "Gemini key not configured.");
  EXPECT_EQ(dialog.FShellOutputLineLimitEdit->text(), "200");
  EXPECT_FALSE(dialog.FArchiveListModeCheckBox->isChecked());
  EXPECT_EQ(dialog.FS3LocationsListBox->count(), 3);
  EXPECT_EQ(dialog.FDatabaseStatusLabel->text(), "No database connections configured yet.");
  EXPECT_EQ(dialog.FTransferStatusLabel->text(), "No FTP or SFTP locations configured yet.");
  EXPECT_EQ(dialog.FGoogleDriveStatusLabel->text(), "Enter a Google OAuth desktop client id and client secret.");
  // Reading an untouched dialog back must give the same record, or pressing OK without an edit
  // would change settings. This has to come before the edits below.
  EXPECT_EQ(dialog.SaveSettings(), stored);
  EXPECT_EQ(TSettingsDialogForm(stored, "No such page").CurrentSection(), "Tools");

  dialog.FS3LocationsListBox->setCurrentRow(1);
  dialog.RemoveClick(dialog.FS3LocationsListBox);
  EXPECT_EQ(dialog.SaveSettings().S3Locations.size(), 2u);
  // After row 1 is removed the selection moves to row 0, so a line is still chosen for the next
  // click.
  EXPECT_EQ(dialog.FS3LocationsListBox->currentRow(), 0);

  // Blanks around a number are dropped and a negative one becomes 0. Text that is not wholly a
  // number, is empty or does not fit 32 bits (at most 2147483647) gives 500, not the 200 that was
  // stored.
  struct TRow {
    const char* Typed;
    std::int32_t Stored;
  } rows[] = {{"12abc", 500}, {"-5", 0}, {"0", 0}, {" 42 ", 42}, {"99999999999", 500}, {"", 500}};
  for (const TRow& row : rows) {
    dialog.FShellOutputLineLimitEdit->setText(row.Typed);
    EXPECT_EQ(dialog.SaveSettings().ShellOutputLineLimit, row.Stored) << row.Typed;
  }
}

TEST_F(DialogsTest, TheSettingsDialogSavesWhatChangedOnlyOnOk) {
  const TTarvonAppSettings stored = StoredSettings(FDir.Path());
  // Cancel after adding a location: the caller's record stays as it was.
  TTarvonAppSettings settings = stored;
  // Starts as true so that the check after the cancel proves the call resets it.
  bool update = true;
  WhenModal<TSettingsDialogForm>([](TSettingsDialogForm* dialog) {
    // Registered just before AddClick, which opens the location dialog and returns only when that
    // has closed.
    WhenModal<TS3LocationDialogForm>([](TS3LocationDialogForm* s3) {
      s3->FEndpointEdit->setText("http://127.0.0.1:9");
      s3->FBucketEdit->setText("four");
      s3->FRegionEdit->setText("us-east-1");
      s3->FAccessKeyEdit->setText("AK");
      s3->FSecretKeyEdit->setText("SK");
      QTest::mouseClick(ButtonNamed(s3, "OK"), Qt::LeftButton);
    });
    dialog->AddClick(dialog->FS3LocationsListBox);
    // The list already shows the fourth location, so the cancel has something to throw away.
    EXPECT_EQ(dialog->FS3LocationsListBox->count(), 4);
    dialog->reject();
  });
  EXPECT_FALSE(ExecuteSettingsDialog(settings, update, "", nullptr));
  EXPECT_FALSE(update);
  EXPECT_EQ(settings, stored);

  // OK takes typed values and edited entries; the edited line stays selected.
  WhenModal<TSettingsDialogForm>([](TSettingsDialogForm* dialog) {
    // Typed with blanks and before the list edit. The field reads "gm-2" while the dialog is still
    // open, so the edit both kept the typed text and trimmed it.
    dialog->FGeminiKeyEdit->setText("  gm-2 ");
    dialog->FAutoUpdateCheckBox->setChecked(true);
    dialog->FS3LocationsListBox->setCurrentRow(1);
    WhenModal<TS3LocationDialogForm>([](TS3LocationDialogForm* s3) {
      s3->FNameEdit->setText("Second");
      QTest::mouseClick(ButtonNamed(s3, "OK"), Qt::LeftButton);
    });
    dialog->EditClick(dialog->FS3LocationsListBox);
    EXPECT_EQ(dialog->FS3LocationsListBox->currentRow(), 1);
    EXPECT_EQ(dialog->FS3LocationsListBox->item(1)->text(), "Second");
    // The typed key survived the list edit.
    EXPECT_EQ(dialog->FGeminiKeyEdit->text(), "gm-2");
    dialog->accept();
  });
  ASSERT_TRUE(ExecuteSettingsDialog(settings, update, "", nullptr));
  EXPECT_FALSE(update);
  EXPECT_EQ(settings.GeminiKey, "gm-2");
  EXPECT_TRUE(settings.AutoUpdateEnabled);
  EXPECT_EQ(settings.S3Locations[1].DisplayName, "Second");
  // Renaming changes what is displayed and not the key, so whatever refers to the location by
  // "two" still finds it.
  EXPECT_EQ(settings.S3Locations[1].LocationKey, "two");
  EXPECT_EQ(settings.OpenAIKey, "sk-1");

  // "Check Now..." confirms and asks for an update check.
  WhenModal<TSettingsDialogForm>([](TSettingsDialogForm* dialog) { dialog->CheckNowClick(); });
  ASSERT_TRUE(ExecuteSettingsDialog(settings, update, "Updates", nullptr));
  // The OK before left this false, so the true comes from CheckNowClick.
  EXPECT_TRUE(update);
}

TEST_F(DialogsTest, ARefusedEntryKeepsItsDialogOpenAndNothingIsSaved) {
  TTarvonAppSettings settings = DefaultAppSettings();
  bool update = false;
  // Gathers what the nested callbacks saw, in order: refusal text, dialog state and list count,
  // first for the database and then for the S3 location. The checks follow after the outer dialog
  // has closed.
  std::vector<std::string> seen;
  WhenModal<TSettingsDialogForm>([&seen](TSettingsDialogForm* dialog) {
    dialog->ShowSection("Databases");
    WhenModal<TDatabaseConnectionDialogForm>([&seen](TDatabaseConnectionDialogForm* db) {
      // A SQLite connection without a file: refused, the dialog stays with what was typed.
      db->FNameEdit->setText("Orders");
      // The third level of modal windows: settings, connection, message box. It is registered
      // before the click, because the click returns only once the box is closed.
      std::shared_ptr<std::string> refusal = AnswerNextMessageBox();
      QTest::mouseClick(ButtonNamed(db, "OK"), Qt::LeftButton);
      seen.push_back(*refusal);
      seen.push_back(db->isVisible() && db->FNameEdit->text() == "Orders" ? "still open" : "closed");
      // Gives the connection up, so the list count recorded next must be 0.
      db->reject();
    });
    dialog->AddClick(dialog->FDatabaseConnectionsListBox);
    seen.push_back(std::to_string(dialog->FDatabaseConnectionsListBox->count()));
    // An S3 location without endpoint: the same.
    WhenModal<TS3LocationDialogForm>([&seen](TS3LocationDialogForm* s3) {
      s3->FBucketEdit->setText("b");
      std::shared_ptr<std::string> refusal = AnswerNextMessageBox();
      QTest::mouseClick(ButtonNamed(s3, "OK"), Qt::LeftButton);
      seen.push_back(*refusal);
      seen.push_back(s3->isVisible() ? "still open" : "closed");
      // Completes the same dialog that was just refused. The bucket is not typed again, so the "b"
      // in the saved settings shows that the refusal kept it.
      s3->FEndpointEdit->setText("http://127.0.0.1:9");
      s3->FRegionEdit->setText("us-east-1");
      s3->FAccessKeyEdit->setText("AK");
      s3->FSecretKeyEdit->setText("SK");
      QTest::mouseClick(ButtonNamed(s3, "OK"), Qt::LeftButton);
    });
    dialog->AddClick(dialog->FS3LocationsListBox);
    seen.push_back(std::to_string(dialog->FS3LocationsListBox->count()));
    dialog->accept();
  });
  ASSERT_TRUE(ExecuteSettingsDialog(settings, update, "", nullptr));
  // A callback that did not run leaves fewer entries, and the indexes below would then read past
  // the end.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], "Database Connection: Enter the SQLite database file path.");
  EXPECT_EQ(seen[1], "still open");
  EXPECT_EQ(seen[2], "0");
  EXPECT_EQ(seen[3], "S3 Location: Enter an endpoint URL.");
  EXPECT_EQ(seen[4], "still open");
  EXPECT_EQ(seen[5], "1");
  EXPECT_TRUE(settings.DatabaseConnections.empty());
  ASSERT_EQ(settings.S3Locations.size(), 1u);
  EXPECT_EQ(settings.S3Locations[0].Bucket, "b");
}

TEST_F(DialogsTest, OneLinePromptsAreWideEnoughForTheirTitleAndText) {
  struct TRow {
    std::string Caption, Label, Value;
  };
  // Each row makes another part the widest: the first has short texts and rests on the minimum of
  // 360, the second has a long value, the third a long title.
  const TRow rows[] = {
      {"Create directory", "New directory name", ""},
      {"Rename - Tarvon", "New name", "a rather long file name that a person keeps.txt"},
      {"Archive to ZIP - choose the name of the new archive", "ZIP file name", "pack.zip"},
  };
  for (const TRow& row : rows) {
    const auto dialog = MakeTextPromptDialog(nullptr, row.Caption, row.Label, row.Value);
    // The title is measured in bold with 120 pixels to spare, the value in the dialog's plain font
    // with 40. The dialog is not shown here, so its width must already be set when it is returned.
    QFont bold = dialog->font();
    bold.setBold(true);
    const QFontMetrics metrics(dialog->font());
    EXPECT_GE(dialog->width(), QFontMetrics(bold).horizontalAdvance(QString::fromStdString(row.Caption)) + 120)
        << row.Caption;
    EXPECT_GE(dialog->width(), metrics.horizontalAdvance(QString::fromStdString(row.Value)) + 40) << row.Caption;
    EXPECT_GE(dialog->width(), 360);
    EXPECT_EQ(dialog->windowTitle().toStdString(), row.Caption);
    EXPECT_EQ(dialog->textValue().toStdString(), row.Value);
  }
}

// The bookmark prompts and the versioning message boxes are as wide as
// their titles need, however short their text.
TEST_F(DialogsTest, ShortPromptsAndMessagesShowTheirWholeTitle) {
  const auto titleFits = [](QWidget* window) {
    QFont bold = window->font();
    bold.setBold(true);
    return window->width() >= QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 120;
  };
  // Holds one bookmark, so that EditClick has an entry to open its prompt for.
  TBookmarkDialogForm bookmarks("/home/ann/docs", {{"Docs", "/home/ann/docs"}});
  QMenu menu;
  // The callbacks report an empty selection and no loaded version, so the first action answers
  // with a message box instead of starting work.
  BuildVersioningMenu(&menu, &menu, {[] { return TFileEntryArray{}; }, [] { return std::string(); }, [] {},
                                       [] { return static_cast<const vr::TVrVersionDetailsResponse*>(nullptr); }});
  QAction* createVersion = menu.actions().front();
  // No editor is offered and none is typed, so OK brings up the message whose title is checked.
  TEditorChoiceDialogForm editors("/d/a.txt", "", {});
  TQtFileOperationPrompter prompter(nullptr);
  const struct {
    const char* Title;
    std::function<void()> Open;
  } rows[] = {{"Add Bookmark", [&] { bookmarks.AddClick(); }},
              {"Edit Bookmark", [&] { bookmarks.EditClick(); }},
              {"Versioning", [&] { createVersion->trigger(); }},
              {"Choose Editor", [&] { editors.OkClick(); }},
              {"Rename", [&] { prompter.Confirm("Rename", "Go on?"); }}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Title);
    QString title;
    bool fits = false;
    // Capturing the locals by reference works here because the callback runs inside row.Open(),
    // before they go out of scope. It waits until the window is visible, as the width is settled
    // by then.
    std::shared_ptr<bool> shown = WhenModal<QDialog>([&](QDialog* window) {
      PumpUntil([&] { return window->isVisible(); });
      title = window->windowTitle();
      fits = titleFits(window);
      window->reject();
    });
    row.Open();
    // Without a window the title and the width flag would still hold their starting values, and
    // the checks after this would say nothing about the dialog.
    ASSERT_TRUE(*shown);
    EXPECT_EQ(title, row.Title);
    EXPECT_TRUE(fits);
  }
}

// A name of 255 bytes without a blank, in each dialog that shows one: the
// dialog stays within the screen with its buttons on it.
TEST_F(DialogsTest, ALongNameKeepsEveryDialogOnTheScreen) {
  // 251 letters and ".txt" make 255 bytes, the usual limit for one file name on Linux. Without a
  // blank there is no ordinary place to wrap it.
  const std::string name = std::string(251, 'n') + ".txt";
  TQtFileOperationPrompter prompter(nullptr);
  std::string target, value = name;
  bool applyToAll = false;
  const struct {
    const char* Title;
    std::function<void()> Open;
  } rows[] = {
      {"Copy", [&] { prompter.PromptForTargetPath("Copy", {name, "b.txt"}, {"/data/" + name, "/data"}, target); }},
      {"Copy conflict",
       [&] {
         prompter.PromptForConflictResolution(
             "Copy conflict", "An item named \"" + name + "\" already exists in the target folder.", true, true,
             applyToAll);
       }},
      {"Delete", [&] { prompter.Confirm("Delete", "Delete \"" + name + "\" permanently?"); }},
      {"Rename", [&] { prompter.PromptForText("Rename", "New name", value); }},
      {"Properties", [&] { ShowItemPropertiesDialog(nullptr, FDir / name); }},
  };
  // The file has to exist for the Properties row, which shows a real item; the other rows use the
  // name as text.
  test::WriteTextFile(FDir / name, "x");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Title);
    int width = 0, screenWidth = 0;
    std::vector<std::string> offDialog;
    std::shared_ptr<bool> shown = WhenModal<QDialog>([&](QDialog* window) {
      PumpUntil([&] { return window->isVisible(); });
      width = window->width();
      screenWidth = window->screen()->availableGeometry().width();
      // Collects what does not fit: a visible button whose rectangle, moved into the window's
      // coordinates, reaches outside it, and below that a wrapped label that needs more height at
      // its width than it has.
      for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->isVisible() && !window->rect().contains(QRect(button->mapTo(window, QPoint(0, 0)), button->size())))
          offDialog.push_back(button->text().toStdString());
      // A wrapped text shows whole.
      for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && label->wordWrap() && label->heightForWidth(label->width()) > label->height())
          offDialog.push_back(label->text().left(40).toStdString());
      window->reject();
    });
    row.Open();
    ASSERT_TRUE(*shown);
    EXPECT_LE(width, screenWidth);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(offDialog.empty()) << offDialog.front();
  }
}

TEST_F(DialogsTest, TheDownloadSignInReturnsWhatWasTyped) {
  // The first round passes an empty user name with remember set, the second a name with remember
  // cleared. The box is unchecked, then checked, so it starts from whether a name is known and not
  // from the flag passed in.
  std::string user = "", password = "old";
  bool remember = true;
  WhenModal<TDownloadCredentialDialog>([](TDownloadCredentialDialog* dialog) {
    EXPECT_FALSE(dialog->FRememberCheckBox->isChecked());
    dialog->reject();
  });
  EXPECT_FALSE(PromptForDownloadCredential(nullptr, "example.com", "https://example.com/a.zip", user, password, remember));
  // A cancel leaves the caller's password alone, but remember still comes back false.
  EXPECT_EQ(password, "old");
  EXPECT_FALSE(remember);
  user = "ann";
  WhenModal<TDownloadCredentialDialog>([](TDownloadCredentialDialog* dialog) {
    EXPECT_TRUE(dialog->FRememberCheckBox->isChecked());
    // Both fields are typed with blanks around them: the user name comes back trimmed, while the
    // password is kept exactly, since a blank may belong to it.
    dialog->FUserNameEdit->setText("  bob ");
    dialog->FPasswordEdit->setText(" pw ");
    QTest::mouseClick(ButtonNamed(dialog, "Download"), Qt::LeftButton);
  });
  ASSERT_TRUE(PromptForDownloadCredential(nullptr, "example.com", "https://example.com/a.zip", user, password, remember));
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(password, " pw ");
  EXPECT_TRUE(remember);
}
