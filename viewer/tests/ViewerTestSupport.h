#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

namespace tarvon::viewer::test {

// Points the configuration and data folders into a test folder for the life
// of the object, so no test touches the person's own settings or key file.
class TScopedUserFolders {
public:
  explicit TScopedUserFolders(const std::string& root) {
    Save("XDG_CONFIG_HOME", root + "/config");
    Save("LOCALAPPDATA", root + "/appdata");
  }
  ~TScopedUserFolders() {
    for (const auto& [name, value, had] : FSaved) {
      if (had) ::setenv(name.c_str(), value.c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  TScopedUserFolders(const TScopedUserFolders&) = delete;
  TScopedUserFolders& operator=(const TScopedUserFolders&) = delete;

private:
  struct TSaved {
    std::string Name, Value;
    bool Had;
  };
  void Save(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    FSaved.push_back({name, old ? old : "", old != nullptr});
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<TSaved> FSaved;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) { tarvon::test::WriteTextFile(path, bytes); }

}  // namespace tarvon::viewer::test
