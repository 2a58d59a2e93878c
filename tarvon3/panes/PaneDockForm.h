#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "base/ExceptionGuard.h"
#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/workspace/WorkspaceModel.h"
#include "tarvon3/locations/Location.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/panes/PaneOperationRunner.h"
#include "tarvon3/panes/TarvonEditorSupport.h"
#include "tarvon3/panes/EditSessionThreads.h"
#include "tarvon3/panes/PaneDragData.h"
#include "tarvon3/panes/PaneLocationKinds.h"
#include "tarvon3/panes/TarvonCommandExecution.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QTabWidget;
class QComboBox;
class QPlainTextEdit;
class QToolButton;
class QTreeView;
class QFrame;
class QKeyEvent;
class QMimeData;
class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;

// One docked file pane of Tarvon3: it shows one location (a local folder,
// the drive list "::drives", a folder inside a ZIP archive, a search-result
// set "::search-results", or a remote or database location) as a sortable,
// filterable list of TFileEntry records, with a breadcrumb path bar, a live
// filter bar and a statistics bar.
//
// The main window talks to a pane through the methods below and hears from
// it through the request callbacks; every method runs on the main thread.
// Remote, database and network-share locations are listed on a background
// thread; its result reaches the pane through a queued call and is dropped
// when the pane has moved on meanwhile (or is gone). Failures the person must
// see are shown through OnShowError (a modal box by default); no exception
// leaves an event handler.
namespace tarvon::t3 {

class TBreadcrumbBar;
class TFileListModel;
class TPaneVersionsTab;
class TPaneListingThread;
class TPaneOperationStrip;
class TPanePopupMenu;

class TPaneDockForm : public QWidget {
  Q_OBJECT
public:
  TPaneDockForm(const TPaneState& state, const TPaneSource& source, QWidget* parent = nullptr);
  ~TPaneDockForm() override;

  const std::string& PaneId() const { return FPane.Id; }
  // The path bar, for the dock host to use as the pane's title bar.
  QWidget* HeaderWidget() const;
  // Whether the person may close the pane: its header then shows a close
  // button and its menu enables "Close Pane". Closing closes the dock window
  // that holds the pane, whose close the main window handles.
  void SetClosable(bool closable);
  bool Closable() const { return FClosable; }
  void RequestClose();
  QToolButton* CloseButton() const { return FCloseButton; }

  // Settings: a full copy of the main window's record; the pane re-sorts and
  // redraws so a changed size mode shows at once.
  void ConfigureAppSettings(const TTarvonAppSettings& settings);
  // Hands the pane's changed copy to OnPersistAppSettings.
  void PersistAppSettings();
  // Takes a changed state and source (title, accent colour, protocol) and
  // keeps its own location when that is still a folder or the drive list.
  void RefreshPane(const TPaneState& state, const TPaneSource& source);

  // Shows a location: a new one is navigated to (with history), the current
  // one is listed again in place.
  void OpenPath(const std::string& path);
  // Lists the location again and focuses the entry with that id.
  void SelectPathEntry(const std::string& entryId);
  void FocusFileBrowser();
  // Lists existing paths under a label instead of a folder.
  void ShowSearchResults(const std::string& label, const TStringArray& paths, const std::string& highlightPath);

  std::string CurrentPath() const;
  // The selected entries in list order, never the parent link.
  TFileEntryArray GetSelectedEntries();
  TPaneSource GetSourceSnapshot() const;
  std::string SelectedEntryId() const;
  TStringArray SelectedEntryIds() const;
  TStringArray GetPathHistory(int& currentIndex) const;
  void SetPathHistory(const TStringArray& history, int currentIndex);
  void GetSortState(int& column, bool& descending) const;
  // A column outside 0..3 counts as Name.
  void SetSortState(int column, bool descending);

