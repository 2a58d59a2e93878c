// The main window's life: its creation, status bar and caption, the workspace
// lock, the master settings, the 500 ms timer and closing. Its other jobs
// stand in the MainForm*.cpp units beside this one and in sync/MainFormSync.cpp.
#include "MainForm.h"
#include "MainFormCommon.h"

#include "base/FittedText.h"
#include "tarvon3/panes/EditSessionThreads.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/dialogs/AboutDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/dialogs/KeyboardShortcutsDialog.h"
#include "tarvon3/dialogs/SettingsDialog.h"
#include "tarvon3/sync/DirectorySyncDialogs.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "TarvonUiStyle.h"
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbPaneUi.h"
#include "filesearch/ui/TarvonFileSearchReturnUnit.h"
#include "tarvon3/integrations/TarvonCompanionTools.h"
#include "platform/CopyDataChannel.h"
#include "platform/FolderWatcher.h"
#include "platform/InstanceLock.h"
#include "tarvon3/remote/TarvonGoogleDrive.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/remote/SftpHostKeyQuestions.h"
#include "tarvon3/remote/TransferAsideDelete.h"
#include "tarvon3/remote/TransferRuns.h"
#include "tarvon3/remote/TarvonFtpLocations.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include <ctime>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <utility>

namespace tarvon::t3 {

namespace {
constexpr int kTaskPumpIntervalMs = 500;
constexpr std::uint64_t kTaskManagerAutoCloseEmptyMs = 30 * 60 * 1000;
constexpr const char* kDefaultStatusText = "Keyboard shortcuts: click here to view or configure";
}  // namespace

// Creation -------------------------------------------------------------------

TMainForm::TMainForm(const QStringList& arguments, QWidget* parent) : QMainWindow(parent) {
  setObjectName("MainForm");
  hide();
  ApplyFormChrome(this, kInitialWidth, kInitialHeight);
  setWindowIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  BuildStatusBar();
  FCloseHold = std::make_unique<TCloseHold>(*this, [this](const std::string& text) { SetStatusText(text); });

  FDockPresets = CreateDockPresets();
  FWorkspace = CreateMockWorkspace();

  AcquireWorkspaceLock();
  LoadAppSettings();
  // A fingerprint the person trusts becomes part of the master settings.
  FSftpHostKeyQuestions = MakeSftpHostKeyQuestions(this, [this](const TTarvonAppSettings& settings) {
    bool saved = false;
    Guarded([&] { saved = HandlePanePersistAppSettings("", settings); });
    return saved;
  });
  InstallSftpHostKeyPrompter(FSftpHostKeyQuestions);
  UpdateMainWindowCaption();
  LoadWorkspaceBookmarks();
  LoadPendingTasks();
  FOwnPrompter = std::make_unique<TQtFileOperationPrompter>(this);
  FPrompter = FOwnPrompter.get();
  FTaskQueue = std::make_unique<TTaskQueueController>(*FWorkspace);
  FTaskQueue->SetPrompter(this);
  FTaskStore = std::make_unique<TPendingTaskStore>(FWorkspace->Tasks, [this] { return OwnsWorkspace(); });
  TPendingTaskStore::THooks taskHooks;
  taskHooks.TasksChanged = [this] {
    if (!FWorkspace->Tasks.empty()) FTaskManagerEmptySinceTick = 0;
    RefreshTaskManagerPane();
  };
  taskHooks.TaskFinished = [this](const TTaskEntry& task) {
    Guarded([&] { RefreshPanesAfterTask(task); });
    // The reason would otherwise stand only in the task manager's details.
    if (task.Status == TTaskStatus::tsFailed)
      SetStatusText(task.Title + " failed: " + (Trim(task.LastError).empty() ? task.DetailText : task.LastError));
    else if (task.Interrupted)
      SetStatusText(task.Title + ", resumed after an unexpected shutdown: " + task.DetailText + ".");
    // A cancel the status line told of came too late: it says how the task ended.
    else if (task.KeepUntilDismissed || StartsWith(task.DetailText, CompletedBeforeTheCancelText("")))
      SetStatusText(task.Title + ": " + task.DetailText);
  };
  taskHooks.StoreFailed = [this](const std::string& reason) {
    ReportSaveFailure("Task save failed: " + reason,
                      "The background tasks not yet finished are not kept: the next start does not go on with them.");
  };
  FTaskStore->Attach(*FTaskQueue, std::move(taskHooks));
  FTaskQueue->OnAsidesKept = [this](const std::vector<std::string>& kept) {
    Guarded([&] { ShowAsidesKept(kept); });
  };
  // The temporaries of runs that a kill ended are found by walking folders:
  // never on the way of the window.
  FTaskQueue->RemoveLeftoversInBackground();
  // A rename that a kill cut short left a replaced folder aside.
  timespec started {};
  ::clock_gettime(CLOCK_REALTIME, &started);
  RecoverReplacementsInBackground(started);
  // A server delete or overwrite that a kill cut short left the file under a
  // name aside; what cannot go back is named to the person, as local items are.
  std::thread([window = QPointer<TMainForm>(this)] {
    std::vector<std::string> kept = RestoreDeadRunsServerAsides();
    if (kept.empty()) return;
    QMetaObject::invokeMethod(qApp, [window, kept = std::move(kept)] {
      if (window) window->Guarded([&] { window->ShowAsidesKept(kept, true); });
    }, Qt::QueuedConnection);
  }).detach();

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
    Guarded([this, state] {
      if (state == Qt::ApplicationActive) HandleApplicationActivated();
      else HandleApplicationDeactivated();
    });
  });
  FResumeNotice = std::make_unique<platform::TResumeNotice>();

  FFolderWatcher = std::make_unique<platform::TFolderWatcher>();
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
  // One line at the window's width: a long text (a path, a service's
  // message) is elided, never widens the window or wraps over rows.
  FStatusLabel = new TElidedLabel(this, Qt::ElideRight);
  FStatusLabel->setCursor(Qt::PointingHandCursor);
  FStatusLabel->installEventFilter(this);
  StyleBodyLabel(FStatusLabel);
  // The notice takes what the status text leaves (FitStatusNotice), elided,
  // so a status keeps its reason; a click on the notice shows it whole.
  FNoticeLabel = new TElidedLabel(this, Qt::ElideRight);
  // Fixed: the bar's layout keeps to the width FitStatusNotice gives it (an
  // ignored width is laid out past the bar's right edge).
  FNoticeLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  FNoticeLabel->setCursor(Qt::PointingHandCursor);
  FNoticeLabel->installEventFilter(this);
  FNoticeLabel->setContentsMargins(UI_SPACE_2, 2, UI_SPACE_2, 2);
  FNoticeLabel->setAutoFillBackground(true);
  QPalette palette = FNoticeLabel->palette();
  palette.setColor(QPalette::Window, ToQColor(UI_COLOR_WARNING));
  palette.setColor(QPalette::WindowText, ToQColor(UI_COLOR_TEXT));
  FNoticeLabel->setPalette(palette);
  FNoticeLabel->hide();
  statusBar()->addWidget(FStatusLabel, 1);
  statusBar()->addPermanentWidget(FNoticeLabel);
  statusBar()->installEventFilter(this);
  statusBar()->setSizeGripEnabled(true);
}

