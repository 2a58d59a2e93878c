#include "tarvon3/MainForm.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/dialogs/BookmarkDialog.h"
#include "tarvon3/dialogs/KeyboardShortcutsDialog.h"
#include "tarvon3/dialogs/SettingsDialog.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/tasks/TaskManagerForm.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"
#include "tarvon3/remote/SftpHostKeys.h"
#include "tarvon3/remote/TransferLocationSettings.h"

#include "base/FileIo.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "base/Json.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"
#include "platform/InstanceLock.h"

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
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::mainform;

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

TEST_F(MainFormTest, TheWorkspaceOwnerRecoversAndStoresTasks) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  ForceDirectories(FDir / "dst");
  // A failed copy of a folder, stored as an earlier version stored it: the
  // temporary its run left below the target goes, a person's file of that
  // shape stays, and it is looked for once.
  test::WriteTextFile(FDir / "src/tree/f.txt", "f");
  test::WriteTextFile(FDir / "dst/tree/.f.txt.part-Ab12Cd", "partial");
  test::MarkAsLeftByEndedRun({FDir / "dst/tree/.f.txt.part-Ab12Cd"});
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
  PumpFor(1200);  // two timer ticks
  EXPECT_TRUE(PathExists(FDir / "dst/tree/.f.txt.part-Cd34Ef"));
  Finish(*form);
}

// One damaged entry of the stored list (a member of the wrong type, an
// element that is no object) is named and kept aside as it was stored; the
// other tasks run, and the next start names nothing again.
TEST_F(MainFormTest, ADamagedStoredTaskIsSetAsideByNameAndTheOthersRun) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  ForceDirectories(FDir / "dst");
  const Json damaged = {{"id", "bad-1"}, {"title", "Copy b.txt"}, {"status", 1}, {"itemPaths", nullptr}};
  WriteWorkspace({{"pendingTasks",
                   {{{"id", "copy-1"}, {"status", 1}, {"itemPaths", {FDir / "src/a.txt"}}, {"targetPath", FDir / "dst"}},
                    damaged, 7}}});
  auto form = Start();
  const std::string status = form->StatusText().toStdString();
  EXPECT_NE(status.find("Stored task entry 2 (\"Copy b.txt\") is damaged and was set aside"), std::string::npos) << status;
  EXPECT_NE(status.find("Stored task entry 3 is damaged and was set aside"), std::string::npos) << status;
  EXPECT_NE(status.find(kSetAsideTasksFileName), std::string::npos) << status;
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return FileExists(FDir / "dst/a.txt") && Member("pendingTasks").empty(); }));
  const Json aside = Json::parse(test::ReadTextFile(FDir / (std::string("workspace/") + kSetAsideTasksFileName)));
  EXPECT_EQ(aside["pendingTasks"], Json::array({damaged, 7}));
  Finish(*form);
  form.reset();
  form = Start();
  EXPECT_EQ(form->StatusText(), "Keyboard shortcuts: click here to view or configure");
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
  PumpFor(1200);  // two timer ticks
  Finish(*form);
  EXPECT_EQ(Member("pendingTasks"), before);
  form.reset();
  firstInstance.reset();
  auto owner = Start();  // once the first instance is gone the lock is free again
  EXPECT_TRUE(owner->OwnsWorkspace());
  Finish(*owner);
}

