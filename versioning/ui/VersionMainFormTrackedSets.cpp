// The tracked-set column: the list of sets, the editor's save, deactivate
// and version buttons, and the credential profiles a set may use.
#include "VersionMainForm.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>

#include "base/Errors.h"
#include "base/Strings.h"
#include "VrUiCredentialProfileDialog.h"
#include "VrUiText.h"

namespace tarvon::vr {

using namespace vrui;

void TVersionMainForm::LoadTrackedSetsFromHost() {
  const TVrTrackedSetListResponse response = Flow().ListTrackedSets();
  if (!response.Success) {
    ShowError("Tracked sets", response.Message);
    return;
  }
  BindTrackedSets(response);
  SetStatus(FormatMessage("Loaded %d tracked set(s). Select one to load its details.",
                          static_cast<long long>(FTrackedSets.size())));
}

void TVersionMainForm::BindTrackedSets(const TVrTrackedSetListResponse& response) {
  FBindingTrackedSets = true;
  FTrackedSets.clear();
  FTrackedSetListBox->clear();
  for (const auto& set : response.TrackedSets) {
    FTrackedSets.push_back(set);
    FTrackedSetListBox->addItem(Q(set.Name + " [" + VrTrackedSetModeToString(set.Mode) +
                                  "] members=" + Num(static_cast<long long>(set.Members.size())) +
                                  " storage=" + VrStoragePolicyToString(set.StoragePolicy)));
  }
  if (!FTrackedSets.empty()) FTrackedSetListBox->setCurrentRow(0);
  FBindingTrackedSets = false;
}

const TVrTrackedSet* TVersionMainForm::CurrentTrackedSet() const {
  const int row = FTrackedSetListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FTrackedSets.size()) ? &FTrackedSets[row] : nullptr;
}

int TVersionMainForm::FindTrackedSetIndexById(std::int64_t id) const {
  for (std::size_t i = 0; i < FTrackedSets.size(); ++i)
    if (FTrackedSets[i].Id == id) return static_cast<int>(i);
  return -1;
}

void TVersionMainForm::HandleTrackedSetSelectionChange() {
  if (FBindingTrackedSets) return;
  const TVrTrackedSet* set = CurrentTrackedSet();
  if (!set) {
    FTrackedSetEditor->Bind(nullptr);
    return;
  }
  const TVrTrackedSetResponse response = Flow().LoadTrackedSet(set->Id);
  if (!response.Success) {
    ShowError("Tracked set", response.Message);
    return;
  }
  FTrackedSetEditor->Bind(&response.TrackedSet);
  SetStatus("Loaded tracked set details.");
}

void TVersionMainForm::HandleTrackedSetNew() {
  FBindingTrackedSets = true;
  FTrackedSetListBox->setCurrentRow(-1);
  FBindingTrackedSets = false;
  FTrackedSetEditor->Bind(nullptr, MemoLines(FPathsMemo));
}

void TVersionMainForm::HandleTrackedSetSave() {
  const TVrTrackedSetResponse response = Flow().SaveTrackedSet(FTrackedSetEditor->BuildSaveRequest());
  if (!response.Success) {
    ShowError("Tracked set save", Join(response.ValidationErrors, "\n"));
    return;
  }
  FTrackedSetEditor->StandFor(response.TrackedSet);
  SetStatus(response.Message);
  LoadTrackedSetsFromHost();
}

void TVersionMainForm::HandleTrackedSetDeactivate() {
  // Like Save, this acts on the set the editor shows.
  const std::optional<TVrTrackedSet>& shown = FTrackedSetEditor->Shown();
  if (!shown || shown->Id <= 0) return;
  const TVrTrackedSetResponse response = Flow().DeleteTrackedSet(shown->Id);
  if (!response.Success) ShowError("Tracked set deactivate", response.Message);
  else SetStatus(response.Message);
  LoadTrackedSetsFromHost();
}