void TMainForm::CompleteStartup() {
  if (FStartupComplete) return;
  FStartupComplete = true;
  UpdateDefaultStatusBarText();
  // What the start could not load is named once, after the default text; a
  // damaged line of the shortcuts file stays in the file as it is.
  for (const std::string& note : HotkeyLoadNotes()) FStartupNotes.push_back(note);
  LoadWindowPlacement();
  show();
  raise();
  activateWindow();
  // Tasks the start goes on with (resumed after a stop, queued, cancelled
  // before it) are shown in their rows, each to its end.
  if (!FWorkspace->Tasks.empty()) ShowTaskManagerNearPane(kLeftPaneId);
  if (!FStartupNotes.empty()) SetStatusText(Join(FStartupNotes, " "));
  Guarded([] { fs::RegisterRunningTarvonInstance(); });
  RemoveStaleCompanionTempFiles();
  RemoveLeftPsftpSecretFiles();
  RemoveDeadRemoteStages();
  QTimer::singleShot(0, this, [this] { Guarded([this] { NormalizeInitialTwoPaneWidths(0); }); });
  FocusPaneControl(kLeftPaneId);
  if (!Trim(FPendingFileSearchReturnRequestFileName).empty()) {
    const std::string pending = FPendingFileSearchReturnRequestFileName;
    Guarded([this, pending] { HandleFileSearchReturnRequestFile(pending); });
  }
  QTimer::singleShot(0, this, [this] { Guarded([this] { StartAutoUpdateCheck(); }); });
  // What the system's last close of this workspace's window could not tell or keep.
  const TLastCloseNotes notes = ReadLastCloseNotes(TTarvonWorkspaceStorage::StorageDirectory(), "Tarvon");
  QTimer::singleShot(0, this, [this, notes] {
    Guarded([&] {
      ShowLastCloseNotes(notes, [this](const std::string& text) {
        ShowMessageBox(this, QMessageBox::Warning, "Tarvon", text);
      });
    });
  });
  // Kept items the start's sweep found before the window stood.
  for (const auto& [serverFiles, kept] : std::exchange(FPendingAsidesKept, {}))
    QTimer::singleShot(0, this, [this, serverFiles, kept] { Guarded([&] { ShowAsidesKept(kept, serverFiles); }); });
}

