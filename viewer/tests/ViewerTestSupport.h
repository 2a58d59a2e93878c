#pragma once
#include <string>

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

namespace tarvon::viewer::test {

// Points the data and configuration folders into a test folder for the life
// of the object, so no test touches the person's own settings or key file.
// The two differ on purpose: the viewer must keep to the data folder.
class TScopedUserFolders : public tarvon::test::TScopedEnvironment {
public:
  explicit TScopedUserFolders(const std::string& root)
      : TScopedEnvironment({{"XDG_CONFIG_HOME", root + "/config"}, {"LOCALAPPDATA", root + "/appdata"}}) {}
};

inline void WriteBytes(const std::string& path, const std::string& bytes) { tarvon::test::WriteTextFile(path, bytes); }

}  // namespace tarvon::viewer::test
