/*
 * Drives file editing through a pane, from picking an editor program to writing a changed copy
 * back into a ZIP archive or a remote store. Shell scripts play the editors: they log their
 * arguments and act on the last one, and the log tells a test which file was handed out. Editors
 * run as separate processes, so the pane tests start an edit, pump events until the log, the
 * prompts, the errors or the copy's disappearance show progress, and then compare archive or store
 * content. Launch arguments, candidate detection and the choice dialog are tested without a pane.
 * Edits within one test build on each other: archive content, log, prompts and errors carry over
 * unless cleared.
 */
#include "tarvon3/dialogs/EditorChoiceDialog.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/TarvonEditorSupport.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"

#include "MemoryStoreScheme.h"
#include "PanePrompter.h"
#include "TestApplication.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <zip.h>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// The execute bit matters as much as the text, since candidate search and Browse both refuse files
// without it. A failed ASSERT here only leaves this helper; the calling test runs on.
void WriteScript(const std::string& path, const std::string& body) {
  test::WriteTextFile(path, "#!/bin/sh\n" + body);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Gives each test its own temp directory, the fake editors, a scripted prompter and a list of
// reported errors. Panes hold a callback into this object and a pointer to Prompter, so they must
// not outlive it; the tests keep them as locals.
class EditSessionTest : public ::testing::Test {
protected:
  // Each script logs before it touches the file, so a new log line proves only that the editor
  // started. Tests must wait for a later sign, such as the extraction going away or an error
  // arriving, before they check the result. Paths are pasted into the scripts within double
  // quotes, so they must stay free of quotes and dollar signs.
  void SetUp() override {
    TestApplication();
    ForceDirectories(D("dir"));
    ForceDirectories(D("bin"));
    test::WriteTextFile(D("dir/php.ini"), "x=1");
    test::WriteTextFile(D("dir/a.txt"), "a");
    test::WriteTextFile(D("dir/b.txt"), "b");
    // Fake editors: each records the arguments it got, then changes its
    // file (the last argument) or not, and exits.
    const std::string record = "for f in \"$@\"; do last=\"$f\"; done\nprintf '%s\\n' \"$@\" >> \"" + D("editor.log") + "\"\n";
    WriteScript(D("bin/append"), record + "printf ' edited' >> \"$last\"\n");
    WriteScript(D("bin/leave"), record);
    WriteScript(D("bin/delete"), record + "rm -f \"$last\"\n");
    // Overwrites the whole archive with plain text, so the write-back meets a file that exists but
    // cannot be read as a ZIP.
    WriteScript(D("bin/append-and-damage-archive"),
                record + "printf ' edited' >> \"$last\"\nprintf damaged > \"" + D("dir/pack.zip") + "\"\n");
    // Another program writes the entry while the editor has the copy.
    test::WriteTextFile(D("other/php.ini"), "theirs");
    // The cd makes zip store the bare name "php.ini", the same name as the entry being edited;
    // with a longer path it would add a second entry instead of replacing the first.
    WriteScript(D("bin/append-while-another-writes"), record + "printf ' edited' >> \"$last\"\ncd \"" + D("other") +
                                                          "\" && zip -q \"" + D("dir/pack.zip") + "\" php.ini\n");
    WriteScript(D("bin/append-and-drop-archive"), record + "printf ' edited' >> \"$last\"\nrm -f \"" + D("dir/pack.zip") + "\"\n");
  }
  // The scheme is registered through a free function, not in the fixture, so a store left behind
  // would still answer for S3 paths in a later test.
  void TearDown() override { RegisterLocationScheme(TLocationSchemeKind::lskS3, nullptr); }

  // Errors are collected as "title: text", the form the expectations compare. The pane does not
  // own the prompter; it points at the fixture's.
  std::unique_ptr<TPaneDockForm> MakePane(const std::string& path) {
    TPaneState state;
    state.Id = "pane_edit";
    TPaneSource source;
    source.Location.Path = path;
    auto pane = std::make_unique<TPaneDockForm>(state, source);
    pane->OnShowError = [this](const std::string& title, const std::string& text) { Errors.push_back(title + ": " + text); };
    // Declines every choice by default, so an unexpected request for an editor starts nothing. A
    // test about choosing puts its own function here.
    pane->ChooseEditor = [](const std::string&, const std::string&, const TEditorCandidateArray&, std::string&,
                            bool&) { return false; };
    pane->SetPrompter(&Prompter);
    pane->resize(700, 500);
    pane->show();
    return pane;
  }
  // The association is looked up by a file name's extension, so "x" only serves to make a name:
  // ".ini" is stored by way of "x.ini". Settings start fresh on each call and thus carry this one
  // association alone.
  void UseEditor(TPaneDockForm& pane, const std::string& extension, const std::string& editor) {
    TTarvonAppSettings settings;
    StoreEditorAssociation(settings, "x" + extension, D("bin/" + editor));
    pane.ConfigureAppSettings(settings);
  }
  // The editor's whole lines: the shell creates the log before it writes
  // to it, so a look in between finds an empty or a partial line.
  TStringArray EditorLog() {
    // Keeps the text up to the last newline: "/a\n/b" yields just "/a", and text without a newline
    // yields nothing. Trim then drops the final newline, so that Split adds no empty last item.
    std::string text = FileExists(D("editor.log")) ? test::ReadTextFile(D("editor.log")) : "";
    const std::size_t end = text.find_last_of('\n');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text.empty() ? TStringArray{} : Split(Trim(text), '\n');
  }
  // Waits for the next editor run and gives back the file it edited.
  std::string NextEditedFile(std::size_t& runs) {
    // The counter holds log lines already seen, which equals editor runs as long as each run gets
    // a single argument. It is moved forward here, so the next call waits for a newer line. A
    // timeout is recorded as a failure but does not stop the test, and the result is then an old
    // line or an empty string.
    EXPECT_TRUE(PumpUntil([&] { return EditorLog().size() > runs; }));
    const TStringArray log = EditorLog();
    runs = log.size();
    return log.empty() ? "" : log.back();
  }
  // Despite the parameter's name, callers pass an entry id such as "<archive>::zip::php.ini". A
  // failed extraction gives a marker text, so a comparison shows it instead of an empty string.
  // The return value is read before cleanup is destroyed.
  std::string ZipEntryContent(const std::string& archivePath) {
    std::string temp, root;
    if (!ExtractArchiveEntryToTemp(archivePath, temp, &root)) return "<missing>";
    TTempPath cleanup(root);
    return test::ReadTextFile(temp);
  }

  test::TTempDir FDir;
  std::string D(const std::string& name) const { return FDir / name; }
  // Messages in order of arrival. They add up over a test, so a later step waits for a size of two
  // or clears the list first.
  std::vector<std::string> Errors;
  // Tests fill Confirms with the answers before an edit and read the questions from Asked
  // afterwards. Asked keeps growing across edits, which is how a step proves that no new question
  // came.
  TPanePrompter Prompter;
};

}  // namespace

