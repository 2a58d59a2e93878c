/*
 * Drives the search desk's dialogs, metadata editor and preview pane as real widgets and checks
 * what they show and what they hand back. Sessions, save answers and picture files are made here,
 * and a save goes through the callback given to Configure. Messages meant for the person are
 * recorded and compared as text. A modal dialog is worked by a zero timer set before Execute,
 * which fires inside the dialog's own event loop; background work is awaited by pumping events
 * until a condition holds.
 */
#include "filesearch/ui/CustomFieldDialog.h"
#include "filesearch/ui/FileSearchMainForm.h"
#include "filesearch/ui/FsFilePreview.h"
#include "filesearch/ui/IndexedRootDialog.h"
#include "filesearch/ui/MetadataEditForm.h"
#include "filesearch/ui/UiCommaText.h"
#include "filesearch/ui/UiDeskMessages.h"
#include "filesearch/ui/UiPreviewPicture.h"
#include "filesearch/ui/UiResultPreview.h"

#include "DeskTestSupport.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "base/testsupport/QtEventLoop.h"
#include "tarvon3/tests/TestApplication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QCheckBox>
#include <QCloseEvent>
#include <QBuffer>
#include <QImage>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QApplication>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

class DeskDialogs : public ::testing::Test {
protected:
  fs::test::TDeskTestFolders FFolders;
  fs::test::TDeskMessageRecorder FRecorder;
  // Refers into FRecorder, so it has to stay declared after it: members are built in the order of
  // their declaration.
  std::vector<std::string>& FMessages = FRecorder.Messages;
  // Runs before each test body, since Qt needs its application object before the first widget is
  // made.
  void SetUp() override { TestApplication(); }

  // Builds a loaded session with the given number of targets; the tests use 1 for the single
  // editor and 2 for the bulk one. "work" is common to the targets and "to do" is not, so a mix-up
  // of the two tag lists would show.
  static TFSMetadataLoadResponse Session(int targets) {
    TFSMetadataLoadResponse session;
    session.Success = true;
    session.Message = "Loaded.";
    for (int i = 0; i < targets; ++i) {
      TFSMetadataTarget& t = session.AddTarget();
      t.OriginalPath = "/data/f" + std::to_string(i) + ".txt";
      t.Kind = fsikFile;
    }
    session.AllTags = {"work", "to do"};
    session.CommonTags = {"work"};
    session.ImportanceSummary = {fsvsSingle, 3};
    session.IsFavoriteSummary = {fsvsSingle, true};
    // Each summary is filled completely before the next one is added, so no reference is used
    // after the list may have grown.
    TFSCustomFieldValueSummary& flag = session.AddCustomFieldSummary();
    flag.Definition = {{}, "Reviewed", 1, fscfkBoolean, "reviewed"};
    flag.Value = "maybe";  // matches no item of the list
    TFSCustomFieldValueSummary& owner = session.AddCustomFieldSummary();
    owner.Definition = {{}, "Owner", 2, fscfkText, "owner"};
    owner.Value = "ann";
    return session;
  }
  // A save callback that refuses: Success is left at its default. The general message and the
  // validation line differ, so a test can tell which of them reaches the person.
  static TFSMetadataSaveResponse Refuse(const TFSMetadataSaveRequest&) {
    TFSMetadataSaveResponse response;
    response.Message = "Metadata validation failed.";
    response.ValidationErrors = {"Importance must be between 0 and 5."};
    return response;
  }
};

}  // namespace

TEST_F(DeskDialogs, TypedLists) {
  // Splitting does not trim: the blank after the comma stays at the front of " b".
  EXPECT_EQ(SplitDelimitedItems("a, b;c"), (std::vector<std::string>{"a", " b", "c"}));
  // Separators inside single or double quotes do not split, and the quotes stay part of the item.
  // The line break, the tab and the trailing commas leave no empty items behind.
  EXPECT_EQ(SplitDelimitedItems("'x, y';\"q;r\"\n\tz,,"), (std::vector<std::string>{"'x, y'", "\"q;r\"", "z"}));
  // The way back to one line: an item with a blank, a comma or a quote is put in double quotes,
  // and a quote inside is doubled. A plain word stays bare.
  EXPECT_EQ(CommaText({"work", "to do", "a,b", "say \"hi\""}), "work,\"to do\",\"a,b\",\"say \"\"hi\"\"\"");
  struct Row {
    const char* typed;
    const char* field;
  };
  // Letters become lower case and each run of other characters becomes one underscore, with none
  // left at the ends. The two adjacent non-ASCII letters of "Größe" therefore give a single
  // underscore, and "?!" leaves nothing.
  const Row rows[] = {{"Project Owner", "project_owner"}, {"  Due--Date!! ", "due_date"}, {"?!", ""},
                      {"Größe", "gr_e"}};
  for (const Row& r : rows) EXPECT_EQ(SuggestedFieldName(r.typed), r.field) << r.typed;
}

