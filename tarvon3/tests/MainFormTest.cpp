/*
 * Runs the main window in-process and checks what a person or another program would notice: the
 * status line, the pane paths, the queue and the workspace file on disk. Tests prepare folders and
 * often a stored workspace under FDir, build a form, turn the event loop until startup is
 * complete, drive the form through its panes and handlers, and end with Finish before they read
 * what was stored. The order matters: stored state has to be written before the form is built, and
 * a modal dialog's handler has to be armed before the call that opens the dialog. Restart tests
 * destroy the first form and start another on the same file.
 */
#include "tarvon3/MainForm.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/dialogs/AboutDialog.h"
#include "tarvon3/dialogs/BookmarkDialog.h"
#include "tarvon3/dialogs/KeyboardShortcutsDialog.h"
#include "tarvon3/dialogs/SettingsDialog.h"
#include "tarvon3/tasks/TaskManagerForm.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/CommandOutputLines.h"
#include "tarvon3/panes/PanePopupMenu.h"
#include "tarvon3/integrations/TarvonVorrelWorkerClient.h"
#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "base/Json.h"
#include "base/testsupport/TestSupport.h"
#include "filesearch/ui/TarvonFileSearchReturnUnit.h"
#include "platform/CopyDataChannel.h"

#include "MainFormFixture.h"
#include "TestApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <future>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::mainform;

// Building the form does not show it or publish anything; that happens once the event loop turns.
// The first expectations therefore stand before PumpUntil, and the same runtime file is checked
// three times: absent, present with this process id, and gone after the close.
TEST_F(MainFormTest, StartupPublishesTheRuntimeInfoAndCloseRemovesIt) {
  auto form = std::make_unique<TMainForm>(QStringList{});
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(FileExists(RuntimeInfoFile()));
  ASSERT_TRUE(PumpUntil([&] { return form->StartupComplete(); }));
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->windowTitle(), "Tarvon");
  EXPECT_EQ(form->StatusText(), "Keyboard shortcuts: click here to view or configure");
  EXPECT_TRUE(form->NoticeText().isEmpty());
  EXPECT_TRUE(form->OwnsWorkspace());
  EXPECT_EQ(form->Workspace().ActivePaneId, "pane_local_left");
  ASSERT_TRUE(FileExists(RuntimeInfoFile()));
  EXPECT_EQ(ReadJsonFile(RuntimeInfoFile()), (Json{{"processId", ::getpid()}}));
  ASSERT_NE(form->FindPaneControl("pane_local_left"), nullptr);
  ASSERT_NE(form->FindPaneControl("pane_local_right"), nullptr);
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), "/");  // nothing saved yet

  Finish(*form);
  EXPECT_FALSE(FileExists(RuntimeInfoFile()));
  EXPECT_TRUE(form->CopyDataChannelPath().empty());
  const Json root = ReadJsonFile(WorkspaceFile());
  EXPECT_TRUE(root.contains("windowPlacement"));
  EXPECT_TRUE(root.contains("appSettings"));
  // Nothing was saved before this run, so the close itself writes the panes' default location "/".
  EXPECT_EQ(root["paneLocations"][0], (Json{{"paneId", "pane_local_left"}, {"path", "/"}}));
  EXPECT_EQ(root["paneLocations"].size(), 4u);  // the task manager takes no part
  EXPECT_EQ(root["paneColorStates"].size(), 4u);
}

TEST_F(MainFormTest, SavedStateComesBack) {
  // Two sibling folders differ only in the blank at the end, so a restore that trimmed the stored
  // path would still find a folder and open the wrong one. The blank has to survive both the load
  // and the save.
  ForceDirectories(FDir / "projects/site");
  Json root = Json::object();
  root["bookmarks"] = Json::array({Json{{"name", "Projects"}, {"path", FDir / "projects"}}});
  // A stored location is a path the pane read: a blank ending a folder's
  // name is part of it.
  ForceDirectories(FDir / "projects/site ");
  // Stored pane ids are matched without regard to case, and line by line the two entries cover a
  // folder that exists and one that does not. The missing one falls back to "/" without disturbing
  // the other.
  root["paneLocations"] = Json::array({Json{{"paneId", "PANE_LOCAL_LEFT"}, {"path", FDir / "projects/site "}},
                                       Json{{"paneId", "pane_local_right"}, {"path", FDir / "gone"}}});
  // Here the id has blanks around it and still has to reach the left pane: blanks are dropped from
  // ids, though they are kept in paths.
  root["paneColorStates"] = Json::array({Json{{"paneId", " pane_local_left "}, {"accentColor", 0x00B5D567}}});
  root["windowPlacement"] = Json{{"left", 40}, {"top", 30}, {"width", 900}, {"height", 600}};
  // A member the form does not know has to come through the save unchanged, so saving may not
  // rebuild the file from known members alone.
  root["custom"] = "kept";
  WriteWorkspace(root);
  auto form = Start();
  EXPECT_EQ(form->Workspace().Bookmarks.size(), 1u);
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), FDir / "projects/site ");
  EXPECT_EQ(form->FindPaneControl("pane_local_right")->CurrentPath(), "/");  // the saved folder is gone
  EXPECT_EQ(form->Workspace().Sources[0].AccentColor, 0x00B5D567u);
  EXPECT_EQ(form->geometry(), QRect(40, 30, 900, 600));
  Finish(*form);
  EXPECT_EQ(Member("custom"), "kept");
  EXPECT_EQ(Member("paneLocations")[0]["path"], FDir / "projects/site ");
  EXPECT_EQ(Member("bookmarks").size(), 1u);
}

