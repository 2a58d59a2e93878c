#include "MainForm.h"
#include "MainFormCommon.h"

#include "tarvon3/panes/PaneDockForm.h"
#include "platform/BackgroundRun.h"
#include "tarvon3/dialogs/AboutDialog.h"
#include "tarvon3/dialogs/BookmarkDialog.h"
#include "tarvon3/dialogs/DownloadCredentialDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/dialogs/KeyboardShortcutsDialog.h"
#include "tarvon3/dialogs/SettingsDialog.h"
#include "tarvon3/sync/DirectorySyncDialogs.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskManagerForm.h"
#include "TarvonUiStyle.h"
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "base/AppDirs.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbPaneUi.h"
#include "tarvon3/database/TarvonDbTableCompareForm.h"
#include "filesearch/ui/TarvonFileSearchReturnUnit.h"
#include "tarvon3/integrations/TarvonCompanionTools.h"
#include "integrations/TarvonAIIntegration.h"
#include "integrations/TarvonAIPromptDialog.h"
#include "integrations/TarvonCompanionTools.h"
#include "platform/CopyDataChannel.h"
#include "platform/InstanceLock.h"
#include "tarvon3/remote/TarvonDownloadSupport.h"
#include "tarvon3/remote/TarvonGoogleDrive.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/remote/SftpHostKeyQuestions.h"
#include "tarvon3/remote/TarvonFtpLocations.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvon::t3 {

namespace {
constexpr int kTaskPumpIntervalMs = 500;
constexpr const char* kDefaultStatusText = "Keyboard shortcuts: click here to view or configure";

// Returned paths are local POSIX paths; a relative or virtual text is only trimmed.
std::string NormalizeReturnedPath(const std::string& path) {
  std::string trimmed = Trim(path);
  return StartsWith(trimmed, "/") ? ExpandFileName(trimmed) : trimmed;
}

// Deleting the request after reading is the protocol; refusing any other file
// name keeps a stray message or command line from deleting a person's file.
bool LooksLikeReturnRequestFile(const std::string& path) {
  const std::string name = ExtractFileName(path);
  return StartsWithIgnoreCase(name, "tarvon-return-") && EqualsIgnoreCase(ExtractFileExt(name), ".json");
}
}  // namespace

// Creation -------------------------------------------------------------------

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent) : QMainWindow(parent) {
  setObjectName("MainForm");
  hide();
  ApplyFormChrome(this, kInitialWidth, kInitialHeight);
  setWindowIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  BuildStatusBar();

  FDockPresets = CreateDockPresets();
  FWorkspace = CreateMockWorkspace();

  AcquireWorkspaceLock();
  LoadAppSettings();
  // A fingerprint the person trusts becomes part of the master settings.
  FSftpHostKeyQuestions = MakeSftpHostKeyQuestions(this, [this](const TTarvonAppSettings& settings) {
    Guarded([&] { HandlePanePersistAppSettings("", settings); });
  });
  InstallSftpHostKeyPrompter(FSftpHostKeyQuestions);
  UpdateMainWindowCaption();
  LoadWorkspaceBookmarks();
  LoadPendingTasks();
  FOwnPrompter = std::make_unique<TQtFileOperationPrompter>(this);
  FPrompter = FOwnPrompter.get();
  FTaskQueue = std::make_unique<TTaskQueueController>(*FWorkspace);
  FTaskQueue->SetPrompter(this);
  FTaskQueue->OnTasksChanged = [this] {
    FTasksDirty = true;
    RefreshTaskManagerPane();
  };
  FTaskQueue->OnTaskFinished = [this](const TTaskEntry& task) {
    Guarded([&] { RefreshPanesAfterTask(task); });
    // The reason would otherwise stand only in the task manager's details.
    if (task.Status == TTaskStatus::tsFailed)
      SetStatusText(task.Title + " failed: " + (Trim(task.LastError).empty() ? task.DetailText : task.LastError));
    // A finished task is stored at once, so a crash now cannot run it again.
    PersistPendingTasksIfChanged();
  };
  // So is each item a move ends: after a crash the move goes on at the next item.
  FTaskQueue->OnItemMoved = [this](const TTaskEntry&) { PersistPendingTasksIfChanged(); };

  FStartupComplete = false;
  FPaneCounter = static_cast<int>(FWorkspace->Panes.size());
  FSourceCounter = static_cast<int>(FWorkspace->Sources.size());

  FTaskPumpTimer = new QTimer(this);
  FTaskPumpTimer->setInterval(kTaskPumpIntervalMs);
  connect(FTaskPumpTimer, &QTimer::timeout, this, [this] { Guarded([this] { TaskPumpTimerTimer(); }); });
  FTaskPumpTimer->start();

  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    for (QWidget* w = now; w; w = w->parentWidget())
      if (auto* pane = qobject_cast<TPaneDockForm*>(w)) {
        const std::string id = pane->PaneId();
        Guarded([this, id] { HandlePaneFocused(id); });
        return;
      }
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    Guarded([this, state] { HandleApplicationStateChanged(state); });
  });

  CreateDockHost();
  ApplyDockPreset(*FWorkspace, kTwoPanePresetId);
  Guarded([this] { ApplyDockPresetLayout(kTwoPanePresetId); });

  LoadSavedDynamicPanes();
  LoadPaneLocations();
  LoadPaneColorStates();
  LoadPaneSortStates();
  LoadPaneCommandHistories();
  LoadPaneOutputLogs();
  LoadPaneHistories();

  LoadPendingFileSearchReturnRequestFromCommandLine(arguments);
  StartCopyDataChannel();
  QTimer::singleShot(0, this, [this] { Guarded([this] { CompleteStartup(); }); });
}

TMainForm::~TMainForm() = default;

void TMainForm::BuildStatusBar() {
  FStatusLabel = new QLabel(this);
  FStatusLabel->setCursor(Qt::PointingHandCursor);
  FStatusLabel->installEventFilter(this);
  StyleBodyLabel(FStatusLabel);
  FNoticeLabel = new QLabel(this);
  FNoticeLabel->setContentsMargins(UI_SPACE_2, 2, UI_SPACE_2, 2);
  FNoticeLabel->setAutoFillBackground(true);
  QPalette palette = FNoticeLabel->palette();
  palette.setColor(QPalette::Window, ToQColor(UI_COLOR_WARNING));
  palette.setColor(QPalette::WindowText, ToQColor(UI_COLOR_TEXT));
  FNoticeLabel->setPalette(palette);
  FNoticeLabel->hide();
  statusBar()->addWidget(FStatusLabel, 1);
  statusBar()->addPermanentWidget(FNoticeLabel);
  statusBar()->setSizeGripEnabled(true);
}

void TMainForm::CompleteStartup() {
  if (FStartupComplete) return;
  FStartupComplete = true;
  UpdateDefaultStatusBarText();
  // A damaged line of the shortcuts file is named once; the file stays as it is.
  if (const std::vector<std::string> notes = HotkeyLoadNotes(); !notes.empty()) SetStatusText(notes.front());
  LoadWindowPlacement();
  show();
  raise();
  activateWindow();
  Guarded([] { fs::RegisterRunningTarvonInstance(); });
  RemoveStaleCompanionTempFiles();
  QTimer::singleShot(0, this, [this] { Guarded([this] { NormalizeInitialTwoPaneWidths(0); }); });
  FocusPaneControl(kLeftPaneId);
  if (!Trim(FPendingFileSearchReturnRequestFileName).empty()) {
    const std::string pending = FPendingFileSearchReturnRequestFileName;
    Guarded([this, pending] { HandleFileSearchReturnRequestFile(pending); });
  }
  QTimer::singleShot(0, this, [this] { Guarded([this] { StartAutoUpdateCheck(); }); });
}

