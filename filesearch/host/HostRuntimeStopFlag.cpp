#include "HostRuntimeStopFlag.h"

#include "base/FileIo.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {
// Writes the byte in place; create only when lowering (a stop never makes
// the file, which would need room and would stop a runtime started later).
bool WriteFlag(const std::string& databasePath, char value, bool create) {
  const int fd = ::open(RuntimeStopFileName(databasePath).c_str(),
                        O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return false;
  const bool written = ::pwrite(fd, &value, 1, 0) == 1;
  return ::close(fd) == 0 && written;
}
}  // namespace

std::string RuntimeStopFileName(const std::string& databasePath) {
  return ResolvedFilePath(databasePath) + ".runtime.stop";
}

bool LowerRuntimeStopFlag(const std::string& databasePath) { return WriteFlag(databasePath, '0', true); }

bool RaiseRuntimeStopFlag(const std::string& databasePath) { return WriteFlag(databasePath, '1', false); }

bool RuntimeStopFlagRaised(const std::string& databasePath) {
  const int fd = ::open(RuntimeStopFileName(databasePath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char value = '0';
  const bool read = ::pread(fd, &value, 1, 0) == 1;
  ::close(fd);
  return read && value == '1';
}

}  // namespace tarvon::fs
