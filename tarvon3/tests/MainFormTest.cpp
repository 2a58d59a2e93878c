#include "tarvon3/MainForm.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/dialogs/AboutDialog.h"
#include "tarvon3/dialogs/BookmarkDialog.h"
#include "tarvon3/dialogs/KeyboardShortcutsDialog.h"
#include "tarvon3/dialogs/SettingsDialog.h"
#include "tarvon3/tasks/TaskManagerForm.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/PanePopupMenu.h"
#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"
#include "tarvon3/remote/SftpHostKeys.h"
#include "tarvon3/integrations/TarvonVorrelWorkerClient.h"
#include "tarvon3/remote/TransferLocationSettings.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "base/Json.h"
#include "base/Sqlite.h"
#include "tarvon3/database/TarvonDbLocationScheme.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"
#include "filesearch/ui/TarvonFileSearchReturnUnit.h"
#include "platform/CopyDataChannel.h"
#include "platform/InstanceLock.h"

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
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <fstream>
#include <set>

#include <future>
#include <set>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {
// Answers the file-operation dialogs from a script and records what was asked.
class TScriptedPrompter : public IFileOperationPrompter {
public:
  std::string Target;
  std::vector<TConflictResolution> Answers;
  bool ApplyToAll = false;
  std::vector<std::string> Asked;
  bool PromptForTargetPath(const std::string& label, const TStringArray&, const TStringArray& choices,
                           std::string& target) override {
    Asked.push_back(label);
    Choices = choices;
    target = Target;
    return true;
  }
  TConflictResolution PromptForConflictResolution(const std::string& caption, const std::string& message, bool,
                                                  bool, bool& applyToAll) override {
    Asked.push_back(caption + ": " + message);
    applyToAll = ApplyToAll;
    if (Answers.empty()) return TConflictResolution::crCancel;
    const TConflictResolution answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
  }
  bool PromptForText(const std::string&, const std::string&, std::string&) override { return true; }
  void ShowInformation(const std::string& caption, const std::string& text) override {
    Asked.push_back(caption + ": " + text);
  }
  bool Confirm(const std::string& caption, const std::string& text) override {
    Asked.push_back(caption + ": " + text);
    return true;
  }
  TStringArray Choices;
};
}  // namespace

namespace {
QApplication& App() { return TestApplication(); }


void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override { App(); }

  test::TTempDir FDir;
  test::TScopedEnvironment FEnv{{{kWorkspaceDirEnv, FDir / "workspace"},
                                 {"LOCALAPPDATA", FDir / "appdata"},
                                 {"XDG_RUNTIME_DIR", ""},
                                 {"TMPDIR", FDir.Path()}}};

  std::string WorkspaceFile() const { return FDir / "workspace/bookmarks.json"; }
  std::string RuntimeInfoFile() const { return FDir / "appdata/Tarvon3/FileSearch/tarvon-runtime.json"; }
  std::string InboxFile(const std::string& name) const { return FDir / ("appdata/Tarvon3/FileSearch/return-inbox/" + name); }
  void WriteWorkspace(const Json& root) { test::WriteTextFile(WorkspaceFile(), DumpJson(root)); }
  Json Member(const char* key) const { return ReadJsonFile(WorkspaceFile()).value(key, Json()); }

  std::unique_ptr<TMainForm> Start(const QStringList& arguments = {}) {
    auto form = std::make_unique<TMainForm>(arguments);
    EXPECT_TRUE(PumpUntil([&] { return form->StartupComplete(); }));
    return form;
  }
  static void Finish(TMainForm& form) {
    form.close();
    form.FormDestroy();
  }
  std::string WriteRequest(const std::string& name, const Json& request) {
    const std::string path = InboxFile(name);
    test::WriteTextFile(path, DumpJson(request));
    return path;
  }
};
}  // namespace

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
  EXPECT_EQ(root["paneLocations"][0], (Json{{"paneId", "pane_local_left"}, {"path", "/"}}));
  EXPECT_EQ(root["paneLocations"].size(), 4u);  // the task manager takes no part
  EXPECT_EQ(root["paneColorStates"].size(), 4u);
}

TEST_F(MainFormTest, SavedStateComesBack) {
  ForceDirectories(FDir / "projects/site");
  Json root = Json::object();
  root["bookmarks"] = Json::array({Json{{"name", "Projects"}, {"path", FDir / "projects"}}});
  root["paneLocations"] = Json::array({Json{{"paneId", "PANE_LOCAL_LEFT"}, {"path", " " + FDir / "projects" + " "}},
                                       Json{{"paneId", "pane_local_right"}, {"path", FDir / "gone"}}});
  root["paneColorStates"] = Json::array({Json{{"paneId", " pane_local_left "}, {"accentColor", 0x00B5D567}}});
  root["windowPlacement"] = Json{{"left", 40}, {"top", 30}, {"width", 900}, {"height", 600}};
  root["custom"] = "kept";
  WriteWorkspace(root);
  auto form = Start();
  EXPECT_EQ(form->Workspace().Bookmarks.size(), 1u);
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), FDir / "projects");
  EXPECT_EQ(form->FindPaneControl("pane_local_right")->CurrentPath(), "/");  // the saved folder is gone
  EXPECT_EQ(form->Workspace().Sources[0].AccentColor, 0x00B5D567u);
  EXPECT_EQ(form->geometry(), QRect(40, 30, 900, 600));
  Finish(*form);
  EXPECT_EQ(Member("custom"), "kept");
  EXPECT_EQ(Member("paneLocations")[0]["path"], FDir / "projects");
  EXPECT_EQ(Member("bookmarks").size(), 1u);
}

TEST_F(MainFormTest, CommandHistoriesAndOutputLogsComeBack) {
  Json root = Json::object();
  root["appSettings"] = Json{{"shellOutputLineLimit", 3}};
  Json commands = Json::array();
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
  left->AddCommandToHistory("ls -la");
  left->AppendOutputLogLine("total 0");
  Finish(*form);
  const Json histories = Member("paneCommandHistories");
  ASSERT_EQ(histories.size(), 2u);
  EXPECT_EQ(histories[0], (Json{{"paneId", "pane_local_left"}, {"commands", {"ls -la"}}}));
  EXPECT_EQ(histories[1]["commands"].size(), 50u);
  EXPECT_EQ(Member("paneOutputLogs")[1], (Json{{"paneId", "pane_local_right"}, {"lines", {"three", "four", "five"}}}));
  form.reset();

  // A limit of 0 keeps no log from one run to the next.
  root = ReadJsonFile(WorkspaceFile());
  root["appSettings"]["shellOutputLineLimit"] = 0;
  WriteWorkspace(root);
  form = Start();
  EXPECT_TRUE(form->FindPaneControl("pane_local_left")->OutputLogLines().empty());
  EXPECT_FALSE(form->FindPaneControl("pane_local_left")->OutputTabVisible());
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CommandHistory(), TStringArray{"ls -la"});
  Finish(*form);
}