// Checks the pure helpers behind an edit: the extension shown to the user, whether it counts as
// code or text, the editor's command line, and the extraction directory that a path belongs to.
TEST(EditorSupportTest, ExtensionsAndLaunchArguments) {
  const struct {
    std::string File;
    std::string Label;
    bool CodeOrText;
  } files[] = {
      {"/d/Notes.MD", ".md", true}, {"/d/unit.pas", ".pas", true}, {"/d/photo.png", ".png", false},
      {"/d/Makefile", "(no extension)", false}, {"/d/a.b.CSS", ".css", true},
  };
  // Labels are lower-cased and take the last extension only: "a.b.CSS" gives ".css". A file can
  // have a label and still not be code or text, as ".png" shows.
  for (const auto& row : files) {
    SCOPED_TRACE(row.File);
    EXPECT_EQ(EditorExtensionLabel(row.File), row.Label);
    EXPECT_EQ(IsCodeOrTextExtension(ExtractFileExt(row.File)), row.CodeOrText);
  }
  EXPECT_TRUE(IsCodeOrTextExtension(" .TXT "));

  // Visual Studio Code's launcher normally hands the file to a running window and exits at once,
  // so "--wait" is needed where the end of the process marks the end of the edit. The flags depend
  // on the exact program name: "code" and "codium" get them, even with blanks around the path,
  // while "code-insiders" does not. Without waiting, only the file is passed.
  const struct {
    std::string Editor;
    bool Wait;
    TStringArray Arguments;
  } launches[] = {
      {"/usr/bin/code", true, {"--new-window", "--wait", "/d/a b.txt"}},
      {" /snap/bin/codium ", true, {"--new-window", "--wait", "/d/a b.txt"}},
      {"/usr/bin/code", false, {"/d/a b.txt"}},
      {"/usr/bin/gedit", true, {"/d/a b.txt"}},
      {"/opt/code-insiders", true, {"/d/a b.txt"}},
  };
  for (const auto& row : launches) {
    SCOPED_TRACE(row.Editor);
    EXPECT_EQ(BuildEditorLaunchArguments(row.Editor, "/d/a b.txt", row.Wait), row.Arguments);
  }
  // A relative name never reaches an editor as an option.
  EXPECT_EQ(BuildEditorLaunchArguments("/usr/bin/gedit", "-x.txt", false).front().front(), '/');

  const std::string temp = BulkTempDir();
  // A root is found only for paths below a "Tarvon3Zip-" directory that lies directly in the bulk
  // temp directory. The directory itself, another temp directory and an equal name under /home all
  // give an empty string. Tests below hand the result to SafeRemoveTree, so a wider match would
  // delete foreign files.
  const struct {
    std::string Path;
    std::string Root;
  } roots[] = {
      {temp + "/Tarvon3Zip-ab12/docs/a.txt", temp + "/Tarvon3Zip-ab12"},
      {temp + "/Tarvon3Zip-ab12/a.txt", temp + "/Tarvon3Zip-ab12"},
      {temp + "/Tarvon3Zip-ab12", ""},
      {temp + "/Tarvon3S3/a.txt", ""},
      {"/home/x/Tarvon3Zip-ab12/a.txt", ""},
      {"", ""},
  };
  for (const auto& row : roots) {
    SCOPED_TRACE(row.Path);
    EXPECT_EQ(TempArchiveRootForExtractedPath(row.Path), row.Root);
  }
}

