#include "tarvon3/MainForm.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskManagerForm.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/remote/TarvonDownloadSupport.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/tasks/UrlDownloads.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "base/Sqlite.h"
#include "tarvon3/database/TarvonDbLocationScheme.h"
#include "base/testsupport/HttpTestServer.h"
#include "base/testsupport/TestSupport.h"

#include "MainFormFixture.h"
#include "TestApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QDialog>
#include <QDockWidget>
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

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::mainform;

namespace {
// The left pane on dir/src with src/a.txt selected, the prompter answering
// dir/dst for the target: where a pack of that file begins.
void SelectToPackIntoDst(TMainForm& form, TScriptedPrompter& prompter, const std::string& dir) {
  form.SetFileOperationPrompter(&prompter);
  TPaneDockForm* left = form.FindPaneControl("pane_local_left");
  left->OpenPath(dir + "/src");
  left->SelectEntryById(dir + "/src/a.txt");
  prompter.Target = dir + "/dst";
}
}  // namespace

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
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); })) << form->Workspace().Tasks[0].LastError;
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
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); }));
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
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form) && FileExists(FDir / "back/dst.zip"); }));
  ASSERT_TRUE(CopyPathToLocation(FDir / "back/dst.zip::zip::private", FDir / "again/private"));
  ASSERT_TRUE(CopyPathToLocation(FDir / "back/dst.zip::zip::empty", FDir / "again/empty"));
  EXPECT_EQ(test::FileModeBits(FDir / "again/private"), 0700u);
  EXPECT_TRUE(DirectoryExists(FDir / "again/empty"));
  Finish(*form);
}

// Task rows name the places as a person knows them: a server's by its
// location's name and the path there (never "sftp:/<key>/…"), an archive's
// entry by its archive, an address and a local path as they are.
TEST_F(MainFormTest, TaskRowsNamePlacesAsAPersonKnowsThem) {
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  struct TUnregister {
    ~TUnregister() { RegisterLocationScheme(TLocationSchemeKind::lskTransfer, nullptr); }
  } unregister;
  auto form = Start();
  TTarvonAppSettings settings = form->AppSettings();
  TTransferLocationEntry loop;
  loop.LocationKey = "sftp-sftp-loop-7f3a";
  loop.DisplayName = "Loop server";
  loop.Protocol = TTransferLocationProtocol::tlpSFTP;
  loop.Host = "127.0.0.1";
  loop.UserName = "tester";
  settings.TransferLocations.push_back(loop);
  form->ApplyConfirmedAppSettings(settings);
  const std::string server = "sftp:/sftp-sftp-loop-7f3a/dir/srv/up";
  const std::string zip = FDir / "a.zip";
  TTaskQueueController& queue = form->TaskQueue();
  queue.TogglePauseAllTasks();  // nothing queued yet: nothing paused
  const struct {
    std::string Source, Target, ShownSource, ShownTarget;
  } rows[] = {
      {FDir / "src/a.txt", server, FDir / "src/a.txt", "/srv/up on Loop server"},
      {server + "/b.txt", FDir / "dst", "/srv/up/b.txt on Loop server", FDir / "dst"},
      {zip + "::zip::docs/x.txt", FDir / "dst", "\"docs/x.txt\" in " + zip, FDir / "dst"},
      {"https://example.org/f.txt?by=ann@corp.example", FDir / "dst", "https://example.org/f.txt?by=ann@corp.example",
       FDir / "dst"},
  };
  for (const auto& row : rows) queue.EnqueueFileOperation(TTaskKind::tkCopy, {row.Source}, row.Target, "Copy 1 item(s)");
  queue.TogglePauseAllTasks();  // held, so that the rows stay as queued
  form->HandlePaneRequestRemoteConnect("pane_local_left", server, true, "Connecting to /srv/up on Loop server", "");
  form->ShowTaskManagerNearPane("pane_local_left");
  QTreeWidget* list = form->TaskManagerForm()->ListView();
  ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 5; }));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].Source);
    EXPECT_EQ(list->topLevelItem(i)->text(4).toStdString(), rows[i].ShownSource);
    EXPECT_EQ(list->topLevelItem(i)->text(5).toStdString(), rows[i].ShownTarget);
  }
  EXPECT_EQ(list->topLevelItem(4)->text(2).toStdString(), "Connect /srv/up on Loop server");
  EXPECT_EQ(list->topLevelItem(4)->text(4).toStdString(), "/srv/up on Loop server");
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    for (int column = 0; column < list->columnCount(); ++column)
      EXPECT_FALSE(list->topLevelItem(i)->text(column).contains("sftp-sftp-loop")) << i << "," << column;
  queue.CancelAllTasks();
  Finish(*form);
}

