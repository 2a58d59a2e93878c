#pragma once

#include "tarvon3/workspace/AppSettingsStore.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvon::t3 {

// A workspace folder and a data folder of its own for every test.
class WorkspaceStorage : public ::testing::Test {
protected:
  test::TTempDir FDir;
  test::TScopedEnvironment FEnv{{{kWorkspaceDirEnv, FDir / "workspace"}, {"LOCALAPPDATA", FDir / "appdata"}}};

  std::string File() const { return TTarvonWorkspaceStorage::StorageFileName(); }
  void Write(const std::string& text) { test::WriteTextFile(File(), text); }
  std::string Read() const { return test::ReadTextFile(File()); }
  Json Root() const { return ReadJsonFile(File()); }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    const Json root = Root();
    for (const auto& item : root.items()) keys.push_back(item.key());
    return keys;
  }
  // Written as a window that started from the defaults writes it.
  static void SaveWhole(const TTarvonAppSettings& settings) { TAppSettingsStore().Save(settings); }
  Json Settings(const Json& appSettings) {
    Write(Json{{"appSettings", appSettings}}.dump());
    return appSettings;
  }
};

}  // namespace tarvon::t3
