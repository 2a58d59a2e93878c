// The tracked-set column: the list of sets, the editor's save, deactivate
// and version buttons, and the credential profiles a set may use.
#include "VersionMainForm.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <optional>

#include "base/PathFields.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "VrUiCredentialProfileDialog.h"
#include "VrUiText.h"
#include "base/WindowCloseHold.h"

namespace tarvon::vr {

using namespace vrui;

// The editor requests the sets and keeps them; this method only reports the outcome. The count is
// read back from ListedSets after the load. Save and deactivate call it again to refresh the list.
void TVersionMainForm::LoadTrackedSetsFromHost() {
  const TVrTrackedSetListResponse response = FTrackedSetEditor->LoadSets();
  if (!response.Success) {
    ShowError("Tracked sets", response.Message);
    return;
  }
  SetStatus(FormatMessage("Loaded %d tracked set(s). Select one to load its details.",
                          static_cast<long long>(FTrackedSetEditor->ListedSets().size())));
}

void TVersionMainForm::HandleTrackedSetSelectionChange() {
  // While the editor is binding, row changes come from the list being refilled and not from a
  // person, so they must not load details.
  if (FTrackedSetEditor->Binding()) return;
  const std::optional<TVrTrackedSetResponse> response = FTrackedSetEditor->ShowHighlighted();
  // An empty optional means there was no highlighted set to load, which is not an error and leaves
  // the status as it was.
  if (!response) return;
  if (!response->Success) {
    ShowError("Tracked set", response->Message);
    return;
  }
  SetStatus("Loaded tracked set details.");
}

// Starts the new set from the lines now in the paths memo, so files picked for a one-off version
// can become a set's members.
void TVersionMainForm::HandleTrackedSetNew() { FTrackedSetEditor->ShowNew(PathLines(FPathsMemo)); }

// A refused save returns before the list is reloaded, so the values typed in the editor stay there
// to be corrected. After a successful one the reload brings the list up to date.
void TVersionMainForm::HandleTrackedSetSave() {
  const TVrTrackedSetResponse response = FTrackedSetEditor->Save();
  if (!response.Success) {
    ShowError("Tracked set save", Join(response.ValidationErrors, "\n"));
    return;
  }
  SetStatus(response.Message);
  LoadTrackedSetsFromHost();
}

void TVersionMainForm::HandleTrackedSetDeactivate() {
  const std::optional<TVrTrackedSetResponse> response = FTrackedSetEditor->DeactivateShown();
  if (!response) return;
  // Unlike a failed save, a failed deactivation still goes on to the reload, so the list shows the
  // state the host reports.
  if (!response->Success) ShowError("Tracked set deactivate", response->Message);
  else SetStatus(response->Message);
  LoadTrackedSetsFromHost();
}

void TVersionMainForm::HandleTrackedSetSnapshot() {
  // The hold lasts until the method returns, which covers the message about the outcome and the
  // reload of the histories as well as the creation itself.
  const std::shared_ptr<void> hold = FCloseHold->Hold("the new version of the tracked set");
  // Branch, version, label and description come from the create panel's fields, while the paths
  // come from the set shown in the editor. The chosen paths in the paths memo play no part here.
  const std::optional<TVrVersionCreateResponse> response =
      FTrackedSetEditor->VersionShown(FBranchEdit, FVersionEdit, FLabelEdit, FDescriptionMemo);
  if (!response) return;
  SetLines(FResultMemo, ResponseLines(*response));
  TellShownOutcome(this, "Create version: " + Join(ResponseLines(*response), "\n"),
                   [&] { ShowMessage("Create version", Join(ResponseLines(*response), "\n"), !response->Success); });
  if (!response->Success) return;
  SetStatus("Tracked-set version created.");
  // The new version belongs to a history, so the history list is reloaded for its version count
  // and update time.
  LoadVersionSetsFromHost();
}

// ---------------------------------------------------------------- credential profiles

void TVersionMainForm::LoadCredentialProfilesFromHost() {
  // After a failed load the editor is given an empty list, so profiles from an earlier load are
  // not left on offer. No message is shown for it.
  if (!FTrackedSetEditor->LoadCredentialProfiles().Success) FTrackedSetEditor->SetCredentialProfiles({});
}

void TVersionMainForm::HandleCredentialProfileCreate() {
  std::string name;
  // When the hook is set it replaces the input dialog. Returning false from it counts as Cancel,
  // just like ok staying false below, and ends the method with nothing saved.
  if (OnAskProfileName) {
    if (!OnAskProfileName(name)) return;
  } else {
    bool ok = false;
    name = S(QInputDialog::getText(this, "Credential profile", "Profile name", QLineEdit::Normal, "", &ok));
    if (!ok) return;
  }
  // A new profile has no stored keys to fall back on, so both must be typed. Rotation below asks
  // for only one of the two.
  if (!FTrackedSetEditor->AccessKeyTyped() || !FTrackedSetEditor->SecretKeyTyped()) {
    ShowError("Credential profile", "Type a new access key and secret key in the tracked-set editor first.");
    return;
  }
  const TVrCredentialProfileResponse response = FTrackedSetEditor->SaveNewCredentialProfile(name);
  if (!response.Success) {
    ShowError("Credential profile save", Join(response.ValidationErrors, "\n"));
    return;
  }
  SetStatus(response.Message);
  LoadCredentialProfilesFromHost();
}

void TVersionMainForm::HandleCredentialProfileRotate() {
  if (!FTrackedSetEditor->CurrentCredentialProfile()) {
    ShowError("Credential profile", "Select a credential profile first.");
    return;
  }
  // Refuses only when both fields are empty: a typed secret key alone is enough to rotate.
  if (!FTrackedSetEditor->AccessKeyTyped() && !FTrackedSetEditor->SecretKeyTyped()) {
    ShowError("Credential profile", "Type a new access key or secret key to rotate the selected profile.");
    return;
  }
  // The chosen profile is fetched from the host first, and the rotation is saved on top of that
  // copy and not on what the combo held since its last load.
  const TVrCredentialProfileResponse loaded = FTrackedSetEditor->LoadChosenCredentialProfile();
  if (!loaded.Success) {
    ShowError("Credential profile", loaded.Message);
    return;
  }
  const TVrCredentialProfileResponse response =
      FTrackedSetEditor->SaveRotatedCredentialProfile(loaded.CredentialProfile);
  if (!response.Success) {
    ShowError("Credential profile rotate", Join(response.ValidationErrors, "\n"));
    return;
  }
  SetStatus(response.Message);
  LoadCredentialProfilesFromHost();
}

void TVersionMainForm::HandleCredentialProfileDeactivate() {
  const std::optional<TVrCredentialProfileResponse> response =
      FTrackedSetEditor->DeactivateChosenCredentialProfile();
  if (!response) return;
  if (!response->Success) {
    ShowError("Credential profile deactivate", response->Message);
    return;
  }
  SetStatus(response->Message);
  LoadCredentialProfilesFromHost();
  // Comes after the reload, so the first entry is the choice whatever the reload selected, and the
  // next action does not fall on the profile just deactivated.
  FTrackedSetEditor->FProfileCombo->setCurrentIndex(0);
}

void TVersionMainForm::HandleCredentialProfileManage() {
  if (OnShowCredentialProfileDialog) OnShowCredentialProfileDialog();
  else ShowVrUiCredentialProfileManagerDialog(this, FWorkerOptions);
  // Runs whichever way the dialog was shown and whatever was done in it, because profiles may have
  // been added or changed there.
  LoadCredentialProfilesFromHost();
}

}  // namespace tarvon::vr
