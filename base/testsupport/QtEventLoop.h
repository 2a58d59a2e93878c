#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <unistd.h>

// The one application object of a test program without widgets, made on
// first use: queued calls from worker threads need an event loop on the main
// thread. Widget test programs use TestApplication (QtTestApplication.h)
// instead; a program has only one of the two. Never torn down, like the
// programs themselves.
inline QCoreApplication& TestCoreApplication() {
  static int argc = 1;
  static char name[] = "tarvon_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = std::make_unique<QCoreApplication>(argc, argv).release();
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