// Status bar and caption -----------------------------------------------------

void TMainForm::SetStatusText(const std::string& text) { FStatusLabel->setText(Q(text)); }

QString TMainForm::StatusText() const { return FStatusLabel->text(); }

QString TMainForm::NoticeText() const { return FNoticeLabel->isHidden() ? QString() : FNoticeLabel->text(); }

void TMainForm::UpdateDefaultStatusBarText() { SetStatusText(kDefaultStatusText); }

void TMainForm::UpdateMainWindowCaption() { setWindowTitle("Tarvon"); }

void TMainForm::UpdateNotice() {
  QStringList notices;
  if (FAppSettingsLoadFailed)
    notices << QString("Settings could not be read (%1): defaults are in use and the saved settings are kept unchanged.")
                   .arg(Q(FAppSettingsLoadError));
  else if (FUnreadableSecrets > 0)
    notices << QString("%1 saved password(s) or key(s) could not be unlocked; they are kept as stored in %2 until "
                       "entered again.")
                   .arg(FUnreadableSecrets)
                   .arg(Q(TTarvonWorkspaceStorage::StorageFileName()));
  if (!OwnsWorkspace())
    notices << "Another Tarvon window uses this workspace: background tasks of this window are not saved.";
  FNoticeLabel->setText(notices.join("  "));
  FNoticeLabel->setVisible(!notices.isEmpty());
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close) {
    if (auto* dock = qobject_cast<QDockWidget*>(watched)) {
      const std::string id = dock->objectName().toStdString();
      Guarded([this, id] { ClosePane(id); });
      return false;
    }
  }
  if (watched == FStatusLabel && event->type() == QEvent::MouseButtonRelease) {
    Guarded([this] { ShowKeyboardShortcuts(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ShowKeyboardShortcuts() { ShowKeyboardShortcutsDialog(this); }

// Workspace ownership ----------------------------------------------------------

void TMainForm::AcquireWorkspaceLock() {
  // Only one window may recover and store the background tasks of a
  // workspace; a second one would run the first one's tasks again.
  try {
    FWorkspaceLock = platform::TInstanceLock::TryAcquire(TTarvonWorkspaceStorage::StorageDirectory());
    // Saves killed half-way (by a crash or a kill) leave their temporaries
    // beside the file; only the workspace's owner clears them, and only
    // those no save of another window can still be writing.
    if (FWorkspaceLock) RemoveAtomicWriteLeftovers(TTarvonWorkspaceStorage::StorageFileName(), 60);
  } catch (const std::exception& e) {
    FWorkspaceLock.reset();
    SetStatusText(std::string("Workspace lock failed: ") + e.what());
  }
  UpdateNotice();
}

// Settings -------------------------------------------------------------------

void TMainForm::LoadAppSettings() {
  try {
    FAppSettings = TTarvonWorkspaceStorage::LoadAppSettings(&FUnreadableSecrets);
    FAppSettingsLoadFailed = false;
  } catch (const std::exception& e) {
    FAppSettings = DefaultAppSettings();
    FAppSettingsLoadFailed = true;
    FAppSettingsLoadError = e.what();
    FUnreadableSecrets = 0;
    SetStatusText(std::string("Settings load failed: ") + e.what());
  }
  FStoredAppSettings = FAppSettings;
  DetectMissingToolPaths(FAppSettings);
  ConfigureGoogleDrive(FAppSettings);
  ConfigureDatabaseConnections(FAppSettings);
  ConfigureS3Locations(FAppSettings);
  ConfigureTransferLocations(FAppSettings);
  UpdateNotice();
}

void TMainForm::SaveAppSettings() {
  if (FAppSettingsLoadFailed) return;
  try {
    // Another window on this workspace may have saved settings meanwhile:
    // only what this window changed goes onto what the file holds now.
    FAppSettings = TTarvonWorkspaceStorage::SaveAppSettingsChanges(FStoredAppSettings, FAppSettings);
    FStoredAppSettings = FAppSettings;
  } catch (const std::exception& e) {
    SetStatusText(std::string("Settings save failed: ") + e.what());
  }
}

void TMainForm::ApplyAppSettingsToPanes() {
  ConfigureGoogleDrive(FAppSettings);
  ConfigureDatabaseConnections(FAppSettings);
  ConfigureS3Locations(FAppSettings);
  ConfigureTransferLocations(FAppSettings);
  for (const TPaneState& pane : FWorkspace->Panes)
    if (TPaneDockForm* control = FindPaneControl(pane.Id)) control->ConfigureAppSettings(FAppSettings);
}

void TMainForm::HandlePanePersistAppSettings(const std::string&, const TTarvonAppSettings& settings) {
  FAppSettings = settings;
  SaveAppSettings();
  ApplyAppSettingsToPanes();
}

void TMainForm::ApplyConfirmedAppSettings(const TTarvonAppSettings& settings) {
  FAppSettings = settings;
  FAppSettingsLoadFailed = false;
  FUnreadableSecrets = 0;
  UpdateNotice();
  SaveAppSettings();
  UpdateMainWindowCaption();
  ApplyAppSettingsToPanes();
  SetStatusText("Settings updated.");
}

void TMainForm::OpenSettingsDialog(const std::string& initialSection) {
  TTarvonAppSettings settings = FAppSettings;
  bool requestUpdateCheck = false;
  if (!ExecuteSettingsDialog(settings, requestUpdateCheck, initialSection, this)) return;
  ApplyConfirmedAppSettings(settings);
  if (requestUpdateCheck) CheckForUpdates(false);
}

void TMainForm::HandlePaneRequestAbout(const std::string&) { ExecuteAboutDialog(this); }

// Timer ------------------------------------------------------------------------

void TMainForm::TaskPumpTimerTimer() {
  Guarded([this] { ProcessPendingFileSearchReturnRequests(); });
  Guarded([this] {
    FTaskQueue->PumpQueue();
    FTaskQueue->PurgeCompletedTasks(10000);
  });
  PersistPendingTasksIfChanged();
  Guarded([this] { RefreshChangedLocalPanes(); });
}

void TMainForm::HandleApplicationStateChanged(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    FInactiveSinceActivation = true;
    return;
  }
  if (!std::exchange(FInactiveSinceActivation, false)) return;
  // Local folders are watched by their stamps every tick; remote, archive and
  // database listings can only be asked again, once the person is back.
  for (const auto& [id, dock] : FPaneDocks) {
    auto* pane = qobject_cast<TPaneDockForm*>(dock->widget());
    if (pane && pane->isVisible() && !IsLocalFileSystemPath(pane->CurrentPath())) pane->RefreshCurrentLocation();
  }
}

void TMainForm::RefreshChangedLocalPanes() {
  // A shown folder that changed (its modification stamp moved) is listed again.
  for (const auto& [id, dock] : FPaneDocks) {
    auto* pane = qobject_cast<TPaneDockForm*>(dock->widget());
    if (!pane || !pane->isVisible()) continue;
    const std::string path = pane->CurrentPath();
    if (!IsLocalFileSystemPath(path)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    const std::string stamp = path + "|" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    std::string& last = FFolderStamps[id];
    if (!last.empty() && last != stamp && StartsWith(last, path + "|")) pane->RefreshCurrentLocation();
    last = stamp;
  }
}

// Returned search results -----------------------------------------------------

void TMainForm::LoadPendingFileSearchReturnRequestFromCommandLine(const QStringList& arguments) {
  FPendingFileSearchReturnRequestFileName.clear();
  for (int i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i].compare(fs::TARVON_FILESEARCH_RETURN_SWITCH, Qt::CaseInsensitive) == 0)
      RememberPendingReturnRequest(arguments[++i].toStdString());
}

void TMainForm::RememberPendingReturnRequest(const std::string& fileName) {
  // Only the last request before start-up is opened; one it replaces is
  // dropped as if read, so no request file is left behind.
  const std::string previous = FPendingFileSearchReturnRequestFileName;
  FPendingFileSearchReturnRequestFileName = fileName;
  if (!Trim(previous).empty() && previous != fileName && LooksLikeReturnRequestFile(previous))
    ::unlink(previous.c_str());
}

void TMainForm::StartCopyDataChannel() {
  FCopyDataServer = std::make_unique<platform::TCopyDataServer>([this](const platform::TCopyDataMessage& message) {
    bool accepted = false;
    Guarded([&] { accepted = HandleCopyDataMessage(message); });
    return accepted;
  });
  try {
    FCopyDataServer->Listen();
  } catch (const std::exception& e) {
    FCopyDataServer.reset();
    SetStatusText(e.what());
  }
}

std::string TMainForm::CopyDataChannelPath() const { return FCopyDataServer ? FCopyDataServer->ChannelPath() : ""; }

bool TMainForm::HandleCopyDataMessage(const platform::TCopyDataMessage& message) {
  std::string fileName;
  if (!fs::TryExtractFileSearchReturnRequestFileName(&message, fileName)) return false;
  if (!FStartupComplete) RememberPendingReturnRequest(fileName);
  else Guarded([&] { HandleFileSearchReturnRequestFile(fileName); });
  return true;
}

void TMainForm::ProcessPendingFileSearchReturnRequests() {
  for (const std::string& file : fs::TTarvonFileSearchReturnContract::ListPendingRequestFiles())
    HandleFileSearchReturnRequestFile(file);
}

void TMainForm::HandleFileSearchReturnRequestFile(const std::string& requestFileName) {
  if (Trim(requestFileName).empty()) return;
  FPendingFileSearchReturnRequestFileName.clear();
  if (!FileExists(requestFileName)) return;
  if (!LooksLikeReturnRequestFile(requestFileName)) {
    SetStatusText("Ignored returned results: " + requestFileName + " is not a search-result request file.");
    return;
  }
  fs::TTarvonFileSearchReturnRequest request;
  try {
    request = fs::TTarvonFileSearchReturnContract::LoadFromFile(requestFileName);
  } catch (...) {
    ::unlink(requestFileName.c_str());
    throw;
  }
  ::unlink(requestFileName.c_str());

  const std::string label = Trim(request.DisplayLabel);
  TStringArray paths;
  for (const std::string& path : request.Paths) paths.push_back(NormalizeReturnedPath(path));
  std::string target = NormalizeReturnedPath(request.TargetPath);
  if (target.empty() && !paths.empty()) target = Trim(paths.front());
  if (target.empty()) return;

  const std::string paneId = PreferredFilePaneId();
  TPaneDockForm* pane = FindPaneControl(paneId);
  if (!pane) return;
  if (paths.size() >= 2) {
    pane->ShowSearchResults(label.empty() ? "File Search Results" : label, paths, target);
  } else if (DirectoryExists(target)) {
    pane->OpenPath(target);
  } else {
    const std::string parent = ExtractFileDir(target);
    if (!parent.empty()) pane->OpenPath(parent);
    pane->SelectPathEntry(target);
  }
  SyncSourceFromControl(paneId);
  if (isMinimized()) showNormal();
  show();
  raise();
  FocusPaneControl(paneId);
  activateWindow();
  SetStatusText("Returned from File Search.");
}

// Pane requests ----------------------------------------------------------------

namespace {
std::string ExpandTypedPath(const std::string& path) {
  std::string text = Trim(path);
  if (text == "~" || StartsWith(text, "~/")) text = HomeDir() + text.substr(1);
  return text;
}
}  // namespace

void TMainForm::WirePaneEvents(TPaneDockForm* control) {
  control->OnRequestNewPane = [this](const std::string& id) {
    Guarded([&] {
      const std::string created = CreatePaneToRightOf(id);
      if (created.empty()) return;
      FWorkspace->ActivePaneId = created;
      FocusPaneControl(created);
      SetStatusText("Created new pane to the right of " + id + " (Ctrl+N).");
    });
  };
  control->OnRequestShowTaskManager = [this](const std::string& id) { Guarded([&] { ShowTaskManagerNearPane(id); }); };
  control->OnRequestUrlImport = [this](const std::string& id, const TStringArray& urls) {
    Guarded([&] { HandlePaneRequestUrlImport(id, urls); });
  };
  control->OnRequestDroppedFilesCopy = [this](const std::string& id, const TStringArray& paths,
                                              const std::string& target) {
    Guarded([&] { HandlePaneRequestDroppedFilesCopy(id, paths, target); });
  };
  control->OnRequestFileOperation = [this](const std::string& id, TPaneFileOperation operation) {
    Guarded([&] { HandlePaneRequestFileOperation(id, operation); });
  };
  control->OnRequestFocusCycle = [this](const std::string& id, bool across) {
    Guarded([&] { HandlePaneRequestFocusCycle(id, across); });
  };
  control->OnRequestSwapWithPreviousPane = [this](const std::string& id) {
    Guarded([&] { HandlePaneRequestSwapWithPreviousPane(id); });
  };
  control->OnRequestOpenInAdjacentPane = [this](const std::string& id, const std::string& path, bool toRight) {
    Guarded([&] { HandlePaneRequestOpenInAdjacentPane(id, path, toRight); });
  };
  control->OnRequestAccentColor = [this](const std::string& id, std::int32_t color) {
    Guarded([&] { HandlePaneRequestAccentColor(id, color); });
  };
  control->OnRequestSyncDirectories = [this](const std::string& id) {
    Guarded([&] { HandlePaneRequestSyncDirectories(id); });
  };
  control->OnPaneFocused = [this](const std::string& id) { Guarded([&] { HandlePaneFocused(id); }); };
  control->OnRequestCompareDatabaseTables = [this](const std::string& id) {
    Guarded([&] { HandlePaneRequestCompareDatabaseTables(id); });
  };
  control->OnRequestBookmarks = [this](const std::string& id) { Guarded([&] { HandlePaneRequestBookmarks(id); }); };
  // The companion tools' refusals are shown as error boxes, not status text.
  const auto boxed = [this](auto fn) {
    RunGuarded(fn, [this](const std::string& message) { QMessageBox::critical(this, "Tarvon", Q(message)); });
  };
  control->OnRequestFileSearchMetadata = [this, boxed](const std::string& id) {
    boxed([&] { HandlePaneRequestFileSearch(id, true); });
  };
  control->OnRequestFileSearchSearch = [this, boxed](const std::string& id) {
    boxed([&] { HandlePaneRequestFileSearch(id, false); });
  };
  control->OnRequestAI = [this](const std::string& id, bool includeSelectedFile) {
    Guarded([&] { HandlePaneRequestAI(id, includeSelectedFile); });
  };
  control->OnRequestCompareInTwainer = [this, boxed](const std::string& id) {
    boxed([&] { HandlePaneRequestCompareInTwainer(id); });
  };
  control->OnRequestConvert = [this](const std::string& id, const std::string& extension) {
    Guarded([&] { HandlePaneRequestConvert(id, extension); });
  };
  control->OnRequestResize = [this](const std::string& id, const std::string& geometry) {
    Guarded([&] { HandlePaneRequestResize(id, geometry); });
  };
  control->OnRequestRemoteConnect = [this](const std::string& id, const std::string& path, bool starting,
                                           const std::string& status, const std::string& error) {
    Guarded([&] { HandlePaneRequestRemoteConnect(id, path, starting, status, error); });
  };
  control->OnRequestSettings = [this](const std::string&, const std::string& section) {
    Guarded([&] { OpenSettingsDialog(section); });
  };
  control->OnRequestAbout = [this](const std::string& id) { Guarded([&] { HandlePaneRequestAbout(id); }); };
  control->OnRequestUnavailableCommand = [this](const std::string&, const std::string& caption) {
    SetStatusText(caption + " is not available in this version yet.");
  };
}

void TMainForm::SetFileOperationPrompter(IFileOperationPrompter* prompter) {
  FPrompter = prompter ? prompter : FOwnPrompter.get();
}

void TMainForm::CopyDatabaseSelection(const std::string& paneId, TPaneFileOperation operation,
                                      const TFileEntryArray& entries, const std::string& target) {
  bool tables = false;
  for (const TFileEntry& entry : entries) tables = tables || IsDatabaseVirtualPath(entry.FullPath);
  if (operation != TPaneFileOperation::pfoCopy) {
    if (tables)
      FPrompter->ShowInformation("Database table copy", "Database tables can be copied, but move and archive are not "
                                                        "implemented for tables yet.");
    else
      FPrompter->ShowInformation("Database import", "CSV and SQL files can be copied into a database, but move and "
                                                    "archive are not implemented for database imports yet.");
    return;
  }
  TQtDatabasePrompter prompter(this);
  const TDbOperationResult result = CopyDatabaseItems(entries, target, prompter);
  if (result.Done) {
    for (const auto& [id, dock] : FPaneDocks)
      if (auto* pane = qobject_cast<TPaneDockForm*>(dock->widget()); pane && !EqualsIgnoreCase(id, paneId) &&
                                                                        pane->CurrentPath() == NormalizeDirectoryPath(target))
        pane->OpenPath(pane->CurrentPath());
  }
  ShowDatabaseOperationResult(this, result, [this](const std::string& text) { SetStatusText(text); });
}

TStringArray TMainForm::BuildTargetPathChoices(const std::string& originPaneId) {
  for (const TPaneState& pane : FWorkspace->Panes) SyncSourceFromControl(pane.Id);
  std::vector<const TPaneState*> candidates;
  for (const TPaneState& pane : FWorkspace->Panes) {
    if (EqualsIgnoreCase(pane.Id, originPaneId)) continue;
    const int source = FWorkspace->FindSource(pane.SourceId);
    if (source < 0) continue;
    const TFileLocation& location = FWorkspace->Sources[static_cast<std::size_t>(source)].Location;
    if (location.Kind == TPaneKind::pkTasks || IsDrivesVirtualPath(location.Path)) continue;
    if (location.Kind == TPaneKind::pkRemote && !IsGoogleDriveVirtualPath(location.Path) &&
        !IsS3VirtualPath(location.Path) && !IsTransferVirtualPath(location.Path))
      continue;
    // Only panes that show something: a fixed pane never opened has no form.
    if (!FindPaneControl(pane.Id)) continue;
    candidates.push_back(&pane);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TPaneState* a, const TPaneState* b) { return a->VisitOrdinal > b->VisitOrdinal; });
  TStringArray choices;
  for (const TPaneState* pane : candidates)
    choices.push_back(FWorkspace->Sources[static_cast<std::size_t>(FWorkspace->FindSource(pane->SourceId))].Location.Path);
  return choices;
}

void TMainForm::HandlePaneRequestFileOperation(const std::string& paneId, TPaneFileOperation operation) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  const TFileEntryArray entries = pane ? pane->GetSelectedEntries() : TFileEntryArray{};
  if (entries.empty()) {
    FPrompter->ShowInformation("No selection", "Select one or more files or directories first.");
    return;
  }
  TStringArray names, paths;
  for (const TFileEntry& entry : entries) {
    names.push_back(entry.Name);
    paths.push_back(entry.FullPath);
  }
  const bool move = operation == TPaneFileOperation::pfoMove;
  const std::string caption = move ? "Move to" : operation == TPaneFileOperation::pfoArchive ? "Pack to" : "Copy to";
  std::string target;
  if (!FPrompter->PromptForTargetPath(caption, names, BuildTargetPathChoices(paneId), target)) return;
  target = ExpandTypedPath(target);
  if (target.empty()) return;
  if (IsDatabaseCopy(paths, target)) return CopyDatabaseSelection(paneId, operation, entries, target);
  if (operation == TPaneFileOperation::pfoArchive) return PackSelection(paneId, entries, target);

  const std::string title =
      std::string(move ? "Move " : "Copy ") + std::to_string(entries.size()) + " item(s)";
  const TFileOperationPlan plan =
      PlanCopyOrMove(move, entries, target, *FPrompter, ReservedTaskTargets(FWorkspace->Tasks));
  if (plan.Cancelled || plan.Items.empty()) return;
  FTaskQueue->EnqueueFileOperation(move ? TTaskKind::tkMove : TTaskKind::tkCopy, plan.Items, target, title,
                                   plan.ResolvedTargetPaths);
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(title + " queued to " + target);
}

void TMainForm::PackSelection(const std::string& paneId, const TFileEntryArray& entries, const std::string& target) {
  const std::string folder = NormalizeDirectoryPath(target);
  if (IsArchiveVirtualPath(folder)) {
    FPrompter->ShowInformation("Pack to ZIP", "Create ZIP in a normal directory target, not inside an archive view.");
    return;
  }
  if (IsDrivesVirtualPath(folder) || !IsLocalFileSystemPath(folder) || !DirectoryExists(folder)) {
    FPrompter->ShowInformation("Pack to ZIP", "Choose an existing directory in the target pane.");
    return;
  }
  std::string suggested;
  if (entries.size() == 1) {
    const std::string name = ExtractFileName(entries.front().FullPath);
    suggested = name.substr(0, name.size() - ExtractFileExt(name).size());
  } else if (TPaneDockForm* pane = FindPaneControl(paneId)) {
    suggested = ExtractFileName(pane->CurrentPath());
  }
  if (Trim(suggested).empty()) suggested = "Archive";
  std::string name = suggested;
  if (!FPrompter->PromptForText("Pack to ZIP", "ZIP file name", name)) return;
  if (EqualsIgnoreCase(ExtractFileExt(name), ".zip")) name = name.substr(0, name.size() - 4);
  name = Trim(name);
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    FPrompter->ShowInformation("Pack to ZIP", "Enter a ZIP file name first.");
    return;
  }
  const std::string base = (folder == "/" ? "" : folder) + "/" + name;
  std::string zip = base + ".zip";
  const std::set<std::string> reserved = ReservedTaskTargets(FWorkspace->Tasks);
  struct stat st {};
  if (::lstat(zip.c_str(), &st) == 0 || reserved.count(zip)) {
    bool applyToAll = false;
    const TConflictResolution answer = FPrompter->PromptForConflictResolution(
        "Pack to ZIP conflict", "A ZIP file named \"" + ExtractFileName(zip) + "\" already exists in the target folder.",
        true, false, applyToAll);
    if (answer == TConflictResolution::crCancel || answer == TConflictResolution::crSkip) return;
    if (answer == TConflictResolution::crKeepBoth) zip = UniqueSiblingPath(zip, reserved);
  }
  TStringArray paths;
  for (const TFileEntry& entry : entries) paths.push_back(entry.FullPath);
  const std::string title = "Pack " + std::to_string(entries.size()) + " item(s) to " + ExtractFileName(zip);
  FTaskQueue->EnqueueArchiveCreation(paths, zip, title);
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(title);
}