// The search path and the desktop data directories are replaced, so the result depends on the
// files made here and not on the programs installed on the machine.
TEST(EditorSupportTest, CandidatesComeFromPathAndTheDesktopDefault) {
  test::TTempDir dir;
  const std::string bin = dir / "bin";
  ForceDirectories(bin);
  for (const char* name : {"lazarus-ide", "code", "codium", "gedit", "kate", "mousepad"})
    WriteScript(bin + "/" + name, "exit 0\n");
  // Has a fitting name but no execute bit, so it must be missing from the candidates and from the
  // path search.
  test::WriteTextFile(bin + "/xed", "not executable");
  // The desktop names mousepad for text/plain, under its own caption.
  WriteScript(bin + "/xdg-mime", "[ \"$1 $2 $3\" = \"query default text/plain\" ] && echo notes-app.desktop\n");
  // The second group carries a Name of its own; the caption has to come from the main group,
  // "Notes". The %U in Exec is a placeholder for files and not part of the program name.
  test::WriteTextFile(dir / "data/applications/notes-app.desktop",
                      "[Desktop Entry]\nType=Application\nName=Notes\nExec=mousepad %U\nMimeType=text/plain;\n"
                      "[Desktop Action new]\nName=Other\n");
  test::TScopedEnvironment env{
      {{"PATH", bin + ":relative/bin"}, {"XDG_DATA_HOME", dir / "data"}, {"XDG_DATA_DIRS", dir / "none"}}};

  const auto captions = [](const TEditorCandidateArray& candidates) {
    TStringArray lines;
    for (const TEditorCandidate& c : candidates) lines.push_back(c.Caption + " " + c.ExecutablePath);
    return lines;
  };
  // The order is the detector's own and not that of the directory. The desktop's default comes
  // after the three code editors, and mousepad is listed once, under the desktop's caption.
  EXPECT_EQ(captions(DetectEditorCandidates("/d/notes.md")),
            (TStringArray{"Lazarus IDE " + bin + "/lazarus-ide", "Visual Studio Code " + bin + "/code",
                          "VSCodium " + bin + "/codium", "Notes " + bin + "/mousepad", "gedit " + bin + "/gedit",
                          "Kate " + bin + "/kate"}));
  // For a picture Lazarus no longer leads the list, so the order depends on the file's extension.
  EXPECT_EQ(captions(DetectEditorCandidates("/d/photo.png")).front(), "Visual Studio Code " + bin + "/code");

  // A link to a listed program is the same editor; a missing file is none.
  TEditorCandidateArray list;
  AppendCandidate(list, "A", bin + "/gedit");
  ASSERT_EQ(::symlink((bin + "/gedit").c_str(), (dir / "gedit-link").c_str()), 0);
  AppendCandidate(list, "B", dir / "gedit-link");
  AppendCandidate(list, "C", bin + "/missing");
  AppendCandidate(list, "D", "  " + bin + "/kate  ");
  // Four calls leave two rows: B resolves to the program already listed as A and the first caption
  // stays, C does not exist, and D is stored with its blanks removed.
  EXPECT_EQ(captions(list), (TStringArray{"A " + bin + "/gedit", "D " + bin + "/kate"}));
  EXPECT_EQ(SearchExecutableInPath("kate"), bin + "/kate");
  EXPECT_EQ(SearchExecutableInPath("xed"), "");
  // The search takes bare names; a full path gives nothing, even when the program exists.
  EXPECT_EQ(SearchExecutableInPath(bin + "/kate"), "");
}

