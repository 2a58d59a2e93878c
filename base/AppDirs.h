#pragma once
#include <string>

namespace tarvon {

// The per-user application-data folder every program of the suite meets in:
// $LOCALAPPDATA when set and not empty, else $XDG_DATA_HOME, else
// ~/.local/share. Creates nothing.
std::string LocalAppDataDir();
// $HOME, else the password database's home folder.
std::string HomeDir();
// The running program's own file; "" when the system does not tell it.
std::string ExecutablePath();
// The folder of the running program's file (all programs of the suite lie in one bin/).
std::string ExecutableDir();

}  // namespace tarvon
