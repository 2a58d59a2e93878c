#pragma once
#include <functional>
#include <memory>
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

class QMenu;
class QWidget;

// The context menu of the desktop for files and folders of one local folder,
// our own on Linux: open with the default program or with one of the
// programs whose desktop entries declare the type, a terminal in the folder,
// the containing folder in the file manager, the paths as text, properties.
namespace tarvon::t3 {

struct TShellMenuHooks {
  // A terminal whose shell starts in that folder.
  std::function<void(const std::string& folder)> OpenTerminal;
  // The properties dialog of one path.
  std::function<void(const std::string& path)> ShowProperties;
  // A failed command (caption, text).
  std::function<void(const std::string& caption, const std::string& text)> ShowError;
};

// The menu for the paths, or nothing when there is none to show: no path, a
// path that is not an existing local one (archive entries and remote paths
// included), or paths of different folders. The caller owns the menu and
// shows it; a chosen item runs its command when it is triggered.
std::unique_ptr<QMenu> BuildShellContextMenu(const TStringArray& paths, const TShellMenuHooks& hooks,
                                             QWidget* parent);

}  // namespace tarvon::t3