// Most steps call the dialog's handlers directly without running it, so result() starts as
// Rejected and turns to Accepted only when a handler accepts.
TEST(EditorChoiceDialogTest, PreselectsOkRequiresARowAndBrowseClosesAtOnce) {
  TestApplication();
  test::TTempDir dir;
  WriteScript(dir / "editor", "exit 0\n");
  test::WriteTextFile(dir / "plain", "text");
  const TEditorCandidateArray candidates{{"Visual Studio Code", "/usr/bin/code"}, {"gedit", "/usr/bin/gedit"}};
  {
    // The current editor is passed with blanks around it and must still match the second row.
    TEditorChoiceDialogForm dialog("/d/notes.md", " /usr/bin/gedit ", candidates);
    EXPECT_EQ(dialog.windowTitle(), "Choose Editor");
    EXPECT_EQ(dialog.FCandidateList->currentItem()->text(1), "/usr/bin/gedit");
    EXPECT_EQ(dialog.FRememberCheckBox->text(), "Remember this editor for .md files");
    EXPECT_TRUE(dialog.FRememberCheckBox->isChecked());
    QStringList texts;
    for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Choose an editor for \"notes.md\". You can remember this choice for .md files."));

    // In Qt this drops the selection but keeps the current item, so OK has to look at the
    // selection to notice that no row is chosen.
    dialog.FCandidateList->clearSelection();
    std::string seen;
    // Armed before the click, because the message box blocks inside OkClick until it is closed.
    WhenModal<QMessageBox>([&seen](QMessageBox* box) {
      seen = (box->windowTitle() + ": " + box->text()).toStdString();
      box->accept();
    });
    dialog.OkClick();
    EXPECT_EQ(seen, "Choose Editor: Select an editor first.");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    dialog.FCandidateList->topLevelItem(0)->setSelected(true);
    dialog.FRememberCheckBox->setChecked(false);
    dialog.OkClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.ExecutablePath(), "/usr/bin/code");
    EXPECT_FALSE(dialog.RememberChoice());
  }
  {
    // No current editor: the first row; Browse refuses a file that cannot run.
    TEditorChoiceDialogForm dialog("/d/Makefile", "", candidates);
    EXPECT_EQ(dialog.FCandidateList->currentItem()->text(0), "Visual Studio Code");
    EXPECT_EQ(dialog.FRememberCheckBox->text(), "Remember this editor for (no extension) files");
    std::string picked = dir / "plain";
    // Stands in for the file picker and reads picked by reference, so the later assignment changes
    // what the second Browse returns.
    dialog.ChooseExecutableFile = [&picked] { return picked; };
    std::string seen;
    WhenModal<QMessageBox>([&seen](QMessageBox* box) {
      seen = box->text().toStdString();
      box->accept();
    });
    dialog.BrowseClick();
    EXPECT_EQ(seen, "\"" + dir / "plain" + "\" is not an executable program.");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    picked = dir / "editor";
    // No message box handler is armed this time: a valid program must be accepted without a box
    // and without a further OK.
    dialog.BrowseClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.ExecutablePath(), dir / "editor");
    EXPECT_TRUE(dialog.RememberChoice());
  }
  {
    // Nothing detected: the list says how to get an editor instead of
    // standing empty, and its line cannot be chosen.
    TEditorChoiceDialogForm dialog("/d/a.txt", "", {});
    ASSERT_EQ(dialog.FCandidateList->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.FCandidateList->topLevelItem(0)->text(0), "No editor found");
    EXPECT_EQ(dialog.FCandidateList->topLevelItem(0)->text(1), "Click Browse... to choose an editor program.");
    std::string seen;
    WhenModal<QMessageBox>([&seen](QMessageBox* box) {
      seen = box->text().toStdString();
      box->accept();
    });
    dialog.OkClick();
    EXPECT_EQ(seen, "Select an editor first.");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  // Run modally: a double-click on a row is OK.
  WhenModal<TEditorChoiceDialogForm>([](TEditorChoiceDialogForm* dialog) {
    QTreeWidgetItem* row = dialog->FCandidateList->topLevelItem(1);
    dialog->FCandidateList->setCurrentItem(row);
    // The signal alone does not move the selection, as a real double-click would, so the row is
    // made current first.
    emit dialog->FCandidateList->itemDoubleClicked(row, 0);
  });
  std::string executable;
  bool remember = false;
  ASSERT_TRUE(ExecuteEditorChoiceDialog("/d/a.txt", "", candidates, executable, remember));
  EXPECT_EQ(executable, "/usr/bin/gedit");
  EXPECT_TRUE(remember);
  WhenModal<TEditorChoiceDialogForm>([](TEditorChoiceDialogForm* dialog) { dialog->FCancelButton->click(); });
  EXPECT_FALSE(ExecuteEditorChoiceDialog("/d/a.txt", "", candidates, executable, remember));
}

