#pragma once
// A tree copy killed (-9) while its files wait for their names, for tests of
// what a kill leaves behind.

#include "base/SafeFileOps.h"
#include "base/testsupport/TestSupport.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvon::test {

// Copies the folder source to target (durable: the copies wait for one
// sync before they take their names) in a child process, which kills
// itself once the copy has asked 45 times whether to stop and waiting()
// (asked in the child) has come to least; it ends with 3 where waiting()
// never got there (by the ceiling of a hung program, Waits.h). Returns the
// child's wait status.
inline int KillTreeCopyWhen(const std::string& source, const std::string& target,
                            const std::function<std::size_t()>& waiting, std::size_t least) {
  const pid_t child = StartChild([&] {
    TTreeCopyProgress progress;
    int asked = 0;
    progress.Cancelled = [&] {
      if (++asked < 45) return false;
      if (!WaitUntil([&] { return waiting() >= least; }, kHungAfter, std::chrono::milliseconds(10))) std::_Exit(3);
      ::raise(SIGKILL);
      return false;
    };
    SafeCopyTree(source, target, progress);
    return 0;
  });
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return status;
}

}  // namespace tarvon::test
