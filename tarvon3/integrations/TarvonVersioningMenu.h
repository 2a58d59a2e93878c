#pragma once
#include <functional>
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"
#include "versioning/sharedcore/VrHistoryTypes.h"

class QMenu;
class QWidget;

namespace tarvon::t3 {

// What the menu needs of its pane.
struct TVersioningMenuHooks {
  std::function<TFileEntryArray()> Selection;
  std::function<std::string()> CurrentPath;
  // Shows the pane's Versions tab.
  std::function<void()> ShowVersions;
  // The version details the Versions tab shows, or none.
  std::function<const vr::TVrVersionDetailsResponse*()> VersionDetails;
};

// Fills a pane's "Versioning" menu. Each item reads the pane's selection and
// folder when chosen, runs its action, and shows the worker's answer or the
// failure in a "Versioning" message box over owner.
void BuildVersioningMenu(QMenu* menu, QWidget* owner, TVersioningMenuHooks hooks);

}  // namespace tarvon::t3
