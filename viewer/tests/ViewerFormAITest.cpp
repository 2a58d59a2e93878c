#include "ViewerAITextPreviewDialog.h"
#include "ViewerForm.h"
#include "ViewerFormFixture.h"
#include "ViewerImageView.h"
#include "ViewerTestSupport.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Base64.h"
#include "base/HttpsClient.h"
#include "base/Strings.h"
#include "base/testsupport/FakeHttpsService.h"
#include "base/testsupport/QtEventLoop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QComboBox>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon::viewer;
using namespace tarvon::viewer::test;

// A line added to the file while the review was open: the answer does not
// replace it; the window says so and, when the person agrees, saves the
// answer beside it. The prompt stays for another try.
TEST_F(ViewerForm, AnAIAnswerForAFileChangedMeanwhileGoesBesideIt) {
  tarvon::test::TFakeHttpsService& service = tarvon::test::TFakeHttpsService::Shared();
  SaveOpenAISettings();
  service.SetReply("/v1/responses", 200, OpenAIAnswerHolding("rewritten\n"));
  const std::string notes = FDir / "notes.txt", beside = FDir / "notes (AI).txt";
  const std::string original = ReadTextFile(notes);
  auto form = Open({notes});
  ShowAt(*form);
  FPrompter.AcceptReplacement = true;
  FPrompter.DuringReview = [&] { tarvon::AppendToFile(notes, "added meanwhile\n"); };
  for (const bool save : {false, true}) {
    FPrompter.Messages.clear();
    FPrompter.YesNoAnswers = {save};
    form->AIPromptMemo()->setPlainText("Rewrite it");
    QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
    WaitForImageWork(*form);
    ASSERT_FALSE(FPrompter.Messages.empty());
    EXPECT_EQ(FPrompter.Messages[0].Kind, "question");
    EXPECT_EQ(FPrompter.Messages[0].Text,
              "notes.txt was not replaced: it was changed since it was sent to OpenAI.\n\n"
              "Save the answer as a new file beside it?");
    EXPECT_EQ(tarvon::FileExists(beside), save);
    if (save) {
      EXPECT_EQ(ReadTextFile(beside), "rewritten\n");
      EXPECT_EQ(FPrompter.Messages.back().Text, "The answer was saved as notes (AI).txt.");
    }
    EXPECT_EQ(form->AIPromptMemo()->toPlainText().toStdString(), "Rewrite it");
  }
  EXPECT_EQ(ReadTextFile(notes), original + "added meanwhile\nadded meanwhile\n");

  // A picture answered with text: refused by name, saved beside as text.
  const std::string picture = ReadTextFile(FDir / "a.png");
  auto shown = Open({FDir / "a.png"});
  ShowAt(*shown);
  FPrompter.Messages.clear();
  FPrompter.YesNoAnswers = {true};
  shown->AIPromptMemo()->setPlainText("Describe it");
  QTest::mouseClick(shown->AIRewriteButton(), Qt::LeftButton);
  WaitForImageWork(*shown);
  ASSERT_EQ(FPrompter.Messages.size(), 2u);
  EXPECT_EQ(FPrompter.Messages[0].Text,
            "a.png was not replaced: the answer is text, not a picture.\n\nSave the answer as a new file beside it?");
  EXPECT_EQ(FPrompter.Messages[1].Text, "The answer was saved as a (AI).txt.");
  EXPECT_EQ(ReadTextFile(FDir / "a.png"), picture);
  EXPECT_EQ(ReadTextFile(FDir / "a (AI).txt"), "rewritten\n");
  EXPECT_EQ(shown->Mode(), TViewerMode::vmImage);
}