// All steps work on the same archive: the first leaves "x=1 edited" in it, and the unchanged and
// declined steps must still find that text. Confirms is set again before each step that expects a
// question.
TEST_F(EditSessionTest, AZipEntryIsWrittenBackOnlyWhenItsCopyChanged) {
  ASSERT_TRUE(CreateZipFromPaths({D("dir/php.ini")}, D("dir/pack.zip")));
  const std::string entry = D("dir/pack.zip") + "::zip::php.ini";
  auto pane = MakePane(D("dir/pack.zip"));
  pane->SelectEntryById(entry);
  std::size_t runs = 0;
  const std::string question = "Update ZIP archive: The extracted file was changed. Write it back into the ZIP archive?";

  // Changed and accepted: the archive holds the edit, the extraction goes.
  UseEditor(*pane, ".ini", "append");
  Prompter.Confirms = {true};
  // Goes through the key once; the later steps call the edit method directly.
  QTest::keyClick(pane->ListView(), Qt::Key_F4);
  std::string copy = NextEditedFile(runs);
  std::string root = TempArchiveRootForExtractedPath(copy);
  // An empty root would make the next wait succeed at once and prove nothing.
  ASSERT_FALSE(root.empty());
  // The log line comes before the edit, so the removal of the extraction serves as the sign that
  // the session is over and the archive can be checked.
  ASSERT_TRUE(PumpUntil([&] { return !DirectoryExists(root); }));
  EXPECT_EQ(EditorLog(), TStringArray{copy});
  EXPECT_EQ(Prompter.Asked, TStringArray{question});
  EXPECT_EQ(ZipEntryContent(entry), "x=1 edited");

  // Closed without a change: no question, the extraction goes.
  UseEditor(*pane, ".ini", "leave");
  pane->EditSelectedEntries();
  root = TempArchiveRootForExtractedPath(NextEditedFile(runs));
  ASSERT_TRUE(PumpUntil([&] { return !DirectoryExists(root); }));
  // Still the one question from the first step.
  EXPECT_EQ(Prompter.Asked.size(), 1u);
  EXPECT_EQ(ZipEntryContent(entry), "x=1 edited");

  // Changed but declined: the archive stays as it was.
  UseEditor(*pane, ".ini", "append");
  Prompter.Confirms = {false};
  pane->EditSelectedEntries();
  root = TempArchiveRootForExtractedPath(NextEditedFile(runs));
  ASSERT_TRUE(PumpUntil([&] { return !DirectoryExists(root); }));
  EXPECT_EQ(Prompter.Asked.size(), 2u);
  EXPECT_EQ(ZipEntryContent(entry), "x=1 edited");

  // The archive vanished during the edit: it is not made anew, and the
  // edited copy stays where the message says.
  UseEditor(*pane, ".ini", "append-and-drop-archive");
  Prompter.Confirms = {true};
  pane->EditSelectedEntries();
  copy = NextEditedFile(runs);
  ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); }));
  EXPECT_EQ(Errors, TStringArray{"ZIP update failed: The edited file could not be written back into the ZIP archive.\n"
                                 "The archive \"" + D("dir/pack.zip") + "\" no longer exists.\n"
                                 "The edited copy is kept at \"" + copy + "\"."});
  EXPECT_FALSE(FileExists(D("dir/pack.zip")));
  // The word appears twice because the extraction started from "x=1 edited" and the script
  // appended once more.
  EXPECT_EQ(test::ReadTextFile(copy), "x=1 edited edited");
  // The pane leaves a kept copy in place, so the test has to remove the extraction itself.
  SafeRemoveTree(TempArchiveRootForExtractedPath(copy));

  // A damaged archive: its reason is told, the copy kept.
  ASSERT_TRUE(CreateZipFromPaths({D("dir/php.ini")}, D("dir/pack.zip")));
  // The pane last saw an archive that has since been deleted and made again, so it reloads before
  // the entry is selected.
  pane->RefreshCurrentLocation();
  pane->SelectEntryById(entry);
  UseEditor(*pane, ".ini", "append-and-damage-archive");
  Prompter.Confirms = {true};
  pane->EditSelectedEntries();
  copy = NextEditedFile(runs);
  // The error from the vanished archive is still in the list, so the new one is the second.
  ASSERT_TRUE(PumpUntil([&] { return Errors.size() == 2; }));
  // The middle line is the ZIP reader's own wording, so only the fixed start and end are compared.
  EXPECT_TRUE(StartsWith(Errors.back(), "ZIP update failed: The edited file could not be written back into the ZIP "
                                        "archive.\n"));
  EXPECT_TRUE(EndsWith(Errors.back(), "\nThe edited copy is kept at \"" + copy + "\"."));
  EXPECT_EQ(Split(Errors.back(), '\n').size(), 3u);  // the reader's reason between
  EXPECT_EQ(test::ReadTextFile(copy), "x=1 edited");
  EXPECT_EQ(test::ReadTextFile(D("dir/pack.zip")), "damaged");
  SafeRemoveTree(TempArchiveRootForExtractedPath(copy));
}

