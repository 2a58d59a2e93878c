#pragma once
#include <string>

class QWidget;

namespace tarvon::viewer {

// The shortcut list shown by the help dialog: section titles, each followed
// by rows of two spaces, the key left-aligned in a 15-character column (25 in
// the last section) and the description; one empty line between sections.
std::string ViewerHelpText();

// The modal, sizeable "Viewer Shortcuts" dialog (F1).
void ExecuteViewerHelpDialog(QWidget* parent);

}  // namespace tarvon::viewer