// A finished row leaves the list once the person could see it for ten
// seconds: while the Task Manager is hidden or the program is in the
// background, its time does not run.
TEST_F(MainFormTest, AFinishedRowLeavesOnceSeenForTenSeconds) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  auto form = Start();
  std::uint64_t now = 1000;
  form->TaskQueue().SetTickSource([&] { return now; });
  const std::string id = form->TaskQueue().EnqueueFileOperation(TTaskKind::tkCopy, {FDir / "src/a.txt"}, FDir / "dst",
                                                                "Copy 1 item(s)", {FDir / "dst/a.txt"});
  ASSERT_TRUE(PumpUntil([&] {
    return form->Workspace().Tasks[0].Status == TTaskStatus::tsCompleted && !form->TaskQueue().IsTaskActive(id);
  }));
  const auto ticks = [&](int count) {
    for (int i = 0; i < count; ++i) {
      now += 500;
      form->TaskPumpTimerTimer();
    }
  };
  ticks(120);  // a minute with no Task Manager shown
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  form->ShowTaskManagerNearPane("pane_local_left");
  ASSERT_TRUE(PumpUntil([&] { return form->TaskManagerForm()->isVisible(); }));
  ticks(6);
  form->TaskManagerForm()->parentWidget()->hide();
  ticks(120);  // a minute with the Task Manager closed again
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  form->ShowTaskManagerNearPane("pane_local_left");
  ASSERT_TRUE(PumpUntil([&] { return form->TaskManagerForm()->isVisible(); }));
  ticks(5);
  emit App().applicationStateChanged(Qt::ApplicationInactive);
  ticks(120);  // a minute in the background
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  emit App().applicationStateChanged(Qt::ApplicationActive);
  ticks(10);
  EXPECT_EQ(form->Workspace().Tasks.size(), 1u);
  ticks(2);
  EXPECT_TRUE(form->Workspace().Tasks.empty());
  Finish(*form);
}

// A ZIP name that is no name (a path to another folder, "." or "..") is
// refused with why, and nothing is queued or made; an empty one asks for a name.
TEST_F(MainFormTest, AZipNameThatIsNoNameIsRefusedWithWhy) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  ForceDirectories(FDir / "dst");
  auto form = Start();
  TScriptedPrompter prompter;
  SelectToPackIntoDst(*form, prompter, FDir.Path());
  const std::string elsewhere = "a name cannot hold \"/\", which would place it in another folder.";
  const std::string folder = "it names a folder, not a file.";
  const struct {
    std::string Typed, Told;
  } rows[] = {
      {"../thesis", "\"../thesis\" cannot be the name of a ZIP file: " + elsewhere},
      {"../thesis.zip", "\"../thesis\" cannot be the name of a ZIP file: " + elsewhere},
      {"sub/x", "\"sub/x\" cannot be the name of a ZIP file: " + elsewhere},
      {"/tmp/x", "\"/tmp/x\" cannot be the name of a ZIP file: " + elsewhere},
      {"..", "\"..\" cannot be the name of a ZIP file: " + folder},
      {" . ", "\".\" cannot be the name of a ZIP file: " + folder},
      {"", ""},
      {"  ", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Typed);
    prompter.Asked.clear();
    prompter.Texts = {row.Typed};
    form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoArchive);
    const std::string told = row.Told.empty() ? "Enter a ZIP file name first."
                                              : row.Told + " Enter a name alone; the archive is made in " + FDir / "dst" + ".";
    EXPECT_EQ(prompter.Asked.back(), "Pack to ZIP: " + told);
    EXPECT_TRUE(form->Workspace().Tasks.empty());
  }
  EXPECT_EQ(test::LocalTreeListing(FDir / "dst"), std::vector<std::string>{});
  EXPECT_FALSE(PathExists(FDir / "thesis.zip"));
  Finish(*form);
}

