/*
 * Offers the connected Drive accounts as a submenu and opens the root of the one clicked. The rows
 * are built anew whenever the submenu is about to show, and each hands its account index + 1 to
 * GoogleDriveMenuClick, which reads the settings again before it opens a path.
 */
#include "GoogleDrivePaneMenu.h"

#include "TarvonGoogleDriveSignIn.h"
#include "base/ExceptionGuard.h"

#include <QMenu>
#include <QMessageBox>

namespace tarvon::t3 {

QMenu* AddGoogleDrivePaneMenu(QMenu* paneMenu, QWidget* owner, TDatabasePaneHooks hooks) {
  QMenu* menu = paneMenu->addMenu("Google Drive");
  // The lambda outlives this call, so it holds its own copy of hooks; with owner as the context
  // object, Qt drops the connection when owner is destroyed.
  QObject::connect(menu, &QMenu::aboutToShow, owner, [menu, owner, hooks] {
    menu->clear();
    const TTarvonAppSettings settings = hooks.Settings();
    const int count = GoogleDriveAccountCount(settings);
    for (int i = 0; i < count; ++i) {
      QAction* item = menu->addAction(QString::fromStdString(GoogleDriveAccountDisplayName(settings, i)));
      item->setData(i + 1);
      QObject::connect(item, &QAction::triggered, owner, [owner, hooks, i] { GoogleDriveMenuClick(owner, hooks, i + 1); });
    }
    if (count == 0) menu->addAction("Connect in Settings first")->setEnabled(false);
  });
  return menu;
}

void GoogleDriveMenuClick(QWidget* owner, const TDatabasePaneHooks& hooks, int tag) {
  RunGuarded(
      [&] {
        const TTarvonAppSettings settings = hooks.Settings();
        // The accounts may have changed since the row was built, so the count is checked once
        // more.
        if (GoogleDriveAccountCount(settings) == 0) {
          QMessageBox::information(owner, "Google Drive", "Connect Google Drive in Settings first.");
          return;
        }
        hooks.OpenPath(GoogleDriveAccountRootPath(settings, tag > 0 ? tag - 1 : 0));
      },
      [owner](const std::string& message) {
        QMessageBox::critical(owner, "Google Drive", QString::fromStdString(message));
      });
}

}  // namespace tarvon::t3
