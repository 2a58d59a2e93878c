/*
 * Puts the host-key questions to the person as message boxes and carries work from other threads
 * to the main thread. An asking thread goes through RunOnMainThread, and the boxes and the save
 * run inside that call; Close sets one flag that makes these methods decline from then on.
 */
#include "SftpHostKeyQuestions.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <atomic>

namespace tarvon::t3 {

namespace {

class TSftpHostKeyQuestions : public ISftpHostKeyPrompter {
public:
  TSftpHostKeyQuestions(QWidget* window, std::function<bool(const TTarvonAppSettings&)> saveSettings)
      : FWindow(window), FSaveSettings(std::move(saveSettings)) {}

  bool Confirm(const std::string& title, const std::string& text) override {
    if (FClosed) return false;
    return QMessageBox::question(FWindow.data(), QString::fromStdString(title), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  void ShowError(const std::string& title, const std::string& text) override {
    if (FClosed) return;
    QMessageBox::critical(FWindow.data(), QString::fromStdString(title), QString::fromStdString(text),
                          QMessageBox::Ok);
  }
  bool SaveSettings(const TTarvonAppSettings& settings) override {
    return !FClosed && FSaveSettings && FSaveSettings(settings);
  }
  bool RunOnMainThread(const std::function<void()>& fn) override {
    if (FClosed || !qApp) return false;
    // Called directly here, because a blocking queued call to the thread's own queue would wait
    // for itself forever.
    if (QThread::currentThread() == qApp->thread()) {
      fn();
      return true;
    }
    return QMetaObject::invokeMethod(qApp, [this, &fn] {
      // Asked again, as Close may have run while the call was queued. fn can be held by reference
      // because the caller waits.
      if (!FClosed) fn();
    }, Qt::BlockingQueuedConnection);
  }
  void Close() { FClosed = true; }

private:
  // Turns null when the window is destroyed, so a late box has no parent instead of a dangling
  // one.
  QPointer<QWidget> FWindow;
  std::function<bool(const TTarvonAppSettings&)> FSaveSettings;
  std::atomic<bool> FClosed{false};
};

}  // namespace

std::shared_ptr<ISftpHostKeyPrompter> MakeSftpHostKeyQuestions(
    QWidget* window, std::function<bool(const TTarvonAppSettings&)> saveSettings) {
  return std::make_shared<TSftpHostKeyQuestions>(window, std::move(saveSettings));
}

void CloseSftpHostKeyQuestions(const std::shared_ptr<ISftpHostKeyPrompter>& prompter) {
  if (auto* questions = dynamic_cast<TSftpHostKeyQuestions*>(prompter.get())) questions->Close();
}

}  // namespace tarvon::t3
