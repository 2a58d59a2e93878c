/*
 * Arranges the tracked-set window around a shared editor object and gives each button a small
 * handler that lets the editor do the work and then reports its answer. Handlers that save or
 * deactivate turn a refused answer into an EError; on success they show the message and reload the
 * list they changed. HandleSnapshot differs: it prints a refusal into the result memo instead of
 * raising it. Clicks and row changes pass through one guard that turns exceptions into an error
 * box, while the two loads at the end of the constructor run outside it. The seed paths are kept
 * for the dialog's whole life, because each new or reloaded view may need them again.
 */
#include "TarvonTrackedSetDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>
#include <utility>

#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/Strings.h"
#include "TarvonVorrelWorkerClient.h"
#include "versioning/ui/VrUiCredentialProfileDialog.h"
#include "versioning/ui/VrUiText.h"

namespace tarvon::t3 {

using namespace vrui;

namespace {
// A set named Docs is listed as "Docs [policy]", with the policy's own text between the brackets.
// The editor receives this function by address among its captions.
std::string TrackedSetRow(const vr::TVrTrackedSet& set) {
  return set.Name + " [" + vr::VrStoragePolicyToString(set.StoragePolicy) + "]";
}
}  // namespace

TTarvonTrackedSetDialog::TTarvonTrackedSetDialog(QWidget* owner, const std::vector<std::string>& seedPaths)
    : QDialog(owner) {
  // Blank seeds are dropped, but the others are kept untrimmed, since a file name may legally
  // begin or end with a space.
  for (const std::string& path : seedPaths)
    if (!Trim(path).empty()) FSeedPaths.push_back(path);
  // The name is overwritten even on cancel, so the caller has to go by the returned flag. OK with
  // nothing typed returns true and an empty name.
  OnAskProfileName = [this](std::string& name) {
    bool ok = false;
    const QString text = QInputDialog::getText(this, "Credential profile", "Profile name", QLineEdit::Normal, "", &ok);
    name = S(text);
    return ok;
  };
  OnShowCredentialProfileManager = [this] { ShowCredentialProfileManagerDialog(this); };
  setWindowTitle("Tracked Sets");
  resize(900, 680);
  setSizeGripEnabled(true);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 8);
  auto* body = new QHBoxLayout();
  root->addLayout(body, 1);

  auto* left = new QWidget(this);
  left->setFixedWidth(240);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(8, 8, 8, 8);
  leftLayout->addWidget(new QLabel("Tracked sets", left));
  FSetListBox = new QListWidget(left);
  leftLayout->addWidget(FSetListBox, 1);
  auto* strip = new QWidget(left);
  strip->setFixedHeight(72);
  auto* stripLayout = new QVBoxLayout(strip);
  stripLayout->setContentsMargins(0, 0, 0, 0);
  auto* reload = new QPushButton("Reload", strip);
  auto* fresh = new QPushButton("New From Selection", strip);
  stripLayout->addWidget(reload);
  stripLayout->addWidget(fresh);
  stripLayout->addStretch(1);
  leftLayout->addWidget(strip);
  body->addWidget(left);

