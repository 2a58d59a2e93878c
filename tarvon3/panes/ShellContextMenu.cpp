/*
 * Builds the right-click menu for a selection of local files and folders. The selection is first
 * checked and normalised, and a single unsuitable path means no menu at all. The accepted paths
 * and their shared folder are then copied into the menu's actions, which act through the desktop
 * platform calls, the clipboard or the caller's hooks. The "Open With" programs are found while
 * the menu is being built, so they reflect the file types at that moment.
 */
#include "tarvon3/panes/ShellContextMenu.h"

#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "platform/DesktopOpen.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include <algorithm>

namespace tarvon::t3 {

namespace {

// The programs that declare every path's type, in the order of the first.
std::vector<platform::TDesktopApplication> CommonApplications(const TStringArray& paths) {
  std::vector<platform::TDesktopApplication> common;
  bool first = true;
  std::vector<std::string> seenTypes;
  for (const std::string& path : paths) {
    const std::string type = platform::MimeTypeOfPath(path);
    // A repeated type would intersect with the same programs again and change nothing, so its
    // lookup is skipped.
    if (std::find(seenTypes.begin(), seenTypes.end(), type) != seenTypes.end()) continue;
    seenTypes.push_back(type);
    const auto found = platform::ApplicationsForMimeType(type);
    // The flag tells "nothing looked up yet" from "no program left": an empty list after the first
    // type must stay empty, not be refilled by the next type.
    if (first) {
      common = found;
      first = false;
      continue;
    }
    // Programs are matched by Id. With A, B, C for the first type and C, A for the second, A, C
    // remain, in the first type's order.
    std::erase_if(common, [&found](const platform::TDesktopApplication& app) {
      return std::none_of(found.begin(), found.end(),
                          [&app](const platform::TDesktopApplication& other) { return other.Id == app.Id; });
    });
  }
  return common;
}

}  // namespace

std::unique_ptr<QMenu> BuildShellContextMenu(const TStringArray& paths, const TShellMenuHooks& hooks,
                                             QWidget* parent) {
  if (paths.empty()) return nullptr;
  std::string folder;
  TStringArray items;
  for (const std::string& raw : paths) {
    const std::string path = StripTrailingSlash(raw);  // a read name: its blanks are its own
    // Virtual paths may look like local ones ("s3:/x" is a legal relative name): refuse them first.
    const TLocation where = TLocation::Parse(path);
    if (path.empty() || path[0] != '/' || where.HasArchiveMarker() || where.IsRemote() || !PathExists(path))
      return nullptr;
    const std::string parent = ExtractFileDir(path);
    // The items must share one parent: /a/x with /a/y passes, /a/x with /b/y gives no menu.
    if (!folder.empty() && parent != folder) return nullptr;
    folder = parent;
    items.push_back(path);
  }
  auto menu = std::make_unique<QMenu>(parent);
  // The hooks are captured by value because the actions fire after this function has returned.
  const auto report = [hooks](const char* caption) {
    return [hooks, caption](const std::string& message) {
      if (hooks.ShowError) hooks.ShowError(caption, message);
    };
  };
  const auto add = [&](QMenu* target, const QString& caption, const char* errorCaption, auto command) {
    QAction* action = target->addAction(caption);
    QObject::connect(action, &QAction::triggered, menu.get(),
                     [command, onError = report(errorCaption)] { RunGuarded(command, onError); });
    return action;
  };
  add(menu.get(), "Open", "Open", [items] {
    for (const std::string& path : items) platform::OpenWithDefaultApplication(path);
  });
  QMenu* openWith = menu->addMenu("Open With");
  for (const platform::TDesktopApplication& app : CommonApplications(items))
    add(openWith, QString::fromStdString(app.Name), "Open With",
        [app, items] { platform::OpenWithApplication(app, items); });
  // The disabled entry keeps the submenu from opening empty.
  if (openWith->isEmpty()) openWith->addAction("No program declares this type")->setEnabled(false);
  menu->addSeparator();
  // A folder chosen alone is where its terminal opens; anything else opens in the folder that holds it.
  const std::string terminalFolder = items.size() == 1 && DirectoryExists(items.front()) ? items.front() : folder;
  add(menu.get(), "Open Terminal Here", "Open shell", [hooks, terminalFolder] {
    if (hooks.OpenTerminal) hooks.OpenTerminal(terminalFolder);
  });
  add(menu.get(), "Open Containing Folder", "Open Containing Folder",
      [folder] { platform::OpenWithDefaultApplication(folder); });
  add(menu.get(), "Copy Path", "Copy Path",
      [items] { QApplication::clipboard()->setText(QString::fromStdString(Join(items, "\n"))); });
  menu->addSeparator();
  add(menu.get(), "Properties", "Properties", [hooks, items] {
    if (hooks.ShowProperties) hooks.ShowProperties(items.front());
  })->setEnabled(items.size() == 1);
  return menu;
}

}  // namespace tarvon::t3