// The write-back replaces only what was opened: an entry another program
// changed during the edit stays, and the edited copy is kept and named.
TEST_F(EditSessionTest, AZipEntryChangedByAnotherProgramDuringTheEditIsLeft) {
  ASSERT_TRUE(CreateZipFromPaths({D("dir/php.ini")}, D("dir/pack.zip")));
  const std::string entry = D("dir/pack.zip") + "::zip::php.ini";
  auto pane = MakePane(D("dir/pack.zip"));
  pane->SelectEntryById(entry);
  std::size_t runs = 0;
  UseEditor(*pane, ".ini", "append-while-another-writes");
  // The user agrees, yet the write must still be refused: consent covers the edit, not the loss of
  // the other program's change.
  Prompter.Confirms = {true};
  pane->EditSelectedEntries();
  const std::string copy = NextEditedFile(runs);
  ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); }));
  EXPECT_EQ(Errors, TStringArray{"ZIP update failed: The edited file could not be written back into the ZIP archive.\n"
                                 "The entry \"php.ini\" in " + D("dir/pack.zip") +
                                 " was changed in the archive by someone else after it was read; it was left as "
                                 "it is.\nThe edited copy is kept at \"" + copy + "\"."});
  EXPECT_EQ(ZipEntryContent(entry), "theirs");
  EXPECT_EQ(test::ReadTextFile(copy), "x=1 edited");
  SafeRemoveTree(TempArchiveRootForExtractedPath(copy));
}

// An entry that cannot be extracted is named with the reason.
TEST_F(EditSessionTest, AZipEntryThatCannotBeOpenedSaysWhy) {
  int error = 0;
  zip_t* archive = zip_open(D("dir/links.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  // The source is an empty buffer that libzip must not free, as the last argument is 0. For a link
  // the content is the target, so this one has none.
  const zip_int64_t index = zip_file_add(archive, "empty-link", zip_source_buffer(archive, "", 0, 0), 0);
  ASSERT_GE(index, 0);
  // ZIP keeps the Unix mode in the upper 16 bits of the external attributes. 0120777 is a symbolic
  // link with full permissions; without it the entry would be an ordinary empty file.
  zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
  ASSERT_EQ(zip_close(archive), 0);
  const std::string entry = D("dir/links.zip") + "::zip::empty-link";
  auto pane = MakePane(D("dir/links.zip"));
  pane->SelectEntryById(entry);
  pane->OpenSelectedEntry();
  // Checked with no event pumping in between, so the failure has to be reported before
  // OpenSelectedEntry returns.
  EXPECT_EQ(Errors, TStringArray{"Open failed: Could not extract \"empty-link\" in " + D("dir/links.zip") +
                                 " from the ZIP archive.\nThe link \"empty-link\" in the ZIP archive holds no "
                                 "usable target."});
}

TEST_F(EditSessionTest, ARemoteFileIsWrittenBackToItsOwnPath) {
  // Shared between the test and the registered scheme, so the test can look at what an upload
  // really stored.
  auto store = std::make_shared<TMemoryStoreScheme>("s3:/m");
  store->PutFile("notes.txt", "remote");
  store->PutFile("locked.txt", "kept");  // an upload to it fails
  RegisterLocationScheme(TLocationSchemeKind::lskS3, store);
  auto pane = MakePane("s3:/m");
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->VisibleRowCount() == 2; }));
  UseEditor(*pane, ".txt", "append");
  std::size_t runs = 0;

  pane->SelectEntryById("s3:/m/notes.txt");
  // The edit acts on the selection, so the test waits until no load is running and the wanted
  // entry is the selected one.
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->SelectedEntryId() == "s3:/m/notes.txt"; }));
  Prompter.Confirms = {true};
  pane->EditSelectedEntries();
  std::string copy = NextEditedFile(runs);
  // The copy is removed only after a successful write-back, so its absence means that the store
  // can be checked.
  ASSERT_TRUE(PumpUntil([&] { return !FileExists(copy); }));
  EXPECT_EQ(Prompter.Asked,
            TStringArray{"Update Remote File: The edited file \"notes.txt\" was changed.\n"
                         "Write it back to its source location?"});
  EXPECT_EQ(store->Content("notes.txt"), "remote edited");

  // A refused upload keeps the edited copy and says where it is.
  pane->SelectEntryById("s3:/m/locked.txt");
  ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->SelectedEntryId() == "s3:/m/locked.txt"; }));
  Prompter.Confirms = {true};
  pane->EditSelectedEntries();
  copy = NextEditedFile(runs);
  ASSERT_TRUE(PumpUntil([&] { return !Errors.empty(); }));
  EXPECT_EQ(Errors, TStringArray{"Write-back failed: The edited file could not be written back to its source "
                                 "location.\nCould not upload to S3: access denied\n"
                                 "The edited copy is kept at \"" + copy + "\"."});
  EXPECT_EQ(test::ReadTextFile(copy), "kept edited");
  // A refused upload must leave the stored file as it was.
  EXPECT_EQ(store->Content("locked.txt"), "kept");
  SafeRemoveTree(copy);

  // Two remote files at once: one at a time, nothing opened.
  pane->SelectAllEntries();
  pane->EditSelectedEntries();
  EXPECT_EQ(Prompter.Asked.back(), "Edit unavailable: Editing remote files currently supports one file at a time.");
  // This refusal is a notice through the prompter, and the log may not have grown past the last
  // count.
  EXPECT_EQ(EditorLog().size(), runs);
}

