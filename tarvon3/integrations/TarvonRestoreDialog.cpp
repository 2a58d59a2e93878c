/*
 * Collects the user's choices into one restore request, runs it while the window stays usable and
 * prints what happened to each target. The constructor copies the version details, builds the
 * widgets, connects the buttons and then fills the target combo and the summary from that copy. A
 * restore button leads to HandleRestore, which reads the widgets once, holds the window open for
 * the run and passes the response to RenderRestoreResponse. Errors thrown on the way end in the
 * guard around each click, so the dialog survives them and can be used again.
 */
#include "TarvonRestoreDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/PathFields.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "versioning/ui/VrUiText.h"

namespace tarvon::t3 {

using namespace vrui;

namespace {
// Runs inside the constructor's initializer list, so a null pointer is refused before FDetails is
// copied from it.
const vr::TVrVersionDetailsResponse& RequireDetails(const vr::TVrVersionDetailsResponse* details) {
  if (!details) throw EError("Load snapshot details before restoring.");
  return *details;
}

QPlainTextEdit* NewResultMemo(QWidget* parent, const char* text) {
  QPlainTextEdit* memo = NewMemo(parent, true, false, text);
  memo->setFont(QFont("Consolas"));
  return memo;
}
}  // namespace

TTarvonRestoreDialog::TTarvonRestoreDialog(QWidget* owner, const vr::TVrVersionDetailsResponse* details,
                                           const std::string& defaultAlternateRoot)
    : QDialog(owner), FDetails(RequireDetails(details)), FDefaultAlternateRoot(Trim(defaultAlternateRoot)) {
  setWindowTitle("Restore Snapshot");
  resize(860, 620);
  setSizeGripEnabled(true);
  // A cancelled folder picker yields a null string, which HandleBrowse expects to reach it as an
  // empty path.
  OnChooseFolder = [this](const std::string& title, const std::string& start) {
    return PathFromDisplayText(QFileDialog::getExistingDirectory(this, Q(title), PathDisplayText(start)));
  };
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);

  auto* top = new QWidget(this);
  top->setFixedHeight(118);
  auto* topLayout = new QVBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  FTargetCombo = new QComboBox(top);
  topLayout->addWidget(FTargetCombo);
  auto* row = new QHBoxLayout();
  // BuildRestoreRequest recognises the choice by its caption, not by its index. A caption changed
  // here must be changed there too, or the choice falls through to the original location.
  FDestinationCombo = NewCombo(top, {"Original location", "Alternate location"}, 1);
  FDestinationCombo->setFixedWidth(145);
  // These captions are compared as text as well; one that BuildRestoreRequest does not know is
  // treated as "Overwrite".
  FConflictCombo = NewCombo(top, {"Overwrite", "Skip", "Rename"}, 2);
  FConflictCombo->setFixedWidth(110);
  FAlternateRootEdit = NewEdit(top, "Alternate destination root");
  SetPathText(FAlternateRootEdit, FDefaultAlternateRoot);
  auto* browse = new QPushButton("Browse...", top);
  browse->setFixedWidth(92);
  row->addWidget(FDestinationCombo);
  row->addWidget(FConflictCombo);
  row->addWidget(FAlternateRootEdit, 1);
  row->addWidget(browse);
  topLayout->addLayout(row);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* restoreTarget = new QPushButton("Restore Target", top);
  restoreTarget->setFixedWidth(124);
  auto* restoreSnapshot = new QPushButton("Restore Snapshot", top);
  restoreSnapshot->setFixedWidth(132);
  buttons->addWidget(restoreTarget);
  buttons->addWidget(restoreSnapshot);
  topLayout->addStretch(1);
  topLayout->addLayout(buttons);
  root->addWidget(top);

  FSummaryMemo = NewResultMemo(this, "");
  FSummaryMemo->setFixedHeight(250);
  root->addWidget(FSummaryMemo);
  FResultMemo = NewResultMemo(this, "Restore results will appear here.");
  root->addWidget(FResultMemo, 1);
  FStatusLabel = new QLabel("Ready.", this);
  root->addWidget(FStatusLabel);

