// Creating a version of the chosen paths, browsing histories and versions
// (details load in the background), and restoring a version or one target.
#include "VersionMainForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include <utility>

#include "base/PathFields.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "platform/BackgroundRun.h"
#include "VrUiText.h"
#include "versioning/sharedcore/VrServiceRules.h"
#include "base/WindowCloseHold.h"

namespace tarvon::vr {

using namespace vrui;
using platform::RunInBackground;

namespace {

// The response's message, and what the targets' results say beyond the
// plain "Restored." and "Destination exists; skipped by policy." (entries
// removed, a link replaced, what a killed restore left): the one such
// result's words, or how many targets have them.
std::string RestoreStatusText(const TVrRestoreResponse& response) {
  const std::string restored = "Restored.";
  std::vector<std::string> notes;
  for (const TVrRestoreTargetResult& result : response.Results) {
    // Only restored targets with something more to say are collected. Skipped and failed ones are
    // left to the counts and the result lines.
    if (result.Status != TVrRestoreTargetStatus::vrtsRestored || result.Message == restored) continue;
    // Cuts off the leading "Restored. ", which is 9 characters and a space: "Restored. 2 entries
    // removed." becomes "2 entries removed." A message that does not start that way is kept whole.
    const std::string note = StartsWith(result.Message, restored + " ") ? result.Message.substr(restored.size() + 1)
                                                                          : result.Message;
    notes.push_back(result.DestinationPath + ": " + note);
  }
  // The status stays short whatever the number of notes: none adds nothing, one is quoted with its
  // path, and three give only "3 restored targets have notes" and a pointer to the details memo,
  // where RenderRestoreResponse has written them all.
  if (notes.empty()) return response.Message;
  if (notes.size() == 1) return response.Message + " " + notes[0];
  return response.Message + " " + std::to_string(notes.size()) +
         " restored targets have notes; see the restore result in the version details.";
}
const char* const kDetailsPrompt = "Select a version, then click \"Load Version Details\".";
}  // namespace

// Carries one details load to NotifySnapshotDetailsCompleted. SnapshotId records which version was
// asked for, so the result can be compared with the selection at the time it arrives.
struct TVersionMainForm::TDetailsResult {
  std::int64_t SnapshotId = 0;
  std::unique_ptr<TVrVersionDetailsResponse> Response;
  std::string ErrorMessage;
};

void TVersionMainForm::HandleAddFiles() {
  // A cancelled dialog returns an empty list, so the loop adds nothing. Files are added to those
  // already listed, and the same file can be listed twice.
  const QStringList files = QFileDialog::getOpenFileNames(this, "Add Files");
  for (const QString& file : files) AppendLine(FPathsMemo, S(file));
}

void TVersionMainForm::HandleAddFolder() {
  const QString folder = QFileDialog::getExistingDirectory(this, "Add Folder");
  if (!folder.isEmpty()) AppendLine(FPathsMemo, S(folder));
}

void TVersionMainForm::HandleClear() { FPathsMemo->clear(); }

std::vector<std::string> TVersionMainForm::CollectPaths() const {
  std::vector<std::string> paths;
  // The loop takes the lines by reference and moves them out. That is allowed because the vector
  // returned by PathLines is a temporary that lives until the loop ends.
  for (std::string& path : PathLines(FPathsMemo))
    if (!path.empty()) paths.push_back(std::move(path));
  return paths;
}

// Takes a snapshot of the create panel in which every text is trimmed. Empty fields are passed on
// as they are; nothing is filled in or refused here.
TVrVersionCreateRequest TVersionMainForm::BuildRequest() const {
  TVrVersionCreateRequest request;
  request.HistoryName = TrimmedText(FVersionSetEdit);
  request.BranchName = TrimmedText(FBranchEdit);
  request.VersionNumber = TrimmedText(FVersionEdit);
  request.LabelText = TrimmedText(FLabelEdit);
  request.DescriptionText = Trim(S(FDescriptionMemo->toPlainText()));
  request.Targets = CollectPaths();
  return request;
}

// Order matters: the request is read from the fields first, then the close is held, then the work
// runs. Because the window stays live meanwhile, later edits to the fields must not reach a
// version that is already being made.
void TVersionMainForm::HandleCreateSnapshot() {
  const TVrVersionCreateRequest request = BuildRequest();
  const TVrUiSnapshotFlow& flow = Flow();
  // The window stays live and its close waits until the outcome is told: a
  // version is never cut short.
  const std::shared_ptr<void> hold = FCloseHold->Hold("the new version");
  // The call returns with the finished response, so everything below can use it directly. The
  // lambda may refer to flow and request because both outlive the call.
  const TVrVersionCreateResponse response = RunBesideWindow(this, [&] { return flow.CreateSnapshot(request); });
  std::vector<std::string> lines{response.Message};
  if (!response.ValidationErrors.empty()) {
    lines.insert(lines.end(), {"", "Validation errors:"});
    lines.insert(lines.end(), response.ValidationErrors.begin(), response.ValidationErrors.end());
  }
  // The Snapshot, VersionSet and Targets parts are read only after a success. On failure the text
  // is the message and any validation errors.
  if (response.Success) {
    const TVrVersionInfo& v = response.Snapshot;
    lines.insert(lines.end(), {"", "History: " + response.VersionSet.DisplayName, "Version id: " + Num(v.Id),
                               "Branch: " + v.BranchName, "Version: " + v.VersionNumber,
                               "Storage: " + v.StorageKind + " -> " + v.StoragePath});
    if (!v.LabelText.empty()) lines.push_back("Label: " + v.LabelText);
    if (!v.DescriptionText.empty()) lines.push_back("Description: " + v.DescriptionText);
    lines.insert(lines.end(), {"", "Stored targets:"});
    for (const auto& target : response.Targets) lines.push_back(TargetLine(target));
  }
  SetLines(FResultMemo, lines);
  TellShownOutcome(this, "Create version: " + Join(lines, "\n"),
                   [&] { ShowMessage("Create version", Join(lines, "\n"), !response.Success); });
  if (response.Success) {
    SetStatus("Version created successfully.");
    // Brings the new version into the history list. The rebinding makes the first history current,
    // whichever was chosen before.
    LoadVersionSetsFromHost();
  } else {
    SetStatus("Version creation failed.");
  }
}

// ---------------------------------------------------------------- histories and versions

void TVersionMainForm::LoadVersionSetsFromHost() {
  const TVrHistoryListResponse response = Flow().LoadVersionSets();
  if (!response.Success) {
    ShowError("Histories", response.Message);
    return;
  }
  // Reached only after a success, so a failed request leaves the list that was loaded earlier in
  // place and usable.
  BindVersionSets(response);
  SetStatus(FormatMessage("Loaded %d history stream(s). Select one to load versions.",
                          static_cast<long long>(FVersionSets.size())));
}

// Fills FVersionSets and the list box side by side: row n of the list is element n of the vector,
// which CurrentVersionSet relies on. Sorting or filtering one without the other would pick the
// wrong history.
void TVersionMainForm::BindVersionSets(const TVrHistoryListResponse& response) {
  // Clearing the list and setting its row emit row changes. The flag makes
  // HandleVersionSetSelectionChange ignore them, so binding a list of histories sends no request
  // for versions.
  FBindingVersionSets = true;
  FVersionSets.clear();
  FVersionSetListBox->clear();
  for (const auto& history : response.VersionSets) {
    FVersionSets.push_back(history);
    FVersionSetListBox->addItem(Q(history.DisplayName + " [" + history.ModeName +
                                  "] versions=" + Num(history.SnapshotCount) + " updated=" + history.UpdatedUtc));
  }
  if (!FVersionSets.empty()) FVersionSetListBox->setCurrentRow(0);
  FBindingVersionSets = false;
}

// Returns null when no row is current or the row has no entry. The pointer goes into FVersionSets,
// so it is good only until that vector is next refilled.
const TVrHistoryListItem* TVersionMainForm::CurrentVersionSet() const {
  const int row = FVersionSetListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FVersionSets.size()) ? &FVersionSets[row] : nullptr;
}

