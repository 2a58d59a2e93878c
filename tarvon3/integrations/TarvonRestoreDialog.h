#pragma once
#include <QDialog>

#include <memory>
#include <string>

#include "TarvonVorrelWorkerClient.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tarvon {
class TCloseHold;
}

namespace tarvon::t3 {

// Restores one version, whole or one captured target, to the original place
// or below an alternate folder, and shows the worker's per-target results.
// The dialog keeps its own copy of the version details. Input checks and
// failed worker runs are errors (EError) shown in the error box; a restore
// the worker refuses is shown in the result memo. The dialog stays open for
// further restores. A close while a restore runs (Alt+F4, the title bar's)
// waits for it and for its outcome, as the main window's does.
class TTarvonRestoreDialog : public QDialog {
  Q_OBJECT
public:
  // Throws "Load snapshot details before restoring." without details.
  TTarvonRestoreDialog(QWidget* owner, const vr::TVrVersionDetailsResponse* details,
                       const std::string& defaultAlternateRoot);
  ~TTarvonRestoreDialog() override;

  // Where the handlers' errors go; default: a message box.
  std::function<void(const std::string&)> OnShowError;
  // Picks a folder (title, start); "" when cancelled. Default: the folder picker.
  std::function<std::string(const std::string&, const std::string&)> OnChooseFolder;

  vr::TVrRestoreRequest BuildRestoreRequest(vr::TVrRestoreScope scope) const;
  void HandleRestore(vr::TVrRestoreScope scope);
  void HandleBrowse();

  QComboBox* FTargetCombo = nullptr;
  QComboBox* FDestinationCombo = nullptr;
  QComboBox* FConflictCombo = nullptr;
  QLineEdit* FAlternateRootEdit = nullptr;
  QPlainTextEdit* FSummaryMemo = nullptr;
  QPlainTextEdit* FResultMemo = nullptr;
  QLabel* FStatusLabel = nullptr;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void PopulateDetails();
  void RenderRestoreResponse(const vr::TVrRestoreResponse& response);

  vr::TVrVersionDetailsResponse FDetails;
  std::string FDefaultAlternateRoot;
  TTarvonRestoreFlow FFlow;
  // The restore under way, which a close of this dialog waits for.
  std::unique_ptr<TCloseHold> FCloseHold;
};

void ShowRestoreDialog(QWidget* owner, const vr::TVrVersionDetailsResponse& details,
                       const std::string& defaultAlternateRoot);

}  // namespace tarvon::t3