TEST_F(MainFormTest, RemoteLocationsAreNotOpenedAtStartup) {
  WriteWorkspace({{"paneLocations", {{{"paneId", "pane_local_right"}, {"path", "s3:/bucket/folder"}}}}});
  TMainForm form(QStringList{});
  EXPECT_EQ(form.StatusText(),
            "Skipped remote pane restore during startup to avoid blocking. Reopen remote or database locations after "
            "launch.");
  EXPECT_EQ(form.FindPaneControl("pane_local_right")->CurrentPath(), "/");
  PumpUntil([&] { return form.StartupComplete(); });
  Finish(form);
}

TEST_F(MainFormTest, DamagedSettingsSurviveAStartAndAClose) {
  const Json damaged = Json::parse(R"({
    "openAIKey": "sk-live-key",
    "s3Locations": {"not": "an array"},
    "transferLocations": [{"host": "ftp.example.com", "password": "pw"}]
  })");
  WriteWorkspace({{"appSettings", damaged}, {"bookmarks", Json::array()}});
  auto form = Start();
  EXPECT_TRUE(form->AppSettings().TransferLocations.empty());  // defaults in use
  // The start-up status replaces the failure text; the notice stays, with the reason.
  EXPECT_EQ(form->StatusText(), "Keyboard shortcuts: click here to view or configure");
  EXPECT_TRUE(form->NoticeText().startsWith("Settings could not be read (JSON member \"s3Locations\" must be an array.)"))
      << form->NoticeText().toStdString();
  form->HandlePanePersistAppSettings("pane_local_left", form->AppSettings());
  Finish(*form);
  EXPECT_EQ(Member("appSettings"), damaged);

  // Settings the person confirms are written.
  form.reset();
  form = std::make_unique<TMainForm>(QStringList{});
  TTarvonAppSettings confirmed = DefaultAppSettings();
  confirmed.GeminiKey = "g-1";
  form->ApplyConfirmedAppSettings(confirmed);
  EXPECT_TRUE(form->NoticeText().isEmpty());
  EXPECT_EQ(TTarvonWorkspaceStorage::LoadAppSettings().GeminiKey, "g-1");
  Finish(*form);
}

TEST_F(MainFormTest, ThePaneMenusOpenTheSettingsAboutAndShortcutsDialogs) {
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
  Pump(20);
  EXPECT_EQ(Member("appSettings"), damaged);
  EXPECT_FALSE(form->NoticeText().isEmpty());
  // OK: the confirmed settings are the master copy, saved at once and handed
  // to every pane; the protection of the unreadable ones ends.
  shown = WhenModal<TSettingsDialogForm>([](TSettingsDialogForm* dialog) {
    dialog->FGeminiKeyEdit->setText("g-2");
    dialog->FShellOutputLineLimitEdit->setText("-5");
    dialog->accept();
  });
  pane->TriggerSettings("");
  ASSERT_TRUE(*shown);
  EXPECT_EQ(form->StatusText(), "Settings updated.");
  EXPECT_TRUE(form->NoticeText().isEmpty());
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
    for (QAction* action : colours->actions())
      if (action->text().section('\t', 0, 0) == row.Name) item = action;
    ASSERT_NE(item, nullptr);
    item->trigger();
    const QColor painted = ToQColor(form->Workspace().Sources[0].AccentColor);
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
  test::WriteTextFile(bin + "/SorvaneDesk", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod((bin + "/SorvaneDesk").c_str(), 0755), 0);
  CompanionProgramDir() = bin;
  auto form = Start();
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  left->OpenPath(FDir / "one");
  left->TriggerNewPane();
  EXPECT_EQ(form->StatusText().toStdString(),
            "Created new pane to the right of the pane showing " + FDir / "one" + " (Ctrl+N).");
  form->HandlePaneRequestFileSearch("pane_local_left", false);
  EXPECT_EQ(form->StatusText(), "Opening File Search search...");
  EXPECT_TRUE(PumpUntil([&] { return form->StatusText() == "Keyboard shortcuts: click here to view or configure"; },
                        3000))
      << form->StatusText().toStdString();
  CompanionProgramDir().clear();
  Finish(*form);
}

TEST_F(MainFormTest, TheWorkspaceOwnerRecoversAndStoresTasks) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  ForceDirectories(FDir / "dst");
  // A failed copy of a folder, stored as an earlier version stored it: the
  // temporary its run left below the target goes, a person's file of that
  // shape stays, and it is looked for once.
  test::WriteTextFile(FDir / "src/tree/f.txt", "f");
  test::WriteTextFile(FDir / "dst/tree/.f.txt.part-Ab12Cd", "partial");
  test::WriteTextFile(FDir / "dst/tree/.notes.txt.part-Ab12Cd", "a person's");
  WriteWorkspace({{"pendingTasks",
                   {{{"id", "copy-1"}, {"status", 1}, {"progressPercent", 50}, {"itemPaths", {FDir / "src/a.txt"}},
                     {"targetPath", FDir / "dst"}},
                    {{"id", "failed-1"}, {"status", 4}, {"itemPaths", {FDir / "src/tree"}}, {"targetPath", FDir / "dst"}},
                    {{"id", "done-1"}, {"status", 3}}}}});
  auto form = Start();
  ASSERT_EQ(form->Workspace().Tasks.size(), 2u);
  EXPECT_EQ(form->Workspace().Tasks[0].Status, TTaskStatus::tsQueued);
  EXPECT_EQ(form->Workspace().Tasks[0].DetailText, "Recovered after an unexpected shutdown");
  EXPECT_EQ(form->Workspace().Tasks[0].TotalItems, 1);
  // The recovered copy runs; once done it is no longer stored as pending.
  ASSERT_TRUE(PumpUntil([&] {
    const Json pending = Member("pendingTasks");
    return FileExists(FDir / "dst/a.txt") && pending.size() == 1 && pending[0].value("id", "") == "failed-1" &&
           pending[0].value("leftoversCleared", false);
  }));
  EXPECT_FALSE(PathExists(FDir / "dst/tree/.f.txt.part-Ab12Cd"));
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/tree/.notes.txt.part-Ab12Cd"), "a person's");
  Finish(*form);
  form.reset();
  test::WriteTextFile(FDir / "dst/tree/.f.txt.part-Cd34Ef", "left by another run");
  form = Start();
  Pump(1200);  // two timer ticks
  EXPECT_TRUE(PathExists(FDir / "dst/tree/.f.txt.part-Cd34Ef"));
  Finish(*form);
}