// Status bar and caption -----------------------------------------------------

void TMainForm::SetStatusText(const std::string& text) {
  FStatusLabel->SetFullText(Q(text));
  FitStatusNotice();
}

void TMainForm::FitStatusNotice() {
  const QString notice = FNoticeLabel->FullText();
  if (notice.isEmpty()) return;
  const QMargins margins = FNoticeLabel->contentsMargins();
  const QFontMetrics metrics = FNoticeLabel->fontMetrics();
  const int whole = metrics.horizontalAdvance(notice) + margins.left() + margins.right() + 2;
  const int least = std::min(whole, metrics.horizontalAdvance(QString(24, QChar('x'))));
  // The bar's spacing and size grip take some room of their own.
  const int status = FStatusLabel->fontMetrics().horizontalAdvance(FStatusLabel->FullText()) + 48;
  FNoticeLabel->setFixedWidth(std::clamp(statusBar()->width() - status, least, whole));
}

QString TMainForm::StatusText() const { return FStatusLabel->FullText(); }

QString TMainForm::NoticeText() const { return FNoticeLabel->isHidden() ? QString() : FNoticeLabel->FullText(); }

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
  if (!OwnsWorkspace() && FWorkspaceLockError.empty())
    notices << "Another Tarvon window uses this workspace: background tasks of this window are not saved.";
  else if (!OwnsWorkspace())
    notices << QString(FWorkspaceLockBlocked
                           ? "This window cannot take the workspace (%1): background tasks of this window are not saved."
                           : "This workspace cannot be written (%1): background tasks of this window are not saved.")
                   .arg(Q(FWorkspaceLockError));
  FNoticeLabel->SetFullText(notices.join("  "));
  FitStatusNotice();
  FNoticeLabel->setVisible(!notices.isEmpty());
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close) {
    if (auto* dock = qobject_cast<QDockWidget*>(watched)) {
      // A pane whose work runs beside it takes no input until the work has
      // ended (RunBesideWindow): a close that still reaches it (Alt+F4 on a
      // floating pane) leaves it standing, as its close button does.
      if (dock->widget() && !dock->widget()->isEnabled()) {
        event->ignore();
        return true;
      }
      const std::string id = dock->objectName().toStdString();
      Guarded([this, id] { ClosePane(id); });
      return false;
    }
  }
  if (watched == statusBar() && event->type() == QEvent::Resize) FitStatusNotice();
  if (watched == FNoticeLabel && event->type() == QEvent::MouseButtonRelease) {
    Guarded([this] { ShowMessageBox(this, QMessageBox::Warning, "Workspace", FNoticeLabel->FullText().toStdString()); });
    return true;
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
  } catch (const std::exception& e) {
    FWorkspaceLock.reset();
    FWorkspaceLockError = e.what();
    FWorkspaceLockBlocked = dynamic_cast<const ELockFileBlocked*>(&e) != nullptr;
    SetStatusText(std::string("Workspace lock failed: ") + e.what());
  }
  // Saves killed half-way (by a crash or a kill, even before the first
  // save of a new workspace finished) leave their temporaries beside the
  // files; those that no living writer holds are gone at the next start.
  RemoveAtomicWriteLeftovers(TTarvonWorkspaceStorage::StorageFileName());
  RemoveAtomicWriteLeftovers(HotkeysFile());
  UpdateNotice();
}

