#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <unistd.h>

// The one application object of a widget test program, made on first use.
// Widget tests run on the offscreen platform (the test environment sets it).
// Like the program, which ends with _Exit, the tests never tear the
// application down: destroyed from a static destructor it would clean up
// icons whose theme engine plugin is already gone.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "tarvon_widget_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = std::make_unique<QApplication>(argc, argv).release();
  return *app;
}

// Runs the event loop until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(2000);
  }
  return true;
}

// Runs action (which opens a message box), closes the box with its default
// answer and hands back its caption and text; empty when none opened.
inline std::pair<QString, QString> AnswerNextMessageBox(const std::function<void()>& action) {
  std::pair<QString, QString> seen;
  QTimer::singleShot(0, [&] {
    PumpUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen = {box->windowTitle(), box->text()};
      box->accept();
    }
  });
  action();
  return seen;
}