TEST_F(MainFormTest, ASecondInstanceLeavesPendingTasksAlone) {
  WriteWorkspace({{"pendingTasks", {{{"id", "copy-1"}, {"status", 1}, {"progressPercent", 50}}}}});
  const Json before = Member("pendingTasks");
  auto firstInstance = platform::TInstanceLock::TryAcquire(FDir / "workspace");
  ASSERT_TRUE(firstInstance);
  auto form = Start();
  EXPECT_FALSE(form->OwnsWorkspace());
  EXPECT_TRUE(form->Workspace().Tasks.empty());
  EXPECT_TRUE(form->NoticeText().contains("Another Tarvon window uses this workspace"));
  Pump(1200);  // two timer ticks
  Finish(*form);
  EXPECT_EQ(Member("pendingTasks"), before);
  form.reset();
  firstInstance.reset();
  auto owner = Start();  // once the first instance is gone the lock is free again
  EXPECT_TRUE(owner->OwnsWorkspace());
  Finish(*owner);
}

TEST_F(MainFormTest, ASecondWindowOnTheWorkspaceKeepsTheSettingsTheFirstSaved) {
  auto first = Start();
  auto second = Start();
  TTarvonAppSettings changed = first->AppSettings();
  changed.ShellOutputLineLimit = 77;
  changed.OpenAIKey = "sk-first";
  first->ApplyConfirmedAppSettings(changed);
  Finish(*first);
  // The second window changed nothing; closing it keeps what the first saved.
  Finish(*second);
  const TTarvonAppSettings stored = TTarvonWorkspaceStorage::LoadAppSettings();
  EXPECT_EQ(stored.ShellOutputLineLimit, 77);
  EXPECT_EQ(stored.OpenAIKey, "sk-first");
}

TEST_F(MainFormTest, AStartClearsWhatKilledSavesAndEarlierLaunchesLeftBehind) {
  const auto age = [](const std::string& path, long seconds) {
    const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // A kill before the workspace's first save finished: no workspace file
  // yet, its temporaries beside where it would be, one of them a moment old.
  ForceDirectories(FDir / "workspace");
  const std::string killedSave = FDir / "workspace/.bookmarks.json.Ab12Cd";
  const std::string justKilledSave = FDir / "workspace/.bookmarks.json.Qr34St";
  const std::string killedShortcutsSave = FDir / "workspace/.hotkeys.ini.Uv56Wx";
  const std::string notASave = FDir / "workspace/.bookmarks.json.notes";
  for (const std::string& file : {killedSave, justKilledSave, killedShortcutsSave, notASave})
    test::WriteTextFile(file, "{");
  age(killedSave, 3600);
  age(notASave, 3600);
  // Another window's save that is being written right now, however old.
  auto runningSave = std::make_unique<TAtomicFileWriter>(WorkspaceFile());
  runningSave->Write(DumpJson(Json{{"bookmarks", {{{"name", "b"}, {"path", "/"}}}}}));
  const auto temporaries = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FDir / "workspace"))
      if (entry.path().filename().string().rfind(".bookmarks.json.", 0) == 0) names.insert(entry.path().string());
    return names;
  };
  const std::set<std::string> running = [&] {
    std::set<std::string> names = temporaries();
    for (const std::string& known : {killedSave, justKilledSave, notASave}) names.erase(known);
    return names;
  }();
  ASSERT_EQ(running.size(), 1u);
  const std::string launch = CreateTempFile("tarvon-filesearch-launch-", ".json");
  age(launch, 3600);
  const std::string oldCompare = CreateTempDir("tarvon-snapshot-compare-");
  test::WriteTextFile(oldCompare + "/a.txt", "restored");
  age(oldCompare, 13 * 3600);
  const std::string recentCompare = CreateTempDir("tarvon-snapshot-compare-");

  auto form = Start();
  EXPECT_FALSE(PathExists(killedSave));
  EXPECT_FALSE(PathExists(justKilledSave));
  EXPECT_FALSE(PathExists(killedShortcutsSave));
  EXPECT_TRUE(PathExists(*running.begin()));  // its writer lives
  EXPECT_TRUE(PathExists(notASave));
  EXPECT_FALSE(PathExists(launch));
  EXPECT_FALSE(PathExists(oldCompare));
  EXPECT_TRUE(PathExists(recentCompare));  // a compare tool may still show it
  // The other window's save goes through whole.
  runningSave->Commit();
  runningSave.reset();
  EXPECT_EQ(Member("bookmarks")[0]["name"], "b");
  EXPECT_TRUE(temporaries() == std::set<std::string>{notASave});
  Finish(*form);
}

// Two windows on one workspace: each keeps what the other saved, whichever
// of its writers saves (the settings dialog, a trusted host key, a pane's
// persist, the close), and tool paths one detected never replace the paths
// the other's person chose.
TEST_F(MainFormTest, TwoWindowsKeepEachOthersSettingsWhateverWritesThem) {
  const std::string chosenFfmpeg = FDir / "tools/ffmpeg";
  test::WriteTextFile(chosenFfmpeg, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(chosenFfmpeg.c_str(), 0755), 0);
  WriteWorkspace({{"appSettings",
                   {{"ffmpegPath", ""},
                    {"imageMagickPath", ""},
                    {"transferLocations",
                     {{{"locationKey", "box"}, {"protocol", "sftp"}, {"host", "127.0.0.1"}, {"port", 2222},
                       {"userName", "ann"}, {"password", "pw"}}}}}}});
  auto a = Start();
  auto b = Start();  // the host-key questions are now b's
  const std::string detected = a->AppSettings().FFmpegPath;
  ASSERT_TRUE(IsConfiguredToolPath(detected)) << "no ffmpeg on this machine";
  ASSERT_NE(detected, chosenFfmpeg);

  // b's person chooses another ffmpeg in the settings dialog.
  TTarvonAppSettings inB = b->AppSettings();
  inB.FFmpegPath = chosenFfmpeg;
  b->ApplyConfirmedAppSettings(inB);
  // a's person changes a limit and adds an S3 location.
  TTarvonAppSettings inA = a->AppSettings();
  inA.ShellOutputLineLimit = 77;
  TS3LocationEntry bucket;
  bucket.LocationKey = "photos";
  bucket.Endpoint = "https://s3.example";
  bucket.Bucket = "photos";
  inA.S3Locations = {bucket};
  a->ApplyConfirmedAppSettings(inA);
  EXPECT_EQ(a->AppSettings().FFmpegPath, chosenFfmpeg);  // a took b's choice with its save

  // b trusts the SFTP server's key. (Each window is a program of its own,
  // whose location units hold that window's settings.)
  ConfigureTransferLocations(b->AppSettings());
  ASSERT_TRUE(StoreSftpHostKeyFingerprint("box", " SHA256:trusted-in-b "));
  EXPECT_EQ(b->AppSettings().TransferLocations[0].HostKeyFingerprint, "SHA256:trusted-in-b");
  EXPECT_EQ(b->AppSettings().ShellOutputLineLimit, 77);

  // a's pane persists its copy, then both close.
  a->HandlePanePersistAppSettings("pane_local_left", a->AppSettings());
  Finish(*a);
  Finish(*b);

  const TTarvonAppSettings stored = TTarvonWorkspaceStorage::LoadAppSettings();
  EXPECT_EQ(stored.FFmpegPath, chosenFfmpeg);
  EXPECT_EQ(stored.ShellOutputLineLimit, 77);
  ASSERT_EQ(stored.S3Locations.size(), 1u);
  EXPECT_EQ(stored.S3Locations[0].Bucket, "photos");
  ASSERT_EQ(stored.TransferLocations.size(), 1u);
  EXPECT_EQ(stored.TransferLocations[0].HostKeyFingerprint, "SHA256:trusted-in-b");
  EXPECT_EQ(stored.TransferLocations[0].Password, "pw");
  // A tool path detected where the file names none is kept for next time.
  EXPECT_TRUE(IsConfiguredToolPath(stored.ImageMagickPath));
}