void TMainForm::TakeOverWorkspaceWhenFree() {
  if (OwnsWorkspace()) {
    // The holder follows the workspace's path: a lock file deleted under it
    // is made again, a folder put in place of the workspace's is held.
    if (FWorkspaceLock->KeepHolding()) return;
    FWorkspaceLock.reset();
    UpdateNotice();
    SetStatusText("Another Tarvon window holds the workspace folder that was put in place of this window's: this "
                  "window no longer saves its background tasks.");
    return;
  }
  if (FTaskQueue->ShuttingDown()) return;
  const bool waited = FWorkspaceLockError.empty();
  std::unique_ptr<platform::TInstanceLock> lock;
  try {
    lock = platform::TInstanceLock::TryAcquire(TTarvonWorkspaceStorage::StorageDirectory());
  } catch (const std::exception& e) {
    // No other window holds it, and yet this one cannot: said once, with
    // the reason, and tried again at every tick (the person may mend it).
    if (FWorkspaceLockError == e.what()) return;
    FWorkspaceLockError = e.what();
    FWorkspaceLockBlocked = dynamic_cast<const ELockFileBlocked*>(&e) != nullptr;
    UpdateNotice();
    if (waited)
      SetStatusText(std::string("The other Tarvon window on this workspace has ended, but this window cannot take the "
                                "workspace over: ") +
                    e.what());
    return;
  }
  if (!lock) return;
  FWorkspaceLockError.clear();
  FWorkspaceLock = std::move(lock);
  RemoveAtomicWriteLeftovers(TTarvonWorkspaceStorage::StorageFileName());
  RemoveAtomicWriteLeftovers(HotkeysFile());
  // The ended owner's list comes back as at a start, beside this window's
  // own tasks, which it must never overwrite.
  std::vector<std::string> notes;
  std::size_t adopted = 0;
  try {
    for (TTaskEntry& task : RecoverLoadedTasks(TTarvonWorkspaceStorage::LoadTasks(&notes))) {
      if (FWorkspace->FindTask(task.Id) >= 0) task.Id = NextTaskId();
      FWorkspace->Tasks.push_back(std::move(task));
      ++adopted;
    }
  } catch (const std::exception& e) {
    notes.push_back(std::string("Task load failed: ") + e.what());
  }
  if (adopted > 0) {
    FTaskManagerEmptySinceTick = 0;
    FTaskQueue->NotifyTasksChangedFromOutside();
    // Shown in their rows, each to its end, as at a start.
    if (FStartupComplete) ShowTaskManagerNearPane(kLeftPaneId);
    // Before the next pump: a killed run's temporaries go before it runs again.
    FTaskQueue->RemoveLeftoversInBackground();
  }
  FTaskStore->MarkChanged();
  FTaskStore->StoreIfChanged();
  // What the ended window left half-done outside the task list, and the
  // file by which the search desks find a running window, are this one's now.
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  RecoverReplacementsInBackground(now);
  if (FStartupComplete) fs::RegisterRunningTarvonInstance();
  UpdateNotice();
  std::string text = waited ? "The other Tarvon window on this workspace has ended: this window now saves its "
                              "background tasks"
                            : "This window now saves its background tasks in the workspace";
  if (adopted > 0) text += " and goes on with the " + std::to_string(adopted) + " task(s) the other window left";
  text += ".";
  for (const std::string& note : notes) text += " " + note;
  SetStatusText(text);
}