void TMainForm::RefreshPanesAfterTask(const TTaskEntry& task) {
  std::set<std::string> folders;
  auto addFolder = [&](const std::string& path) {
    if (!Trim(path).empty() && IsLocalFileSystemPath(path)) folders.insert(NormalizeDirectoryPath(path));
  };
  addFolder(task.TargetPath);
  addFolder(ExtractFileDir(task.TargetPath));
  for (const std::string& target : task.ResolvedTargetPaths) addFolder(ExtractFileDir(target));
  if (task.Kind == TTaskKind::tkMove)
    for (const std::string& item : task.ItemPaths) addFolder(ExtractFileDir(item));
  for (const auto& [id, dock] : FPaneDocks) {
    auto* pane = qobject_cast<TPaneDockForm*>(dock->widget());
    if (pane && pane->isVisible() && folders.count(pane->CurrentPath())) pane->RefreshCurrentLocation();
  }
}

// Task manager -------------------------------------------------------------------

void TMainForm::EnsureTaskManagerCreated() {
  if (FTaskManager) return;
  const int paneIndex = FWorkspace->FindPane("pane_tasks");
  TPaneState pane;
  pane.Id = "pane_tasks";
  TPaneSource source;
  if (paneIndex >= 0) {
    pane = FWorkspace->Panes[static_cast<std::size_t>(paneIndex)];
    const int sourceIndex = FWorkspace->FindSource(pane.SourceId);
    if (sourceIndex >= 0) source = FWorkspace->Sources[static_cast<std::size_t>(sourceIndex)];
  }
  auto* dock = new QDockWidget(FWorkspaceHost);
  dock->setObjectName("pane_tasks");
  dock->setWindowTitle("Task Manager");
  dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable);
  FTaskManager = new TTaskManagerForm(pane, source, *FWorkspace, dock);
  // Each request that changed the list is stored, shown and reported.
  auto answered = [this](bool changed, const std::string& status) {
    if (!changed) return;
    PersistPendingTasksIfChanged();
    RefreshTaskManagerPane();
    SetStatusText(status);
  };
  FTaskManager->OnRequestCancelTask = [this, answered](const std::string& id) {
    Guarded([&] { answered(FTaskQueue->CancelTask(id), "Task cancelled."); });
  };
  FTaskManager->OnRequestDeleteTask = [this, answered](const std::string& id) {
    Guarded([&] { answered(FTaskQueue->DeleteTask(id), "Task deleted."); });
  };
  FTaskManager->OnRequestPauseAllTasks = [this, answered] {
    Guarded([&] { answered(FTaskQueue->TogglePauseAllTasks(), "Task queue pause state updated."); });
  };
  FTaskManager->OnRequestCancelAllTasks = [this, answered] {
    Guarded([&] {
      const int cancelled = FTaskQueue->CancelAllTasks();
      answered(cancelled > 0, "Cancelled " + std::to_string(cancelled) + " task(s).");
    });
  };
  FTaskManager->OnRequestFocusCycle = [this](const std::string& id, bool across) {
    Guarded([&] { HandlePaneRequestFocusCycle(id, across); });
  };
  FTaskManager->OnPaneFocused = [this](const std::string& id) { Guarded([&] { HandlePaneFocused(id); }); };
  dock->setWidget(FTaskManager);
  FTaskDock = dock;
}