// The same lookup for versions. The pointer ends with the next refill of FSnapshots, which is why
// the details load copies the id out of it.
const TVrSnapshotHistoryItem* TVersionMainForm::CurrentSnapshot() const {
  const int row = FSnapshotListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FSnapshots.size()) ? &FSnapshots[row] : nullptr;
}

void TVersionMainForm::HandleVersionSetSelectionChange() {
  if (!FBindingVersionSets) LoadSnapshotsFromHost();
}

void TVersionMainForm::LoadSnapshotsFromHost() {
  const TVrHistoryListItem* history = CurrentVersionSet();
  const std::int64_t historyId = history ? history->Id : 0;
  // Everything that belongs to the previous history is dropped before the request. If the request
  // then fails, the versions of another history are not left standing under the new selection.
  FBindingSnapshots = true;
  FSnapshots.clear();
  FSnapshotListBox->clear();
  FBindingSnapshots = false;
  // Without details BuildRestoreRequest refuses to run, so a restore cannot use a version of the
  // history that was left.
  FSnapshotDetails.reset();
  FSnapshotDetailsMemo->setPlainText("Select a version to view details.");
  if (!history) return;
  const TVrVersionListResponse response = Flow().LoadSnapshots(historyId);
  if (!response.Success) {
    ShowError("Versions", response.Message);
    return;
  }
  BindSnapshots(response);
  SetStatus(FormatMessage("Loaded %d version(s). Select one and load details when needed.",
                          static_cast<long long>(FSnapshots.size())));
}

