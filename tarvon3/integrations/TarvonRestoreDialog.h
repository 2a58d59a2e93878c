#pragma once
#include <QDialog>

#include <string>

#include "TarvonVorrelWorkerClient.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tarvon::t3 {

// Restores one version, whole or one captured target, to the original place
// or below an alternate folder, and shows the worker's per-target results.
// The dialog keeps its own copy of the version details. Input checks and
// failed worker runs are errors (EError) shown in the error box; a restore
// the worker refuses is shown in the result memo. The dialog stays open for
// further restores.
class TTarvonRestoreDialog : public QDialog {
  Q_OBJECT
public:
  // Throws "Load snapshot details before restoring." without details.
  TTarvonRestoreDialog(QWidget* owner, const vr::TVrVersionDetailsResponse* details,
                       const std::string& defaultAlternateRoot);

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

private:
  void PopulateDetails();
  void RenderRestoreResponse(const vr::TVrRestoreResponse& response);

  vr::TVrVersionDetailsResponse FDetails;
  std::string FDefaultAlternateRoot;
  TTarvonRestoreFlow FFlow;
};

void ShowRestoreDialog(QWidget* owner, const vr::TVrVersionDetailsResponse& details,
                       const std::string& defaultAlternateRoot);

}  // namespace tarvon::t3