// Settings -------------------------------------------------------------------

void TMainForm::LoadAppSettings() {
  try {
    FAppSettings = FSettingsStore.Load(&FUnreadableSecrets, TAppSettingsStore::TTools::DetectMissing);
    FAppSettingsLoadFailed = false;
  } catch (const std::exception& e) {
    FAppSettings = DefaultAppSettings();
    DetectMissingToolPaths(FAppSettings);
    FAppSettingsLoadFailed = true;
    FAppSettingsLoadError = e.what();
    FUnreadableSecrets = 0;
    SetStatusText(std::string("Settings load failed: ") + e.what());
  }
  ConfigureGoogleDrive(FAppSettings);
  ConfigureDatabaseConnections(FAppSettings);
  ConfigureS3Locations(FAppSettings);
  ConfigureTransferLocations(FAppSettings);
  UpdateNotice();
}

bool TMainForm::SaveAppSettings(bool ask, bool* keptTheirs) {
  if (keptTheirs) *keptTheirs = false;
  // Saved settings that could not be read are never written over with the
  // defaults in use; the window says so in its notice.
  if (FAppSettingsLoadFailed) return true;
  try {
    const bool all = SaveMindingOtherWindows("Settings", ask, [this](TEditConflicts& conflicts, bool refuse) {
      FAppSettings = FSettingsStore.Save(FAppSettings, &conflicts,
                                         refuse ? TAppSettingsStore::TConflicts::Refuse
                                                : TAppSettingsStore::TConflicts::KeepTheirs);
    });
    if (keptTheirs) *keptTheirs = !all;
    return true;
  } catch (const std::exception& e) {
    ReportSaveFailure(std::string("Settings save failed: ") + e.what());
    return false;
  }
}

void TMainForm::RefreshAppSettings() {
  try {
    FAppSettings = FSettingsStore.Refresh(FAppSettings, &FUnreadableSecrets);
    FAppSettingsLoadFailed = false;
  } catch (const std::exception& e) {
    SetStatusText(std::string("Settings load failed: ") + e.what());
    return;
  }
  UpdateNotice();
  ApplyAppSettingsToPanes();
}

void TMainForm::ApplyAppSettingsToPanes() {
  ConfigureGoogleDrive(FAppSettings);
  ConfigureDatabaseConnections(FAppSettings);
  ConfigureS3Locations(FAppSettings);
  ConfigureTransferLocations(FAppSettings);
  for (const TPaneState& pane : FWorkspace->Panes)
    if (TPaneDockForm* control = FindPaneControl(pane.Id)) control->ConfigureAppSettings(FAppSettings);
}

bool TMainForm::HandlePanePersistAppSettings(const std::string&, const TTarvonAppSettings& settings) {
  FAppSettings = settings;
  const bool saved = SaveAppSettings();
  ApplyAppSettingsToPanes();
  return saved;
}

