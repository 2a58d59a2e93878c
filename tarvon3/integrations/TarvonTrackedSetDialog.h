#pragma once
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "versioning/ui/VrUiTrackedSetEditor.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace tarvon::t3 {

// Tarvon3's manager of tracked sets: lists the active ones, edits one (the
// set the editor shows is the one "Save" updates; none: "Save" creates one
// seeded with the pane's paths), deactivates, versions a set on demand, and picks,
// saves, rotates and deactivates the S3 credential profile a mirror uses.
// Every read and write is one blocking VorrelWorker run. Input checks and
// refusals are errors (EError) shown in the error box; the dialog stays open.
// A refused version stays in the result memo instead.
class TTarvonTrackedSetDialog : public QDialog {
  Q_OBJECT
public:
  // Lists the profiles and the sets at once; a failure throws out of the
  // constructor, so the dialog is never shown.
  TTarvonTrackedSetDialog(QWidget* owner, const std::vector<std::string>& seedPaths);

  std::function<void(const std::string&)> OnShowError;
  // Asks for a new profile's name; false when cancelled.
  std::function<bool(std::string&)> OnAskProfileName;
  std::function<void()> OnShowCredentialProfileManager;

  void LoadTrackedSets();
  void LoadCredentialProfiles();
  void HandleSelectionChange();
  void HandleNewFromSelection();
  void HandleSave();
  void HandleDeactivate();
  void HandleSnapshot();
  void HandleReloadProfiles();
  void HandleSaveNewProfile();
  void HandleRotateProfile();
  void HandleDeactivateProfile();
  void HandleOpenProfileManager();

  QListWidget* FSetListBox = nullptr;
  // The sets, the fields of one and its credential profile.
  std::unique_ptr<vr::TVrUiTrackedSetEditor> FEditor;
  QLineEdit* FSnapshotVersionEdit = nullptr;
  QLineEdit* FSnapshotLabelEdit = nullptr;
  QPlainTextEdit* FSnapshotDescriptionMemo = nullptr;
  QPlainTextEdit* FResultMemo = nullptr;
  QLabel* FStatusLabel = nullptr;

private:
  // Validation errors into the result memo, the message raised.
  [[noreturn]] void RaiseRefusal(const vr::TVrResponseEnvelope& response);
  void ShowResult(const std::string& message);

  std::vector<std::string> FSeedPaths;
};

// Shows the manager modally, seeded with the pane's paths.
void ShowTrackedSetManagerDialog(QWidget* owner, const std::vector<std::string>& seedPaths);
// Shows the credential-profile manager (the one VorrelDesk has, in Tarvon3's form).
void ShowCredentialProfileManagerDialog(QWidget* owner);

}  // namespace tarvon::t3
