#pragma once

#include "ViewerExceptionBridge.h"
#include "ViewerForm.h"
#include "ViewerPaths.h"
#include "ViewerPrompter.h"
#include "ViewerTestSupport.h"
#include "base/Base64.h"
#include "base/FileIo.h"
#include "base/WindowCloseHold.h"
#include "base/testsupport/FakeHttpsService.h"
#include "base/testsupport/QtTestApplication.h"
#include "base/testsupport/Waits.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QSize>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace tarvon::viewer::test {

using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;

// Answers the window's questions from a script and records what it was told.
class TScriptedPrompter : public IViewerPrompter {
public:
  struct TMessage {
    std::string Kind, Title, Text;
  };
  std::vector<TMessage> Messages;
  std::vector<std::string> TextAnswers;  // consumed in order; none left = cancel
  std::function<std::vector<std::string>()> OpenFiles = [] { return std::vector<std::string>(); };
  std::function<bool(TViewerAISettings&)> Settings = [](TViewerAISettings&) { return false; };
  int HelpShown = 0;

  // Once the system has asked the viewer to close, messages and questions
  // go to the notes for the next start, as the real dialogs' do.
  void ShowError(QWidget*, const std::string& title, const std::string& text) override {
    if (!tarvon::NoteForNextStart(title + ": " + text)) Messages.push_back({"error", title, text});
  }
  void ShowInformation(QWidget*, const std::string& title, const std::string& text) override {
    if (!tarvon::NoteForNextStart(title + ": " + text)) Messages.push_back({"information", title, text});
  }
  std::vector<bool> YesNoAnswers;  // consumed in order; none left = No
  // What another program does while a question is open.
  std::function<void()> DuringQuestion = [] {};
  bool AskYesNo(QWidget*, const std::string& title, const std::string& text) override {
    if (tarvon::NoteQuestionForNextStart(title + ": " + text)) return false;
    Messages.push_back({"question", title, text});
    DuringQuestion();
    if (YesNoAnswers.empty()) return false;
    const bool answer = YesNoAnswers.front();
    YesNoAnswers.erase(YesNoAnswers.begin());
    return answer;
  }
  bool AskText(QWidget*, const std::string&, const std::string&, std::string& value) override {
    if (TextAnswers.empty()) return false;
    value = TextAnswers.front();
    TextAnswers.erase(TextAnswers.begin());
    return true;
  }
  std::vector<std::string> AskOpenFiles(QWidget*) override { return OpenFiles(); }
  bool EditAISettings(QWidget*, TViewerAISettings& settings) override { return Settings(settings); }
  void ShowShortcutHelp(QWidget*) override { ++HelpShown; }
  std::function<std::string(const std::string&)> SaveName = [](const std::string&) { return std::string(); };
  std::string AskSaveImageFileName(QWidget*, const std::string& suggested) override { return SaveName(suggested); }
  std::vector<std::string> AnswerSuggestions;
  std::function<std::string(const std::string&)> AnswerName = [](const std::string&) { return std::string(); };
  std::string AskSaveAnswerFileName(QWidget*, const std::string& suggested) override {
    AnswerSuggestions.push_back(suggested);
    return AnswerName(suggested);
  }
  struct TReview {
    std::string Path, Old, New;
  };
  std::vector<TReview> Reviews;
  bool AcceptReplacement = false;
  // What another program does while the review is open.
  std::function<void()> DuringReview = [] {};
  bool ConfirmTextReplacement(QWidget*, TAITextReview& review) override {
    Reviews.push_back({review.Path, review.OldText, review.NewText});
    DuringReview();
    return AcceptReplacement;
  }
};

// A small PNG of one colour, as its bytes.
inline std::string PngBytes(QColor color) {
  QImage image(10, 6, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// An OpenAI answer whose model text is the envelope holding bytes.
inline std::string OpenAIAnswerHolding(const std::string& bytes) {
  return "{\"output_text\":\"{\\\"encoding\\\":\\\"base64\\\",\\\"contentBase64\\\":\\\"" +
         tarvon::Base64Encode(bytes) + "\\\"}\"}";
}

inline void SavePicture(const std::string& path, QColor border, const char* format = nullptr) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(border);
  for (int y = 12; y < 36; ++y)
    for (int x = 16; x < 48; ++x) image.setPixelColor(x, y, QColor(200, 40, 40));
  // Encoded here and written by the path's bytes: a name that is not UTF-8
  // given to Qt as text would name another file.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, format ? format : "PNG")) << path;
  WriteBytes(path, bytes.toStdString());
}

// The viewer window under test, with a scripted prompter, two pictures, a text
// file and a binary file in a folder of its own.
class ViewerForm : public ::testing::Test {
protected:
  void SetUp() override {
    TestApplication();
    SavePicture(FDir / "a.png", Qt::white);
    SavePicture(FDir / "b.png", Qt::black);
    WriteBytes(FDir / "notes.txt", "alpha beta\nAlpha gamma\nlast line\n");
    WriteBytes(FDir / "blob.bin", std::string("\x7F" "ELF\0\0\0", 7) + std::string(40, '\x01'));
  }
  std::unique_ptr<TViewerForm> Open(std::vector<std::string> arguments) {
    return std::make_unique<TViewerForm>(std::move(arguments), FPrompter);
  }
  // AI settings with an OpenAI key, asking the loopback service; saved and returned.
  static TViewerAISettings SaveOpenAISettings() {
    TViewerAISettings settings;
    settings.OpenAIApiKey = "sk-test";
    settings.OpenAIBaseUrl = tarvon::test::TFakeHttpsService::Shared().BaseUrl();
    SaveViewerAISettings(settings);
    return settings;
  }
  // Writes a picture of one colour under name (its format by the extension).
  void WriteFilledPicture(const std::string& name, QSize size, QColor color) {
    QImage picture(size, QImage::Format_RGB888);
    picture.fill(color);
    ASSERT_TRUE(picture.save(QString::fromStdString(FDir / name))) << name;
  }
  std::string Log() const { return tarvon::FileExists(ErrorLogFileName()) ? ReadTextFile(ErrorLogFileName()) : ""; }

  TTempDir FDir;
  TScopedUserFolders FFolders {FDir.Path()};
  TScriptedPrompter FPrompter;
  TViewerExceptionBridge FBridge {FPrompter};
};

inline std::string Status(const TViewerForm& form) { return form.StatusText().toStdString(); }

// Runs the event loop until the edit, save or AI request the window runs on
// a worker thread has finished. That work is this process's own, so it is
// bounded in this process's processor time: a minute of it, where the
// largest (a review of megabytes) takes seconds; a wait for the service or a
// lock, which takes none, ends at the ceiling of a hung program.
inline void WaitForImageWork(TViewerForm& form) {
  const tarvon::test::TWaitLimit limit(std::chrono::seconds(60));
  while ((form.ImageWorkRunning() || form.AIRequestRunning()) && !limit.Reached())
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  ASSERT_FALSE(form.ImageWorkRunning() || form.AIRequestRunning()) << limit.Describe();
}

inline void ShowAt(TViewerForm& form) {
  form.resize(900, 700);
  form.show();
  QApplication::processEvents();
}

const char* const kEmptyHint = "Drop files here or use Open to load a list of files.";

}  // namespace tarvon::viewer::test
