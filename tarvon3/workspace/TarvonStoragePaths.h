#pragma once
#include <string>

// Where Tarvon3 keeps its workspace file and hotkey file. Creates nothing.
namespace tarvon::t3 {

inline constexpr const char* kWorkspaceDirEnv = "TARVON_WORKSPACE_DIR";
inline constexpr const char* kWorkspaceFileName = "bookmarks.json";
// Stored tasks that could not be read, moved out of the workspace file as they were.
inline constexpr const char* kSetAsideTasksFileName = "pendingTasks-set-aside.json";

// $TARVON_WORKSPACE_DIR when not empty, unchanged (a trailing "/" is kept);
// otherwise ResolveWorkspaceDirectory(LocalAppDataDir()).
std::string DefaultWorkspaceDirectory();

// The first of base/"Tarvon3/Ordane", base/"Ordane/Ordane", base/"Tarvon3",
// base/"Ordane" that holds a "bookmarks.json"; base/"Tarvon3/Ordane" when none
// does. Earlier versions kept the file in any of these folders.
std::string ResolveWorkspaceDirectory(const std::string& baseDirectory);

}  // namespace tarvon::t3
