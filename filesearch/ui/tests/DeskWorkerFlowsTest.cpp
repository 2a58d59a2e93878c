// The desk window's roots, scans and metadata editing through the real worker
// of its build, started as the desk starts it.
#include "filesearch/ui/FileSearchMainForm.h"
#include "filesearch/sharedcore/FsAppPaths.h"
#include "filesearch/sharedcore/FsBuild.h"

#include "DeskTestSupport.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "filesearch/ui/IndexedRootDialog.h"
#include "filesearch/ui/MetadataEditForm.h"
#include "filesearch/ui/UiDeskMessages.h"
#include "filesearch/ui/UiHostClient.h"
#include "filesearch/ui/UiLaunchRequestUnit.h"
#include "filesearch/ui/UiMetadataFlow.h"
#include "tarvon3/tests/TestApplication.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>

using namespace tarvon;
using namespace tarvon::fs;

namespace {

class DeskWorkerFlows : public ::testing::Test {
protected:
  fs::test::TDeskTestFolders FFolders;
  std::vector<std::string> FMessages;
  void SetUp() override {
    TestApplication();
    SetDeskMessageSink([this](TDeskMessageKind, const std::string& title, const std::string& text) {
      FMessages.push_back(title + ": " + text);
    });
    ForceDirectories(Docs() + "/sub");
    tarvon::test::WriteTextFile(Docs() + "/report.txt", "quarterly numbers");
    tarvon::test::WriteTextFile(Docs() + "/sub/plan.md", "plan");
  }
  void TearDown() override {
    TUiHostClient().StopRuntime();  // a runtime started by a start-up ends with the test
    SetDeskMessageSink({});
  }
  std::string Docs() const { return FFolders.Dir / "docs"; }
  std::string Launch(const std::string& name) {
    TUiLaunchRequest request;
    request.Mode = ulmSearch;
    request.BasePath = Docs();
    request.NameQueryText = name;
    TUiLaunchRequestContract::SaveToFile(request, FFolders.Dir / "launch.json");
    return FFolders.Dir / "launch.json";
  }
  // Runs the modal editor that the action opens, lets act fill it, saves and closes it.
  static void WithEditor(const std::function<void(TMetadataEditForm&)>& act, const std::function<void()>& open) {
    QTimer::singleShot(0, [&] {
      auto* editor = qobject_cast<TMetadataEditForm*>(QApplication::activeModalWidget());
      ASSERT_NE(editor, nullptr);
      act(*editor);
      editor->HandleSave();
      editor->reject();
    });
    open();
  }
  // The desks' root dialogs take the path typed holds when each opens.
  static void TypeRootsInto(std::initializer_list<TFileSearchMainForm*> forms, const std::string& typed) {
    for (TFileSearchMainForm* form : forms)
      form->ExecuteRootDialog = [&typed](TFSIndexedRoot& root) {
        root.RootPath = typed;
        return true;
      };
  }
  static std::vector<std::string> Lines(QListWidget* list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
    return lines;
  }
};

}  // namespace

TEST_F(DeskWorkerFlows, StartupCoversTheBasePathAndSearches) {
  TFileSearchMainForm form({"--tarvon-request", Launch("report")});
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return form.StartupFinished(); }));
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  EXPECT_EQ(Lines(form.RootListBox()), std::vector<std::string>{"[on] " + Docs() + " (R)"});
  EXPECT_EQ(form.StatusLabel()->text().toStdString().rfind("Search returned", 0), 0u);
  ASSERT_NE(form.SearchResponse(), nullptr);
  ASSERT_EQ(form.SearchResponse()->Results.size(), 1u);
  EXPECT_EQ(form.SearchResponse()->Results[0].DisplayPath, Docs() + "/report.txt");
}

