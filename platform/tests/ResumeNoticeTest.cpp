#include "platform/ResumeNotice.h"

#include <gtest/gtest.h>

namespace tarvon::platform {
namespace {

TEST(ResumeNotice, ASleepIsToldOnceByTheBootClockRunningAhead) {
  TSleepClocks clocks{1000, 5000};
  TResumeNotice notice([&] { return clocks; });
  const struct {
    std::uint64_t MonotonicStep;
    std::uint64_t BootStep;
    bool Resumed;
  } rows[] = {
      {500, 500, false},      // awake: both clocks run together
      {500, 2400, false},     // a jitter of less than two seconds
      {500, 60500, true},     // a minute asleep
      {500, 500, false},      // told once
      {0, 3 * 3600000, true}, // hours asleep between two ticks
  };
  for (const auto& row : rows) {
    clocks.MonotonicMs += row.MonotonicStep;
    clocks.BootMs += row.BootStep;
    EXPECT_EQ(notice.ResumedSinceLastLook(), row.Resumed) << clocks.MonotonicMs << " " << clocks.BootMs;
  }
}

TEST(ResumeNotice, TheSystemsClocksTellNoSleepWhileAwake) {
  const TSleepClocks now = ReadSleepClocks();
  EXPECT_GE(now.BootMs, now.MonotonicMs);
  EXPECT_FALSE(TResumeNotice().ResumedSinceLastLook());
}

}  // namespace
}  // namespace tarvon::platform
