/*
 * Notices that the machine was suspended. CLOCK_BOOTTIME counts time asleep and CLOCK_MONOTONIC
 * does not, so their difference is the total time slept; the constructor stores it, and a later
 * look compares against it and then replaces it.
 */
#include "platform/ResumeNotice.h"

#include <time.h>

#include <utility>

namespace tarvon::platform {

namespace {
std::uint64_t ReadMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}
}  // namespace

TSleepClocks ReadSleepClocks() { return {ReadMs(CLOCK_MONOTONIC), ReadMs(CLOCK_BOOTTIME)}; }

TResumeNotice::TResumeNotice(TClockSource clocks) : FClocks(std::move(clocks)) { FAsleepMs = AsleepMs(); }

std::uint64_t TResumeNotice::AsleepMs() const {
  const TSleepClocks now = FClocks();
  // Unsigned subtraction would wrap to a huge sleep, so a lower boot clock counts as 0.
  return now.BootMs >= now.MonotonicMs ? now.BootMs - now.MonotonicMs : 0;
}

bool TResumeNotice::ResumedSinceLastLook() {
  const std::uint64_t asleep = AsleepMs();
  const bool slept = asleep >= FAsleepMs + kShortestSleepMs;
  // Small drifts add up over days; only the last look counts.
  FAsleepMs = asleep;
  return slept;
}

}  // namespace tarvon::platform
