#include "MainForm.h"

#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "TarvonUiStyle.h"
#include "tarvon3/workspace/WindowPlacement.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "database/TarvonDbConnections.h"
#include "filesearch/ui/TarvonFileSearchReturnUnit.h"
#include "platform/CopyDataChannel.h"
#include "platform/InstanceLock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

namespace tarvon::t3 {

namespace {
constexpr int kTaskPumpIntervalMs = 500;
constexpr int kInitialWidth = 1240;
constexpr int kInitialHeight = 780;
constexpr const char* kDefaultStatusText = "Keyboard shortcuts: click here to view or configure";
constexpr const char* kLeftPaneId = "pane_local_left";
constexpr const char* kRightPaneId = "pane_local_right";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// On Linux "/" stands where the system drive stands elsewhere.
std::string DefaultPanePath() { return "/"; }

bool IsRemoteLocationPath(const std::string& path) {
  const std::string p = Trim(path);
  return StartsWithIgnoreCase(p, "gdrive:") || StartsWithIgnoreCase(p, "s3:") || StartsWithIgnoreCase(p, "ftp:/") ||
         StartsWithIgnoreCase(p, "sftp:/") || IsDatabaseVirtualPath(p);
}

bool IsArchiveOrDriveListPath(const std::string& path) {
  return EqualsIgnoreCase(path, "::drives") || ContainsIgnoreCase(path, "::zip::");
}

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

TRect ToRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

std::vector<TMonitor> CurrentMonitors() {
  std::vector<TMonitor> monitors;
  // The primary screen first: it is where a window without a place goes.
  QList<QScreen*> screens = QGuiApplication::screens();
  if (QScreen* primary = QGuiApplication::primaryScreen()) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  for (QScreen* screen : screens) monitors.push_back({ToRect(screen->geometry()), ToRect(screen->availableGeometry())});
  return monitors;
}
}  // namespace

template <class F>
void TMainForm::Guarded(F&& fn) {
  RunGuarded(std::forward<F>(fn), [this](const std::string& message) { SetStatusText(message); });
}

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
  UpdateMainWindowCaption();
  LoadWorkspaceBookmarks();
  LoadPendingTasks();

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

  CreateDockHost();
  ApplyDockPreset(*FWorkspace, kTwoPanePresetId);
  Guarded([this] { ApplyDockPresetLayout(kTwoPanePresetId); });