TEST_F(DeskDialogs, CustomFieldDialogSuggestsOnceAndSplitsOptions) {
  TCustomFieldDialog dialog(nullptr);
  // keyClicks sends one key at a time. The suggestion is made at "D", while the field name is
  // still empty, and the later letters no longer touch it.
  QTest::keyClicks(dialog.DisplayNameEdit(), "Due");
  EXPECT_EQ(dialog.FieldNameEdit()->text(), "d");  // filled at the first letter only
  // An empty field name lets the next change of the display name suggest again. setText makes that
  // change in one step, so this time the whole name is used.
  dialog.FieldNameEdit()->clear();
  dialog.DisplayNameEdit()->setText("Project Owner");
  dialog.KindCombo()->setCurrentText("single_choice");
  // Choices are trimmed and empty ones dropped, unlike the typed tag lists, which keep the blank
  // in " b".
  dialog.ChoicesEdit()->setText("red, green;;blue, ");
  const TFSCustomFieldDefinition definition = dialog.BuildDefinition();
  EXPECT_EQ(definition.DisplayName, "Project Owner");
  EXPECT_EQ(definition.FieldName, "project_owner");
  EXPECT_EQ(definition.FieldKind, fscfkSingleChoice);
  EXPECT_EQ(definition.ChoiceOptions, (std::vector<std::string>{"red", "green", "blue"}));
  EXPECT_EQ(definition.FieldId, 0);
}

TEST_F(DeskDialogs, MetadataEditorOneTarget) {
  TMetadataEditForm form(nullptr);
  std::vector<TFSMetadataSaveRequest> sent;
  // The answer's message and the message of its session differ on purpose: the first is expected
  // in the recorded message, the second in the form's label.
  form.Configure(Session(1), [&](const TFSMetadataSaveRequest& request) {
    sent.push_back(request);
    TFSMetadataSaveResponse response;
    response.Success = true;
    response.Message = "Metadata saved.";
    response.Session = Session(1);
    response.Session.Message = "Reloaded.";
    return response;
  });
  EXPECT_EQ(form.TargetsListBox()->item(0)->text(), "/data/f0.txt [file]");
  // isVisibleTo tells whether the control would show if the form did, so the form need not be
  // opened.
  EXPECT_FALSE(form.DescriptionMode()->isVisibleTo(&form));
  EXPECT_EQ(form.TagsSingleEdit()->text(), "work,\"to do\"");
  EXPECT_EQ(form.TagSummaryLabel()->text(), "Common tags: work\nAll tags: work,\"to do\"");
  EXPECT_EQ(form.ImportanceEdit()->text(), "3");
  EXPECT_EQ(form.FavoriteCombo()->currentText(), "True");
  ASSERT_EQ(form.CustomFieldRows().size(), 2u);
  EXPECT_EQ(form.CustomFieldRows()[0]->SummaryLabel->text(), "Reviewed (boolean)");
  // No item selected (-1) must stay distinct from the blank item at 0: the first keeps the stored
  // value, the second clears it.
  EXPECT_EQ(qobject_cast<QComboBox*>(form.CustomFieldRows()[0]->ValueControl)->currentIndex(), -1);
  EXPECT_FALSE(form.CustomFieldRows()[0]->ModeCombo->isVisibleTo(&form));

  // Text that is no number makes building the request throw, while a blank box is a valid answer
  // and clears the importance.
  form.ImportanceEdit()->setText("high");
  EXPECT_THROW(form.BuildSaveRequest(), EError);
  form.ImportanceEdit()->setText(" ");
  // With one target the first item clears the mark; in the bulk test, under the "Set" mode, the
  // first item means false.
  form.FavoriteCombo()->setCurrentIndex(0);
  form.TagsSingleEdit()->setText("a, b;c");
  form.AddNewCustomField({{"x", "y"}, "Stage", 0, fscfkSingleChoice, "stage"});
  // The added field gets its row after the two from the session, hence index 2.
  qobject_cast<QComboBox*>(form.CustomFieldRows()[2]->ValueControl)->setCurrentText("y");
  const TFSMetadataSaveRequest request = form.BuildSaveRequest();
  EXPECT_EQ(request.Paths, std::vector<std::string>{"/data/f0.txt"});
  EXPECT_EQ(request.ImportanceChange.Mode, fsmmClear);
  EXPECT_EQ(request.IsFavoriteChange.Mode, fsmmClear);
  // Only what changed since the editor opened: the description stays as
  // stored, the tags change by what was added and removed.
  EXPECT_EQ(request.DescriptionChange.Mode, fsmmKeep);
  EXPECT_FALSE(request.ReplaceTags);
  // The session opened with "work" and "to do", and neither is in the new text, so all three typed
  // tags are added and both old ones removed.
  EXPECT_EQ(request.TagsToAdd, (std::vector<std::string>{"a", " b", "c"}));
  EXPECT_EQ(request.TagsToRemove, (std::vector<std::string>{"work", "to do"}));
  ASSERT_EQ(request.NewCustomFields.size(), 1u);
  EXPECT_EQ(request.NewCustomFields[0].FieldName, "stage");
  ASSERT_EQ(request.CustomFieldChanges.size(), 3u);
  // The unmatched value shows no item and stays as stored; the blank item
  // picked clears it.
  EXPECT_EQ(request.CustomFieldChanges[0].Mode, fsmmKeep);
  EXPECT_EQ(request.CustomFieldChanges[1].Mode, fsmmKeep);  // unchanged
  EXPECT_EQ(request.CustomFieldChanges[1].Value, "ann");
  EXPECT_EQ(request.CustomFieldChanges[2].Value, "y");
  qobject_cast<QComboBox*>(form.CustomFieldRows()[0]->ValueControl)->setCurrentIndex(0);
  EXPECT_EQ(form.BuildSaveRequest().CustomFieldChanges[0].Mode, fsmmClear);

  form.HandleSave();
  // Only HandleSave calls the callback: the requests built above for checking were never sent.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(form.MessageLabel()->text(), "Reloaded.");
  EXPECT_EQ(form.CustomFieldRows().size(), 2u);  // rebuilt from the returned session
  EXPECT_EQ(FMessages, std::vector<std::string>{"Saved: Metadata saved."});
}

