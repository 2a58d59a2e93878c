#include "TempFiles.h"

#include "Errors.h"
#include "FileIo.h"

#include "Process.h"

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

namespace tarvon {

namespace {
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
}  // namespace

std::string PrivateTempDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && DirectoryExists(runtime))
    return CheckedPrivateDir(JoinPath(StripTrailingSlash(runtime), "tarvon"));
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? StripTrailingSlash(tmp) : std::string("/tmp");
  return CheckedPrivateDir(JoinPath(base, "tarvon-" + std::to_string(::getuid())));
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
    for (const std::string& path : stale) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);  // remove_all never follows links
    }
  } catch (const std::exception&) {
  }
}

void RemoveTempPathWhenProcessEnds(pid_t pid, const std::string& path) {
  try {
    std::thread([pid, path] {
      while (ProcessIsAlive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }).detach();
  } catch (const std::exception&) {
  }
}

TTempPath::~TTempPath() {
  if (FPath.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);  // remove_all never follows links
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
