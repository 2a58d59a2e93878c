#pragma once
#include <functional>
#include <string>

// For tests of work that a FIFO at some name would hold for good: the work
// runs on a thread of its own and its outcome is waited for up to the
// ceiling of a hung program (Waits.h); a work still waiting then is let go by
// feeding the FIFO (so the test ends), and the test fails naming the FIFO.
namespace tarvon::test {

// The work's outcome (its result, or "failed: " and the message of what it
// threw).
std::string OutcomeUnlessHeldByFifo(const std::function<std::string()>& work, const std::string& fifo);

}  // namespace tarvon::test