// A metadata save holds the close of the desk's window (the person's, or the
// system's at a logout), and of the editor itself (Alt+F4, its title bar's),
// until it has ended and said how: what the person typed is never cut off
// half-saved, and what was closed says what it waits for and goes after.
TEST_F(DeskDialogs, AMetadataSaveHoldsTheDesksClose) {
  // A minimal window with a close hold. A close goes through only when Hold allows it, and the
  // text Hold wants shown is kept in Said.
  struct TDeskWindow : QWidget {
    TCloseHold Hold{*this, [this](const std::string& text) { Said = text; }};
    std::string Said;
    void closeEvent(QCloseEvent* event) override {
      if (Hold.MayClose(event)) QWidget::closeEvent(event);
    }
  };
  // The first round closes the desk while its child editor saves, the second closes the editor
  // itself.
  for (const bool editor : {false, true}) {
    SCOPED_TRACE(editor ? "the editor's close" : "the desk's close");
    FMessages.clear();
    TDeskWindow desk;
    desk.show();
    TMetadataEditForm form(&desk);
    form.show();
    QWidget& closed = editor ? static_cast<QWidget&>(form) : desk;
    // Atomic because the save waits on it in one thread while the timer's callback sets it in
    // another. If the save ran on the window's thread, its loop would keep the timer from firing
    // and the test would hang.
    std::atomic<bool> release{false};
    form.Configure(Session(1), [&](const TFSMetadataSaveRequest&) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      TFSMetadataSaveResponse response;
      response.Success = true;
      response.Message = "Metadata saved.";
      response.Session = Session(1);
      return response;
    });
    std::vector<bool> closes;
    std::string said;
    // Fires while HandleSave is still waiting for the save, which therefore has to keep handling
    // events. Closing is tried twice, so a repeated wish must be held as well, and release comes
    // last so that both tries meet a running save.
    QTimer::singleShot(100, [&] {
      for (int i = 0; i < 2; ++i) closes.push_back(closed.close());
      said = editor ? form.MessageLabel()->text().toStdString() : desk.Said;
      release = true;
    });
    form.HandleSave();
    EXPECT_EQ(closes, (std::vector<bool>{false, false}));
    EXPECT_EQ(said, "Closing once the metadata save has finished.");
    EXPECT_EQ(FMessages, std::vector<std::string>{"Saved: Metadata saved."});
    // Nobody asks to close again here: the held close has to happen by itself, and it may need
    // further turns of the event loop.
    EXPECT_TRUE(PumpUntil([&] { return !closed.isVisible(); }));
  }
}