void TMainForm::ShowTaskManagerNearPane(const std::string& originPaneId) {
  const bool existed = FTaskManager != nullptr;
  EnsureTaskManagerCreated();
  const bool wasVisible = existed && FTaskDock->isVisible();
  if (!existed) {
    auto origin = FPaneDocks.find(originPaneId);
    if (origin != FPaneDocks.end()) {
      FWorkspaceHost->addDockWidget(FWorkspaceHost->dockWidgetArea(origin->second), FTaskDock);
      FWorkspaceHost->splitDockWidget(origin->second, FTaskDock, Qt::Vertical);
    } else {
      FWorkspaceHost->addDockWidget(Qt::BottomDockWidgetArea, FTaskDock);
    }
  }
  FTaskDock->show();
  FTaskManager->PopulateTasks();
  if (!wasVisible) SetStatusText("Task Manager opened.");
}

void TMainForm::RefreshTaskManagerPane() {
  if (FTaskManager) FTaskManager->PopulateTasks();
}

namespace {

// The path of the one selected database table of a pane, else empty.
std::string SelectedDatabaseTable(TPaneDockForm* pane) {
  if (!pane) return "";
  const TFileEntryArray selected = pane->GetSelectedEntries();
  if (selected.size() != 1) return "";
  std::string key, database, table;
  TDatabasePathKind kind = TDatabasePathKind::dpkUnknown;
  if (!ParseDatabasePath(selected.front().FullPath, key, kind, database, table) || kind != TDatabasePathKind::dpkTable)
    return "";
  return selected.front().FullPath;
}

}  // namespace

