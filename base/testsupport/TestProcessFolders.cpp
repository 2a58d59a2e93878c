#include "TestProcessFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tarvon::test {

namespace {

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "Cannot make this test process's own data folders: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::_Exit(1);
}

class TProcessFolders {
public:
  TProcessFolders() {
    static constexpr std::pair<const char*, const char*> kFolders[] = {
        {"LOCALAPPDATA", "appdata"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}};
    bool wanted = false;
    for (const auto& [variable, name] : kFolders) wanted = wanted || !IsSet(variable);
    if (!wanted) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvon-test-process-XXXXXX";
    if (!::mkdtemp(path.data())) Fail("mkdtemp " + path);
    FPath = path;
    FOwner = ::getpid();
    for (const auto& [variable, name] : kFolders) {
      if (IsSet(variable)) continue;
      const std::string folder = FPath + "/" + name;
      if (::mkdir(folder.c_str(), 0700) != 0) Fail("mkdir " + folder);
      if (::setenv(variable, folder.c_str(), 1) != 0) Fail(std::string("setenv ") + variable);
    }
  }

  // Runs after every other static object of the program is gone (it was made
  // before them), so it uses the standard library alone: remove_all never
  // follows a link out of the folder. A forked child that calls exit runs it
  // too, and must leave the folder to the process that made it.
  ~TProcessFolders() {
    if (FPath.empty() || ::getpid() != FOwner) return;
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }

  TProcessFolders(const TProcessFolders&) = delete;
  TProcessFolders& operator=(const TProcessFolders&) = delete;

  std::string FPath;
  pid_t FOwner = -1;
};

// Made before the ordinary static objects of any unit, so that none of them,
// and nothing main does, sees the user's folders first.
TProcessFolders GProcessFolders __attribute__((init_priority(101)));

}  // namespace

const std::string& TestProcessFolder() { return GProcessFolders.FPath; }

}  // namespace tarvon::test
