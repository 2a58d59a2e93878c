#pragma once
#include <functional>
#include <vector>

namespace tarvon {

// Runs every task and returns once all have ended: the first on the calling
// thread, each other one on a thread of its own, or on the calling thread
// when the system refuses a thread. A task that throws does not stop the
// others; once all have ended, the failure of the first failed task (in
// the order given) is thrown.
void RunInParallel(const std::vector<std::function<void()>>& tasks);

}  // namespace tarvon