void TMainForm::HandlePaneRequestCompareDatabaseTables(const std::string& paneId) {
  SyncSourceFromControl(paneId);
  const std::string source = SelectedDatabaseTable(FindPaneControl(paneId));
  if (source.empty()) {
    FPrompter->ShowInformation("Compare tables", "Select one database table in the current panel first.");
    return;
  }
  const std::string other = FindMostRecentlyVisitedOtherFilePaneId(paneId);
  if (other.empty()) {
    FPrompter->ShowInformation("Compare tables", "Open or focus another database panel and select the target table first.");
    return;
  }
  SyncSourceFromControl(other);
  const std::string target = SelectedDatabaseTable(FindPaneControl(other));
  if (target.empty()) {
    FPrompter->ShowInformation("Compare tables", "Select one database table in the other panel first.");
    return;
  }
  OpenDatabaseTableComparison(source, target);
  SetStatusText("Opening database table comparison...");
}

// File search ----------------------------------------------------------------

void TMainForm::HandlePaneRequestFileSearch(const std::string& paneId, bool metadata) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  if (!pane) return;
  SyncSourceFromControl(paneId);
  const TFileEntryArray entries = pane->GetSelectedEntries();
  if (metadata) {
    TTarvonFileSearchIntegration::EditMetadata(entries, pane->CurrentPath());
    SetStatusText("Opening File Search metadata editor...");
  } else {
    TTarvonFileSearchIntegration::SearchInFileSearch(entries, pane->CurrentPath());
    SetStatusText("Opening File Search search...");
  }
}