  // Wraps a handler so that what it throws becomes an error message, because an exception must not
  // travel through Qt's signal delivery. OnShowError is looked up when the error occurs, so it may
  // be set after construction.
  auto guard = [this](std::function<void()> fn) {
    return [this, fn] {
      RunGuarded(fn, [this](const std::string& message) {
        if (OnShowError) OnShowError(message);
        else
          ShowMessageBox(this, QMessageBox::Critical, "Tarvon3", message);
      });
    };
  };
  connect(browse, &QPushButton::clicked, this, guard([this] { HandleBrowse(); }));
  connect(restoreTarget, &QPushButton::clicked, this,
          guard([this] { HandleRestore(vr::TVrRestoreScope::vrrsSingleTarget); }));
  connect(restoreSnapshot, &QPushButton::clicked, this,
          guard([this] { HandleRestore(vr::TVrRestoreScope::vrrsSnapshot); }));
  // Created after the status label its callback writes to, and before the dialog can be shown,
  // because closeEvent uses the hold without a null check.
  FCloseHold = std::make_unique<TCloseHold>(*this, [this](const std::string& text) { FStatusLabel->setText(Q(text)); });
  PopulateDetails();
}

// Defined here because the header only forward-declares TCloseHold, and the unique_ptr needs the
// complete type to delete it.
TTarvonRestoreDialog::~TTarvonRestoreDialog() = default;

// When the hold says no, the base class is not called and the event stays as MayClose left it.
void TTarvonRestoreDialog::closeEvent(QCloseEvent* event) {
  if (FCloseHold->MayClose(event)) QDialog::closeEvent(event);
}

// Writes one summary line and one combo entry per target in the same pass, so combo row i stands
// for FDetails.Targets[i]. BuildRestoreRequest depends on this; sorting or filtering only the
// combo would restore the wrong target.
void TTarvonRestoreDialog::PopulateDetails() {
  const vr::TVrSnapshotHistoryItem& v = FDetails.Snapshot;
  const vr::TVrStorageSummary& s = FDetails.StorageSummary;
  std::vector<std::string> lines{"Version set: " + FDetails.VersionSet.DisplayName,
                                 "Mode: " + FDetails.VersionSet.ModeName,
                                 "Snapshot id: " + Num(v.Id),
                                 "Version: " + v.VersionNumber,
                                 "Branch: " + v.BranchName,
                                 "Created: " + v.CreatedUtc};
  if (!v.LabelText.empty()) lines.push_back("Label: " + v.LabelText);
  if (!v.DescriptionText.empty()) lines.push_back("Description: " + v.DescriptionText);
  lines.push_back("Storage: " + s.StorageKind + " -> " + s.StoragePath);
  lines.push_back("Targets: " + Num(s.TargetCount) + " total, " + Num(s.FileTargetCount) + " files, " +
                  Num(s.DirectoryTargetCount) + " folders");
  lines.insert(lines.end(), {"", "Captured targets:"});
  FTargetCombo->clear();
  for (const vr::TVrVersionTargetInfo& target : FDetails.Targets) {
    lines.push_back(TargetLine(target));
    FTargetCombo->addItem(Q(TargetEntry(target)));
  }
  // Without targets the combo stays at index -1, which BuildRestoreRequest refuses for a single
  // target, while a whole-version request can still be built.
  if (!FDetails.Targets.empty()) FTargetCombo->setCurrentIndex(0);
  SetLines(FSummaryMemo, lines);
}