// The target dialog holds text; a folder named with bytes that are not
// UTF-8, left as the dialog shows it, is still the folder copied into.
// Pack onto a ZIP file that is there: the overwrite the person chooses is
// kept with the file as it was then, and the pack replaces that file only.
TEST_F(MainFormTest, APackOverAnExistingZipKeepsTheFileThePersonChoseToOverwrite) {
  test::WriteTextFile(FDir / "src/a.txt", "a");
  test::WriteTextFile(FDir / "dst/a.zip", "a person's a.zip");
  auto form = Start();
  TScriptedPrompter prompter;
  SelectToPackIntoDst(*form, prompter, FDir.Path());
  prompter.Answers = {TConflictResolution::crOverwrite};
  const TItemIdentity chosen = LocalItemIdentity(FDir / "dst/a.zip");
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoArchive);
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  EXPECT_EQ(form->Workspace().Tasks[0].ConflictChoices, TConflictChoiceArray{TConflictChoice::ccOverwrite});
  EXPECT_EQ(form->Workspace().Tasks[0].OverwriteTargets, std::vector<TItemIdentity>{chosen});
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); }));
  EXPECT_EQ(form->Workspace().Tasks[0].Status, TTaskStatus::tsCompleted) << form->Workspace().Tasks[0].LastError;
  ASSERT_TRUE(CopyPathToLocation(FDir / "dst/a.zip::zip::a.txt", FDir / "out/a.txt"));
  EXPECT_EQ(test::ReadTextFile(FDir / "out/a.txt"), "a");
  // Another program writes the archive while the question is up: that is
  // not the file the person chose, and it stays.
  test::WriteTextFile(FDir / "dst/a.zip", "a person's a.zip");
  prompter.Answers = {TConflictResolution::crOverwrite};
  prompter.WhileAsking = [&] { test::WriteTextFile(FDir / "dst/a.zip", "a person's a.zip, rewritten"); };
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoArchive);
  prompter.WhileAsking = nullptr;
  ASSERT_EQ(form->Workspace().Tasks.size(), 2u);
  const std::string second = form->Workspace().Tasks[1].Id;
  const auto secondTask = [&] { return form->Workspace().Tasks[static_cast<std::size_t>(form->Workspace().FindTask(second))]; };
  ASSERT_TRUE(PumpUntil(
      [&] { return secondTask().Status == TTaskStatus::tsFailed && !form->TaskQueue().IsTaskActive(second); }))
      << secondTask().LastError;
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/a.zip"), "a person's a.zip, rewritten");
  Finish(*form);
}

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
    ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); })) << form->Workspace().Tasks.back().LastError;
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
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); })) << form->Workspace().Tasks.back().LastError;
  ASSERT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"new.txt", "old.txt"}; }));
  EXPECT_EQ(form->StatusText().toStdString(), "File panels refreshed after finished task.");
  Finish(*form);
}

// A pane that is not shown when the task ends (a tab behind another) lists
// the place again once it is shown, where it showed what stood there before
// the task until the person listed it again.
TEST_F(MainFormTest, APaneHiddenWhenTheTaskEndedListsAgainOnceShown) {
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
  auto* dock = qobject_cast<QDockWidget*>(right->parentWidget());
  ASSERT_NE(dock, nullptr);
  dock->hide();
  left->OpenPath(FDir / "src");
  left->SelectEntryById(FDir / "src/new.txt");
  prompter.Target = FDir / "a.zip::zip::sub";
  QTest::keyClick(left->ListView(), Qt::Key_F5);
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); })) << form->Workspace().Tasks.back().LastError;
  dock->show();
  EXPECT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"new.txt", "old.txt"}; }));
  Finish(*form);
}