TEST_F(MainFormTest, CommandHistoriesAndOutputLogsComeBack) {
  Json root = Json::object();
  // With a limit of 3, the five stored lines "one" to "five" come back as the last three. The log
  // drops its oldest lines, at the front.
  root["appSettings"] = Json{{"shellOutputLineLimit", 3}};
  Json commands = Json::array();
  // Sixty commands are stored but 50 are kept. The front stays "echo 0", so the cut takes the end
  // of the list, "echo 50" to "echo 59"; the log, by contrast, loses its front.
  for (int i = 0; i < 60; ++i) commands.push_back("echo " + std::to_string(i));
  root["paneCommandHistories"] = Json::array({Json{{"paneId", "pane_local_right"}, {"commands", commands}}});
  root["paneOutputLogs"] =
      Json::array({Json{{"paneId", "PANE_LOCAL_RIGHT"}, {"lines", {"one", "two", "three", "four", "five"}}}});
  WriteWorkspace(root);
  auto form = Start();
  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  ASSERT_EQ(right->CommandHistory().size(), 50u);
  EXPECT_EQ(right->CommandHistory().front(), "echo 0");
  EXPECT_EQ(right->CommandEdit()->count(), 50);
  EXPECT_EQ(right->OutputLogLines(), (TStringArray{"three", "four", "five"}));  // the limit holds on restore
  EXPECT_TRUE(right->OutputTabVisible());
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  EXPECT_TRUE(left->CommandHistory().empty());
  // The left pane had nothing stored, so this command and the output line below make its first
  // entries. They show where a new pane lands in the stored arrays.
  left->AddCommandToHistory("ls -la");
  left->AppendOutputLogLine("total 0");
  Finish(*form);
  const Json histories = Member("paneCommandHistories");
  // The stored panes keep their places; a pane stored for the first time comes after them.
  ASSERT_EQ(histories.size(), 2u);
  EXPECT_EQ(histories[1], (Json{{"paneId", "pane_local_left"}, {"commands", {"ls -la"}}}));
  EXPECT_EQ(histories[0]["commands"].size(), 50u);
  // The entry was stored as "PANE_LOCAL_RIGHT" and is written back under the pane's own lower-case
  // id, already cut to the limit.
  EXPECT_EQ(Member("paneOutputLogs")[0], (Json{{"paneId", "pane_local_right"}, {"lines", {"three", "four", "five"}}}));
  // The first form is destroyed before the file is edited, so the next form reads the edited
  // settings and no earlier form is left to write over them.
  form.reset();

  // A limit of 0 keeps no log from one run to the next.
  root = ReadJsonFile(WorkspaceFile());
  // The limit governs the output log alone. The left pane loses its "total 0" line and its output
  // tab, while its command history still comes back.
  root["appSettings"]["shellOutputLineLimit"] = 0;
  WriteWorkspace(root);
  form = Start();
  EXPECT_TRUE(form->FindPaneControl("pane_local_left")->OutputLogLines().empty());
  EXPECT_FALSE(form->FindPaneControl("pane_local_left")->OutputTabVisible());
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CommandHistory(), TStringArray{"ls -la"});
  Finish(*form);
}

