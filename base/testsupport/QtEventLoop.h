#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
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

// Measures the longest stretch in which the event loop of this thread did not
// turn (a 10 ms timer that could not fire), from construction until Stop();
// each turn also runs onTurn (to answer a dialog, say). A window that keeps
// its event loop turning while it works shows short gaps only.
class TEventLoopGapWatch {
public:
  explicit TEventLoopGapWatch(std::function<void()> onTurn = {}) {
    FClock.start();
    QObject::connect(&FTimer, &QTimer::timeout, [this, onTurn = std::move(onTurn)] {
      const qint64 now = FClock.elapsed();
      FLongestGap = std::max(FLongestGap, now - FLast);
      FLast = now;
      if (onTurn) onTurn();
    });
    FTimer.start(10);
  }
  void Stop() { FTimer.stop(); }
  qint64 LongestGapMs() const { return FLongestGap; }

private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = 0;
  qint64 FLongestGap = 0;
};
