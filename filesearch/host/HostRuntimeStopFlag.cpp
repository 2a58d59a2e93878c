#include "HostRuntimeStopFlag.h"

#include "base/FileIo.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {

constexpr mode_t kFlagMode = 0600;

// The flag is a file a runtime made: one byte, "0" or "1", mode 0600, this
// user's, of one link. A person's file of that name beside the index (or a
// FIFO, a link, a device) is neither written nor read as a request: the name
// is looked at through a handle that opens nothing, and only such a file is
// opened then. Returns the open file, or -1.
int OpenOwnFlag(const std::string& path, int access) {
  const int probe = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (probe < 0) return -1;
  struct stat st {};
  const bool shaped = ::fstat(probe, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                      st.st_uid == ::geteuid() && (st.st_mode & 07777) == kFlagMode && st.st_size == 1;
  const int fd = shaped ? ::open(("/proc/self/fd/" + std::to_string(probe)).c_str(),
                                 access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
                        : -1;
  ::close(probe);
  if (fd < 0) return -1;
  char value = 0;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
      ::pread(fd, &value, 1, 0) != 1 || (value != '0' && value != '1')) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives the free name a finished one-byte file: written unnamed and linked
// in (no half-made flag is ever seen under the name, and a name taken
// meanwhile is left alone), else created exclusively where the file system
// has no unnamed files.
bool CreateFlag(const std::string& path, char value) {
  const std::string folder = ExtractFileDir(path);
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kFlagMode);
  if (fd >= 0) {
    const bool made = ::fchmod(fd, kFlagMode) == 0 && ::pwrite(fd, &value, 1, 0) == 1 &&
                      ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD, path.c_str(),
                               AT_SYMLINK_FOLLOW) == 0;
    ::close(fd);
    return made;
  }
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFlagMode);
  if (fd < 0) return false;
  const bool made = ::fchmod(fd, kFlagMode) == 0 && ::pwrite(fd, &value, 1, 0) == 1;
  return ::close(fd) == 0 && made;
}

// Writes the byte in the runtime's own file; creates it only when lowering
// (a stop never makes the file, which would need room and would stop a
// runtime started later).
bool WriteFlag(const std::string& databasePath, char value, bool create) {
  const std::string path = RuntimeStopFileName(databasePath);
  const int fd = OpenOwnFlag(path, O_RDWR);
  if (fd < 0) return create && !PathExists(path) && CreateFlag(path, value);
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
