#include "Trash.h"

#include "base/AppDirs.h"
#include "base/Errors.h"
#include "base/FileIo.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::platform {

namespace {

std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return xdg;
  return HomeDir() + "/.local/share";
}

// The original path as the trash info file wants it: percent-encoded bytes
// outside the unreserved set, "/" kept.
std::string EncodePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

std::string HomeTrashDirectory() { return DataHome() + "/Trash"; }

std::string MoveToTrash(const std::string& path) {
  std::string source = path;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  struct stat st {};
  if (source.empty() || source[0] != '/' || ::lstat(source.c_str(), &st) != 0)
    throw EError("Cannot move " + path + " to the trash: it does not exist.");
  const std::string trash = HomeTrashDirectory();
  // The data home and the trash are created private when missing.
  if (!ForceDirectories(trash + "/files", 0700) || !ForceDirectories(trash + "/info", 0700))
    throw EError("Cannot create the trash folder " + trash + ".");
  const std::string base = ExtractFileName(source);
  std::string name = base;
  int infoFd = -1;
  for (int n = 1; infoFd < 0; ++n) {
    if (n > 1) name = base + "." + std::to_string(n);
    const std::string info = trash + "/info/" + name + ".trashinfo";
    // The info file is claimed first and exclusively: it reserves the name.
    infoFd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (infoFd < 0 && errno != EEXIST) throw EError("Cannot write " + info + ": " + std::strerror(errno));
    struct stat taken {};
    if (infoFd >= 0 && ::lstat((trash + "/files/" + name).c_str(), &taken) == 0) {
      ::close(infoFd);
      ::unlink(info.c_str());
      infoFd = -1;
    }
    if (n > 10000) throw EError("Cannot find a free name in the trash for " + path + ".");
  }
  const std::string info = trash + "/info/" + name + ".trashinfo";
  const std::string text = "[Trash Info]\nPath=" + EncodePath(source) + "\nDeletionDate=" + LocalTimestamp() + "\n";
  const bool written = ::write(infoFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(infoFd);
  const std::string target = trash + "/files/" + name;
  if (!written || ::rename(source.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(info.c_str());
    if (error == EXDEV)
      throw EError("Cannot move " + path + " to the trash: it lies on another file system than the trash.");
    throw EError("Cannot move " + path + " to the trash: " + std::strerror(written ? error : EIO));
  }
  return target;
}

}  // namespace tarvon::platform
