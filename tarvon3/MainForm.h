#pragma once
#include <ctime>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>
#include <memory>
#include <string>
#include <utility>

#include <QMainWindow>
#include <QStringList>

#include "base/ExceptionGuard.h"
#include "platform/ResumeNotice.h"
#include "tarvon3/workspace/AppSettingsStore.h"
#include "tarvon3/workspace/MockData.h"
#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"
#include "tarvon3/workspace/WorkspaceModel.h"
#include "tarvon3/integrations/TarvonUpdateCheck.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tasks/PendingTaskStore.h"
#include "tarvon3/tasks/TaskQueueController.h"
#include "tarvon3/sync/DirectorySync.h"

class QDockWidget;
class QLabel;

namespace tarvon {
class TCloseHold;
class TElidedLabel;
}
class QTimer;

namespace tarvon::platform {
struct TCopyDataMessage;
class TCopyDataServer;
class TFolderWatcher;
class TInstanceLock;
}  // namespace tarvon::platform

// Tarvon3's one main window: it owns the workspace, the master copy of the
// settings and the 500 ms timer, docks the panes, receives returned search
// results, and saves and restores its state through the workspace file.
//
// Life cycle: the constructor builds everything hidden and queues
// CompleteStartup on the event loop, which shows the window and publishes the
// runtime-info file; closing the window saves the pane state, removes the
// runtime-info file and quits the application; FormDestroy then saves the
// placement, bookmarks and settings, after which the program ends at once.
//
// Every entry point runs on the main thread and reports its own failures in
// the status bar; no exception leaves an event handler.
namespace tarvon::t3 {

class ISftpHostKeyPrompter;
class TPaneDockForm;
class TTaskManagerForm;
class IDirectorySyncPrompter;

class TMainForm : public QMainWindow, public ITaskPrompter {
  Q_OBJECT
public:
  // arguments: the program's arguments after its name.
  explicit TMainForm(const QStringList& arguments, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Runs once; later calls do nothing.
  void CompleteStartup();
  // The saves of the window's destruction. The caller ends the process afterwards.
  void FormDestroy();
  void TaskPumpTimerTimer();
  // The person came back to the program: the window comes onto a visible
  // screen and to the front, and listings that only asking again can bring
  // up to date are asked again. Both do nothing before start-up completed.
  void HandleApplicationActivated();
  void HandleApplicationDeactivated();
  // Onto a visible screen, back from minimised, shown and in front.
  void RestoreWindowFromShellActivation();
  // The clocks by which the timer tells a resume from sleep; tests hand in
  // their own. The task manager's own clock is the task queue's tick source.
  void SetSleepClocks(platform::TResumeNotice::TClockSource clocks);

  // A message from the channel: true (answer 1) when it names a return
  // request, which is opened now or, before start-up completed, remembered.
  bool HandleCopyDataMessage(const platform::TCopyDataMessage& message);
  // Opens one returned result set and deletes its file.
  void HandleFileSearchReturnRequestFile(const std::string& requestFileName);
  void ProcessPendingFileSearchReturnRequests();

  // A pane (or the host-key store) changed its copy of the settings: it
  // becomes the master, is saved and reaches every pane. False when the save
  // failed (the status bar says why; the settings stay in use).
  bool HandlePanePersistAppSettings(const std::string& paneId, const TTarvonAppSettings& settings);
  // The person confirmed the settings dialog with these settings.
  void ApplyConfirmedAppSettings(const TTarvonAppSettings& settings);
  // The settings dialog on a copy of the master settings; a confirmed copy
  // becomes the master, is saved and reaches every pane.
  void OpenSettingsDialog(const std::string& initialSection);
  void HandlePaneRequestAbout(const std::string& paneId);
  // Opens, adds or renames a bookmark as the bookmarks dialog answers.
  void HandlePaneRequestBookmarks(const std::string& paneId);
  void HandlePaneRequestUrlImport(const std::string& paneId, const TStringArray& urls);
  void HandlePaneRequestDroppedFilesCopy(const std::string& paneId, const TStringArray& sourcePaths,
                                         const std::string& targetPath);
  void HandlePaneRequestConvert(const std::string& paneId, const std::string& targetExtension);
  void HandlePaneRequestResize(const std::string& paneId, const std::string& geometry);
  void HandlePaneRequestCompareInTwainer(const std::string& paneId);
  // A pane's background connection, shown as a task entry that gets no worker.
  void HandlePaneRequestRemoteConnect(const std::string& paneId, const std::string& path, bool starting,
                                      const std::string& statusText, const std::string& errorText);
  // The download tasks' sign-ins: a remembered one by domain, else the
  // sign-in dialog; a sign-in to remember is stored and saved at once.
  bool LookupDownloadCredential(const std::string& url, const std::string& domain, std::string& userName,
                                std::string& password) override;
  bool PromptDownloadCredential(const std::string& url, const std::string& domain, std::string& userName,
                                std::string& password, bool& remember) override;
  // The compared path of a pane: its one selected entry, else its folder.
  std::string ResolveComparePathForPane(const std::string& paneId, const TFileEntryArray& entries) const;
  void CheckForUpdates(bool silent);
  // Asks an AI model (with the pane's first selected file when asked to)
  // and saves the answer in the folder the pane shows.
  void HandlePaneRequestAI(const std::string& paneId, bool includeSelectedFile);
  // Starts the file-search desk on the pane's selection and folder, to edit
  // metadata or to search.
  void HandlePaneRequestFileSearch(const std::string& paneId, bool metadata);

  // Pane requests (see TPaneDockForm's request callbacks).
  void HandlePaneRequestFileOperation(const std::string& paneId, TPaneFileOperation operation);
  std::string CreatePaneToRightOf(const std::string& originPaneId);
  std::string CreateDynamicPaneAdjacent(const std::string& originPaneId, const std::string& paneId,
                                        const std::string& sourceId, const std::string& title);
  void HandlePaneRequestFocusCycle(const std::string& paneId, bool acrossGroups);
  void HandlePaneRequestSwapWithPreviousPane(const std::string& paneId);
  void HandlePaneRequestOpenInAdjacentPane(const std::string& paneId, const std::string& path, bool toRight);
  void HandlePaneRequestCompareDatabaseTables(const std::string& paneId);
  void HandlePaneRequestAccentColor(const std::string& paneId, std::int32_t colorIndex);
  // Closes a dynamic pane: it leaves the workspace (with its source when no
  // other pane uses it) and the pane state is saved.
  void ClosePane(const std::string& paneId);
  void ShowTaskManagerNearPane(const std::string& originPaneId);
  // Lists again every visible pane whose location a finished task touched,
  // whatever its kind (a local or remote folder, any folder of an archive it
  // wrote), and then says so in the status line.
  void RefreshPanesAfterTask(const TTaskEntry& task);
  // The dialogs of file operations; tests hand in a scripted one (not owned).
  void SetFileOperationPrompter(IFileOperationPrompter* prompter);
  // Compares the requesting pane's folder with another pane's, previews the
  // planned actions and queues them as one task or packs them as a patch ZIP.
  // Throws EError for a request that cannot start (no other pane, a folder
  // that cannot take part, two folders that contain each other).
  void HandlePaneRequestSyncDirectories(const std::string& paneId);
  // The other panes that can take part, most recently visited first: ids,
  // labels ("<title>  [<path>]") and paths, index by index.
  void BuildSyncTargetPaneChoices(const std::string& originPaneId, TStringArray& paneIds, TStringArray& labels,
                                  TStringArray& paths);
  // The dialogs of a sync; tests hand in a scripted one (not owned).
  void SetDirectorySyncPrompter(IDirectorySyncPrompter* prompter) { FSyncPrompter = prompter; }
  TTaskQueueController& TaskQueue() { return *FTaskQueue; }
  TTaskManagerForm* TaskManagerForm() const { return FTaskManager; }

  // State for the status bar and the tests.
  const TWorkspaceState& Workspace() const { return *FWorkspace; }
  const TTarvonAppSettings& AppSettings() const { return FAppSettings; }
  bool StartupComplete() const { return FStartupComplete; }
  bool OwnsWorkspace() const { return FWorkspaceLock != nullptr; }
  QString StatusText() const;
  QString NoticeText() const;
  TPaneDockForm* FindPaneControl(const std::string& paneId) const;
  std::string CopyDataChannelPath() const;

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  template <class F>
  void Guarded(F&& fn) {
    RunGuarded(std::forward<F>(fn), [this](const std::string& message) { SetStatusText(message); });
  }
  void SetStatusText(const std::string& text);
  // The status text keeps the width it needs; the notice gets the rest, at
  // least a short elided start of it.
  void FitStatusNotice();
  void UpdateDefaultStatusBarText();
  void UpdateMainWindowCaption();
  void UpdateNotice();
  void BuildStatusBar();
  void ShowKeyboardShortcuts();

  // Workspace ownership and the saved parts.
  void AcquireWorkspaceLock();
  // A window that found another one holding the workspace takes it over once
  // that one has ended (however it ended): it goes on with the tasks the
  // other one stored and stores its own from then on. Each timer tick.
  void TakeOverWorkspaceWhenFree();
  void LoadAppSettings();
  // False when the save failed; the status bar then says why. A setting this
  // window changed that another window changed meanwhile to another value:
  // with ask (a save the person made in a dialog) the person chooses whose
  // stays; else theirs stays and the status bar names it.
  // keptTheirs: the other window's value stayed (the status bar says which).
  bool SaveAppSettings(bool ask = false, bool* keptTheirs = nullptr);
  // The choice of both saves: save(conflicts, refuse) stores, or with refuse
  // throws EEditConflict without storing; the person is asked once per
  // conflict met. False when another window's value stayed, which the status
  // bar then names. Throws what save throws otherwise.
  bool SaveMindingOtherWindows(const std::string& part, bool ask,
                               const std::function<void(TEditConflicts&, bool refuse)>& save);
  // A save that failed: said in the status bar; while the window closes,
  // also kept for the box FormDestroy shows, with what it means is lost.
  void ReportSaveFailure(const std::string& text, const std::string& lost = "");
  // Takes what the stored settings hold now (another window's saves), with
  // this window's unsaved changes on them; settings that cannot be read are
  // told in the status bar and the window's copy stays.
  void RefreshAppSettings();
  void ApplyAppSettingsToPanes();
  void LoadWorkspaceBookmarks();
  // Merges this window's bookmark changes onto the stored list and takes
  // the result; false (told in the status bar) when it cannot be written. A
  // bookmark another window changed too: as SaveAppSettings.
  bool SaveWorkspaceBookmarks(bool ask = false, bool* keptTheirs = nullptr);
  // Takes the stored list again, with what other windows saved; a change of
  // this window not stored yet is saved onto it. A list that cannot be read
  // is told as such, and the window's copy stays.
  void RefreshWorkspaceBookmarks();
  void LoadPendingTasks();
  void PersistPendingTasksIfChanged();
  void LoadPaneLocations();
  void SavePaneLocations();
  void LoadPaneColorStates();
  void SavePaneColorStates();
  void LoadSavedDynamicPanes();
  void SaveSavedDynamicPanes();
  void LoadPaneSortStates();
  void SavePaneSortStates();
  void LoadPaneHistories();
  void SavePaneHistories();
  void LoadPaneCommandHistories();
  void SavePaneCommandHistories();
  void LoadPaneOutputLogs();
  void SavePaneOutputLogs();
  void SavePaneStates();
  void LoadWindowPlacement();
  void SaveWindowPlacement();
  void LoadPendingFileSearchReturnRequestFromCommandLine(const QStringList& arguments);
  void RememberPendingReturnRequest(const std::string& fileName);
  void StartCopyDataChannel();

  // Panes.
  void CreateDockHost();
  TPaneDockForm* EnsurePaneControlCreated(const std::string& paneId);
  void ApplyDockPresetLayout(const std::string& presetId);
  void NormalizeInitialTwoPaneWidths(int attempt);
  void FocusPaneControl(const std::string& paneId);
  void HandlePaneFocused(const std::string& paneId);
  void SyncSourceFromControl(const std::string& paneId);
  std::string PreferredFilePaneId() const;
  bool TakesPartInPaneSteps(const TPaneState& pane) const;
  void WirePaneEvents(TPaneDockForm* control);
  void RefreshChangedLocalPanes();
  void HandleResumeRestore();
  // Moves the main window and every other visible window of the program
  // whose place lies off every screen onto the first screen.
  void EnsureVisibleOnCurrentScreens();
  // Hides the task manager once the task list has been empty for 30 minutes.
  void CloseTaskManagerWhenLongEmpty();
  void EnsureTaskManagerCreated();
  void RefreshTaskManagerPane();
  // Names the items that killed replacements set aside and that stay there.
  void ShowAsidesKept(const std::vector<std::string>& kept, bool serverFiles = false);
  // Finishes, off the main thread, the pane renames over folders that ended
  // processes left half-done before startedAt, and names what stays aside.
  void RecoverReplacementsInBackground(const timespec& startedAt);
  std::vector<std::string> BuildVisiblePaneIdList() const;
  std::vector<std::string> BuildCycleGroupPaneIdList(const std::string& paneId) const;
  std::string FindMostRecentlyVisitedOtherFilePaneId(const std::string& paneId) const;
  TStringArray BuildTargetPathChoices(const std::string& originPaneId);
  void PackSelection(const std::string& paneId, const TFileEntryArray& entries, const std::string& target);
  // Tables into a database or out to a folder, CSV and SQL files into a
  // database: done at once by the database tools, not queued.
  void CopyDatabaseSelection(const std::string& paneId, TPaneFileOperation operation, const TFileEntryArray& entries,
                             const std::string& target);

  IDirectorySyncPrompter& SyncPrompter();
  bool CreatePatchZipFromSelectedItems(const TSyncPreviewItemArray& items, const std::string& sourceRoot);

  void StartAutoUpdateCheck();
  void ShowLastUpdateOutcome();
  void HandleUpdateCheckCompleted(const TUpdateCheckResult& result, const std::string& errorMessage);
  void PromptApplyDownloadedUpdate(const std::string& zipPath, const std::string& message);
  void ApplyDownloadedUpdate(const std::string& zipPath);

  QMainWindow* FWorkspaceHost = nullptr;
  TElidedLabel* FStatusLabel = nullptr;
  TElidedLabel* FNoticeLabel = nullptr;
  TDockPresetArray FDockPresets;
  std::unique_ptr<TWorkspaceState> FWorkspace;
  std::map<std::string, QDockWidget*> FPaneDocks;
  bool FStartupComplete = false;
  // Items kept aside that the sweep named before the window was shown, by
  // kind (true: server files).
  std::map<bool, std::vector<std::string>> FPendingAsidesKept;
  // Load failures met before the window is shown, named once it is.
  std::vector<std::string> FStartupNotes;
  int FPaneCounter = 0;
  int FSourceCounter = 0;
  TTarvonAppSettings FAppSettings;
  TAppSettingsStore FSettingsStore;
  // Set while the saved settings could not be read: they are then never
  // written over with the defaults in use.
  bool FAppSettingsLoadFailed = false;
  std::string FAppSettingsLoadError;
  int FUnreadableSecrets = 0;
  QTimer* FTaskPumpTimer = nullptr;
  // A status text that says a companion program is starting; the next timer
  // tick, when the program runs, takes it away unless another text replaced it.
  std::string FStartingStatusText;
  struct TSaveFailure {
    std::string Text, Lost;
  };
  // The saves that failed since the window began to close (engaged then).
  std::optional<std::vector<TSaveFailure>> FCloseSaveFailures;
  std::string FPendingUpdateZipPath;
  bool FSilentUpdateCheck = false;
  bool FUpdateCheckInProgress = false;
  bool FUpdateApplyPreparing = false;
  std::string FPendingFileSearchReturnRequestFileName;
  std::unique_ptr<platform::TInstanceLock> FWorkspaceLock;
  // Why the lock could not even be tried (a workspace that cannot be
  // written); empty when another window holds it.
  std::string FWorkspaceLockError;
  // The error is something standing at the lock file's name: the workspace
  // may well be written, this window just cannot take it.
  bool FWorkspaceLockBlocked = false;
  std::unique_ptr<platform::TCopyDataServer> FCopyDataServer;
  std::unique_ptr<TTaskQueueController> FTaskQueue;
  // Stores the task list: changes once per timer tick, starts and ends at once.
  std::unique_ptr<TPendingTaskStore> FTaskStore;
  // The bookmarks as this window last read or wrote them.
  TBookmarkEntryArray FBookmarksBase;
  // The panes' command histories and output logs as this window last read
  // or wrote them: a save puts only what changed since onto the stored ones.
  std::vector<TTarvonPaneCommandHistory> FCommandHistoriesBase;
  std::vector<TTarvonPaneOutputLog> FOutputLogsBase;
  std::unique_ptr<IFileOperationPrompter> FOwnPrompter;
  std::shared_ptr<ISftpHostKeyPrompter> FSftpHostKeyQuestions;
  IFileOperationPrompter* FPrompter = nullptr;
  std::unique_ptr<IDirectorySyncPrompter> FOwnSyncPrompter;
  IDirectorySyncPrompter* FSyncPrompter = nullptr;
  bool FSyncPreviewRunning = false;
  TTaskManagerForm* FTaskManager = nullptr;
  QDockWidget* FTaskDock = nullptr;
  // Per pane: "<folder>|<modification stamp>" as last seen by the timer.
  std::map<std::string, std::string> FFolderStamps;
  // The local folders the panes show, for the files changed in place
  // (which leave a folder's stamp alone).
  std::unique_ptr<platform::TFolderWatcher> FFolderWatcher;
  bool FInactiveSinceActivation = false;
  // The task queue's tick since which the task list is empty; 0 while it is
  // not, or not yet seen empty.
  std::uint64_t FTaskManagerEmptySinceTick = 0;
  std::unique_ptr<platform::TResumeNotice> FResumeNotice;
  // Work that writes a person's file (a database import, an AI answer, a
  // version) holds the window's close until it has ended.
  std::unique_ptr<TCloseHold> FCloseHold;
  // Before a close: true when no unfinished task is lost by it, or the
  // person agreed to stop those this window cannot keep (a close the system
  // asked for notes them for the next start instead).
  bool MayStopUnkeptTasks();
  // The same for files open in an editor from an archive or a server, whose
  // changes nobody writes back once the program has ended.
  bool MayLeaveEditSessions();
};

}  // namespace tarvon::t3