// A log stored before lines were cut (a line of a megabyte, or many long
// lines) comes back cut as output is, so the window shows at once, and is
// stored cut: each line keeps what a person reads, the log the newest lines
// that fit its bytes, and no password a cut could split.
TEST_F(MainFormTest, AnOutputLogStoredTooBigComesBackAndIsStoredCut) {
  const std::size_t kept = kOutputLineKeptBytes;
  const std::string secretTail = std::string(kept - 10, 'p') + " ftp://u:secret@h/ " + std::string(200000, 't');
  const struct {
    const char* Name;
    // Stored is written to the workspace file, and Restored is expected three times: in the log,
    // in the text box and in the file after the close. In the second row 20 lines become 15
    // although 500 are allowed, so there the limit in bytes decides, not the limit in lines.
    TStringArray Stored, Restored;
  } rows[] = {
      {"a line of 1 MB",
       {"first", std::string(1000000, 'x'), "last"},
       {"first", std::string(kept, 'x') + "\u2026 " + std::to_string(1000000 - kept) + " bytes more", "last"}},
      {"many long lines", TStringArray(20, std::string(100000, 'y')),
       TStringArray(15, std::string(kept, 'y') + "\u2026 " + std::to_string(100000 - kept) + " bytes more")},
      {"a password across the cut", {secretTail},
       {std::string(kept - 10, 'p') + " ftp\u2026 " + std::to_string(secretTail.size() - (kept - 6)) + " bytes more"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Json root = Json::object();
    root["appSettings"] = Json{{"shellOutputLineLimit", 500}};
    root["paneOutputLogs"] = Json::array({Json{{"paneId", "pane_local_right"}, {"lines", row.Stored}}});
    WriteWorkspace(root);
    auto form = Start();
    // The file is measured before Finish, because the shortened log has to be written during
    // startup and not only at the close. The extra 100000 bytes leave room for the other members
    // and the JSON syntax.
    EXPECT_LT(std::filesystem::file_size(WorkspaceFile()), kOutputLogBytes + 100000);  // cut at the start
    TPaneDockForm* right = form->FindPaneControl("pane_local_right");
    EXPECT_EQ(right->OutputLogLines(), row.Restored);
    // The text box holds one block for each log line, so an equal count shows that the window
    // displays the shortened log and not the stored one.
    EXPECT_EQ(right->OutputMemo()->document()->blockCount(), static_cast<int>(row.Restored.size()));
    Finish(*form);
    EXPECT_EQ(Member("paneOutputLogs")[0]["lines"].get<TStringArray>(), row.Restored);
    EXPECT_LT(std::filesystem::file_size(WorkspaceFile()), kOutputLogBytes + 100000);
  }
}

TEST_F(MainFormTest, RemoteLocationsAreNotOpenedAtStartup) {
  WriteWorkspace({{"paneLocations", {{{"paneId", "pane_local_right"}, {"path", "s3:/bucket/folder"}}}}});
  // The form is built directly, and its status line and pane are read before any event runs. That
  // pins the decision to skip a remote location to the constructor, ahead of the rest of startup.
  TMainForm form(QStringList{});
  EXPECT_EQ(form.StatusText(),
            "Skipped remote pane restore during startup to avoid blocking. Reopen remote or database locations after "
            "launch.");
  EXPECT_EQ(form.FindPaneControl("pane_local_right")->CurrentPath(), "/");
  PumpUntil([&] { return form.StartupComplete(); });
  Finish(form);
}

TEST_F(MainFormTest, ThePaneMenusOpenTheSettingsAboutAndShortcutsDialogs) {
  // A number stands where the S3 locations belong, so the settings cannot be read as a whole, yet
  // they still hold a key worth keeping. Until someone confirms new settings, the stored text has
  // to stay exactly as it is.
  const Json damaged = Json::parse(R"({"openAIKey": "sk-live-key", "s3Locations": 5})");
  WriteWorkspace({{"appSettings", damaged}});
  auto form = Start();
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  // Cancel: the unreadable settings stay as they were.
  std::shared_ptr<bool> shown = WhenModal<TSettingsDialogForm>([](TSettingsDialogForm* dialog) {
    EXPECT_EQ(dialog->CurrentSection(), "Databases");
    dialog->FGeminiKeyEdit->setText("g-2");
    dialog->reject();
  });
  pane->TriggerSettings("Databases");
  ASSERT_TRUE(*shown);
  // A short wait gives a delayed save the chance to happen before the file is compared; comparing
  // at once could miss it.
  PumpFor(20);
  EXPECT_EQ(Member("appSettings"), damaged);
  EXPECT_FALSE(form->NoticeText().isEmpty());
  // OK: the confirmed settings are the master copy, saved at once and handed
  // to every pane; the protection of the unreadable ones ends.
  shown = WhenModal<TSettingsDialogForm>([](TSettingsDialogForm* dialog) {
    dialog->FGeminiKeyEdit->setText("g-2");
    // A negative limit is accepted from the edit field but stored as 0, the value that keeps no
    // log.
    dialog->FShellOutputLineLimitEdit->setText("-5");
    dialog->accept();
  });
  pane->TriggerSettings("");
  ASSERT_TRUE(*shown);
  EXPECT_EQ(form->StatusText(), "Settings updated.");
  EXPECT_TRUE(form->NoticeText().isEmpty());
  // The settings are read once from storage and once from the form below, since accepting the
  // dialog has to update both at once.
  const TTarvonAppSettings stored = TTarvonWorkspaceStorage::LoadAppSettings();
  EXPECT_EQ(stored.GeminiKey, "g-2");
  EXPECT_EQ(stored.ShellOutputLineLimit, 0);
  EXPECT_EQ(form->AppSettings().GeminiKey, "g-2");

  shown = WhenModal<TAboutDialogForm>([](TAboutDialogForm* dialog) { dialog->OkButton()->click(); });
  pane->TriggerAbout();
  EXPECT_TRUE(*shown);
  // A click on the status bar opens the shortcuts dialog.
  shown = WhenModal<TKeyboardShortcutsDialog>([](TKeyboardShortcutsDialog* dialog) { dialog->reject(); });
  QLabel* status = nullptr;
  // The label is picked by its text, so this has to run while the status line still shows exactly
  // what StatusText returns.
  for (QLabel* label : form->statusBar()->findChildren<QLabel*>())
    if (label->text() == form->StatusText()) status = label;
  ASSERT_NE(status, nullptr);
  QTest::mouseClick(status, Qt::LeftButton);
  EXPECT_TRUE(*shown);
  Finish(*form);
}

// Each entry of the Pane Color menu paints the pane in the colour its name
// says: its hue lies in the name's band of the colour wheel.
TEST_F(MainFormTest, EachPaneColourPaintsWhatItsNameSays) {
  auto form = Start();
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  QMenu* colours = nullptr;
  // The colours sit two levels down, under "Help" and then "Pane Color". Walking the actions
  // reaches them without opening a menu.
  for (QAction* help : pane->PaneMenu()->actions())
    if (help->text() == "Help")
      for (QAction* item : help->menu()->actions())
        if (item->text() == "Pane Color") colours = item->menu();
  ASSERT_NE(colours, nullptr);
  const struct {
    const char* Name;
    int LowestHue, HighestHue;  // degrees
  } rows[] = {{"Mint", 140, 175}, {"Sky", 190, 215}, {"Peach", 10, 40},
              {"Lavender", 245, 290}, {"Powder", 180, 215}, {"Sage", 80, 135}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    QAction* item = nullptr;
    // A menu text may carry a shortcut after a tab, so only the part before the first tab is
    // compared with the name.
    for (QAction* action : colours->actions())
      if (action->text().section('\t', 0, 0) == row.Name) item = action;
    ASSERT_NE(item, nullptr);
    item->trigger();
    // The left pane is the first source, so its stored accent colour is what the click has just
    // changed.
    const QColor painted = ToQColor(form->Workspace().Sources[0].AccentColor);
    // Hues are degrees on the colour wheel, and Qt gives -1 for a grey, which fails every lower
    // bound here. The saturation check, on a scale of 0 to 255, also rejects colours so pale that
    // their hue can hardly be seen.
    EXPECT_GE(painted.hue(), row.LowestHue) << painted.name().toStdString();
    EXPECT_LE(painted.hue(), row.HighestHue) << painted.name().toStdString();
    EXPECT_GE(painted.saturation(), 80) << painted.name().toStdString();
    EXPECT_EQ(form->StatusText(), "Pane color updated.");
  }
  Finish(*form);
}

// The status line names panes by the folder they show, and a starting
// companion's text goes once the program runs.
TEST_F(MainFormTest, TheStatusLineNamesPanesByFolderAndLetsAStartedDeskGo) {
  ForceDirectories(FDir / "one");
  const std::string bin = FDir / "bin";
  // A script that ends at once takes the companion's place, so the start succeeds without a second
  // window. It needs the execute bit set below before it can be started.
  test::WriteTextFile(bin + "/SorvaneDesk", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod((bin + "/SorvaneDesk").c_str(), 0755), 0);
  // This setting is shared by the whole process and not owned by the form. It is set before the
  // form starts and cleared at the end so that later tests do not find this folder.
  CompanionProgramDir() = bin;
  auto form = Start();
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  left->OpenPath(FDir / "one");
  left->TriggerNewPane();
  // The / binds tighter than the +, so the path is joined first and then placed into the sentence.
  // The message has to name the folder, not the pane's id.
  EXPECT_EQ(form->StatusText().toStdString(),
            "Created new pane to the right of the pane showing " + FDir / "one" + " (Ctrl+N).");
  form->HandlePaneRequestFileSearch("pane_local_left", false);
  EXPECT_EQ(form->StatusText(), "Opening File Search search...");
  // The opening text is replaced by the usual hint without any further request. If it stayed, the
  // status line would go on announcing a start that is already over.
  EXPECT_TRUE(PumpUntil([&] { return form->StatusText() == "Keyboard shortcuts: click here to view or configure"; }))
      << form->StatusText().toStdString();
  CompanionProgramDir().clear();
  Finish(*form);
}

TEST_F(MainFormTest, ReturnedResultsOpenInThePreferredPane) {
  ForceDirectories(FDir / "found/deep");
  test::WriteTextFile(FDir / "found/a.txt", "a");
  test::WriteTextFile(FDir / "found/b.txt", "b");
  auto form = Start();
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");

  // One file: its folder opens with the file selected.
  std::string request = WriteRequest("tarvon-return-1.json", {{"paths", {FDir / "found/a.txt"}}});
  // The handler is called straight after the request is written, with no event in between, so the
  // inbox poll cannot take the file first.
  form->HandleFileSearchReturnRequestFile(request);
  EXPECT_FALSE(FileExists(request));
  EXPECT_EQ(left->CurrentPath(), FDir / "found");
  // An entry's id in a local folder is its full path, which is why it can be compared with the
  // path from the request.
  EXPECT_EQ(left->SelectedEntryId(), FDir / "found/a.txt");
  EXPECT_EQ(form->StatusText(), "Returned from File Search.");
  // The workspace's own record has to follow the pane, since it is held apart from the pane
  // control.
  EXPECT_EQ(form->Workspace().Sources[0].Location.Path, FDir / "found");

  // One folder, given as the target with a trailing "/": the folder opens.
  request = WriteRequest("tarvon-return-2.json", {{"targetPath", " " + FDir / "found/deep/ "}});
  form->HandleFileSearchReturnRequestFile(request);
  EXPECT_EQ(left->CurrentPath(), FDir / "found/deep");

  // Several paths: a result list under the desk's label.
  request = WriteRequest("tarvon-return-3.json", {{"displayLabel", " Hits "},
                                                  {"paths", {FDir / "found/a.txt", FDir / "found/b.txt"}},
                                                  {"targetPath", FDir / "found/b.txt"}});
  form->HandleFileSearchReturnRequestFile(request);
  const TPaneSource source = left->GetSourceSnapshot();
  EXPECT_EQ(source.Location.Protocol, TLocationProtocol::lpSearchResults);
  EXPECT_EQ(source.Location.LabelText, "Hits");
  EXPECT_EQ(left->SelectedEntryId(), FDir / "found/b.txt");
  Finish(*form);
}

TEST_F(MainFormTest, ReturnRequestsThatCannotBeOpened) {
  auto form = Start();
  // Only request files are read and deleted: any other file a message names stays.
  test::WriteTextFile(FDir / "notes.json", "{}");
  form->HandleFileSearchReturnRequestFile(FDir / "notes.json");
  EXPECT_TRUE(FileExists(FDir / "notes.json"));
  EXPECT_TRUE(form->StatusText().startsWith("Ignored returned results"));
  // Nor is a link under a request's name followed: it and its file stay.
  const std::string link = FDir / "tarvon-return-link.json";
  // The link has a name that would pass as a request, but it leads to notes.json. Following it
  // would read a file the name check had just refused, and deleting it would remove something that
  // is not a request.
  ASSERT_EQ(::symlink((FDir / "notes.json").c_str(), link.c_str()), 0);
  form->HandleFileSearchReturnRequestFile(link);
  EXPECT_TRUE(PathExists(link));
  EXPECT_TRUE(FileExists(FDir / "notes.json"));
  // The status already began with the same words after the first refusal. Including the link's
  // path proves that this message belongs to the second one.
  EXPECT_TRUE(form->StatusText().startsWith("Ignored returned results: " + QString::fromStdString(link)));

  // A broken request is deleted and its error shown; nothing else happens.
  const std::string broken = InboxFile("tarvon-return-broken.json");
  // This file is dropped into the inbox and left to the poll, so the test also covers an error
  // that arises inside the timer. Deleting it matters: a broken request left there would be picked
  // up again at the next poll.
  test::WriteTextFile(broken, "{ not json");
  ASSERT_TRUE(PumpUntil([&] { return !FileExists(broken); }));
  EXPECT_TRUE(form->StatusText().startsWith("Invalid JSON"));

  // A request without any path is deleted and opens nothing.
  const std::string path = form->FindPaneControl("pane_local_left")->CurrentPath();
  const std::string empty = WriteRequest("tarvon-return-empty.json", Json::object());
  form->HandleFileSearchReturnRequestFile(empty);
  EXPECT_FALSE(FileExists(empty));
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), path);
  // A request that does not exist has no result to check; the call only has to return so that the
  // form can still close normally.
  form->HandleFileSearchReturnRequestFile(FDir / "no/such/tarvon-return-9.json");
  Finish(*form);
}

