#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"
#include "versioning/sharedcore/VrHostContract.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace tarvon::t3 {

class TTarvonVersionRuntimeFlow;

// A pane's "Versions" tab: what the versioning service knows about the pane's
// selection (the matching histories, the versions of the chosen one, the
// details of the chosen version with its stored targets) and the state and
// activity of the automatic-versioning runtime, with the buttons that act on
// them.
//
// Every load runs VorrelWorker on a thread of its own (one per kind at a
// time; a start while one runs is dropped) and hands its answer back to the
// main thread with a queued call. Only the answer of the run the tab last
// started for a kind counts; a versions list or details that no longer fit
// the chosen history or version are ignored and the current choice is
// loaded. A tab that is gone drops its answers. Load failures show in the
// tab, never in a box; button failures go to OnShowError.
class TPaneVersionsTab : public QWidget {
  Q_OBJECT
public:
  // What the tab needs of its pane, all called on the main thread.
  struct TPaneHooks {
    std::function<TFileEntryArray()> SelectedEntries;
    std::function<std::string()> CurrentPath;
    // The pane is visible and this tab is its active tab.
    std::function<bool()> IsShowing;
    // The pane's settings record (remembered live paths) and how it is saved.
    std::function<TTarvonAppSettings&()> Settings;
    std::function<void()> PersistSettings;
  };

  TPaneVersionsTab(TPaneHooks hooks, QWidget* parent = nullptr);
  ~TPaneVersionsTab() override;

  // Loading.
  void MarkVersionHistoryDirty();
  void RefreshEmbeddedVersionHistory() { BeginEmbeddedVersionHistoryRefresh(); }
  void RefreshEmbeddedVersionRuntime(bool resetEvents);
  void BeginEmbeddedVersionHistoryRefresh();
  void BeginEmbeddedVersionSnapshotsLoad();
  void BeginEmbeddedVersionSnapshotDetailsLoad();
  void BeginEmbeddedVersionRuntimeRefresh(bool resetEvents, const std::string& statusText);
  // The pane's active tab changed: reload what is stale when the tab became
  // active, stop polling when it was left.
  void HandleTabActivation(bool active);
  void HandleVersionRuntimePoll();
  void HandleVersionSetSelectionChange();
  void HandleVersionSnapshotSelectionChange();

  std::int64_t CurrentHistoryId() const;
  std::int64_t CurrentHistorySnapshotId() const;
  int CurrentVersionTargetIndex() const;
  // The details answer on display, or none.
  const vr::TVrVersionDetailsResponse* SnapshotDetails() const { return FVersionSnapshotDetails.get(); }
  bool VersionHistoryDirty() const { return FVersionHistoryDirty; }
  bool AnyLoadInFlight() const;
  bool RuntimePollActive() const;
  std::int64_t RuntimeEventCursor() const { return FVersionRuntimeEventCursor; }

  // Buttons.
  void HandleVersionHistoryRefresh();
  void HandleVersionHistoryOpenUi();
  void HandleVersionTrackedSets();
  void HandleVersionCredentialProfiles();
  void HandleVersionRestore();
  void HandleVersionCompareSnapshot();
  void HandleVersionRuntimeStart();
  void HandleVersionRuntimeStop();
  void HandleVersionRuntimeRefresh() { RefreshEmbeddedVersionRuntime(false); }
  // The live file or folder of a stored target: the remembered one, the
  // captured one, or one the person picks (remembered and saved); "" when
  // the person declines.
  std::string ResolveSnapshotCompareLivePath(const vr::TVrVersionTargetInfo& target);

  // Failures of the buttons (a modal box unless replaced).
  std::function<void(const std::string& message)> OnShowError;
  // The dialogs the buttons open; tests replace them.
  std::function<void(const std::vector<std::string>& seedPaths)> OnShowTrackedSetManager;
  std::function<void()> OnShowCredentialProfileManager;
  std::function<void(const vr::TVrVersionDetailsResponse& details, const std::string& defaultRoot)> OnShowRestore;
  // Asks whether to pick the live path of a moved target (its captured path).
  std::function<bool(const std::string& capturedPath)> OnConfirmChooseLivePath;
  // Picks a folder or a file (title, start folder); "" when cancelled.
  std::function<std::string(const std::string& title, const std::string& startDir)> OnChooseFolder;
  std::function<std::string(const std::string& title, const std::string& startDir)> OnChooseFile;

  QLabel* FVersionStatusLabel = nullptr;
  QWidget* FVersionSetsColumn = nullptr;
  QListWidget* FVersionSetListBox = nullptr;
  QListWidget* FVersionSnapshotListBox = nullptr;
  QPlainTextEdit* FVersionDetailsMemo = nullptr;
  QComboBox* FVersionTargetCombo = nullptr;
  QPlainTextEdit* FVersionRuntimeStatusMemo = nullptr;
  QPlainTextEdit* FVersionRuntimeEventsMemo = nullptr;
  QTimer* FVersionRuntimePollTimer = nullptr;
  QPushButton* FVersionRefreshButton = nullptr;

private:
  struct THistoryResult;
  struct TSnapshotsResult;
  struct TDetailsResult;
  struct TRuntimeResult;

  void BuildVersionHistoryTab();
  void Guard(const std::function<void()>& fn);
  void NotifyEmbeddedVersionHistoryCompleted(int thread, const THistoryResult& result);
  void NotifyEmbeddedVersionSnapshotsCompleted(int thread, const TSnapshotsResult& result);
  void NotifyEmbeddedVersionSnapshotDetailsCompleted(int thread, TDetailsResult& result);
  void NotifyEmbeddedVersionRuntimeCompleted(int thread, const TRuntimeResult& result);
  void BindVersionHistorySelection(const vr::TVrSelectionResolveResponse& response);
  void BindVersionSnapshots(const vr::TVrVersionListResponse& response);
  void BindVersionSnapshotDetails(std::unique_ptr<vr::TVrVersionDetailsResponse> response);
  void RenderVersionRuntimeStatus(const vr::TVrRuntimeStatusResponse& response);
  void RenderVersionRuntimeEvents(const vr::TVrRuntimeEventsResponse& response, bool reset);
  void UpdateVersionHistoryLayout();
  void SetStatus(const std::string& text);
  TTarvonVersionRuntimeFlow& RuntimeFlow();

  TPaneHooks FHooks;
  bool FVersionHistoryDirty = true;
  std::vector<vr::TVrHistoryListItem> FVersionSets;
  std::vector<vr::TVrSnapshotHistoryItem> FVersionSnapshots;
  std::unique_ptr<vr::TVrVersionDetailsResponse> FVersionSnapshotDetails;
  bool FVersionBindingSets = false;
  bool FVersionBindingSnapshots = false;
  std::int64_t FVersionRuntimeEventCursor = 0;
  // A run is known by its serial; 0: none is running for that kind.
  int FThreadSerial = 0;
  int FVersionHistoryThread = 0;
  int FVersionSnapshotsThread = 0;
  int FVersionSnapshotDetailsThread = 0;
  int FVersionRuntimeRefreshThread = 0;
  std::unique_ptr<TTarvonVersionRuntimeFlow> FVersionRuntimeFlow;
};

}  // namespace tarvon::t3