void TMainForm::ApplyConfirmedAppSettings(const TTarvonAppSettings& settings) {
  FAppSettings = settings;
  FAppSettingsLoadFailed = false;
  FUnreadableSecrets = 0;
  UpdateNotice();
  // A failed save keeps the confirmed settings in use in this window; its
  // own message stays in the status bar and the close tries again.
  bool keptTheirs = false;
  const bool saved = SaveAppSettings(true, &keptTheirs);
  UpdateMainWindowCaption();
  ApplyAppSettingsToPanes();
  if (saved && !keptTheirs) SetStatusText("Settings updated.");
}

void TMainForm::OpenSettingsDialog(const std::string& initialSection) {
  // The dialog shows what another window saved, not this window's old copy.
  RefreshAppSettings();
  TTarvonAppSettings settings = FAppSettings;
  bool requestUpdateCheck = false;
  if (!ExecuteSettingsDialog(settings, requestUpdateCheck, initialSection, this)) return;
  ApplyConfirmedAppSettings(settings);
  if (requestUpdateCheck) CheckForUpdates(false);
}

void TMainForm::HandlePaneRequestAbout(const std::string&) { ExecuteAboutDialog(this); }

// Timer ------------------------------------------------------------------------

void TMainForm::TaskPumpTimerTimer() {
  if (!FStartingStatusText.empty() && StatusText() == QString::fromStdString(FStartingStatusText))
    UpdateDefaultStatusBarText();
  FStartingStatusText.clear();
  // No message tells of a resume here: the first tick after it sees the
  // clocks apart.
  if (FResumeNotice->ResumedSinceLastLook())
    QTimer::singleShot(0, this, [this] { Guarded([this] { HandleResumeRestore(); }); });
  Guarded([this] { ProcessPendingFileSearchReturnRequests(); });
  Guarded([this] { TakeOverWorkspaceWhenFree(); });
  Guarded([this] {
    FTaskQueue->PumpQueue();
    // Finished rows leave ten seconds after the person could see them.
    FTaskQueue->CountFinishedRowsInView(FTaskDock && FTaskDock->isVisible() && !isMinimized() &&
                                        !FInactiveSinceActivation);
    FTaskQueue->PurgeCompletedTasks(TTaskQueueController::kFinishedRowShownMs);
  });
  Guarded([this] { CloseTaskManagerWhenLongEmpty(); });
  PersistPendingTasksIfChanged();
  Guarded([this] { RefreshChangedLocalPanes(); });
}

void TMainForm::CloseTaskManagerWhenLongEmpty() {
  // The half hour is one the person could see the empty pane: it counts from
  // the first tick that finds the pane shown with an empty list.
  if (!FWorkspace->Tasks.empty() || !FTaskDock || !FTaskDock->isVisible()) {
    FTaskManagerEmptySinceTick = 0;
    return;
  }
  const std::uint64_t now = FTaskQueue->NowTick();
  if (FTaskManagerEmptySinceTick == 0) FTaskManagerEmptySinceTick = now;
  if (now - FTaskManagerEmptySinceTick < kTaskManagerAutoCloseEmptyMs) return;
  FTaskDock->hide();
  FTaskManagerEmptySinceTick = 0;
  SetStatusText("Task Manager closed after being empty for 30 minutes.");
}

void TMainForm::SetSleepClocks(platform::TResumeNotice::TClockSource clocks) {
  FResumeNotice = std::make_unique<platform::TResumeNotice>(std::move(clocks));
}

void TMainForm::HandleResumeRestore() {
  if (FStartupComplete) RestoreWindowFromShellActivation();
}

void TMainForm::RestoreWindowFromShellActivation() {
  EnsureVisibleOnCurrentScreens();
  // Back to normal from minimised; a maximised window stays maximised, or
  // every return to the program would shrink it.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  if (!isVisible()) show();
  // The person may have come back through another window of ours (a table
  // viewer, a floating pane): that one keeps the focus.
  QWidget* active = QApplication::activeWindow();
  if (active && active != this) return;
  raise();
  activateWindow();
}

