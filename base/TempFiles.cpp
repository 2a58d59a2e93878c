#include "TempFiles.h"

#include "Errors.h"
#include "FileIo.h"

#include <cerrno>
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