  LoadPaneLocations();
  LoadPaneColorStates();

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
  LoadWindowPlacement();
  show();
  raise();
  activateWindow();
  Guarded([] { fs::RegisterRunningTarvonInstance(); });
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
  if (watched == FStatusLabel && event->type() == QEvent::MouseButtonRelease) {
    Guarded([this] { ShowKeyboardShortcuts(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ShowKeyboardShortcuts() {
  QMessageBox::information(this, "Keyboard Shortcuts",
                           "Enter or double-click: open the folder or archive\n"
                           "Backspace: up one folder\n"
                           "Ctrl+R: refresh\n"
                           "Alt+F: live filter (Esc closes it)\n"
                           "Ctrl+A / Ctrl+Shift+A: select all / clear the selection\n"
                           "Space: calculate the folder size\n"
                           "Ctrl+L: edit the path");
}

// Workspace ownership ----------------------------------------------------------

void TMainForm::AcquireWorkspaceLock() {
  // Only one window may recover and store the background tasks of a
  // workspace; a second one would run the first one's tasks again.
  try {
    FWorkspaceLock = platform::TInstanceLock::TryAcquire(TTarvonWorkspaceStorage::StorageDirectory());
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
  DetectMissingToolPaths(FAppSettings);
  ConfigureDatabaseConnections(FAppSettings);
  UpdateNotice();
}

void TMainForm::SaveAppSettings() {
  if (FAppSettingsLoadFailed) return;
  try {
    TTarvonWorkspaceStorage::SaveAppSettings(FAppSettings);
  } catch (const std::exception& e) {
    SetStatusText(std::string("Settings save failed: ") + e.what());
  }
}

void TMainForm::ApplyAppSettingsToPanes() {
  ConfigureDatabaseConnections(FAppSettings);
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

// Bookmarks and tasks ----------------------------------------------------------

void TMainForm::LoadWorkspaceBookmarks() {
  try {
    FWorkspace->Bookmarks = TTarvonWorkspaceStorage::LoadBookmarks();
  } catch (const std::exception& e) {
    FWorkspace->Bookmarks.clear();
    SetStatusText(std::string("Bookmark load failed: ") + e.what());
  }
}

void TMainForm::SaveWorkspaceBookmarks() {
  try {
    if (FWorkspace->Bookmarks.empty()) {
      TBookmarkEntryArray stored = TTarvonWorkspaceStorage::LoadBookmarks();
      if (!stored.empty()) {
        FWorkspace->Bookmarks = std::move(stored);
        SetStatusText("Preserved existing bookmarks during shutdown.");
      }
    }
    TTarvonWorkspaceStorage::SaveBookmarks(FWorkspace->Bookmarks);
  } catch (const std::exception& e) {
    SetStatusText(std::string("Bookmark save failed: ") + e.what());
  }
}

void TMainForm::LoadPendingTasks() {
  if (!OwnsWorkspace()) return;
  try {
    FWorkspace->Tasks = RecoverLoadedTasks(TTarvonWorkspaceStorage::LoadTasks());
  } catch (const std::exception& e) {
    FWorkspace->Tasks.clear();
    SetStatusText(std::string("Task load failed: ") + e.what());
  }
}

void TMainForm::PersistPendingTasksIfChanged() {
  if (!OwnsWorkspace()) return;
  std::string signature = BuildPendingTaskSignature(FWorkspace->Tasks);
  if (signature == FLastPendingTaskSignature) return;
  try {
    TTarvonWorkspaceStorage::SaveTasks(TasksToPersist(FWorkspace->Tasks));
  } catch (const std::exception& e) {
    SetStatusText(std::string("Task save failed: ") + e.what());
  }
  FLastPendingTaskSignature = std::move(signature);
}

// Pane locations and colours ---------------------------------------------------

bool TMainForm::TakesPartInPaneSteps(const TPaneState& pane) const {
  const int source = FWorkspace->FindSource(pane.SourceId);
  return source >= 0 && FWorkspace->Sources[source].Location.Protocol != TLocationProtocol::lpTaskQueue;
}

void TMainForm::LoadPaneLocations() {
  std::vector<TTarvonPaneLocation> locations;
  try {
    locations = TTarvonWorkspaceStorage::LoadPaneLocations();
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane-location load failed: ") + e.what());
  }
  for (const TPaneState& pane : FWorkspace->Panes) {
    if (!TakesPartInPaneSteps(pane)) continue;
    TPaneSource& source = FWorkspace->Sources[FWorkspace->FindSource(pane.SourceId)];
    if (source.Location.Protocol == TLocationProtocol::lpSearchResults) continue;
    std::string path = DefaultPanePath();
    for (const TTarvonPaneLocation& location : locations)
      if (EqualsIgnoreCase(location.PaneId, pane.Id)) {
        path = Trim(location.Path);
        break;
      }
    if (!IsArchiveOrDriveListPath(path) && !IsRemoteLocationPath(path) && !DirectoryExists(path) && !FileExists(path))
      path = DefaultPanePath();
    if (IsRemoteLocationPath(path)) {
      path = DefaultPanePath();
      SetStatusText(
          "Skipped remote pane restore during startup to avoid blocking. Reopen remote or database locations after "
          "launch.");
    }
    if (TPaneDockForm* control = FindPaneControl(pane.Id)) {
      control->OpenPath(path);
      SyncSourceFromControl(pane.Id);
    } else {
      source.Location.Path = path;
    }
  }
}

void TMainForm::SavePaneLocations() {
  try {
    std::vector<TTarvonPaneLocation> locations;
    for (const TPaneState& pane : FWorkspace->Panes) {
      if (!TakesPartInPaneSteps(pane)) continue;
      SyncSourceFromControl(pane.Id);
      const TPaneSource& source = FWorkspace->Sources[FWorkspace->FindSource(pane.SourceId)];
      if (source.Location.Protocol == TLocationProtocol::lpSearchResults) continue;
      const std::string path = Trim(source.Location.Path);
      locations.push_back({pane.Id, path.empty() ? DefaultPanePath() : path});
    }
    TTarvonWorkspaceStorage::SavePaneLocations(locations);
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane-location save failed: ") + e.what());
  }
}

void TMainForm::LoadPaneColorStates() {
  std::vector<TTarvonPaneColorState> states;
  try {
    states = TTarvonWorkspaceStorage::LoadPaneColorStates();
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane color-state load failed: ") + e.what());
  }
  for (const TPaneState& pane : FWorkspace->Panes) {
    if (!TakesPartInPaneSteps(pane)) continue;
    for (const TTarvonPaneColorState& state : states) {
      if (!EqualsIgnoreCase(Trim(state.PaneId), Trim(pane.Id))) continue;
      TPaneSource& source = FWorkspace->Sources[FWorkspace->FindSource(pane.SourceId)];
      source.AccentColor = static_cast<TGraphicsColor>(state.AccentColor);
      if (TPaneDockForm* control = FindPaneControl(pane.Id)) control->RefreshPane(pane, source);
      break;
    }
  }
}

void TMainForm::SavePaneColorStates() {
  try {
    std::vector<TTarvonPaneColorState> states;
    for (const TPaneState& pane : FWorkspace->Panes) {
      if (!TakesPartInPaneSteps(pane)) continue;
      const TPaneSource& source = FWorkspace->Sources[FWorkspace->FindSource(pane.SourceId)];
      states.push_back({pane.Id, static_cast<std::int32_t>(source.AccentColor)});
    }
    TTarvonWorkspaceStorage::SavePaneColorStates(states);
  } catch (const std::exception& e) {
    SetStatusText(std::string("Pane color-state save failed: ") + e.what());
  }
}

// Window placement -----------------------------------------------------------

void TMainForm::LoadWindowPlacement() {
  try {
    TTarvonWindowPlacement placement = TTarvonWorkspaceStorage::LoadWindowPlacement();
    if (!placement.HasValue) return;
    const TRect r = FitWindowPlacementToVisibleScreens(placement.Bounds, CurrentMonitors(),
                                                       {0, 0, kInitialWidth, kInitialHeight});
    setGeometry(r.Left, r.Top, r.Width(), r.Height());
  } catch (const std::exception& e) {
    SetStatusText(std::string("Window placement load failed: ") + e.what());
  }
}

void TMainForm::SaveWindowPlacement() {
  try {
    const QRect r = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    TTarvonWorkspaceStorage::SaveWindowPlacement(ToRect(r));
  } catch (const std::exception& e) {
    SetStatusText(std::string("Window placement save failed: ") + e.what());
  }
}

// Panes ------------------------------------------------------------------------

void TMainForm::CreateDockHost() {
  FWorkspaceHost = new QMainWindow(this);
  FWorkspaceHost->setObjectName("WorkspaceHost");
  FWorkspaceHost->setWindowFlags(Qt::Widget);
  FWorkspaceHost->setDockNestingEnabled(true);
  FWorkspaceHost->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                                 QMainWindow::AllowTabbedDocks);
  setCentralWidget(FWorkspaceHost);
}

TPaneDockForm* TMainForm::FindPaneControl(const std::string& paneId) const {
  for (const auto& [id, dock] : FPaneDocks)
    if (EqualsIgnoreCase(id, paneId)) return qobject_cast<TPaneDockForm*>(dock->widget());
  return nullptr;
}

TPaneDockForm* TMainForm::EnsurePaneControlCreated(const std::string& paneId) {
  if (TPaneDockForm* existing = FindPaneControl(paneId)) return existing;
  const int paneIndex = FWorkspace->FindPane(paneId);
  if (paneIndex < 0) throw EError("Pane not found: " + paneId);
  const TPaneState& pane = FWorkspace->Panes[paneIndex];
  const int sourceIndex = FWorkspace->FindSource(pane.SourceId);
  if (sourceIndex < 0) throw EError("Source not found for pane " + pane.Id);
  const TPaneSource& source = FWorkspace->Sources[sourceIndex];
  if (source.Location.Kind == TPaneKind::pkTasks) return nullptr;  // the task manager comes with the task queue

  auto* dock = new QDockWidget(FWorkspaceHost);
  dock->setObjectName(Q(pane.Id));
  dock->setWindowTitle(Q(source.Title));
  dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  // The pane opens its location itself (listing it when first shown).
  auto* control = new TPaneDockForm(pane, source, dock);
  control->ConfigureAppSettings(FAppSettings);
  control->OnPersistAppSettings = [this](const std::string& id, const TTarvonAppSettings& settings) {
    Guarded([&] { HandlePanePersistAppSettings(id, settings); });
  };
  dock->setWidget(control);
  dock->setTitleBarWidget(control->HeaderWidget());
  FPaneDocks[pane.Id] = dock;
  return control;
}

void TMainForm::ApplyDockPresetLayout(const std::string&) {
  // Only the two-pane arrangement is offered; every preset id lands on it.
  TPaneDockForm* left = EnsurePaneControlCreated(kLeftPaneId);
  TPaneDockForm* right = EnsurePaneControlCreated(kRightPaneId);
  if (!left || !right) return;
  QDockWidget* leftDock = FPaneDocks[kLeftPaneId];
  QDockWidget* rightDock = FPaneDocks[kRightPaneId];
  FWorkspaceHost->addDockWidget(Qt::LeftDockWidgetArea, leftDock);
  FWorkspaceHost->splitDockWidget(leftDock, rightDock, Qt::Horizontal);
  leftDock->show();
  rightDock->show();
  UpdateDefaultStatusBarText();
}

void TMainForm::NormalizeInitialTwoPaneWidths(int attempt) {
  QDockWidget* left = FPaneDocks.count(kLeftPaneId) ? FPaneDocks[kLeftPaneId] : nullptr;
  QDockWidget* right = FPaneDocks.count(kRightPaneId) ? FPaneDocks[kRightPaneId] : nullptr;
  const bool ready = left && right && left->isVisible() && right->isVisible() && left->width() > 0 && right->width() > 0;
  if (ready) {
    const int half = (left->width() + right->width()) / 2;
    FWorkspaceHost->resizeDocks({left, right}, {half, half}, Qt::Horizontal);
    if (std::abs(left->width() - right->width()) <= 2) return;
  }
  if (attempt < 5)
    QTimer::singleShot(0, this, [this, attempt] { Guarded([this, attempt] { NormalizeInitialTwoPaneWidths(attempt + 1); }); });
}

void TMainForm::FocusPaneControl(const std::string& paneId) {
  TPaneDockForm* control = FindPaneControl(paneId);
  if (!control) return;
  QDockWidget* dock = qobject_cast<QDockWidget*>(control->parentWidget());
  if (dock) {
    dock->show();
    dock->raise();
  }
  control->FocusFileBrowser();
  FWorkspace->ActivePaneId = control->PaneId();
}

void TMainForm::HandlePaneFocused(const std::string& paneId) {
  FWorkspace->ActivePaneId = paneId;
  const int index = FWorkspace->FindPane(paneId);
  if (index < 0) return;
  ++FWorkspace->VisitCounter;
  FWorkspace->Panes[index].VisitOrdinal = FWorkspace->VisitCounter;
}

void TMainForm::SyncSourceFromControl(const std::string& paneId) {
  TPaneDockForm* control = FindPaneControl(paneId);
  const int paneIndex = FWorkspace->FindPane(paneId);
  if (!control || paneIndex < 0) return;
  TPaneState& pane = FWorkspace->Panes[paneIndex];
  const int sourceIndex = FWorkspace->FindSource(pane.SourceId);
  if (sourceIndex < 0) return;
  TPaneSource snapshot = control->GetSourceSnapshot();
  snapshot.Id = FWorkspace->Sources[sourceIndex].Id;
  FWorkspace->Sources[sourceIndex] = std::move(snapshot);
  pane.SelectedEntryId = control->SelectedEntryId();
  pane.SelectedEntryIds = control->SelectedEntryIds();
}

std::string TMainForm::PreferredFilePaneId() const {
  if (FindPaneControl(FWorkspace->ActivePaneId)) return FWorkspace->ActivePaneId;
  const TPaneState* best = nullptr;
  for (const TPaneState& pane : FWorkspace->Panes) {
    TPaneDockForm* control = FindPaneControl(pane.Id);
    if (control && control->isVisible() && (!best || pane.VisitOrdinal > best->VisitOrdinal)) best = &pane;
  }
  if (best) return best->Id;
  return FindPaneControl(kLeftPaneId) ? kLeftPaneId : "";
}

// Timer ------------------------------------------------------------------------

void TMainForm::TaskPumpTimerTimer() {
  Guarded([this] { ProcessPendingFileSearchReturnRequests(); });
  PersistPendingTasksIfChanged();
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

// Update check ---------------------------------------------------------------

void TMainForm::StartAutoUpdateCheck() {
  if (FAppSettings.AutoUpdateEnabled) CheckForUpdates(true);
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
    PromptApplyDownloadedUpdate(FPendingUpdateZipPath, text);
    return;
  }
  if (result.HasUpdate) {
    std::string text = Trim(result.Message);
    if (text.empty()) text = "An update is available.";
    if (!result.AvailableVersion.empty()) text += "\r\nVersion: " + result.AvailableVersion;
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
  if (LaunchUpdateInstaller(zipPath, error)) {
    SetStatusText("Applying update and restarting...");
    close();
    return;
  }
  QMessageBox::critical(this, "Apply Update", Q(error));
  SetStatusText("Update apply failed: " + error);
}

// Closing --------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
  FTaskPumpTimer->stop();
  fs::UnregisterRunningTarvonInstance();
  if (FCopyDataServer) FCopyDataServer->Close();
  SaveWorkspaceBookmarks();
  SavePaneLocations();
  SavePaneColorStates();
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
