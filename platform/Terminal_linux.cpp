/*
 * Picks a terminal program and starts it detached in a given folder. The choice is made anew on
 * each call, so a changed TERMINAL takes effect at once; both failures are thrown before any
 * process is started.
 */
#include "Terminal.h"

#include "base/Errors.h"
#include "base/Process.h"

#include <cstdlib>
#include <unistd.h>

namespace tarvon::platform {

namespace {

bool IsExecutableFile(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string TerminalProgram() {
  const char* chosen = std::getenv("TERMINAL");
  if (chosen && *chosen) {
    const std::string name = chosen;
    // A relative path would name a program in whatever folder we happen to be in.
    if (name[0] == '/') {
      // A path that is not executable falls through to x-terminal-emulator instead of failing, as
      // does a name like "bin/term", whose slash is not at the front.
      if (IsExecutableFile(name)) return name;
    } else if (name.find('/') == std::string::npos) {
      const std::string found = FindExecutableOnPath(name);
      if (!found.empty()) return found;
    }
  }
  return FindExecutableOnPath("x-terminal-emulator");
}

void OpenTerminalIn(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') throw EError("Cannot open a terminal in \"" + folder + "\": not an absolute path.");
  const std::string terminal = TerminalProgram();
  if (terminal.empty()) throw EError("No terminal program was found (set TERMINAL or install x-terminal-emulator).");
  StartDetachedProcess(terminal, {}, folder);
}

}  // namespace tarvon::platform
