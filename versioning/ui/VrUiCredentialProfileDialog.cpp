/*
 * Edits credential profiles through request and response calls on FProfileFlow, in one dialog
 * serving two kinds that differ in buttons, checks and where refusals appear. Picking a row loads
 * that profile afresh by its Id, and BindEditor shows it and remembers it in FShown, the baseline
 * a later save is compared with. Saving and rotating lay the editor's fields over a base profile
 * and send it with that baseline; success reloads the list, while a refusal may merge the stored
 * profile back into the editor. The list widget's rows and FCredentialProfiles must keep the same
 * order, because the current row is the index into the vector. FBinding silences the list's signal
 * while code, not the person, moves the selection.
 */
#include "VrUiCredentialProfileDialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/EditMerge.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/Strings.h"
#include "VrUiText.h"
#include "versioning/sharedcore/VrCredentialProfileService.h"

namespace tarvon::vr {

namespace {

using namespace vrui;

}  // namespace

TVrUiCredentialProfileDialog::TVrUiCredentialProfileDialog(const TVrWorkerClientOptions& workerOptions,
                                                           QWidget* parent, TVrUiCredentialProfileDialogKind kind)
    : QDialog(parent), FKind(kind), FProfileFlow(workerOptions) {
  setWindowTitle("Credential Profiles");
  resize(860, 620);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  auto* intro = new QLabel(
      IsTarvon() ? "Credential profiles are stored and protected by VorrelWorker. Type new access or secret values only "
                   "when creating or rotating a profile."
                 : "VorrelWorker owns credential protection and provider resolution. Use this dialog to edit stored or "
                   "environment-backed S3-compatible profiles and run a host preflight check.",
      this);
  intro->setWordWrap(true);
  root->addWidget(intro);
  auto* body = new QHBoxLayout();
  root->addLayout(body, 1);

  auto* listPanel = new QWidget(this);
  listPanel->setFixedWidth(260);
  auto* listLayout = new QVBoxLayout(listPanel);
  listLayout->setContentsMargins(0, 0, 0, 0);
  FProfileListBox = new QListWidget(listPanel);
  // Clearing or refilling the list also moves the current row, so the signal is ignored while
  // FBinding is set; otherwise each such step would load a profile from the worker.
  connect(FProfileListBox, &QListWidget::currentRowChanged, this, [this] {
    if (!FBinding) Guard([&] { HandleSelectionChange(); });
  });
  listLayout->addWidget(FProfileListBox, 1);
  auto* reload = new QPushButton("Reload", listPanel);
  connect(reload, &QPushButton::clicked, this, [this] { Guard([&] { LoadCredentialProfiles(); }); });
  auto* newButton = new QPushButton("New", listPanel);
  connect(newButton, &QPushButton::clicked, this, [this] { Guard([&] { HandleNew(); }); });
  listLayout->addWidget(reload);
  listLayout->addWidget(newButton);
  body->addWidget(listPanel);

  auto* editor = new QWidget(this);
  auto* editorLayout = new QVBoxLayout(editor);
  editorLayout->setContentsMargins(0, 0, 0, 0);
  FProfileNameEdit = NewEdit(editor, "Profile name");
  FProviderCombo = new QComboBox(editor);
  // The order matters: BindEditor picks these by index, 0 for stored keys and 1 for environment
  // names, and EnvProviderChosen compares the second text literally. Change all three places
  // together.
  FProviderCombo->addItems({"s3_compatible", "s3_compatible_env"});
  auto* help = new QLabel(
      "Use s3_compatible for host-protected stored credentials. Use s3_compatible_env when VorrelWorker should "
      "read access and secret values from environment variables at runtime.",
      editor);
  help->setWordWrap(true);
  FAccessKeyEdit = NewEdit(editor, "Access key");
  FSecretKeyEdit = NewEdit(editor, "Secret key");
  FSecretKeyEdit->setEchoMode(QLineEdit::Password);
  FAccessKeyEnvEdit = NewEdit(editor, "Access key environment variable name");
  FSecretKeyEnvEdit = NewEdit(editor, "Secret key environment variable name");
  FNotesMemo = new QPlainTextEdit(editor);
  FNotesMemo->setFixedHeight(100);
  // This is the order from top to bottom on screen.
  for (QWidget* w : std::initializer_list<QWidget*>{FProfileNameEdit, FProviderCombo, help, FAccessKeyEdit,
                                                    FSecretKeyEdit, FAccessKeyEnvEdit, FSecretKeyEnvEdit,
                                                    FNotesMemo})
    editorLayout->addWidget(w);
  auto* bar = new QHBoxLayout();
  bar->addStretch(1);
  // Buttons appear in the order of the calls, to the right of the stretch. The click lambda copies
  // the handler because it runs long after this constructor's locals are gone; capturing it by
  // reference would dangle.
  auto addButton = [&](const char* text, void (TVrUiCredentialProfileDialog::*handler)()) {
    auto* button = new QPushButton(text, editor);
    button->setFixedWidth(96);
    connect(button, &QPushButton::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    bar->addWidget(button);
  };
  // The health check is offered to the desk kind alone, so the other kind has no button that
  // reaches HandleCheckHealth.
  if (IsTarvon()) {
    addButton("Save", &TVrUiCredentialProfileDialog::HandleSave);
    addButton("Rotate", &TVrUiCredentialProfileDialog::HandleRotate);
    addButton("Deactivate", &TVrUiCredentialProfileDialog::HandleDeactivate);
  } else {
    addButton("Deactivate", &TVrUiCredentialProfileDialog::HandleDeactivate);
    addButton("Check Health", &TVrUiCredentialProfileDialog::HandleCheckHealth);
    addButton("Rotate", &TVrUiCredentialProfileDialog::HandleRotate);
    addButton("Save", &TVrUiCredentialProfileDialog::HandleSave);
  }
  editorLayout->addLayout(bar);
  FResultMemo = new QPlainTextEdit(IsTarvon() ? "Credential-profile host results will appear here."
                                              : "Credential-profile host results and preflight diagnostics will appear here.",
                                   editor);
  FResultMemo->setReadOnly(true);
  FResultMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  editorLayout->addWidget(FResultMemo, 1);
  body->addWidget(editor, 1);
  FStatusLabel = new QLabel("Ready.", this);
  root->addWidget(FStatusLabel);

  // Must come last, as it writes to the list, the editor fields and the status label. It runs
  // outside Guard, so a failed listing, or a failed load of the first profile, leaves the
  // constructor as an exception.
  LoadCredentialProfiles();
}

// Wraps the button and selection handlers, so that an exception ends as a message instead of
// escaping into Qt's event loop. OnShowError is looked up when the error occurs, so it can be set
// after construction.
template <class F>
void TVrUiCredentialProfileDialog::Guard(F&& fn) {
  RunGuarded(std::forward<F>(fn), [this](const std::string& message) {
    if (OnShowError) OnShowError(message);
    else QMessageBox::critical(this, IsTarvon() ? "Tarvon3" : "VorrelDesk", Q(message));
  });
}

// The memo is written before the throw, so the details are already there when the message is
// reported. A refusal without validation errors empties the memo.
void TVrUiCredentialProfileDialog::RaiseRefusal(const TVrResponseEnvelope& response) {
  FResultMemo->setPlainText(Q(Join(response.ValidationErrors, "\n")));
  throw EError(response.Message);
}

bool TVrUiCredentialProfileDialog::EnvProviderChosen() const {
  return FProviderCombo->currentText() == "s3_compatible_env";
}

// Gives null when no row is current (row -1) or the row lies past the vector's end; with 3
// profiles, rows 0 to 2 are valid. The pointer goes into FCredentialProfiles, so it must not be
// used after LoadCredentialProfiles has replaced the vector.
const TVrCredentialProfile* TVrUiCredentialProfileDialog::CurrentCredentialProfile() const {
  const int row = FProfileListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FCredentialProfiles.size()) ? &FCredentialProfiles[row] : nullptr;
}

// A failed listing throws before anything is touched, so the old list and editor stay. Success
// selects the first row, whichever profile was selected before, and drops unsaved edits.
void TVrUiCredentialProfileDialog::LoadCredentialProfiles() {
  const TVrCredentialProfileListResponse response = FProfileFlow.ListCredentialProfiles();
  if (!response.Success) throw EError(response.Message);
  FBinding = true;
  FCredentialProfiles = response.CredentialProfiles;
  FProfileListBox->clear();
  for (const auto& profile : FCredentialProfiles)
    FProfileListBox->addItem(Q(ProfileEntry(profile)));
  if (!FCredentialProfiles.empty()) FProfileListBox->setCurrentRow(0);
  FBinding = false;
  // The signal was silenced during the refill, so the first profile is loaded here explicitly, and
  // once. An empty list leaves the editor ready for a new profile.
  if (CurrentCredentialProfile()) HandleSelectionChange();
  else BindEditor(nullptr);
  // Set last, because HandleSelectionChange writes its own message to the same label.
  FStatusLabel->setText(Q(response.Message));
}

void TVrUiCredentialProfileDialog::HandleSelectionChange() {
  const TVrCredentialProfile* selected = CurrentCredentialProfile();
  if (!selected) {
    BindEditor(nullptr);
    return;
  }
  // The profile is asked for again instead of taken from the list, so the editor and FShown start
  // from what the worker holds now. If this fails, the editor and FShown still stand for the
  // previous profile, which is why the save code compares Ids before using FShown.
  const TVrCredentialProfileResponse response = FProfileFlow.LoadCredentialProfile(selected->Id);
  if (!response.Success) throw EError(response.Message);
  BindEditor(&response.CredentialProfile);
  FStatusLabel->setText(Q(response.Message));
}

// Null means a new profile: fields emptied, stored-key provider chosen and no baseline in FShown.
void TVrUiCredentialProfileDialog::BindEditor(const TVrCredentialProfile* profile) {
  if (profile) FShown = *profile;
  else FShown.reset();
  // Typed keys are dropped on every bind, so a key typed for one profile cannot be saved into the
  // next one selected. Stored keys are not put into the fields; the placeholders tell whether they
  // exist.
  FAccessKeyEdit->clear();
  FSecretKeyEdit->clear();
  if (!profile) {
    FProfileNameEdit->clear();
    FProviderCombo->setCurrentIndex(0);
    FAccessKeyEdit->setPlaceholderText("Access key");
    FSecretKeyEdit->setPlaceholderText("Secret key");
    FAccessKeyEnvEdit->clear();
    FSecretKeyEnvEdit->clear();
    FNotesMemo->clear();
    return;
  }
  FProfileNameEdit->setText(Q(profile->ProfileName));
  if (profile->ProviderKind == TVrCredentialProviderKind::vcpkS3CompatibleEnv) {
    FProviderCombo->setCurrentIndex(1);
    FAccessKeyEdit->setPlaceholderText("Static access key not used for env-backed profiles");
    FSecretKeyEdit->setPlaceholderText("Static secret key not used for env-backed profiles");
  } else {
    FProviderCombo->setCurrentIndex(0);
    FAccessKeyEdit->setPlaceholderText(profile->HasAccessKey ? kStoredHint : "Access key");
    FSecretKeyEdit->setPlaceholderText(profile->HasSecretKey ? kStoredHint : "Secret key");
  }
  FAccessKeyEnvEdit->setText(Q(profile->AccessKeyEnvName));
  FSecretKeyEnvEdit->setText(Q(profile->SecretKeyEnvName));
  FNotesMemo->setPlainText(Q(profile->Notes));
}

// With row -1, CurrentCredentialProfile gives null, and that is what makes the next save create a
// profile instead of changing one. The signal is silenced because the editor is emptied directly
// below.
void TVrUiCredentialProfileDialog::HandleNew() {
  FBinding = true;
  FProfileListBox->setCurrentRow(-1);
  FBinding = false;
  BindEditor(nullptr);
  FStatusLabel->setText("Editing a new credential profile.");
}

// Works on a copy of the base, so members without a control here, such as the Id, pass through
// unchanged.
TVrCredentialProfile TVrUiCredentialProfileDialog::EditedProfile(TVrCredentialProfile p) const {
  p.ProfileName = TrimmedText(FProfileNameEdit);
  p.Notes = Trim(FNotesMemo->toPlainText().toStdString());
  if (EnvProviderChosen()) {
    p.ProviderKind = TVrCredentialProviderKind::vcpkS3CompatibleEnv;
    p.AccessKeyEnvName = TrimmedText(FAccessKeyEnvEdit);
    p.SecretKeyEnvName = TrimmedText(FSecretKeyEnvEdit);
    // Keys and their flags go together: a profile switched from stored keys to environment names
    // must not still claim to have a stored key.
    p.AccessKey.clear();
    p.SecretKey.clear();
    p.HasAccessKey = false;
    p.HasSecretKey = false;
  } else {
    p.ProviderKind = TVrCredentialProviderKind::vcpkS3Compatible;
    p.AccessKeyEnvName.clear();
    p.SecretKeyEnvName.clear();
    p.AccessKey = TrimmedText(FAccessKeyEdit);
    p.SecretKey = TrimmedText(FSecretKeyEdit);
    // The flag tells a kept key from a missing one. With a stored key and an empty field,
    // AccessKey is empty and HasAccessKey stays true; typing " abc " gives "abc" and true; a new
    // profile with an empty field gives false.
    p.HasAccessKey = !p.AccessKey.empty() || p.HasAccessKey;
    p.HasSecretKey = !p.SecretKey.empty() || p.HasSecretKey;
  }
  return p;
}

TVrCredentialProfileSaveRequest TVrUiCredentialProfileDialog::BuildSaveRequest() const {
  const TVrCredentialProfile* selected = CurrentCredentialProfile();
  TVrCredentialProfileSaveRequest request;
  request.CredentialProfile = EditedProfile(selected ? *selected : TVrCredentialProfile());
  // Saving through this request marks the profile active, whatever its listed copy says.
  request.CredentialProfile.IsActive = true;
  // The baseline is what the person saw, if FShown is the selected profile; otherwise the listed
  // copy stands in. A new profile has no baseline, so Loaded stays empty.
  if (selected) request.Loaded = FShown && FShown->Id == selected->Id ? *FShown : *selected;
  return request;
}

void TVrUiCredentialProfileDialog::TakeStoredAfterRefusal(const TVrCredentialProfileSaveRequest& request,
                                                          const TVrCredentialProfileResponse& response) {
  // Nothing is merged for a new profile, or when the refusal does not carry the same profile back;
  // the editor then stays exactly as typed.
  if (!request.Loaded || response.CredentialProfile.Id != request.Loaded->Id) return;
  TVrCredentialProfile shown;
  // Three versions meet here: as loaded, as edited, as now stored. If the person changed only the
  // notes and another window renamed the profile, the editor ends up with the person's notes and
  // the new name.
  TVrHostContract::ReadCredentialProfileJson(
      RebaseEditedMembers(TVrHostContract::CreateCredentialProfileJson(*request.Loaded),
                          TVrHostContract::CreateCredentialProfileJson(request.CredentialProfile),
                          TVrHostContract::CreateCredentialProfileJson(response.CredentialProfile),
                          VrCredentialProfileEditedMembers()),
      shown);
  // Read before BindEditor, which clears both key fields, and put back at the end so the person
  // need not type them again.
  const QString access = FAccessKeyEdit->text(), secret = FSecretKeyEdit->text();
  BindEditor(&shown);
  // BindEditor has just made the merged profile the baseline. It must be the stored one instead,
  // or the person's kept edits would count as unchanged in the next save.
  FShown = response.CredentialProfile;
  for (std::size_t i = 0; i < FCredentialProfiles.size(); ++i)
    if (FCredentialProfiles[i].Id == response.CredentialProfile.Id) {
      // The listed copy is replaced in place, so rows and vector stay aligned and the selection
      // does not move. Later checks and saves read this copy.
      FCredentialProfiles[i] = response.CredentialProfile;
      if (QListWidgetItem* row = FProfileListBox->item(static_cast<int>(i)))
        row->setText(Q(ProfileEntry(FCredentialProfiles[i])));
    }
  FAccessKeyEdit->setText(access);
  FSecretKeyEdit->setText(secret);
}

void TVrUiCredentialProfileDialog::HandleSave() {
  const TVrCredentialProfile* selected = CurrentCredentialProfile();
  if (EnvProviderChosen()) {
    if (TrimmedText(FAccessKeyEnvEdit).empty()) throw EError("Enter the access key environment variable name.");
    if (TrimmedText(FSecretKeyEnvEdit).empty()) throw EError("Enter the secret key environment variable name.");
  } else {
    // An empty key field is accepted only if the listed profile already has that key, so renaming
    // a profile with both keys needs no retyping. A new profile needs both.
    if (TrimmedText(FAccessKeyEdit).empty() && !(selected && selected->HasAccessKey))
      throw EError("Enter an access key for the stored-credential profile.");
    if (TrimmedText(FSecretKeyEdit).empty() && !(selected && selected->HasSecretKey))
      throw EError("Enter a secret key for the stored-credential profile.");
  }
  const TVrCredentialProfileSaveRequest request = BuildSaveRequest();
  const TVrCredentialProfileResponse response = FProfileFlow.SaveCredentialProfile(request);
  if (!response.Success) {
    // Runs before the error is raised, since both branches below throw; the message then appears
    // over an editor that already holds the merged values.
    TakeStoredAfterRefusal(request, response);
    if (IsTarvon()) RaiseRefusal(response);
    throw EError(ErrorLines(response));
  }
  // The memo keeps this message, while the status label is overwritten by the reload when that
  // succeeds.
  if (IsTarvon()) FResultMemo->setPlainText(Q(response.Message));
  FStatusLabel->setText(Q(response.Message));
  LoadCredentialProfiles();
}

// Unlike a save, this needs a selected profile and fresh input. One new key is enough: typing only
// a secret key passes the check, and the access key flag carries over from the base. An env-backed
// profile needs both names.
void TVrUiCredentialProfileDialog::HandleRotate() {
  const TVrCredentialProfile* selected = CurrentCredentialProfile();
  if (!selected) throw EError("Select a credential profile first.");
  if (IsTarvon()) {
    // Tarvon3 judges the profile as listed, and sends what the editor shows.
    if (selected->ProviderKind == TVrCredentialProviderKind::vcpkS3CompatibleEnv) {
      if (TrimmedText(FAccessKeyEnvEdit).empty() || TrimmedText(FSecretKeyEnvEdit).empty())
        throw EError("Type the access and secret environment variable names for the env-backed profile.");
    } else if (TrimmedText(FAccessKeyEdit).empty() && TrimmedText(FSecretKeyEdit).empty()) {
      throw EError("Type a new access key or secret key to rotate the selected profile.");
    }
    const TVrCredentialProfileSaveRequest request = BuildSaveRequest();
    const TVrCredentialProfileResponse response = FProfileFlow.SaveCredentialProfile(request);
    if (!response.Success) {
      TakeStoredAfterRefusal(request, response);
      RaiseRefusal(response);
    }
    // Cleared before the reload, so that the typed keys do not linger in the fields if the listing
    // fails and throws.
    FAccessKeyEdit->clear();
    FSecretKeyEdit->clear();
    FResultMemo->setPlainText(Q(response.Message));
    FStatusLabel->setText(Q(response.Message));
    LoadCredentialProfiles();
    return;
  }
  const bool env = EnvProviderChosen();
  if (env && (TrimmedText(FAccessKeyEnvEdit).empty() || TrimmedText(FSecretKeyEnvEdit).empty()))
    throw EError("Enter both environment variable names for the env-backed profile.");
  if (!env && TrimmedText(FAccessKeyEdit).empty() && TrimmedText(FSecretKeyEdit).empty())
    throw EError("Type a new access key or secret key to rotate the selected profile.");
  // The desk kind lays the editor over a fresh copy from the worker, so members without a control
  // are current and the active flag is kept as stored.
  const TVrCredentialProfileResponse loaded = FProfileFlow.LoadCredentialProfile(selected->Id);
  if (!loaded.Success) throw EError(loaded.Message);
  TVrCredentialProfileSaveRequest request;
  request.CredentialProfile = EditedProfile(loaded.CredentialProfile);
  // The baseline remains what the editor was filled from, not the copy just fetched; otherwise a
  // change made elsewhere in between would look like an edit by this person.
  request.Loaded = FShown && FShown->Id == selected->Id ? *FShown : *selected;
  const TVrCredentialProfileResponse response = FProfileFlow.SaveCredentialProfile(request);
  if (!response.Success) {
    TakeStoredAfterRefusal(request, response);
    throw EError(ErrorLines(response));
  }
  FAccessKeyEdit->clear();
  FSecretKeyEdit->clear();
  FStatusLabel->setText(Q(response.Message));
  LoadCredentialProfiles();
}

// Without a selection this does nothing, where rotating and checking health raise an error. On
// success the reload frees the vector that the selected pointer refers to, so nothing may use it
// afterwards.
void TVrUiCredentialProfileDialog::HandleDeactivate() {
  const TVrCredentialProfile* selected = CurrentCredentialProfile();
  if (!selected) return;
  const TVrCredentialProfileResponse response = FProfileFlow.DeleteCredentialProfile(selected->Id);
  if (!response.Success) throw EError(response.Message);
  if (IsTarvon()) FResultMemo->setPlainText(Q(response.Message));
  FStatusLabel->setText(Q(response.Message));
  LoadCredentialProfiles();
}

void TVrUiCredentialProfileDialog::HandleCheckHealth() {
  const TVrCredentialProfile* selected = CurrentCredentialProfile();
  if (!selected) throw EError("Select a credential profile first.");
  // Only the Id is sent, so the check concerns the profile as stored and not unsaved edits. The
  // response is rendered without testing Success, so a failed check shows its findings in the memo
  // instead of an error box.
  const TVrCredentialProfileHealthResponse response = FProfileFlow.CheckCredentialProfileHealth(selected->Id);
  RenderHealthResponse(response);
  FStatusLabel->setText(Q(response.Message));
}

void TVrUiCredentialProfileDialog::RenderHealthResponse(const TVrCredentialProfileHealthResponse& r) {
  std::vector<std::string> lines{"Profile: " + r.ProfileName,
                                 "Provider: " + r.ProviderKind,
                                 "Checked: " + r.CheckedUtc,
                                 "Ready: " + TrueFalse(r.IsReady),
                                 "Access key source: " + r.AccessKeySource,
                                 "Access key resolved: " + TrueFalse(r.AccessKeyResolved),
                                 "Secret key source: " + r.SecretKeySource,
                                 "Secret key resolved: " + TrueFalse(r.SecretKeyResolved),
                                 "",
                                 r.Summary};
  // Each section appears only when it has entries. One error and no warnings gives 13 lines: the
  // ten above, a blank, the heading and the error.
  if (!r.ValidationErrors.empty()) {
    lines.insert(lines.end(), {"", "Errors:"});
    lines.insert(lines.end(), r.ValidationErrors.begin(), r.ValidationErrors.end());
  }
  if (!r.Warnings.empty()) {
    lines.insert(lines.end(), {"", "Warnings:"});
    lines.insert(lines.end(), r.Warnings.begin(), r.Warnings.end());
  }
  FResultMemo->setPlainText(Q(Join(lines, "\n")));
}

void ShowVrUiCredentialProfileManagerDialog(QWidget* owner, const TVrWorkerClientOptions& workerOptions,
                                            TVrUiCredentialProfileDialogKind kind) {
  // If the first listing fails, the exception leaves this function before exec, so the caller has
  // to handle it. Later errors go to message boxes, as OnShowError is left unset.
  TVrUiCredentialProfileDialog dialog(workerOptions, owner, kind);
  dialog.exec();
}

}  // namespace tarvon::vr
