#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/ExceptionGuard.h"
#include "VrUiSnapshotFlow.h"
#include "VrUiTrackedSetEditor.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace tarvon {
class TCloseHold;
}

namespace tarvon::vr {

// The launch file switch's value: the argument after the first
// "--tarvon-version-request" (any letter case) that has one, else "".
std::string FindTarvonRequestFileName(const std::vector<std::string>& arguments);

// VorrelDesk's one window: create versions of chosen paths, browse histories
// and versions, restore, edit tracked sets and credential profiles, and steer
// the automatic-versioning runtime. Every button runs the worker through one
// facade on the main thread and waits; version details and the runtime
// refresh run on background threads, each with its own facade, and hand their
// result back with a queued call that is dropped once the window is gone or
// the selection has moved on.
//
// Handlers are public so that tests drive the window as the buttons do; the
// controls are its fields.
class TVersionMainForm : public QWidget {
  Q_OBJECT
public:
  explicit TVersionMainForm(const TVrWorkerClientOptions& workerOptions = DeskWorkerClientOptions(),
                            QWidget* parent = nullptr);
  ~TVersionMainForm() override;

  // Error and message boxes go through these, so tests can answer them.
  // caption, text.
  std::function<void(const std::string&, const std::string&)> OnShowError;
  // Asks for a credential profile's name; false when cancelled.
  std::function<bool(std::string&)> OnAskProfileName;
  // Shows the credential-profile dialog modally.
  std::function<void()> OnShowCredentialProfileDialog;

  // Reads a launch file; throws EError for a file that is not valid JSON or
  // whose values are of the wrong kind, before changing anything.
  void LoadTarvonLaunchRequest(const std::string& fileName);
  // The start-up loads and the launch context; runs once, after the first show.
  void HandleFormShow();
  void ApplyLaunchContext();

  // Create-version panel.
  std::vector<std::string> CollectPaths() const;
  TVrVersionCreateRequest BuildRequest() const;
  void HandleAddFiles();
  void HandleAddFolder();
  void HandleClear();
  void HandleCreateSnapshot();

  // Histories, versions, details.
  void LoadVersionSetsFromHost();
  void LoadSnapshotsFromHost();
  void HandleVersionSetSelectionChange();
  void HandleSnapshotSelectionChange();
  void BeginSnapshotDetailsLoad();
  const TVrHistoryListItem* CurrentVersionSet() const;
  const TVrSnapshotHistoryItem* CurrentSnapshot() const;
  bool SnapshotDetailsLoadInFlight() const { return FSnapshotDetailsLoadInFlight; }

  // Restore panel.
  TVrRestoreRequest BuildRestoreRequest(TVrRestoreScope scope) const;
  void HandlePickAlternateDestination();
  void HandleRestoreTarget();
  void HandleRestoreSnapshot();

  // Tracked sets.
  void LoadTrackedSetsFromHost();
  void HandleTrackedSetSelectionChange();
  void HandleTrackedSetReload() { LoadTrackedSetsFromHost(); }
  void HandleTrackedSetNew();
  void HandleTrackedSetSave();
  void HandleTrackedSetDeactivate();
  void HandleTrackedSetSnapshot();

  // Credential profiles of the editor.
  void LoadCredentialProfilesFromHost();
  void HandleCredentialProfileCreate();
  void HandleCredentialProfileRotate();
  void HandleCredentialProfileDeactivate();
  void HandleCredentialProfileManage();

  // Runtime panel.
  void HandleRuntimeStart();
  void HandleRuntimeStop();
  void HandleRuntimeRefresh();
  void HandleRuntimePollTimer();
  void BeginRuntimeRefresh(bool resetEvents, const std::string& statusText);
  bool RuntimeRefreshInFlight() const { return FRuntimeRefreshInFlight; }
  std::int64_t RuntimeEventsCursor() const { return FRuntimeEventsCursor; }

  const TVrWorkerClientOptions& WorkerOptions() const { return FWorkerOptions; }