void TVersionMainForm::BindSnapshots(const TVrVersionListResponse& response) {
  // The flag covers the clearing and the setCurrentRow below. Otherwise choosing row 0 would run
  // HandleSnapshotSelectionChange in the middle of the binding.
  FBindingSnapshots = true;
  FSnapshots.clear();
  FSnapshotListBox->clear();
  FSnapshotDetails.reset();
  FSnapshotDetailsMemo->setPlainText(kDetailsPrompt);
  for (const auto& version : response.Snapshots) {
    FSnapshots.push_back(version);
    FSnapshotListBox->addItem(
        Q(version.VersionNumber + " | " + version.TargetSummary + " | " + version.CreatedUtc));
  }
  // The first version becomes current straight away, so Load Version Details works without a click
  // on the list. Its details are not loaded yet.
  if (!FSnapshots.empty()) FSnapshotListBox->setCurrentRow(0);
  FBindingSnapshots = false;
}

void TVersionMainForm::HandleSnapshotSelectionChange() {
  if (FBindingSnapshots) return;
  // The details and the targets in the combo go together: an index into the combo has meaning only
  // for the details it was filled from.
  FSnapshotDetails.reset();
  FSnapshotTargetCombo->clear();
  if (CurrentSnapshot()) {
    FSnapshotDetailsMemo->setPlainText(
        "Version selected.\nClick \"Load Version Details\" to fetch stored targets and restore metadata.");
    SetStatus("Version selected. Load details on demand.");
  } else {
    FSnapshotDetailsMemo->setPlainText(kDetailsPrompt);
  }
}

void TVersionMainForm::BeginSnapshotDetailsLoad() {
  const TVrSnapshotHistoryItem* version = CurrentSnapshot();
  // A second click during a load is ignored, even for another version. The button has to be
  // pressed again once the running load has ended.
  if (!version || FSnapshotDetailsLoadInFlight) return;
  FSnapshotDetailsLoadInFlight = true;
  SetStatus("Loading version details in the background...");
  FSnapshotDetailsMemo->setPlainText("Loading version details...");
  const int serial = ++FThreadSerial;
  FSnapshotDetailsThread = serial;
  // The id is copied because the pointer may not outlast the load: the lists can be refilled while
  // the window stays usable.
  const std::int64_t snapshotId = version->Id;
  RunInBackground<TDetailsResult>(
      this,
      [options = FWorkerOptions, snapshotId](TDetailsResult& result) {
        result.SnapshotId = snapshotId;
        RunGuarded(
            [&] {
              TVrUiSnapshotFlow flow(options);
              result.Response = std::make_unique<TVrVersionDetailsResponse>(flow.LoadSnapshotDetails(snapshotId));
            },
            [&](const std::string& message) { result.ErrorMessage = message; });
      },
      [this, serial](const TDetailsResult& result) {
        Guard([&] { NotifySnapshotDetailsCompleted(serial, result); });
      });
}