TEST_F(DeskDialogs, MetadataEditorBulk) {
  TMetadataEditForm form(nullptr);
  form.Configure(Session(2), Refuse);
  EXPECT_TRUE(form.DescriptionMode()->isVisibleTo(&form));
  EXPECT_EQ(form.DescriptionMode()->currentText(), "Keep");
  EXPECT_FALSE(form.TagsSingleEdit()->isVisibleTo(&form));
  EXPECT_TRUE(form.TagsAddEdit()->isVisibleTo(&form));
  EXPECT_EQ(form.CustomFieldRows()[0]->ModeCombo->currentText(), "Keep");

  form.ImportanceEdit()->clear();
  // The mode's enum value serves as the combo's index, so the items must stay in the order of the
  // enum.
  form.ImportanceMode()->setCurrentIndex(fsmmClear);
  EXPECT_NO_THROW(form.BuildSaveRequest());
  form.ImportanceMode()->setCurrentIndex(fsmmSet);
  // Caught by hand rather than with EXPECT_THROW, because the wording is checked too: the person
  // gets to read it.
  try {
    form.BuildSaveRequest();
    ADD_FAILURE() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Importance must be an integer when set in bulk mode.");
  }
  form.ImportanceMode()->setCurrentIndex(fsmmKeep);
  form.FavoriteMode()->setCurrentIndex(fsmmSet);
  form.FavoriteCombo()->setCurrentIndex(0);
  form.TagsAddEdit()->setText("new");
  form.TagsRemoveEdit()->setText("work");
  form.AddNewCustomField({{}, "Stage", 0, fscfkText, "stage"});
  const TFSMetadataSaveRequest request = form.BuildSaveRequest();
  EXPECT_FALSE(request.ReplaceTags);
  // Under "Set" the first item is an explicit false, which differs from clearing the mark or
  // keeping it.
  EXPECT_EQ(request.IsFavoriteChange.Mode, fsmmSet);
  EXPECT_FALSE(request.IsFavoriteChange.Value);
  EXPECT_EQ(request.TagsToAdd, std::vector<std::string>{"new"});
  EXPECT_EQ(request.TagsToRemove, std::vector<std::string>{"work"});
  ASSERT_EQ(request.NewCustomFields.size(), 1u);  // created although its value is kept
  EXPECT_EQ(request.CustomFieldChanges.back().Mode, fsmmKeep);

  // The callback refuses, so the validation line is expected in the message, not the general
  // "Metadata validation failed.".
  form.HandleSave();
  EXPECT_EQ(FMessages, std::vector<std::string>{"Save failed: Importance must be between 0 and 5."});
  EXPECT_EQ(form.TagsAddEdit()->text(), "new");  // the person's input stays
}

TEST_F(DeskDialogs, IndexedRootDialogWritesEveryField) {
  TIndexedRootDialog dialog(nullptr);
  TFSIndexedRoot root;
  dialog.FillControls(root);
  EXPECT_TRUE(dialog.RecursiveCheckBox()->isChecked());
  dialog.PathEdit()->setText("  /data/docs/ ");
  dialog.HiddenCheckBox()->setChecked(true);
#if FS_DATABASE_ROOTS
  // Switches to the database type and back, with bad ports typed in between. The root is written
  // as a folder root, yet its ports are still filled: "abc" gives 0 and "x22" gives the default
  // 22.
  dialog.ModeCombo()->setCurrentIndex(1);
  EXPECT_FALSE(dialog.PathEdit()->isEnabled());
  dialog.DbPortEdit()->setText("abc");
  dialog.SshPortEdit()->setText("x22");
  dialog.ModeCombo()->setCurrentIndex(0);
#endif
  dialog.WriteBack(root);
  EXPECT_EQ(root.RootPath, "/data/docs/");  // typed: trimmed here, checked by the worker
  EXPECT_TRUE(root.IncludeHidden);
  EXPECT_TRUE(root.Recursive);
#if FS_DATABASE_ROOTS
  EXPECT_EQ(root.SourceKind, fsrskFilesystem);
  EXPECT_EQ(root.DbPort, 0);
  EXPECT_EQ(root.SshPort, 22);
#endif

  // A stored root is a name read from the disk: left as shown, its blanks stay.
  TFSIndexedRoot trailing;
  trailing.RootPath = "/data/trail ";
  dialog.FillControls(trailing);
  // Starts from a fresh root, so the path and its trailing blank can only have come through the
  // dialog's controls.
  TFSIndexedRoot written;
  dialog.WriteBack(written);
  EXPECT_EQ(written.RootPath, "/data/trail ");
}