TEST_F(MainFormTest, TheInboxIsPolled) {
  ForceDirectories(FDir / "polled");
  auto form = Start();
  const std::string request = WriteRequest("tarvon-return-20240101.json", {{"paths", {FDir / "polled"}}});
  // Nobody calls the handler here, so the vanished file is the sign that the poll has run. The
  // pane and status are checked right after it without more waiting, which means deletion and
  // opening belong to the same piece of work.
  ASSERT_TRUE(PumpUntil([&] { return !FileExists(request); }));
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), FDir / "polled");
  EXPECT_EQ(form->StatusText(), "Returned from File Search.");
  Finish(*form);
}

TEST_F(MainFormTest, MessagesBeforeStartupWaitForIt) {
  ForceDirectories(FDir / "early");
  // Outside the inbox, so only the message can deliver it.
  const std::string request = FDir / "elsewhere/tarvon-return-early.json";
  test::WriteTextFile(request, DumpJson({{"paths", {FDir / "early"}}}));
  TMainForm form(QStringList{});
  // Senders may count closing zero bytes as part of the data. They have to be stripped, or the
  // path would name no file.
  const std::string payload = request + std::string(3, '\0');
  // The message is accepted with true although startup is still ahead. The file stays untouched on
  // the next line, so the path is held back and not acted on too early.
  EXPECT_TRUE(form.HandleCopyDataMessage({fs::TARVON_FILESEARCH_RETURN_COPYDATA_ID, payload}));
  EXPECT_TRUE(FileExists(request));
  ASSERT_TRUE(PumpUntil([&] { return form.StartupComplete(); }));
  // By the time startup reports completion, the held request has been carried out and deleted; no
  // further event is needed.
  EXPECT_FALSE(FileExists(request));
  EXPECT_EQ(form.FindPaneControl("pane_local_left")->CurrentPath(), FDir / "early");
  Finish(form);
}

