#include "HostRuntimeStopFlag.h"

#include "HostSideFile.h"

#include "base/FileIo.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {

// The flag is a worker's own side file of one byte, "0" or "1". Returns the
// open file, or -1.
int OpenOwnFlag(const std::string& path, int access) {
  const int fd = OpenOwnSideFile(path, access);
  if (fd < 0) return -1;
  char value = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size != 1 || ::pread(fd, &value, 1, 0) != 1 || (value != '0' && value != '1')) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Writes the byte in the runtime's own file; creates it only when lowering
// (a stop never makes the file, which would need room and would stop a
// runtime started later).
bool WriteFlag(const std::string& databasePath, char value, bool create) {
  const std::string path = RuntimeStopFileName(databasePath);
  const int fd = OpenOwnFlag(path, O_RDWR);
  if (fd < 0) return create && !PathExists(path) && CreateOwnSideFile(path, std::string(1, value));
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
  const int fd = OpenOwnFlag(RuntimeStopFileName(databasePath), O_RDONLY);
  if (fd < 0) return false;
  char value = '0';
  const bool read = ::pread(fd, &value, 1, 0) == 1;
  ::close(fd);
  return read && value == '1';
}

}  // namespace tarvon::fs