// The Copy dialog offers a pane at an archive's root as the archive file,
// as its crumbs show it; the offered text, taken as it is, copies into the
// archive.
TEST_F(MainFormTest, TheCopyDialogOffersAnArchiveAsItsFile) {
  test::WriteTextFile(FDir / "src/new.txt", "new");
  test::WriteTextFile(FDir / "pack/old.txt", "old");
  ASSERT_TRUE(CreateZipFromPaths({FDir / "pack/old.txt"}, FDir / "Names.zip"));
  auto form = Start();
  TScriptedPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  right->OpenPath(FDir / "Names.zip");
  left->OpenPath(FDir / "src");
  left->SelectEntryById(FDir / "src/new.txt");
  prompter.Target.clear();
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoCopy);
  ASSERT_FALSE(prompter.Choices.empty());
  EXPECT_EQ(prompter.Choices.front(), FDir / "Names.zip");
  prompter.Target = prompter.Choices.front();
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoCopy);
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); })) << form->Workspace().Tasks.back().LastError;
  ASSERT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"new.txt", "old.txt"}; }));
  Finish(*form);
}

// A folder inside an archive is offered, and told in the status line, as a
// person knows it ("/d/Names.zip/sub", "\"sub\" in /d/Names.zip"), never by
// its "::zip::" text; the offered text, taken as it is, copies there.
TEST_F(MainFormTest, TheCopyDialogAndTheStatusNameAFolderInAnArchiveAsAPersonKnowsIt) {
  test::WriteTextFile(FDir / "src/new.txt", "new");
  test::WriteTextFile(FDir / "pack/sub/old.txt", "old");
  ASSERT_TRUE(CreateZipFromPaths({FDir / "pack/sub"}, FDir / "Names.zip"));
  auto form = Start();
  TScriptedPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  TPaneDockForm* left = form->FindPaneControl("pane_local_left");
  TPaneDockForm* right = form->FindPaneControl("pane_local_right");
  right->OpenPath(FDir / "Names.zip::zip::sub");
  left->OpenPath(FDir / "src");
  left->SelectEntryById(FDir / "src/new.txt");
  prompter.Target.clear();
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoCopy);
  ASSERT_FALSE(prompter.Choices.empty());
  EXPECT_EQ(prompter.Choices.front(), FDir / "Names.zip/sub");
  prompter.Target = prompter.Choices.front();
  form->HandlePaneRequestFileOperation("pane_local_left", TPaneFileOperation::pfoCopy);
  EXPECT_EQ(form->StatusText().toStdString(), "Copy 1 item(s) queued to \"sub\" in " + FDir / "Names.zip");
  ASSERT_TRUE(PumpUntil([&] { return TasksEnded(*form); })) << form->Workspace().Tasks.back().LastError;
  ASSERT_TRUE(PumpUntil([&] { return EntryNames(*right) == std::set<std::string>{"new.txt", "old.txt"}; }));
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

// A dropped address that carries a password is queued without it: the task
// list as stored and shown never holds it, also once the download failed. A
// text that no URL reader takes as an address (a raw "/", "?" or "#" in its
// password makes a port that is no number) is not queued: the box says so,
// naming it without its user info.
TEST_F(MainFormTest, APasswordInADroppedAddressIsNeitherStoredNorShown) {
  auto form = Start();
  TScriptedPrompter prompter;
  form->SetFileOperationPrompter(&prompter);
  form->FindPaneControl("pane_local_left")->OpenPath(FDir.Path());
  form->HandlePaneRequestUrlImport("pane_local_left", {"http://ann:secretpw@127.0.0.1:1/f.txt",
                                                       "http://ann:secret/pw@127.0.0.1:1/g.txt",
                                                       "https://ann:secret?pw#x@127.0.0.1:1/h.txt"});
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  EXPECT_EQ(form->Workspace().Tasks[0].ItemPaths, TStringArray{"http://127.0.0.1:1/f.txt"});
  EXPECT_EQ(prompter.Asked, std::vector<std::string>{"Drop URL: These texts are no address a download can fetch, and "
                                                     "were not queued:\nhttp://127.0.0.1:1/g.txt\n"
                                                     "https://127.0.0.1:1/h.txt"});
  ASSERT_TRUE(PumpUntil([&] {
    return form->Workspace().Tasks[0].Status == TTaskStatus::tsFailed && Member("pendingTasks").size() == 1;
  }));
  EXPECT_EQ(test::ReadTextFile(WorkspaceFile()).find("secret"), std::string::npos);
  EXPECT_FALSE(form->StatusText().contains("secret")) << form->StatusText().toStdString();
  Finish(*form);
}

