/*
 * Shows a tracked set in a window's controls, reads it back and runs the worker commands on it.
 * LoadSets fills the list, ShowHighlighted fetches one set and Bind writes it to the controls;
 * Save sends what BuildSaveRequest reads back. FShown is what ties these together: saving,
 * deactivating and versioning act on it and not on the list's highlight, which can differ.
 * Credential profiles have to be listed before a set that uses one is bound, because an unlisted
 * profile shows as inline credentials and a save would then drop the link.
 */
#include "VrUiTrackedSetEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include "base/PathFields.h"
#include "base/EditMerge.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "VrUiText.h"
#include "base/WindowCloseHold.h"
#include "versioning/sharedcore/VrTrackedSetService.h"

namespace tarvon::vr {

using namespace vrui;

namespace {
// This entry is always row 0 of the profile combo, so profile i of the list stands at row i + 1.
const char* const kInlineCredentials = "(Inline credentials)";

// The request that versions a stored set with the fields a window asks for it.
TVrTrackedSetVersionRequest TrackedSetVersionRequest(std::int64_t trackedSetId, const QLineEdit* branch,
                                                     const QLineEdit* version, const QLineEdit* label,
                                                     const QPlainTextEdit* description) {
  TVrTrackedSetVersionRequest request;
  request.TrackedSetId = trackedSetId;
  request.BranchName = TrimmedText(branch);
  request.VersionNumber = TrimmedText(version);
  request.LabelText = TrimmedText(label);
  // Only the outer ends are trimmed; line breaks inside the description stay.
  request.DescriptionText = Trim(S(description->toPlainText()));
  return request;
}
}  // namespace

TVrUiTrackedSetEditor::TVrUiTrackedSetEditor(QWidget* parent, const TVrUiTrackedSetCaptions& captions,
                                             const TVrWorkerClientOptions& workerOptions, QListWidget* setList)
    : FWorkerOptions(workerOptions), FRowText(captions.RowText), FSetListBox(setList) {
  // The controls are owned by parent through Qt; the editor only keeps plain pointers to them.
  FNameEdit = NewEdit(parent, "Tracked set name");
  FDescriptionEdit = NewEdit(parent, "Description");
  // Bind casts the set's mode to a row and BuildSaveRequest casts the row back, so these items
  // must stay in the order of the enum's values. Row 2, "selection", is the starting choice.
  FModeCombo = NewCombo(parent, {"single", "directory", "selection", "mixed"}, 2);
  FBranchEdit = NewEdit(parent, "Default branch", "main");
  FRespectGitIgnoreCheck = new QCheckBox(captions.RespectGitIgnore, parent);
  FAutoCheck = new QCheckBox(captions.AutoVersion, parent);
  // The row is cast to and from TVrStoragePolicy, so this order is tied to that enum as well.
  FStorageCombo = NewCombo(parent, {"local", "local_mirror"}, 0);
  // These rows are not cast: Bind and BuildSaveRequest both spell out that row 1 is the
  // S3-compatible backend, so a reorder must change both.
  FBackendCombo = NewCombo(parent, {"filesystem", "s3_compatible"}, 0);
  FProfileCombo = NewCombo(parent, {kInlineCredentials}, 0);
  FMirrorRootEdit = NewEdit(parent, captions.MirrorRoot);
  FS3EndpointEdit = NewEdit(parent, captions.S3Endpoint);
  FS3BucketEdit = NewEdit(parent, captions.S3Bucket);
  FS3RegionEdit = NewEdit(parent, "S3 region");
  FS3AccessKeyEdit = NewEdit(parent, "S3 access key");
  FS3SecretKeyEdit = NewEdit(parent, "S3 secret key");
  // Password mode hides the typed characters on screen only; text() still returns them for the
  // request.
  FS3SecretKeyEdit->setEchoMode(QLineEdit::Password);
  FS3KeyPrefixEdit = NewEdit(parent, "S3 key prefix (optional)");
  FDebounceEdit = NewEdit(parent, captions.Debounce, "10");
  FMembersMemo = NewMemo(parent, false, false);
}

TVrUiTrackedSetEditor::~TVrUiTrackedSetEditor() = default;

const TVrUiSnapshotFlow& TVrUiTrackedSetEditor::Flow() const {
  // The options are kept from construction so that the flow can be made late; every later call
  // gets the same one.
  if (!FFlow) FFlow = std::make_unique<TVrUiSnapshotFlow>(FWorkerOptions);
  return *FFlow;
}

TVrTrackedSetListResponse TVrUiTrackedSetEditor::LoadSets() {
  TVrTrackedSetListResponse response = Flow().ListTrackedSets();
  // A refused listing returns before anything is touched, so the old rows and FListedSets still
  // match.
  if (!response.Success) return response;
  // Clearing, filling and highlighting can each fire the list's row signals at once, so the flag
  // has to cover all of them.
  FBinding = true;
  // Row n of the list box is element n of this vector; HighlightedSet and FindListedSet rely on
  // that, so both are replaced together.
  FListedSets = response.TrackedSets;
  FSetListBox->clear();
  for (const TVrTrackedSet& set : FListedSets) FSetListBox->addItem(Q(FRowText(set)));
  if (!FListedSets.empty()) FSetListBox->setCurrentRow(0);
  FBinding = false;
  return response;
}

const TVrTrackedSet* TVrUiTrackedSetEditor::HighlightedSet() const {
  const int row = FSetListBox->currentRow();
  // The row is -1 when nothing is highlighted. The pointer leads into FListedSets and is good only
  // until LoadSets replaces that vector.
  return row >= 0 && row < static_cast<int>(FListedSets.size()) ? &FListedSets[row] : nullptr;
}

int TVrUiTrackedSetEditor::FindListedSet(std::int64_t id) const {
  for (std::size_t i = 0; i < FListedSets.size(); ++i)
    if (FListedSets[i].Id == id) return static_cast<int>(i);
  return -1;
}

std::optional<TVrTrackedSetResponse> TVrUiTrackedSetEditor::ShowHighlighted(
    const std::vector<std::string>& newMembers) {
  const TVrTrackedSet* set = HighlightedSet();
  if (!set) {
    Bind(nullptr, newMembers);
    return std::nullopt;
  }
  // The set is fetched by id instead of taken from the listed copy, so the controls start from
  // what is stored now.
  TVrTrackedSetResponse response = Flow().LoadTrackedSet(set->Id);
  if (response.Success) Bind(&response.TrackedSet);
  return response;
}

void TVrUiTrackedSetEditor::ShowNew(const std::vector<std::string>& newMembers) {
  // The flag is lowered again before Bind; it is needed only while the highlight moves, which
  // would otherwise look like the person's own choice.
  FBinding = true;
  FSetListBox->setCurrentRow(-1);
  FBinding = false;
  Bind(nullptr, newMembers);
}

std::vector<QWidget*> TVrUiTrackedSetEditor::SetControls() const {
  return {FNameEdit, FDescriptionEdit, FModeCombo, FBranchEdit, FRespectGitIgnoreCheck, FAutoCheck, FStorageCombo,
          FBackendCombo};
}

std::vector<QWidget*> TVrUiTrackedSetEditor::MirrorControls() const {
  return {FMirrorRootEdit,  FS3EndpointEdit,  FS3BucketEdit,    FS3RegionEdit,
          FS3AccessKeyEdit, FS3SecretKeyEdit, FS3KeyPrefixEdit, FDebounceEdit};
}

void TVrUiTrackedSetEditor::Bind(const TVrTrackedSet* set, const std::vector<std::string>& newMembers) {
  // A default-made record supplies the values for a new set, so the lines below need no second
  // branch.
  static const TVrTrackedSet kNew;
  const TVrTrackedSet& s = set ? *set : kNew;
  // The whole record is kept, including values that no control shows, such as the id;
  // BuildSaveRequest starts from this copy.
  if (set) FShown = *set;
  else FShown.reset();
  FNameEdit->setText(Q(s.Name));
  FDescriptionEdit->setText(Q(s.Description));
  FModeCombo->setCurrentIndex(static_cast<int>(s.Mode));
  FBranchEdit->setText(Q(s.DefaultBranch));
  FRespectGitIgnoreCheck->setChecked(s.RespectGitIgnore);
  FAutoCheck->setChecked(s.AutoVersionEnabled);
  FStorageCombo->setCurrentIndex(static_cast<int>(s.StoragePolicy));
  // "none" has no row of its own and shows as a filesystem mirror.
  FBackendCombo->setCurrentIndex(s.RemoteBackendKind == TVrRemoteBackendKind::vrbkS3Compatible ? 1 : 0);
  // An id of 0, or one not among the listed profiles, selects the inline entry.
  SelectCredentialProfile(s.CredentialProfileId);
  SetPathText(FMirrorRootEdit, s.RemoteMirrorRoot);
  FS3EndpointEdit->setText(Q(s.S3Endpoint));
  FS3BucketEdit->setText(Q(s.S3Bucket));
  FS3RegionEdit->setText(Q(s.S3Region));
  FS3KeyPrefixEdit->setText(Q(s.S3KeyPrefix));
  ClearTypedKeys();
  // The hint is the only sign that a key is stored, since the field itself is empty either way.
  FS3AccessKeyEdit->setPlaceholderText(s.HasS3AccessKey ? kStoredHint : "S3 access key");
  FS3SecretKeyEdit->setPlaceholderText(s.HasS3SecretKey ? kStoredHint : "S3 secret key");
  FDebounceEdit->setText(Q(Num(s.AutoVersionDebounceSec)));
  std::vector<std::string> members;
  for (const TVrTrackedSetMember& member : s.Members) members.push_back(member.OriginalPath);
  // newMembers counts only for a new set; a stored set shows its own member paths.
  SetPathLines(FMembersMemo, set ? members : newMembers);
}

TVrTrackedSetSaveRequest TVrUiTrackedSetEditor::BuildSaveRequest() const {
  TVrTrackedSetSaveRequest request;
  // Starting from the shown set carries over what no control holds. A new set starts from the
  // request's defaults and has no Loaded part.
  if (FShown) request.TrackedSet = *FShown;
  // The worker puts only what the controls changed onto the set as stored.
  if (FShown && FShown->Id >= 1) request.Loaded = *FShown;
  TVrTrackedSet& set = request.TrackedSet;
  set.Name = TrimmedText(FNameEdit);
  set.Description = TrimmedText(FDescriptionEdit);
  // A combo box with no row chosen reports -1, which must not be cast to the enum.
  set.Mode = FModeCombo->currentIndex() < 0 ? TVrTrackedSetMode::vtsmSelection
                                            : static_cast<TVrTrackedSetMode>(FModeCombo->currentIndex());
  set.DefaultBranch = TrimmedText(FBranchEdit);
  set.RespectGitIgnore = FRespectGitIgnoreCheck->isChecked();
  set.AutoVersionEnabled = FAutoCheck->isChecked();
  bool ok = false;
  const QString debounceText = Q(TrimmedText(FDebounceEdit));
  const int debounce = debounceText.toInt(&ok);
  // A number the field cannot hold (2147483648, 1e300, 2.5) is not the
  // default the person meant; a text that is no number at all still is.
  bool isNumber = false;
  debounceText.toDouble(&isNumber);
  if (!ok && isNumber)
    throw EError("Auto-version debounce must be a whole number of seconds from 0 to 2147483647: " +
                 TrimmedText(FDebounceEdit));
  set.AutoVersionDebounceSec = ok ? debounce : 10;
  set.StoragePolicy = FStorageCombo->currentIndex() < 0
                          ? TVrStoragePolicy::vrspLocal
                          : static_cast<TVrStoragePolicy>(FStorageCombo->currentIndex());
  // Any index other than 1, including -1, gives the filesystem backend.
  set.RemoteBackendKind = FBackendCombo->currentIndex() == 1 ? TVrRemoteBackendKind::vrbkS3Compatible
                                                             : TVrRemoteBackendKind::vrbkFilesystem;
  set.RemoteMirrorRoot = TypedRootPath(FMirrorRootEdit);
  set.S3Endpoint = TrimmedText(FS3EndpointEdit);
  set.S3Bucket = TrimmedText(FS3BucketEdit);
  set.S3Region = TrimmedText(FS3RegionEdit);
  if (const TVrCredentialProfile* profile = CurrentCredentialProfile()) {
    set.CredentialProfileId = profile->Id;
    set.CredentialProfileName = profile->ProfileName;
    // The copy may still carry the set's own key flags, so these are cleared along with the keys;
    // otherwise the set would claim keys beside its profile.
    set.S3AccessKey.clear();
    set.S3SecretKey.clear();
    set.HasS3AccessKey = false;
    set.HasS3SecretKey = false;
  } else {
    set.CredentialProfileId = 0;
    set.CredentialProfileName.clear();
    set.S3AccessKey = TrimmedText(FS3AccessKeyEdit);
    set.S3SecretKey = TrimmedText(FS3SecretKeyEdit);
    // The flag on the right comes from the shown set. With a stored key and an empty field, the
    // request has an empty key and a true flag, which means keep the stored one.
    set.HasS3AccessKey = !set.S3AccessKey.empty() || set.HasS3AccessKey;
    set.HasS3SecretKey = !set.S3SecretKey.empty() || set.HasS3SecretKey;
  }
  set.S3KeyPrefix = TrimmedText(FS3KeyPrefixEdit);
  set.IsActive = true;
  // Members copied from the shown set go first, or the memo's paths would be added behind them and
  // a removed line would come back.
  set.Members.clear();
  for (const std::string& path : PathLines(FMembersMemo)) {
    if (path.empty()) continue;
    TVrTrackedSetMember& member = set.AddMember();
    member.OriginalPath = path;
    member.IncludeChildren = true;
  }
  return request;
}

TVrTrackedSetResponse TVrUiTrackedSetEditor::Save() {
  // This can throw over the debounce, and does so before the worker is called.
  const TVrTrackedSetSaveRequest request = BuildSaveRequest();
  TVrTrackedSetResponse response = Flow().SaveTrackedSet(request);
  if (response.Success) {
    // Only FShown moves on; the controls are not written again and keep what was typed.
    StandFor(response.TrackedSet);
  } else if (request.Loaded && response.TrackedSet.Id == request.Loaded->Id) {
    // Refused for another window's change, which came back: the controls the
    // person changed keep it, the others show the set as stored, which the
    // editor stands for now, so a save made again replaces what was named.
    TVrTrackedSet shown;
    // The merge takes the set as loaded, as edited and as now stored. If the person renamed "A" to
    // "B" while another window changed the branch from "main" to "dev", shown has the name "B" and
    // the branch "dev".
    TVrHostContract::ReadTrackedSetJson(RebaseEditedMembers(TVrHostContract::CreateTrackedSetJson(*request.Loaded),
                                                            TVrHostContract::CreateTrackedSetJson(request.TrackedSet),
                                                            TVrHostContract::CreateTrackedSetJson(response.TrackedSet),
                                                            VrTrackedSetEditedMembers()),
                                        shown);
    // Bind empties both key fields, so the typed keys are taken out first and put back afterwards.
    const QString access = FS3AccessKeyEdit->text(), secret = FS3SecretKeyEdit->text();
    Bind(&shown);
    // Must follow Bind, which has just made FShown the merged set. With the stored set in its
    // place, the next save sends that as Loaded, and the person's edits still count as changes
    // against it.
    StandFor(response.TrackedSet);
    FS3AccessKeyEdit->setText(access);
    FS3SecretKeyEdit->setText(secret);
  }
  return response;
}

std::optional<TVrTrackedSetResponse> TVrUiTrackedSetEditor::DeactivateShown() {
  // An id of 0 or less means the set was never stored, so there is nothing to deactivate.
  if (!FShown || FShown->Id <= 0) return std::nullopt;
  // FShown and the list stay as they are; the window decides what to show next.
  return Flow().DeleteTrackedSet(FShown->Id);
}

std::optional<TVrVersionCreateResponse> TVrUiTrackedSetEditor::VersionShown(const QLineEdit* branch,
                                                                          const QLineEdit* version,
                                                                          const QLineEdit* label,
                                                                          const QPlainTextEdit* description) {
  if (!FShown || FShown->Id <= 0) return std::nullopt;
  // The fields are read before the run starts, so typing in the live window cannot alter the
  // request being carried out.
  const TVrTrackedSetVersionRequest request = TrackedSetVersionRequest(FShown->Id, branch, version, label, description);
  // Fetched here because the first call to Flow creates the object; the work passed on then only
  // uses it.
  const TVrUiSnapshotFlow& flow = Flow();
  // The window stays live meanwhile (its caller holds its close).
  return RunBesideWindow(FSetListBox->window(), [&] { return flow.CreateTrackedSetSnapshot(request); });
}

void TVrUiTrackedSetEditor::SetCredentialProfiles(const std::vector<TVrCredentialProfile>& profiles) {
  const TVrCredentialProfile* chosen = CurrentCredentialProfile();
  // The id is kept, not the pointer, because replacing FCredentialProfiles below leaves the
  // pointer dangling.
  const std::int64_t chosenId = chosen ? chosen->Id : 0;
  FCredentialProfiles = profiles;
  FProfileCombo->clear();
  // clear() removed this entry too, and it has to come back first to hold row 0.
  FProfileCombo->addItem(kInlineCredentials);
  for (const TVrCredentialProfile& profile : FCredentialProfiles) FProfileCombo->addItem(Q(ProfileEntry(profile)));
  SelectCredentialProfile(chosenId);
}

void TVrUiTrackedSetEditor::SelectCredentialProfile(std::int64_t id) {
  // Entry 0 stands unless a listed profile matches; a match at index 2 selects row 3.
  int entry = 0;
  for (std::size_t i = 0; i < FCredentialProfiles.size(); ++i)
    if (id > 0 && FCredentialProfiles[i].Id == id) entry = static_cast<int>(i) + 1;
  FProfileCombo->setCurrentIndex(entry);
}

const TVrCredentialProfile* TVrUiTrackedSetEditor::CurrentCredentialProfile() const {
  const int entry = FProfileCombo->currentIndex();
  // Undoes the shift by one: row 1 is profile 0, while row 0 and -1 give null. The pointer lasts
  // until SetCredentialProfiles runs again.
  return entry >= 1 && entry <= static_cast<int>(FCredentialProfiles.size()) ? &FCredentialProfiles[entry - 1]
                                                                              : nullptr;
}

// Trimmed just as the requests trim it, so a field holding only spaces counts as not typed.
bool TVrUiTrackedSetEditor::AccessKeyTyped() const { return !TrimmedText(FS3AccessKeyEdit).empty(); }
bool TVrUiTrackedSetEditor::SecretKeyTyped() const { return !TrimmedText(FS3SecretKeyEdit).empty(); }

void TVrUiTrackedSetEditor::ClearTypedKeys() {
  FS3AccessKeyEdit->clear();
  FS3SecretKeyEdit->clear();
}

TVrCredentialProfileListResponse TVrUiTrackedSetEditor::LoadCredentialProfiles() {
  TVrCredentialProfileListResponse response = Flow().ListCredentialProfiles();
  if (response.Success) SetCredentialProfiles(response.CredentialProfiles);
  return response;
}

TVrCredentialProfileResponse TVrUiTrackedSetEditor::SaveNewCredentialProfile(const std::string& name) const {
  // Unlike a rotation, this leaves the typed keys in their fields, even on success.
  return Flow().SaveCredentialProfile(NewCredentialProfileRequest(name));
}

TVrCredentialProfileResponse TVrUiTrackedSetEditor::LoadChosenCredentialProfile() const {
  return Flow().LoadCredentialProfile(CurrentCredentialProfile()->Id);
}

TVrCredentialProfileResponse TVrUiTrackedSetEditor::SaveRotatedCredentialProfile(const TVrCredentialProfile& stored) {
  TVrCredentialProfileResponse response = Flow().SaveCredentialProfile(RotatedCredentialProfileRequest(stored));
  // After a refusal the keys stay, so the person can try again without retyping them.
  if (response.Success) ClearTypedKeys();
  return response;
}

std::optional<TVrCredentialProfileResponse> TVrUiTrackedSetEditor::DeactivateChosenCredentialProfile() const {
  const TVrCredentialProfile* chosen = CurrentCredentialProfile();
  if (!chosen) return std::nullopt;
  // The profile keeps its row in the combo until the profiles are listed again.
  return Flow().DeleteCredentialProfile(chosen->Id);
}

TVrCredentialProfileSaveRequest TVrUiTrackedSetEditor::NewCredentialProfileRequest(const std::string& name) const {
  TVrCredentialProfileSaveRequest request;
  TVrCredentialProfile& profile = request.CredentialProfile;
  profile.ProfileName = Trim(name);
  profile.ProviderKind = TVrCredentialProviderKind::vcpkS3Compatible;
  profile.AccessKey = TrimmedText(FS3AccessKeyEdit);
  profile.SecretKey = TrimmedText(FS3SecretKeyEdit);
  // Both flags are set whatever the fields hold; AccessKeyTyped and SecretKeyTyped let a window
  // check them beforehand.
  profile.HasAccessKey = true;
  profile.HasSecretKey = true;
  profile.IsActive = true;
  return request;
}

TVrCredentialProfileSaveRequest TVrUiTrackedSetEditor::RotatedCredentialProfileRequest(
    const TVrCredentialProfile& stored) const {
  TVrCredentialProfileSaveRequest request;
  // Keys another window replaced since the profiles were listed are not
  // replaced unseen.
  if (const TVrCredentialProfile* listed = CurrentCredentialProfile()) request.Loaded = *listed;
  TVrCredentialProfile& profile = request.CredentialProfile;
  // The stored record is copied first so that its id and name survive, and then its keys are
  // overwritten. If only the secret key was typed, the access key goes out empty with its flag
  // still true, and the secret key goes out as typed.
  profile = stored;
  profile.AccessKey = TrimmedText(FS3AccessKeyEdit);
  profile.HasAccessKey = !profile.AccessKey.empty() || stored.HasAccessKey;
  profile.SecretKey = TrimmedText(FS3SecretKeyEdit);
  profile.HasSecretKey = !profile.SecretKey.empty() || stored.HasSecretKey;
  return request;
}

}  // namespace tarvon::vr
