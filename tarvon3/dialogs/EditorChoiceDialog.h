#pragma once
#include <functional>
#include <string>

#include <QDialog>

#include "tarvon3/panes/TarvonEditorSupport.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;

// "Choose Editor": the detected editors of a file, a Browse button for any
// other program and whether to remember the choice for the file's
// extension. Main thread only.
namespace tarvon::t3 {

class TEditorChoiceDialogForm : public QDialog {
  Q_OBJECT
public:
  // The row whose path equals currentExecutable (trimmed) starts selected,
  // else the first row.
  TEditorChoiceDialogForm(const std::string& filePath, const std::string& currentExecutable,
                          const TEditorCandidateArray& candidates, QWidget* parent = nullptr);

  // Valid after the dialog closed with OK.
  const std::string& ExecutablePath() const { return FExecutablePath; }
  bool RememberChoice() const { return FRememberChoice; }

  // OK and a double-click: the selected row's program, or the message
  // "Select an editor first." with the dialog left open.
  void OkClick();
  // Picks a program file and closes with OK at once; a file that is not an
  // executable program is refused with a message and the dialog stays.
  void BrowseClick();
  // Asks for a program file (empty when cancelled); a file-open dialog
  // unless replaced (tests do).
  std::function<std::string()> ChooseExecutableFile;

  QTreeWidget* FCandidateList = nullptr;
  QCheckBox* FRememberCheckBox = nullptr;
  QPushButton* FBrowseButton = nullptr;
  QPushButton* FOkButton = nullptr;
  QPushButton* FCancelButton = nullptr;

private:
  std::string FExecutablePath;
  bool FRememberChoice = false;
};

// Runs the dialog modally without an owner; true on OK with the chosen
// program and the remember flag.
bool ExecuteEditorChoiceDialog(const std::string& filePath, const std::string& currentExecutable,
                               const TEditorCandidateArray& candidates, std::string& executablePath,
                               bool& rememberChoice);

}  // namespace tarvon::t3
