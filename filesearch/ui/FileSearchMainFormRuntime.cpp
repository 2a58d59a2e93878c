// The desk window's scan and runtime status: the two status lines, the
// timer that follows a running scan or runtime and searches again when
// indexing catches up, the scan and runtime buttons, and the saved preference
// to keep the runtime running in the background.
#include "FileSearchMainForm.h"

#include "FsUserSettings.h"
#include "UiDeskText.h"
#include "UiHostClient.h"
#include "base/Strings.h"

#include <QCheckBox>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace tarvon::fs {

namespace {

// Which folders or roots failed and why, a line each after the status line.
std::string ScanErrorLines(const TFSScanStatus& status) {
  std::string lines;
  for (const std::string& error : status.Errors) lines += "\n" + error;
  // A negative count becomes 0 before the cast; as an unsigned number it would turn into a huge
  // one. With 3 errors listed and a count of 10 the last line reads "(7 more)".
  const std::size_t more = static_cast<std::size_t>(std::max(status.ErrorCount, 0));
  if (more > status.Errors.size()) lines += "\n(" + std::to_string(more - status.Errors.size()) + " more)";
  return lines;
}

}  // namespace

void TFileSearchMainForm::LoadScanStatusFromHost(bool refreshSearchOnCompletion) {
  const TFSScanResponse response = IndexingFlow().LoadScanStatus();
  if (!response.Success) return;
  const TFSScanStatus& s = response.Status;
  FScanStatusLabel->setText(Q("Scan status: " + FsScanStateToString(s.State) + " | roots " +
                              std::to_string(s.CompletedRoots) + "/" + std::to_string(s.TotalRoots) + " | scanned " +
                              std::to_string(s.ScannedItems) + " | new " + std::to_string(s.DiscoveredItems) +
                              " | updated " + std::to_string(s.UpdatedItems) + " | missing " +
                              std::to_string(s.MissingItems) + " | errors " + std::to_string(s.ErrorCount) + " | " +
                              s.Message + ScanErrorLines(s)));
  // A scan that was just started may not have written its row yet.
  if (FPendingStartupSearch && FLastScanState == fsssRunning && s.State == fsssIdle && s.ScannedItems == 0 &&
      s.CompletedRoots == 0) {
    // FLastScanState stays at running and the pending flag stays set, so the next tick makes the
    // same test again instead of taking the empty row for a finished scan.
    FScanTimer->start();
    return;
  }
  if (s.State == fsssRunning || FLastRuntimeStateActive) FScanTimer->start();
  else FScanTimer->stop();
  // The search that HandleIndexBasePath left waiting. It runs once, as the flag is cleared first,
  // and a launch folder is enough for it, while the refresh below needs text in a box.
  if (FPendingStartupSearch && s.State != fsssRunning) {
    FPendingStartupSearch = false;
    if (!NameText().empty() || !ContentText().empty() || !BasePath().empty()) HandleSearch();
  }
  if (refreshSearchOnCompletion && FLastScanState == fsssRunning && s.State != fsssRunning &&
      (!NameText().empty() || !ContentText().empty()))
    HandleSearch();
  // Stored last, since the tests above compare the new state with the one before it: running then
  // and not running now is how the end of a scan is seen.
  FLastScanState = s.State;
}

void TFileSearchMainForm::LoadRuntimeStatusFromHost(bool refreshSearchOnIdle) {
  const TFSRuntimeStatusResponse response = IndexingFlow().LoadRuntimeStatus();
  if (!response.Success) return;
  const TFSRuntimeStatus& s = response.Status;
  std::string line = "Runtime status: " + std::string(s.IsActive ? "True" : "False") + " | watcher " +
                     s.WatcherState + " | roots " + std::to_string(s.ActiveRootCount) + " | refresh queue " +
                     std::to_string(s.QueueCount) + " | extraction " + std::to_string(s.ExtractionPendingCount) +
                     " pending / " + std::to_string(s.ExtractionRunningCount) + " running | heartbeat " +
                     s.LastHeartbeatUtc + " | reconcile " + s.LastReconcileUtc + " | " + s.Message;
  if (!s.LastError.empty()) line += " | error: " + s.LastError;
  FRuntimeStatusLabel->setText(Q(line));
  // Indexing has caught up when a count falls to 0 between two polls and the runtime was active at
  // both. A queue going 4, 2, 0 gives one search, at the 0; staying at 0 gives none, nor does a
  // runtime that stopped meanwhile. This must be worked out before the fields below take the new
  // values.
  const bool due = refreshSearchOnIdle && (!NameText().empty() || !ContentText().empty()) &&
                   FLastRuntimeStateActive && s.IsActive &&
                   ((FLastRuntimeQueueCount > 0 && s.QueueCount == 0) ||
                    (FLastExtractionPendingCount > 0 && s.ExtractionPendingCount == 0));
  FLastRuntimeQueueCount = s.QueueCount;
  FLastRuntimeStateActive = s.IsActive;
  FLastExtractionPendingCount = s.ExtractionPendingCount;
  if (s.IsActive || FLastScanState == fsssRunning) FScanTimer->start();
  else FScanTimer->stop();
  if (due) HandleSearch();
}

