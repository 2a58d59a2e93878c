#pragma once

#include "tarvon3/database/TarvonDbPaneUi.h"

class QMenu;
class QWidget;

namespace tarvon::t3 {

// Adds the pane menu's "FTP / SFTP Location" submenu: one item per configured
// location (opening its starting folder), or the disabled "Configure in
// Settings first" when there is none, and "Add FTP / SFTP Location...", which
// runs the location dialog and keeps a confirmed entry through the pane's
// settings. Rebuilt each time it opens.
QMenu* AddTransferPaneMenu(QMenu* paneMenu, QWidget* owner, TDatabasePaneHooks hooks);

}  // namespace tarvon::t3