  // Navigation.
  void NavigateToPath(const std::string& path);
  // The navigation core: normalises, checks a local folder exists (else an
  // error box and nothing changes), sets the location, records history when
  // asked and lists (in the background for slow locations).
  void NavigateToPathInternal(const std::string& path, bool recordHistory);
  void NavigateUpAndSelectCurrent();
  // Goes to a history position without recording it; other values do nothing.
  void NavigateToHistoryIndex(int index);
  // The history dialog, starting at the current position + delta (-1 back,
  // +1 forward); the chosen entry is opened.
  void ShowPathHistory(int delta);
  // Chooses a history entry (history, current index, preferred index, out
  // chosen index); the "Directory History" dialog unless replaced.
  std::function<bool(const TStringArray& history, int currentIndex, int preferredIndex, int& chosenIndex)>
      ChooseHistoryEntry;
  void ShowPathEditMode();
  void HidePathEditMode(bool applyChanges);

  // The pane's own file operations on local locations (other kinds answer
  // that they are not available yet). They ask through the prompter.
  void PromptCreateFile();
  void PromptCreateDirectory();
  void PromptRenameSelectedEntry();
  // True when the one selected entry was renamed.
  bool RenameSelectedEntryToName(const std::string& newName);
  // Deleting and hashing run off the main thread, one operation at a time:
  // they return at once, the pane shows their progress with a Cancel button,
  // asks its questions and reports when they end (a delete lists the
  // location again). Closing the pane cancels a running one.
  void DeleteSelectedEntries(bool permanent);
  bool FileOperationRunning() const { return FOperationRunner->Running(); }
  void CancelFileOperation() { FOperationRunner->Cancel(); }
  TPaneOperationStrip* OperationStrip() const { return FOperationStrip; }
  void ShowSelectedProperties();
  // The command line: navigation forms of "cd" move the pane; anything else
  // runs through the shell in the pane's folder, its output going to the
  // "Output" tab. Returns at once; the output arrives while the pane works.
  void ExecuteCommand();
  bool TryHandleChangeDirectoryCommand(const std::string& commandText);
  // The history and the log (and SetCommandHistory, SetOutputLogLines) keep
  // a command or line with the user info of every address in it hidden: a
  // password typed into a command is never shown again or stored.
  void AddCommandToHistory(const std::string& commandText);
  void AppendOutputLogLine(const std::string& line);
  // Lines that arrived together (one read of a command's output): the log
  // and the memo take them at once.
  void AppendOutputLogLines(const TStringArray& lines);
  void ClearOutputLog();
  void AppendSelectedEntryToCommand();
  void AppendCurrentPathToCommand();
  const TStringArray& CommandHistory() const { return FCommandHistory; }
  const TStringArray& OutputLogLines() const { return FOutputLogLines; }
  // Restored state: the history (newest first, at most 50, no repeats) and
  // the log, cut to the settings' line limit.
  void SetCommandHistory(const TStringArray& commands);
  void SetOutputLogLines(const TStringArray& lines);
  QComboBox* CommandEdit() const { return FCommandEdit; }
  QPlainTextEdit* OutputMemo() const { return FOutputMemo; }
  bool OutputTabVisible() const;
  // The Versions tab (hidden unless it is the active tab).
  TPaneVersionsTab* VersionsTab() const { return FVersionTab; }
  bool VersionTabVisible() const;
  void SetVersionTabVisible(bool visible);
  // The output tab shows while the log has lines; the Versions tab only
  // while it is active.
  void UpdateOptionalTabsVisibility();
  // Shows and activates the Versions tab and loads the selection's versions.
  void ShowEmbeddedVersionHistory();
  // Makes a tab of the pane the active one ("Files" when none is given).
  void ActivateTab(QWidget* tab = nullptr);
  bool CommandRunning() const { return FRunningCommands > 0; }
  void ShowSelectedSha256();
  // One editor process for all the files, not waited for; the editor of
  // ResolveEditorExecutable for the first file.
  void EditFilePaths(const TStringArray& filePaths, bool forceChooseEditor = false);
  // Local files together; one ZIP entry or one remote file alone, as a
  // temporary copy whose edit session writes it back when it changed.
  void EditSelectedEntries(bool forceChooseEditor = false);
  // The editor remembered for the file's extension; the choice dialog when
  // forced or when none that exists is remembered (a remembered choice is
  // handed to the main window). False when cancelled or no program results.
  bool ResolveEditorExecutable(const std::string& filePath, bool forceChooseEditor, std::string& executable);
  // Chooses an editor (file, current program, candidates; out program and
  // remember flag); the "Choose Editor" dialog unless replaced.
  std::function<bool(const std::string& filePath, const std::string& currentExecutable,
                     const TEditorCandidateArray& candidates, std::string& executable, bool& remember)>
      ChooseEditor;
  // Pagelume with one argument per selected file; archive entries and
  // remote files as temporary copies, deleted when the viewer exits.
  void ViewSelectedEntries();
  static std::string ViewerExecutablePath();
  // Writes what the clipboard holds into a new file of the pane's folder.
  void SaveClipboardContentToFile();
  // Wildcard selection ("*", "?", "[set]", "[!set]", letter case ignored):
  // asks for the pattern, then selects or deselects the matching rows; other
  // rows keep their state.
  void PromptPatternSelection(bool selectMatching);
  void ApplyPatternSelection(const std::string& pattern, bool selectMatching);