// Bookmarks ----------------------------------------------------------------------

void TMainForm::HandlePaneRequestBookmarks(const std::string& paneId) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  if (!pane) return;
  SyncSourceFromControl(paneId);
  const std::string current = pane->CurrentPath();
  std::string chosen, name;
  TBookmarkDialogResult action = TBookmarkDialogResult::bdrCancel;
  if (!ExecuteBookmarkDialog(current, FWorkspace->Bookmarks, chosen, name, action, this)) return;
  auto available = [](const std::string& path) {
    return DirectoryExists(path) || RemoteSchemeKindOfPath(path).has_value();
  };
  TBookmarkEntryArray& bookmarks = FWorkspace->Bookmarks;
  if (action == TBookmarkDialogResult::bdrNavigate && !chosen.empty()) {
    if (!available(chosen)) {
      QMessageBox::critical(this, "Bookmarks", Q("That bookmark no longer points to an available location.\n" + chosen));
      return;
    }
    pane->OpenPath(chosen);
    pane->FocusFileBrowser();
    SyncSourceFromControl(paneId);
    SetStatusText("Opened bookmark: " + chosen);
  } else if (action == TBookmarkDialogResult::bdrAdd) {
    if (IsDrivesVirtualPath(current) || !available(current)) {
      QMessageBox::information(this, "Bookmarks",
                               "Only real directories, Google Drive folders, S3 locations, FTP/SFTP locations, or "
                               "database locations can be saved as bookmarks.");
      return;
    }
    auto match = std::find_if(bookmarks.begin(), bookmarks.end(),
                              [&](const TBookmarkEntry& b) { return EqualsIgnoreCase(b.Name, name); });
    if (match == bookmarks.end())
      match = std::find_if(bookmarks.begin(), bookmarks.end(), [&](const TBookmarkEntry& b) { return b.Path == current; });
    if (match != bookmarks.end()) *match = {name, current};
    else bookmarks.push_back({name, current});
    SaveWorkspaceBookmarks();
    SetStatusText("Bookmarked: " + name + " -> " + current);
  } else if (action == TBookmarkDialogResult::bdrEdit && !chosen.empty()) {
    auto match = std::find_if(bookmarks.begin(), bookmarks.end(), [&](const TBookmarkEntry& b) { return b.Path == chosen; });
    if (match == bookmarks.end()) {
      QMessageBox::critical(this, "Bookmarks", "That bookmark could not be found for editing.");
      return;
    }
    match->Name = name;
    SaveWorkspaceBookmarks();
    SetStatusText("Bookmark renamed: " + name);
  }
}

// Other pane requests -----------------------------------------------------------

namespace {
std::string UpperExtension(const std::string& extension) { return ToUpperAscii(extension); }

}  // namespace

void TMainForm::HandlePaneRequestUrlImport(const std::string& paneId, const TStringArray& urls) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  const std::string folder = pane ? Trim(pane->CurrentPath()) : std::string();
  if (folder.empty() || !IsLocalFileSystemPath(folder) || !DirectoryExists(folder)) {
    FPrompter->ShowInformation("Drop URL", "Open a real directory before downloading URLs into this pane.");
    return;
  }
  if (urls.empty()) return;
  bool applyToAll = false;
  TConflictResolution lastAnswer = TConflictResolution::crOverwrite;
  TStringArray queued, resolved;
  bool anyResolved = false;
  const std::set<std::string> reserved = ReservedTaskTargets(FWorkspace->Tasks);
  for (const std::string& url : urls) {
    const std::string name = GuessDownloadFileName(url);
    const std::string candidate = (folder == "/" ? "" : folder) + "/" + name;
    std::string target;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) {
      if (!applyToAll)
        lastAnswer = FPrompter->PromptForConflictResolution(
            "Download conflict", "A file named \"" + name + "\" already exists in the target folder.", true, true,
            applyToAll);
      if (lastAnswer == TConflictResolution::crCancel) return;
      if (lastAnswer == TConflictResolution::crSkip) continue;
      target = lastAnswer == TConflictResolution::crKeepBoth ? UniqueSiblingPath(candidate, reserved) : candidate;
      anyResolved = true;
    }
    queued.push_back(url);
    resolved.push_back(target);
  }
  if (queued.empty()) return;
  const std::string title =
      queued.size() == 1 ? "Download URL" : "Download " + std::to_string(queued.size()) + " URLs";
  FTaskQueue->EnqueueUrlDownload(queued, folder, title, anyResolved ? resolved : TStringArray{});
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText("Queued URL download task.");
}

void TMainForm::HandlePaneRequestDroppedFilesCopy(const std::string& paneId, const TStringArray& sourcePaths,
                                                  const std::string& targetPath) {
  TStringArray paths;
  for (const std::string& path : sourcePaths)
    if (!Trim(path).empty()) paths.push_back(path);
  if (paths.empty()) return;
  // A dropped item never replaces an entry of the same name: it goes under
  // the first name that neither the folder nor a queued task holds.
  std::set<std::string> reserved = ReservedTaskTargets(FWorkspace->Tasks);
  const std::string folder = StripTrailingSlash(targetPath);
  TStringArray targets;
  for (const std::string& path : paths) {
    const std::string target = UniqueSiblingPath(JoinPath(folder, ExtractFileName(StripTrailingSlash(path))), reserved);
    reserved.insert(target);
    targets.push_back(target);
  }
  const std::string title = "Copy " + std::to_string(paths.size()) + " dropped item(s)";
  FTaskQueue->EnqueueFileOperation(TTaskKind::tkCopy, paths, targetPath, title, targets);
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(title + " queued to " + targetPath);
}

void TMainForm::HandlePaneRequestConvert(const std::string& paneId, const std::string& targetExtension) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  const TFileEntryArray entries = pane ? pane->GetSelectedEntries() : TFileEntryArray{};
  if (entries.empty()) {
    FPrompter->ShowInformation("Convert file", "Select one or more files to convert.");
    return;
  }
  const std::string extension = ToLowerAscii(ExtractFileExt(entries.front().FullPath));
  for (const TFileEntry& entry : entries) {
    if (!IsRealLocalFileEntry(entry)) {
      FPrompter->ShowInformation("Convert file", "Conversion is available only for real files on disk.");
      return;
    }
    if (ToLowerAscii(ExtractFileExt(entry.FullPath)) != extension) {
      FPrompter->ShowInformation("Convert file", "Select files of the same type to batch convert them together.");
      return;
    }
  }
  const TConversionOptionArray options = ConversionOptionsForFile(FAppSettings, entries.front().FullPath);
  const auto option = std::find_if(options.begin(), options.end(), [&](const TConversionOption& o) {
    return EqualsIgnoreCase(o.TargetExtension, targetExtension);
  });
  if (option == options.end()) {
    FPrompter->ShowInformation("Convert file", "That conversion option is no longer available for the selected file.");
    return;
  }
  bool applyToAll = false;
  TConflictResolution lastAnswer = TConflictResolution::crOverwrite;
  std::vector<std::string> titles;
  for (const TFileEntry& entry : entries) {
    TToolCommand command;
    if (!TryBuildConversionCommand(FAppSettings, entry.FullPath, *option, command)) {
      QMessageBox::critical(this, "Convert file", Q(command.ErrorMessage));
      break;
    }
    const std::string& output = command.OutputPath;
    if (FileExists(output)) {
      if (!applyToAll)
        lastAnswer = FPrompter->PromptForConflictResolution(
            "Convert conflict", "A converted file named \"" + ExtractFileName(output) + "\" already exists.", false,
            true, applyToAll);
      if (lastAnswer == TConflictResolution::crCancel) break;
      if (lastAnswer == TConflictResolution::crSkip) continue;
    }
    const std::string title =
        "Convert " + ExtractFileName(entry.FullPath) + " to " + UpperExtension(option->TargetExtension);
    FTaskQueue->EnqueueConversion(entry.FullPath, output, command.ExecutablePath, title, command.Arguments);
    titles.push_back(title);
  }
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(titles.size() == 1 ? titles.front() + " queued."
                                   : "Queued " + std::to_string(titles.size()) + " conversion tasks to " +
                                         UpperExtension(option->TargetExtension) + ".");
}