void TVersionMainForm::NotifySnapshotDetailsCompleted(int serial, const TDetailsResult& result) {
  if (serial != FSnapshotDetailsThread) return;
  // The load is marked as finished before the result is examined, so every way out below, failure
  // included, leaves the button working.
  FSnapshotDetailsThread = 0;
  FSnapshotDetailsLoadInFlight = false;
  if (!result.ErrorMessage.empty()) {
    FSnapshotDetailsMemo->setPlainText(Q("Could not load version details: " + result.ErrorMessage));
    SetStatus("Version details failed to load.");
    return;
  }
  const TVrSnapshotHistoryItem* version = CurrentSnapshot();
  // The selection may have moved during the load. If version 7 was requested and version 9 is
  // current now, showing the result would offer the targets of 7 for restore under 9, so it is
  // dropped and 9 needs a load of its own.
  if (!version || version->Id != result.SnapshotId) {
    SetStatus("Version details loaded for an older selection and were ignored.");
    return;
  }
  if (!result.Response) return;
  // The result arrives as const and cannot be moved from, so the response is copied into an object
  // the form can own.
  BindSnapshotDetails(std::make_unique<TVrVersionDetailsResponse>(*result.Response));
  SetStatus("Loaded version details.");
}

// Takes ownership of the response and rebuilds the memo and the target combo from it. The response
// is kept because BuildRestoreRequest later reads the version id and the stored paths from it.
void TVersionMainForm::BindSnapshotDetails(std::unique_ptr<TVrVersionDetailsResponse> response) {
  FSnapshotDetails = std::move(response);
  const TVrVersionDetailsResponse& d = *FSnapshotDetails;
  FSnapshotTargetCombo->clear();
  std::vector<std::string> lines;
  if (d.Success) {
    lines = VersionDetailsLines(d);
    // One entry per target in the order of Targets, so a combo index is also an index into that
    // vector.
    for (const auto& target : d.Targets) FSnapshotTargetCombo->addItem(Q(TargetEntry(target)));
    if (!d.Targets.empty()) FSnapshotTargetCombo->setCurrentIndex(0);
  } else {
    lines = ResponseLines(d);
  }
  SetLines(FSnapshotDetailsMemo, lines);
}

// ---------------------------------------------------------------- restore

