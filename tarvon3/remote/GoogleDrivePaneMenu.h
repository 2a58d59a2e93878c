#pragma once

#include "tarvon3/database/TarvonDbPaneUi.h"

class QMenu;
class QWidget;

namespace tarvon::t3 {

// Adds the pane menu's "Google Drive" submenu: one item per connected
// account, opening its My Drive, or the disabled "Connect in Settings first"
// when there is none. Rebuilt from the pane's settings each time it opens.
QMenu* AddGoogleDrivePaneMenu(QMenu* paneMenu, QWidget* owner, TDatabasePaneHooks hooks);

// One item of that submenu (tag = account index + 1; 0 or below stands for
// the first account): opens the account's root, or tells the person to
// connect an account first when the pane's settings hold none.
void GoogleDriveMenuClick(QWidget* owner, const TDatabasePaneHooks& hooks, int tag);

}  // namespace tarvon::t3