// The first window ends while a second one waits: the second takes the
// workspace over, goes on with the copy the first left under way and stores
// its own tasks from then on.
TEST_F(MainFormTest, ASecondWindowTakesOverTheWorkspaceOnceTheFirstHasEnded) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  ForceDirectories(FDir / "dst");
  auto firstInstance = platform::TInstanceLock::TryAcquire(FDir / "workspace");
  ASSERT_TRUE(firstInstance);
  auto form = Start();
  ASSERT_FALSE(form->OwnsWorkspace());
  // A task of its own that stays listed: a copy whose source is gone.
  form->TaskQueue().EnqueueFileOperation(TTaskKind::tkCopy, {FDir / "src/gone.txt"}, FDir / "dst", "Copy gone.txt");
  ASSERT_TRUE(PumpUntil([&] { return form->Workspace().Tasks[0].Status == TTaskStatus::tsFailed; }));
  // What the first window stored as it was killed: a copy under way, with an
  // id this window uses too.
  const std::string ownId = form->Workspace().Tasks[0].Id;
  WriteWorkspace({{"pendingTasks",
                   {{{"id", ownId}, {"kind", 0}, {"status", 1}, {"sourcePath", FDir / "src"},
                     {"itemPaths", {FDir / "src/a.txt"}}, {"targetPath", FDir / "dst"}}}}});
  PumpFor(1200);  // two timer ticks: the lock is still held
  EXPECT_FALSE(form->OwnsWorkspace());
  EXPECT_FALSE(FileExists(FDir / "dst/a.txt"));
  firstInstance.reset();
  ASSERT_TRUE(PumpUntil([&] { return form->OwnsWorkspace(); }));
  EXPECT_EQ(form->NoticeText(), "");
  EXPECT_TRUE(form->StatusText().startsWith("The other Tarvon window on this workspace has ended: this window now "
                                            "saves its background tasks and goes on with the 1 task(s)"))
      << form->StatusText().toStdString();
  ASSERT_TRUE(PumpUntil([&] {
    const Json pending = Member("pendingTasks");
    return FileExists(FDir / "dst/a.txt") && pending.size() == 1 && pending[0].value("title", "") == "Copy gone.txt";
  })) << Member("pendingTasks").dump();
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/a.txt"), "a");
  // The copy it took over is shown in its row, which says it was resumed.
  ASSERT_NE(form->TaskManagerForm(), nullptr);
  EXPECT_TRUE(form->TaskManagerForm()->isVisible());
  int adopted = 0;
  for (const TTaskEntry& task : form->Workspace().Tasks)
    if (task.ItemPaths == TStringArray{FDir / "src/a.txt"}) {
      ++adopted;
      EXPECT_EQ(task.Status, TTaskStatus::tsCompleted);
      EXPECT_EQ(task.LastError, kRecoveredError);
    }
  EXPECT_EQ(adopted, 1);
  // A third window finds the workspace taken by the second.
  auto third = Start();
  EXPECT_FALSE(third->OwnsWorkspace());
  Finish(*third);
  Finish(*form);
}

// The lock file is deleted while the owning window runs: a second window
// never becomes an owner beside it (both would run the same stored copy and
// overwrite each other's task list), and the owner makes the file again.
TEST_F(MainFormTest, ADeletedLockFileMakesNoSecondOwner) {
  auto owner = Start();
  ASSERT_TRUE(owner->OwnsWorkspace());
  auto second = Start();
  ASSERT_FALSE(second->OwnsWorkspace());
  const std::string lock = JoinPath(FDir / "workspace", platform::kInstanceLockFileName);
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  PumpFor(1200);  // two timer ticks of each window
  EXPECT_FALSE(second->OwnsWorkspace());
  EXPECT_TRUE(owner->OwnsWorkspace());
  EXPECT_EQ(TLockFile::Probe(lock), TLockFile::TProbe::Held);
  Finish(*second);
  Finish(*owner);
}

TEST_F(MainFormTest, AReadOnlyWorkspaceIsNamedAsSuchAndItsCloseLosesNothing) {
  // A workspace that names no tools: this window finds them, which is no
  // change of its own to save.
  WriteWorkspace(Json::object());
  const std::string before = test::ReadTextFile(WorkspaceFile());
  test::TReadOnlyFolder readOnly(FDir / "workspace");
  ASSERT_EQ(readOnly.Problem(), "");
  auto form = Start();
  EXPECT_FALSE(form->OwnsWorkspace());
  EXPECT_TRUE(form->NoticeText().startsWith("This workspace cannot be written (")) << form->NoticeText().toStdString();
  EXPECT_FALSE(form->NoticeText().contains("Another Tarvon window")) << form->NoticeText().toStdString();
  // Nothing was changed in this window: its close has nothing to warn of.
  form->close();
  const auto [caption, text] = AnswerNextMessageBox([&] { form->FormDestroy(); });
  EXPECT_EQ(text, "");
  EXPECT_EQ(test::ReadTextFile(WorkspaceFile()), before);
}

