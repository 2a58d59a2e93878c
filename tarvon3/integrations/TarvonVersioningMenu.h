#pragma once
#include <functional>
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

class QMenu;
class QWidget;

namespace tarvon::t3 {

// Fills a pane's "Versioning" menu. Each item reads the pane's selection and
// folder when chosen, runs its one-shot action, and shows the worker's answer
// or the failure in a "Versioning" message box over owner.
void BuildVersioningMenu(QMenu* menu, QWidget* owner, std::function<TFileEntryArray()> selection,
                         std::function<std::string()> currentPath);

}  // namespace tarvon::t3