void TMainForm::HandlePaneRequestResize(const std::string& paneId, const std::string& geometry) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  const TFileEntryArray entries = pane ? pane->GetSelectedEntries() : TFileEntryArray{};
  if (entries.empty()) {
    FPrompter->ShowInformation("Resize images", "Select one or more image files first.");
    return;
  }
  for (const TFileEntry& entry : entries)
    if (!IsRealLocalFileEntry(entry) || !CanResizeImageFile(FAppSettings, entry.FullPath)) {
      FPrompter->ShowInformation("Resize images", "Resize is available only for supported real image files on disk "
                                                  "when ImageMagick is configured.");
      return;
    }
  std::vector<std::string> titles;
  for (const TFileEntry& entry : entries) {
    TToolCommand command;
    if (!TryBuildImageResizeCommand(FAppSettings, entry.FullPath, geometry, command)) {
      QMessageBox::critical(this, "Resize images", Q(command.ErrorMessage));
      break;
    }
    const std::string title = "Resize " + ExtractFileName(entry.FullPath) + " to " + geometry;
    FTaskQueue->EnqueueConversion(entry.FullPath, command.OutputPath, command.ExecutablePath, title, command.Arguments);
    titles.push_back(title);
  }
  PersistPendingTasksIfChanged();
  ShowTaskManagerNearPane(paneId);
  RefreshTaskManagerPane();
  SetStatusText(titles.size() == 1 ? titles.front() + " queued."
                                   : "Queued " + std::to_string(titles.size()) + " image resize tasks to " + geometry +
                                         ".");
}

bool TMainForm::LookupDownloadCredential(const std::string&, const std::string& domain, std::string& userName,
                                         std::string& password) {
  userName.clear();
  password.clear();
  return FindDownloadCredential(FAppSettings, domain, userName, password);
}

bool TMainForm::PromptDownloadCredential(const std::string& url, const std::string& domain, std::string& userName,
                                         std::string& password, bool& remember) {
  if (!PromptForDownloadCredential(this, domain, url, userName, password, remember)) return false;
  if (remember) {
    StoreDownloadCredential(FAppSettings, domain, userName, password);
    SaveAppSettings();
    ApplyAppSettingsToPanes();
  }
  return true;
}

std::string TMainForm::ResolveComparePathForPane(const std::string& paneId, const TFileEntryArray& entries) const {
  if (entries.size() > 1)
    throw EError("Select at most one file or folder per pane, or select exactly two items in one pane.");
  if (entries.size() == 1) return entries.front().FullPath;
  TPaneDockForm* pane = FindPaneControl(paneId);
  const std::string path = pane ? Trim(pane->CurrentPath()) : std::string();
  if (path.empty() || !IsLocalFileSystemPath(path) || (!DirectoryExists(path) && !FileExists(path)))
    throw EError("The pane location is not available for compare.");
  return path;
}

void TMainForm::HandlePaneRequestCompareInTwainer(const std::string& paneId) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  if (!pane) return;
  SyncSourceFromControl(paneId);
  const TFileEntryArray entries = pane->GetSelectedEntries();
  if (entries.size() == 2) {
    TTarvonDiffIntegration::CompareSelection(entries, pane->CurrentPath());
    SetStatusText("Opening Twainer for two selected items...");
    return;
  }
  const std::string other = FindMostRecentlyVisitedOtherFilePaneId(paneId);
  if (other.empty())
    throw EError("Open or focus another file pane first, or select two files/folders in the current pane.");
  SyncSourceFromControl(other);
  const std::string left = ResolveComparePathForPane(paneId, entries);
  const std::string right = ResolveComparePathForPane(other, FindPaneControl(other)->GetSelectedEntries());
  TTarvonDiffIntegration::ComparePaths(left, right, false);
  SetStatusText("Opening Twainer compare...");
}

void TMainForm::HandlePaneRequestRemoteConnect(const std::string& paneId, const std::string& path, bool starting,
                                               const std::string& statusText, const std::string& errorText) {
  const std::string id = "remote-connect-" + ToLowerAscii(Trim(paneId));
  auto task = std::find_if(FWorkspace->Tasks.begin(), FWorkspace->Tasks.end(),
                           [&](const TTaskEntry& t) { return EqualsIgnoreCase(t.Id, id); });
  if (task == FWorkspace->Tasks.end()) {
    TTaskEntry entry;
    entry.Id = id;
    entry.Title = "Connect " + path;
    entry.Kind = TTaskKind::tkCustom;
    entry.SourcePath = path;
    entry.CommandExecutable = kRemoteConnectMarker;
    entry.TotalItems = 1;
    FWorkspace->Tasks.push_back(entry);
    task = FWorkspace->Tasks.end() - 1;
  }
  task->DetailText = statusText;
  if (starting) {
    task->Status = TTaskStatus::tsRunning;
    task->ProgressPercent = 0;
    task->LastError.clear();
    task->FinishedAtTick = 0;
  } else if (!Trim(errorText).empty()) {
    task->Status = TTaskStatus::tsFailed;
    task->ProgressPercent = 100;
    task->LastError = errorText;
    task->FinishedAtTick = FTaskQueue->NowTick();
  } else {
    task->Status = TTaskStatus::tsCompleted;
    task->ProgressPercent = 100;
    task->LastError.clear();
    task->CompletedItems = 1;
    task->FinishedAtTick = FTaskQueue->NowTick();
  }
  FTaskQueue->NotifyTasksChangedFromOutside();
  RefreshTaskManagerPane();
}

// AI assistant ---------------------------------------------------------------

