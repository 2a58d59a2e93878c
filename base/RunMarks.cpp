#include "RunMarks.h"

#include "Errors.h"
#include "FileIo.h"
#include "FolderHandle.h"
#include "ProcessTree.h"
#include "TempFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace tarvon {

namespace {

constexpr const char* kMarkLead = "Made by process ";

// The running kernel's boot id: a process id names a process of this boot only.
std::string BootId() {
  static const std::string id = [] {
    try {
      std::string text = ReadFileBytes("/proc/sys/kernel/random/boot_id");
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      return text;
    } catch (const std::exception&) {
      return std::string();
    }
  }();
  return id;
}

std::string MarkText() {
  return std::string(kMarkLead) + std::to_string(static_cast<long long>(::getpid())) + " of boot " + BootId() +
         "; it goes once that process has ended.\n";
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

constexpr const char* kMarkAttribute = "user.tarvon.run";

// The process and boot a mark's text names; false when it is none of ours.
bool ParseMark(const std::string& text, pid_t& pid, std::string& boot) {
  long long number = 0;
  char bootText[64] = {};
  if (text.rfind(kMarkLead, 0) != 0 ||
      std::sscanf(text.c_str() + std::char_traits<char>::length(kMarkLead), "%lld of boot %63[0-9a-f-]", &number,
                  bootText) != 2 ||
      number < 1)
    return false;
  pid = static_cast<pid_t>(number);
  boot = bootText;
  return true;
}

// Reads the mark in the held folder: false when there is none of ours.
bool ReadMark(int folderFd, const std::string& markerName, pid_t& pid, std::string& boot) {
  const int fd = ::openat(folderFd, markerName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char buffer[256];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 256)
    n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 && ParseMark(std::string(buffer, static_cast<std::size_t>(n)), pid, boot);
}

// Whether the process a mark names has ended: one of an earlier boot has.
bool HasEnded(pid_t pid, const std::string& boot) {
  if (boot != BootId()) return true;
  return pid != ::getpid() && ProcessTreeEnded(pid);
}

}  // namespace

void MarkWorkFolder(const std::string& folder, const std::string& markerName) {
  // The process's tree lock is taken first, so that a later sweep asking
  // whether this process has ended asks a lock that exists.
  ProcessTreeLockFd();
  const TFolderRef held = TFolderHandle::OpenChosen(folder);
  const std::string path = JoinPath(folder, markerName);
  const int fd = ::openat(held->Fd(), markerName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EError("Cannot write " + path + ": " + Reason());
  const std::string text = MarkText();
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  if (!written) {
    ::unlinkat(held->Fd(), markerName.c_str(), 0);
    if (error == ENOSPC || error == EDQUOT) throw ENoSpace("Cannot write " + path + ": " + Reason(error), folder);
    throw EError("Cannot write " + path + ": " + Reason(error));
  }
}

TMarkedWorkFolder::TMarkedWorkFolder(const std::string& folder, const std::string& prefix,
                                     const std::string& markerName) {
  std::string path = JoinPath(folder, prefix + "XXXXXX");
  if (!::mkdtemp(path.data())) {
    const int error = errno;
    const std::string message = "Cannot create a working folder in " + folder + ": " + Reason(error);
    if (error == ENOSPC || error == EDQUOT) throw ENoSpace(message, folder);
    throw EError(message);
  }
  TTempPath made(path);
  MarkWorkFolder(path, markerName);
  FPath = made.Release();
}

TMarkedWorkFolder::~TMarkedWorkFolder() {
  if (!FPath.empty()) TTempPath removed(FPath);
}

std::string TMarkedWorkFolder::Release() {
  std::string path = FPath;
  FPath.clear();
  return path;
}

bool IsDeadRunsMark(int folderFd, const std::string& name) {
  try {
    pid_t pid = 0;
    std::string boot;
    return ReadMark(folderFd, name, pid, boot) && HasEnded(pid, boot);
  } catch (...) {
    return false;
  }
}

void MarkRunsFile(int fd) {
  const std::string text = MarkText();
  ::fsetxattr(fd, kMarkAttribute, text.data(), text.size(), 0);
}

void ClearRunsMark(int fd) { ::fremovexattr(fd, kMarkAttribute); }

void ClearRunsMark(const std::string& path) { ::lremovexattr(path.c_str(), kMarkAttribute); }

namespace {
// The process and boot the mark on the open file names; false when it has none of ours.
bool ReadFileMark(int fd, pid_t& pid, std::string& boot) {
  char buffer[256];
  const ssize_t n = ::fgetxattr(fd, kMarkAttribute, buffer, sizeof buffer);
  return n > 0 && ParseMark(std::string(buffer, static_cast<std::size_t>(n)), pid, boot);
}
}  // namespace

bool HasRunsMark(int fd) {
  pid_t pid = 0;
  std::string boot;
  return ReadFileMark(fd, pid, boot);
}

bool IsDeadRunsFile(int folderFd, const std::string& name) {
  try {
    struct stat st {};
    // Never opened unless a regular file of ours: a FIFO would block.
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
      return false;
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    pid_t pid = 0;
    std::string boot;
    const bool marked = ReadFileMark(fd, pid, boot);
    ::close(fd);
    return marked && HasEnded(pid, boot);
  } catch (...) {
    return false;
  }
}

bool IsDeadRunsWorkFolder(const std::string& folder, const std::string& markerName) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool dead = IsDeadRunsMark(fd, markerName);
  ::close(fd);
  return dead;
}

std::string CreateRunMarkFile(const std::string& folder, const std::string& prefix) {
  ProcessTreeLockFd();
  std::string path = JoinPath(folder, prefix + "XXXXXX");
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) throw EError("Cannot write a file in " + folder + ": " + Reason());
  const std::string text = MarkText();
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    throw EError("Cannot write " + path + ": " + Reason(error));
  }
  return path;
}

std::vector<std::string> RandomlyNamedEntries(const std::string& folder, const std::string& prefix, bool folders,
                                              const timespec& changedBefore) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    if (Before(st.st_ctim, changedBefore)) found.push_back(JoinPath(folder, name));
  }
  ::closedir(dir);
  return found;
}

void RemoveDeadRunsWorkFolders(const std::string& folder, const std::string& prefix, const std::string& markerName,
                               const timespec& changedBefore) {
  try {
    for (const std::string& candidate : RandomlyNamedEntries(folder, prefix, true, changedBefore))
      if (IsDeadRunsWorkFolder(candidate, markerName)) TTempPath removed(candidate);
  } catch (...) {
  }
}

}  // namespace tarvon
