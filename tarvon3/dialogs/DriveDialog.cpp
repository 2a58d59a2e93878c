/*
 * Presents the mounted file systems, plus the database root unless only local drives are wanted,
 * and returns the path behind the chosen row. Both public prompts share PromptForDriveInternal and
 * differ only in the filter flag and the texts. The mounts are read once per prompt and serve both
 * the path list and the line texts, so the two agree. The row number leads back to the path,
 * because rows are added in the order of the paths.
 */
#include "DriveDialog.h"
#include "tarvon3/QtText.h"
#include "tarvon3/database/TarvonDbConnections.h"

#include "tarvon3/TarvonUiStyle.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace tarvon::t3 {

namespace {

bool PromptForDriveInternal(bool localOnly, const char* caption, const char* prompt, std::string& drivePath,
                            QWidget* parent) {
  // Cleared first so that every false return, whether from an empty list, a cancel or no current
  // row, leaves the path empty.
  drivePath.clear();
  const platform::TMountPointArray mounts = platform::ListMountPoints();
  const TStringArray paths = BuildAvailableDrivePaths(localOnly, mounts);
  // This can happen only with localOnly, since the full list always holds at least the database
  // root.
  if (paths.empty()) return false;
  QDialog dialog(parent);
  dialog.setWindowTitle(caption);
  ApplyFormChrome(&dialog, 360, 330);
  dialog.setFixedSize(360, 330);
  auto* label = new QLabel(prompt, &dialog);
  label->setGeometry(12, 12, 336, 32);
  label->setWordWrap(true);
  StyleBodyLabel(label);
  auto* list = new QListWidget(&dialog);
  list->setGeometry(12, 52, 336, 220);
  StyleListView(list);
  for (const std::string& path : paths) {
    // The starting text serves the database root, which has no mount. For the other paths the loop
    // below replaces it with the mount's own description; if two mounts share a path, the last one
    // wins.
    std::string line = path == kDatabaseRootPath ? "Databases  Database Connections" : path + "  Local Disk";
    for (const platform::TMountPoint& mount : mounts)
      if (mount.Path == path) line = DriveLineText(mount);
    list->addItem(Q(line));
  }
  list->setCurrentRow(0);
  auto* panel = new QWidget(&dialog);
  panel->setGeometry(0, 330 - 50, 360, 50);
  auto* buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(12, 10, 12, 10);
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* ok = new QPushButton("OK", panel);
  auto* cancel = new QPushButton("Cancel", panel);
  for (QPushButton* button : {ok, cancel}) {
    button->setFixedWidth(90);
    StyleButton(button, button == ok);
    buttons->addWidget(button);
  }
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  // The double click has already made its row current, so accepting is enough and currentRow below
  // finds it.
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  list->setFocus();
  if (dialog.exec() != QDialog::Accepted) return false;
  // The list belongs to the dialog on the stack, so it can still be read after exec has returned.
  const int row = list->currentRow();
  if (row < 0 || row >= static_cast<int>(paths.size())) return false;
  drivePath = paths[static_cast<std::size_t>(row)];
  return true;
}
}  // namespace

std::string DriveTypeLabel(platform::TMountKind kind) {
  switch (kind) {
    case platform::TMountKind::mkFixed: return "Local Disk";
    case platform::TMountKind::mkNetwork: return "Network Drive";
    case platform::TMountKind::mkRemovable: return "Removable";
    case platform::TMountKind::mkOptical: return "CD / DVD";
    case platform::TMountKind::mkRam: return "RAM Disk";
  }
  // Reached by a kind that has no case above, so the function returns a label for any value.
  return "Drive";
}

std::string DriveLineText(const platform::TMountPoint& mount) {
  // Disconnected is tested before the kind, so such a mount reads "Network Drive (Disconnected)"
  // whatever its Kind says.
  return mount.Path + "  " + (mount.Disconnected ? std::string("Network Drive (Disconnected)") : DriveTypeLabel(mount.Kind));
}

// Keeps the order of the mounts. With "/" fixed and "/mnt/share" on the network, localOnly gives
// just "/"; otherwise the result is "/", "/mnt/share" and then the database root.
TStringArray BuildAvailableDrivePaths(bool localOnly, const platform::TMountPointArray& mounts) {
  TStringArray paths;
  for (const platform::TMountPoint& mount : mounts) {
    // A disconnected mount is left out of the local list even if its kind is not network.
    if (localOnly && (mount.Kind == platform::TMountKind::mkNetwork || mount.Disconnected)) continue;
    paths.push_back(mount.Path);
  }
  if (!localOnly) paths.push_back(kDatabaseRootPath);
  return paths;
}

bool PromptForDrive(std::string& drivePath, QWidget* parent) {
  return PromptForDriveInternal(false, "Choose Drive", "Choose a drive to open in the current pane.", drivePath, parent);
}

bool PromptForLocalDrive(std::string& drivePath, QWidget* parent) {
  return PromptForDriveInternal(true, "Choose Local Drive", "Choose a local drive to use in this pane.", drivePath,
                                parent);
}

}  // namespace tarvon::t3