// Reads the widgets without changing anything. The alternate root is filled in even when the
// original location is chosen, so DestinationMode decides whether it counts. TargetStoredPath is
// set only for a single target.
vr::TVrRestoreRequest TTarvonRestoreDialog::BuildRestoreRequest(vr::TVrRestoreScope scope) const {
  vr::TVrRestoreRequest request;
  request.SnapshotId = FDetails.Snapshot.Id;
  request.Scope = scope;
  request.DestinationMode = FDestinationCombo->currentText() == "Alternate location"
                                ? vr::TVrRestoreDestinationMode::vrdmAlternateLocation
                                : vr::TVrRestoreDestinationMode::vrdmOriginalLocation;
  const QString policy = FConflictCombo->currentText();
  request.ConflictPolicy = policy == "Skip"     ? vr::TVrRestoreConflictPolicy::vrcpSkip
                           : policy == "Rename" ? vr::TVrRestoreConflictPolicy::vrcpRename
                                                : vr::TVrRestoreConflictPolicy::vrcpOverwrite;
  request.AlternateDestinationRoot = PathOfText(FAlternateRootEdit);
  if (scope == vr::TVrRestoreScope::vrrsSingleTarget) {
    const int index = FTargetCombo->currentIndex();
    // With three targets, rows 0 to 2 pass; -1 (nothing chosen) and 3 are refused before the
    // vector is indexed.
    if (index < 0 || index >= static_cast<int>(FDetails.Targets.size()))
      throw EError("Select a captured target first.");
    request.TargetStoredPath = FDetails.Targets[index].StoredPath;
  }
  return request;
}

// The request is built first, so a refused input throws before a hold is taken or a run started,
// and edits made in the live dialog during the run do not reach it.
void TTarvonRestoreDialog::HandleRestore(vr::TVrRestoreScope scope) {
  const vr::TVrRestoreRequest request = BuildRestoreRequest(scope);
  // The dialog stays live, and its close and the main window's wait until
  // the outcome is told: a restore is never cut short, nor its result lost.
  const std::shared_ptr<void> hold = TCloseHold::HoldFor(this, "the restore");
  // The lambda may capture the request by reference because the call gives back the finished
  // response to this frame. The hold is a local too, so it is released after the rendering and
  // also when the run throws.
  RenderRestoreResponse(RunBesideWindow(this, [&] { return FFlow.ExecuteRestore(request); }));
}

// Builds a single list of lines that serves the result memo and the outcome message alike, so both
// tell the same story.
void TTarvonRestoreDialog::RenderRestoreResponse(const vr::TVrRestoreResponse& response) {
  std::vector<std::string> lines{"Restore result: " + response.Message};
  if (!response.ValidationErrors.empty()) {
    lines.insert(lines.end(), {"", "Validation errors:"});
    lines.insert(lines.end(), response.ValidationErrors.begin(), response.ValidationErrors.end());
  }
  lines.push_back("");
  lines.push_back("Summary: " + Num(response.RestoredCount) + " restored, " + Num(response.SkippedCount) +
                  " skipped, " + Num(response.FailedCount) + " failed");
  for (const vr::TVrRestoreTargetResult& result : response.Results)
    lines.push_back(result.StoredPath + " -> " + result.DestinationPath + " | " +
                    vr::VrRestoreTargetStatusToString(result.Status) + " | " + result.Message);
  SetLines(FResultMemo, lines);
  FStatusLabel->setText(Q(response.Message));
  // A response can report success and still count failed targets: Success with FailedCount 2 gets
  // the critical icon. Skipped targets alone do not.
  const bool failed = !response.Success || response.FailedCount > 0;
  TellShownOutcome(this, "Restore: " + Join(lines, "\n"), [&] {
    ShowMessageBox(this, failed ? QMessageBox::Critical : QMessageBox::Information, "Restore", Join(lines, "\n"));
  });
}

// Starts from the folder already typed, or from the working directory when the field is blank. An
// empty pick leaves the field as it was.
void TTarvonRestoreDialog::HandleBrowse() {
  std::string start = PathOfText(FAlternateRootEdit);
  if (start.empty()) start = S(QDir::currentPath());
  const std::string picked = OnChooseFolder("Choose restore destination", start);
  if (!picked.empty()) SetPathText(FAlternateRootEdit, picked);
}

// Blocks until the dialog is closed. The dialog copies the details, so the caller's object is read
// only during construction.
void ShowRestoreDialog(QWidget* owner, const vr::TVrVersionDetailsResponse& details,
                       const std::string& defaultAlternateRoot) {
  TTarvonRestoreDialog dialog(owner, &details, defaultAlternateRoot);
  dialog.exec();
}

}  // namespace tarvon::t3