TEST_F(DeskWorkerFlows, RootsPanel) {
  TFileSearchMainForm form({});
  form.LoadRootsFromHost();
  EXPECT_TRUE(form.Roots().empty());
  std::string typed = Docs() + "/";
  form.ExecuteRootDialog = [&](TFSIndexedRoot& root) {
    root.RootPath = typed;
    root.IncludeHidden = true;
    return true;
  };
  form.HandleAddRoot();
  EXPECT_EQ(Lines(form.RootListBox()), std::vector<std::string>{"[on] " + Docs() + " (R H)"});
  form.RootListBox()->setCurrentRow(0);
  form.HandleToggleRoot();
  EXPECT_EQ(Lines(form.RootListBox()), std::vector<std::string>{"[off] " + Docs() + " (R H)"});
  typed = Docs() + "/sub";
  form.ExecuteRootDialog = [&](TFSIndexedRoot& root) {
    root.RootPath = typed;
    root.IncludeHidden = false;
    return true;
  };
  form.RootListBox()->setCurrentRow(0);
  form.HandleEditRoot();
  EXPECT_EQ(Lines(form.RootListBox()), std::vector<std::string>{"[off] " + Docs() + "/sub (R)"});
  form.RootListBox()->setCurrentRow(0);  // a save rebuilds the list, which drops the selection
  form.HandleToggleRoot();

  // A scan started from the panel runs to its end.
  form.HandleScan();
  form.LoadRootsFromHost();
  TUiIndexingFlow flow;
  flow.StartScan(Docs() + "/sub");
  ASSERT_TRUE(PumpUntil(
      [&] {
        form.LoadScanStatusFromHost(false);
        return StartsWith(form.ScanStatusLabel()->text().toStdString(), "Scan status: completed");
      }))
      << form.ScanStatusLabel()->text().toStdString();

  form.RootListBox()->setCurrentRow(0);
  form.HandleRemoveRoot();
  EXPECT_TRUE(form.Roots().empty());
  form.LoadRootsFromHost();
  EXPECT_TRUE(form.Roots().empty());
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  form.RootListBox()->setCurrentRow(-1);
  EXPECT_THROW(form.HandleRemoveRoot(), EError);
}

// A search that finds nothing says that indexing may still bring results
// only while a root is there to index: with no root, or only a disabled one,
// a running runtime ("Refresh Now" starts it whatever the roots) brings none.
TEST_F(DeskWorkerFlows, AnEmptySearchWaitsForIndexingOnlyWithARootToIndex) {
  TFileSearchMainForm form({});
  form.LoadRootsFromHost();
  ASSERT_TRUE(form.Roots().empty());
  form.ExecuteRootDialog = [&](TFSIndexedRoot& root) {
    root.RootPath = Docs();
    return true;
  };
  const std::string waiting = "No results yet for the current search. Indexing is still active, so results may "
                              "appear or improve automatically as it catches up.";
  const std::string none = "No results found for files matching \"nothing-here\".";
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {none, [] {}},
      {none, [&] { form.HandleScan(); }},
      {none, [&] { form.HandleAddRoot(), form.RootListBox()->setCurrentRow(0), form.HandleToggleRoot(); }},
      // The save of the list stopped the runtime the scan had started; the
      // root enabled, indexing is active once the runtime runs again.
      {waiting,
       [&] {
         form.RootListBox()->setCurrentRow(0), form.HandleToggleRoot();
         form.HandleScan();
         TUiIndexingFlow flow;
         ASSERT_TRUE(PumpUntil([&] { return flow.LoadRuntimeStatus().Status.IsActive; }));
         form.LoadRuntimeStatusFromHost(false);
       }},
  };
  for (const auto& [summary, step] : steps) {
    step();
    form.NameSearchBox()->setText("nothing-here");
    form.HandleSearch();
    ASSERT_TRUE(PumpUntil([&] { return !form.SearchRunning(); }));
    EXPECT_EQ(form.SearchSummaryLabel()->text().toStdString(), summary) << Lines(form.RootListBox()).size() << " roots";
  }
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
}

// Two roots added, the runtime started and Refresh Now: the runtime's first
// pass rescans both, and the scan line tells of that pass (both roots, in
// one scan), where it told of the last root's rescan alone ("roots 1/1",
// "Scan completed for 1 root(s).") under a list of two.
TEST_F(DeskWorkerFlows, TheScanLineOfTheRuntimesFirstPassNamesEveryRoot) {
  ForceDirectories(FFolders.Dir / "more");
  tarvon::test::WriteTextFile(FFolders.Dir / "more/other.txt", "other");
  TFileSearchMainForm form({});
  form.LoadRootsFromHost();
  for (const std::string& folder : {Docs(), FFolders.Dir / "more"}) {
    form.ExecuteRootDialog = [&](TFSIndexedRoot& root) {
      root.RootPath = folder;
      return true;
    };
    form.HandleAddRoot();
  }
  ASSERT_EQ(form.Roots().size(), 2u);
  form.HandleStartRuntime();
  form.HandleScan();
  ASSERT_TRUE(PumpUntil(
      [&] {
        form.LoadScanStatusFromHost(false);
        return StartsWith(form.ScanStatusLabel()->text().toStdString(), "Scan status: completed");
      },
      180000))
      << form.ScanStatusLabel()->text().toStdString();
  const std::string line = form.ScanStatusLabel()->text().toStdString();
  EXPECT_NE(line.find("| roots 2/2 |"), std::string::npos) << line;
  EXPECT_TRUE(EndsWith(line, "| Scan completed for 2 root(s).")) << line;
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
}