// The workspace folder cannot be written: the settings dialog's OK says the
// save failed and the window goes on with the dialog's values; the close
// says it again, since the change is lost then.
TEST_F(MainFormTest, ASettingsSaveThatFailsIsToldAndTheValuesStayInUse) {
  WriteWorkspace({{"appSettings", {{"shellOutputLineLimit", 10}}}});
  auto form = Start();
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  ASSERT_EQ(::chmod(FDir.Path().c_str(), 0755), 0);
  const std::string workspace = FDir / "workspace";
  // The person owns the folder and its file; root would write anyway, so
  // the main thread takes the person's identity for files meanwhile.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(workspace.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(WorkspaceFile().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(workspace.c_str(), 0555), 0);
  struct TAsPerson {
    explicit TAsPerson(bool root) : Root(root) {
      if (Root) ::setfsuid(65534);
    }
    ~TAsPerson() {
      if (Root) ::setfsuid(0);
    }
    bool Root;
  };
  const std::string before = test::ReadTextFile(WorkspaceFile());
  {
    TAsPerson person(root);
    std::shared_ptr<bool> shown = WhenModal<TSettingsDialogForm>([](TSettingsDialogForm* dialog) {
      dialog->FShellOutputLineLimitEdit->setText("123");
      dialog->accept();
    });
    pane->TriggerSettings("");
    ASSERT_TRUE(*shown);
    EXPECT_TRUE(form->StatusText().startsWith("Settings save failed: Cannot write file " +
                                              QString::fromStdString(WorkspaceFile())))
        << form->StatusText().toStdString();
    EXPECT_EQ(form->AppSettings().ShellOutputLineLimit, 123);
    form->close();
    const auto [caption, text] = AnswerNextMessageBox([&] { form->FormDestroy(); });
    EXPECT_EQ(caption, "Tarvon");
    EXPECT_TRUE(text.startsWith("Settings save failed: Cannot write file ")) << text.toStdString();
    EXPECT_TRUE(text.contains("are lost")) << text.toStdString();
  }
  ::chmod(workspace.c_str(), 0755);
  EXPECT_EQ(test::ReadTextFile(WorkspaceFile()), before);
}

TEST_F(MainFormTest, ReturnedResultsOpenInThePreferredPane) {
  ForceDirectories(FDir / "found/deep");
  test::WriteTextFile(FDir / "found/a.txt", "a");
  test::WriteTextFile(FDir / "found/b.txt", "b");
  auto form = Start();
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");

  // One file: its folder opens with the file selected.
  std::string request = WriteRequest("tarvon-return-1.json", {{"paths", {FDir / "found/a.txt"}}});
  form->HandleFileSearchReturnRequestFile(request);
  EXPECT_FALSE(FileExists(request));
  EXPECT_EQ(left->CurrentPath(), FDir / "found");
  EXPECT_EQ(left->SelectedEntryId(), FDir / "found/a.txt");
  EXPECT_EQ(form->StatusText(), "Returned from File Search.");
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

  // A broken request is deleted and its error shown; nothing else happens.
  const std::string broken = InboxFile("tarvon-return-broken.json");
  test::WriteTextFile(broken, "{ not json");
  ASSERT_TRUE(PumpUntil([&] { return !FileExists(broken); }));
  EXPECT_TRUE(form->StatusText().startsWith("Invalid JSON"));

  // A request without any path is deleted and opens nothing.
  const std::string path = form->FindPaneControl("pane_local_left")->CurrentPath();
  const std::string empty = WriteRequest("tarvon-return-empty.json", Json::object());
  form->HandleFileSearchReturnRequestFile(empty);
  EXPECT_FALSE(FileExists(empty));
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), path);
  form->HandleFileSearchReturnRequestFile(FDir / "no/such/tarvon-return-9.json");
  Finish(*form);
}

