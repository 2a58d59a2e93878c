#pragma once
#include <cstdint>
#include <functional>

// Tells that the machine slept and woke up again. There is no message for it
// here, so it is read off two clocks: the monotonic clock stands still while
// the machine sleeps and the boot clock runs on, so a sleep shows as the boot
// clock having run ahead of the monotonic one between two looks.
//
// Nothing runs by itself: the owner looks, typically from its timer. One
// object per window, used from one thread.
namespace tarvon::platform {

struct TSleepClocks {
  std::uint64_t MonotonicMs = 0;  // stands still while the machine sleeps
  std::uint64_t BootMs = 0;       // counts the time asleep too
};

// The system's two clocks now.
TSleepClocks ReadSleepClocks();

class TResumeNotice {
public:
  using TClockSource = std::function<TSleepClocks()>;
  // A gap shorter than this between the clocks' runs is their own jitter.
  static constexpr std::uint64_t kShortestSleepMs = 2000;

  // Reads the clocks once now; tests hand in clocks of their own.
  explicit TResumeNotice(TClockSource clocks = ReadSleepClocks);

  // True when the machine slept since the construction or the last look;
  // each sleep is told once.
  bool ResumedSinceLastLook();

private:
  std::uint64_t AsleepMs() const;

  TClockSource FClocks;
  std::uint64_t FAsleepMs = 0;
};

}  // namespace tarvon::platform