// Two desks on one index: each save carries its own change only, and each
// desk then shows the list as stored, with the other's change in it.
TEST_F(DeskWorkerFlows, TwoDesksEachSaveTheirOwnChangeOfTheRoots) {
  const std::string other = FFolders.Dir / "other";
  const std::string third = FFolders.Dir / "third";
  ASSERT_TRUE(ForceDirectories(other) && ForceDirectories(third));
  TFileSearchMainForm first({}), second({});
  std::string typed;
  TypeRootsInto({&first, &second}, typed);
  first.LoadRootsFromHost();
  for (const std::string& path : {Docs(), other}) {
    typed = path;
    first.HandleAddRoot();
  }
  second.LoadRootsFromHost();
  ASSERT_EQ(second.Roots().size(), 2u);
  const std::int64_t docsId = second.Roots()[0].Id;

  first.RootListBox()->setCurrentRow(1);
  first.HandleRemoveRoot();  // other
  second.RootListBox()->setCurrentRow(0);
  second.HandleToggleRoot();  // docs, off
  EXPECT_EQ(Lines(second.RootListBox()), std::vector<std::string>{"[off] " + Docs() + " (R)"});
  ASSERT_EQ(second.Roots().size(), 1u);
  EXPECT_EQ(second.Roots()[0].Id, docsId);

  typed = third;
  first.HandleAddRoot();  // the first desk still shows docs on: its save leaves it off
  const std::vector<std::string> both = {"[off] " + Docs() + " (R)", "[on] " + third + " (R)"};
  EXPECT_EQ(Lines(first.RootListBox()), both);
  second.LoadRootsFromHost();
  EXPECT_EQ(Lines(second.RootListBox()), both);
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
}

TEST_F(DeskWorkerFlows, ARootFolderWhoseNameIsNotUtf8KeepsItsBytesAndARefusedSaveLeavesTheRuntime) {
  const std::string folder = Docs() + "/caf\xe9 r\xe9sum\xe9";
  ASSERT_TRUE(ForceDirectories(folder));
  TFileSearchMainForm form({});
  form.LoadRootsFromHost();
  // Through the dialog as a person uses it: the path as the box shows it
  // (typed, or given by the folder browser), or left as it was filled in.
  QString shown;
  form.ExecuteRootDialog = [&](TFSIndexedRoot& root) {
    TIndexedRootDialog dialog(nullptr);
    dialog.FillControls(root);
    if (!shown.isEmpty()) dialog.PathEdit()->setText(shown);
    dialog.WriteBack(root);
    return true;
  };
  shown = QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
  ASSERT_TRUE(shown.contains(QChar::ReplacementCharacter));
  form.HandleAddRoot();
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  ASSERT_EQ(form.Roots().size(), 1u);
  EXPECT_EQ(form.Roots()[0].RootPath, folder);
  shown.clear();
  form.RootListBox()->setCurrentRow(0);
  form.HandleEditRoot();
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  ASSERT_EQ(form.Roots().size(), 1u);
  EXPECT_EQ(form.Roots()[0].RootPath, folder);
  // Edited into a UTF-8 path, the root takes it: the bytes of the old one go with it.
  shown = QString::fromStdString(Docs() + "/sub");
  form.RootListBox()->setCurrentRow(0);
  form.HandleEditRoot();
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
  form.LoadRootsFromHost();
  ASSERT_EQ(form.Roots().size(), 1u);
  EXPECT_EQ(form.Roots()[0].RootPath, Docs() + "/sub");
  shown = QString::fromUtf8(folder.data(), static_cast<qsizetype>(folder.size()));
  form.RootListBox()->setCurrentRow(0);
  form.HandleEditRoot();
  ASSERT_EQ(form.Roots().size(), 1u);
  EXPECT_EQ(form.Roots()[0].RootPath, folder);
  shown.clear();

  // A root the worker refuses changes nothing, and the runtime runs on.
  TUiIndexingFlow flow;
  flow.StartRuntime();
  ASSERT_TRUE(PumpUntil([&] { return flow.LoadRuntimeStatus().Status.IsActive; }));
  shown = QString::fromStdString(Docs() + "/no such folder");
  form.HandleAddRoot();
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_EQ(FMessages[0], "Indexed roots: Indexed root must be an existing folder: " + Docs() + "/no such folder");
  EXPECT_EQ(form.Roots().size(), 1u);
  EXPECT_FALSE(flow.LoadRuntimeStatus().Status.StopRequested);
  EXPECT_TRUE(flow.LoadRuntimeStatus().Status.IsActive);
}