// A dropped address is fetched from the host it names, as given: an "@" in
// its query or fragment is no user info, and a bracketed IPv6 host is a host.
// Each listener of the server answers with its own name.
TEST_F(MainFormTest, ADroppedAddressIsFetchedFromTheHostItNames) {
  test::THttpTestServer server;
  ASSERT_FALSE(server.V6Url("/").empty()) << "the HTTP test server found no IPv6 loopback: " << server.Log();
  const std::string other = server.OtherUrl("").substr(std::string("http://").size());
  const struct {
    std::string Given, Queued, Name, Body;
  } rows[] = {
      {server.V6Url("/origin/f.txt?from=ann@" + other + "/origin/other.txt"), "", "f.txt", "v6"},
      {"http://ann:pw@" + server.V6Url("/origin/g.txt").substr(7), server.V6Url("/origin/g.txt"), "g.txt", "v6"},
      {server.Url("/origin/h.txt#x@" + other + "/origin/other.txt"), "", "h.txt", "first"},
  };
  // As the program's start registers it.
  RegisterUrlDownloader(MakeUrlDownloader());
  struct TUnregister {
    ~TUnregister() { RegisterUrlDownloader(nullptr); }
  } unregister;
  auto form = Start();
  form->FindPaneControl("pane_local_left")->OpenPath(FDir.Path());
  TStringArray given, queued;
  for (const auto& row : rows) {
    given.push_back(row.Given);
    queued.push_back(row.Queued.empty() ? row.Given : row.Queued);
  }
  form->HandlePaneRequestUrlImport("pane_local_left", given);
  ASSERT_EQ(form->Workspace().Tasks.size(), 1u);
  EXPECT_EQ(form->Workspace().Tasks[0].ItemPaths, queued);
  ASSERT_TRUE(PumpUntil([&] {
    const TTaskEntry& task = form->Workspace().Tasks[0];
    return task.Status != TTaskStatus::tsQueued && task.Status != TTaskStatus::tsRunning &&
           !form->TaskQueue().IsTaskActive(task.Id);
  }));
  EXPECT_EQ(form->Workspace().Tasks[0].Status, TTaskStatus::tsCompleted) << form->Workspace().Tasks[0].LastError;
  for (const auto& row : rows) EXPECT_EQ(test::ReadTextFile(FDir / row.Name), row.Body) << row.Given;
  EXPECT_FALSE(PathExists(FDir / "other.txt"));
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
  ASSERT_TRUE(CreateZipFromPaths({FDir / "left.db"}, FDir / "zips/pack.zip", LocalItemIdentity(FDir / "zips/pack.zip")));
  left->OpenPath(FDir / "zips");
  form->HandlePaneRequestOpenInAdjacentPane("pane_local_left", FDir / "zips/pack.zip", true);
  EXPECT_EQ(right->CurrentPath(), FDir / "zips");
  EXPECT_EQ(right->SelectedEntryId(), FDir / "zips/pack.zip");
  form->HandlePaneRequestOpenInAdjacentPane("pane_local_left", FDir / "zips", true);
  EXPECT_EQ(right->CurrentPath(), FDir / "zips");
  Finish(*form);
}