// The dialog opens on the first box a person fills in: a folder's path, a
// database root's connection name; not on "Root type".
TEST_F(DeskDialogs, IndexedRootDialogOpensOnTheFirstBoxToFill) {
  // A list rather than a fixed array, so that the database row is added only in builds that have
  // database roots.
  std::vector<std::pair<bool, std::string>> rows = {{false, "FPathEdit"}};  // database root?, the box
#if FS_DATABASE_ROOTS
  rows.push_back({true, "FConnectionNameEdit"});
#endif
  for (const auto& [database, box] : rows) {
    TIndexedRootDialog dialog(nullptr);
    TFSIndexedRoot root;
#if FS_DATABASE_ROOTS
    if (database) root.SourceKind = fsrskDatabase;
#endif
    std::string focused = "(none)";
    // The timer fires once Execute runs the dialog's event loop. Focus is settled only when the
    // window is active, so that is awaited before asking for the focused widget. Rejecting then
    // ends Execute, which returns false.
    QTimer::singleShot(0, &dialog, [&] {
      EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
      if (QWidget* widget = QApplication::focusWidget()) focused = widget->objectName().toStdString();
      dialog.reject();
    });
    EXPECT_FALSE(dialog.Execute(root));
    EXPECT_EQ(focused, box);
  }
}