TEST_F(ViewerForm, AIRewriteThroughThePanelWithReview) {
  tarvon::test::TFakeHttpsService& service = tarvon::test::TFakeHttpsService::Shared();
  TViewerAISettings settings = SaveOpenAISettings();
  const auto reply = OpenAIAnswerHolding;
  service.SetReply("/v1/responses", 200, reply("rewritten\n"));

  auto form = Open({FDir / "notes.txt", FDir / "a.png"});
  ShowAt(*form);
  ASSERT_TRUE(form->AIPanel()->isVisible());
  EXPECT_EQ(form->AIProviderLabelText().toStdString(), "AI provider: OpenAI");
  EXPECT_FALSE(form->AIProviderList()->isVisible());
  EXPECT_FALSE(form->AIRewriteButton()->isEnabled());
  form->AIPromptMemo()->setPlainText("  ");
  EXPECT_FALSE(form->AIRewriteButton()->isEnabled());

  const std::string original = ReadTextFile(FDir / "notes.txt");
  struct TRow {
    bool Accept;
    std::string Expected;
  };
  for (const TRow& row : {TRow {false, original}, TRow {true, "rewritten\n"}}) {
    FPrompter.AcceptReplacement = row.Accept;
    form->AIPromptMemo()->setPlainText("Rewrite it");
    ASSERT_TRUE(form->AIRewriteButton()->isEnabled());
    QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
    WaitForImageWork(*form);
    ASSERT_FALSE(FPrompter.Reviews.empty());
    EXPECT_EQ(FPrompter.Reviews.back().Old, original);
    EXPECT_EQ(FPrompter.Reviews.back().New, "rewritten\n");
    EXPECT_EQ(ReadTextFile(FDir / "notes.txt"), row.Expected);
    EXPECT_TRUE(form->AIPromptMemo()->toPlainText().isEmpty());  // a declined review counts as done
  }
  EXPECT_EQ(form->TextViewText().toStdString(), "rewritten");
  EXPECT_EQ(service.Requests().back().Header("Authorization"), "Bearer sk-test");

  // A garbled answer: an error box, the file and the prompt stay.
  service.SetReply("/v1/responses", 200, "{\"output_text\":\"no object here\"}");
  const std::size_t messages = FPrompter.Messages.size();
  form->AIPromptMemo()->setPlainText("Again");
  QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
  WaitForImageWork(*form);
  ASSERT_EQ(FPrompter.Messages.size(), messages + 1);
  EXPECT_EQ(FPrompter.Messages.back().Title, "AI rewrite failed");
  EXPECT_EQ(FPrompter.Messages.back().Text,
            "The AI response did not contain a JSON object with replacement file data.");
  EXPECT_EQ(ReadTextFile(FDir / "notes.txt"), "rewritten\n");
  EXPECT_EQ(form->AIPromptMemo()->toPlainText().toStdString(), "Again");

  // A service silent for longer than the client's idle limit: the window
  // goes on, the button cancels the request well before that limit would end
  // it, and the file and the prompt stay.
  service.SetReply("/v1/responses", 200, reply("never\n"), {}, {120, false});
  QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
  ASSERT_TRUE(form->AIRequestRunning());
  EXPECT_EQ(form->AIRewriteButton()->text().toStdString(), "Cancel");
  EXPECT_EQ(form->BusyText().toStdString(), "Waiting for OpenAI...");
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(form->AIRequestRunning());
  QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
  WaitForImageWork(*form);
  EXPECT_LT(clock.elapsed(), (tarvon::AIServiceIdleTimeoutSeconds - 10) * 1000);
  EXPECT_EQ(FPrompter.Messages.size(), messages + 1);
  EXPECT_EQ(ReadTextFile(FDir / "notes.txt"), "rewritten\n");
  EXPECT_EQ(form->AIPromptMemo()->toPlainText().toStdString(), "Again");
  EXPECT_EQ(form->AIRewriteButton()->text().toStdString(), "Rewrite file");

  // An edited picture must be saved first.
  form->Advance(1);
  form->EditMenuAction("&Square (1:1)")->trigger();
  form->EditMenuAction("&Crop to Box")->trigger();
  WaitForImageWork(*form);
  QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
  EXPECT_EQ(FPrompter.Messages.back().Text,
            "Save the current edited image first before asking AI to replace the file on disk.");

  // Both keys: the provider list offers both.
  settings.GeminiApiKey = "gem";
  SaveViewerAISettings(settings);
  auto both = Open({FDir / "notes.txt"});
  ShowAt(*both);
  EXPECT_TRUE(both->AIProviderList()->isVisible());
  EXPECT_EQ(both->AIProviderList()->count(), 2);
  EXPECT_EQ(both->AIProviderLabelText().toStdString(), "AI provider");
}

