#include <QAbstractButton>
#include <QMessageBox>

#include "MainFormFixture.h"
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
