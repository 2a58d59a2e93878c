#include "TarvonVersioningMenu.h"

#include <QMenu>
#include <QMessageBox>

#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "TarvonCompanionTools.h"
#include "TarvonVersioningIntegration.h"

namespace tarvon::t3 {

void BuildVersioningMenu(QMenu* menu, QWidget* owner, std::function<TFileEntryArray()> selection,
                         std::function<std::string()> currentPath) {
  using TAction = std::function<std::string(const TFileEntryArray&, const std::string&)>;
  // An action returns the worker's message to show, or "" to show nothing.
  auto withMessage = [](void (*action)(std::string&, const TFileEntryArray&, const std::string&)) -> TAction {
    return [action](const TFileEntryArray& entries, const std::string& path) {
      std::string message;
      action(message, entries, path);
      return message;
    };
  };
  auto silent = [](std::function<void(const TFileEntryArray&, const std::string&)> action) -> TAction {
    return [action](const TFileEntryArray& entries, const std::string& path) {
      action(entries, path);
      return std::string();
    };
  };
  auto notBuilt = [](const char* what) -> TAction {
    return [what](const TFileEntryArray&, const std::string&) -> std::string {
      throw EError(std::string(what) + " is not available in this build of Tarvon3.");
    };
  };
  const std::pair<const char*, TAction> items[] = {
      {"Create Version...", withMessage(&TTarvonVersioningIntegration::CreateSnapshotFromSelection)},
      {"View Versions...", notBuilt("The Versions tab")},
      {"Create Tracked Set from Selection...",
       withMessage(&TTarvonVersioningIntegration::CreateTrackedSetFromSelection)},
      {"Open in VorrelDesk", silent(&TTarvonVersioningIntegration::OpenVorrelDesk)},
      {"Enable Auto-Versioning", withMessage(&TTarvonVersioningIntegration::EnableAutoVersioningForSelection)},
      {"Disable Auto-Versioning", withMessage(&TTarvonVersioningIntegration::DisableAutoVersioningForSelection)},
      {"Compare Two Selected Items in Twainer", silent(&TTarvonDiffIntegration::CompareSelection)},
      {"Compare Current Item with Selected Version", notBuilt("Comparing with a version")},
  };
  for (const auto& [caption, action] : items) {
    QAction* item = menu->addAction(caption);
    QObject::connect(item, &QAction::triggered, owner, [owner, selection, currentPath, action = action] {
      RunGuarded(
          [&] {
            const std::string message = action(selection(), currentPath());
            if (!message.empty()) QMessageBox::information(owner, "Versioning", QString::fromStdString(message));
          },
          [owner](const std::string& error) {
            QMessageBox::critical(owner, "Versioning", QString::fromStdString(error));
          });
    });
  }
}

}  // namespace tarvon::t3
