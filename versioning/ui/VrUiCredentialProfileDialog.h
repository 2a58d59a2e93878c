#pragma once
#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VrUiSnapshotFlow.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace tarvon::vr {

// Whose dialog it is. VorrelDesk's runs the worker's health check and shows a
// refused save as the error; Tarvon3's has no health check, keeps a refusal's
// validation errors in its result memo and raises the worker's message, and
// rotates from the listed profile with its own wording.
enum class TVrUiCredentialProfileDialogKind { Desk, Tarvon };

// The dialog of credential profiles: lists the active ones, edits one
// (stored keys or the names of two environment variables), saves, rotates,
// deactivates (and, in the desk, runs the worker's health check). It has its
// own facade and never touches its owner's lists. Checks and refused
// responses are errors (EError) that end the handler in the standard error
// box; the dialog stays.
class TVrUiCredentialProfileDialog : public QDialog {
  Q_OBJECT
public:
  // Lists the profiles at once; a failing listing throws out of the
  // constructor, so the dialog is never shown.
  explicit TVrUiCredentialProfileDialog(const TVrWorkerClientOptions& workerOptions, QWidget* parent = nullptr,
                                        TVrUiCredentialProfileDialogKind kind = TVrUiCredentialProfileDialogKind::Desk);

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
  // A save refused for another window's change, which came back: the
  // controls the person changed keep it, the others show the profile as
  // stored, which the editor stands for now (typed keys stay typed).
  void TakeStoredAfterRefusal(const TVrCredentialProfileSaveRequest& request,
                              const TVrCredentialProfileResponse& response);
  // base with the editor's name, notes and provider: an env-backed profile
  // holds no keys; a stored-key field left empty keeps base's stored key.
  TVrCredentialProfile EditedProfile(TVrCredentialProfile base) const;
  void RenderHealthResponse(const TVrCredentialProfileHealthResponse& response);
  bool EnvProviderChosen() const;
  template <class F>
  void Guard(F&& fn);

  // Tarvon3's refusals: validation errors into the result memo, the message raised.
  [[noreturn]] void RaiseRefusal(const TVrResponseEnvelope& response);
  bool IsTarvon() const { return FKind == TVrUiCredentialProfileDialogKind::Tarvon; }

  TVrUiCredentialProfileDialogKind FKind;
  TVrUiSnapshotFlow FProfileFlow;
  std::vector<TVrCredentialProfile> FCredentialProfiles;
  // The profile the editor shows, as loaded: what a save's changes are
  // measured against.
  std::optional<TVrCredentialProfile> FShown;
  bool FBinding = false;
};

// Shows the dialog modally and frees it when it closes.
void ShowVrUiCredentialProfileManagerDialog(
    QWidget* owner, const TVrWorkerClientOptions& workerOptions,
    TVrUiCredentialProfileDialogKind kind = TVrUiCredentialProfileDialogKind::Desk);

}  // namespace tarvon::vr
