/*
 * Creates and reads files relative to a held folder's descriptor, so renaming the folder does not
 * redirect the work. For code that needs a path, OpenedPathOf gives one that goes through the
 * descriptor, and NamingOpenedAs puts the familiar path back into the failures that such code
 * throws.
 */
#include "HeldFolderFiles.h"

#include "EntryMoves.h"
#include "Errors.h"
#include "FileIo.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

bool WriteNewFileAt(const TFolderRef& folder, const std::string& name, const std::string& data, mode_t mode) {
  const std::string path = folder->PathOf(name);
  const int fd = ::openat(folder->Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw EError("Cannot create file " + path + ": " + Reason());
  }
  struct stat made {};
  // Device and inode are noted before the write, so that the cleanup after a failure can tell this
  // file from another put under the name since.
  const bool known = ::fstat(fd, &made) == 0;
  std::string failure;
  try {
    WriteAll(fd, data, path);
  } catch (const EError& error) {
    failure = error.what();
  }
  // A failed close counts as a failed write, but an earlier failure keeps its own message.
  if (::close(fd) != 0 && failure.empty()) failure = "Cannot write file " + path + ": " + Reason();
  if (failure.empty()) return true;
  // Only the file made here, while it is still that one.
  if (known) RemoveIfStillAt(folder->Fd(), name, made.st_dev, made.st_ino);
  throw EError(failure);
}

std::string ReadFileBytesAt(const TFolderRef& folder, const std::string& name) {
  const std::string path = folder->PathOf(name);
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
  // below then refuses it.
  const int fd = ::openat(folder->Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EError("Cannot open file " + path + ": " + (errno == ELOOP ? std::string("it is a link") : Reason()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EError("Cannot open file " + path + ": not a regular file");
  }
  TBoundedFileRead read;
  try {
    read = ReadOpenFileIfAtMost(fd, st.st_size, path, std::numeric_limits<std::int64_t>::max() - 1);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return read.Bytes;
}

std::string OpenedPathOf(const TFolderHandle& folder) {
  // The process number is spelled out because /proc/self would lead a child program to its own
  // descriptors.
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(folder.Fd());
}

namespace {

// text with every whole occurrence of opened (not followed by a digit, which
// would make it another descriptor's) replaced by named.
std::string Renamed(std::string text, const std::string& opened, const std::string& named) {
  if (opened.empty()) return text;
  for (std::size_t at = text.find(opened); at != std::string::npos; at = text.find(opened, at)) {
    const std::size_t end = at + opened.size();
    // With opened ending in "/fd/3", a text with "/fd/31" is stepped over, while "/fd/3/a" has its
    // start replaced.
    if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      at = end;
      continue;
    }
    text.replace(at, opened.size(), named);
    // The search goes on behind the inserted name, so an opened path inside named is not replaced
    // again.
    at += named.size();
  }
  return text;
}

}  // namespace

void NamingOpenedAs(const std::string& opened, const std::string& named, const std::function<void()>& act) {
  // The narrower kinds are caught ahead of EError, so that each is thrown again as its own kind.
  try {
    act();
  } catch (const ETargetExists& error) {
    throw ETargetExists(Renamed(error.Target, opened, named));
  } catch (const ENoSpace& error) {
    throw ENoSpace(Renamed(error.what(), opened, named), Renamed(error.Folder, opened, named));
  } catch (const EError& error) {
    throw EError(Renamed(error.what(), opened, named));
  }
}

}  // namespace tarvon