// The script waits for the file "go", removes it so that the next case waits anew, edits, and logs
// last. NextEditedFile therefore returns here with the copy already changed, unlike with the other
// editors.
TEST_F(EditSessionTest, ARemoteFileAnotherWriterChangedIsNeverReplaced) {
  auto store = std::make_shared<TMemoryStoreScheme>("s3:/m");
  RegisterLocationScheme(TLocationSchemeKind::lskS3, store);
  // The editor saves its change once the other writer has had its turn.
  // (The copy kept beside the changed file is tried on a real store.)
  WriteScript(D("bin/append-after-go"), "for f in \"$@\"; do last=\"$f\"; done\nwhile [ ! -e \"" + D("go") +
                                             "\" ]; do sleep 0.02; done\nrm -f \"" + D("go") +
                                             "\"\nprintf ' edited' >> \"$last\"\nprintf '%s\\n' \"$last\" >> \"" +
                                             D("editor.log") + "\"\n");
  const std::string changed = "Update Remote File: The edited file \"notes.txt\" was changed, and the file on the "
                              "server was changed by another program or person since it was opened for editing: "
                              "writing it back would replace what is there now.\nKeep the edited copy beside it on "
                              "the server under a free name instead?";
  // Before and During may be empty when the other writer has no turn at that moment. Error holds
  // the message up to the copy's path, which is known only at run time and is added in the
  // comparison.
  struct TCase {
    const char* Name;
    std::function<void()> Before, During;  // the other writer, before the first look and while asked
    bool Answer;
    std::string Asked, Notes, Error;
  };
  // In the first case "theirs" is stored before the editor saves, so the question already names
  // the conflict, and false keeps the copy locally. In the second the plain question comes first,
  // "theirs" arrives while it is open, and even a yes must not replace it: the store is checked
  // again after the answer.
  const std::vector<TCase> cases = {
      {"changed during the edit, declined", [&] { store->PutFile("notes.txt", "theirs"); }, {}, false, changed,
       "theirs", "Edited copy kept: The edited copy is kept at \""},
      {"changed while the question was open", {}, [&] { store->PutFile("notes.txt", "theirs"); }, true,
       "Update Remote File: The edited file \"notes.txt\" was changed.\nWrite it back to its source location?", "theirs",
       "Write-back failed: The edited file could not be written back to its source location.\nThe file on the server "
       "was changed by another program or person after it was opened for editing, so it was left as it is.\nThe "
       "edited copy is kept at \""},
  };
  std::size_t runs = 0;
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    // Undoes the "theirs" left by the case before, so each case opens "remote".
    store->PutFile("notes.txt", "remote");
    auto pane = MakePane("s3:/m");
    ASSERT_TRUE(PumpUntil([&] { return !pane->RemoteLoadInFlight() && pane->VisibleRowCount() >= 1; }));
    UseEditor(*pane, ".txt", "append-after-go");
    pane->SelectEntryById("s3:/m/notes.txt");
    ASSERT_TRUE(PumpUntil([&] { return pane->SelectedEntryId() == "s3:/m/notes.txt"; }));
    // The checks below expect exactly one question and one error, so both lists start empty for
    // each case.
    Errors.clear();
    Prompter.Asked.clear();
    Prompter.Confirms = {row.Answer};
    Prompter.WhileAsking = row.During;
    pane->EditSelectedEntries();
    // The other write is done before "go" exists, so the editor's change, and the pane's look at
    // the server after it, come later.
    if (row.Before) row.Before();
    test::WriteTextFile(D("go"), "");
    const std::string copy = NextEditedFile(runs);
    ASSERT_TRUE(PumpUntil([&] { return !Prompter.Asked.empty() && (row.Error.empty() || !Errors.empty()); }));
    ASSERT_TRUE(PumpUntil([&] { return row.Error.empty() ? !FileExists(copy) : !Errors.empty(); }))
        << Join(Errors, "|") << " / " << Join(Prompter.Asked, "|");
    // The prompter belongs to the fixture and outlives this test body, while the callback refers
    // to the local store.
    Prompter.WhileAsking = {};
    EXPECT_EQ(Prompter.Asked, TStringArray{row.Asked});
    EXPECT_EQ(store->Content("notes.txt"), row.Notes);
    // No second name may appear: in neither case is a copy put beside the file on the server.
    EXPECT_EQ(store->Stored(), std::set<std::string>{"notes.txt"});
    if (row.Error.empty()) {
      EXPECT_TRUE(Errors.empty()) << Join(Errors, "\n");
    } else {
      ASSERT_EQ(Errors.size(), 1u);
      EXPECT_EQ(Errors.front(), row.Error + copy + "\".");
      EXPECT_EQ(test::ReadTextFile(copy), "remote edited");
      SafeRemoveTree(copy);
    }
  }
}