// A megabyte-long answer whose JSON string never ends: the rewrite fails with
// the place of the fault in a real message box, and the window's event loop
// keeps turning throughout (the bound is generous: it tells a live window
// from one that lays out a megabyte of message text).
TEST_F(ViewerForm, AMalformedAIAnswerIsReportedBrieflyWhileTheWindowRuns) {
  tarvon::test::TFakeHttpsService& service = tarvon::test::TFakeHttpsService::Shared();
  SaveOpenAISettings();
  service.SetReply("/v1/responses", 200, "{\"output_text\": \"" + std::string(1 << 20, 'x'));
  struct TBoxPrompter : TScriptedPrompter {
    void ShowError(QWidget* parent, const std::string& title, const std::string& text) override {
      TScriptedPrompter::ShowError(parent, title, text);
      TDialogPrompter().ShowError(parent, title, text);
    }
  } prompter;
  TViewerForm form({FDir / "notes.txt"}, prompter);
  ShowAt(form);
  int boxes = 0;
  TEventLoopGapWatch watch([&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ++boxes;
      box->done(QMessageBox::Ok);
    }
  });
  const std::string original = ReadTextFile(FDir / "notes.txt");
  form.AIPromptMemo()->setPlainText("Rewrite it");
  QTest::mouseClick(form.AIRewriteButton(), Qt::LeftButton);
  WaitForImageWork(form);
  ASSERT_EQ(prompter.Messages.size(), 1u);
  EXPECT_EQ(prompter.Messages[0].Title, "AI rewrite failed");
  EXPECT_EQ(prompter.Messages[0].Text.substr(0, 200),
            "Invalid JSON: parse error at line 1, column " + std::to_string((1 << 20) + 18) + ".");
  EXPECT_EQ(boxes, 1);
  EXPECT_LT(watch.LongestBusyGapMs(), 3000) << watch.Describe();
  EXPECT_EQ(ReadTextFile(FDir / "notes.txt"), original);
}

// A proposal of 20 MB for a text file of 3 MB: the review's texts, and the
// layout objects of their 300,000 lines, are made on a worker thread, so the
// window's event loop keeps turning until the real review dialog shows them.
// The bound tells a live window from one that lays out megabytes of text or
// makes those objects itself, which takes its thread a second or so even on
// an idle machine. Declined, the file stays, and the review's documents are
// destroyed off the window thread.
TEST_F(ViewerForm, ALargeReviewIsBuiltWhileTheWindowStaysAlive) {
  SaveOpenAISettings();
  std::string old, proposal;
  for (int i = 0; old.size() < (3u << 20); ++i) old += "old line " + std::to_string(i) + " of the current text\n";
  for (int i = 0; proposal.size() < (20u << 20); ++i) proposal += "new line " + std::to_string(i) + " proposed\n";
  WriteBytes(FDir / "big.txt", old);
  tarvon::test::TFakeHttpsService::Shared().SetReply("/v1/responses", 200, OpenAIAnswerHolding(proposal));
  struct TReviewPrompter : TScriptedPrompter {
    int Shown = 0;
    std::size_t ShownNewSize = 0;
    std::atomic<int> Destroyed{0}, DestroyedOnWindowThread{0};
    bool ConfirmTextReplacement(QWidget* parent, TAITextReview& review) override {
      // No copies of the texts: copying megabytes here would count as the
      // window thread's own work.
      ++Shown;
      ShownNewSize = review.NewText.size();
      for (QTextDocument* document : {review.Original.get(), review.Proposed.get(), review.Diff.get()})
        QObject::connect(document, &QObject::destroyed, [this, window = QThread::currentThread()] {
          if (QThread::currentThread() == window) ++DestroyedOnWindowThread;
          ++Destroyed;
        });
      return TDialogPrompter().ConfirmTextReplacement(parent, review);
    }
  } prompter;
  TViewerForm form({FDir / "big.txt"}, prompter);
  ShowAt(form);
  std::string summary;
  TEventLoopGapWatch watch([&] {
    if (auto* dialog = qobject_cast<TAITextPreviewDialog*>(QApplication::activeModalWidget())) {
      summary = dialog->SummaryText().toStdString();
      dialog->reject();
    }
  });
  form.AIPromptMemo()->setPlainText("Rewrite it");
  QTest::mouseClick(form.AIRewriteButton(), Qt::LeftButton);
  WaitForImageWork(form);
  watch.Stop();
  ASSERT_EQ(prompter.Shown, 1);
  EXPECT_EQ(prompter.ShownNewSize, proposal.size());
  EXPECT_TRUE(tarvon::StartsWith(summary, "Original: " + std::to_string(old.size()) + " characters across " +
                                      std::to_string(CountLines(old)) + " lines."))
      << summary;
  EXPECT_LT(watch.LongestBusyGapMs(), 500) << watch.Describe();
  EXPECT_EQ(ReadTextFile(FDir / "big.txt"), old);
  EXPECT_TRUE(prompter.Messages.empty());
  ASSERT_TRUE(PumpUntil([&] { return prompter.Destroyed == 3; }));
  EXPECT_EQ(prompter.DestroyedOnWindowThread, 0);
}

