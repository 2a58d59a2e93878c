#include "TreeFileCopier.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace tarvon::staged {

// How many files of a tree are copied at once. Small files cost mostly
// waits in the kernel (creating, naming, metadata), which several threads
// overlap; past eight they only contend. Never more than the cores this
// process may run on.
unsigned TreeCopyThreads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  const unsigned usable = count > 0 ? static_cast<unsigned>(count) : std::thread::hardware_concurrency();
  return std::clamp(usable, 1u, 8u);
}

}  // namespace tarvon::staged
