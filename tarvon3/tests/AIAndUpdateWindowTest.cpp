// The AI assistant and the update check as the main window runs them: a
// malformed answer from the service ends in a short message while the
// window's event loop keeps turning.
#include "tarvon3/MainForm.h"
#include "tarvon3/integrations/TarvonAIPromptDialog.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include "base/LastCloseNotes.h"
#include "base/ServiceText.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "base/testsupport/FakeHttpsService.h"
#include "base/testsupport/TestSupport.h"

#include "TestApplication.h"
#include "UpdateSigner.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>


using namespace tarvon;
using namespace tarvon::t3;
using test::TFakeHttpsService;

namespace {

// Answers the dialogs that come up: the "Ask AI" prompt is sent, a message
// box is read and closed.
struct TDialogAnswers {
  std::vector<std::string> Boxes;
  QMessageBox::StandardButton Button = QMessageBox::Ok;  // what a message box is closed with
  void operator()() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      if (auto* prompt = qobject_cast<TAIPromptDialogForm*>(widget)) {
        prompt->PromptMemo()->setPlainText("Summarise");
        prompt->accept();
      } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        Boxes.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        box->done(Button);
      }
    }
  }
};

// A JSON string that never ends, a megabyte long.
std::string MalformedAnswer(const std::string& opening) { return opening + std::string(1 << 20, 'x'); }

class AIAndUpdateWindow : public ::testing::Test {
protected:
  void SetUp() override { TestApplication(); }
  std::unique_ptr<TMainForm> Start() {
    auto form = std::make_unique<TMainForm>(QStringList {});
    EXPECT_TRUE(PumpUntil([&] { return form->StartupComplete(); }));
    TTarvonAppSettings settings = form->AppSettings();
    settings.OpenAIKey = "sk-test";
    settings.OpenAIBaseUrl = TFakeHttpsService::Shared().BaseUrl();
    settings.UpdateServiceUrl = TFakeHttpsService::Shared().BaseUrl() + "/api/update";
    form->ApplyConfirmedAppSettings(settings);
    return form;
  }
  static void Finish(TMainForm& form) {
    form.close();
    form.FormDestroy();
  }

  test::TTempDir FDir;
  test::TScopedEnvironment FEnv {{{kWorkspaceDirEnv, FDir / "workspace"},
                                  {"LOCALAPPDATA", FDir / "appdata"},
                                  {"XDG_RUNTIME_DIR", ""},
                                  {"TMPDIR", FDir.Path()}}};
};

}  // namespace

// The gap bound is generous: it tells a window that stays alive from one
// that stops for the seconds a megabyte of message text takes to lay out.
constexpr qint64 kLongestAllowedGapMs = 3000;

TEST_F(AIAndUpdateWindow, AMalformedAIAnswerIsReportedBrieflyWhileTheWindowRuns) {
  TFakeHttpsService::Shared().SetReply("/v1/responses", 200, MalformedAnswer("{\"output_text\": \""),
                                       {{"Content-Type", "application/json"}});
  auto form = Start();
  TDialogAnswers answers;
  TEventLoopGapWatch watch([&] { answers(); });
  form->HandlePaneRequestAI("pane_local_left", false);
  ASSERT_EQ(answers.Boxes.size(), 1u);
  EXPECT_EQ(answers.Boxes[0].substr(0, 300), "AI request failed: Invalid JSON: parse error at line 1, column " +
                                                 std::to_string((1 << 20) + 18) + ".");
  EXPECT_LT(watch.LongestBusyGapMs(), kLongestAllowedGapMs) << watch.Describe();
  Finish(*form);
}

// A logout while the AI answer is awaited: the window stays until the
// answer has arrived and is saved, says what it waits for, and keeps what
// it would have said in a box for the next start.
TEST_F(AIAndUpdateWindow, ALogoutDuringAnAIRequestWaitsForItsAnswerToBeSaved) {
  TFakeHttpsService::Shared().SetReply(
      "/v1/responses", 200, R"({"output_text": "{\"kind\": \"file\", \"fileName\": \"answer.txt\", \"content\": \"42\"}"})",
      {{"Content-Type", "application/json"}}, {2, false});
  auto form = Start();
  form->FindPaneControl("pane_local_left")->OpenPath(FDir.Path());
  TDialogAnswers answers;
  std::vector<bool> closed;
  std::string said;
  // The logout comes while the window says it waits for the answer.
  TEventLoopGapWatch watch([&] {
    answers();
    const auto waiting = [](QWidget* widget) { return qobject_cast<QProgressDialog*>(widget) && widget->isVisible(); };
    const QWidgetList tops = QApplication::topLevelWidgets();
    if (!closed.empty() || std::none_of(tops.begin(), tops.end(), waiting)) return;
    BeginSystemClose(FDir / "workspace");
    for (int i = 0; i < 2; ++i) closed.push_back(form->close());
    said = form->StatusText().toStdString();
  });
  form->HandlePaneRequestAI("pane_local_left", false);
  ForgetSystemCloseForTests();
  EXPECT_EQ(closed, (std::vector<bool>{false, false}));
  EXPECT_EQ(said, "Closing once the AI request and the save of its answer has finished.");
  EXPECT_EQ(test::ReadTextFile(FDir / "answer.txt"), "42\r\n");
  EXPECT_TRUE(answers.Boxes.empty());
  EXPECT_TRUE(PumpUntil([&] { return !form->isVisible(); }));
  EXPECT_NE(test::ReadTextFile(FDir / ("workspace/" + std::string(kLastCloseNotesFileName)))
                .find("AI complete: Saved: " + FDir / "answer.txt"),
            std::string::npos);
  form->FormDestroy();
}