  // The pane menu (its own unit builds it) and the desktop commands it reaches.
  TPanePopupMenu* PaneMenu() const { return FPaneMenu; }
  void MenuButtonClick();
  // The local folder a terminal opens in: the pane's folder, the folder of a
  // ZIP file shown as a folder. Empty, after telling the person why, when the
  // pane shows no local folder (drive list, remote, database locations).
  std::string ResolveShellLaunchDirectory();
  // A terminal ($TERMINAL, else x-terminal-emulator) in that folder; false
  // when none started.
  bool TryOpenLocalShell();
  // The file manager (the desktop's opener) on the one selected folder, else
  // the pane's folder.
  bool TryOpenExplorerHere();
  // The desktop's context menu for the selected entries, else the pane's
  // folder, at a screen point; nothing for what is not local.
  void ShowShellContextMenuAt(const QPoint& screenPoint);
  void ShowShellContextMenuForPaths(const TStringArray& paths, const QPoint& screenPoint);
  // On the focused selected row, else the list's centre (screen).
  QPoint ShellContextAnchorPoint() const;
  // Shows a context menu modally and tells whether an item was chosen; the
  // menu's own exec unless replaced.
  std::function<bool(QMenu& menu, const QPoint& screenPoint)> ExecShellMenu;
  // Asks, then empties the person's trash folders.
  void ClearRecycleBin();
  // The dialogs of these operations; tests hand in a scripted one (not owned).
  void SetPrompter(IFileOperationPrompter* prompter);

  // The list.
  void PopulateList();
  void RefreshCurrentLocation();
  // For a pane that is not shown (a tab behind another): what it lists may
  // have changed (a task wrote there), so it lists its location again the
  // next time it is shown, rather than showing the listing it holds.
  void ListAgainWhenShown();
  // Takes the file system's facts (size, time, kind) anew for the entries of
  // these names in the local folder shown: files changed in place, which
  // leave the folder's own time alone. Names not listed wait for the next
  // listing; while a listing runs they are taken once it has arrived.
  void RefreshEntries(const std::set<std::string>& names);
  void SelectEntryById(const std::string& entryId);
  void SelectAllEntries();
  void ClearEntrySelection();
  void RestoreSelectedEntry();
  void ScheduleRestoreSelectedEntry();
  void ShowFilterBar();
  void HideFilterBar(bool clearPattern);
  void MoveFilterSelection(int delta);
  void OpenSelectedEntry();
  // Enters a folder-like entry; opens anything else with the desktop's
  // default application (archive entries and remote files through a
  // temporary copy).
  void ExecuteEntry(const TFileEntry& entry);
  void ShowSelectedFolderSize();
  QString CurrentFreeSpaceText();

  // Read access for the main window's status and the tests.
  const TFileEntryArray& Entries() const { return FEntries; }
  int VisibleRowCount() const { return static_cast<int>(FVisibleEntryIndexes.size()); }
  QString StatusText() const;
  bool RemoteLoadInFlight() const { return FRemoteLoadInFlight; }
  // Local folders whose directory file is at least this large (some
  // thousands of entries) are listed on the listing thread like remote
  // locations, so the window keeps answering meanwhile.
  std::int64_t LargeFolderBytes = 256 * 1024;
  QTreeView* ListView() const { return FListView; }
  QLineEdit* FilterEdit() const { return FFilterEdit; }
  QStringList BreadcrumbCaptions() const;
  TBreadcrumbBar* BreadcrumbBar() const;

