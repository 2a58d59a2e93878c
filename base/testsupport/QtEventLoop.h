#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

// The one application object of a test program, made on first use and never
// torn down, like the programs themselves. A program makes only one.
template <class TApp>
TApp& OneTestApplication(const char* programName) {
  static std::string name = programName;
  static int argc = 1;
  static char* argv[] = {name.data(), nullptr};
  static TApp* app = std::make_unique<TApp>(argc, argv).release();
  return *app;
}

// The application object of a test program without widgets: queued calls
// from worker threads need an event loop on the main thread. Widget test
// programs use TestApplication (QtTestApplication.h) instead.
inline QCoreApplication& TestCoreApplication() { return OneTestApplication<QCoreApplication>("tarvon_tests"); }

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