TEST_F(MainFormTest, TheInboxIsPolled) {
  ForceDirectories(FDir / "polled");
  auto form = Start();
  const std::string request = WriteRequest("tarvon-return-20240101.json", {{"paths", {FDir / "polled"}}});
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
  const std::string payload = request + std::string(3, '\0');
  EXPECT_TRUE(form.HandleCopyDataMessage({fs::TARVON_FILESEARCH_RETURN_COPYDATA_ID, payload}));
  EXPECT_TRUE(FileExists(request));
  ASSERT_TRUE(PumpUntil([&] { return form.StartupComplete(); }));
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
  ASSERT_EQ(channel, platform::CopyDataChannelPath(::getpid()));
  const std::string request = FDir / "tarvon-return-sent.json";
  test::WriteTextFile(request, DumpJson({{"paths", {FDir / "sent"}}}));
  auto send = [&](std::uint32_t tag, std::string data) {
    auto answer = std::async(std::launch::async, [=] { return platform::SendCopyData(channel, {tag, data}); });
    PumpUntil([&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return answer.get();
  };
  EXPECT_EQ(send(0x12345678, request), std::optional<bool>(false));
  EXPECT_EQ(send(fs::TARVON_FILESEARCH_RETURN_COPYDATA_ID, "   "), std::optional<bool>(false));
  EXPECT_EQ(send(fs::TARVON_FILESEARCH_RETURN_COPYDATA_ID, request + '\0'), std::optional<bool>(true));
  EXPECT_FALSE(FileExists(request));
  EXPECT_EQ(form->FindPaneControl("pane_local_left")->CurrentPath(), FDir / "sent");
  Finish(*form);
  EXPECT_EQ(platform::SendCopyData(channel, {fs::TARVON_FILESEARCH_RETURN_COPYDATA_ID, request}), std::nullopt);
}

TEST_F(MainFormTest, CopyAndMoveBetweenPanesRunAsTasks) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::WriteTextFile(FDir / ("src/" + std::string(name)), name);
  test::WriteTextFile(FDir / "dst/a.txt", "old a");
  test::WriteTextFile(FDir / "dst/b.txt", "old b");
  auto form = Start();
  TScriptedPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  form->FindPaneControl("pane_local_right")->OpenPath(FDir / "dst");
  left->OpenPath(FDir / "src");
  left->SelectAllEntries();
  auto finished = [&] {
    for (const TTaskEntry& t : form->Workspace().Tasks)
      if (t.Status != TTaskStatus::tsCompleted || form->TaskQueue().IsTaskActive(t.Id)) return false;
    return true;
  };

  // F5: the conflict on a.txt is skipped, b.txt is kept beside the old one.
  prompter.Target = FDir / "dst";
  prompter.Answers = {TConflictResolution::crSkip, TConflictResolution::crKeepBoth};
  QTest::keyClick(left->ListView(), Qt::Key_F5);
  EXPECT_EQ(prompter.Choices, TStringArray{FDir / "dst"});
  EXPECT_EQ(prompter.Asked[1], "Copy conflict: An item named \"a.txt\" already exists in the target folder.");
  // The title counts the items queued, not the one skipped.
  EXPECT_EQ(form->StatusText().toStdString(), "Copy 2 item(s) queued to " + FDir / "dst");
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  EXPECT_EQ(form->Workspace().Tasks[0].Title, "Copy 2 item(s)");
  EXPECT_EQ(form->Workspace().Tasks[0].ResolvedTargetPaths,
            (TStringArray{FDir / "dst/b (2).txt", FDir / "dst/c.txt"}));
  ASSERT_NE(form->TaskManagerForm(), nullptr);
  EXPECT_TRUE(form->TaskManagerForm()->isVisible());
  ASSERT_TRUE(PumpUntil(finished));
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/a.txt"), "old a");
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/b (2).txt"), "b.txt");
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/c.txt"), "c.txt");

  // Keep both, applied to all, never picks a name a queued task will write.
  prompter.Answers = {TConflictResolution::crKeepBoth};
  prompter.ApplyToAll = true;
  left->SelectAllEntries();
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoCopy);
  prompter.Answers = {TConflictResolution::crKeepBoth};
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoCopy);
  // Both are still queued (the timer starts them): the second avoids the first's names.
  ASSERT_EQ(form->Workspace().Tasks.size(), 3u);
  EXPECT_EQ(form->Workspace().Tasks[2].Status, TTaskStatus::tsQueued);
  EXPECT_EQ(form->Workspace().Tasks[1].ResolvedTargetPaths,
            (TStringArray{FDir / "dst/a (2).txt", FDir / "dst/b (3).txt", FDir / "dst/c (2).txt"}));
  EXPECT_EQ(form->Workspace().Tasks[2].ResolvedTargetPaths,
            (TStringArray{FDir / "dst/a (3).txt", FDir / "dst/b (4).txt", FDir / "dst/c (3).txt"}));
  ASSERT_TRUE(PumpUntil(finished));

  // F6 moves; the source pane is listed again once the move is done.
  ForceDirectories(FDir / "moved");
  prompter.Target = FDir / "moved";
  left->SelectEntryById(FDir / "src/c.txt");
  QTest::keyClick(left->ListView(), Qt::Key_F6);
  ASSERT_TRUE(PumpUntil(finished));
  EXPECT_TRUE(FileExists(FDir / "moved/c.txt"));
  EXPECT_FALSE(FileExists(FDir / "src/c.txt"));
  ASSERT_TRUE(PumpUntil([&] { return left->VisibleRowCount() == 3; }));  // "..", a, b

  // A folder moved into itself is refused by the task.
  ForceDirectories(FDir / "src/folder");
  left->RefreshCurrentLocation();
  left->SelectEntryById(FDir / "src/folder");
  prompter.Target = FDir / "src/folder";
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoMove);
  ASSERT_TRUE(PumpUntil([&] { return form->Workspace().Tasks.back().Status == TTaskStatus::tsFailed; }));
  EXPECT_NE(form->Workspace().Tasks.back().LastError.find("into itself"), std::string::npos);
  EXPECT_TRUE(DirectoryExists(FDir / "src/folder"));
  Finish(*form);
}

namespace {
// Every task of the window has ended, each as wanted.
bool TasksEnded(TMainForm& form) {
  for (const TTaskEntry& t : form.Workspace().Tasks)
    if (t.Status != TTaskStatus::tsCompleted || form.TaskQueue().IsTaskActive(t.Id)) return false;
  return true;
}

std::set<std::string> EntryNames(const TPaneDockForm& pane) {
  std::set<std::string> names;
  for (const TFileEntry& entry : pane.Entries())
    if (!entry.IsParentLink) names.insert(entry.Name);
  return names;
}

std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* d = dir ? ::readdir(dir) : nullptr)
    if (std::string(d->d_name) != "." && std::string(d->d_name) != "..") names.insert(d->d_name);
  if (dir) ::closedir(dir);
  return names;
}
}  // namespace

