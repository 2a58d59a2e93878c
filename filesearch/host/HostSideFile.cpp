/*
 * Opens and makes side files by handle rather than by name. Opening pins the file with O_PATH,
 * checks it there and reopens the pinned file; making prefers an unnamed file, with exclusive
 * creation as the fallback. Failures return -1 or false, and no state is kept between calls.
 */
#include "HostSideFile.h"

#include "base/FileIo.h"
#include "base/ItemOwner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {
// This user's, or, for root, the index folder's owner's: root working on a
// person's index makes its side files theirs (base/ItemOwner.h), so that the
// person's own runs can use them afterwards, and uses theirs.
bool MadeByAWorkerOfThisUser(const std::string& path, const struct stat& st) {
  if (st.st_uid == ::geteuid()) return true;
  if (::geteuid() != 0) return false;
  const std::optional<TItemOwner> folder = NewItemOwnerBeside(path);
  return folder && folder->Uid == st.st_uid;
}
}  // namespace

int OpenOwnSideFile(const std::string& path, int access) {
  const int probe = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (probe < 0) return -1;
  struct stat st {};
  // The mask 07777 takes in the setuid, setgid and sticky bits, so 04600 is refused just as 0644
  // is.
  const bool shaped = ::fstat(probe, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                      MadeByAWorkerOfThisUser(path, st) && (st.st_mode & 07777) == kSideFileMode;
  // Going through /proc/self/fd reaches the inode just checked, even if the name has been replaced
  // since.
  const int fd = shaped ? ::open(("/proc/self/fd/" + std::to_string(probe)).c_str(),
                                 access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
                        : -1;
  ::close(probe);
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool CreateOwnSideFile(const std::string& path, const std::string& content) {
  const auto write = [&](int fd) {
    // The umask can strip bits from the mode given to open, so fchmod sets it exactly; a short
    // write counts as failure.
    return ::fchmod(fd, kSideFileMode) == 0 &&
           ::pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
  };
  int fd = ::open(ExtractFileDir(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kSideFileMode);
  if (fd >= 0) {
    GiveNewItemOwner(fd, path);
    const bool made = write(fd) && LinkUnnamedFileAt(fd, AT_FDCWD, path);
    ::close(fd);
    return made;
  }
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSideFileMode);
  if (fd < 0) return false;
  GiveNewItemOwner(fd, path);
  const bool made = write(fd);
  // close comes first so that it runs even when the write failed.
  return ::close(fd) == 0 && made;
}

}  // namespace tarvon::fs