// A roots save stops the runtime for its change; with "Keep File Search
// runtime running in the background" ticked the desk starts it again, and a
// file added to a remaining root is indexed.
TEST_F(DeskWorkerFlows, ARootsSaveLeavesTheRuntimeRunningWhenTheSettingSaysSo) {
  const std::string other = FFolders.Dir / "other";
  ASSERT_TRUE(ForceDirectories(other));
  TFileSearchMainForm form({});
  ASSERT_TRUE(form.KeepRuntimeCheckBox()->isChecked());
  std::string typed;
  form.ExecuteRootDialog = [&](TFSIndexedRoot& root) {
    root.RootPath = typed;
    return true;
  };
  form.LoadRootsFromHost();
  typed = Docs();
  form.HandleAddRoot();
  TUiIndexingFlow flow;
  EXPECT_FALSE(flow.LoadRuntimeStatus().Status.IsActive);  // a save starts no runtime that was not running
  form.HandleStartRuntime();
  ASSERT_TRUE(PumpUntil([&] { return flow.LoadRuntimeStatus().Status.IsActive; }));
  typed = other;
  form.HandleAddRoot();
  ASSERT_TRUE(PumpUntil([&] { return flow.LoadRuntimeStatus().Status.IsActive; }));
  form.RootListBox()->setCurrentRow(1);
  form.HandleRemoveRoot();
  ASSERT_EQ(form.Roots().size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return flow.LoadRuntimeStatus().Status.IsActive; }));
  tarvon::test::WriteTextFile(Docs() + "/later.txt", "later");
  const std::string db = TFSAppPaths::ResolveDefaultDatabasePath();
  EXPECT_TRUE(PumpUntil(
      [&] {
        return tarvon::test::Sqlite3Cli(db, "SELECT is_missing FROM fs_item WHERE normalized_path = '" + Docs() +
                                                "/later.txt'") == "0\n";
      }));
  EXPECT_TRUE(FMessages.empty()) << FMessages.front();
}

// Two desks' editors open on one file: each save carries only what its
// person changed, so neither undoes the other's tags or fields.
TEST_F(DeskWorkerFlows, TwoEditorsOnOneFileEachSaveOnlyTheirChange) {
  const std::string report = Docs() + "/report.txt";
  TUiMetadataFlow flow;
  TMetadataEditForm first(nullptr), second(nullptr);
  for (TMetadataEditForm* editor : {&first, &second})
    editor->Configure(flow.HostClient().LoadMetadataSession({report}),
                      [&](const TFSMetadataSaveRequest& request) { return flow.HandleSaveRequest(request); });
  first.TagsSingleEdit()->setText("work");
  first.ImportanceEdit()->setText("3");
  first.HandleSave();
  second.DescriptionMemo()->setPlainText("described");
  second.TagsSingleEdit()->setText("q3");
  second.HandleSave();
  first.CategoryEdit()->setText("finance");  // after its own save: on what that save stored
  first.HandleSave();

  const TFSMetadataLoadResponse stored = TUiHostClient().LoadMetadataSession({report});
  EXPECT_EQ(stored.AllTags, (std::vector<std::string> {"q3", "work"}));
  EXPECT_EQ(stored.DescriptionSummary.Value, "described");
  EXPECT_EQ(stored.CategorySummary.Value, "finance");
  EXPECT_EQ(stored.ImportanceSummary.Value, 3);
}