TEST_F(MainFormTest, TheCommandLineNamesAReturnRequest) {
  ForceDirectories(FDir / "cli");
  ForceDirectories(FDir / "first");
  const std::string first = FDir / "x/tarvon-return-first.json";
  const std::string request = FDir / "x/tarvon-return-cli.json";
  test::WriteTextFile(first, DumpJson({{"targetPath", FDir / "first"}}));
  test::WriteTextFile(request, DumpJson({{"targetPath", FDir / "cli"}}));
  // The last pair wins; the request it replaced is not left behind.
  auto form = Start({"--filesearch-return", QString::fromStdString(first), "--other", "--FileSearch-Return",
                     QString::fromStdString(request)});
  EXPECT_FALSE(FileExists(request));
  EXPECT_FALSE(FileExists(first));
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), FDir / "cli");
  Finish(*form);
  // The switch as the last argument is ignored.
  auto bare = Start({"--filesearch-return"});
  Finish(*bare);
}

TEST_F(MainFormTest, TheMessageChannelAnswers) {
  ForceDirectories(FDir / "sent");
  auto form = Start();
  const std::string channel = form->CopyDataChannelPath();
  // The channel's path follows from the process id. Together with the id in the runtime file, that
  // is enough for another program to find this window.
  ASSERT_EQ(channel, platform::CopyDataChannelPath(::getpid()));
  const std::string request = FDir / "tarvon-return-sent.json";
  test::WriteTextFile(request, DumpJson({{"paths", {FDir / "sent"}}}));
  // Sends from a second thread, because the form answers from this thread's event loop and a
  // direct call would wait for an answer the blocked loop could not give. The inner lambda copies
  // the path, tag and data, so the threads share none of them. PumpUntil keeps the form answering
  // until the future is ready.
  auto send = [&](std::uint32_t tag, std::string data) {
    auto answer = std::async(std::launch::async, [=] { return platform::SendCopyData(channel, {tag, data}); });
    PumpUntil([&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return answer.get();
  };
  // The replies have three meanings. False says the form answered but did not take the message,
  // here for an unknown tag and then for blank data; true says it was taken; an empty result,
  // checked after Finish, says that nobody answered.
  EXPECT_EQ(send(0x12345678, request), std::optional<bool>(false));
  EXPECT_EQ(send(fs::TARVON_FILESEARCH_RETURN_COPYDATA_ID, "   "), std::optional<bool>(false));
  EXPECT_EQ(send(fs::TARVON_FILESEARCH_RETURN_COPYDATA_ID, request + '\0'), std::optional<bool>(true));
  EXPECT_FALSE(FileExists(request));
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), FDir / "sent");
  Finish(*form);
  // A direct call on this thread is possible now, since the channel is closed and there is no
  // reply to wait for.
  EXPECT_EQ(platform::SendCopyData(channel, {fs::TARVON_FILESEARCH_RETURN_COPYDATA_ID, request}), std::nullopt);
}

TEST_F(MainFormTest, DynamicPanesFocusAndRestart) {
  ForceDirectories(FDir / "one/two");
  auto form = Start();
  form->FindPaneControl("pane_local_left")->OpenPath(FDir / "one");
  const std::string first = form->CreatePaneToRightOf("pane_local_right");
  // The second pane is placed right of the first, which gives the order left, right, first,
  // second. The focus checks below depend on it.
  const std::string second = form->CreatePaneToRightOf(first);
  EXPECT_EQ(first, "pane_dynamic_6");
  EXPECT_EQ(second, "pane_dynamic_7");
  ASSERT_NE(form->FindPaneControl(second), nullptr);
  PumpUntil([&] { return form->FindPaneControl(second)->isVisible(); });

  // Tab walks the visible panes in order and wraps.
  form->HandlePaneRequestFocusCycle("pane_local_left", false);
  EXPECT_EQ(form->Workspace().ActivePaneId, "pane_local_right");
  form->HandlePaneRequestFocusCycle(second, false);
  EXPECT_EQ(form->Workspace().ActivePaneId, "pane_local_left");

  // Closing the active dynamic pane hands activity on and drops its source.
  form->HandlePaneRequestFocusCycle("pane_local_right", false);
  ASSERT_EQ(form->Workspace().ActivePaneId, first);
  const std::size_t sources = form->Workspace().Sources.size();
  form->ClosePane(first);
  // FindPane gives an index, or -1 when no such pane exists. The source count is compared as well,
  // so that closing leaves no source behind without a pane.
  EXPECT_EQ(form->Workspace().FindPane(first), -1);
  EXPECT_EQ(form->Workspace().Sources.size(), sources - 1);
  EXPECT_NE(form->Workspace().ActivePaneId, first);

  // A person closes a pane with its header's close button or the menu's
  // "Close Pane"; the two fixed panes offer neither.
  const std::string third = form->CreatePaneToRightOf(second);
  const std::string fourth = form->CreatePaneToRightOf(third);
  for (const std::string& id : {third, fourth}) ASSERT_TRUE(form->FindPaneControl(id)->Closable());
  // A new pane gets its place and becomes visible through later events, so the click waits until
  // its button is on the screen.
  ASSERT_TRUE(PumpUntil([&] { return form->FindPaneControl(third)->CloseButton()->isVisible(); }));
  QTest::mouseClick(form->FindPaneControl(third)->CloseButton(), Qt::LeftButton);
  EXPECT_EQ(form->Workspace().FindPane(third), -1);
  QAction* closeItem = nullptr;
  for (QAction* item : form->FindPaneControl(fourth)->findChildren<QAction*>())
    if (item->text() == "Close Pane") closeItem = item;
  ASSERT_NE(closeItem, nullptr);
  closeItem->trigger();
  EXPECT_EQ(form->Workspace().FindPane(fourth), -1);
  for (const char* id : {"pane_local_left", "pane_local_right"}) {
    EXPECT_FALSE(form->FindPaneControl(id)->Closable());
    EXPECT_FALSE(form->FindPaneControl(id)->CloseButton()->isVisible());
    // Asks for the close directly, past the missing button. The fixed panes have to refuse on
    // their own and keep their index.
    form->FindPaneControl(id)->RequestClose();
    EXPECT_GE(form->Workspace().FindPane(id), 0);
  }

  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  // Opening "one/two" and then "one" puts "one/two" next to last in the path history. That is the
  // entry looked up after the restart.
  right->OpenPath(FDir / "one/two");
  right->OpenPath(FDir / "one");
  right->SetSortState(2, true);
  Finish(*form);
  form.reset();

  // The next start has the dynamic pane, the sort order and the history back.
  auto again = Start();
  ASSERT_NE(again->FindPaneControl(second), nullptr);
  EXPECT_EQ(again->Workspace().FindPane(fourth), -1);
  // Both values start as something the check would reject, so a call that left them untouched
  // could not pass.
  int column = -1;
  bool descending = false;
  again->FindPaneControl("pane_local_right")->GetSortState(column, descending);
  EXPECT_EQ(column, 2);
  EXPECT_TRUE(descending);
  int index = -1;
  const TStringArray history = again->FindPaneControl("pane_local_right")->GetPathHistory(index);
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[history.size() - 2], FDir / "one/two");
  EXPECT_EQ(again->FindPaneControl("pane_local_left")->CurrentPath(), FDir / "one");
  // Numbers 6 to 9 were given out before the restart and only 7 is left. The new pane becomes 8:
  // the free 6 is not filled again, and the closed 8 and 9 are not remembered.
  EXPECT_EQ(again->CreatePaneToRightOf("pane_local_left"), "pane_dynamic_8");
  Finish(*again);
}

