#include <QAbstractButton>
#include <QAction>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <QMessageBox>
#include <filesystem>
#include <sys/stat.h>

#include "MainFormFixture.h"
#include "tarvon3/integrations/TarvonVorrelWorkerClient.h"
#include "tarvon3/panes/EditSessionThreads.h"
#include "base/LastCloseNotes.h"
#include "base/WindowCloseHold.h"
#include "base/testsupport/QtTestApplication.h"

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::mainform;

namespace {

std::string NotesFile(const test::TTempDir& dir) { return dir / ("workspace/" + std::string(kLastCloseNotesFileName)); }

// Answers the next message box with button (or its Escape answer when
// NoButton) and keeps its text.
std::shared_ptr<bool> AnswerNextBox(QString& text, QMessageBox::StandardButton button) {
  return WhenModal<QMessageBox>([&text, button](QMessageBox* box) {
    text = box->text();
    if (button == QMessageBox::NoButton)
      box->reject();
    else
      box->button(button)->click();
  });
}

}  // namespace

// What the system's last close could not keep is shown by the next start,
// each note once, and forgotten once a person has seen it; a close the
// system asks for while it is shown keeps it as it was for the start after.
TEST_F(MainFormTest, TheNextStartShowsWhatTheSystemsLastCloseCouldNotKeep) {
  AddLastCloseNotes(FDir / "workspace",
                    {"Tarvon: Bookmark save failed: refused", "Tarvon: Bookmark save failed: refused",
                     "Tarvon: 1 background task(s) stopped unfinished"});
  QString seen;
  const auto shown = AnswerNextBox(seen, QMessageBox::Ok);
  auto form = Start();
  ASSERT_TRUE(PumpUntil([&] { return *shown; }));
  EXPECT_EQ(seen.toStdString(),
            "When the system last closed Tarvon, it could not tell you or keep this:\n\nTarvon: Bookmark save failed: "
            "refused\n\nTarvon: 1 background task(s) stopped unfinished");
  EXPECT_FALSE(FileExists(NotesFile(FDir)));
  Finish(*form);

  AddLastCloseNotes(FDir / "workspace", {"Tarvon: the second close"});
  const std::string kept = test::ReadTextFile(NotesFile(FDir));
  const auto logout = WhenModal<QMessageBox>([&](QMessageBox*) { BeginSystemClose(FDir / "workspace"); });
  auto second = Start();
  ASSERT_TRUE(PumpUntil([&] { return *logout && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(test::ReadTextFile(NotesFile(FDir)), kept);
  ForgetSystemCloseForTests();
  Finish(*second);
}

// A window that does not own the workspace cannot keep its unfinished tasks
// for a next start: its close asks before it stops them (No keeps the
// window and the task), and a close the system asks for notes them for the
// next start instead of asking nobody.
TEST_F(MainFormTest, AWindowThatCannotKeepItsTasksAsksBeforeItsCloseStopsThem) {
  auto owner = Start();
  test::WriteTextFile(FDir / "src/a.txt", "a");
  ForceDirectories(FDir / "dst");
  struct TRow {
    const char* Name;
    bool System;
    QMessageBox::StandardButton Answer;
  };
  for (const TRow& row : {TRow{"No", false, QMessageBox::No}, TRow{"Yes", false, QMessageBox::Yes},
                          TRow{"the system's close", true, QMessageBox::NoButton}}) {
    SCOPED_TRACE(row.Name);
    auto second = Start();
    ASSERT_FALSE(second->OwnsWorkspace());
    second->TaskQueue().EnqueueFileOperation(TTaskKind::tkCopy, {FDir / "src/a.txt"}, FDir / "dst", "Copy a.txt");
    ASSERT_TRUE(second->TaskQueue().TogglePauseAllTasks());  // it waits, unfinished
    if (row.System) BeginSystemClose(FDir / "workspace");
    QString asked;
    const auto answered = row.System ? std::make_shared<bool>(false) : AnswerNextBox(asked, row.Answer);
    const bool closes = row.Answer != QMessageBox::No;
    EXPECT_EQ(second->close(), closes);
    EXPECT_EQ(second->isVisible(), !closes);
    EXPECT_EQ(*answered, !row.System);
    if (!row.System) {
      EXPECT_EQ(asked.toStdString(),
                "1 background task(s) have not finished: Copy a.txt.\n\nThis window cannot keep them for a next "
                "start: another Tarvon window uses this workspace. Closing it stops them where they are.\n\nClose "
                "anyway?");
    } else {
      ForgetSystemCloseForTests();
      EXPECT_NE(test::ReadTextFile(NotesFile(FDir))
                    .find("1 background task(s) stopped unfinished when the system closed a Tarvon window that could "
                          "not keep them (another Tarvon window uses this workspace): Copy a.txt."),
                std::string::npos);
    }
    if (!closes) second->TaskQueue().CancelAllTasks();
    Finish(*second);
  }
  EXPECT_FALSE(FileExists(FDir / "dst/a.txt"));
  Finish(*owner);
}

// A file of an archive or a server open in an editor is written back by
// this program once the editor ends: a close asks before it leaves such a
// session (No keeps the window), and a close the system asks for notes it
// for the next start instead of asking nobody.
TEST_F(MainFormTest, ACloseAsksBeforeItLeavesAFileOpenInAnEditor) {
  test::WriteTextFile(FDir / "bin/editor", "#!/bin/sh\nwhile [ ! -e '" + FDir / "go" + "' ]; do sleep 0.02; done\n");
  ASSERT_EQ(::chmod((FDir / "bin/editor").c_str(), 0755), 0);
  test::WriteTextFile(FDir / "copy/notes.txt", "remote");
  TEditSessionQuestions questions;
  questions.Confirm = [](const std::string&, const std::string&) { return false; };
  questions.ShowError = [](const std::string&, const std::string&) {};
  TStagedEditSessionThread::Start("s3:/media/notes.txt", "notes.txt", FDir / "copy/notes.txt", FDir / "bin/editor",
                                  questions);
  ASSERT_EQ(OpenEditSessions().size(), 1u);
  struct TRow {
    const char* Name;
    bool System;
    QMessageBox::StandardButton Answer;
  };
  for (const TRow& row : {TRow{"the system's close", true, QMessageBox::NoButton}, TRow{"No", false, QMessageBox::No}}) {
    SCOPED_TRACE(row.Name);
    auto form = Start();
    if (row.System) BeginSystemClose(FDir / "workspace");
    QString asked;
    const auto answered = row.System ? std::make_shared<bool>(false) : AnswerNextBox(asked, row.Answer);
    EXPECT_EQ(form->close(), row.System);
    EXPECT_EQ(*answered, !row.System);
    const std::string named = "s3:/media/notes.txt (its copy: " + FDir / "copy/notes.txt" + ")";
    if (!row.System) {
      EXPECT_EQ(asked.toStdString(), "1 file(s) are open in an editor: " + named +
                                         ".\n\nOnce Tarvon is closed, what is saved in them is not written back; the "
                                         "copies stay where they are.\n\nClose anyway?");
    } else {
      ForgetSystemCloseForTests();
      EXPECT_NE(test::ReadTextFile(NotesFile(FDir))
                    .find("1 file(s) were open in an editor when the system closed Tarvon; what was saved in them "
                          "was not written back: " + named + "."),
                std::string::npos);
      std::filesystem::remove(NotesFile(FDir));  // seen: the next window starts without them
    }
    if (!row.System) {
      test::WriteTextFile(FDir / "go", "");
      ASSERT_TRUE(PumpUntil([] { return OpenEditSessions().empty(); }));
    }
    Finish(*form);
  }
}

// A version made from a pane's menu runs beside the window, which takes no
// input meanwhile: the pane whose menu made it is not closed under it (its
// close button), nor is a second operation started from its menu, and once
// the version is made its message is told and the window takes input again.
// Before, only the pane's list was held, and a click on the pane's close
// button ended the program as soon as the version was made.
TEST_F(MainFormTest, APaneStaysWhileAVersionFromItsMenuIsMade) {
  // The versioning worker, which waits at its start while the file "hold" stands.
  const std::string bin = FDir / "bin", worker = bin + "/VorrelWorker", hold = bin + "/hold", w = FDir / "w";
  test::WriteTextFile(w + "/a.txt", "a");
  test::WriteTextFile(worker, "#!/bin/sh\nwhile [ -e '" + hold + "' ]; do sleep 0.02; done\nexec '" +
                                          tarvon::test::ProgramPath("VorrelWorker") + "' \"$@\"\n");
  ::chmod(worker.c_str(), 0755);
  CompanionProgramDir() = bin;
  struct TProgramsAsBuilt {
    ~TProgramsAsBuilt() { CompanionProgramDir().clear(); }
  } asBuilt;

  std::unique_ptr<TMainForm> form = Start();
  form->show();
  const std::string id = form->CreatePaneToRightOf("pane_local_left");
  TPaneDockForm* pane = form->FindPaneControl(id);
  pane->OpenPath(w);
  ASSERT_TRUE(PumpUntil([&] { return pane->CurrentPath() == w; }));
  pane->SelectEntryById(w + "/a.txt");
  ASSERT_TRUE(PumpUntil([&] { return pane->CloseButton()->isVisible(); }));
  QAction* createVersion = nullptr;
  for (QAction* item : pane->findChildren<QAction*>())
    if (item->text() == "Create Version...") createVersion = item;
  ASSERT_NE(createVersion, nullptr);

  test::WriteTextFile(hold, "");
  bool inputTaken = true, closedAnyway = true;
  QTimer::singleShot(300, [&] {
    inputTaken = pane->CloseButton()->isEnabled();
    QTest::mouseClick(pane->CloseButton(), Qt::LeftButton);
    closedAnyway = pane->parentWidget()->close();  // Alt+F4 on the pane floating apart
    std::remove(hold.c_str());
  });
  QString told;
  const auto shown = WhenModal<QMessageBox>([&](QMessageBox* box) {
    told = box->text();
    box->accept();
  });
  createVersion->trigger();
  EXPECT_FALSE(inputTaken);
  EXPECT_FALSE(closedAnyway);
  EXPECT_TRUE(*shown);
  EXPECT_TRUE(told.startsWith("Created version")) << told.toStdString();
  PumpFor(50);
  ASSERT_EQ(form->FindPaneControl(id), pane);
  EXPECT_GE(form->Workspace().FindPane(id), 0);
  EXPECT_TRUE(pane->CloseButton()->isEnabled());
  Finish(*form);
}