TEST_F(DeskWorkerFlows, MetadataEditorSavesThroughTheWorker) {
  TFileSearchMainForm form({Docs() + "/report.txt", " ", Docs() + "/sub/plan.md"});
  EXPECT_EQ(form.CollectPaths(), (std::vector<std::string>{Docs() + "/report.txt", Docs() + "/sub/plan.md"}));
  WithEditor(
      [](TMetadataEditForm& editor) {
        ASSERT_TRUE(editor.BulkMode());
        editor.TagsAddEdit()->setText("work, q3");
        editor.AddNewCustomField({{}, "Owner", 0, fscfkText, "owner"});
        editor.CustomFieldRows().back()->ModeCombo->setCurrentIndex(fsmmSet);
        qobject_cast<QLineEdit*>(editor.CustomFieldRows().back()->ValueControl)->setText("ann");
      },
      [&] { form.HandleEditMetadata(); });
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_EQ(FMessages[0].rfind("Saved: ", 0), 0u) << FMessages[0];

  form.PathsMemo()->setPlainText(QString::fromStdString(Docs() + "/report.txt"));
  WithEditor(
      [](TMetadataEditForm& editor) {
        ASSERT_FALSE(editor.BulkMode());
        EXPECT_EQ(editor.TagsSingleEdit()->text().toStdString(), "q3,work");
        ASSERT_EQ(editor.CustomFieldRows().size(), 1u);
        EXPECT_EQ(qobject_cast<QLineEdit*>(editor.CustomFieldRows()[0]->ValueControl)->text(), "ann");
        editor.ImportanceEdit()->setText("4");
      },
      [&] { form.HandleEditMetadata(); });
  const TFSMetadataLoadResponse session = TUiHostClient().LoadMetadataSession({Docs() + "/report.txt"});
  EXPECT_EQ(session.ImportanceSummary.State, fsvsSingle);
  EXPECT_EQ(session.ImportanceSummary.Value, 4);

  form.PathsMemo()->clear();
  try {
    form.HandleEditMetadata();
    ADD_FAILURE() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Select at least one file or folder path.");
  }
}

