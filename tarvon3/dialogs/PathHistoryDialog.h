#pragma once
#include "tarvon3/workspace/WorkspaceModel.h"

class QWidget;

namespace tarvon::t3 {

// The "Directory History" dialog: the pane's visited paths in order, the
// current one marked "  [Current]", the preferred line selected first (else
// the current one, else the last). True with the chosen index on Open;
// false and -1 on Cancel, Escape or closing. Main thread only.
bool ExecutePathHistoryDialog(QWidget* owner, const TStringArray& history, int currentIndex, int preferredIndex,
                              int& selectedIndex);

// The line the dialog selects first, or -1 for none.
int InitialPathHistoryLine(int count, int currentIndex, int preferredIndex);

}  // namespace tarvon::t3
