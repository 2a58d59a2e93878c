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