void TFileSearchMainForm::HandleScan() {
  const TFSRuntimeStatusResponse status = IndexingFlow().LoadRuntimeStatus();
  if (!status.Status.IsActive) {
    IndexingFlow().StartRuntime();
    FRuntimeStatusLabel->setText("Runtime status: starting runtime...");
    FScanStatusLabel->setText("Scan status: runtime will refresh indexed roots in the background...");
    FLastRuntimeStateActive = true;
    // Set by hand, ahead of any status from the worker, so that the timer can notice the end of a
    // scan it has not yet seen running.
    FLastScanState = fsssRunning;
  } else {
    FLastRuntimeStateActive = true;
    FScanStatusLabel->setText("Scan status: runtime is active and will keep indexed roots fresh automatically.");
  }
  FScanTimer->start();
}

void TFileSearchMainForm::HandleStartRuntime() {
  if (IndexingFlow().LoadRuntimeStatus().Status.IsActive) {
    FLastRuntimeStateActive = true;
    FRuntimeStatusLabel->setText("Runtime status: runtime is already active.");
    FScanTimer->start();
    return;
  }
  if (IndexingFlow().LoadScanStatus().Status.State == fsssRunning) {
    FLastScanState = fsssRunning;
    FRuntimeStatusLabel->setText("Runtime status: waiting for the current standalone scan to finish...");
    FScanTimer->start();
    return;
  }
  IndexingFlow().StartRuntime();
  FRuntimeStatusLabel->setText("Runtime status: starting runtime...");
  FLastRuntimeStateActive = true;
  FScanTimer->start();
}

// Only a request: FLastRuntimeStateActive is left alone, and the timer goes on polling until a
// status shows the runtime inactive with no scan running, which stops it.
void TFileSearchMainForm::HandleStopRuntime() {
  IndexingFlow().StopRuntime();
  FRuntimeStatusLabel->setText("Runtime status: stop requested...");
  FScanTimer->start();
}

// Passing false keeps a refresh by hand from searching again over a finished scan or an emptied
// queue, though a search waiting in FPendingStartupSearch can still run. Errors end in the two
// labels and not in the error box.
void TFileSearchMainForm::HandleRefreshStatus() {
  try {
    LoadScanStatusFromHost(false);
    LoadRuntimeStatusFromHost(false);
    if (kOrdane) LoadItemDetailsFromHost();
    else UpdateResultDetails();
  } catch (const std::exception& e) {
    FRuntimeStatusLabel->setText(Q(std::string("Runtime status: ") + e.what()));
    FScanStatusLabel->setText("Scan status: unable to refresh host status right now.");
  }
}

void TFileSearchMainForm::HandleScanTimer() {
  try {
    // The scan comes first: the runtime call then decides about the timer with the scan state just
    // read.
    LoadScanStatusFromHost(true);
    LoadRuntimeStatusFromHost(true);
  } catch (const std::exception& e) {
    // Stops the polling, so that a worker that fails is not asked again at every tick; the next
    // handler that starts the timer resumes it.
    FScanTimer->stop();
    FRuntimeStatusLabel->setText(Q(std::string("Runtime status: ") + e.what()));
    FScanStatusLabel->setText("Scan status: automatic refresh paused until the host responds again.");
  }
}

void TFileSearchMainForm::HandleKeepRuntimeRunningInBackgroundChange() {
  FKeepRuntimeRunningInBackground = FKeepRuntimeRunningInBackgroundCheckBox->isChecked();
  TFSUserSettings settings;
  settings.KeepRuntimeRunningInBackground = FKeepRuntimeRunningInBackground;
  TFSUserSettingsStorage::Save(settings);
  // Unticking does not stop a running runtime, it only prevents later automatic starts. Ticked
  // with no enabled root, or with the runtime last seen active, the setting is saved and the
  // summary stays as it was.
  if (FKeepRuntimeRunningInBackground && HasEnabledRoots() && !FLastRuntimeStateActive) {
    HandleStartRuntime();
    SetSummary("Background runtime preference saved. The runtime is being started for ongoing indexing.");
  } else if (!FKeepRuntimeRunningInBackground) {
    SetSummary("Background runtime preference saved. Existing runtime activity will continue until you stop it.");
  }
}

}  // namespace tarvon::fs