// F5 on entries of a ZIP pane, at its root and below it, brings them out as
// the files and folders they are (never as the archive), through the same
// planner and queue as any copy, and packing them again keeps every folder.
TEST_F(MainFormTest, EntriesCopiedOutOfAZipArriveAsFilesAndFolders) {
  test::WriteTextFile(FDir / "src/plain.txt", "plain");
  test::WriteTextFile(FDir / "src/docs/readme.txt", "read me");
  test::WriteTextFile(FDir / "src/docs/sub/deep.txt", "deep");
  test::WriteTextFile(FDir / "src/private/secret.txt", "secret");
  ForceDirectories(FDir / "src/empty");
  ASSERT_EQ(::chmod((FDir / "src/private").c_str(), 0700), 0);
  ASSERT_TRUE(CreateZipFromPaths({FDir / "src/plain.txt", FDir / "src/docs", FDir / "src/private", FDir / "src/empty"},
                                 FDir / "arch.zip"));
  test::WriteTextFile(FDir / "dst/arch.zip", "an unrelated file of the archive's name");
  ForceDirectories(FDir / "nested");
  ForceDirectories(FDir / "back");
  auto form = Start();
  TScriptedPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  form->FindPaneControl("pane_local_right")->OpenPath(FDir / "dst");
  left->OpenPath(FDir / "arch.zip::zip::");
  ASSERT_EQ(EntryNames(*left), (std::set<std::string>{"docs", "empty", "plain.txt", "private"}));

  // The archive's root: every entry arrives as itself, nothing is asked.
  left->SelectAllEntries();
  prompter.Target = FDir / "dst";
  QTest::keyClick(left->ListView(), Qt::Key_F5);
  EXPECT_EQ(prompter.Asked, std::vector<std::string>{"Copy to"});
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  EXPECT_EQ(form->Workspace().Tasks[0].ResolvedTargetPaths,
            (TStringArray{FDir / "dst/docs", FDir / "dst/empty", FDir / "dst/private", FDir / "dst/plain.txt"}));
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); }, 20000)) << form->Workspace().Tasks[0].LastError;
  EXPECT_EQ(FolderNames(FDir / "dst"), (std::set<std::string>{"arch.zip", "docs", "empty", "plain.txt", "private"}));
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/arch.zip"), "an unrelated file of the archive's name");
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/plain.txt"), "plain");
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/docs/sub/deep.txt"), "deep");
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/private/secret.txt"), "secret");
  EXPECT_EQ(test::FileModeBits(FDir / "dst/private"), 0700u);
  EXPECT_TRUE(FolderNames(FDir / "dst/empty").empty());
  EXPECT_TRUE(DirectoryExists(FDir / "dst/empty"));

  // An entry deeper down arrives the same way.
  left->OpenPath(FDir / "arch.zip::zip::docs/sub");
  left->SelectAllEntries();
  prompter.Target = FDir / "nested";
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoCopy);
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); }, 20000));
  EXPECT_EQ(FolderNames(FDir / "nested"), std::set<std::string>{"deep.txt"});
  EXPECT_EQ(test::ReadTextFile(FDir / "nested/deep.txt"), "deep");

  // A target holding an entry's name is asked about, by that name.
  left->OpenPath(FDir / "arch.zip::zip::");
  left->SelectEntryById(FDir / "arch.zip::zip::plain.txt");
  prompter.Target = FDir / "dst";
  prompter.Asked.clear();
  prompter.Answers = {TConflictResolution::crSkip};
  const std::size_t tasksBefore = form->Workspace().Tasks.size();
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoCopy);
  EXPECT_EQ(prompter.Asked,
            (std::vector<std::string>{"Copy to", "Copy conflict: An item named \"plain.txt\" already exists in the "
                                                 "target folder."}));
  EXPECT_EQ(form->Workspace().Tasks.size(), tasksBefore);

  // Packed again from the copies and copied out once more: folders keep their modes, the empty one stays.
  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  ASSERT_EQ(::unlink((FDir / "dst/arch.zip").c_str()), 0);
  right->RefreshCurrentLocation();
  right->SelectAllEntries();
  prompter.Target = FDir / "back";
  form->HandlePaneRequestFileOperation("pane_local_right", TPaneFileOperation::pfoArchive);
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form) && FileExists(FDir / "back/dst.zip"); }, 20000));
  ASSERT_TRUE(CopyPathToLocation(FDir / "back/dst.zip::zip::private", FDir / "again/private"));
  ASSERT_TRUE(CopyPathToLocation(FDir / "back/dst.zip::zip::empty", FDir / "again/empty"));
  EXPECT_EQ(test::FileModeBits(FDir / "again/private"), 0700u);
  EXPECT_TRUE(DirectoryExists(FDir / "again/empty"));
  Finish(*form);
}

// The target dialog holds text; a folder named with bytes that are not
// UTF-8, left as the dialog shows it, is still the folder copied into.
TEST_F(MainFormTest, CopyAndMoveIntoAFolderNamedWithBytesThatAreNotUtf8) {
  const std::string folder = FDir / "dst-\xFF\xFE-\xC3";
  ForceDirectories(folder);
  test::WriteTextFile(FDir / "src/copied.txt", "copied");
  test::WriteTextFile(FDir / "src/moved.txt", "moved");
  auto form = Start();  // with its own dialogs
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  form->FindPaneControl("pane_local_right")->OpenPath(folder);
  left->OpenPath(FDir / "src");
  struct TRow {
    Qt::Key Key;
    const char* Caption;
    const char* Name;
  };
  for (const TRow& row : {TRow{Qt::Key_F5, "Copy to", "copied.txt"}, TRow{Qt::Key_F6, "Move to", "moved.txt"}}) {
    left->SelectEntryById(FDir / ("src/" + std::string(row.Name)));
    const auto answered = WhenModal<QDialog>([&](QDialog* dialog) {
      EXPECT_EQ(dialog->windowTitle(), row.Caption);
      EXPECT_EQ(dialog->findChild<QComboBox*>()->currentText(), QString::fromStdString(folder));
      for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "OK") button->click();
    });
    QTest::keyClick(left->ListView(), row.Key);
    ASSERT_TRUE(*answered) << row.Caption;
    ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); }, 20000)) << form->Workspace().Tasks.back().LastError;
    EXPECT_EQ(test::ReadTextFile(folder + "/" + row.Name), row.Name == std::string("copied.txt") ? "copied" : "moved");
  }
  std::set<std::string> targets;  // no look-alike folder named with the replacement character
  for (const std::string& name : FolderNames(FDir.Path()))
    if (StartsWith(name, "dst-")) targets.insert(name);
  EXPECT_EQ(targets, std::set<std::string>{ExtractFileName(folder)});
  EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"copied.txt", "moved.txt"}));
  EXPECT_EQ(FolderNames(FDir / "src"), std::set<std::string>{"copied.txt"});
  Finish(*form);
}

// A finished task lists again the panes it touched whatever they show: a
// folder inside the archive it wrote into is local to no one.
TEST_F(MainFormTest, AFinishedTaskRefreshesTheArchivePaneItWroteInto) {
  test::WriteTextFile(FDir / "src/new.txt", "new");
  test::WriteTextFile(FDir / "pack/sub/old.txt", "old");
  ASSERT_TRUE(CreateZipFromPaths({FDir / "pack/sub"}, FDir / "a.zip"));
  auto form = Start();
  TScriptedPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  right->OpenPath(FDir / "a.zip::zip::sub");
  ASSERT_EQ(EntryNames(*right), std::set<std::string>{"old.txt"});
  left->OpenPath(FDir / "src");
  left->SelectEntryById(FDir / "src/new.txt");
  prompter.Target = right->CurrentPath();
  QTest::keyClick(left->ListView(), Qt::Key_F5);
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); }, 20000)) << form->Workspace().Tasks.back().LastError;
  ASSERT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"new.txt", "old.txt"}; }));
  EXPECT_EQ(form->StatusText().toStdString(), "File panels refreshed after finished task.");
  Finish(*form);
}

