#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <time.h>

namespace tarvon::test {

// How long a test waits for what another part must do (a worker's answer, a
// window's turn, a review built on a thread, a server that starts or answers,
// a child that reaches a step) before it takes that part for hung.
//
// Such work needs the processor, and on a machine whose cores are busy with
// other work (a build beside the tests, CI at a load of three to four times
// the cores) a step that takes a second alone takes ten. So a test never
// bounds it by what it takes alone: it waits for the event itself and gives
// up only at this ceiling, far above what any step of the suite takes on the
// busiest machine it runs on, which only a program that hangs reaches (a
// deadlock, a lost wake-up, a child that never answers). It lies below
// CTest's limit of a case (300 s unless the case's program says more), so a
// hang fails with the test's own message rather than a bare time-out.
//
// What a test bounds as work (a window thread that must not lay out megabytes
// between two turns) it counts in processor time instead (ThreadProcessorTime,
// ProcessProcessorTime, TWaitLimit), which load does not stretch.
inline constexpr std::chrono::milliseconds kHungAfter {240000};
inline constexpr int kHungAfterMs = static_cast<int>(kHungAfter.count());

// The moment a wait for an event that begins now gives up.
inline std::chrono::steady_clock::time_point HungDeadline() { return std::chrono::steady_clock::now() + kHungAfter; }

// The processor time (user and system) the calling thread has used so far.
inline std::chrono::nanoseconds ThreadProcessorTime() {
  timespec now {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The processor time (user and system) all threads of this process have used
// so far; not its children's.
inline std::chrono::nanoseconds ProcessProcessorTime() {
  timespec now {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The limits of one wait, from its construction: the ceiling of a hung
// program in wall-clock time and, when given, an amount of this process's own
// processor time. The latter bounds work the test program does on its own
// threads while it waits (a review or a picture built beside the window): a
// program that spins reaches it as soon on a loaded machine as on an idle
// one, and a slow turn of the scheduler does not.
class TWaitLimit {
public:
  explicit TWaitLimit(std::chrono::milliseconds processorTime = std::chrono::milliseconds(0),
                      std::chrono::milliseconds ceiling = kHungAfter)
      : FProcessorTime(processorTime), FCeiling(ceiling) {}
  bool Reached() const {
    return Waited() > FCeiling || (FProcessorTime.count() > 0 && Worked() > FProcessorTime);
  }
  std::chrono::milliseconds Waited() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart);
  }
  std::chrono::milliseconds Worked() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ProcessProcessorTime() - FStartWork);
  }
  // Both figures, for a failure message.
  std::string Describe() const {
    return "waited " + std::to_string(Waited().count()) + " ms, in which this process used " +
           std::to_string(Worked().count()) + " ms of processor time";
  }

private:
  std::chrono::milliseconds FProcessorTime, FCeiling;
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::chrono::nanoseconds FStartWork = ProcessProcessorTime();
};

// Polls condition every poll, sleeping in between (on a thread without an
// event loop; PumpUntil runs one), until it holds: true then, false once
// ceiling has passed without it.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds ceiling = kHungAfter,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace tarvon::test
