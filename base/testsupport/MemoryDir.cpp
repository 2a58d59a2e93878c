#include "MemoryDir.h"

#include <cstdint>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace tarvon::test {

TMemoryDir::TMemoryDir() {
  struct statfs shm {};
  if (::statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0) {
    FPath = FInShm.emplace("/dev/shm").Path();
    return;
  }
  // A sized one is always a tmpfs mounted of its own, wherever it stands.
  const TOtherFileSystemDir& mounted = FMounted.emplace("/", std::uint64_t(1) << 30);
  FPath = mounted.Path();
  FProblem = mounted.Problem();
}

}  // namespace tarvon::test