void TMainForm::HandleApplicationDeactivated() {
  if (FStartupComplete) FInactiveSinceActivation = true;
}

void TMainForm::HandleApplicationActivated() {
  if (!FStartupComplete) return;
  RestoreWindowFromShellActivation();
  if (!std::exchange(FInactiveSinceActivation, false)) return;
  // Local folders are watched by their stamps every tick; remote, archive and
  // database listings can only be asked again, once the person is back (a
  // pane behind another when it is shown).
  for (const auto& [id, dock] : FPaneDocks) {
    auto* pane = qobject_cast<TPaneDockForm*>(dock->widget());
    if (pane && !TLocation::Parse(pane->CurrentPath()).IsLocal()) pane->ListAgainWhenShown();
  }
}

void TMainForm::RefreshChangedLocalPanes() {
  const platform::TFolderChanges changes = FFolderWatcher->TakeChanges();
  std::set<std::string> shown;
  for (const auto& [id, dock] : FPaneDocks) {
    auto* pane = qobject_cast<TPaneDockForm*>(dock->widget());
    if (!pane) continue;
    const std::string path = pane->CurrentPath();
    if (!TLocation::Parse(path).IsLocal()) continue;
    shown.insert(path);
    FFolderWatcher->Watch(path);
    const auto changed = changes.Entries.find(path);
    if (!pane->isVisible()) {
      if (changed != changes.Entries.end()) pane->RefreshEntries(changed->second);
      continue;
    }
    // A shown folder that changed (its modification stamp moved) is listed
    // again; files changed in place leave the stamp alone and are taken
    // anew one by one.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    const std::string stamp = path + "|" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    std::string& last = FFolderStamps[id];
    const bool listAgain = changes.Overflowed || (!last.empty() && last != stamp && StartsWith(last, path + "|"));
    last = stamp;
    if (listAgain) pane->RefreshCurrentLocation();
    else if (changed != changes.Entries.end()) pane->RefreshEntries(changed->second);
  }
  FFolderWatcher->KeepOnly(shown);
}

// Closing --------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
  // Work that writes a person's file runs in a loop nested in this one:
  // the window closes once it has ended and told its outcome.
  if (!FCloseHold->MayClose(event)) return;
  if (!MayStopUnkeptTasks() || !MayLeaveEditSessions()) {
    event->ignore();
    return;
  }
  CloseSftpHostKeyQuestions(FSftpHostKeyQuestions);
  // From here on, what cannot be saved is told once the window is gone.
  if (!FCloseSaveFailures) FCloseSaveFailures.emplace();
  FTaskPumpTimer->stop();
  FTaskQueue->BeginShutdown();
  FTaskStore->MarkChanged();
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