TEST_F(MainFormTest, BookmarksAreOpenedAddedAndRenamed) {
  ForceDirectories(FDir / "projects/site");
  WriteWorkspace({{"bookmarks", {{{"name", "Gone"}, {"path", FDir / "gone"}}}}});
  auto form = Start();
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  pane->OpenPath(FDir / "projects/site");
  // Arms a handler that answers the name question with the given text, selects a row if the list
  // has that many, and then calls the chosen button's method. It has to be armed again for each
  // opening of the dialog. The name and row are captured by value because the handler runs after
  // this lambda has returned.
  auto answer = [](const char* name, void (TBookmarkDialogForm::*click)(), int row = 0) {
    return WhenModal<TBookmarkDialogForm>([name, click, row](TBookmarkDialogForm* dialog) {
      dialog->AskName = [name](const std::string&, std::string& value) {
        value = name;
        return true;
      };
      if (dialog->List()->count() > row) dialog->List()->setCurrentRow(row);
      (dialog->*click)();
    });
  };
  // Add: the proposed name is the folder's; a typed name is trimmed.
  std::shared_ptr<bool> shown = answer("  Site ", &TBookmarkDialogForm::AddClick);
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  EXPECT_EQ(form->StatusText().toStdString(), "Bookmarked: Site -> " + FDir / "projects/site");
  ASSERT_EQ(Member("bookmarks").size(), 2u);
  // A new bookmark goes to the end of the list, behind the stored "Gone" at row 0. The rows used
  // further down rely on that order.
  EXPECT_EQ(Member("bookmarks")[1], (Json{{"name", "Site"}, {"path", FDir / "projects/site"}}));
  // The same name again overwrites that bookmark.
  pane->OpenPath(FDir / "projects");
  // "site" matches the existing "Site" although the case differs, so the count stays at 2 and only
  // the path moves to the parent folder.
  shown = answer("site", &TBookmarkDialogForm::AddClick);
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  EXPECT_EQ(Member("bookmarks").size(), 2u);
  EXPECT_EQ(Member("bookmarks")[1]["path"], FDir / "projects");
  // Rename, then go.
  shown = answer("Projects", &TBookmarkDialogForm::EditClick, 1);
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  EXPECT_EQ(form->StatusText(), "Bookmark renamed: Projects");
  EXPECT_EQ(Member("bookmarks")[1]["name"], "Projects");
  // Leaves the folder first, so that arriving in "projects" again can only come from the bookmark.
  pane->OpenPath("/");
  shown = answer("", &TBookmarkDialogForm::GoClick, 1);
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  EXPECT_EQ(pane->CurrentPath(), FDir / "projects");
  // A bookmark whose folder is gone is refused with its path.
  std::string error;
  // Both handlers have to be armed before the bookmarks dialog opens: going to the missing folder
  // brings up a message box, which would otherwise stay open and hold up the test. The box may
  // also appear after the dialog has closed, hence the wait for its text below.
  WhenModal<QMessageBox>([&error](QMessageBox* box) {
    error = box->windowTitle().toStdString() + ": " + box->text().toStdString();
    box->close();
  });
  shown = answer("", &TBookmarkDialogForm::GoClick, 0);
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  PumpUntil([&] { return !error.empty(); });
  EXPECT_EQ(error, "Bookmarks: That bookmark no longer points to an available location.\n" + FDir / "gone");
  EXPECT_EQ(pane->CurrentPath(), FDir / "projects");
  Finish(*form);
}

// A folder whose name is not UTF-8 (or ends in a blank, or holds a line
// break) is bookmarked and restored by its bytes: after a restart the pane
// starts there and the bookmark leads there.
TEST_F(MainFormTest, BookmarksAndPaneLocationsKeepTheBytesOfTheirFolders) {
  // The byte e9 starts a sequence of three bytes in UTF-8 but nothing follows it, so this name
  // cannot pass through text and back unchanged. The second name would break any storage by lines,
  // and 255 bytes is the usual longest file name on Linux.
  for (const std::string& name : {std::string("caf\xe9"), std::string("line\nbreak"), std::string(255, 'L')}) {
    SCOPED_TRACE(name);
    const std::string folder = FDir / ("odd/" + name);
    ForceDirectories(folder);
    auto form = Start();
    TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
    pane->OpenPath(folder);
    ASSERT_EQ(pane->CurrentPath(), folder);
    std::shared_ptr<bool> shown =
        WhenModal<TBookmarkDialogForm>([](TBookmarkDialogForm* dialog) {
          dialog->AskName = [](const std::string&, std::string& value) {
            value = "Odd";
            return true;
          };
          dialog->AddClick();
        });
    pane->TriggerBookmarks();
    ASSERT_TRUE(*shown);
    Finish(*form);
    form.reset();

    auto again = Start();
    TPaneDockForm* restored = again->FindPaneControl("pane_local_left");
    EXPECT_EQ(restored->CurrentPath(), folder);
    // The pane came back in the folder by its stored location. It is moved away so that the
    // bookmark is tested separately.
    restored->OpenPath("/");
    std::string error;
    // No message box is expected. If one appears, it is closed so the test does not hang, and its
    // text makes the comparison with the empty string fail.
    WhenModal<QMessageBox>([&error](QMessageBox* box) {
      error = box->text().toStdString();
      box->close();
    });
    shown = WhenModal<TBookmarkDialogForm>([](TBookmarkDialogForm* dialog) {
      for (int row = 0; row < dialog->List()->count(); ++row)
        if (dialog->List()->item(row)->text().startsWith("Odd")) dialog->List()->setCurrentRow(row);
      dialog->GoClick();
    });
    restored->TriggerBookmarks();
    ASSERT_TRUE(*shown);
    EXPECT_EQ(restored->CurrentPath(), folder);
    EXPECT_EQ(error, "");
    Finish(*again);
  }
}