  // Request callbacks; each receives the pane id first.
  std::function<void(const std::string& paneId, const TTarvonAppSettings& settings)> OnPersistAppSettings;
  std::function<void(const std::string& paneId, const std::string& path, bool inProgress, const std::string& statusText,
                     const std::string& errorText)>
      OnRequestRemoteConnect;
  // Requests to the main window (see the trigger methods); an unassigned one
  // is not raised and the command does nothing further.
  std::function<void(const std::string& paneId)> OnRequestNewPane;
  std::function<void(const std::string& paneId)> OnRequestShowTaskManager;
  std::function<void(const std::string& paneId, TPaneFileOperation operation)> OnRequestFileOperation;
  std::function<void(const std::string& paneId)> OnRequestBookmarks;
  std::function<void(const std::string& paneId)> OnRequestFileSearchMetadata;
  std::function<void(const std::string& paneId)> OnRequestFileSearchSearch;
  std::function<void(const std::string& paneId, bool includeSelectedFile)> OnRequestAI;
  std::function<void(const std::string& paneId, bool acrossGroups)> OnRequestFocusCycle;
  std::function<void(const std::string& paneId)> OnRequestSwapWithPreviousPane;
  std::function<void(const std::string& paneId, const std::string& path, bool toRight)> OnRequestOpenInAdjacentPane;
  std::function<void(const std::string& paneId, std::int32_t colorIndex)> OnRequestAccentColor;
  std::function<void(const std::string& paneId)> OnRequestCompareDatabaseTables;
  std::function<void(const std::string& paneId)> OnRequestSyncDirectories;
  std::function<void(const std::string& paneId)> OnPaneFocused;
  // Raised before a local folder is read for a listing, so that a watch of
  // the folder started now misses nothing that changes meanwhile.
  std::function<void(const std::string& paneId, const std::string& folder)> OnListingFolder;
  std::function<void(const std::string& paneId)> OnRequestCompareInTwainer;
  std::function<void(const std::string& paneId, const std::string& targetExtension)> OnRequestConvert;
  std::function<void(const std::string& paneId, const std::string& geometry)> OnRequestResize;
  // The settings dialog at a section (empty, or "Databases").
  std::function<void(const std::string& paneId, const std::string& initialSection)> OnRequestSettings;
  std::function<void(const std::string& paneId)> OnRequestAbout;
  // A command whose work this version does not have yet (its caption).
  std::function<void(const std::string& paneId, const std::string& caption)> OnRequestUnavailableCommand;

  void TriggerNewPane();
  void TriggerShowTaskManager();
  void TriggerFileOperation(TPaneFileOperation operation);
  void TriggerBookmarks();
  void TriggerFileSearchMetadata();
  void TriggerFileSearchSearch();
  void TriggerAI(bool includeSelectedFile);
  void TriggerFocusCycle(bool acrossGroups);
  void TriggerSwapWithPreviousPane();
  // Only for a selected entry that is not the parent link.
  void TriggerOpenSelectedInAdjacentPane(bool toRight);
  void TriggerAccentColor(std::int32_t colorIndex);
  void TriggerSettings(const std::string& initialSection);
  void TriggerCompareInTwainer();
  void TriggerConvert(const std::string& targetExtension);
  void TriggerResize(const std::string& geometry);
  // Asks for the geometry, then raises the resize request.
  void PromptResizeSelectedImages();
  void TriggerAbout();
  // The keyboard shortcuts dialog; its Save applies to every pane at once.
  void TriggerKeyboardShortcuts();
  // The drive choice, then the chosen drive (or the database root) is opened.
  void TriggerChooseDrive();
  // Chooses a drive (out path); the "Choose Drive" dialog unless replaced.
  std::function<bool(std::string& drivePath)> ChooseDrive;
  void TriggerSyncDirectories();
  // The pane-wide key pass and the focused control's own keys; true when the
  // key was consumed. receiver: the control that got the key.
  bool HandlePaneKey(QObject* receiver, QKeyEvent* event);

