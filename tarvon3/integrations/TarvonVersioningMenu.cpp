/*
 * Builds a menu from one local table of captions and actions, and connects each item to the same
 * click handler. Small adapters bring the differing integration calls to one signature, a
 * selection and a folder in and a message out, so the handler need not know which kind it runs. On
 * a click it takes a hold on the window if the item names something it writes, reads the selection
 * and folder through the hooks, runs the action, and shows a non-empty message or the error text.
 */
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
  // An action that runs the versioning worker runs beside the live window
  // and names what it writes: the window's close waits for it and for its
  // message, so a version or a tracked set being written is never cut short.
  auto running = [owner](TAction action) -> TAction {
    return [owner, action](const TFileEntryArray& entries, const std::string& path) {
      // Capturing by reference works because the action's result is returned from this call, so
      // action, entries and path outlive its use of them.
      return RunBesideWindow(owner, [&] { return action(entries, path); });
    };
  };
  struct TItem {
    const char* Caption;
    TAction Action;
    // Null means the click takes no close hold; the entries wrapped in running each name one.
    const char* Writes = nullptr;
  };
  const TItem items[] = {
      {"Create Version...", running(withMessage(&TTarvonVersioningIntegration::CreateSnapshotFromSelection)),
       "the new version"},
      {"View Versions...", silent([show = hooks.ShowVersions](const TFileEntryArray&, const std::string&) { show(); })},
      {"Create Tracked Set from Selection...",
       running(withMessage(&TTarvonVersioningIntegration::CreateTrackedSetFromSelection)), "the new tracked set"},
      {"Open in VorrelDesk", silent(&TTarvonVersioningIntegration::OpenVorrelDesk)},
      {"Enable Auto-Versioning", running(withMessage(&TTarvonVersioningIntegration::EnableAutoVersioningForSelection)),
       "the switch of automatic versioning"},
      {"Disable Auto-Versioning",
       running(withMessage(&TTarvonVersioningIntegration::DisableAutoVersioningForSelection)),
       "the switch of automatic versioning"},
      {"Compare Two Selected Items in Twainer", silent(&TTarvonDiffIntegration::CompareSelection)},
      {"Compare Current Item with Selected Version",
       silent([details = hooks.VersionDetails](const TFileEntryArray& entries, const std::string& path) {
         // A copy: the Versions tab may replace its details while the restore runs.
         const vr::TVrVersionDetailsResponse* shown = details();
         std::optional<vr::TVrVersionDetailsResponse> copy;
         if (shown) copy = *shown;
         // With no details shown, copy stays empty and the comparison gets nullptr; otherwise the
         // pointer is valid only until this call returns.
         TTarvonDiffIntegration::CompareSelectionWithSnapshot(entries, path, copy ? &*copy : nullptr);
       })},
  };
  for (const TItem& entry : items) {
    QAction* item = menu->addAction(entry.Caption);
    // The handler copies what it needs from entry, because the table is gone once the menu is
    // built. With owner as context, Qt drops the connection when owner is destroyed.
    QObject::connect(
        item, &QAction::triggered, owner,
        [owner, selection = hooks.Selection, currentPath = hooks.CurrentPath, action = entry.Action,
         writes = entry.Writes] {
          // Taken before the guarded run and kept to the end of the handler, so it also spans the
          // error box.
          const std::shared_ptr<void> hold = writes ? TCloseHold::HoldFor(owner, writes) : nullptr;
          RunGuarded(
              [&] {
                const std::string message = action(selection(), currentPath());
                if (!message.empty()) ShowMessageBox(owner, QMessageBox::Information, "Versioning", message);
              },
              [owner](const std::string& error) { ShowMessageBox(owner, QMessageBox::Critical, "Versioning", error); });
        });
  }
}

}  // namespace tarvon::t3