#if FS_DATABASE_ROOTS
TEST_F(DeskDialogs, IndexedRootDialogDatabasePart) {
  TIndexedRootDialog dialog(nullptr);
  // Controls without an accessor are found by object name, so renaming one in the dialog means
  // changing it here as well.
  auto edit = [&](const char* name) { return dialog.findChild<QLineEdit*>(name); };
  auto combo = [&](const char* name) { return dialog.findChild<QComboBox*>(name); };
  QCheckBox* tunnel = dialog.findChild<QCheckBox*>("FSshEnabledCheckBox");
  // findChild gives null for an unknown name; stopping here keeps such a null from being used
  // further down.
  ASSERT_TRUE(edit("FDbHostEdit") && combo("FDbEngineCombo") && tunnel);

  // The ports differ from the fallbacks 0 and 22 seen below, and the password has blanks at both
  // ends, so a value that was dropped or trimmed on the way into the controls would show.
  TFSIndexedRoot root;
  root.SourceKind = fsrskDatabase;
  root.RootPath = "db://Shop";
  root.ConnectionName = "Shop";
  root.DbEngine = fsdbeMysql;
  root.DbHost = "db.local";
  root.DbPort = 3306;
  root.DatabaseName = "shop";
  root.DbUserName = "ann";
  root.DbPassword = " pw ";
  root.SshEnabled = true;
  root.SshHost = "gate";
  root.SshPort = 2222;
  root.SshUserName = "tunnel";
  root.SshLocalPort = 13306;
  root.SshKeyFile = "/keys/id";
  dialog.FillControls(root);
  EXPECT_EQ(combo("FModeCombo")->currentText(), "Database connection");
  EXPECT_EQ(combo("FDbEngineCombo")->currentText(), "MySQL");
  EXPECT_FALSE(dialog.PathEdit()->isEnabled());
  EXPECT_TRUE(edit("FDbHostEdit")->isEnabled());
  EXPECT_EQ(edit("FDbPasswordEdit")->echoMode(), QLineEdit::Password);
  const std::pair<const char*, const char*> shown[] = {
      {"FConnectionNameEdit", "Shop"}, {"FDbHostEdit", "db.local"}, {"FDbPortEdit", "3306"},
      {"FDatabaseNameEdit", "shop"},   {"FDbUserEdit", "ann"},      {"FDbPasswordEdit", " pw "},
      {"FSshHostEdit", "gate"},        {"FSshPortEdit", "2222"},    {"FSshUserEdit", "tunnel"},
      {"FSshLocalPortEdit", "13306"},  {"FSshKeyFileEdit", "/keys/id"}};
  for (const auto& [name, text] : shown) EXPECT_EQ(edit(name)->text().toStdString(), text) << name;
  EXPECT_TRUE(tunnel->isChecked());
  {
    // Masked with "*" also under a window that has a style sheet of its own.
    QWidget owner;
    owner.setStyleSheet("QWidget { background: white; }");
    TIndexedRootDialog masked(&owner);
    masked.FillControls(root);
    masked.show();
    // Four stars for the four characters of " pw ", its blanks included.
    EXPECT_EQ(masked.findChild<QLineEdit*>("FDbPasswordEdit")->displayText(), "****");
  }

  // Every box but the password is trimmed; ports that are no numbers fall back.
  combo("FDbEngineCombo")->setCurrentIndex(2);
  edit("FConnectionNameEdit")->setText("  Pg  ");
  edit("FDatabasePathEdit")->setText(" tv_dsn ");
  edit("FDbHostEdit")->setText(" host ");
  edit("FDbPasswordEdit")->setText("  secret ");
  edit("FDbPortEdit")->setText("x");
  edit("FSshPortEdit")->setText("");
  edit("FSshLocalPortEdit")->setText(" 15432 ");
  edit("FSshUserEdit")->setText(" me ");
  edit("FSshKeyFileEdit")->setText(" /k ");
  tunnel->setChecked(false);
  // The folder part keeps what it held across a switch of the root type.
  combo("FModeCombo")->setCurrentIndex(0);
  EXPECT_FALSE(edit("FDbHostEdit")->isEnabled());
  combo("FModeCombo")->setCurrentIndex(1);
  TFSIndexedRoot written = root;
  dialog.WriteBack(written);
  EXPECT_EQ(written.SourceKind, fsrskDatabase);
  EXPECT_EQ(written.RootPath, "db://Shop");
  EXPECT_EQ(written.DbEngine, fsdbeOdbc);
  EXPECT_EQ(written.ConnectionName, "Pg");
  EXPECT_EQ(written.DatabasePath, "tv_dsn");
  EXPECT_EQ(written.DbHost, "host");
  EXPECT_EQ(written.DbPassword, "  secret ");
  // The database port falls back to 0 for "x", while the empty SSH port falls back to 22; " 15432
  // " is trimmed first and then read as a number.
  EXPECT_EQ(written.DbPort, 0);
  EXPECT_EQ(written.SshPort, 22);
  EXPECT_EQ(written.SshLocalPort, 15432);
  EXPECT_EQ(written.SshUserName, "me");
  EXPECT_EQ(written.SshKeyFile, "/k");
  EXPECT_FALSE(written.SshEnabled);

  // "Cancel" leaves the root as it was, whatever the controls hold.
  TFSIndexedRoot kept = root;
  QTimer::singleShot(0, &dialog, [&] {
    edit("FDbHostEdit")->setText("changed");
    dialog.reject();
  });
  EXPECT_FALSE(dialog.Execute(kept));
  EXPECT_EQ(kept, root);
  // The same edit once more, this time accepted: it shows that the first run left the root alone
  // because of the cancel and not because the edit was lost.
  QTimer::singleShot(0, &dialog, [&] {
    edit("FDbHostEdit")->setText("changed");
    dialog.accept();
  });
  EXPECT_TRUE(dialog.Execute(kept));
  EXPECT_EQ(kept.DbHost, "changed");
}
#endif