TEST_F(MainFormTest, ConvertResizeAndConnectionRequests) {
  // This script fails and writes no picture, so queued work cannot create files that would change
  // the conflict checks. It only has to exist and be executable for image requests to be accepted.
  test::WriteTextFile(FDir / "bin/magick", "#!/bin/sh\nexit 1\n");
  ::chmod((FDir / "bin/magick").c_str(), 0700);
  for (const char* name : {"pics/a.png", "pics/b.PNG", "pics/b.jpg", "mixed/a.png", "mixed/c.wav", "photos/photo.jpg"})
    test::WriteTextFile(FDir / name, "x");
  WriteWorkspace({{"appSettings", {{"imageMagickPath", FDir / "bin/magick"}}}});
  auto form = Start();
  TScriptedPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  auto titles = [&] {
    std::vector<std::string> list;
    for (const TTaskEntry& task : form->Workspace().Tasks) list.push_back(task.Title);
    return list;
  };
  // Selects everything and then takes out the rows that are not wanted. The list shows name and
  // extension in separate columns, so they are joined again and compared in lower case: "b" and
  // "PNG" give "b.png", which is kept, while "b.jpg" is deselected.
  auto selectOnly = [&](std::set<std::string> names) {
    pane->SelectAllEntries();
    QItemSelectionModel* selection = pane->ListView()->selectionModel();
    QAbstractItemModel* model = pane->ListView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex index = model->index(row, 0);
      const QString ext = model->index(row, 1).data().toString();
      const QString name = index.data().toString() + (ext.isEmpty() ? "" : "." + ext);
      if (!names.count(name.toLower().toStdString()))
        selection->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    }
  };

  pane->OpenPath(FDir / "mixed");
  pane->ClearEntrySelection();
  // The first request has nothing selected and the second has a png and a wav together. Each is
  // answered by its own message, and the prompter records them in the order they came.
  form->HandlePaneRequestConvert("pane_local_left", "jpg");
  pane->SelectAllEntries();
  form->HandlePaneRequestConvert("pane_local_left", "jpg");
  EXPECT_EQ(prompter.Asked, (std::vector<std::string>{
                                "Convert file: Select one or more files to convert.",
                                "Convert file: Select files of the same type to batch convert them together."}));
  // a.png and b.PNG together; b.jpg exists and the answer is Skip: one task.
  prompter.Asked.clear();
  pane->OpenPath(FDir / "pics");
  selectOnly({"a.png", "b.png"});
  ASSERT_EQ(pane->GetSelectedEntries().size(), 2u);
  // One answer is enough: a.jpg does not exist yet, so only b.PNG meets an existing file. Skip
  // drops that picture and leaves the other one in the batch.
  prompter.Answers = {TConflictResolution::crSkip};
  form->HandlePaneRequestConvert("pane_local_left", "JPG");
  EXPECT_EQ(prompter.Asked, std::vector<std::string>{"Convert conflict: A converted file named \"b.jpg\" already exists."});
  EXPECT_EQ(titles(), std::vector<std::string>{"Convert a.png to JPG"});
  EXPECT_EQ(form->StatusText(), "Convert a.png to JPG queued.");
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  // The title shows the format in capitals as "JPG", while the output file gets the lower-case
  // extension.
  EXPECT_EQ(form->Workspace().Tasks[0].CommandArguments, (TStringArray{FDir / "pics/a.png", FDir / "pics/a.jpg"}));

  pane->OpenPath(FDir / "photos");
  pane->SelectAllEntries();
  form->HandlePaneRequestResize("pane_local_left", "50%");
  // The convert task is still in the list, so the new resize task is looked up at the end.
  EXPECT_EQ(titles().back(), "Resize photo.jpg to 50%");
  EXPECT_EQ(form->StatusText(), "Resize photo.jpg to 50% queued.");
  pane->OpenPath(FDir / "mixed");
  pane->SelectAllEntries();
  prompter.Asked.clear();
  form->HandlePaneRequestResize("pane_local_left", "50%");
  EXPECT_EQ(prompter.Asked, std::vector<std::string>{"Resize images: Resize is available only for supported real "
                                                     "image files on disk when ImageMagick is configured."});

  // A pane's connection shows as one reused entry that is never stored.
  form->HandlePaneRequestRemoteConnect("PANE_LOCAL_LEFT", "s3:/bucket", true, "Connecting to s3:/bucket", "");
  form->HandlePaneRequestRemoteConnect("pane_local_left", "s3:/bucket", false, "Connection failed", "refused");
  form->HandlePaneRequestRemoteConnect("pane_local_left", "s3:/bucket", true, "Connecting to s3:/bucket", "");
  int entries = 0;
  for (const TTaskEntry& task : form->Workspace().Tasks)
    if (task.Id == "remote-connect-pane_local_left") {
      ++entries;
      EXPECT_EQ(task.Title, "Connect s3:/bucket");
      EXPECT_EQ(task.Status, TTaskStatus::tsRunning);
      EXPECT_TRUE(task.LastError.empty());
    }
  EXPECT_EQ(entries, 1);
  // The list holds the convert task, the resize task and the connection. Two remain to be stored,
  // which also shows that the refused resize queued nothing.
  EXPECT_EQ(TasksToPersist(form->Workspace().Tasks).size(), 2u);
  Finish(*form);
}

