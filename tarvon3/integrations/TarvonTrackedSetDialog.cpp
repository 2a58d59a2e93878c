#include "TarvonTrackedSetDialog.h"

#include <QCheckBox>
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

#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/Strings.h"
#include "versioning/ui/VrUiCredentialProfileDialog.h"
#include "versioning/ui/VrUiText.h"

namespace tarvon::t3 {

using namespace vrui;

namespace {
const char* const kStoredHint = "Stored in VorrelWorker; type a new value to replace it";
}

TTarvonTrackedSetDialog::TTarvonTrackedSetDialog(QWidget* owner, const std::vector<std::string>& seedPaths)
    : QDialog(owner) {
  for (const std::string& path : seedPaths)
    if (!Trim(path).empty()) FSeedPaths.push_back(path);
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
  FNameEdit = NewEdit(editor, "Tracked set name");
  FDescriptionEdit = NewEdit(editor, "Description");
  FModeCombo = NewCombo(editor, {"single", "directory", "selection", "mixed"}, 2);
  FBranchEdit = NewEdit(editor, "Default branch", "main");
  FRespectGitIgnoreCheck = new QCheckBox("Respect .gitignore", editor);
  FAutoCheck = new QCheckBox("Auto-version enabled", editor);
  FStorageCombo = NewCombo(editor, {"local", "local_mirror"}, 0);
  FBackendCombo = NewCombo(editor, {"filesystem", "s3_compatible"}, 0);
  FProfileCombo = NewCombo(editor, {"(Inline credentials)"}, 0);
  auto* profileHelp = new QLabel(
      "Assign a stored credential profile here, or leave inline credentials selected. For environment-backed S3 "
      "profiles, use Open Credential Profile Manager and configure environment variable names there.",
      editor);
  profileHelp->setWordWrap(true);
  for (QWidget* w : std::initializer_list<QWidget*>{FNameEdit, FDescriptionEdit, FModeCombo, FBranchEdit,
                                                    FRespectGitIgnoreCheck, FAutoCheck, FStorageCombo, FBackendCombo,
                                                    FProfileCombo, profileHelp})
    e->addWidget(w);
  auto guard = [this](void (TTarvonTrackedSetDialog::*handler)()) {
    return [this, handler] {
      RunGuarded([&] { (this->*handler)(); },
                 [this](const std::string& message) {
                   if (OnShowError) OnShowError(message);
                   else QMessageBox::critical(this, "Tarvon3", Q(message));
                 });
    };
  };
  // Three to a row: five long captions in one row would widen the editor past the dialog.
  auto* profileButtons = new QGridLayout();
  const std::pair<const char*, void (TTarvonTrackedSetDialog::*)()> profileActions[] = {
      {"Reload Credential Profiles", &TTarvonTrackedSetDialog::HandleReloadProfiles},
      {"Save New Credential Profile", &TTarvonTrackedSetDialog::HandleSaveNewProfile},
      {"Rotate Selected Credential Profile", &TTarvonTrackedSetDialog::HandleRotateProfile},
      {"Deactivate Selected Credential Profile", &TTarvonTrackedSetDialog::HandleDeactivateProfile},
      {"Open Credential Profile Manager", &TTarvonTrackedSetDialog::HandleOpenProfileManager}};
  int index = 0;
  for (const auto& [caption, handler] : profileActions) {
    auto* button = new QPushButton(caption, editor);
    connect(button, &QPushButton::clicked, this, guard(handler));
    profileButtons->addWidget(button, index / 3, index % 3);
    ++index;
  }
  e->addLayout(profileButtons);
  FMirrorRootEdit = NewEdit(editor, "Remote mirror root");
  FS3EndpointEdit = NewEdit(editor, "S3 endpoint");
  FS3BucketEdit = NewEdit(editor, "S3 bucket");
  FS3RegionEdit = NewEdit(editor, "S3 region");
  FS3AccessKeyEdit = NewEdit(editor, "S3 access key");
  FS3SecretKeyEdit = NewEdit(editor, "S3 secret key");
  FS3SecretKeyEdit->setEchoMode(QLineEdit::Password);
  FS3KeyPrefixEdit = NewEdit(editor, "S3 key prefix (optional)");
  FDebounceEdit = NewEdit(editor, "Debounce seconds", "10");
  FMembersMemo = NewMemo(editor, false, false);
  FMembersMemo->setFixedHeight(180);
  FSnapshotVersionEdit = NewEdit(editor, "Snapshot version number");
  FSnapshotLabelEdit = NewEdit(editor, "Snapshot label");
  FSnapshotDescriptionMemo = NewMemo(editor, false, true);
  FSnapshotDescriptionMemo->setFixedHeight(72);
  for (QWidget* w : std::initializer_list<QWidget*>{FMirrorRootEdit, FS3EndpointEdit, FS3BucketEdit, FS3RegionEdit,
                                                    FS3AccessKeyEdit, FS3SecretKeyEdit, FS3KeyPrefixEdit,
                                                    FDebounceEdit, new QLabel("Members (one path per line)", editor),
                                                    FMembersMemo, FSnapshotVersionEdit, FSnapshotLabelEdit,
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
  scroll->setWidget(editor);
  body->addWidget(scroll, 1);
  FStatusLabel = new QLabel("Ready.", this);
  FStatusLabel->setContentsMargins(8, 0, 8, 0);
  root->addWidget(FStatusLabel);

  connect(reload, &QPushButton::clicked, this, guard(&TTarvonTrackedSetDialog::LoadTrackedSets));
  connect(fresh, &QPushButton::clicked, this, guard(&TTarvonTrackedSetDialog::HandleNewFromSelection));
  connect(FSetListBox, &QListWidget::currentRowChanged, this, [this, guard] {
    if (!FBinding) guard(&TTarvonTrackedSetDialog::HandleSelectionChange)();
  });

  LoadCredentialProfiles();
  LoadTrackedSets();
}

const vr::TVrTrackedSet* TTarvonTrackedSetDialog::CurrentTrackedSet() const {
  const int row = FSetListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FTrackedSets.size()) ? &FTrackedSets[row] : nullptr;
}

const vr::TVrCredentialProfile* TTarvonTrackedSetDialog::CurrentCredentialProfile() const {
  const int row = FProfileCombo->currentIndex() - 1;
  return row >= 0 && row < static_cast<int>(FCredentialProfiles.size()) ? &FCredentialProfiles[row] : nullptr;
}

void TTarvonTrackedSetDialog::RaiseRefusal(const vr::TVrResponseEnvelope& response) {
  FResultMemo->setPlainText(Q(Join(response.ValidationErrors, "\n")));
  throw EError(response.Message);
}

void TTarvonTrackedSetDialog::ShowResult(const std::string& message) {
  FResultMemo->setPlainText(Q(message));
  FStatusLabel->setText(Q(message));
}

void TTarvonTrackedSetDialog::LoadCredentialProfiles() {
  const vr::TVrCredentialProfileListResponse response = FFlow.ListCredentialProfiles();
  if (!response.Success) throw EError(response.Message);
  FCredentialProfiles = response.CredentialProfiles;
  FProfileCombo->clear();
  FProfileCombo->addItem("(Inline credentials)");
  for (const vr::TVrCredentialProfile& profile : FCredentialProfiles) FProfileCombo->addItem(Q(ProfileEntry(profile)));
  FProfileCombo->setCurrentIndex(0);
}

void TTarvonTrackedSetDialog::LoadTrackedSets() {
  const vr::TVrTrackedSetListResponse response = FFlow.ListTrackedSets();
  if (!response.Success) throw EError(response.Message);
  FBinding = true;
  FTrackedSets = response.TrackedSets;
  FSetListBox->clear();
  for (const vr::TVrTrackedSet& set : FTrackedSets)
    FSetListBox->addItem(Q(set.Name + " [" + vr::VrStoragePolicyToString(set.StoragePolicy) + "]"));
  if (!FTrackedSets.empty()) FSetListBox->setCurrentRow(0);
  FBinding = false;
  if (FTrackedSets.empty()) BindEditor(nullptr);
  else HandleSelectionChange();
  FStatusLabel->setText(Q(response.Message));
}

void TTarvonTrackedSetDialog::HandleSelectionChange() {
  const vr::TVrTrackedSet* selected = CurrentTrackedSet();
  if (!selected) {
    BindEditor(nullptr);
    return;
  }
  const vr::TVrTrackedSetResponse response = FFlow.LoadTrackedSet(selected->Id);
  if (!response.Success) throw EError(response.Message);
  BindEditor(&response.TrackedSet);
  FStatusLabel->setText(Q(response.Message));
}

void TTarvonTrackedSetDialog::BindEditor(const vr::TVrTrackedSet* set) {
  vr::TVrTrackedSet blank;
  blank.Mode = vr::TVrTrackedSetMode::vtsmSelection;
  blank.DefaultBranch = "main";
  blank.AutoVersionDebounceSec = 10;
  const vr::TVrTrackedSet& s = set ? *set : blank;
  FNameEdit->setText(Q(s.Name));
  FDescriptionEdit->setText(Q(s.Description));
  FModeCombo->setCurrentIndex(static_cast<int>(s.Mode));
  FBranchEdit->setText(Q(s.DefaultBranch));
  FRespectGitIgnoreCheck->setChecked(s.RespectGitIgnore);
  FAutoCheck->setChecked(s.AutoVersionEnabled);
  FStorageCombo->setCurrentIndex(static_cast<int>(s.StoragePolicy));
  // "none" has no row of its own and shows as a filesystem mirror.
  FBackendCombo->setCurrentIndex(s.RemoteBackendKind == vr::TVrRemoteBackendKind::vrbkS3Compatible ? 1 : 0);
  int profileRow = 0;
  for (std::size_t i = 0; i < FCredentialProfiles.size() && set; ++i)
    if (FCredentialProfiles[i].Id == s.CredentialProfileId) {
      profileRow = static_cast<int>(i) + 1;
      break;
    }
  FProfileCombo->setCurrentIndex(profileRow);
  FMirrorRootEdit->setText(Q(s.RemoteMirrorRoot));
  FS3EndpointEdit->setText(Q(s.S3Endpoint));
  FS3BucketEdit->setText(Q(s.S3Bucket));
  FS3RegionEdit->setText(Q(s.S3Region));
  FS3KeyPrefixEdit->setText(Q(s.S3KeyPrefix));
  FS3AccessKeyEdit->clear();
  FS3SecretKeyEdit->clear();
  FS3AccessKeyEdit->setPlaceholderText(s.HasS3AccessKey ? kStoredHint : "S3 access key");
  FS3SecretKeyEdit->setPlaceholderText(s.HasS3SecretKey ? kStoredHint : "S3 secret key");
  FDebounceEdit->setText(Q(Num(s.AutoVersionDebounceSec)));
  std::vector<std::string> members;
  if (set)
    for (const vr::TVrTrackedSetMember& member : s.Members) members.push_back(member.OriginalPath);
  else
    members = FSeedPaths;
  SetLines(FMembersMemo, members);
}

void TTarvonTrackedSetDialog::HandleNewFromSelection() {
  FBinding = true;
  FSetListBox->setCurrentRow(-1);
  FBinding = false;
  BindEditor(nullptr);
  FStatusLabel->setText("Editing a new tracked set seeded from the current selection.");
}

vr::TVrTrackedSetSaveRequest TTarvonTrackedSetDialog::BuildSaveRequest() const {
  vr::TVrTrackedSetSaveRequest request;
  if (const vr::TVrTrackedSet* selected = CurrentTrackedSet()) request.TrackedSet = *selected;
  vr::TVrTrackedSet& set = request.TrackedSet;
  set.Name = TrimmedText(FNameEdit);
  set.Description = TrimmedText(FDescriptionEdit);
  set.DefaultBranch = TrimmedText(FBranchEdit);
  set.Mode = FModeCombo->currentIndex() < 0 ? vr::TVrTrackedSetMode::vtsmSelection
                                            : static_cast<vr::TVrTrackedSetMode>(FModeCombo->currentIndex());
  set.RespectGitIgnore = FRespectGitIgnoreCheck->isChecked();
  set.AutoVersionEnabled = FAutoCheck->isChecked();
  bool ok = false;
  const int debounce = Q(TrimmedText(FDebounceEdit)).toInt(&ok);
  set.AutoVersionDebounceSec = ok ? debounce : 10;
  set.StoragePolicy = FStorageCombo->currentIndex() < 0
                          ? vr::TVrStoragePolicy::vrspLocal
                          : static_cast<vr::TVrStoragePolicy>(FStorageCombo->currentIndex());
  set.RemoteBackendKind = FBackendCombo->currentIndex() == 1 ? vr::TVrRemoteBackendKind::vrbkS3Compatible
                                                             : vr::TVrRemoteBackendKind::vrbkFilesystem;
  set.RemoteMirrorRoot = TrimmedText(FMirrorRootEdit);
  set.S3Endpoint = TrimmedText(FS3EndpointEdit);
  set.S3Bucket = TrimmedText(FS3BucketEdit);
  set.S3Region = TrimmedText(FS3RegionEdit);
  if (const vr::TVrCredentialProfile* profile = CurrentCredentialProfile()) {
    set.CredentialProfileId = profile->Id;
    set.CredentialProfileName = profile->ProfileName;
    set.S3AccessKey.clear();
    set.S3SecretKey.clear();
    set.HasS3AccessKey = false;
    set.HasS3SecretKey = false;
  } else {
    set.CredentialProfileId = 0;
    set.CredentialProfileName.clear();
    set.S3AccessKey = TrimmedText(FS3AccessKeyEdit);
    set.S3SecretKey = TrimmedText(FS3SecretKeyEdit);
    set.HasS3AccessKey = !set.S3AccessKey.empty() || set.HasS3AccessKey;
    set.HasS3SecretKey = !set.S3SecretKey.empty() || set.HasS3SecretKey;
  }
  set.S3KeyPrefix = TrimmedText(FS3KeyPrefixEdit);
  set.IsActive = true;
  set.Members.clear();
  for (const std::string& line : MemoLines(FMembersMemo)) {
    if (Trim(line).empty()) continue;
    vr::TVrTrackedSetMember member;
    member.OriginalPath = Trim(line);
    member.IncludeChildren = true;
    set.Members.push_back(member);
  }
  return request;
}

void TTarvonTrackedSetDialog::HandleSave() {
  const vr::TVrTrackedSetResponse response = FFlow.SaveTrackedSet(BuildSaveRequest());
  if (!response.Success) RaiseRefusal(response);
  ShowResult(response.Message);
  LoadTrackedSets();
}

void TTarvonTrackedSetDialog::HandleDeactivate() {
  const vr::TVrTrackedSet* selected = CurrentTrackedSet();
  if (!selected) return;
  const vr::TVrTrackedSetResponse response = FFlow.DeleteTrackedSet(selected->Id);
  if (!response.Success) throw EError(response.Message);
  ShowResult(response.Message);
  LoadTrackedSets();
}

void TTarvonTrackedSetDialog::HandleSnapshot() {
  const vr::TVrTrackedSet* selected = CurrentTrackedSet();
  if (!selected) return;
  vr::TVrTrackedSetVersionRequest request;
  request.TrackedSetId = selected->Id;
  request.BranchName = TrimmedText(FBranchEdit);
  request.VersionNumber = TrimmedText(FSnapshotVersionEdit);
  request.LabelText = TrimmedText(FSnapshotLabelEdit);
  request.DescriptionText = Trim(S(FSnapshotDescriptionMemo->toPlainText()));
  const vr::TVrVersionCreateResponse response = FFlow.CreateTrackedSetSnapshot(request);
  std::vector<std::string> lines{response.Message};
  lines.insert(lines.end(), response.ValidationErrors.begin(), response.ValidationErrors.end());
  SetLines(FResultMemo, lines);
  if (response.Success) FStatusLabel->setText("Tracked-set snapshot created.");
}

void TTarvonTrackedSetDialog::HandleReloadProfiles() {
  LoadCredentialProfiles();
  FStatusLabel->setText("Reloaded credential profiles.");
}

void TTarvonTrackedSetDialog::HandleSaveNewProfile() {
  std::string name;
  if (!OnAskProfileName(name)) return;
  const std::string accessKey = TrimmedText(FS3AccessKeyEdit), secretKey = TrimmedText(FS3SecretKeyEdit);
  if (accessKey.empty() || secretKey.empty())
    throw EError("Type a new access key and secret key before saving a credential profile.");
  vr::TVrCredentialProfileSaveRequest request;
  vr::TVrCredentialProfile& p = request.CredentialProfile;
  p.ProfileName = Trim(name);
  p.ProviderKind = vr::TVrCredentialProviderKind::vcpkS3Compatible;
  p.AccessKey = accessKey;
  p.SecretKey = secretKey;
  p.HasAccessKey = true;
  p.HasSecretKey = true;
  p.IsActive = true;
  const vr::TVrCredentialProfileResponse response = FFlow.SaveCredentialProfile(request);
  if (!response.Success) RaiseRefusal(response);
  ShowResult(response.Message);
  LoadCredentialProfiles();
}

void TTarvonTrackedSetDialog::HandleRotateProfile() {
  const vr::TVrCredentialProfile* profile = CurrentCredentialProfile();
  if (!profile) throw EError("Select a credential profile first.");
  const std::string accessKey = TrimmedText(FS3AccessKeyEdit), secretKey = TrimmedText(FS3SecretKeyEdit);
  if (accessKey.empty() && secretKey.empty())
    throw EError("Type a new access key or secret key to rotate the selected credential profile.");
  const vr::TVrCredentialProfileResponse loaded = FFlow.LoadCredentialProfile(profile->Id);
  if (!loaded.Success) throw EError(loaded.Message);
  vr::TVrCredentialProfileSaveRequest request;
  request.CredentialProfile = loaded.CredentialProfile;
  vr::TVrCredentialProfile& p = request.CredentialProfile;
  p.AccessKey = accessKey;
  p.HasAccessKey = !accessKey.empty() || loaded.CredentialProfile.HasAccessKey;
  p.SecretKey = secretKey;
  p.HasSecretKey = !secretKey.empty() || loaded.CredentialProfile.HasSecretKey;
  const vr::TVrCredentialProfileResponse response = FFlow.SaveCredentialProfile(request);
  if (!response.Success) RaiseRefusal(response);
  FS3AccessKeyEdit->clear();
  FS3SecretKeyEdit->clear();
  ShowResult(response.Message);
  LoadCredentialProfiles();
}

void TTarvonTrackedSetDialog::HandleDeactivateProfile() {
  const vr::TVrCredentialProfile* profile = CurrentCredentialProfile();
  if (!profile) return;
  const vr::TVrCredentialProfileResponse response = FFlow.DeleteCredentialProfile(profile->Id);
  if (!response.Success) throw EError(response.Message);
  ShowResult(response.Message);
  LoadCredentialProfiles();
}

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