// The editor open on a file's name through a link while a root added over
// the file's folder joins what was typed on its two names (the desk's Add
// Root and a scan meanwhile): the edited description takes the place of
// the part the editor showed, and the other name's text stays. Then a
// second desk's editor changes the importance, the category and the notes
// while the first is open with its own importance and notes: the first's
// save is refused naming the importance; the editor keeps the person's
// importance, shows the category stored now and both notes, and Save again
// stores all as shown.
TEST_F(DeskWorkerFlows, AnEditorOpenWhileAnotherSaveLandsNeverSavesOverIt) {
  const std::string tree = FFolders.Dir / "h";
  tarvon::test::WriteTextFile(tree + "/X/f.txt", "f");
  ASSERT_TRUE(ForceDirectories(tree + "/la") && ForceDirectories(tree + "/lb"));
  ASSERT_EQ(::symlink("../X", (tree + "/la/l").c_str()), 0);
  ASSERT_EQ(::symlink("../X", (tree + "/lb/m").c_str()), 0);
  TUiMetadataFlow flow;
  const auto saveRoots = [&](const std::vector<std::string>& paths) {
    TFSIndexedRootsSaveRequest request;
    for (const std::string& path : paths) request.Roots.emplace_back().RootPath = path;
    ASSERT_TRUE(flow.HostClient().SaveRoots(request).Success);
    const TProcessResult scan = tarvon::test::RunProgram(
        kFsWorkerName, {"scan-start", "--db", TFSAppPaths::ResolveDefaultDatabasePath()}, FFolders.Dir.Path());
    ASSERT_EQ(scan.ExitCode, 0) << scan.StdErr;
  };
  const auto editor = [&](TMetadataEditForm& form, const std::string& path) {
    form.Configure(flow.HostClient().LoadMetadataSession({path}),
                   [&](const TFSMetadataSaveRequest& request) { return flow.HandleSaveRequest(request); });
  };
  saveRoots({tree + "/la", tree + "/lb"});
  for (const char* name : {"la/l", "lb/m"}) {
    TMetadataEditForm typing(nullptr);
    editor(typing, tree + "/" + name + "/f.txt");
    typing.DescriptionMemo()->setPlainText(name[1] == 'a' ? "D1 via la" : "D2 via lb");
    typing.HandleSave();
  }
  TMetadataEditForm first(nullptr);
  editor(first, tree + "/la/l/f.txt");
  ASSERT_EQ(first.DescriptionMemo()->toPlainText(), "D1 via la");
  saveRoots({tree + "/la", tree + "/lb", tree + "/X"});
  FMessages.clear();
  first.DescriptionMemo()->setPlainText("D1 via la, edited");
  first.HandleSave();
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_EQ(FMessages[0], "Saved: Saved metadata for 1 path. Changed by another save since the editor opened it, "
                          "both texts kept: Description of " + tree + "/la/l/f.txt.");
  const std::string joined = "[" + tree + "/la/l/f.txt] D1 via la, edited\n[" + tree + "/lb/m/f.txt] D2 via lb";
  EXPECT_EQ(first.DescriptionMemo()->toPlainText().toStdString(), joined);
  EXPECT_EQ(flow.HostClient().LoadMetadataSession({tree + "/X/f.txt"}).DescriptionSummary.Value, joined);

  TMetadataEditForm second(nullptr);
  editor(second, tree + "/lb/m/f.txt");
  first.ImportanceEdit()->setText("5");
  first.NotesMemo()->setPlainText("my notes");
  second.ImportanceEdit()->setText("3");
  second.CategoryEdit()->setText("theirs");
  second.NotesMemo()->setPlainText("their notes");
  second.HandleSave();
  FMessages.clear();
  first.HandleSave();
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_EQ(FMessages[0],
            "Save failed: Metadata was changed by another save since the editor opened it; nothing was "
            "saved.\nImportance of " +
                tree +
                "/la/l/f.txt is now 3 (it was none when this was opened)"
                "\n\nYour changes are still in the editor, and the other fields show what is stored now. Save "
                "again to replace what is named above with yours.");
  EXPECT_EQ(first.ImportanceEdit()->text(), "5");
  EXPECT_EQ(first.CategoryEdit()->text(), "theirs");
  EXPECT_EQ(first.NotesMemo()->toPlainText(), "their notes\nmy notes");  // both, as a save would keep them
  EXPECT_EQ(first.DescriptionMemo()->toPlainText().toStdString(), joined);
  first.HandleSave();
  const TFSMetadataLoadResponse stored = flow.HostClient().LoadMetadataSession({tree + "/X/f.txt"});
  EXPECT_EQ(stored.ImportanceSummary.Value, 5);
  EXPECT_EQ(stored.CategorySummary.Value, "theirs");
  EXPECT_EQ(stored.NotesSummary.Value, "their notes\nmy notes");
  EXPECT_EQ(stored.DescriptionSummary.Value, joined);
}

// Two desks that change one root: a path the other desk changed meanwhile
// to another, and a root the other desk removed, are refused naming what the
// other did; the list then shows what is stored, and the change made again
// on it is saved.
TEST_F(DeskWorkerFlows, TwoDesksChangingOneRootAreToldWhatTheOtherDid) {
  const std::string a = FFolders.Dir / "a", b = FFolders.Dir / "b", c = FFolders.Dir / "c";
  ASSERT_TRUE(ForceDirectories(a) && ForceDirectories(b) && ForceDirectories(c));
  TFileSearchMainForm first({}), second({});
  std::string typed;
  TypeRootsInto({&first, &second}, typed);
  first.LoadRootsFromHost();
  typed = Docs();
  first.HandleAddRoot();
  second.LoadRootsFromHost();
  typed = a;
  first.RootListBox()->setCurrentRow(0);
  first.HandleEditRoot();
  typed = b;
  second.RootListBox()->setCurrentRow(0);
  FMessages.clear();
  second.HandleEditRoot();
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_EQ(FMessages[0], "Indexed roots: Another desk changed the indexed roots since this list was loaded; nothing "
                          "was saved, and the list shows what is stored now:\nIndexed root " + Docs() +
                          ": Path is now \"" + a + "\" (it was \"" + Docs() + "\" when this was opened)");
  EXPECT_EQ(Lines(second.RootListBox()), std::vector<std::string> {"[on] " + a + " (R)"});
  second.RootListBox()->setCurrentRow(0);
  second.HandleEditRoot();  // again, on what it shows now
  EXPECT_EQ(Lines(second.RootListBox()), std::vector<std::string> {"[on] " + b + " (R)"});

  first.RootListBox()->setCurrentRow(0);
  first.HandleRemoveRoot();  // the first desk still shows a: removed, although the other desk renamed it
  ASSERT_EQ(FMessages.size(), 2u);
  EXPECT_EQ(FMessages[1], "Indexed roots: Another desk changed the indexed roots since this list was loaded; nothing "
                          "was saved, and the list shows what is stored now:\nIndexed root " + a +
                          " was changed since this was opened (Path), and this removes it");
  first.RootListBox()->setCurrentRow(0);
  first.HandleRemoveRoot();  // again, on what it shows now
  typed = c;
  first.HandleAddRoot();
  second.RootListBox()->setCurrentRow(0);
  FMessages.clear();
  second.HandleToggleRoot();  // the root it showed was removed by the first desk
  EXPECT_EQ(Lines(first.RootListBox()), std::vector<std::string> {"[on] " + c + " (R)"});
  ASSERT_EQ(FMessages.size(), 1u);
  EXPECT_EQ(FMessages[0], "Indexed roots: Another desk changed the indexed roots since this list was loaded; nothing "
                          "was saved, and the list shows what is stored now:\nIndexed root " + b +
                          " was removed since this was opened, and this changes it");
  EXPECT_EQ(Lines(second.RootListBox()), std::vector<std::string> {"[on] " + c + " (R)"});
}