// Root started with a person's environment (sudo -E), TARVON_WORKSPACE_DIR
// naming a link of theirs that leads into a third user's workspace: that
// workspace is neither read, locked nor written, and the window says why.
// Through a link of the person's to a folder of their own it is their
// workspace as ever, and what root writes there stays theirs.
TEST_F(MainFormTest, ARootRunNeverFollowsAPersonsLinkIntoAThirdUsersWorkspace) {
  ASSERT_EQ(::geteuid(), 0u) << "acting for a person as root needs root";
  constexpr uid_t kPerson = 65534, kThird = 1234;
  ASSERT_EQ(::chmod(FDir.Path().c_str(), 0755), 0);
  ForceDirectories(FDir / "p/own");
  ForceDirectories(FDir / "third/ws3");
  const std::string theirs = R"({"bookmarks": [{"name": "Theirs", "path": "/srv/theirs"}]})";
  test::WriteTextFile(FDir / "third/ws3/bookmarks.json", theirs);
  test::WriteTextFile(FDir / "p/own/bookmarks.json", R"({"bookmarks": [{"name": "Mine", "path": "/srv/mine"}]})");
  for (const auto& [path, uid] : std::vector<std::pair<std::string, uid_t>>{
           {FDir / "p", kPerson}, {FDir / "p/own", kPerson}, {FDir / "p/own/bookmarks.json", kPerson},
           {FDir / "third", kThird}, {FDir / "third/ws3", kThird}, {FDir / "third/ws3/bookmarks.json", kThird}})
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
  ASSERT_EQ(::chmod((FDir / "third/ws3/bookmarks.json").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("../third/ws3", (FDir / "p/lnk").c_str()), 0);
  ASSERT_EQ(::symlink("own", (FDir / "p/mine").c_str()), 0);
  for (const char* link : {"p/lnk", "p/mine"}) ASSERT_EQ(::lchown((FDir / link).c_str(), kPerson, kPerson), 0);

  {
    test::TScopedEnvironment env{kWorkspaceDirEnv, FDir / "p/lnk"};
    auto form = Start();
    EXPECT_FALSE(form->OwnsWorkspace());
    EXPECT_TRUE(form->NoticeText().contains("Cannot use " + QString::fromStdString(FDir / "p/lnk") + ": the link " +
                                            QString::fromStdString(FDir / "p/lnk") + " on its way"))
        << form->NoticeText().toStdString();
    EXPECT_TRUE(form->Workspace().Bookmarks.empty());
    TTarvonAppSettings changed = form->AppSettings();
    changed.ShellOutputLineLimit = 77;
    form->ApplyConfirmedAppSettings(changed);
    EXPECT_TRUE(form->StatusText().startsWith("Settings save failed: Cannot use ")) << form->StatusText().toStdString();
    form->close();
    const auto [caption, text] = AnswerNextMessageBox([&] { form->FormDestroy(); });
    EXPECT_TRUE(text.startsWith("Settings save failed: Cannot use ")) << text.toStdString();
  }
  EXPECT_EQ(test::ReadTextFile(FDir / "third/ws3/bookmarks.json"), theirs);
  struct stat st {};
  ASSERT_EQ(::stat((FDir / "third/ws3/bookmarks.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, kThird);
  EXPECT_EQ(test::LocalTreeListing(FDir / "third"), (std::vector<std::string>{"ws3/", "ws3/bookmarks.json=" + theirs}));

  test::TScopedEnvironment env{kWorkspaceDirEnv, FDir / "p/mine"};
  auto form = Start();
  EXPECT_TRUE(form->OwnsWorkspace()) << form->NoticeText().toStdString();
  ASSERT_EQ(form->Workspace().Bookmarks.size(), 1u);
  EXPECT_EQ(form->Workspace().Bookmarks[0].Name, "Mine");
  TTarvonAppSettings changed = form->AppSettings();
  changed.ShellOutputLineLimit = 78;
  form->ApplyConfirmedAppSettings(changed);
  Finish(*form);
  EXPECT_EQ(ReadJsonFile(FDir / "p/own/bookmarks.json").value("appSettings", Json()).value("shellOutputLineLimit", 0), 78);
  ASSERT_EQ(::stat((FDir / "p/own/bookmarks.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kPerson);
}

// The workspace file is a link to a FIFO: nothing is read from it or
// written through it, and what the window's close could not save is told in
// a box once the window is gone (each failure once, then what it means),
// where before the status bar of a hidden window said it to nobody.
TEST_F(MainFormTest, SavesRefusedAtTheCloseAreTold) {
  ForceDirectories(FDir / "workspace");
  ASSERT_EQ(::mkfifo((FDir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((FDir / "fifo").c_str(), WorkspaceFile().c_str()), 0);
  auto form = Start();
  EXPECT_TRUE(form->OwnsWorkspace());
  form->FindPaneControl("pane_local_left")->OpenPath(FDir.Path());
  form->close();
  const auto [caption, text] = AnswerNextMessageBox([&] { form->FormDestroy(); });
  EXPECT_EQ(caption, "Tarvon");
  const QString refused = "Cannot write file " + QString::fromStdString(WorkspaceFile()) + ": it is a link to " +
                          QString::fromStdString(FDir / "fifo") + ", which is not a regular file";
  EXPECT_TRUE(text.startsWith("Pane-location, saved pane, pane color-state, pane sort-state, pane command-history, pane "
                              "output-log, pane-history and window placement save failed: " + refused + "\n\n"))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("\n\nThe panes' places, colours, orders, histories and output in this window are not kept "
                            "for its next start.\nThe window's size and place are not kept for its next start."))
      << text.toStdString();
  struct stat st {};
  ASSERT_EQ(::lstat(WorkspaceFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(WorkspaceFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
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
  // A person's file of exactly a save's shape of name, which no save marked.
  const std::string persons = FDir / "workspace/.bookmarks.json.backup";
  for (const std::string& file : {killedSave, justKilledSave, killedShortcutsSave, notASave, persons})
    test::WriteTextFile(file, "{");
  test::MarkAsLeftByEndedRun({killedSave, justKilledSave, killedShortcutsSave});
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
    for (const std::string& known : {killedSave, justKilledSave, notASave, persons}) names.erase(known);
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
  EXPECT_EQ(test::ReadTextFile(persons), "{");
  EXPECT_TRUE(PathExists(*running.begin()));  // its writer lives
  EXPECT_TRUE(PathExists(notASave));
  EXPECT_FALSE(PathExists(launch));
  EXPECT_FALSE(PathExists(oldCompare));
  EXPECT_TRUE(PathExists(recentCompare));  // a compare tool may still show it
  // The other window's save goes through whole.
  runningSave->Commit();
  runningSave.reset();
  EXPECT_EQ(Member("bookmarks")[0]["name"], "b");
  EXPECT_TRUE(temporaries() == (std::set<std::string>{notASave, persons}));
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

namespace {
// The workspace folder and its file become the person's (uid 65534 when the
// test runs as root, who would write anyway) and the folder read-only.
void MakeWorkspaceReadOnly(const std::string& workspace, const std::string& file) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(workspace.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(workspace.c_str(), 0555), 0);
}
}  // namespace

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
  MakeWorkspaceReadOnly(workspace, WorkspaceFile());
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
    // The person's own change first, with the saves of the close that failed for the same reason.
    EXPECT_TRUE(text.startsWith("Settings, pane-location, ")) << text.toStdString();
    EXPECT_TRUE(text.contains(" save failed: Cannot write file ")) << text.toStdString();
    EXPECT_TRUE(text.contains("are lost")) << text.toStdString();
  }
  ::chmod(workspace.c_str(), 0755);
  EXPECT_EQ(test::ReadTextFile(WorkspaceFile()), before);
}

namespace {
// Answers the next bookmark dialog: adds the pane's folder under name, after
// noting the names the dialog lists.
std::shared_ptr<bool> AddBookmarkAs(const char* name, std::vector<std::string>* listed = nullptr) {
  return WhenModal<TBookmarkDialogForm>([name, listed](TBookmarkDialogForm* dialog) {
    if (listed)
      for (int row = 0; row < dialog->List()->count(); ++row)
        listed->push_back(dialog->List()->item(row)->text().toStdString());
    dialog->AskName = [name](const std::string&, std::string& value) {
      value = name;
      return true;
    };
    dialog->AddClick();
  });
}

std::vector<std::string> StoredBookmarkNames() {
  std::vector<std::string> names;
  for (const TBookmarkEntry& bookmark : TTarvonWorkspaceStorage::LoadBookmarks()) names.push_back(bookmark.Name);
  return names;
}
}  // namespace

// Two windows on one workspace add a bookmark each: both stay, whichever
// window saves or closes last, and each window's dialog lists the other's.
TEST_F(MainFormTest, TwoWindowsKeepEachOthersBookmarks) {
  ForceDirectories(FDir / "one");
  ForceDirectories(FDir / "two");
  WriteWorkspace({{"bookmarks", {{{"name", "Old"}, {"path", FDir.Path()}}}}});
  auto a = Start();
  auto b = Start();
  b->FindPaneControl("pane_local_left")->OpenPath(FDir / "two");
  std::shared_ptr<bool> shown = AddBookmarkAs("Two");
  b->FindPaneControl("pane_local_left")->TriggerBookmarks();
  ASSERT_TRUE(*shown);

  a->FindPaneControl("pane_local_left")->OpenPath(FDir / "one");
  std::vector<std::string> listedInA;
  shown = AddBookmarkAs("One", &listedInA);
  a->FindPaneControl("pane_local_left")->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  EXPECT_EQ(a->StatusText().toStdString(), "Bookmarked: One -> " + FDir / "one");
  EXPECT_EQ(listedInA.size(), 2u) << "a's dialog must list b's bookmark";
  EXPECT_EQ(StoredBookmarkNames(), (std::vector<std::string>{"Old", "Two", "One"}));

  Finish(*a);
  Finish(*b);
  EXPECT_EQ(StoredBookmarkNames(), (std::vector<std::string>{"Old", "Two", "One"}));
}

// A window's dialogs show what another window saved: the settings dialog
// the stored settings, with this window's own unsaved change still on them.
TEST_F(MainFormTest, TheSettingsDialogShowsWhatAnotherWindowSaved) {
  auto a = Start();
  auto b = Start();
  TTarvonAppSettings inA = a->AppSettings();
  inA.ShellOutputLineLimit = 77;
  a->ApplyConfirmedAppSettings(inA);
  std::string shownLimit;
  std::shared_ptr<bool> shown = WhenModal<TSettingsDialogForm>([&](TSettingsDialogForm* dialog) {
    shownLimit = dialog->FShellOutputLineLimitEdit->text().toStdString();
    dialog->reject();
  });
  b->FindPaneControl("pane_local_left")->TriggerSettings("");
  ASSERT_TRUE(*shown);
  EXPECT_EQ(shownLimit, "77");
  EXPECT_EQ(b->AppSettings().ShellOutputLineLimit, 77);
  Finish(*a);
  Finish(*b);
  EXPECT_EQ(TTarvonWorkspaceStorage::LoadAppSettings().ShellOutputLineLimit, 77);
}

// A workspace file that cannot be read (itself, or behind a folder that
// cannot be searched): the bookmark dialog shows the window's list and the
// status says the stored list could not be read, where it said a save had
// failed with nothing to save, or showed an empty list.
TEST_F(MainFormTest, TheBookmarkDialogOverAnUnreadableWorkspaceSaysItCannotReadIt) {
  ASSERT_EQ(::chmod(FDir.Path().c_str(), 0755), 0);
  WriteWorkspace({{"bookmarks", {{{"name", "Old"}, {"path", FDir.Path()}}}}});
  for (const std::string& closed : {WorkspaceFile(), FDir / "workspace"}) {
    SCOPED_TRACE(closed);
    auto form = Start();
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    const bool root = ::geteuid() == 0;
    if (root) ::setfsuid(65534);
    std::vector<std::string> listed;
    std::shared_ptr<bool> shown = WhenModal<TBookmarkDialogForm>([&](TBookmarkDialogForm* dialog) {
      for (int row = 0; row < dialog->List()->count(); ++row)
        listed.push_back(dialog->List()->item(row)->text().toStdString());
      dialog->reject();
    });
    form->FindPaneControl("pane_local_left")->TriggerBookmarks();
    if (root) ::setfsuid(0);
    ::chmod(closed.c_str(), closed == WorkspaceFile() ? 0600 : 0700);
    ASSERT_TRUE(*shown);
    EXPECT_TRUE(form->StatusText().startsWith("Bookmark load failed: Cannot ")) << form->StatusText().toStdString();
    EXPECT_EQ(listed.size(), 1u);
    Finish(*form);
    EXPECT_EQ(StoredBookmarkNames(), std::vector<std::string>{"Old"});
  }
}

// Beside the read-only workspace notice a status text keeps its room: the
// reason of a failed bookmark save is shown whole in a window of common
// width, and the notice, fitted into the room left, shows whole when clicked.
TEST_F(MainFormTest, AStatusTextKeepsItsReasonBesideTheReadOnlyNotice) {
  WriteWorkspace({{"bookmarks", Json::array()}});
  test::TReadOnlyFolder readOnly(FDir / "workspace");
  ASSERT_EQ(readOnly.Problem(), "");
  auto form = Start();
  ASSERT_FALSE(form->NoticeText().isEmpty());
  form->resize(1000, 600);
  const auto labelShowing = [&](const QString& text) -> QLabel* {
    for (QLabel* label : form->statusBar()->findChildren<QLabel*>())
      if (label->toolTip() == text && label->isVisible()) return label;
    return nullptr;
  };
  // Beside a short status the notice shows from its start, inside the bar.
  ASSERT_TRUE(PumpUntil([&] {
    QLabel* notice = labelShowing(form->NoticeText());
    return notice && notice->text().startsWith("This workspace cannot be written") &&
           notice->geometry().right() < form->statusBar()->width();
  }));
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  pane->OpenPath(FDir.Path());
  std::shared_ptr<bool> shown = AddBookmarkAs("Here");
  pane->TriggerBookmarks();
  ASSERT_TRUE(*shown);
  const QString status = form->StatusText();
  ASSERT_TRUE(status.startsWith("Bookmark save failed: ")) << status.toStdString();
  QLabel* shownStatus = nullptr;
  QLabel* notice = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (QLabel* label : form->statusBar()->findChildren<QLabel*>()) {
      if (label->toolTip() == status) shownStatus = label;
      if (label->toolTip() == form->NoticeText()) notice = label;
    }
    return shownStatus && notice && shownStatus->text() == status;
  })) << (shownStatus ? shownStatus->text().toStdString() : "no status label");
  EXPECT_LT(notice->geometry().right(), form->statusBar()->width());
  const auto [caption, text] = AnswerNextMessageBox([&] { QTest::mouseClick(notice, Qt::LeftButton); });
  EXPECT_EQ(text, form->NoticeText());
  form->close();
  AnswerNextMessageBox([&] { form->FormDestroy(); });
}

// The workspace folder cannot be written: adding a bookmark says the save
// failed, where it said "Bookmarked:" with nothing stored.
TEST_F(MainFormTest, ABookmarkThatCannotBeSavedSaysSo) {
  WriteWorkspace({{"bookmarks", Json::array()}});
  auto form = Start();
  TPaneDockForm* pane = form->FindPaneControl("pane_local_left");
  pane->OpenPath(FDir.Path());
  const std::string workspace = FDir / "workspace";
  const bool root = ::geteuid() == 0;
  MakeWorkspaceReadOnly(workspace, WorkspaceFile());
  const std::string before = test::ReadTextFile(WorkspaceFile());
  if (root) ::setfsuid(65534);
  std::shared_ptr<bool> shown = AddBookmarkAs("Here");
  pane->TriggerBookmarks();
  if (root) ::setfsuid(0);
  ::chmod(workspace.c_str(), 0755);
  ASSERT_TRUE(*shown);
  EXPECT_TRUE(form->StatusText().startsWith("Bookmark save failed: ")) << form->StatusText().toStdString();
  EXPECT_TRUE(form->StatusText().contains(QString::fromStdString(workspace))) << form->StatusText().toStdString();
  EXPECT_EQ(test::ReadTextFile(WorkspaceFile()), before);
  // Written once the folder can be written again.
  Finish(*form);
  EXPECT_EQ(StoredBookmarkNames(), std::vector<std::string>{"Here"});
}