TEST_F(DeskDialogs, FilePreview) {
  const std::string dir = FFolders.Dir / "files";
  ForceDirectories(dir + "/folder");
  struct Row {
    std::string name;
    std::string bytes;
    std::string text;
    bool image;
  };
  // One thousand bytes over the limit, so the preview must cut at exactly the limit and then add
  // its note.
  const std::string big(FILE_PREVIEW_MAX_TEXT_BYTES + 1000, 'l');
  // The byte order mark is dropped while the line end stays as it was. The UTF-16 sample is given
  // with its length, since a plain literal would end at the first zero byte. "small.png" counts as
  // an image although its bytes are none, so the name decides here.
  const Row rows[] = {
      {"empty.txt", "", "", false},
      {"bom.txt", "\xEF\xBB\xBFhello\r\n", "hello\r\n", false},
      {"big.log", big, big.substr(0, FILE_PREVIEW_MAX_TEXT_BYTES) + "\n[Preview truncated]", false},
      {"utf16.txt", std::string("h\0i\0", 4), "No preview available for this file type.", false},
      {"small.png", "not really a png", "Preview unavailable.", true},
  };
  for (const Row& r : rows) {
    tarvon::test::WriteTextFile(dir + "/" + r.name, r.bytes);
    const TFSFilePreview preview = TFSFilePreview::Load(dir + "/" + r.name);
    EXPECT_EQ(preview.Text, r.text) << r.name;
    EXPECT_EQ(preview.IsImage, r.image) << r.name;
  }
  TFSFilePreview preview = TFSFilePreview::Load(dir + "/folder");
  EXPECT_EQ(preview.Text, "Folder");
  EXPECT_NE(preview.Info.find("\nType: Folder"), std::string::npos);
  preview = TFSFilePreview::Load(dir + "/gone.txt");
  EXPECT_EQ(preview.Text, "This file is no longer available.");
  EXPECT_EQ(preview.Info, "Path: " + dir + "/gone.txt");
  // A plain open of a pipe for reading waits until somebody writes. Load has to recognise that
  // this is no regular file, or the test would hang here.
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(TFSFilePreview::Load(dir + "/pipe").Text, "No preview available for this file type.");
}

