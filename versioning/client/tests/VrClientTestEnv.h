#pragma once
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "base/FileIo.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"

namespace tarvon::vrtest {

// The home of one client test: the default database, the data folders and
// the private temporary folder all lie inside it, so the clients run the real
// worker exactly as they do for a person without touching the person's data.
struct TClientHome {
  test::TTempDir Home;
  test::TScopedEnvironment Env{{{"LOCALAPPDATA", Home / "data"},
                                {"XDG_DATA_HOME", Home / "xdg-data"},
                                {"XDG_CONFIG_HOME", Home / "xdg-config"},
                                {"XDG_RUNTIME_DIR", Home.Path()}}};
  // The folder of the built programs: the clients look for the worker there.
  static std::string BinDir() { return ExtractFileDir(test::ProgramPath("VorrelWorker")); }

  std::string operator/(const std::string& name) const { return Home / name; }

  // Files left in the private temporary folder. The test process's own
  // process-tree lock lives as long as the process: it is no leftover.
  std::vector<std::string> TempFiles() const {
    const std::string ownLock = "proc-" + std::to_string(static_cast<long long>(::getpid())) + "-";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PrivateTempDir()))
      if (entry.path().filename().string().rfind(ownLock, 0) != 0) names.push_back(entry.path().filename());
    return names;
  }
  void WriteFile(const std::string& relative, const std::string& text) const { test::WriteTextFile(Home / relative, text); }
};

}  // namespace tarvon::vrtest