  // Controls.
  QLabel* FStatusLabel = nullptr;
  QPlainTextEdit* FPathsMemo = nullptr;
  QLineEdit* FVersionSetEdit = nullptr;
  QLineEdit* FBranchEdit = nullptr;
  QLineEdit* FVersionEdit = nullptr;
  QLineEdit* FLabelEdit = nullptr;
  QPlainTextEdit* FDescriptionMemo = nullptr;
  QPlainTextEdit* FResultMemo = nullptr;
  QListWidget* FVersionSetListBox = nullptr;
  QListWidget* FSnapshotListBox = nullptr;
  QPlainTextEdit* FSnapshotDetailsMemo = nullptr;
  QComboBox* FSnapshotTargetCombo = nullptr;
  QComboBox* FDestinationModeCombo = nullptr;
  QComboBox* FConflictPolicyCombo = nullptr;
  QLineEdit* FAlternateDestinationEdit = nullptr;
  QListWidget* FTrackedSetListBox = nullptr;
  QPlainTextEdit* FRuntimeStatusMemo = nullptr;
  QPlainTextEdit* FRuntimeEventMemo = nullptr;
  QTimer* FRuntimePollTimer = nullptr;
  // The tracked sets, the fields of one and its credential profile.
  std::unique_ptr<TVrUiTrackedSetEditor> FTrackedSetEditor;

protected:
  void showEvent(QShowEvent* event) override;
  // Waits for a version or a restore under way, then closes.
  void closeEvent(QCloseEvent* event) override;

private:
  struct TDetailsResult;
  struct TRuntimeResult;

  void BuildUI();
  QWidget* BuildPathsPanel();
  QWidget* BuildCreatePanel();
  QWidget* BuildTrackedSetColumn();
  QWidget* BuildRuntimePanel();
  QWidget* BuildHistoryPanel();
  QWidget* BuildRestoreBar();

  TVrUiSnapshotFlow& Flow();
  void SetStatus(const std::string& text);
  void ShowError(const std::string& caption, const std::string& text);
  // A box of an outcome: of a failure, or of work that ended well.
  void ShowMessage(const std::string& caption, const std::string& text, bool failed);
  // Every handler entry: an error ends the handler in the standard error box.
  template <class F>
  void Guard(F&& fn);

  void BindVersionSets(const TVrHistoryListResponse& response);
  void BindSnapshots(const TVrVersionListResponse& response);
  void NotifySnapshotDetailsCompleted(int serial, const TDetailsResult& result);
  void BindSnapshotDetails(std::unique_ptr<TVrVersionDetailsResponse> response);
  void RenderRestoreResponse(const TVrRestoreResponse& response);
  void RunRestore(TVrRestoreScope scope);

  void NotifyRuntimeRefreshCompleted(int serial, const TRuntimeResult& result);
  void LoadRuntimeEvents(bool resetEvents);
  void RenderRuntimeStatus(const TVrRuntimeStatusResponse& status);
  void RenderRuntimeEvents(const TVrRuntimeEventsResponse& events, bool resetEvents);

  TVrWorkerClientOptions FWorkerOptions;
  std::unique_ptr<TVrUiSnapshotFlow> FSnapshotFlow;

  std::vector<TVrHistoryListItem> FVersionSets;
  std::vector<TVrSnapshotHistoryItem> FSnapshots;
  std::unique_ptr<TVrVersionDetailsResponse> FSnapshotDetails;

  std::string FLaunchMode;
  std::int64_t FLaunchHistoryId = 0;
  std::int64_t FLaunchTrackedSetId = 0;
  bool FShown = false;
  // Versions and restores under way, which a close waits for.
  std::unique_ptr<TCloseHold> FCloseHold;

  bool FBindingVersionSets = false;
  bool FBindingSnapshots = false;

  // A background run is known by its serial; a result whose serial is not
  // the current one belongs to a run the window no longer waits for.
  int FThreadSerial = 0;
  int FSnapshotDetailsThread = 0;
  bool FSnapshotDetailsLoadInFlight = false;
  int FRuntimeRefreshThread = 0;
  bool FRuntimeRefreshInFlight = false;
  std::int64_t FRuntimeEventsCursor = 0;
};

template <class F>
void TVersionMainForm::Guard(F&& fn) {
  RunGuarded(std::forward<F>(fn), [this](const std::string& message) { ShowError("VorrelDesk", message); });
}

}  // namespace tarvon::vr