// The selection mixes .txt and .ini files, but the choice is made once, for the first file, and
// remembered for that file's extension.
TEST_F(EditSessionTest, TheChooseEditorKeyAsksAndRemembers) {
  auto pane = MakePane(D("dir"));
  UseEditor(*pane, ".txt", "leave");
  std::vector<std::string> asked;
  pane->ChooseEditor = [&](const std::string& file, const std::string& current, const TEditorCandidateArray&,
                           std::string& editor, bool& remember) {
    asked.push_back(file + " " + current);
    // The blanks must be gone in both the launch and the saved association.
    editor = " " + D("bin/append") + " ";
    remember = true;
    return true;
  };
  std::vector<TTarvonAppSettings> persisted;
  pane->OnPersistAppSettings = [&](const std::string&, const TTarvonAppSettings& s) { persisted.push_back(s); };
  pane->SelectAllEntries();
  pane->ListView()->setFocus();
  QTest::keyClick(pane->ListView(), Qt::Key_F4, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(PumpUntil([&] { return EditorLog().size() >= 3; }));
  // One editor for all local files, each path alone, not waited for.
  EXPECT_EQ(EditorLog(), (TStringArray{D("dir/a.txt"), D("dir/b.txt"), D("dir/php.ini")}));
  // A single request, showing the first file and the editor associated with it so far.
  EXPECT_EQ(asked, TStringArray{D("dir/a.txt") + " " + D("bin/leave")});
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(FindEditorAssociation(persisted[0], "x.txt"), D("bin/append"));

  // A plain F4 now uses the remembered editor without asking; a cancelled
  // choice starts nothing.
  pane->SelectEntryById(D("dir/a.txt"));
  QTest::keyClick(pane->ListView(), Qt::Key_F4);
  ASSERT_TRUE(PumpUntil([&] { return EditorLog().size() >= 4; }));
  EXPECT_EQ(asked.size(), 1u);
  pane->ChooseEditor = [](const std::string&, const std::string&, const TEditorCandidateArray&, std::string&,
                          bool&) { return false; };
  // The argument asks for a choice even though an editor is remembered. A launch that must not
  // happen gives no event to wait for, so a fixed pause gives a stray script time to log.
  pane->EditSelectedEntries(true);
  ::usleep(200000);
  EXPECT_EQ(EditorLog().size(), 4u);
  // Local files are edited in place, so there is nothing to write back and nothing to ask.
  EXPECT_TRUE(Prompter.Asked.empty());
  EXPECT_TRUE(Errors.empty());
}
