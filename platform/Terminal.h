#pragma once
#include <string>

// A terminal emulator window, the desktop's console.
namespace tarvon::platform {

// The terminal program: $TERMINAL when it names an executable (an absolute
// path, or a name found on PATH), else x-terminal-emulator on PATH. Empty
// when there is none. The variable is one program, never a command line.
std::string TerminalProgram();

// Opens a terminal window whose shell starts in folder (an absolute path of
// an existing folder), and returns at once. The folder is the new process's
// working folder and appears in no argument, so no name can become shell
// input. Throws EError when the folder is not absolute or no terminal starts.
void OpenTerminalIn(const std::string& folder);

}  // namespace tarvon::platform