// A file an editor appends to, truncates or touches keeps its folder's own
// time: the pane still shows its new size and time, in the order it sorts by.
TEST_F(MainFormTest, AFileChangedInPlaceShowsItsNewSizeAndTime) {
  const std::string notes = FDir / "dir/notes.txt";
  test::WriteTextFile(notes, "one\n");
  test::WriteTextFile(FDir / "dir/small.txt", "sm");
  const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, notes.c_str(), old, 0), 0);
  auto form = Start();
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  pane->OpenPath(FDir / "dir");
  auto shown = [&]() -> TFileEntry {
    for (const TFileEntry& entry : pane->Entries())
      if (entry.Name == "notes.txt") return entry;
    return {};
  };
  auto rowNames = [&] {
    std::vector<std::string> names;
    for (int row = 0; row < pane->VisibleRowCount(); ++row)
      names.push_back(pane->ListView()->model()->index(row, 0).data().toString().toStdString());
    return names;
  };
  const std::string oldTime = shown().ModifiedAt;
  struct stat folderBefore {};
  ASSERT_EQ(::stat((FDir / "dir").c_str(), &folderBefore), 0);
  struct TRow {
    const char* Change;
    std::function<void()> Make;
    std::int64_t Size;
  };
  const TRow rows[] = {
      {"appended", [&] { std::ofstream(notes, std::ios::app) << "two\n"; }, 8},
      {"truncated", [&] { ASSERT_EQ(::truncate(notes.c_str(), 0), 0); }, 0},
      {"touched", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, notes.c_str(), old, 0), 0); }, 0},
  };
  pane->SetSortState(2, false);  // by size: a changed size moves the row
  ASSERT_EQ(rowNames(), (std::vector<std::string>{"..", "small", "notes"}));
  for (const TRow& row : rows) {
    row.Make();
    ASSERT_TRUE(PumpUntil([&] { return shown().SizeBytes == row.Size; })) << row.Change;
    if (std::string(row.Change) == "touched") {
      EXPECT_TRUE(PumpUntil([&] { return shown().ModifiedAt == oldTime; })) << row.Change;
    } else {
      EXPECT_NE(shown().ModifiedAt, oldTime) << row.Change;
    }
    EXPECT_EQ(rowNames(), (row.Size < 2 ? std::vector<std::string>{"..", "notes", "small"}
                                        : std::vector<std::string>{"..", "small", "notes"}))
        << row.Change;
  }
  struct stat folderAfter {};
  ASSERT_EQ(::stat((FDir / "dir").c_str(), &folderAfter), 0);
  EXPECT_EQ(folderAfter.st_mtim.tv_nsec, folderBefore.st_mtim.tv_nsec);  // nothing the folder's own time tells
  EXPECT_EQ(folderAfter.st_mtime, folderBefore.st_mtime);
  Finish(*form);
}

TEST_F(MainFormTest, AFailedTaskSaysInTheStatusLineThatItFailedAndWhy) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  auto form = Start();
  // A folder copied into itself.
  const std::string id = form->TaskQueue().EnqueueFileOperation(TTaskKind::tkCopy, {FDir / "src"}, FDir / "src",
                                                                "Copy 1 item(s)", {FDir / "src/src"});
  std::string error;
  ASSERT_TRUE(PumpUntil([&] {
    const int index = form->Workspace().FindTask(id);
    if (index < 0 || form->Workspace().Tasks[index].Status != TTaskStatus::tsFailed) return false;
    error = form->Workspace().Tasks[index].LastError;
    return true;
  }));
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(form->StatusText().toStdString(), "Copy 1 item(s) failed: " + error);
  Finish(*form);
}

TEST_F(MainFormTest, CompareTablesRefusesEachMissingPieceAndOpenInAdjacentPaneSelectsAZip) {
  for (const char* name : {"left.db", "right.db"}) {
    TSqliteDatabase db(FDir / name);
    db.Execute("create table t (id integer primary key, name text)");
  }
  RegisterDatabaseLocationScheme();
  struct TUnregister {
    ~TUnregister() { RegisterLocationScheme(TLocationSchemeKind::lskDatabase, nullptr); }
  } unregister;
  auto form = Start();
  TScriptedPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  TTarvonAppSettings settings = form->AppSettings();
  for (const char* key : {"left", "right"}) {
    TDatabaseConnectionEntry connection;
    connection.ConnectionKey = connection.DisplayName = key;
    connection.DatabasePath = FDir / (std::string(key) + ".db");
    settings.DatabaseConnections.push_back(connection);
  }
  form->ApplyConfirmedAppSettings(settings);
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  right->OpenPath(FDir.Path());
  const auto compare = [&] {
    prompter.Asked.clear();
    form->HandlePaneRequestCompareDatabaseTables("pane_local_left");
    return prompter.Asked.empty() ? std::string() : prompter.Asked.back();
  };
  EXPECT_EQ(compare(), "Compare tables: Select one database table in the current panel first.");
  left->OpenPath("db:/left");
  ASSERT_TRUE(PumpUntil([&] {
    left->SelectPathEntry("db:/left/table/t");
    return left->GetSelectedEntries().size() == 1;
  }));
  EXPECT_EQ(compare(), "Compare tables: Select one database table in the other panel first.");
  right->OpenPath("db:/right");
  ASSERT_TRUE(PumpUntil([&] {
    right->SelectPathEntry("db:/right/table/t");
    return right->GetSelectedEntries().size() == 1;
  }));
  EXPECT_EQ(compare(), "");
  EXPECT_EQ(form->StatusText().toStdString(), "Opening database table comparison...");
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != form.get() && window->isVisible() && window->windowTitle().contains("ompar")) window->close();

  // Without another visible pane there is nothing to compare against.
  form->FindPaneControl("pane_local_right")->parentWidget()->hide();
  EXPECT_EQ(compare(), "Compare tables: Open or focus another database panel and select the target table first.");
  form->FindPaneControl("pane_local_right")->parentWidget()->show();

  // "Open in adjacent pane" of a ZIP file selects it in its folder.
  test::WriteTextFile(FDir / "zips/pack.zip", "");
  ASSERT_TRUE(CreateZipFromPaths({FDir / "left.db"}, FDir / "zips/pack.zip"));
  left->OpenPath(FDir / "zips");
  form->HandlePaneRequestOpenInAdjacentPane("pane_local_left", FDir / "zips/pack.zip", true);
  EXPECT_EQ(right->CurrentPath(), FDir / "zips");
  EXPECT_EQ(right->SelectedEntryId(), FDir / "zips/pack.zip");
  form->HandlePaneRequestOpenInAdjacentPane("pane_local_left", FDir / "zips", true);
  EXPECT_EQ(right->CurrentPath(), FDir / "zips");
  Finish(*form);
}