bool TMainForm::MayStopUnkeptTasks() {
  // A window that owns the workspace stores its tasks, and the next start
  // goes on with them; another window's tasks end with it.
  if (OwnsWorkspace()) return true;
  std::vector<std::string> titles;
  for (const TTaskEntry& task : FWorkspace->Tasks)
    if (task.Status == TTaskStatus::tsQueued || task.Status == TTaskStatus::tsRunning ||
        task.Status == TTaskStatus::tsPaused)
      titles.push_back(task.Title);
  if (titles.empty()) return true;
  const std::string why = FWorkspaceLockError.empty() ? "another Tarvon window uses this workspace"
                                                      : "its workspace cannot be taken (" + FWorkspaceLockError + ")";
  const std::string list = Join(titles, "; ");
  if (NoteForNextStart(std::to_string(titles.size()) + " background task(s) stopped unfinished when the system " +
                       "closed a Tarvon window that could not keep them (" + why + "): " + list + "."))
    return true;
  return ShowMessageBox(this, QMessageBox::Warning, "Tarvon",
                        std::to_string(titles.size()) + " background task(s) have not finished: " + list +
                            ".\n\nThis window cannot keep them for a next start: " + why +
                            ". Closing it stops them where they are.\n\nClose anyway?",
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TMainForm::MayLeaveEditSessions() {
  const std::vector<TOpenEditSession> open = OpenEditSessions();
  if (open.empty()) return true;
  std::vector<std::string> named;
  for (const TOpenEditSession& session : open) named.push_back(session.Source + " (its copy: " + session.Copy + ")");
  const std::string list = Join(named, "; ");
  if (NoteForNextStart(std::to_string(open.size()) + " file(s) were open in an editor when the system closed Tarvon; " +
                       "what was saved in them was not written back: " + list + "."))
    return true;
  return ShowMessageBox(this, QMessageBox::Warning, "Tarvon",
                        std::to_string(open.size()) + " file(s) are open in an editor: " + list +
                            ".\n\nOnce Tarvon is closed, what is saved in them is not written back; the copies "
                            "stay where they are.\n\nClose anyway?",
                        QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TMainForm::ReportSaveFailure(const std::string& text, const std::string& lost) {
  SetStatusText(text);
  if (FCloseSaveFailures) FCloseSaveFailures->push_back({text, lost});
}

void TMainForm::FormDestroy() {
  if (!FCloseSaveFailures) FCloseSaveFailures.emplace();
  SaveWindowPlacement();
  // The window is gone by now: a change of the person's own that cannot be
  // saved (settings, bookmarks) is told in a box of its own, or they would
  // learn it only at the next start, with the change lost; so is every other
  // save of the close that failed, unless the window's notice has said all
  // along that it cannot write the workspace.
  const std::size_t closing = FCloseSaveFailures->size();
  if (!SaveAppSettings())
    FCloseSaveFailures->back().Lost = "The settings changed in this window since its last successful save are lost.";
  if (!SaveWorkspaceBookmarks())
    FCloseSaveFailures->back().Lost = "The bookmarks changed in this window since their last successful save are lost.";
  const bool toldAlready = !OwnsWorkspace() && !FWorkspaceLockError.empty();
  // The person's own changes first; the parts that failed for one reason on
  // one line ("Bookmark, pane-location and window placement save failed:
  // why"), each loss once.
  std::vector<std::pair<std::string, std::vector<std::string>>> byReason;
  QStringList lost;
  const auto tell = [&](const TSaveFailure& failure) {
    const std::size_t cut = failure.Text.find(" save failed: ");
    const std::string part = cut == std::string::npos ? "" : failure.Text.substr(0, cut);
    const std::string reason = cut == std::string::npos ? failure.Text : failure.Text.substr(cut + 14);
    auto same = std::find_if(byReason.begin(), byReason.end(), [&](const auto& r) { return r.first == reason; });
    if (same == byReason.end()) same = byReason.insert(byReason.end(), {reason, {}});
    if (std::find(same->second.begin(), same->second.end(), part) == same->second.end()) same->second.push_back(part);
    if (!failure.Lost.empty() && !lost.contains(QString::fromStdString(failure.Lost)))
      lost << QString::fromStdString(failure.Lost);
  };
  for (std::size_t i = closing; i < FCloseSaveFailures->size(); ++i) tell((*FCloseSaveFailures)[i]);
  for (std::size_t i = 0; i < closing && !toldAlready; ++i) tell((*FCloseSaveFailures)[i]);
  QStringList failures;
  for (const auto& [reason, parts] : byReason) {
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string part = parts[i];
      if (i > 0 && !part.empty()) part[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(part[0])));
      line += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + part;
    }
    failures << QString::fromStdString(line.empty() ? reason : line + " save failed: " + reason);
  }
  if (!failures.isEmpty())
    ShowMessageBox(nullptr, QMessageBox::Warning, "Tarvon",
                   (failures.join("\n") + (lost.isEmpty() ? "" : "\n\n" + lost.join("\n"))).toStdString());
}

}  // namespace tarvon::t3