  auto* editor = new QWidget(this);
  auto* e = new QVBoxLayout(editor);
  e->setContentsMargins(8, 8, 8, 8);
  e->setSpacing(4);
  // The list box has to exist by now because the editor is handed it. The editor's other controls
  // are placed into this layout by the loops further down.
  FEditor = std::make_unique<vr::TVrUiTrackedSetEditor>(
      editor,
      vr::TVrUiTrackedSetCaptions{"Respect .gitignore", "Auto-version enabled", "Remote mirror root", "S3 endpoint",
                                  "S3 bucket", "Debounce seconds", &TrackedSetRow},
      TarvonWorkerClientOptions(), FSetListBox);
  auto* profileHelp = new QLabel(
      "Assign a stored credential profile here, or leave inline credentials selected. For environment-backed S3 "
      "profiles, use Open Credential Profile Manager and configure environment variable names there.",
      editor);
  profileHelp->setWordWrap(true);
  for (QWidget* w : FEditor->SetControls()) e->addWidget(w);
  e->addWidget(FEditor->FProfileCombo);
  e->addWidget(profileHelp);
  // Takes a member function pointer, so that one wrapper serves the button tables, the two list
  // buttons and the row change. What a handler throws ends here instead of passing through Qt's
  // signal delivery.
  auto guard = [this](void (TTarvonTrackedSetDialog::*handler)()) {
    return [this, handler] {
      RunGuarded([&] { (this->*handler)(); },
                 [this](const std::string& message) {
                   if (OnShowError) OnShowError(message);
                   else
                     ShowMessageBox(this, QMessageBox::Critical, "Tarvon3", message);
                 });
    };
  };
  // Three to a row: five long captions in one row would widen the editor past the dialog.
  auto* profileButtons = new QGridLayout();
  // The order of this table sets both the grid position and the tab order of the buttons.
  const std::pair<const char*, void (TTarvonTrackedSetDialog::*)()> profileActions[] = {
      {"Reload Credential Profiles", &TTarvonTrackedSetDialog::HandleReloadProfiles},
      {"Save New Credential Profile", &TTarvonTrackedSetDialog::HandleSaveNewProfile},
      {"Rotate Selected Credential Profile", &TTarvonTrackedSetDialog::HandleRotateProfile},
      {"Deactivate Selected Credential Profile", &TTarvonTrackedSetDialog::HandleDeactivateProfile},
      {"Open Credential Profile Manager", &TTarvonTrackedSetDialog::HandleOpenProfileManager}};
  int index = 0;
  // Tab reaches the profile buttons straight after the profile they act on.
  QWidget* tabBefore = FEditor->FProfileCombo;
  for (const auto& [caption, handler] : profileActions) {
    auto* button = new QPushButton(caption, editor);
    // std::exchange returns the previous widget and stores this button for the next round, so the
    // chain runs from the profile combo to the first button, from the first to the second, and so
    // on.
    QWidget::setTabOrder(std::exchange(tabBefore, button), button);
    connect(button, &QPushButton::clicked, this, guard(handler));
    // Integer division gives the row and the remainder the column: buttons 0 to 2 fill row 0, and
    // buttons 3 and 4 take columns 0 and 1 of row 1.
    profileButtons->addWidget(button, index / 3, index % 3);
    ++index;
  }
  e->addLayout(profileButtons);
  FEditor->FMembersMemo->setFixedHeight(180);
  FSnapshotVersionEdit = NewEdit(editor, "Snapshot version number");
  FSnapshotLabelEdit = NewEdit(editor, "Snapshot label");
  FSnapshotDescriptionMemo = NewMemo(editor, false, true);
  FSnapshotDescriptionMemo->setFixedHeight(72);
  for (QWidget* w : FEditor->MirrorControls()) e->addWidget(w);
  for (QWidget* w : std::initializer_list<QWidget*>{new QLabel("Members (one path per line)", editor),
                                                    FEditor->FMembersMemo, FSnapshotVersionEdit, FSnapshotLabelEdit,
                                                    FSnapshotDescriptionMemo})
    e->addWidget(w);
  auto* actions = new QHBoxLayout();
  actions->addStretch(1);
  const std::pair<const char*, void (TTarvonTrackedSetDialog::*)()> setActions[] = {
      {"Snapshot", &TTarvonTrackedSetDialog::HandleSnapshot},
      {"Deactivate", &TTarvonTrackedSetDialog::HandleDeactivate},
      {"Save", &TTarvonTrackedSetDialog::HandleSave}};
  for (const auto& [caption, handler] : setActions) {
    auto* button = new QPushButton(caption, editor);
    button->setFixedWidth(96);
    connect(button, &QPushButton::clicked, this, guard(handler));
    actions->addWidget(button);
  }
  e->addLayout(actions);
  FResultMemo = NewMemo(editor, true, false, "Tracked-set host results will appear here.");
  FResultMemo->setMinimumHeight(120);
  e->addWidget(FResultMemo, 1);
  // The editor is taller than the dialog; it scrolls rather than growing the dialog off the screen.
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Comes after the editor's layout has been set, as Qt requires for a scroll area's widget; the
  // scroll area owns the editor from here on.
  scroll->setWidget(editor);
  body->addWidget(scroll, 1);
  FStatusLabel = new QLabel("Ready.", this);
  FStatusLabel->setContentsMargins(8, 0, 8, 0);
  root->addWidget(FStatusLabel);