  // Drops, outgoing drags and the clipboard (PaneDropImport.cpp). A pane on
  // an existing local folder takes drops and pastes into that folder.
  // Copies dropped paths that exist into the target folder.
  std::function<void(const std::string& paneId, const TStringArray& paths, const std::string& targetFolder)>
      OnRequestDroppedFilesCopy;
  // Downloads the URLs into the pane's folder.
  std::function<void(const std::string& paneId, const TStringArray& urls)> OnRequestUrlImport;
  bool AcceptsExternalDrop(const QMimeData* data) const;
  // Imports what a drop carries: files, else virtual files, else links, else
  // a picture; the pane's own items dropped on their own folder are left alone.
  void HandleExternalDropData(const QMimeData* data);
  // The current folder when it can take imports; else the refusal is shown.
  bool CurrentImportDirectory(std::string& directory);
  // Through OnRequestDroppedFilesCopy when assigned, else copied here under free names.
  void ImportDroppedFiles(const TStringArray& fileNames);
  void ImportDroppedVirtualFiles(const QMimeData* data, const TStringArray& preferredUrls);
  void TriggerUrlImport(const TStringArray& urls);
  static bool CopyPathRecursive(const std::string& sourcePath, const std::string& targetPath);
  TStringArray ClipboardFileNames() const;
  // The data a drag of the selected local entries offers; null for none.
  std::unique_ptr<QMimeData> BuildExternalDragData();
  void StartExternalFileDrag();

  // Shows a failure to the person (title, text); a modal error box unless replaced.
  std::function<void(const std::string& title, const std::string& text)> OnShowError;
  // The facts and digest dialogs; tests replace them.
  std::function<void(const std::string& path)> OnShowProperties;
  std::function<void(const std::string& path, const std::string& hex)> OnShowSha256;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  // Runs the operation off the main thread; done is called on the main
  // thread when it ends, cancelled or not.
  void StartFileOperation(std::shared_ptr<TPaneOperation> operation,
                          std::function<void(TPaneOperation&)> done);
  friend class TPanePopupMenu;
  // The pane's side of its menu (PanePopupMenu.cpp), so that the pane's
  // other units need not know the menu: creating it, opening it at a screen
  // point and showing the settings' size format.
  void CreatePaneMenu();
  void PopupPaneMenu(const QPoint& screenPoint);
  void UpdatePaneMenuChecks();
  // Renames an S3 or FTP/SFTP entry through its location scheme.
  bool RenameRemoteEntry(TLocationSchemeKind kind, const TFileEntry& entry, const std::string& newName);
  template <class F>
  void Guarded(F&& fn);
  void BuildUi();
  void InitializeExternalDropSupport();
  // Drag and drop events of the pane and its list; true when handled.
  bool HandleExternalDragEvent(QEvent* event);
  void UpdateChrome();
  void UpdateStatsBar();
  void RefreshOutputMemoFromLog();
  void ApplyOutputLogLimit();
  void SetOutputTabVisible(bool visible);
  void HandlePageControlChange();
  void UpdateTabBar();
  void InsertIntoCommand(const std::string& text);
  // The command box's text that routed input extends: empty while the box
  // still shows the command that ran last, untouched since.
  QString CommandTextToExtend() const;
  void SortEntries();
  void RebuildVisibleEntries();
  void RememberCurrentEntry();
  void SyncSelectedEntryIds();
  void HandleSelectionChanged();
  void RecordCurrentPathInHistory(const std::string& path);
  void ListNow(const TLocation& normalizedPath, std::optional<TFileEntryArray> listed = std::nullopt);
  // ListDirectoryEntries, after OnListingFolder for a local folder.
  TFileEntryArray ListLocation(const TLocation& normalizedPath, std::size_t* namesLeftOut);
  void AnnounceListing(const TLocation& normalizedPath);
  void BeginRemoteLoad(const TLocation& path);
  void SetListingInFlight(bool inFlight);
  void NotifyRemoteLoadCompleted(TPaneListingThread* thread);
  void EnsureListed();
  bool HandlePaneWideKey(QObject* receiver, TShortCut pressed);
  // A letter typed outside the edit boxes goes to the end of the command line,
  // or starts a new one while the box shows the command that ran last.
  bool TryRedirectAlphaToCommandInput(QObject* receiver, TShortCut pressed);
  bool HandleListKey(QKeyEvent* event, TShortCut pressed);
  bool HandleFilterKey(QKeyEvent* event);
  bool HandlePathKey(QKeyEvent* event);
  void RaiseUnavailable(const std::string& caption);
  void ShowError(const std::string& title, const std::string& text);
  // A terminal in the folder; false, after telling the person, when none started.
  bool OpenTerminalAt(const std::string& folder);
  // How the view and edit threads reach the person: through this pane's
  // prompter and error box while it lives, through plain boxes after.
  TEditSessionQuestions EditSessionQuestions();
  int RowOfEntryId(const std::string& entryId) const;
  void SelectOnlyRow(int row);