// What the editor's controls cannot show as stored is no change of the
// person's: a text with CR LF and a no-break space (a memo shows them as a
// line break and a space), keywords longer than a one-line box takes by
// default, tags beyond it too, a flag stored as "yes" and a choice whose
// option was renamed since (a list then selects none). A save of the
// importance alone leaves them all as stored; a description another desk
// changed meanwhile stays theirs, without the opened text joined beside it.
TEST_F(DeskWorkerFlows, WhatAnEditorCannotShowIsNoChangeOfThePersons) {
  const std::string report = Docs() + "/report.txt";
  TUiMetadataFlow flow;
  const std::string described = "Price:\xC2\xA0" "100\r\nnet";
  const std::string keywords(40000, 'k');
  std::vector<std::string> tags;
  for (int i = 0; i < 300; ++i) tags.push_back(std::to_string(1000 + i) + std::string(120, 't'));
  {
    // As a script or an older desk stores them.
    TFSMetadataSaveRequest request;
    request.Paths = {report};
    request.DescriptionChange = {fsmmSet, described};
    request.KeywordsChange = {fsmmSet, keywords};
    request.TagsToAdd = tags;
    request.NewCustomFields = {{{}, "Done", 0, fscfkBoolean, "done"},
                               {{"draft", "final"}, "Stage", 0, fscfkSingleChoice, "stage"}};
    request.CustomFieldChanges = {{"done", fsmmSet, "yes"}, {"stage", fsmmSet, "draft"}};
    ASSERT_TRUE(flow.HandleSaveRequest(request).Success);
    TFSMetadataSaveRequest renamed;
    renamed.Paths = {report};
    renamed.NewCustomFields = {{{"first draft", "final"}, "Stage", 0, fscfkSingleChoice, "stage"}};
    ASSERT_TRUE(flow.HandleSaveRequest(renamed).Success);
  }
  TMetadataEditForm first(nullptr), second(nullptr);
  for (TMetadataEditForm* editor : {&first, &second})
    editor->Configure(flow.HostClient().LoadMetadataSession({report}),
                      [&](const TFSMetadataSaveRequest& request) { return flow.HandleSaveRequest(request); });
  second.DescriptionMemo()->setPlainText("Price: 120");
  second.HandleSave();
  first.ImportanceEdit()->setText("2");
  first.HandleSave();
  ASSERT_EQ(FMessages.size(), 2u);
  EXPECT_EQ(FMessages[1], "Saved: Saved metadata for 1 path.");

  const TFSMetadataLoadResponse stored = flow.HostClient().LoadMetadataSession({report});
  EXPECT_EQ(stored.DescriptionSummary.Value, "Price: 120");
  EXPECT_EQ(stored.KeywordsSummary.Value.size(), keywords.size());
  EXPECT_EQ(stored.AllTags.size(), tags.size());
  EXPECT_EQ(stored.ImportanceSummary.Value, 2);
  ASSERT_EQ(stored.CustomFieldSummaries.size(), 2u);
  for (const TFSCustomFieldValueSummary& field : stored.CustomFieldSummaries)
    EXPECT_EQ(field.Value, field.Definition.FieldName == "done" ? "yes" : "draft") << field.Definition.FieldName;
}