TEST_F(MainFormTest, TheTaskManagerClosesOnceTheListHasBeenEmptyForThirtyMinutes) {
  test::WriteTextFile(FDir / "a.txt", "a");
  ASSERT_TRUE(ForceDirectories(FDir / "to"));
  auto form = Start();
  constexpr std::uint64_t kMinute = 60000;
  std::uint64_t now = 7 * kMinute;
  form->TaskQueue().SetTickSource([&] { return now; });
  const auto tickAt = [&](std::uint64_t ms) {
    now = 7 * kMinute + ms;
    form->TaskPumpTimerTimer();
  };
  form->ShowTaskManagerNearPane("pane_local_left");
  QWidget* dock = form->TaskManagerForm()->parentWidget();
  ASSERT_TRUE(PumpUntil([&] { return dock->isVisible(); }));

  tickAt(0);  // the empty list is seen
  tickAt(29 * kMinute);
  EXPECT_TRUE(dock->isVisible());
  // A task queued at minute 29 starts the count again once it is gone.
  const std::string id =
      form->TaskQueue().EnqueueFileOperation(TTaskKind::tkCopy, {FDir / "a.txt"}, FDir / "to", "Copy 1 item(s)");
  tickAt(29 * kMinute);
  ASSERT_TRUE(PumpUntil([&] { return form->Workspace().Tasks.front().Status == TTaskStatus::tsCompleted; }));
  tickAt(30 * kMinute);
  EXPECT_TRUE(dock->isVisible());
  EXPECT_TRUE(form->Workspace().Tasks.empty());  // purged 10 s after it finished: the count starts
  tickAt(59 * kMinute + 59000);
  EXPECT_TRUE(dock->isVisible());
  EXPECT_NE(form->StatusText(), "Task Manager closed after being empty for 30 minutes.");
  tickAt(60 * kMinute);
  EXPECT_FALSE(dock->isVisible());
  EXPECT_EQ(form->StatusText(), "Task Manager closed after being empty for 30 minutes.");

  // Shown again, its count starts anew.
  form->ShowTaskManagerNearPane("pane_local_left");
  ASSERT_TRUE(PumpUntil([&] { return dock->isVisible(); }));
  tickAt(61 * kMinute);
  tickAt(90 * kMinute);
  EXPECT_TRUE(dock->isVisible());
  EXPECT_TRUE(FileExists(FDir / "to/a.txt")) << id;

  // Empty but closed for 40 minutes: the count starts when it is shown.
  dock->hide();
  tickAt(91 * kMinute);
  tickAt(131 * kMinute);
  form->ShowTaskManagerNearPane("pane_local_left");
  ASSERT_TRUE(PumpUntil([&] { return dock->isVisible(); }));
  tickAt(131 * kMinute + 150);
  EXPECT_TRUE(dock->isVisible());
  tickAt(161 * kMinute);
  EXPECT_TRUE(dock->isVisible());
  tickAt(161 * kMinute + 150);
  EXPECT_FALSE(dock->isVisible());
  Finish(*form);
}

// A cancel lets the item under way finish. Until the worker has ended the
// row reads "Cancelling" and counts as running, so that a row reading
// "Cancelled" shows what arrived at its end.
TEST_F(MainFormTest, ACancelledTaskReadsCancellingUntilItsWorkerHasEnded) {
  auto form = Start();
  const std::string gate = FDir / "gate";
  const std::string id = form->TaskQueue().EnqueueConversion(
      FDir / "in.png", "", "/bin/sh", "Convert", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done", gate});
  form->ShowTaskManagerNearPane("pane_local_left");
  TTaskManagerForm* manager = form->TaskManagerForm();
  ASSERT_NE(manager, nullptr);
  QTreeWidget* list = manager->ListView();
  ASSERT_TRUE(PumpUntil([&] { return form->Workspace().Tasks.at(0).Status == TTaskStatus::tsRunning; }));
  manager->OnRequestCancelTask(id);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "Cancelling");
  EXPECT_EQ(list->topLevelItem(0)->text(7), "");  // nothing to delete while its worker runs
  EXPECT_TRUE(manager->CaptionText().contains("1 running")) << manager->CaptionText().toStdString();
  test::WriteTextFile(gate, "");
  // The program ran to its end before the cancel could stop it: the row says so.
  ASSERT_TRUE(PumpUntil([&] {
    return !form->TaskQueue().IsTaskActive(id) && list->topLevelItemCount() == 1 &&
           list->topLevelItem(0)->text(1) == "Completed";
  }));
  EXPECT_EQ(list->topLevelItem(0)->text(6).toStdString(), CompletedBeforeTheCancelText("Completed"));
  EXPECT_EQ(form->StatusText().toStdString(), "Convert: " + CompletedBeforeTheCancelText("Completed"));
  EXPECT_EQ(list->topLevelItem(0)->text(7), "Delete");
  EXPECT_TRUE(manager->CaptionText().contains("0 running")) << manager->CaptionText().toStdString();
  Finish(*form);
}
