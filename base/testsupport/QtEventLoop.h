#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

#include "Waits.h"

// Runs the event loop until the condition holds (true) or the time is up
// (false). The time is a ceiling that only a hung program reaches
// (tarvon::test::kHungAfter): what the condition waits for needs the
// processor, and a loaded machine stretches it many times.
inline bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = tarvon::test::kHungAfterMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(2000);
  }
  return true;
}

// Runs the event loop for ms, and at least once however late this thread is
// scheduled: lets what is queued land (a resize's layout), and gives a late
// hand-back or a timer's ticks their chance to come, for a test that then
// checks what they must not have done. What must come is waited for with
// PumpUntil instead.
inline void PumpFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ::usleep(2000);
  } while (timer.elapsed() < ms);
}

// How many threads of this process run a QThread's work. Qt names each such
// thread after its class, and every QThread of the programs (those of
// QThread::create and the subclasses alike) is a "QThread"; Qt's own threads
// that live as long as the program (a multimedia device watch, say) carry
// other names.
inline int RunningQThreads() {
  int running = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
       task.increment(error)) {
    std::ifstream comm(task->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "QThread") ++running;
  }
  return running;
}

// Lets the work that the code under test left behind end once the program's
// last test has run: what runs on Qt's global thread pool (which the
// application object's end waits for in the programs) and on threads of its
// own (a picture scaled for a window already closed, a review's documents
// destroyed aside). Such a thread still at work while the statics of Qt and
// the standard library go crashes the program after its tests have passed.
class TBackgroundWorkDrain : public ::testing::Environment {
public:
  void TearDown() override {
    // Events run meanwhile: a thread may wait for this one, and a thread's
    // end is handed to this one to delete its object.
    if (!PumpUntil([] { return QThreadPool::globalInstance()->waitForDone(10) && RunningQThreads() == 0; }))
      ADD_FAILURE() << "work left on Qt's thread pool or on a QThread never ended";
  }
};

// The one application object of a test program, made on first use and never
// torn down. A program makes only one.
template <class TApp>
TApp& OneTestApplication(const char* programName) {
  static std::string name = programName;
  static int argc = 1;
  static char* argv[] = {name.data(), nullptr};
  static TApp* app = [] {
    ::testing::AddGlobalTestEnvironment(new TBackgroundWorkDrain);
    return std::make_unique<TApp>(argc, argv).release();
  }();
  return *app;
}

// The application object of a test program without widgets: queued calls
// from worker threads need an event loop on the main thread. Widget test
// programs use TestApplication (QtTestApplication.h) instead.
inline QCoreApplication& TestCoreApplication() { return OneTestApplication<QCoreApplication>("tarvon_tests"); }

// Watches the event loop of the thread that makes it (the window thread)
// from construction until Stop(), through a 10 ms timer; each turn also runs
// onTurn (to answer a dialog, say). For each gap between two turns it takes
// both the wall-clock time and the processor time the thread itself spent,
// and keeps the longest of each.
//
// The busy figure is the one to bound: the longest gap of the window thread's
// own processor time proves the thread did not do heavy work itself (laying
// out megabytes of text, building a diff, decoding or scaling a picture)
// between two turns, and a loaded machine that does not schedule the thread
// for seconds does not stretch it. It does not prove the window answered
// promptly: a thread that sleeps on a blocking wait (an open of a FIFO, a
// lock, a wait for a worker) spends no processor time and is not counted as
// busy; a test that guards against waiting bounds the wall-clock figure too.
// Work done on other threads is not counted either, which is the point.
class TEventLoopGapWatch {
public:
  explicit TEventLoopGapWatch(std::function<void()> onTurn = {}) {
    FClock.start();
    FLastBusyNs = tarvon::test::ThreadProcessorTime().count();
    QObject::connect(&FTimer, &QTimer::timeout, [this, onTurn = std::move(onTurn)] {
      const qint64 now = FClock.elapsed();
      const qint64 busyNow = tarvon::test::ThreadProcessorTime().count();
      FLongestGap = std::max(FLongestGap, now - FLast);
      FLongestBusyGapNs = std::max(FLongestBusyGapNs, busyNow - FLastBusyNs);
      FLast = now;
      FLastBusyNs = busyNow;
      if (onTurn) onTurn();
    });
    FTimer.start(10);
  }
  void Stop() { FTimer.stop(); }
  // The longest gap in the window thread's own processor time.
  qint64 LongestBusyGapMs() const { return FLongestBusyGapNs / 1000000; }
  // The longest gap in wall-clock time, stretched by load as well as by work.
  qint64 LongestWallGapMs() const { return FLongestGap; }
  // Both figures, for a failure message.
  std::string Describe() const {
    return "longest gap between turns of the window thread's event loop: " + std::to_string(LongestBusyGapMs()) +
           " ms of the thread's own processor time, " + std::to_string(LongestWallGapMs()) + " ms of wall-clock time";
  }

private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = 0;
  qint64 FLongestGap = 0;
  qint64 FLastBusyNs = 0;
  qint64 FLongestBusyGapNs = 0;
};