  connect(reload, &QPushButton::clicked, this, guard(&TTarvonTrackedSetDialog::LoadTrackedSets));
  connect(fresh, &QPushButton::clicked, this, guard(&TTarvonTrackedSetDialog::HandleNewFromSelection));
  // Row changes that arrive while the editor reports Binding() are ignored; the others load the
  // set through HandleSelectionChange. The guard is captured by value because it is a local of the
  // constructor.
  connect(FSetListBox, &QListWidget::currentRowChanged, this, [this, guard] {
    if (!FEditor->Binding()) guard(&TTarvonTrackedSetDialog::HandleSelectionChange)();
  });

  // The profiles are asked for before the sets, because LoadTrackedSets goes on to show a set
  // straight away.
  LoadCredentialProfiles();
  LoadTrackedSets();
}

// The memo is filled before the throw because the error box gets only the message. Without
// validation errors the joined text is empty and the memo is cleared. Callers rely on this never
// returning: the code after their call treats the response as a success.
void TTarvonTrackedSetDialog::RaiseRefusal(const vr::TVrResponseEnvelope& response) {
  FResultMemo->setPlainText(Q(Join(response.ValidationErrors, "\n")));
  throw EError(response.Message);
}

// Writes the message to both places because a reload that follows replaces the status line with
// its own message; the memo keeps the answer to the action itself.
void TTarvonTrackedSetDialog::ShowResult(const std::string& message) {
  FResultMemo->setPlainText(Q(message));
  FStatusLabel->setText(Q(message));
}

// Leaves the status line alone on success, so a caller such as HandleSaveNewProfile keeps its own
// message there.
void TTarvonTrackedSetDialog::LoadCredentialProfiles() {
  const vr::TVrCredentialProfileListResponse response = FEditor->LoadCredentialProfiles();
  if (!response.Success) throw EError(response.Message);
}

// With no sets listed, the editor is bound to no set and offered the seed paths; otherwise the
// highlighted set is shown. The list's message is written last and so replaces the one
// HandleSelectionChange has just set. If that call throws, the status line is not updated.
void TTarvonTrackedSetDialog::LoadTrackedSets() {
  const vr::TVrTrackedSetListResponse response = FEditor->LoadSets();
  if (!response.Success) throw EError(response.Message);
  if (FEditor->ListedSets().empty()) FEditor->Bind(nullptr, FSeedPaths);
  else HandleSelectionChange();
  FStatusLabel->setText(Q(response.Message));
}

// An empty answer means there is no response to report, so the status line stays as it is.
void TTarvonTrackedSetDialog::HandleSelectionChange() {
  const std::optional<vr::TVrTrackedSetResponse> response = FEditor->ShowHighlighted(FSeedPaths);
  if (!response) return;
  if (!response->Success) throw EError(response->Message);
  FStatusLabel->setText(Q(response->Message));
}

void TTarvonTrackedSetDialog::HandleNewFromSelection() {
  FEditor->ShowNew(FSeedPaths);
  FStatusLabel->setText("Editing a new tracked set seeded from the current selection.");
}

// A refusal throws before the reload, so LoadTrackedSets does not run over the fields the person
// was editing.
void TTarvonTrackedSetDialog::HandleSave() {
  const vr::TVrTrackedSetResponse response = FEditor->Save();
  if (!response.Success) RaiseRefusal(response);
  ShowResult(response.Message);
  LoadTrackedSets();
}

