#pragma once
#include <QApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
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
