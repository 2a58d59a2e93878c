/*
 * Fills a submenu from the pane's settings at the moment it opens; a click then either hands a
 * location's root path to the pane's hooks or runs the dialog and writes the enlarged settings
 * back through them.
 */
#include "TransferPaneMenu.h"

#include "TarvonFtpLocations.h"
#include "TransferLocationDialog.h"
#include "base/ExceptionGuard.h"

#include <QMenu>
#include <QMessageBox>

namespace tarvon::t3 {

QMenu* AddTransferPaneMenu(QMenu* paneMenu, QWidget* owner, TDatabasePaneHooks hooks) {
  QMenu* menu = paneMenu->addMenu("FTP / SFTP Location");
  const auto report = [owner](const std::string& message) {
    QMessageBox::critical(owner, "FTP / SFTP Locations", QString::fromStdString(message));
  };
  // The handler runs long after this function has returned, so it holds its own copies of the
  // hooks and report; with owner as context, the connection ends when owner is destroyed.
  QObject::connect(menu, &QMenu::aboutToShow, owner, [menu, owner, hooks, report] {
    menu->clear();
    const TTarvonAppSettings settings = hooks.Settings();
    for (int i = 0; i < TransferLocationCount(settings); ++i) {
      // Taken now and kept by value, so a click doesn't depend on the index still fitting the
      // settings.
      const std::string path = TransferLocationRootPath(settings, i);
      QObject::connect(menu->addAction(QString::fromStdString(TransferLocationDisplayName(settings, i))),
                       &QAction::triggered, owner,
                       [hooks, path, report] { RunGuarded([&] { hooks.OpenPath(path); }, report); });
    }
    if (TransferLocationCount(settings) == 0) menu->addAction("Configure in Settings first")->setEnabled(false);
    menu->addSeparator();
    QObject::connect(menu->addAction("Add FTP / SFTP Location..."), &QAction::triggered, owner, [owner, hooks, report] {
      RunGuarded(
          [&] {
            // Read again at the click, since the settings held from the menu's opening may be out
            // of date by then and storing them would undo later changes.
            TTarvonAppSettings changed = hooks.Settings();
            TTransferLocationEntry entry;
            entry.PassiveMode = true;
            entry.AllowInsecure = false;
            entry.RootPath = "/";
            if (!ExecuteTransferLocationDialog(entry, changed, false, owner)) return;
            changed.TransferLocations.push_back(entry);
            hooks.ChangeSettings(changed);
          },
          report);
    });
  });
  return menu;
}

}  // namespace tarvon::t3