// Has three endings: no response leaves everything as it is, a refusal is raised, and a success is
// shown and followed by a reload of the list.
void TTarvonTrackedSetDialog::HandleDeactivate() {
  const std::optional<vr::TVrTrackedSetResponse> response = FEditor->DeactivateShown();
  if (!response) return;
  if (!response->Success) throw EError(response->Message);
  ShowResult(response->Message);
  LoadTrackedSets();
}

// The response lines go to the memo whether or not the version was made. Only a success changes
// the status line, so after a refusal it still shows its earlier text.
void TTarvonTrackedSetDialog::HandleSnapshot() {
  const std::optional<vr::TVrVersionCreateResponse> response = FEditor->VersionShown(
      FEditor->FBranchEdit, FSnapshotVersionEdit, FSnapshotLabelEdit, FSnapshotDescriptionMemo);
  if (!response) return;
  SetLines(FResultMemo, ResponseLines(*response));
  if (response->Success) FStatusLabel->setText("Tracked-set snapshot created.");
}

void TTarvonTrackedSetDialog::HandleReloadProfiles() {
  LoadCredentialProfiles();
  FStatusLabel->setText("Reloaded credential profiles.");
}

// A new profile needs both keys: typing only the access key is refused. HandleRotateProfile is
// content with either one.
void TTarvonTrackedSetDialog::HandleSaveNewProfile() {
  std::string name;
  if (!OnAskProfileName(name)) return;
  if (!FEditor->AccessKeyTyped() || !FEditor->SecretKeyTyped())
    throw EError("Type a new access key and secret key before saving a credential profile.");
  const vr::TVrCredentialProfileResponse response = FEditor->SaveNewCredentialProfile(name);
  if (!response.Success) RaiseRefusal(response);
  ShowResult(response.Message);
  LoadCredentialProfiles();
}

// Checks the selection and the typed keys before anything is sent. The chosen profile is then
// loaded, and that record is handed to the save, so the rotation starts from what the worker has
// just returned; a failed load ends it without a save.
void TTarvonTrackedSetDialog::HandleRotateProfile() {
  if (!FEditor->CurrentCredentialProfile()) throw EError("Select a credential profile first.");
  if (!FEditor->AccessKeyTyped() && !FEditor->SecretKeyTyped())
    throw EError("Type a new access key or secret key to rotate the selected credential profile.");
  const vr::TVrCredentialProfileResponse loaded = FEditor->LoadChosenCredentialProfile();
  if (!loaded.Success) throw EError(loaded.Message);
  const vr::TVrCredentialProfileResponse response = FEditor->SaveRotatedCredentialProfile(loaded.CredentialProfile);
  if (!response.Success) RaiseRefusal(response);
  ShowResult(response.Message);
  LoadCredentialProfiles();
}

// Reloads only the profiles; the set list and the fields of the shown set are not read again.
void TTarvonTrackedSetDialog::HandleDeactivateProfile() {
  const std::optional<vr::TVrCredentialProfileResponse> response = FEditor->DeactivateChosenCredentialProfile();
  if (!response) return;
  if (!response->Success) throw EError(response->Message);
  ShowResult(response->Message);
  LoadCredentialProfiles();
}

// The profiles are read again whenever the manager returns, because nothing tells this dialog
// whether any were changed there.
void TTarvonTrackedSetDialog::HandleOpenProfileManager() {
  OnShowCredentialProfileManager();
  LoadCredentialProfiles();
}

void ShowTrackedSetManagerDialog(QWidget* owner, const std::vector<std::string>& seedPaths) {
  TTarvonTrackedSetDialog dialog(owner, seedPaths);
  dialog.exec();
}

void ShowCredentialProfileManagerDialog(QWidget* owner) {
  vr::ShowVrUiCredentialProfileManagerDialog(owner, TarvonWorkerClientOptions(),
                                             vr::TVrUiCredentialProfileDialogKind::Tarvon);
}

}  // namespace tarvon::t3