TEST_F(AIAndUpdateWindow, AMalformedUpdateAnswerIsReportedBrieflyWhileTheWindowRuns) {
  TFakeHttpsService::Shared().SetReply("/api/update", 200, MalformedAnswer("{\"message\": \""),
                                       {{"Content-Type", "application/json"}});
  auto form = Start();
  TDialogAnswers answers;
  TEventLoopGapWatch watch([&] { answers(); });
  form->CheckForUpdates(false);
  ASSERT_TRUE(PumpUntil([&] { return !answers.Boxes.empty(); }));
  EXPECT_EQ(answers.Boxes[0].substr(0, 300),
            "Update Check: The update service returned invalid JSON: parse error at line 1, column " +
                std::to_string((1 << 20) + 14) + ".");
  EXPECT_LT(watch.LongestBusyGapMs(), kLongestAllowedGapMs) << watch.Describe();
  Finish(*form);
}

// A well-formed answer whose message runs to megabytes over many lines: the
// window shows it cut to one short line, in the box and in the status line,
// and its event loop keeps turning.
TEST_F(AIAndUpdateWindow, AHugeUpdateMessageArrivesAsOneShortLine) {
  std::string message;
  while (message.size() < (4u << 20)) message += "Everything is fine.\r\nReally.\n";
  const Json answer = {{"ok", true}, {"hasUpdate", false}, {"message", message}};
  TFakeHttpsService::Shared().SetReply("/api/update", 200, answer.dump(), {{"Content-Type", "application/json"}});
  auto form = Start();
  TDialogAnswers answers;
  TEventLoopGapWatch watch([&] { answers(); });
  form->CheckForUpdates(false);
  ASSERT_TRUE(PumpUntil([&] { return !answers.Boxes.empty(); }));
  const std::string shown = "Everything is fine. Really. Everything is fine.";
  EXPECT_EQ(answers.Boxes[0].substr(0, 14 + shown.size()), "Update Check: " + shown);
  EXPECT_LE(answers.Boxes[0].size(), 14 + kServiceMessageMaxBytes);
  const std::string status = form->StatusText().toStdString();
  EXPECT_EQ(status.substr(0, shown.size()), shown);
  EXPECT_LE(status.size(), kServiceMessageMaxBytes);
  EXPECT_EQ(status.find('\n'), std::string::npos);
  EXPECT_LT(watch.LongestBusyGapMs(), kLongestAllowedGapMs) << watch.Describe();
  Finish(*form);
}

// Applying a downloaded package verifies it and has unzip test it, which
// takes seconds for a large one: that runs beside the window, whose event
// loop keeps turning and whose status says so, and the outcome arrives on
// the window's thread (here a package unzip cannot read, which is not
// applied). unzip is made to wait until the test lets it go on.
TEST_F(AIAndUpdateWindow, AnUpdatePackageIsCheckedBesideTheWindow) {
  test::TTempDir tools;
  const std::string goOn = tools / "go-on";
  test::WriteTextFile(tools / "unzip", "#!/bin/sh\ni=0\nwhile [ ! -e '" + goOn +
                                           "' ] && [ $i -lt " + std::to_string(test::kHungAfterMs / 100) +
                                           " ]; do sleep 0.1; i=$((i+1)); done\nexit 1\n");
  ASSERT_EQ(::chmod((tools / "unzip").c_str(), 0755), 0);
  const test::TScopedEnvironment path("PATH", tools.Path() + ":" + std::getenv("PATH"));
  const test::TSigner signer;
  const std::string package = "PK\3\4 a package unzip cannot read";
  TFakeHttpsService::Shared().SetReply(
      "/api/update", 200, package,
      {{"Content-Type", "application/zip"},
       {"X-Update-Version", "1.27"},
       {"X-Update-Signature", signer.Sign(SignedUpdateMessage("1.27", package))}});
  auto form = Start();
  TTarvonAppSettings settings = form->AppSettings();
  settings.UpdatePublicKey = signer.PublicKey();
  form->ApplyConfirmedAppSettings(settings);
  TDialogAnswers answers;
  answers.Button = QMessageBox::Yes;
  TEventLoopGapWatch watch([&] { answers(); });
  form->CheckForUpdates(false);
  ASSERT_TRUE(PumpUntil([&] { return form->StatusText() == "Checking the update package..."; }))
      << form->StatusText().toStdString();
  ASSERT_EQ(answers.Boxes.size(), 1u);
  EXPECT_TRUE(StartsWith(answers.Boxes[0], "Apply Update: An update package was downloaded and is ready to apply."))
      << answers.Boxes[0];
  test::WriteTextFile(goOn, "");
  ASSERT_TRUE(PumpUntil([&] { return answers.Boxes.size() == 2; }));
  EXPECT_EQ(answers.Boxes[1], "Apply Update: The update package is damaged (unzip cannot read it); it was not applied.");
  EXPECT_EQ(form->StatusText().toStdString(),
            "Update apply failed: The update package is damaged (unzip cannot read it); it was not applied.");
  EXPECT_TRUE(form->isVisible());
  EXPECT_LT(watch.LongestBusyGapMs(), kLongestAllowedGapMs) << watch.Describe();
  Finish(*form);
}