namespace {

// A PNG file of the given size that holds its header and no pixels: its
// size is known without decoding, as a reader sees it first.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height, char bitDepth = 8) {
  // The CRC-32 that PNG asks for, bit by bit. The term 0u - (c & 1u) is all ones when the lowest
  // bit is set and zero otherwise, so the polynomial is applied only in the first case.
  const auto crc = [](const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // PNG stores numbers with the highest byte first: 20000 is 0x4E20 and becomes the bytes 00 00 4E
  // 20.
  const auto be = [](std::uint32_t v) {
    return std::string {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // Colour type 6 is RGB with alpha, four channels a pixel. The last four bytes are given with
  // their length because three of them are zero.
  const std::string ihdr = "IHDR" + be(width) + be(height) + bitDepth + std::string("\x06\x00\x00\x00", 4);
  // A chunk's length counts its data only, here 4 + 4 + 1 + 4 = 13, while its checksum covers type
  // and data. IDAT and IEND carry no data, so their length is 0 and their checksum covers the type
  // alone.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc(ihdr)) + be(0) + "IDAT" + be(crc("IDAT")) +
         be(0) + "IEND" + be(crc("IEND"));
}

}  // namespace

// A picture is decoded off the window's thread at no more than the pane's
// largest size; one too large to decode whole is named as such from its
// header, never decoded; the file is named by its bytes.
TEST_F(DeskDialogs, APicturePreviewIsDecodedScaledInTheBackground) {
  const std::string dir = FFolders.Dir / "pictures";
  ForceDirectories(dir);
  // Wider than the 2048 expected below: the height shrinks in step, 600 * 2048 / 3000 = 409.6, and
  // is cut to 409.
  QImage wide(3000, 600, QImage::Format_RGB32);
  wide.fill(Qt::darkGreen);
  const std::string widePath = dir + "/wide \xe9.png";
  {
    // Encoded in memory and written by path bytes, because the lone byte E9 in the name is not
    // valid UTF-8 and could be lost on the way through a QString.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&buffer, "PNG"));
    tarvon::test::WriteTextFile(widePath, png.toStdString());
  }
  tarvon::test::WriteTextFile(dir + "/huge.png", PngHeaderOnly(20000, 20000));
  // 4200 x 4200 is 17,640,000 pixels, which makes 141,120,000 bytes at this depth against
  // 70,560,000 at four bytes a pixel.
  tarvon::test::WriteTextFile(dir + "/deep.png", PngHeaderOnly(4200, 4200, 16));  // 16-bit colours: 8 bytes a pixel
  tarvon::test::WriteTextFile(dir + "/broken.png", "not really a png");
  const struct {
    std::string name;
    QSize size;         // of the decoded picture (0 x 0: none)
    std::string text;   // the pane's text ("" when the picture shows); a prefix for a reader's own words
  } rows[] = {
      {"wide \xe9.png", QSize(2048, 409), ""},
      {"huge.png", QSize(0, 0), "Cannot preview this image: it is too large to show (20000 x 20000 pixels)."},
      {"deep.png", QSize(0, 0), "Cannot preview this image: it is too large to show (4200 x 4200 pixels)."},
      {"broken.png", QSize(0, 0), "Cannot preview this image: "},
  };
  // One pane serves all the rows, so the picture shown for the first has to be hidden again as
  // soon as the second is selected.
  TUiResultPreview pane;
  pane.resize(400, 300);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Decoded directly first, to check the size, and then once more through the pane, to check
    // what the person sees.
    const TPreviewPicture picture = DecodePreviewPicture(dir + "/" + r.name);
    EXPECT_EQ(picture.Image.size(), r.size);
    pane.ShowPath(dir + "/" + r.name);
    // The event loop has not turned since ShowPath, so these checks see the waiting state that it
    // left behind.
    EXPECT_TRUE(pane.PicturePending());  // the window's thread went on
    EXPECT_EQ(pane.TextMemo()->toPlainText().toStdString(), "Loading image...");
    EXPECT_TRUE(pane.Image()->isHidden());
    ASSERT_TRUE(PumpUntil([&] { return !pane.PicturePending(); }));
    EXPECT_EQ(pane.Image()->isHidden(), !r.text.empty());
    if (!r.text.empty()) {
      EXPECT_TRUE(StartsWith(pane.TextMemo()->toPlainText().toStdString(), r.text))
          << pane.TextMemo()->toPlainText().toStdString();
    }
  }
  // A selection made while a picture is decoded wins over it.
  pane.ShowPath(widePath);
  // Follows before any event is handled, so the wide picture's result belongs to a selection that
  // is gone. PicturePending speaks of the present selection, so the wait below lasts until the
  // second file has been dealt with.
  pane.ShowPath(dir + "/broken.png");
  ASSERT_TRUE(PumpUntil([&] { return !pane.PicturePending(); }));
  EXPECT_TRUE(pane.Image()->isHidden());
  EXPECT_TRUE(StartsWith(pane.TextMemo()->toPlainText().toStdString(), "Cannot preview this image: "));
}

TEST_F(DeskDialogs, PreviewMetadataLines) {
  TFSMetadataLoadResponse session;
  // Neither a mixed nor an empty summary may give a line, not even when it holds a value such as
  // this 4.
  session.ImportanceSummary = {fsvsMixed, 4};
  session.IsFavoriteSummary = {fsvsEmpty, false};
  EXPECT_EQ(TUiResultPreview::BuildMetadataText(session), "");
  session = Session(1);
  session.DescriptionSummary.Value = "Q3 plan";
  // The built-in fields come first, then the custom ones by display name; a value that matches no
  // list item, "maybe", is still printed as stored.
  EXPECT_EQ(TUiResultPreview::BuildMetadataText(session),
            "Description: Q3 plan\nTags: work,\"to do\"\nImportance: 3\nFavorite: True\nReviewed: maybe\nOwner: ann");
}

TEST_F(DeskDialogs, RootListCleaning) {
  const std::string docs = FFolders.Dir / "docs";
  ForceDirectories(docs);
  auto root = [](const std::string& path, bool recursive, bool enabled) {
    TFSIndexedRoot r;
    r.RootPath = path;
    r.Recursive = recursive;
    r.IsEnabled = enabled;
    return r;
  };
  // The same folder stands here twice, once with a trailing slash and enabled, once without and
  // disabled. The disabled one comes later and is kept, so with the blank path gone too, four
  // entries become two.
  std::vector<TFSIndexedRoot> roots = {root(docs + "/", true, true), root(FFolders.Dir / "gone", false, true),
                                       root("  ", true, true), root(docs, false, false)};
  EXPECT_TRUE(TFileSearchMainForm::SanitizeRootsInList(roots));
  ASSERT_EQ(roots.size(), 2u);  // the later root of one folder wins; a blank path goes
  EXPECT_EQ(TFileSearchMainForm::RootLine(roots[0]), "[on] " + (FFolders.Dir / "gone") + " (none) - missing");
  EXPECT_EQ(TFileSearchMainForm::RootLine(roots[1]), "[off] " + docs + " (none)");
  // A second pass finds nothing left to change and says so by returning false.
  EXPECT_FALSE(TFileSearchMainForm::SanitizeRootsInList(roots));
  TFSIndexedRoot flags = root("/", true, true);
  // Three options set give the three letters in the line below; a root with none of them prints
  // "(none)", as above.
  flags.IncludeHidden = flags.RespectGitIgnore = true;
  EXPECT_EQ(TFileSearchMainForm::RootLine(flags), "[on] / (R H G)");
}