void TMainForm::HandlePaneRequestAI(const std::string& paneId, bool includeSelectedFile) {
  if (!HasAnyAIProvider(FAppSettings)) {
    QMessageBox::information(this, "AI unavailable", "Add an OpenAI or Gemini API key in Settings first.");
    OpenSettingsDialog("");
    return;
  }
  TPaneDockForm* pane = FindPaneControl(paneId);
  const std::string folder = pane ? Trim(pane->CurrentPath()) : std::string();
  if (folder.empty() || folder.find("::") != std::string::npos || !DirectoryExists(folder)) {
    QMessageBox::information(this, "AI unavailable",
                             "The current pane must point to a real directory so the AI response can be saved there.");
    return;
  }
  std::string file;
  if (includeSelectedFile) {
    const TFileEntryArray entries = pane->GetSelectedEntries();
    if (entries.empty()) {
      QMessageBox::information(this, "No selection", "Select one file first, or use Alt+I to ask without file context.");
      return;
    }
    file = entries.front().FullPath;
    if (entries.front().Kind != TItemKind::ikFile || file.find("::") != std::string::npos || !FileExists(file)) {
      QMessageBox::information(this, "Unsupported selection",
                               "Ctrl+I currently sends one real file on disk, not a directory or ZIP entry.");
      return;
    }
  }
  TAIProvider provider = TAIProvider::apOpenAI;
  std::string prompt;
  if (!ExecuteAIPromptDialog(AvailableAIProviders(FAppSettings), file, includeSelectedFile, provider, prompt)) return;
  // The request and the reading of the answer run on a thread of their own;
  // the window keeps drawing behind a busy box whose Cancel stops the request.
  struct TQuery {
    TAIResult Result;
    std::string Error;
    bool Answered = false;
    std::atomic<bool> Cancelled {false};
  };
  auto query = std::make_shared<TQuery>();
  const TTarvonAppSettings settings = FAppSettings;
  QProgressDialog busy(Q("Waiting for " + AIProviderDisplayName(provider) + "..."), "Cancel", 0, 0, this);
  busy.setWindowTitle("Ask AI");
  busy.setWindowModality(Qt::WindowModal);
  busy.setMinimumDuration(0);
  connect(&busy, &QProgressDialog::canceled, &busy, [query] { query->Cancelled = true; });
  QEventLoop wait;
  struct TDone {};
  platform::RunInBackground<TDone>(
      &wait,
      [query, settings, provider, prompt, file, includeSelectedFile](TDone&) {
        query->Answered = ExecuteAIQuery(settings, provider, prompt, file, includeSelectedFile, query->Result,
                                         query->Error, [query] { return query->Cancelled.load(); });
      },
      [&wait](const TDone&) { wait.quit(); });
  busy.show();
  wait.exec();
  busy.hide();
  TAIResult result = query->Result;
  std::string error = query->Error, savedPath;
  const bool answered = query->Answered;
  const bool saved = answered && SaveAIResultToDirectory(folder, result, savedPath, error);
  if (!answered) {
    QMessageBox::critical(this, "AI request failed", Q(error));
    return;
  }
  if (!saved) {
    QMessageBox::critical(this, "Save failed", Q(error));
    return;
  }
  pane->RefreshCurrentLocation();
  SetStatusText("AI response saved to " + savedPath);
  QMessageBox::information(this, "AI complete", Q("Saved: " + savedPath));
}

// Update check ---------------------------------------------------------------

void TMainForm::StartAutoUpdateCheck() {
  ShowLastUpdateOutcome();
  if (FAppSettings.AutoUpdateEnabled) CheckForUpdates(true);
}

void TMainForm::ShowLastUpdateOutcome() {
  // The apply script runs after this program has closed; what became of it
  // is told at the next start.
  bool success = false;
  std::string message;
  if (!TakeLastUpdateOutcome(UpdateOutcomeFile(), success, message)) return;
  SetStatusText((success ? "Update: " : "Update failed: ") + message);
  if (success)
    QMessageBox::information(this, "Update", Q(message));
  else
    QMessageBox::critical(this, "Update Failed", Q(message + "\r\n\r\nThe log is apply-update.log beside the "
                                                           "downloaded package in the temporary folder."));
}

void TMainForm::CheckForUpdates(bool silent) {
  if (FUpdateCheckInProgress) {
    if (!silent) QMessageBox::information(this, "Update Check", "An update check is already running.");
    return;
  }
  FSilentUpdateCheck = silent;
  FUpdateCheckInProgress = true;
  SetStatusText("Checking for updates...");
  QPointer<TMainForm> self(this);
  TTarvonUpdateCheckThread::Create(FAppSettings, [self](const TUpdateCheckResult& result, const std::string& error) {
    if (self) self->Guarded([&] { self->HandleUpdateCheckCompleted(result, error); });
  });
}

void TMainForm::HandleUpdateCheckCompleted(const TUpdateCheckResult& result, const std::string& errorMessage) {
  FUpdateCheckInProgress = false;
  if (!errorMessage.empty()) {
    if (!FSilentUpdateCheck) QMessageBox::critical(this, "Update Check", Q(errorMessage));
    SetStatusText("Update check failed: " + errorMessage);
    return;
  }
  if (result.DownloadedPackage && !Trim(result.DownloadedZipPath).empty()) {
    FPendingUpdateZipPath = Trim(result.DownloadedZipPath);
    std::string text = Trim(result.Message);
    if (text.empty()) text = "An update package is ready to apply.";
    SetStatusText(text);
    PromptApplyDownloadedUpdate(FPendingUpdateZipPath, text + "\r\n\r\nAvailable version: " +
                                                           result.AvailableVersion + "\r\nInstalled version: " +
                                                           TarvonVersionText);
    return;
  }
  if (result.HasUpdate) {
    std::string text = Trim(result.Message);
    if (text.empty()) text = "An update is available.";
    text += "\r\nAvailable version: " + result.AvailableVersion + "\r\nInstalled version: " + TarvonVersionText;
    if (!result.ReleaseNotes.empty()) text += "\r\n\r\n" + result.ReleaseNotes;
    if (!FSilentUpdateCheck) QMessageBox::information(this, "Update Available", Q(text));
    SetStatusText("Update available.");
    return;
  }
  if (!FSilentUpdateCheck) {
    std::string text = Trim(result.Message);
    QMessageBox::information(this, "Update Check", Q(text.empty() ? "Tarvon is already up to date." : text));
  }
  SetStatusText(Trim(result.Message).empty() ? "No updates available." : result.Message);
}

void TMainForm::PromptApplyDownloadedUpdate(const std::string& zipPath, const std::string& message) {
  const std::string text = (message.empty() ? std::string("An update package was downloaded.") : message) +
                           "\r\n\r\nApply the update now? Tarvon will close and restart after the upgrade.";
  if (QMessageBox::question(this, "Apply Update", Q(text), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  std::string error;
  if (LaunchUpdateInstaller(FAppSettings, zipPath, error)) {
    SetStatusText("Applying update and restarting...");
    close();
    return;
  }
  QMessageBox::critical(this, "Apply Update", Q(error));
  SetStatusText("Update apply failed: " + error);
}

// Closing --------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
  CloseSftpHostKeyQuestions(FSftpHostKeyQuestions);
  FTaskPumpTimer->stop();
  FTaskQueue->BeginShutdown();
  FTasksDirty = true;
  PersistPendingTasksIfChanged();
  fs::UnregisterRunningTarvonInstance();
  if (FCopyDataServer) FCopyDataServer->Close();
  SaveWorkspaceBookmarks();
  SavePaneLocations();
  SaveSavedDynamicPanes();
  SavePaneColorStates();
  SavePaneSortStates();
  SavePaneCommandHistories();
  SavePaneOutputLogs();
  SavePaneHistories();
  for (auto& [id, dock] : FPaneDocks) dock->hide();
  hide();
  event->accept();
  QCoreApplication::quit();
}

void TMainForm::FormDestroy() {
  SaveWindowPlacement();
  SaveWorkspaceBookmarks();
  SaveAppSettings();
}

}  // namespace tarvon::t3