TEST(ViewerAIReview, SummaryDiffAndButtons) {
  TestApplication();
  struct TRow {
    std::string Old, New;
    int Prefix, Suffix;
    std::string Diff;
  };
  const std::vector<TRow> rows = {
      {"same\ntext", "same\ntext", 9, 0, "[No textual differences detected]"},
      {"abc", "abXc", 2, 1, "- abc\r\n+ abXc\r\n"},
      {"aa", "aaa", 2, 0, "- aa\r\n+ aaa\r\n"},
      {"", "one\ntwo", 0, 0, "+ one\r\n+ two\r\n"},
      {"a\r\nb\r\n", "a\nb\n", 1, 1, "[No textual differences detected]"},
      {"x\ny\n", "new\nx\ny\n", 0, 4, "- x\r\n+ new\r\n- y\r\n+ x\r\n+ y\r\n"},
  };
  for (const TRow& row : rows) {
    const int prefix = SharedPrefixLength(row.Old, row.New);
    EXPECT_EQ(prefix, row.Prefix) << row.Old;
    EXPECT_EQ(SharedSuffixLength(row.Old, row.New, prefix), row.Suffix) << row.Old;
    EXPECT_EQ(BuildSimpleDiff(row.Old, row.New), row.Diff) << row.Old;
  }
  EXPECT_EQ(CountLines("a\nb\n"), 3);
  // Lengths and shared parts count characters, not bytes; a character the
  // two texts share only some bytes of is not shared, and a byte that is no
  // UTF-8 counts as one.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> summaries = {
      {{"", "x"}, "Original: 0 characters across 0 lines. Proposed: 1 characters across 1 lines. Shared prefix: 0 "
                  "characters. Shared suffix: 0 characters."},
      {{"caf\xC3\xA9 cr\xC3\xA8me", "caf\xC3\xA8 cr\xC3\xA8me"},
       "Original: 10 characters across 1 lines. Proposed: 10 characters across 1 lines. Shared prefix: 3 "
       "characters. Shared suffix: 6 characters."},
      {{"\xE2\x82\xAC" "1", "\xE2\x82\xAC" "2\xFF"},
       "Original: 2 characters across 1 lines. Proposed: 3 characters across 1 lines. Shared prefix: 1 "
       "characters. Shared suffix: 0 characters."},
      {{"x\xC3", "y\xC3"}, "Original: 2 characters across 1 lines. Proposed: 2 characters across 1 lines. Shared "
                           "prefix: 0 characters. Shared suffix: 1 characters."},
  };
  for (const auto& [texts, summary] : summaries)
    EXPECT_EQ(BuildDiffSummary(texts.first, texts.second), summary + " Confirm to overwrite the current file.")
        << texts.first;

  for (const char* button : {"replaceButton", "cancelButton"}) {
    const auto review = BuildAITextReview("/x/notes.txt", "a", "b", AIReviewMemoFont(), QThread::currentThread());
    TAITextPreviewDialog dialog(nullptr, *review);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Review AI Replacement");
    EXPECT_EQ(dialog.DiffText().toStdString(), "- a\n+ b\n");
    QTimer::singleShot(0, &dialog, [&dialog, button] {
      dialog.findChild<QPushButton*>(QString::fromUtf8(button))->click();
    });
    EXPECT_EQ(dialog.exec() == QDialog::Accepted, std::string(button) == "replaceButton") << button;
  }
}