TVrRestoreRequest TVersionMainForm::BuildRestoreRequest(TVrRestoreScope scope) const {
  // Errors are raised as EError and leave through the Guard around the button's slot. RunRestore
  // calls this method first, so a refused request never reaches the flow.
  if (!FSnapshotDetails) throw EError("Load version details before restoring.");
  TVrRestoreRequest request;
  request.SnapshotId = FSnapshotDetails->Snapshot.Id;
  request.Scope = scope;
  // The modes are told apart by the captions set in BuildRestoreBar. Text that matches nothing
  // gives the original location here and overwrite for the conflict policy.
  request.DestinationMode = FDestinationModeCombo->currentText() == "Alternate location"
                                ? TVrRestoreDestinationMode::vrdmAlternateLocation
                                : TVrRestoreDestinationMode::vrdmOriginalLocation;
  const QString policy = FConflictPolicyCombo->currentText();
  request.ConflictPolicy = policy == "Skip"     ? TVrRestoreConflictPolicy::vrcpSkip
                           : policy == "Rename" ? TVrRestoreConflictPolicy::vrcpRename
                                                : TVrRestoreConflictPolicy::vrcpOverwrite;
  request.AlternateDestinationRoot = TypedRootPath(FAlternateDestinationEdit);
  // Only a root that was typed and is not absolute is refused here, such as "backup". A blank one
  // is passed on in the request. In original-location mode the field is not checked at all.
  if (request.DestinationMode == TVrRestoreDestinationMode::vrdmAlternateLocation &&
      !VrIsBlank(request.AlternateDestinationRoot) && !VrIsAbsoluteRoot(request.AlternateDestinationRoot))
    throw EError("Alternate destination root must be an absolute path: " + request.AlternateDestinationRoot);
  // Only a single-target restore names a stored path. For a whole version TargetStoredPath stays
  // as the request was created.
  if (scope == TVrRestoreScope::vrrsSingleTarget) {
    const int index = FSnapshotTargetCombo->currentIndex();
    // The index is -1 while the combo is empty. The upper bound is checked as well because the
    // index goes straight into Targets.
    if (index < 0 || index >= static_cast<int>(FSnapshotDetails->Targets.size()))
      throw EError("Select a stored target first.");
    request.TargetStoredPath = FSnapshotDetails->Targets[index].StoredPath;
  }
  return request;
}

void TVersionMainForm::HandlePickAlternateDestination() {
  const QString folder = QFileDialog::getExistingDirectory(this, "Alternate destination root");
  if (!folder.isEmpty()) FAlternateDestinationEdit->setText(folder);
}

// Both restore buttons come here and differ only in the scope. The request is complete before the
// work starts, so changes made in the live window during the restore do not affect it.
void TVersionMainForm::RunRestore(TVrRestoreScope scope) {
  const TVrRestoreRequest request = BuildRestoreRequest(scope);
  const TVrUiSnapshotFlow& flow = Flow();
  // The window stays live and its close waits until the outcome is told: a
  // restore is never cut short.
  const std::shared_ptr<void> hold = FCloseHold->Hold("the restore");
  // Rendering happens inside the lifetime of the hold, so the window cannot finish closing between
  // the end of the restore and the report of it.
  RenderRestoreResponse(RunBesideWindow(this, [&] { return flow.ExecuteRestore(request); }));
}

void TVersionMainForm::HandleRestoreTarget() { RunRestore(TVrRestoreScope::vrrsSingleTarget); }
void TVersionMainForm::HandleRestoreSnapshot() { RunRestore(TVrRestoreScope::vrrsSnapshot); }

// Appends to the details and does not replace them. The loaded version stays bound with its
// targets, so another restore can follow without a new load, and the results of several restores
// stand one below the other.
void TVersionMainForm::RenderRestoreResponse(const TVrRestoreResponse& response) {
  AppendLine(FSnapshotDetailsMemo, "");
  AppendLine(FSnapshotDetailsMemo, "Restore result: " + response.Message);
  for (const auto& error : response.ValidationErrors) AppendLine(FSnapshotDetailsMemo, error);
  AppendLine(FSnapshotDetailsMemo, "Summary: " + Num(response.RestoredCount) + " restored, " +
                                       Num(response.SkippedCount) + " skipped, " + Num(response.FailedCount) +
                                       " failed");
  // Every target gets a line here, plain ones included, because the status text shortens several
  // notes to a count and refers to this place.
  for (const auto& r : response.Results)
    AppendLine(FSnapshotDetailsMemo, r.StoredPath + " -> " + r.DestinationPath + " | " +
                                         VrRestoreTargetStatusToString(r.Status) + " | " + r.Message);
  SetStatus(RestoreStatusText(response));
  TellShownOutcome(this, "Restore: " + RestoreStatusText(response), [&] {
    // The last argument is also true when the response reports success but single targets failed:
    // with Success set and 2 failed, the message is still shown as a problem.
    ShowMessage("Restore", RestoreStatusText(response), !response.Success || response.FailedCount > 0);
  });
}
}  // namespace tarvon::vr