// Three tasks that wait, paused in the window: a paused task read back from
// the stored list comes back queued, and the queue's timer starts it beside
// the test (whether its run had begun, or ended, when a request came then
// depended on the machine's load); these are paused before any turn of the
// event loop, so no run of them ever starts.
TEST_F(MainFormTest, TaskManagerRequestsAreStoredReportedAndSelectTheirRow) {
  auto form = Start();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(form->TaskQueue().EnqueueFileOperation(TTaskKind::tkCopy, {FDir / "none"}, FDir / "dst", "Copy"));
  // Returns true when it has paused something. It follows the three calls directly, since one turn
  // of the event loop could already start a copy.
  ASSERT_TRUE(form->TaskQueue().TogglePauseAllTasks());
  form->ShowTaskManagerNearPane("pane_local_left");
  TTaskManagerForm* manager = form->TaskManagerForm();
  ASSERT_NE(manager, nullptr);
  manager->window()->show();
  QTreeWidget* list = manager->ListView();
  // Cell positions are meaningful only once the rows are filled in and the list is visible, so
  // both are awaited before the click.
  ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 3 && list->isVisible(); }));
  // Starts on the first row, so that finding the second one current later can only be the work of
  // the click.
  list->setCurrentItem(list->topLevelItem(0));

  // A click on the Action cell of the second row cancels its task and selects the row.
  const QRect cell = list->visualRect(list->model()->index(1, 7));
  // The cell's rectangle is measured from the viewport and not from the tree widget, so the click
  // has to go to the viewport.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(form->Workspace().Tasks[1].Status, TTaskStatus::tsCancelled);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
  EXPECT_EQ(form->StatusText(), "Task cancelled.");

  // Each step is checked against the status line and the stored list. Deleting the cancelled task
  // leaves 2; deleting a paused one is refused and the old text stays. Cancelling the last two
  // leaves 0 stored, since cancelled tasks are not kept, and pausing an empty queue again leaves
  // the text alone. The steps build on one another and cannot be reordered.
  struct TStep {
    std::function<void()> Request;
    std::string Status;
    std::size_t Stored;
  } steps[] = {
      {[&] { manager->OnRequestDeleteTask(ids[1]); }, "Task deleted.", 2},
      {[&] { manager->OnRequestDeleteTask(ids[0]); }, "Task deleted.", 2},  // not finished: nothing changes
      {[&] { manager->OnRequestCancelAllTasks(); }, "Cancelled 2 task(s).", 0},
      {[&] { manager->OnRequestPauseAllTasks(); }, "Cancelled 2 task(s).", 0},  // nothing left to pause
  };
  for (const TStep& step : steps) {
    step.Request();
    EXPECT_EQ(form->StatusText().toStdString(), step.Status);
    EXPECT_EQ(Member("pendingTasks").size(), step.Stored);  // stored at once
  }
  EXPECT_EQ(form->TaskQueue().ActiveWorkerCount(), 0);
  Finish(*form);
}

TEST_F(MainFormTest, ComingBackToTheForegroundListsNonLocalPanesAgain) {
  test::WriteTextFile(FDir / "a.txt", "a");
  test::WriteTextFile(FDir / "b.txt", "b");
  ASSERT_TRUE(CreateZipFromPaths({FDir / "a.txt"}, FDir / "pack.zip"));
  auto form = Start();
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  ASSERT_NE(pane, nullptr);
  pane->OpenPath(FDir / "pack.zip::zip::");
  auto names = [&] { return EntryNames(*pane); };
  ASSERT_TRUE(PumpUntil([&] { return names() == std::set<std::string>{"a.txt"}; }));
  // The archive is written again behind the pane's back, with the identity of the file now there
  // passed along. The pane goes on showing the old listing until something makes it list again.
  ASSERT_TRUE(CreateZipFromPaths({FDir / "a.txt", FDir / "b.txt"}, FDir / "pack.zip", LocalItemIdentity(FDir / "pack.zip")));
  emit App().applicationStateChanged(Qt::ApplicationActive);  // was never away: no refresh
  // An unwanted refresh would arrive through later events, so the old listing has to hold for a
  // while and not just at this instant.
  PumpFor(100);
  EXPECT_EQ(names(), std::set<std::string>{"a.txt"});
  // Only an active state that follows an inactive one counts as coming back, and that pair is what
  // makes the pane list the archive again.
  emit App().applicationStateChanged(Qt::ApplicationInactive);
  emit App().applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(PumpUntil([&] { return names() == (std::set<std::string>{"a.txt", "b.txt"}); }));
  Finish(*form);
}

TEST_F(MainFormTest, ActivationAndAResumeFromSleepBringTheWindowBackOntoTheScreen) {
  auto form = Start();
  // The form reads these two clocks instead of the system's, and they move only when the test
  // moves them. Timer ticks during the waits therefore see no time pass and cannot be mistaken for
  // a sleep.
  platform::TSleepClocks clocks{1000, 1000};
  form->SetSleepClocks([&] { return clocks; });
  const QRect screen = form->screen()->availableGeometry();
  // The window counts as on the screen when at least 160 by 120 pixels of it lie in the usable
  // area. A sliver at the edge would not be enough for a person to take hold of.
  const auto onScreen = [&] {
    const QRect shown = form->geometry().intersected(screen);
    return shown.width() >= 160 && shown.height() >= 120;
  };
  const auto sendAway = [&] {
    // Moves the window 4000 pixels past the lower right corner, so it no longer overlaps the
    // screen, and then minimizes it. Coming back has to undo both.
    form->move(screen.right() + 4000, screen.bottom() + 4000);
    form->showMinimized();
    // The window system tells of the new state later: that news must not
    // undo the coming back.
    QCoreApplication::processEvents();
    return PumpUntil([&] { return form->isMinimized() && !onScreen(); });
  };
  const struct {
    const char* Way;
    std::function<void()> ComeBack;
  } rows[] = {
      {"activation",
       [&] {
         emit App().applicationStateChanged(Qt::ApplicationInactive);
         emit App().applicationStateChanged(Qt::ApplicationActive);
       }},
      {"resume from an hour asleep",
       [&] {
         // One clock stands still during sleep and the other runs on. Here they move by 500 ms and
         // 3600000 ms, so the gap between them grows by 3599500 ms, which the tick takes for a
         // sleep.
         clocks.MonotonicMs += 500;
         clocks.BootMs += 3600000;
         form->TaskPumpTimerTimer();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Way);
    ASSERT_TRUE(sendAway());
    row.ComeBack();
    EXPECT_TRUE(PumpUntil([&] { return !form->isMinimized() && form->isVisible() && onScreen(); }));
  }
  // Ticks while awake leave the window where the person put it.
  ASSERT_TRUE(sendAway());
  // Both clocks move by the same 500 ms, but the gap of 3599500 ms from the row before is still
  // there. The form therefore has to judge by how much the gap has grown since the last tick;
  // judging by its size would pull the window back at every tick.
  clocks.MonotonicMs += 500;
  clocks.BootMs += 500;
  form->TaskPumpTimerTimer();
  // A wrong return would happen through later events, so the window is given time to move before
  // it is checked.
  PumpFor(200);
  EXPECT_TRUE(form->isMinimized());
  EXPECT_FALSE(onScreen());
  Finish(*form);
}