// The tabs show a bounded part of a huge text, and say so.
TEST(ViewerAIReview, TabsShowABoundedPartOfAHugeText) {
  std::string manyLines, wideLines;
  for (int i = 0; i < 100001; ++i) manyLines += "l\n";
  for (int i = 0; i < 5120; ++i) wideLines += std::string(1023, 'w') + "\n";
  const std::string longLine = std::string(9999, 'a') + "\xC3\xA9" + std::string(20000, 'b') + "\n";
  struct TRow {
    std::string Text, Shown;
  };
  const std::vector<TRow> rows = {
      {"two\nlines\n", "two\nlines\n"},
      {manyLines, manyLines.substr(0, 200000) + "[review truncated at 100000 lines from 100001 lines]"},
      {wideLines, wideLines.substr(0, 4096 * 1024) + "[review truncated at 4096 KB from 5120 KB]"},
      {longLine, std::string(9999, 'a') + "\xE2\x80\xA6\n"},  // never half a character
  };
  for (const TRow& row : rows) EXPECT_EQ(ReviewViewText(row.Text), row.Shown) << row.Text.substr(0, 20);
}

// A name of 255 bytes is elided in the heading: the dialog keeps its size
// within the screen and both buttons on it.
TEST(ViewerAIReview, ALongFileNameKeepsTheDialogOnTheScreen) {
  TestApplication();
  const std::string name = std::string(251, 'n') + ".txt";
  const auto review = BuildAITextReview("/x/" + name, "a", "b", AIReviewMemoFont(), QThread::currentThread());
  TAITextPreviewDialog dialog(nullptr, *review);
  dialog.show();
  QApplication::processEvents();
  EXPECT_LE(dialog.frameGeometry().width(), dialog.screen()->availableGeometry().width());
  EXPECT_LE(dialog.width(), 1100);
  for (const char* name : {"replaceButton", "cancelButton"}) {
    const auto* button = dialog.findChild<QPushButton*>(QString::fromUtf8(name));
    EXPECT_TRUE(dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size()))) << name;
  }
  EXPECT_EQ(dialog.HeadingText().toStdString(), "Review replacement for " + name);
}

// Proving a video answer whole takes its decode to the end, which may take
// minutes: meanwhile the status and the prompt's hint say that the answer
// is being checked, and Cancel ends the check, its ffmpeg run with it,
// leaving the file as it was. Here ffmpeg decodes at the video's own pace (-re), so the ten-minute answer
// would take ten minutes unless the check is cancelled.
TEST_F(ViewerForm, CancelReachesTheCheckOfTheAnswer) {
  const std::string video =
      MadeBy("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=32x32:r=1:d=600", "-c:v", "mpeg4", "-y"}, "v.mp4");
  TTempDir tools;
  WriteBytes(tools / "ffmpeg", "#!/bin/sh\nexec " + tarvon::FindExecutableOnPath("ffmpeg") + " -re \"$@\"\n");
  ASSERT_EQ(::chmod((tools / "ffmpeg").c_str(), 0755), 0);
  const tarvon::test::TScopedEnvironment path("PATH", tools.Path() + ":" + std::getenv("PATH"));
  // Named by no extension: the window shows its bytes, and plays nothing.
  WriteBytes(FDir / "clip", video);
  SaveOpenAISettings();
  tarvon::test::TFakeHttpsService::Shared().SetReply("/v1/responses", 200, OpenAIAnswerHolding(video));
  auto form = Open({FDir / "clip"});
  ShowAt(*form);
  form->AIPromptMemo()->setPlainText("Make it brighter");
  QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return form->BusyText() == QStringLiteral("Checking the answer…"); }))
      << form->BusyText().toStdString();
  // The prompt's hint says so too: nothing is being sent any more.
  EXPECT_EQ(form->AIHintText().toStdString(), "Checking the answer from OpenAI...");
  ASSERT_TRUE(PumpUntil([&] { return tarvon::test::ChildProcesses(::getpid(), "ffmpeg").size() == 1; }));
  EXPECT_TRUE(form->AIRequestRunning());
  QTest::mouseClick(form->AIRewriteButton(), Qt::LeftButton);
  WaitForImageWork(*form);
  EXPECT_EQ(tarvon::test::ChildProcesses(::getpid(), "ffmpeg").size(), 0u);
  EXPECT_TRUE(FPrompter.Messages.empty()) << FPrompter.Messages.front().Text;
  EXPECT_EQ(ReadTextFile(FDir / "clip"), video);
  EXPECT_EQ(form->AIRewriteButton()->text().toStdString(), "Rewrite file");
  EXPECT_EQ(form->AIPromptMemo()->toPlainText().toStdString(), "Make it brighter");
  EXPECT_EQ(form->AIHintText().toStdString(),
            "Describe the replacement you want. The AI must return a full file that replaces the current one.");
}
