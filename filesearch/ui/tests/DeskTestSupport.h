#pragma once
#include <unistd.h>
#include <string>

#include "base/FileIo.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"
#include "filesearch/ui/UiDeskMessages.h"

#include <algorithm>
#include <dirent.h>

namespace tarvon::fs::test {

// Each desk test gets its own application-data folder (the index database,
// the settings file, the return inbox) and its own private temporary folder
// (the worker runs' files, message channels).
class TDeskTestFolders {
public:
  tarvon::test::TTempDir Dir;
  tarvon::test::TScopedEnvironment Env{
      {{"LOCALAPPDATA", Dir / "appdata"}, {"XDG_RUNTIME_DIR", Dir.Path()}, {"TMPDIR", Dir.Path()}}};

  // Names in the private temporary folder, but for the test process's own
  // process-tree lock, which lives as long as the process.
  std::vector<std::string> TempEntries() const {
    const std::string ownLock = "proc-" + std::to_string(static_cast<long long>(::getpid())) + "-";
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(PrivateTempDir().c_str())) {
      while (dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != ".." && std::string(e->d_name).rfind(ownLock, 0) != 0)
          names.push_back(e->d_name);
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Collects what the desk would show in message boxes ("title: text") for the
// life of the object.
class TDeskMessageRecorder {
public:
  TDeskMessageRecorder() {
    SetDeskMessageSink([this](TDeskMessageKind, const std::string& title, const std::string& text) {
      Messages.push_back(title + ": " + text);
    });
  }
  ~TDeskMessageRecorder() { SetDeskMessageSink({}); }
  std::vector<std::string> Messages;
};

}  // namespace tarvon::fs::test
