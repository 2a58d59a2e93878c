#include "base/ParallelRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

using namespace tarvon;

TEST(ParallelRun, EveryTaskRunsAndTheFirstFailureInOrderIsThrown) {
  for (std::size_t count : {0u, 1u, 2u, 16u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> ran(count);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < count; ++i) tasks.push_back([&ran, i] { ++ran[i]; });
    RunInParallel(tasks);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(ran[i], 1) << i;
  }

  // A failing task stops nothing; the earliest failure in the list wins, even
  // when the caller's own task fails too and a later one fails first in time.
  std::vector<std::atomic<int>> ran(6);
  std::vector<std::function<void()>> tasks;
  for (std::size_t i = 0; i < 6; ++i)
    tasks.push_back([&ran, i] {
      ++ran[i];
      if (i == 0 || i == 3 || i == 5) throw std::runtime_error("task " + std::to_string(i));
    });
  try {
    RunInParallel(tasks);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 0");
  }
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(ran[i], 1) << i;
  tasks.erase(tasks.begin());
  EXPECT_THROW(
      {
        try {
          RunInParallel(tasks);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "task 3");
          throw;
        }
      },
      std::runtime_error);
}
