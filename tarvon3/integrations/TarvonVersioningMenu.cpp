#include "TarvonVersioningMenu.h"

#include <QMenu>
#include <QMessageBox>
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include <optional>

#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/WindowCloseHold.h"
#include "TarvonCompanionTools.h"
#include "TarvonVersioningIntegration.h"

namespace tarvon::t3 {

void BuildVersioningMenu(QMenu* menu, QWidget* owner, TVersioningMenuHooks hooks) {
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
  // An action that runs the versioning worker names it for the window's
  // close, which waits for it: a version or a tracked set being written is
  // never cut short.
  auto running = [owner](const char* what, TAction action) -> TAction {
    return [owner, what, action](const TFileEntryArray& entries, const std::string& path) {
      return RunHoldingClose(owner, what, [&] { return action(entries, path); });
    };
  };
  const std::pair<const char*, TAction> items[] = {
      {"Create Version...",
       running("the new version", withMessage(&TTarvonVersioningIntegration::CreateSnapshotFromSelection))},
      {"View Versions...", silent([show = hooks.ShowVersions](const TFileEntryArray&, const std::string&) { show(); })},
      {"Create Tracked Set from Selection...",
       running("the new tracked set", withMessage(&TTarvonVersioningIntegration::CreateTrackedSetFromSelection))},
      {"Open in VorrelDesk", silent(&TTarvonVersioningIntegration::OpenVorrelDesk)},
      {"Enable Auto-Versioning", running("the switch of automatic versioning",
                                         withMessage(&TTarvonVersioningIntegration::EnableAutoVersioningForSelection))},
      {"Disable Auto-Versioning",
       running("the switch of automatic versioning",
               withMessage(&TTarvonVersioningIntegration::DisableAutoVersioningForSelection))},
      {"Compare Two Selected Items in Twainer", silent(&TTarvonDiffIntegration::CompareSelection)},
      {"Compare Current Item with Selected Version",
       silent([details = hooks.VersionDetails](const TFileEntryArray& entries, const std::string& path) {
         // A copy: the Versions tab may replace its details while the restore runs.
         const vr::TVrVersionDetailsResponse* shown = details();
         std::optional<vr::TVrVersionDetailsResponse> copy;
         if (shown) copy = *shown;
         TTarvonDiffIntegration::CompareSelectionWithSnapshot(entries, path, copy ? &*copy : nullptr);
       })},
  };
  for (const auto& [caption, action] : items) {
    QAction* item = menu->addAction(caption);
    QObject::connect(item, &QAction::triggered, owner,
                     [owner, selection = hooks.Selection, currentPath = hooks.CurrentPath, action = action] {
      RunGuarded(
          [&] {
            const std::string message = action(selection(), currentPath());
            if (!message.empty()) ShowMessageBox(owner, QMessageBox::Information, "Versioning", message);
          },
          [owner](const std::string& error) {
            ShowMessageBox(owner, QMessageBox::Critical, "Versioning", error);
          });
    });
  }
}

}  // namespace tarvon::t3
