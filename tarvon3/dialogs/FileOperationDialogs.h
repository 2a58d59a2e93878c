#pragma once
#include "tarvon3/tasks/CrossPaneOperations.h"

#include <string>
#include <utility>
#include <vector>

#include <memory>

#include <QMessageBox>

class QInputDialog;
class QWidget;

// The modal dialogs of file operations: the target path dialog, the conflict
// dialog (overwrite, keep both, skip, cancel, apply to all), a one-line text
// prompt and an information box. Main thread only.
namespace tarvon::t3 {

class TQtFileOperationPrompter : public IFileOperationPrompter {
public:
  explicit TQtFileOperationPrompter(QWidget* owner) : FOwner(owner) {}
  bool PromptForTargetPath(const std::string& operationLabel, const TStringArray& entryNames,
                           const TStringArray& targetChoices, std::string& targetPath) override;
  TConflictResolution PromptForConflictResolution(const std::string& caption, const std::string& message,
                                                  bool allowKeepBoth, bool allowSkip, bool& applyToAll) override;
  bool PromptForText(const std::string& caption, const std::string& label, std::string& value) override;
  void ShowInformation(const std::string& caption, const std::string& text) override;
  bool Confirm(const std::string& caption, const std::string& text) override;

private:
  QWidget* FOwner;
};

// The one-line text prompt, sized so that its title and its text show whole
// (within most of the screen's width).
std::unique_ptr<QInputDialog> MakeTextPromptDialog(QWidget* owner, const std::string& caption,
                                                   const std::string& label, const std::string& value);

// A modal message box with these buttons (OK alone unless named), at least as
// wide as its title needs; answers the button pressed. Once the system has
// asked the program to end, nothing is shown: the text is kept for the next
// start (base/WindowCloseHold.h) and the answer is Cancel, No or Abort where
// offered, else OK.
QMessageBox::StandardButton ShowMessageBox(QWidget* owner, QMessageBox::Icon icon, const std::string& caption,
                                           const std::string& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The same message, with OK alone, shown without waiting for it: the window
// goes on working while it stands; it is deleted once closed. Once the system
// has asked the program to end, the text is kept for the next start too.
QMessageBox* OpenMessageBox(QWidget* owner, QMessageBox::Icon icon, const std::string& caption,
                            const std::string& text);

// The facts a properties dialog shows for one local item, as caption/value
// rows; links are described, not followed.
std::vector<std::pair<std::string, std::string>> DescribeItemProperties(const std::string& path);
void ShowItemPropertiesDialog(QWidget* owner, const std::string& path);
// The digest of one file with a Copy button; the copied text keeps the
// "SHA256: " prefix.
void ShowSha256Dialog(QWidget* owner, const std::string& path, const std::string& hex);

}  // namespace tarvon::t3
