#include "TempFiles.h"

#include "RunLocks.h"

#include "Errors.h"
#include "FileIo.h"

#include "Process.h"
#include "RunMarks.h"
#include "RunSteps.h"
#include "RunsTemporary.h"
#include "TemporarySibling.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvon {

namespace {
// Gives the owner access to every folder of a tree again, links not followed.
void OpenFoldersForOwner(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> children;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") children.push_back(JoinPath(path, name));
  }
  ::closedir(dir);
  for (const std::string& child : children) OpenFoldersForOwner(child);
}

// Removes a temporary file or tree, links not followed. A folder in it may
// have been made read-only (an extracted archive gives its folders their
// stored modes): the owner opens the folders again and tries once more.
void RemoveTempTree(const std::string& path) {
  // A mark in it that this run still locks is let go first: a network file
  // system would keep it, open, under a name of its own, and the folder with it.
  LetGoOfRunsLocksBelow(path);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (!ec) return;
  OpenFoldersForOwner(path);
  std::filesystem::remove_all(path, ec);
}

std::string CheckedPrivateDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw EError("Cannot create the temporary folder " + dir + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EError("The temporary folder is not a folder: " + dir);
  if (st.st_uid != ::getuid()) throw EError("The temporary folder belongs to another user: " + dir);
  if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
  return dir;
}

// ($TMPDIR, else fallback)/tarvon-<uid>, created and checked.
std::string UserFolderInTmp(const char* fallback) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = (tmp && *tmp) ? StripTrailingSlash(tmp) : std::string(fallback);
  return CheckedPrivateDir(JoinPath(base, "tarvon-" + std::to_string(::getuid())));
}
}  // namespace

std::string PrivateTempDir() {
  // Only a runtime folder of this user's: root started with a person's
  // environment (sudo -E) would otherwise take, or be refused, the person's.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
    return CheckedPrivateDir(JoinPath(StripTrailingSlash(runtime), "tarvon"));
  return UserFolderInTmp("/tmp");
}

std::string UserMeetingTempDir() { return UserFolderInTmp("/tmp"); }

std::string BulkTempDir() { return UserFolderInTmp("/var/tmp"); }

std::string BulkTempFolder(const std::string& name) { return CheckedPrivateDir(JoinPath(BulkTempDir(), name)); }

std::string CreateBulkTempDir(const std::string& prefix, const std::string& folder) {
  std::string path = JoinPath(folder.empty() ? BulkTempDir() : folder, prefix + "XXXXXX");
  if (!::mkdtemp(path.data()))
    throw EError("Cannot create a temporary folder in " + ExtractFileDir(path) + ": " + std::strerror(errno));
  return path;
}

namespace {
// Above the standard streams: a child the file is handed to gets those anew
// (a process started with them closed would hand out their numbers first).
int AboveStandardStreams(int fd, const std::string& folder) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  if (moved < 0) throw EError("Cannot create a temporary file in " + folder + ": " + std::strerror(error));
  return moved;
}
}  // namespace

int OpenUnnamedTempFile(const std::string& folder) {
  const auto fail = [&](int error) {
    return EError("Cannot create a temporary file in " + folder + ": " + std::strerror(error));
  };
  const int held = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) throw fail(errno);
  const int fd = OpenUnnamedFileAt(held, O_RDWR);
  const int error = errno;
  if (fd >= 0 || (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)) {
    ::close(held);
    if (fd < 0) throw fail(error);
    RunStep("temporary: made");
    return AboveStandardStreams(fd, folder);
  }
  // A file system without unnamed files: a name of our own making, taken
  // exclusively, given up at once; no other program's file can be that name.
  // It stands in the run's journal from before it is made until it is given
  // up, so a kill between leaves nothing that is nobody's.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "tarvon-unnamed-" + RandomNameLetters(6);
    JournalRunsNewFile(held, name);
    const int named = ::openat(held, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int failure = errno;
    if (named >= 0) {
      RunStep("temporary: made");
      ::unlinkat(held, name.c_str(), 0);
    }
    StrikeRunsNewFile(held, name);
    if (named >= 0) {
      ::close(held);
      return AboveStandardStreams(named, folder);
    }
    if (failure != EEXIST) {
      ::close(held);
      throw fail(failure);
    }
  }
  ::close(held);
  throw fail(EEXIST);
}

std::string CreateTempFile(const std::string& prefix, const std::string& suffix) {
  std::string path = JoinPath(PrivateTempDir(), prefix + "XXXXXX" + suffix);
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw EError("Cannot create a temporary file: " + std::string(std::strerror(errno)));
  ::close(fd);
  return path;
}

std::string CreateTempDir(const std::string& prefix) {
  std::string path = JoinPath(PrivateTempDir(), prefix + "XXXXXX");
  if (!::mkdtemp(path.data()))
    throw EError("Cannot create a temporary folder: " + std::string(std::strerror(errno)));
  return path;
}

void RemoveHandedOverTempFile(const std::string& path, const std::string& prefix) {
  try {
    const std::string name = ExtractFileName(path);
    if (name.rfind(prefix, 0) != 0 || ExtractFileDir(ExpandFileName(path)) != PrivateTempDir()) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  } catch (const std::exception&) {
  }
}

void RemoveStaleTempEntries(const std::string& prefix, long maxAgeSeconds) {
  try {
    const std::string folder = PrivateTempDir();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    const std::time_t now = std::time(nullptr);
    while (dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      struct stat st {};
      if (name.rfind(prefix, 0) != 0 || ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (now - st.st_mtime > maxAgeSeconds) stale.push_back(JoinPath(folder, name));
    }
    ::closedir(dir);
    for (const std::string& path : stale) RemoveTempTree(path);
  } catch (const std::exception&) {
  }
}

void RemoveTempPathWhenProcessEnds(pid_t pid, const std::string& path) {
  try {
    std::thread([pid, path] {
      while (ProcessIsAlive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      RemoveTempTree(path);
    }).detach();
  } catch (const std::exception&) {
  }
}

TTempPath::~TTempPath() {
  if (!FPath.empty()) RemoveTempTree(FPath);
}

TTempPath& TTempPath::operator=(TTempPath&& other) noexcept {
  if (this != &other) {
    TTempPath old(std::move(FPath));
    FPath = std::move(other.FPath);
    other.FPath.clear();
  }
  return *this;
}

std::string TTempPath::Release() {
  std::string path = std::move(FPath);
  FPath.clear();
  return path;
}

}  // namespace tarvon
