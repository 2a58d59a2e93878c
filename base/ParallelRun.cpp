/*
 * Runs tasks side by side, keeping each failure in the slot of its task's index, so threads never
 * write the same element and need no lock.
 */
#include "ParallelRun.h"

#include <exception>
#include <system_error>
#include <thread>

namespace tarvon {

void RunInParallel(const std::vector<std::function<void()>>& tasks) {
  std::vector<std::exception_ptr> failures(tasks.size());
  auto run = [&](std::size_t i) {
    try {
      tasks[i]();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<std::size_t> here;
  try {
    threads.reserve(tasks.size());
  } catch (...) {
  }
  for (std::size_t i = 1; i < tasks.size(); ++i) {
    try {
      threads.emplace_back(run, i);
    } catch (...) {
      // No thread to be had (or no memory to note it): the task runs here.
      here.push_back(i);
    }
  }
  if (!tasks.empty()) run(0);
  for (std::size_t i : here) run(i);
  // Joined before anything is rethrown: the threads refer to tasks and failures, and destroying a
  // joinable thread terminates the program.
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tarvon