  TPaneState FPane;
  TPaneSource FSource;
  TFileEntryArray FEntries;
  TTarvonAppSettings FAppSettings;
  std::vector<int> FVisibleEntryIndexes;
  int FVisibleFileCount = 0;
  std::int64_t FVisibleTotalFileSize = 0;
  std::string FFilterPattern;
  std::string FRememberedEntryId;
  bool FRestoringSelection = false;
  bool FSelectionTrackingSuspended = false;
  int FSortColumn = 0;
  bool FSortDescending = false;
  bool FEntriesPresorted = false;  // the next SortEntries finds them sorted already
  // Items the listing of FEntries left out for names a path cannot carry
  // safely; the statistics bar says how many.
  std::size_t FNamesLeftOut = 0;
  TStringArray FPathHistory;
  int FPathHistoryIndex = -1;
  std::string FFreeSpaceCachePath;
  std::string FFreeSpaceCacheText;
  bool FRemoteLoadInFlight = false;
  QPointer<TPaneListingThread> FRemoteLoadThread;
  // Set while the location is known but not listed: a pane lists its
  // location when it is first shown (or first asked about its entries).
  bool FListingDeferred = false;
  bool FEverShown = false;
  bool FListAgainWhenShown = false;
  bool FRestoreScheduled = false;
  // Entries changed in place while a listing of the folder was running.
  std::set<std::string> FPendingEntryRefreshes;

  QFrame* FHeaderPanel = nullptr;
  TBreadcrumbBar* FBreadcrumbPanel = nullptr;
  std::unique_ptr<IFileOperationPrompter> FOwnPrompter;
  IFileOperationPrompter* FPrompter = nullptr;
  QLineEdit* FPathEdit = nullptr;
  QToolButton* FMenuButton = nullptr;
  QToolButton* FCloseButton = nullptr;
  bool FClosable = false;
  TPanePopupMenu* FPaneMenu = nullptr;
  // Where the pane menu last opened (screen); null before the first time.
  QPoint FLastContextPopupPoint;
  QTabWidget* FPageControl = nullptr;
  QWidget* FOutputTab = nullptr;
  TPaneVersionsTab* FVersionTab = nullptr;
  QPlainTextEdit* FOutputMemo = nullptr;
  QComboBox* FCommandEdit = nullptr;
  TStringArray FCommandHistory;
  // The command that ran last, as the box still shows it; cleared by an edit.
  QString FLastRunCommand;
  TStringArray FOutputLogLines;
  int FRunningCommands = 0;
  QWidget* FBrowserPanel = nullptr;
  QFrame* FFilterPanel = nullptr;
  QLabel* FFilterLabel = nullptr;
  QLineEdit* FFilterEdit = nullptr;
  TPaneFileListView* FListView = nullptr;
  TFileListModel* FListModel = nullptr;
  QFrame* FStatusPanel = nullptr;
  QLabel* FStatusLabel = nullptr;
  TPaneOperationStrip* FOperationStrip = nullptr;
  // Last, so it goes first: a running operation is cancelled and its thread
  // ended before anything else of the pane is taken down.
  std::unique_ptr<TPaneOperationRunner> FOperationRunner;
};

template <class F>
void TPaneDockForm::Guarded(F&& fn) {
  RunGuarded(std::forward<F>(fn), [this](const std::string& message) { ShowError("Tarvon", message); });
}

}  // namespace tarvon::t3
