#pragma once
#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "VrUiSnapshotFlow.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace tarvon::vr {

// The desk's dialog of credential profiles: lists the active ones, edits one
// (stored keys or the names of two environment variables), saves, rotates,
// deactivates and runs the worker's health check. It has its own facade and
// never touches the window's lists. Checks and refused responses are errors
// (EError) that end the handler in the standard error box; the dialog stays.
class TVrUiCredentialProfileDialog : public QDialog {
  Q_OBJECT
public:
  // Lists the profiles at once; a failing listing throws out of the
  // constructor, so the dialog is never shown.
  explicit TVrUiCredentialProfileDialog(const TVrWorkerClientOptions& workerOptions, QWidget* parent = nullptr);

  // Where the handlers' errors go; default: a message box.
  std::function<void(const std::string&)> OnShowError;

  void LoadCredentialProfiles();
  void HandleNew();
  void HandleSelectionChange();
  void HandleSave();
  void HandleRotate();
  void HandleDeactivate();
  void HandleCheckHealth();
  const TVrCredentialProfile* CurrentCredentialProfile() const;
  TVrCredentialProfileSaveRequest BuildSaveRequest() const;

  QListWidget* FProfileListBox = nullptr;
  QLineEdit* FProfileNameEdit = nullptr;
  QComboBox* FProviderCombo = nullptr;
  QLineEdit* FAccessKeyEdit = nullptr;
  QLineEdit* FSecretKeyEdit = nullptr;
  QLineEdit* FAccessKeyEnvEdit = nullptr;
  QLineEdit* FSecretKeyEnvEdit = nullptr;
  QPlainTextEdit* FNotesMemo = nullptr;
  QPlainTextEdit* FResultMemo = nullptr;
  QLabel* FStatusLabel = nullptr;

private:
  void BindEditor(const TVrCredentialProfile* profile);
  void RenderHealthResponse(const TVrCredentialProfileHealthResponse& response);
  bool EnvProviderChosen() const;
  template <class F>
  void Guard(F&& fn);

  TVrUiSnapshotFlow FProfileFlow;
  std::vector<TVrCredentialProfile> FCredentialProfiles;
  bool FBinding = false;
};

// Shows the dialog modally and frees it when it closes.
void ShowVrUiCredentialProfileManagerDialog(QWidget* owner, const TVrWorkerClientOptions& workerOptions);

}  // namespace tarvon::vr
