#pragma once
// Timing shared by the benchmark programs: the median damps the one slow run a
// cold cache or a busy machine gives.
#include <algorithm>
#include <chrono>
#include <vector>

namespace tarvon::bench {

template <class F>
double MedianMs(int runs, F&& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace tarvon::bench