TEST_F(MainFormTest, DynamicPanesFocusAndRestart) {
  ForceDirectories(FDir / "one/two");
  auto form = Start();
  form->FindPaneControl("pane_local_left")->OpenPath(FDir / "one");
  const std::string first = form->CreatePaneToRightOf("pane_local_right");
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
  EXPECT_EQ(form->Workspace().FindPane(first), -1);
  EXPECT_EQ(form->Workspace().Sources.size(), sources - 1);
  EXPECT_NE(form->Workspace().ActivePaneId, first);

  // A person closes a pane with its header's close button or the menu's
  // "Close Pane"; the two fixed panes offer neither.
  const std::string third = form->CreatePaneToRightOf(second);
  const std::string fourth = form->CreatePaneToRightOf(third);
  for (const std::string& id : {third, fourth}) ASSERT_TRUE(form->FindPaneControl(id)->Closable());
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
    form->FindPaneControl(id)->RequestClose();
    EXPECT_GE(form->Workspace().FindPane(id), 0);
  }

  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  right->OpenPath(FDir / "one/two");
  right->OpenPath(FDir / "one");
  right->SetSortState(2, true);
  Finish(*form);
  form.reset();

  // The next start has the dynamic pane, the sort order and the history back.
  auto again = Start();
  ASSERT_NE(again->FindPaneControl(second), nullptr);
  EXPECT_EQ(again->Workspace().FindPane(fourth), -1);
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
  EXPECT_EQ(again->CreatePaneToRightOf("pane_local_left"), "pane_dynamic_8");
  Finish(*again);
}

TEST_F(MainFormTest, BookmarksAreOpenedAddedAndRenamed) {
  ForceDirectories(FDir / "projects/site");
  WriteWorkspace({{"bookmarks", {{{"name", "Gone"}, {"path", FDir / "gone"}}}}});
  auto form = Start();
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  pane->OpenPath(FDir / "projects/site");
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
  EXPECT_EQ(Member("bookmarks")[1], (Json{{"name", "Site"}, {"path", FDir / "projects/site"}}));
  // The same name again overwrites that bookmark.
  pane->OpenPath(FDir / "projects");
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
  pane->OpenPath("/");
  shown = answer("", &TBookmarkDialogForm::GoClick, 1);
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  EXPECT_EQ(pane->CurrentPath(), FDir / "projects");
  // A bookmark whose folder is gone is refused with its path.
  std::string error;
  WhenModal<QMessageBox>([&error](QMessageBox* box) {
    error = box->windowTitle().toStdString() + ": " + box->text().toStdString();
    box->close();
  });
  shown = answer("", &TBookmarkDialogForm::GoClick, 0);
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  PumpUntil([&] { return !error.empty(); }, 2000);
  EXPECT_EQ(error, "Bookmarks: That bookmark no longer points to an available location.\n" + FDir / "gone");
  EXPECT_EQ(pane->CurrentPath(), FDir / "projects");
  Finish(*form);
}

TEST_F(MainFormTest, ConvertResizeAndConnectionRequests) {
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
  prompter.Answers = {TConflictResolution::crSkip};
  form->HandlePaneRequestConvert("pane_local_left", "JPG");
  EXPECT_EQ(prompter.Asked, std::vector<std::string>{"Convert conflict: A converted file named \"b.jpg\" already exists."});
  EXPECT_EQ(titles(), std::vector<std::string>{"Convert a.png to JPG"});
  EXPECT_EQ(form->StatusText(), "Convert a.png to JPG queued.");
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  EXPECT_EQ(form->Workspace().Tasks[0].CommandArguments, (TStringArray{FDir / "pics/a.png", FDir / "pics/a.jpg"}));

  pane->OpenPath(FDir / "photos");
  pane->SelectAllEntries();
  form->HandlePaneRequestResize("pane_local_left", "50%");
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
  EXPECT_EQ(TasksToPersist(form->Workspace().Tasks).size(), 2u);
  Finish(*form);
}

TEST_F(MainFormTest, TaskManagerRequestsAreStoredReportedAndSelectTheirRow) {
  Json tasks = Json::array();
  for (const char* id : {"p1", "p2", "p3"})
    tasks.push_back({{"id", id}, {"status", static_cast<int>(TTaskStatus::tsPaused)}, {"itemPaths", {FDir / "none"}}});
  WriteWorkspace({{"pendingTasks", tasks}});
  auto form = Start();
  form->ShowTaskManagerNearPane("pane_local_left");
  TTaskManagerForm* manager = form->TaskManagerForm();
  ASSERT_NE(manager, nullptr);
  manager->window()->show();
  QTreeWidget* list = manager->ListView();
  ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 3 && list->isVisible(); }));
  list->setCurrentItem(list->topLevelItem(0));

  // A click on the Action cell of the second row cancels its task and selects the row.
  const QRect cell = list->visualRect(list->model()->index(1, 7));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(form->Workspace().Tasks[1].Status, TTaskStatus::tsCancelled);
  EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
  EXPECT_EQ(form->StatusText(), "Task cancelled.");

  struct TStep {
    std::function<void()> Request;
    std::string Status;
    std::size_t Stored;
  } steps[] = {
      {[&] { manager->OnRequestDeleteTask("p2"); }, "Task deleted.", 2},
      {[&] { manager->OnRequestDeleteTask("p1"); }, "Task deleted.", 2},  // not finished: nothing changes
      {[&] { manager->OnRequestCancelAllTasks(); }, "Cancelled 2 task(s).", 0},
      {[&] { manager->OnRequestPauseAllTasks(); }, "Cancelled 2 task(s).", 0},  // nothing left to pause
  };
  for (const TStep& step : steps) {
    step.Request();
    EXPECT_EQ(form->StatusText().toStdString(), step.Status);
    EXPECT_EQ(Member("pendingTasks").size(), step.Stored);  // stored at once
  }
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
  ASSERT_TRUE(CreateZipFromPaths({FDir / "a.txt", FDir / "b.txt"}, FDir / "pack.zip"));
  emit App().applicationStateChanged(Qt::ApplicationActive);  // was never away: no refresh
  Pump(100);
  EXPECT_EQ(names(), std::set<std::string>{"a.txt"});
  emit App().applicationStateChanged(Qt::ApplicationInactive);
  emit App().applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(PumpUntil([&] { return names() == (std::set<std::string>{"a.txt", "b.txt"}); }));
  Finish(*form);
}
