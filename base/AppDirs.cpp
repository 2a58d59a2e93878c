#include "AppDirs.h"

#include "FileIo.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tarvon {

namespace {
std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}
}  // namespace

std::string HomeDir() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return StripTrailingSlash(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string LocalAppDataDir() {
  std::string dir = EnvOrEmpty("LOCALAPPDATA");
  if (dir.empty()) dir = EnvOrEmpty("XDG_DATA_HOME");
  if (dir.empty()) dir = JoinPath(HomeDir(), ".local/share");
  return StripTrailingSlash(dir);
}

std::string ExecutablePath() {
  std::string path;
  return ReadLinkText("/proc/self/exe", path) && !path.empty() ? path : std::string();
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  if (path.empty()) return ".";
  return ExtractFileDir(path);
}

}  // namespace tarvon
