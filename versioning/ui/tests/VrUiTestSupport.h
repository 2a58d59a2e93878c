#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "versioning/client/tests/VrClientTestEnv.h"
#include "versioning/ui/VersionMainForm.h"

namespace tarvon::vrtest {

inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "vr_ui_tests";
  static char* argv[] = {name, nullptr};
  // Never torn down, like the program, which ends with _Exit.
  static QApplication* app = std::make_unique<QApplication>(argc, argv).release();
  return *app;
}

// Runs the event loop until the condition holds; false when it never did.
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(2000);
  }
  return true;
}

// A desk window over the real worker in a test home; error boxes are recorded.
struct TDesk {
  TClientHome Home;
  std::unique_ptr<vr::TVersionMainForm> Form;
  std::vector<std::pair<std::string, std::string>> Errors;  // caption, text

  TDesk() {
    TestApplication();
    Form = std::make_unique<vr::TVersionMainForm>(vr::DeskWorkerClientOptions(TClientHome::BinDir()));
    Form->OnShowError = [this](const std::string& caption, const std::string& text) {
      Errors.emplace_back(caption, text);
    };
  }
  std::string Status() const;
  static std::string Text(const QPlainTextEdit* memo) { return memo->toPlainText().toStdString(); }
  static std::vector<std::string> Rows(const QListWidget* list) {
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
    return rows;
  }
  void SetPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) text += path + "\n";
    Form->FPathsMemo->setPlainText(QString::fromStdString(text));
  }
  // Clicks the nth button (in creation order) with that caption, as a person would.
  void Press(const std::string& caption, int nth = 0) {
    for (QPushButton* button : Form->findChildren<QPushButton*>())
      if (button->text().toStdString() == caption && nth-- == 0) {
        button->click();
        return;
      }
    ADD_FAILURE() << "no button " << caption;
  }
  // Presses "Load Version Details" and waits for the result.
  bool LoadDetails() {
    Press("Load Version Details");
    return PumpUntil([&] { return !Form->SnapshotDetailsLoadInFlight(); });
  }
};

}  // namespace tarvon::vrtest