void TVersionMainForm::HandleTrackedSetSnapshot() {
  const std::optional<TVrTrackedSet>& shown = FTrackedSetEditor->Shown();
  if (!shown || shown->Id <= 0) return;
  const TVrVersionCreateResponse response = Flow().CreateTrackedSetSnapshot(
      TrackedSetVersionRequest(shown->Id, FBranchEdit, FVersionEdit, FLabelEdit, FDescriptionMemo));
  SetLines(FResultMemo, ResponseLines(response));
  if (!response.Success) return;
  SetStatus("Tracked-set version created.");
  LoadVersionSetsFromHost();
}

// ---------------------------------------------------------------- credential profiles

void TVersionMainForm::LoadCredentialProfilesFromHost() {
  const TVrCredentialProfileListResponse response = Flow().ListCredentialProfiles();
  FTrackedSetEditor->SetCredentialProfiles(response.Success ? response.CredentialProfiles
                                                            : std::vector<TVrCredentialProfile>{});
}

void TVersionMainForm::HandleCredentialProfileCreate() {
  std::string name;
  if (OnAskProfileName) {
    if (!OnAskProfileName(name)) return;
  } else {
    bool ok = false;
    name = S(QInputDialog::getText(this, "Credential profile", "Profile name", QLineEdit::Normal, "", &ok));
    if (!ok) return;
  }
  if (!FTrackedSetEditor->AccessKeyTyped() || !FTrackedSetEditor->SecretKeyTyped()) {
    ShowError("Credential profile", "Type a new access key and secret key in the tracked-set editor first.");
    return;
  }
  const TVrCredentialProfileResponse response =
      Flow().SaveCredentialProfile(FTrackedSetEditor->NewCredentialProfileRequest(name));
  if (!response.Success) {
    ShowError("Credential profile save", Join(response.ValidationErrors, "\n"));
    return;
  }
  SetStatus(response.Message);
  LoadCredentialProfilesFromHost();
}

void TVersionMainForm::HandleCredentialProfileRotate() {
  const TVrCredentialProfile* chosen = FTrackedSetEditor->CurrentCredentialProfile();
  if (!chosen) {
    ShowError("Credential profile", "Select a credential profile first.");
    return;
  }
  if (!FTrackedSetEditor->AccessKeyTyped() && !FTrackedSetEditor->SecretKeyTyped()) {
    ShowError("Credential profile", "Type a new access key or secret key to rotate the selected profile.");
    return;
  }
  const TVrCredentialProfileResponse loaded = Flow().LoadCredentialProfile(chosen->Id);
  if (!loaded.Success) {
    ShowError("Credential profile", loaded.Message);
    return;
  }
  const TVrCredentialProfileResponse response =
      Flow().SaveCredentialProfile(FTrackedSetEditor->RotatedCredentialProfileRequest(loaded.CredentialProfile));
  if (!response.Success) {
    ShowError("Credential profile rotate", Join(response.ValidationErrors, "\n"));
    return;
  }
  FTrackedSetEditor->ClearTypedKeys();
  SetStatus(response.Message);
  LoadCredentialProfilesFromHost();
}

void TVersionMainForm::HandleCredentialProfileDeactivate() {
  const TVrCredentialProfile* chosen = FTrackedSetEditor->CurrentCredentialProfile();
  if (!chosen) return;
  const TVrCredentialProfileResponse response = Flow().DeleteCredentialProfile(chosen->Id);
  if (!response.Success) {
    ShowError("Credential profile deactivate", response.Message);
    return;
  }
  SetStatus(response.Message);
  LoadCredentialProfilesFromHost();
  FTrackedSetEditor->FProfileCombo->setCurrentIndex(0);
}

void TVersionMainForm::HandleCredentialProfileManage() {
  if (OnShowCredentialProfileDialog) OnShowCredentialProfileDialog();
  else ShowVrUiCredentialProfileManagerDialog(this, FWorkerOptions);
  LoadCredentialProfilesFromHost();
}
}  // namespace tarvon::vr
