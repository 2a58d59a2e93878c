#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ViewerFormFixture.h"
#include "ViewerImageEditing.h"
#include "base/LastCloseNotes.h"
#include "base/WindowCloseHold.h"
#include "base/testsupport/QtEventLoop.h"

using namespace tarvon::viewer;
using namespace tarvon::viewer::test;

namespace {

// Holds the next save's thread after it has encoded the picture, until
// Release: the save is under way for as long as the test needs.
class THeldSave {
 public:
  THeldSave() {
    RunOnceBeforeImageFileWrite([this] {
      FReached = true;
      while (!FReleased) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
  ~THeldSave() {
    Release();
    RunOnceBeforeImageFileWrite({});
  }
  bool Reached() const { return FReached; }
  void Release() { FReleased = true; }

 private:
  std::atomic<bool> FReached{false}, FReleased{false};
};

std::string NotesFile() { return tarvon::JoinPath(StorageDirectory(), tarvon::kLastCloseNotesFileName); }

}  // namespace

// A close while a save runs (Esc, the title bar's, Alt+F4, or the system's at
// a logout) waits for it: the window says so and stays, a second close
// meanwhile changes nothing, and once the save has ended and its outcome is
// told the window goes. A save that fails (a full disk) is told to the
// person before the window goes, or, when the system closed it, at the
// viewer's next start; nothing half-written stays under the name.
TEST_F(ViewerForm, ACloseWaitsForTheSaveUnderWayAndTellsHowItEnded) {
  tarvon::test::TOtherFileSystemDir full(FDir.Path(), 256 * 1024);
  ASSERT_EQ(full.Problem(), "");
  ASSERT_TRUE(tarvon::test::FillFileSystem(full / "filler"));
  struct TRow {
    const char* Name;
    bool System;
    bool FullDisk;
  };
  for (const TRow& row : {TRow{"the person's close", false, false}, TRow{"the person's close, full disk", false, true},
                          TRow{"the system's close", true, false}, TRow{"the system's close, full disk", true, true}}) {
    SCOPED_TRACE(row.Name);
    const std::string target = row.FullDisk ? full / "a_cropped.png" : FDir / "a_cropped.png";
    std::filesystem::remove(target);
    FPrompter.Messages.clear();
    FPrompter.SaveName = [&](const std::string&) { return target; };
    auto form = Open({FDir / "a.png"});
    ShowAt(*form);
    THeldSave held;
    form->SaveCurrentImageAs();
    ASSERT_TRUE(form->ImageWorkRunning());
    ASSERT_TRUE(PumpUntil([&] { return held.Reached(); }));
    if (row.System) tarvon::BeginSystemClose(StorageDirectory());
    for (int close = 0; close < 2; ++close) {
      EXPECT_FALSE(form->close());
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(form->BusyText().toStdString(), "Closing once the save of a_cropped.png has finished.");
    }
    held.Release();
    ASSERT_TRUE(PumpUntil([&] { return !form->isVisible(); }));
    EXPECT_FALSE(form->ImageWorkRunning());
    EXPECT_EQ(tarvon::FileExists(target), !row.FullDisk);
    EXPECT_EQ(tarvon::test::LocalTreeListing(full.Path()).size(), 1u);  // the filler alone
    if (!row.FullDisk) {
      EXPECT_EQ(QImage(QString::fromStdString(target)).size(), QSize(64, 48));
    }
    const bool toldNow = row.FullDisk && !row.System;
    ASSERT_EQ(FPrompter.Messages.size(), toldNow ? 1u : 0u);
    if (toldNow) {
      EXPECT_NE(FPrompter.Messages[0].Text.find("No space left on device"), std::string::npos);
    }
    EXPECT_EQ(tarvon::FileExists(NotesFile()), row.System && row.FullDisk);
    if (!row.System) continue;
    tarvon::ForgetSystemCloseForTests();
    if (!row.FullDisk) continue;
    // The next start says what the system's close could not keep, once.
    const std::string notes = ReadTextFile(NotesFile());
    auto next = Open({FDir / "b.png"});
    ASSERT_TRUE(PumpUntil([&] { return !FPrompter.Messages.empty(); })) << notes;
    EXPECT_EQ(FPrompter.Messages[0].Kind, "information");
    EXPECT_EQ(FPrompter.Messages[0].Text.find("When the system last closed Pagelume, it could not tell you or keep "
                                              "this:\n\nPagelume: "),
              0u)
        << FPrompter.Messages[0].Text;
    EXPECT_NE(FPrompter.Messages[0].Text.find("No space left on device"), std::string::npos);
    EXPECT_FALSE(tarvon::FileExists(NotesFile()));
  }
}

// A close while an AI rewrite is under way asks the person first: No keeps
// the window and the request, Yes drops the request (the file stays as it
// was) and closes. A close the system asks for drops it without asking and
// says so at the next start.
TEST_F(ViewerForm, ACloseDuringAnAIRewriteAsksFirstOrIsNoted) {
  SaveOpenAISettings();
  // A service that does not answer while the test looks.
  tarvon::test::TFakeHttpsService::Shared().SetReply("/v1/responses", 200, OpenAIAnswerHolding("never\n"), {},
                                                     {120, false});
  const std::string original = ReadTextFile(FDir / "notes.txt");
  struct TRow {
    const char* Name;
    bool System;
    bool Yes;
  };
  for (const TRow& row : {TRow{"the person says No", false, false}, TRow{"the person says Yes", false, true},
                          TRow{"the system's close", true, false}}) {
    SCOPED_TRACE(row.Name);
    FPrompter.Messages.clear();
    FPrompter.YesNoAnswers = {row.Yes};
    auto form = Open({FDir / "notes.txt"});
    ShowAt(*form);
    form->AIPromptMemo()->setPlainText("Rewrite it");
    form->SubmitAIPrompt();
    ASSERT_TRUE(form->AIRequestRunning());
    if (row.System) tarvon::BeginSystemClose(StorageDirectory());
    const bool closes = row.System || row.Yes;
    EXPECT_EQ(form->close(), closes);
    EXPECT_EQ(form->isVisible(), !closes);
    ASSERT_EQ(FPrompter.Messages.size(), row.System ? 0u : 1u);
    if (!row.System) {
      EXPECT_EQ(FPrompter.Messages[0].Text,
                "The AI rewrite of notes.txt is still under way.\nClose Pagelume and drop it?");
    }
    if (!closes) {
      EXPECT_TRUE(form->AIRequestRunning());
      form->CancelAIRequest();
    }
    WaitForImageWork(*form);
    EXPECT_EQ(ReadTextFile(FDir / "notes.txt"), original);
    EXPECT_EQ(tarvon::FileExists(NotesFile()), row.System);
    if (!row.System) continue;
    tarvon::ForgetSystemCloseForTests();
    EXPECT_NE(ReadTextFile(NotesFile())
                  .find("The AI rewrite of " + FDir / "notes.txt" +
                        " was dropped: the system closed Pagelume before its answer came."),
              std::string::npos);
  }
}

// A box open when the system asks the viewer to close is closed and its
// text kept for the next start as it reads; once the system has asked, the
// real dialogs open nothing a person would have to answer: what they would
// say waits for the next start, and a question gets the answer that changes
// nothing.
TEST_F(ViewerForm, TheDialogsOfASystemCloseWaitForNobody) {
  TDialogPrompter dialogs;
  const std::string name = "/p/" + std::string(120, 'n') + "_cropped.png";
  QTimer::singleShot(0, [] { tarvon::BeginSystemClose(StorageDirectory()); });
  dialogs.ShowError(nullptr, "Pagelume", "Cannot write file " + name + ": No space left on device");
  dialogs.ShowError(nullptr, "Pagelume", "Cannot write file /p/a.png: No space left on device");
  dialogs.ShowInformation(nullptr, "AI rewrite", "The answer was saved as a (AI).txt.");
  EXPECT_FALSE(dialogs.AskYesNo(nullptr, "AI rewrite", "Save the answer as a new file beside it?"));
  tarvon::ForgetSystemCloseForTests();
  EXPECT_EQ(tarvon::ReadLastCloseNotes(StorageDirectory(), "Pagelume").Text,
            "When the system last closed Pagelume, it could not tell you or keep this:\n\n"
            "Pagelume: Cannot write file " + name + ": No space left on device\n\n"
            "Pagelume: Cannot write file /p/a.png: No space left on device\n\n"
            "AI rewrite: The answer was saved as a (AI).txt.\n\n"
            "AI rewrite: Save the answer as a new file beside it?\n(Left unanswered: the system closed the program.)");
}
