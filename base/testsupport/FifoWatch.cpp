#include "FifoWatch.h"
#include "Waits.h"

#include <chrono>
#include <exception>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tarvon::test {

std::string OutcomeUnlessHeldByFifo(const std::function<std::string()>& work, const std::string& fifo) {
  auto outcome = std::async(std::launch::async, [&]() -> std::string {
    try {
      return work();
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  });
  if (outcome.wait_for(kHungAfter) != std::future_status::ready) {
    ADD_FAILURE() << "the work still waits on " << fifo;
    // A reader that opened the FIFO for writing too never meets its end: bytes let it go on.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      const std::string bytes(4096, 'x');
      (void)!::write(writer, bytes.data(), bytes.size());
      ::close(writer);
    }
  }
  return outcome.get();
}

}  // namespace tarvon::test
