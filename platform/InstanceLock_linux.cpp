#include "InstanceLock.h"

#include "base/Errors.h"
#include "base/FileIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarvon::platform {

std::unique_ptr<TInstanceLock> TInstanceLock::TryAcquire(const std::string& folder) {
  if (!ForceDirectories(folder, 0700)) throw EError("Cannot create the folder " + folder);
  std::string path = JoinPath(folder, kInstanceLockFileName);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw EError("Cannot open the lock file " + path + ": " + std::strerror(errno));
  // flock belongs to the open file description: a second open in this same
  // process is refused just like another process.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return nullptr;
    throw EError("Cannot lock " + path + ": " + std::strerror(error));
  }
  return std::unique_ptr<TInstanceLock>(new TInstanceLock(fd, std::move(path)));
}

TInstanceLock::~TInstanceLock() { ::close(FFd); }

}  // namespace tarvon::platform
