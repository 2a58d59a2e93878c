#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <unistd.h>

// The test program's one application object: queued calls from the worker
// threads need an event loop on the main thread.
inline QCoreApplication& TaskTestApplication() {
  static int argc = 1;
  static char name[] = "tarvon3_tasks_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = std::make_unique<QCoreApplication>(argc, argv).release();
  return *app;
}

// Runs the event loop until the condition holds or the time is up.
inline bool PumpEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(1000);
  }
  return true;
}
