#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/PaneVersionsTab.h"

#include <QSignalBlocker>

#include "tarvon3/dialogs/DriveDialog.h"
#include "tarvon3/dialogs/EditorChoiceDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/dialogs/KeyboardShortcutsDialog.h"
#include "base/Errors.h"
#include "base/SafeFileOps.h"
#include "platform/DesktopOpen.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/panes/BreadcrumbBar.h"
#include "tarvon3/panes/FileListModel.h"
#include "tarvon3/panes/PaneOperationStrip.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/ListOrder.h"
#include "tarvon3/panes/PanePopupMenu.h"
#include "tarvon3/panes/ShellContextMenu.h"
#include "tarvon3/panes/TarvonCommandExecution.h"
#include "KeyShortcuts.h"
#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbPaneOperations.h"
#include "tarvon3/database/TarvonDbPaneUi.h"
#include "tarvon3/database/TarvonDbSchemaEditorForm.h"
#include "tarvon3/database/TarvonDbTableViewerForm.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "platform/Mounts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QProcess>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QFontDatabase>
#include <QTextEdit>
#include <QDockWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace tarvon::t3 {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Construction ---------------------------------------------------------------

TPaneDockForm::TPaneDockForm(const TPaneState& state, const TPaneSource& source, QWidget* parent)
    : QWidget(parent), FPane(state), FSource(source), FAppSettings(DefaultAppSettings()) {
  setObjectName(Q(state.Id));
  setMinimumSize(260, 260);
  FRememberedEntryId = state.SelectedEntryId;
  FOwnPrompter = std::make_unique<TQtFileOperationPrompter>(this);
  FPrompter = FOwnPrompter.get();
  FOperationRunner = std::make_unique<TPaneOperationRunner>();
  ChooseEditor = ExecuteEditorChoiceDialog;
  BuildUi();
  InitializeExternalDropSupport();
  if (!Trim(FSource.Location.Path).empty()) Guarded([this] { NavigateToPathInternal(FSource.Location.Path, true); });
  else UpdateChrome();
}

TPaneDockForm::~TPaneDockForm() = default;  // a running listing is left to finish and drop its result

QWidget* TPaneDockForm::HeaderWidget() const { return FHeaderPanel; }

void TPaneDockForm::SetClosable(bool closable) {
  FClosable = closable;
  FCloseButton->setVisible(closable);
  FPaneMenu->UpdateClosePaneItem();
}

void TPaneDockForm::RequestClose() {
  if (!FClosable) return;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* dock = qobject_cast<QDockWidget*>(w)) {
      dock->close();
      return;
    }
}

void TPaneDockForm::BuildUi() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  FHeaderPanel = new QFrame(this);
  FHeaderPanel->setObjectName("HeaderPanel");
  const int headerHeight = 36;
  FHeaderPanel->setFixedHeight(headerHeight);
  auto* pathBar = new QHBoxLayout(FHeaderPanel);
  // A dock places its title bar by the size hint, not the fixed height: the
  // strut keeps the two equal, so the pane's page starts below the bar.
  pathBar->addStrut(headerHeight);
  pathBar->setContentsMargins(UI_SPACE_1, 0, UI_SPACE_1, 0);
  pathBar->setSpacing(UI_SPACE_1);
  FBreadcrumbPanel = new TBreadcrumbBar(FHeaderPanel);
  FBreadcrumbPanel->OnCrumbClicked = [this](const std::string& target) {
    Guarded([this, target] {
      const std::string t = Trim(target);
      // "/" is the drive root here: its crumb offers the drives, as a drive root's does.
      if (EqualsIgnoreCase(t, kChooseDriveCrumbTarget) || t == "/") TriggerChooseDrive();
      else if (!IsSearchResultsVirtualPath(t)) NavigateToPath(t);
    });
  };
  FBreadcrumbPanel->OnDoubleClicked = [this] { Guarded([this] { ShowPathEditMode(); }); };
  FPathEdit = new QLineEdit(FHeaderPanel);
  StyleInput(FPathEdit, "Open a folder, drive, zip file, gdrive:/root, db:/root, or virtual location");
  FPathEdit->hide();
  FPathEdit->installEventFilter(this);
  FMenuButton = new QToolButton(FHeaderPanel);
  FMenuButton->setText(QString::fromUtf8("\u2261"));
  FMenuButton->setToolTip("Menu");
  FMenuButton->setFixedWidth(34);
  StyleSpeedButton(FMenuButton, false);
  QFont menuFont = FMenuButton->font();
  menuFont.setBold(true);
  menuFont.setPointSize(13);
  FMenuButton->setFont(menuFont);
  FCloseButton = new QToolButton(FHeaderPanel);
  FCloseButton->setText(QString::fromUtf8("\u2715"));
  FCloseButton->setToolTip("Close Pane");
  FCloseButton->setFixedWidth(30);
  StyleSpeedButton(FCloseButton, false);
  FCloseButton->hide();
  connect(FCloseButton, &QToolButton::clicked, this, [this] { Guarded([this] { RequestClose(); }); });
  pathBar->addWidget(FBreadcrumbPanel, 1);
  pathBar->addWidget(FPathEdit, 1);
  pathBar->addWidget(FMenuButton);
  pathBar->addWidget(FCloseButton);
  FPaneMenu = new TPanePopupMenu(*this);
  connect(FMenuButton, &QToolButton::clicked, this, [this] { Guarded([this] { MenuButtonClick(); }); });

  FPageControl = new QTabWidget(this);
  StylePageControl(FPageControl);
  FBrowserPanel = new QWidget(FPageControl);
  StyleTabSheet(FBrowserPanel);
  auto* browser = new QVBoxLayout(FBrowserPanel);
  browser->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, 0);
  browser->setSpacing(0);

  FListView = new TPaneFileListView(FBrowserPanel);
  FListView->setRootIsDecorated(false);
  FListView->setItemsExpandable(false);
  FListView->setUniformRowHeights(true);
  FListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListView->setAllColumnsShowFocus(true);
  FListView->setAlternatingRowColors(true);
  FListView->setIconSize(QSize(16, 16));
  FListView->setContextMenuPolicy(Qt::CustomContextMenu);
  FListView->setDragEnabled(false);
  FListModel = new TFileListModel(&FEntries, &FVisibleEntryIndexes, &FAppSettings, this);
  FListView->setModel(FListModel);
  StyleListView(FListView);
  QHeaderView* header = FListView->header();
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(0, Qt::AscendingOrder);
  header->setSectionResizeMode(TFileListModel::colName, QHeaderView::Stretch);
  for (int column : {TFileListModel::colExt, TFileListModel::colSize, TFileListModel::colModified})
    header->setSectionResizeMode(column, QHeaderView::Interactive);
  header->resizeSection(TFileListModel::colExt, 70);
  header->resizeSection(TFileListModel::colSize, 86);
  header->resizeSection(TFileListModel::colModified, 124);
  FListView->installEventFilter(this);
  FListView->viewport()->installEventFilter(this);

  FFilterPanel = new QFrame(FBrowserPanel);
  FFilterPanel->setFixedHeight(30);
  auto* filter = new QHBoxLayout(FFilterPanel);
  filter->setContentsMargins(UI_SPACE_1, 3, UI_SPACE_1, 3);
  filter->setSpacing(UI_SPACE_1);
  FFilterLabel = new QLabel("Filter", FFilterPanel);
  StyleMutedLabel(FFilterLabel);
  FFilterEdit = new QLineEdit(FFilterPanel);
  StyleInput(FFilterEdit, "Type a wildcard like bl*.php");
  FFilterEdit->installEventFilter(this);
  filter->addWidget(FFilterLabel);
  filter->addWidget(FFilterEdit, 1);
  FFilterPanel->hide();
  browser->addWidget(FListView, 1);
  browser->addWidget(FFilterPanel);
  FPageControl->addTab(FBrowserPanel, "Files");
  FOutputTab = new QWidget(FPageControl);
  StyleTabSheet(FOutputTab);
  auto* output = new QVBoxLayout(FOutputTab);
  output->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, UI_SPACE_1);
  auto* clearOutput = new QPushButton("Clear Output", FOutputTab);
  connect(clearOutput, &QPushButton::clicked, this, [this] { Guarded([this] { ClearOutputLog(); }); });
  auto* outputBar = new QHBoxLayout();
  outputBar->addStretch(1);
  outputBar->addWidget(clearOutput);
  output->addLayout(outputBar);
  FOutputMemo = new QPlainTextEdit(FOutputTab);
  FOutputMemo->setReadOnly(true);
  FOutputMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  FOutputMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  output->addWidget(FOutputMemo, 1);
  FPageControl->addTab(FOutputTab, "Output");
  FPageControl->setTabVisible(1, false);
  TPaneVersionsTab::TPaneHooks hooks;
  hooks.SelectedEntries = [this] { return GetSelectedEntries(); };
  hooks.CurrentPath = [this] { return CurrentPath(); };
  hooks.IsShowing = [this] { return isVisible() && FPageControl->currentWidget() == FVersionTab; };
  hooks.Settings = [this]() -> TTarvonAppSettings& { return FAppSettings; };
  hooks.PersistSettings = [this] { PersistAppSettings(); };
  FVersionTab = new TPaneVersionsTab(std::move(hooks), FPageControl);
  FVersionTab->OnShowError = [this](const std::string& message) { ShowError("Tarvon", message); };
  // The pane's keys work while a memo of the tab has the focus.
  for (QWidget* memo : std::initializer_list<QWidget*>{FVersionTab->FVersionDetailsMemo,
                                                       FVersionTab->FVersionRuntimeStatusMemo,
                                                       FVersionTab->FVersionRuntimeEventsMemo})
    memo->installEventFilter(this);
  FPageControl->addTab(FVersionTab, "Versions");
  FPageControl->setTabVisible(FPageControl->indexOf(FVersionTab), false);
  connect(FPageControl, &QTabWidget::currentChanged, this, [this] { Guarded([this] { HandlePageControlChange(); }); });
  UpdateOptionalTabsVisibility();

  auto* commandPanel = new QFrame(this);
  auto* commandRow = new QHBoxLayout(commandPanel);
  commandRow->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, 0);
  FCommandEdit = new QComboBox(commandPanel);
  FCommandEdit->setEditable(true);
  FCommandEdit->setMaxVisibleItems(12);
  FCommandEdit->setInsertPolicy(QComboBox::NoInsert);
  FCommandEdit->lineEdit()->setPlaceholderText("Run a shell command in this pane");
  FCommandEdit->installEventFilter(this);
  FCommandEdit->lineEdit()->installEventFilter(this);
  auto* runButton = new QPushButton("Run", commandPanel);
  connect(runButton, &QPushButton::clicked, this, [this] { Guarded([this] { ExecuteCommand(); }); });
  commandRow->addWidget(FCommandEdit, 1);
  commandRow->addWidget(runButton);

  FStatusPanel = new QFrame(this);
  FStatusPanel->setFixedHeight(24);
  auto* status = new QHBoxLayout(FStatusPanel);
  status->setContentsMargins(UI_SPACE_1 * 2, 0, UI_SPACE_1, 0);
  FStatusLabel = new QLabel(FStatusPanel);
  StyleMutedLabel(FStatusLabel);
  FStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status->addWidget(FStatusLabel, 1);

  FOperationStrip = new TPaneOperationStrip(FOperationRunner.get(), this);

  layout->addWidget(FPageControl, 1);
  layout->addWidget(commandPanel);
  layout->addWidget(FOperationStrip);
  layout->addWidget(FStatusPanel);
  // The header goes to the dock as its title bar; a pane outside a dock shows it on top.
  layout->insertWidget(0, FHeaderPanel);

  connect(FListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { Guarded([this] { HandleSelectionChanged(); }); });
  connect(FListView->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { Guarded([this] { HandleSelectionChanged(); }); });
  connect(FListView, &QTreeView::doubleClicked, this, [this] { Guarded([this] { OpenSelectedEntry(); }); });
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    Guarded([this, column] {
      if (column == FSortColumn) FSortDescending = !FSortDescending;
      else {
        FSortColumn = column;
        FSortDescending = false;
      }
      RememberCurrentEntry();
      PopulateList();
    });
  });
  connect(FListView, &QTreeView::customContextMenuRequested, this, [this](const QPoint& point) {
    Guarded([this, point] {
      const QModelIndex index = FListView->indexAt(point);
      if (index.isValid()) {
        if (!FListView->selectionModel()->isRowSelected(index.row(), QModelIndex())) SelectOnlyRow(index.row());
        RememberCurrentEntry();
      } else {
        ClearEntrySelection();
      }
      FLastContextPopupPoint = FListView->viewport()->mapToGlobal(point);
      FPaneMenu->popup(FLastContextPopupPoint);
    });
  });
  connect(FFilterEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    Guarded([this, text] {
      FFilterPattern = text.toStdString();
      PopulateList();
    });
  });
}

bool IsRealLocalFileEntry(const TFileEntry& entry) {
  return !entry.IsParentLink && !entry.CanEnter && entry.Kind == TItemKind::ikFile &&
         !IsArchiveVirtualPath(entry.FullPath) && IsLocalFileSystemPath(entry.FullPath) && FileExists(entry.FullPath);
}

void TPaneDockForm::PromptResizeSelectedImages() {
  std::string geometry = "1920x1080>";
  if (!FPrompter->PromptForText("Resize Images", "Enter resize geometry (examples: 800x600, 1920x1080>, 50%)",
                                geometry))
    return;
  if (Trim(geometry).empty()) {
    FPrompter->ShowInformation("Resize Images", "Enter a resize geometry first.");
    return;
  }
  TriggerResize(Trim(geometry));
}

// Settings and state ----------------------------------------------------------

void TPaneDockForm::ConfigureAppSettings(const TTarvonAppSettings& settings) {
  FAppSettings = settings;
  FPaneMenu->UpdateSizeFormatChecks();
  if (!FOutputLogLines.empty()) {
    const std::size_t before = FOutputLogLines.size();
    ApplyOutputLogLimit();
    if (FOutputLogLines.size() != before) RefreshOutputMemoFromLog();
  }
  if (!FEntries.empty()) {
    RememberCurrentEntry();
    PopulateList();
  }
}

void TPaneDockForm::PersistAppSettings() {
  if (OnPersistAppSettings) OnPersistAppSettings(FPane.Id, FAppSettings);
}

void TPaneDockForm::RefreshPane(const TPaneState& state, const TPaneSource& source) {
  FPane = state;
  if (!state.SelectedEntryId.empty()) FRememberedEntryId = state.SelectedEntryId;
  FSource.Id = source.Id;
  FSource.Title = source.Title;
  FSource.AccentColor = source.AccentColor;
  FSource.Location.Protocol = source.Location.Protocol;
  FSource.Location.LabelText = source.Location.LabelText;
  FSource.Location.Kind = source.Location.Kind;
  FSource.QuickActions = source.QuickActions;
  if (!IsDrivesVirtualPath(FSource.Location.Path) && !DirectoryExists(FSource.Location.Path))
    FSource.Location.Path = source.Location.Path;
  UpdateChrome();
  if (!FEntries.empty()) {
    RestoreSelectedEntry();
    UpdateStatsBar();
  } else {
    RefreshCurrentLocation();
  }
  FPaneMenu->UpdateSizeFormatChecks();
}

std::string TPaneDockForm::CurrentPath() const { return FSource.Location.Path; }

TPaneSource TPaneDockForm::GetSourceSnapshot() const { return FSource; }

std::string TPaneDockForm::SelectedEntryId() const { return FPane.SelectedEntryId; }

TStringArray TPaneDockForm::SelectedEntryIds() const { return FPane.SelectedEntryIds; }

void TPaneDockForm::GetSortState(int& column, bool& descending) const {
  column = FSortColumn;
  descending = FSortDescending;
}

void TPaneDockForm::SetSortState(int column, bool descending) {
  FSortColumn = static_cast<int>(ListSortColumnFromIndex(column));
  FSortDescending = descending;
  if (!FEntries.empty()) {
    RememberCurrentEntry();
    PopulateList();
  }
}

QString TPaneDockForm::StatusText() const { return FStatusLabel->text(); }

QStringList TPaneDockForm::BreadcrumbCaptions() const { return FBreadcrumbPanel->Captions(); }

TBreadcrumbBar* TPaneDockForm::BreadcrumbBar() const { return FBreadcrumbPanel; }

void TPaneDockForm::ShowError(const std::string& title, const std::string& text) {
  if (OnShowError) OnShowError(title, text);
  else QMessageBox::critical(this, Q(title), Q(text));
}

// Rows -----------------------------------------------------------------------

void TPaneDockForm::SortEntries() {
  SortFileEntries(FEntries, ListSortColumnFromIndex(FSortColumn), FSortDescending,
                  FAppSettings.ListArchivesAsDirectories);
}

void TPaneDockForm::RebuildVisibleEntries() {
  const std::string pattern = NormalizeFilterPattern(FFilterPattern);
  FVisibleEntryIndexes.clear();
  FVisibleEntryIndexes.reserve(FEntries.size());
  FVisibleFileCount = 0;
  FVisibleTotalFileSize = 0;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const TFileEntry& entry = FEntries[i];
    if (!entry.IsParentLink && !MatchesFilterPattern(entry.Name, pattern)) continue;
    FVisibleEntryIndexes.push_back(static_cast<int>(i));
    if (entry.IsParentLink || entry.Kind != TItemKind::ikFile) continue;
    ++FVisibleFileCount;
    const std::int64_t size = EntrySizeValue(entry);
    if (size > 0) FVisibleTotalFileSize += size;
  }
}

void TPaneDockForm::PopulateList() {
  // Whatever the Versions tab shows may no longer fit the new listing.
  if (FVersionTab) FVersionTab->MarkVersionHistoryDirty();
  UpdateChrome();
  SortEntries();
  RebuildVisibleEntries();
  FListView->header()->setSortIndicator(FSortColumn, FSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  FRestoringSelection = true;
  FListModel->Reset();
  FRestoringSelection = false;
  RestoreSelectedEntry();
  UpdateStatsBar();
}

int TPaneDockForm::RowOfEntryId(const std::string& entryId) const {
  if (entryId.empty()) return -1;
  const std::string key = LocationPathKey(entryId);
  for (int row = 0; row < VisibleRowCount(); ++row)
    if (LocationPathKey(FListModel->EntryAt(row)->Id) == key) return row;
  return -1;
}

void TPaneDockForm::SyncSelectedEntryIds() {
  FPane.SelectedEntryIds.clear();
  QModelIndexList rows = FListView->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows)
    if (const TFileEntry* entry = FListModel->EntryAt(index.row()); entry && !entry->IsParentLink)
      FPane.SelectedEntryIds.push_back(entry->Id);
  UpdateStatsBar();
}

void TPaneDockForm::HandleSelectionChanged() {
  if (FRestoringSelection || FSelectionTrackingSuspended) return;
  SyncSelectedEntryIds();
  const QModelIndex current = FListView->currentIndex();
  if (const TFileEntry* entry = FListModel->EntryAt(current.row());
      entry && FListView->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
    FRememberedEntryId = entry->Id;
    FPane.SelectedEntryId = entry->Id;
  }
}

void TPaneDockForm::RememberCurrentEntry() {
  if (FVisibleEntryIndexes.empty()) return;
  SyncSelectedEntryIds();
  if (const TFileEntry* entry = FListModel->EntryAt(FListView->currentIndex().row())) {
    FRememberedEntryId = entry->Id;
    FPane.SelectedEntryId = entry->Id;
  }
}

// The selection lives as entry ids, so it survives every relisting: all rows
// whose ids are selected are selected again and the remembered entry gets
// the focus (the first row when it is gone).
void TPaneDockForm::RestoreSelectedEntry() {
  FRestoreScheduled = false;
  if (VisibleRowCount() == 0) {
    FSelectionTrackingSuspended = false;
    return;
  }
  FRestoringSelection = true;
  try {
    QItemSelectionModel* model = FListView->selectionModel();
    QItemSelection selection;
    if (!FPane.SelectedEntryIds.empty()) {
      std::unordered_set<std::string> keys;
      for (const std::string& id : FPane.SelectedEntryIds) keys.insert(LocationPathKey(id));
      int start = -1;
      for (int row = 0; row <= VisibleRowCount(); ++row) {
        const bool selected = row < VisibleRowCount() && keys.count(LocationPathKey(FListModel->EntryAt(row)->Id)) > 0;
        if (selected && start < 0) start = row;
        if (!selected && start >= 0) {
          selection.select(FListModel->index(start, 0), FListModel->index(row - 1, TFileListModel::colCount - 1));
          start = -1;
        }
      }
    }
    int target = RowOfEntryId(FRememberedEntryId);
    if (target < 0 && FListView->currentIndex().isValid() && FListView->currentIndex().row() < VisibleRowCount())
      target = FListView->currentIndex().row();
    if (target < 0) target = 0;
    selection.select(FListModel->index(target, 0), FListModel->index(target, TFileListModel::colCount - 1));
    model->select(selection, QItemSelectionModel::ClearAndSelect);
    model->setCurrentIndex(FListModel->index(target, 0), QItemSelectionModel::NoUpdate);
    FListView->scrollTo(FListModel->index(target, 0));
    const TFileEntry* entry = FListModel->EntryAt(target);
    FRememberedEntryId = entry->Id;
    FPane.SelectedEntryId = entry->Id;
  } catch (...) {
    FRestoringSelection = false;
    FSelectionTrackingSuspended = false;
    throw;
  }
  FRestoringSelection = false;
  FSelectionTrackingSuspended = false;
  SyncSelectedEntryIds();
}

void TPaneDockForm::ScheduleRestoreSelectedEntry() {
  if (FRestoreScheduled) return;
  FRestoreScheduled = true;
  QTimer::singleShot(0, this, [this] { Guarded([this] { RestoreSelectedEntry(); }); });
}

void TPaneDockForm::SelectOnlyRow(int row) {
  if (row < 0 || row >= VisibleRowCount()) return;
  QItemSelectionModel* model = FListView->selectionModel();
  model->setCurrentIndex(FListModel->index(row, 0),
                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FListView->scrollTo(FListModel->index(row, 0));
}

void TPaneDockForm::SelectAllEntries() {
  QItemSelection selection;
  int first = -1;
  for (int row = 0; row < VisibleRowCount(); ++row) {
    if (FListModel->EntryAt(row)->IsParentLink) continue;
    if (first < 0) first = row;
  }
  FRestoringSelection = true;
  if (first >= 0) {
    selection.select(FListModel->index(first, 0),
                     FListModel->index(VisibleRowCount() - 1, TFileListModel::colCount - 1));
    FListView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    FListView->selectionModel()->setCurrentIndex(FListModel->index(first, 0), QItemSelectionModel::NoUpdate);
  } else {
    FListView->selectionModel()->clearSelection();
  }
  FRestoringSelection = false;
  SyncSelectedEntryIds();
  FRememberedEntryId = FPane.SelectedEntryIds.empty() ? "" : FPane.SelectedEntryIds.front();
}

void TPaneDockForm::PromptPatternSelection(bool selectMatching) {
  std::string pattern = "*.*";
  if (!FPrompter->PromptForText(selectMatching ? "Select files" : "Deselect files", "Wildcard pattern", pattern)) return;
  ApplyPatternSelection(pattern, selectMatching);
}

void TPaneDockForm::ApplyPatternSelection(const std::string& pattern, bool selectMatching) {
  QItemSelection matching;
  for (int row = 0; row < VisibleRowCount(); ++row) {
    const TFileEntry* entry = FListModel->EntryAt(row);
    if (entry->IsParentLink || !MatchesFilterPattern(entry->Name, pattern)) continue;
    matching.select(FListModel->index(row, 0), FListModel->index(row, TFileListModel::colCount - 1));
  }
  FRestoringSelection = true;
  FListView->selectionModel()->select(matching, selectMatching ? QItemSelectionModel::Select
                                                               : QItemSelectionModel::Deselect);
  FRestoringSelection = false;
  SyncSelectedEntryIds();
  if (!FPane.SelectedEntryIds.empty()) {
    FRememberedEntryId = FPane.SelectedEntryIds.front();
    FPane.SelectedEntryId = FRememberedEntryId;
  }
}

void TPaneDockForm::ClearEntrySelection() {
  FRestoringSelection = true;
  FListView->selectionModel()->clearSelection();
  FListView->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  FRestoringSelection = false;
  FPane.SelectedEntryId.clear();
  FPane.SelectedEntryIds.clear();
  FRememberedEntryId.clear();
  UpdateStatsBar();
}

TFileEntryArray TPaneDockForm::GetSelectedEntries() {
  EnsureListed();
  TFileEntryArray selected;
  QModelIndexList rows = FListView->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows)
    if (const TFileEntry* entry = FListModel->EntryAt(index.row()); entry && !entry->IsParentLink)
      selected.push_back(*entry);
  if (selected.empty())
    if (const TFileEntry* entry = FListModel->EntryAt(FListView->currentIndex().row());
        entry && !entry->IsParentLink && FListView->selectionModel()->isRowSelected(FListView->currentIndex().row(), QModelIndex()))
      selected.push_back(*entry);
  return selected;
}

void TPaneDockForm::FocusFileBrowser() {
  RememberCurrentEntry();
  FPageControl->setCurrentWidget(FBrowserPanel);
  FSelectionTrackingSuspended = true;
  if (FListView->focusPolicy() != Qt::NoFocus) FListView->setFocus();
  else setFocus();
  ScheduleRestoreSelectedEntry();
}

void TPaneDockForm::OpenSelectedEntry() {
  const TFileEntry* entry = FListModel->EntryAt(FListView->currentIndex().row());
  if (entry) ExecuteEntry(*entry);
}

namespace {
// How the messages of a remote kind name the place and one of its files.
struct TRemoteKindTexts {
  const char* Place;
  const char* File;
};
TRemoteKindTexts RemoteKindTexts(TLocationSchemeKind kind) {
  switch (kind) {
    case TLocationSchemeKind::lskGoogleDrive: return {"Google Drive", "The Google Drive file"};
    case TLocationSchemeKind::lskS3: return {"the S3 location", "The S3 file"};
    default: break;
  }
  return {"the remote location", "The remote file"};
}
}  // namespace

void TPaneDockForm::ExecuteEntry(const TFileEntry& entry) {
  if (EqualsIgnoreCase(entry.FullPath, "db:/configure")) {
    TriggerSettings("Databases");
    RefreshCurrentLocation();
    return;
  }
  if (entry.CanEnter) {
    if (entry.IsParentLink) NavigateUpAndSelectCurrent();
    else NavigateToPath(entry.FullPath);
    return;
  }
  const std::string path = entry.FullPath;
  std::string local = path;
  if (IsArchiveVirtualPath(path)) {
    // The extracted copy stays in the private temporary folder for the program opened on it.
    bool extracted = false;
    try {
      extracted = ExtractArchiveEntryToTemp(path, local);
    } catch (const std::exception&) {
      extracted = false;
    }
    if (!extracted) {
      ShowError("Open failed", "Could not extract \"" + path + "\" from the ZIP archive.");
      return;
    }
  } else if (auto kind = RemoteSchemeKindOfPath(path)) {
    if (*kind == TLocationSchemeKind::lskDatabase) {
      try {
        OpenDatabaseTableViewer(path);
      } catch (const std::exception& e) {
        ShowError("Open table failed", e.what());
      }
      return;
    }
    try {
      local = LocationSchemeFor(*kind)->DownloadPathToTemp(path);
    } catch (const std::exception&) {
      ShowError("Open failed",
                "Could not download \"" + entry.Name + "\" from " + RemoteKindTexts(*kind).Place + ".");
      return;
    }
  }
  try {
    platform::OpenWithDefaultApplication(local);
  } catch (const std::exception&) {
    const char* what = local == path                ? "Could not open \""
                       : IsArchiveVirtualPath(path) ? "Could not open extracted file \""
                                                    : "Could not open downloaded file \"";
    ShowError("Open failed", what + local + "\" with the default application.");
  }
}

// Filter bar -------------------------------------------------------------------

void TPaneDockForm::ShowFilterBar() {
  FPageControl->setCurrentWidget(FBrowserPanel);
  FFilterPanel->show();
  FFilterEdit->setFocus();
  FFilterEdit->setCursorPosition(FFilterEdit->text().size());
}

void TPaneDockForm::HideFilterBar(bool clearPattern) {
  if (clearPattern) FFilterEdit->clear();
  FFilterPanel->hide();
  FListView->setFocus();
}

void TPaneDockForm::MoveFilterSelection(int delta) {
  if (VisibleRowCount() == 0) return;
  const QModelIndexList selected = FListView->selectionModel()->selectedRows();
  const int current = selected.isEmpty() ? 0 : FListView->currentIndex().row();
  SelectOnlyRow(std::clamp(current + delta, 0, VisibleRowCount() - 1));
}

// Statistics and folder size ----------------------------------------------------

QString TPaneDockForm::CurrentFreeSpaceText() {
  const std::string path = NormalizeDirectoryPath(FSource.Location.Path);
  if (IsDrivesVirtualPath(path) || RemoteSchemeKindOfPath(path) || IsSearchResultsVirtualPath(path)) return "n/a";
  std::string folder = path;
  std::string archive, inner;
  if (TrySplitArchiveVirtualPath(path, archive, inner)) folder = archive;
  if (FileExists(folder)) folder = ExtractFileDir(folder);
  if (!DirectoryExists(folder)) return "n/a";
  folder = ExpandFileName(folder);
  if (folder == FFreeSpaceCachePath && !FFreeSpaceCacheText.empty()) return Q(FFreeSpaceCacheText);
  std::string text = "n/a";
  // A network volume is asked nothing on the main thread: a dead server would hang the window.
  if (!platform::IsNetworkDirectoryPath(folder))
    if (const auto free = platform::FreeSpaceBytes(folder)) text = FormatStatsSize(static_cast<std::int64_t>(*free));
  FFreeSpaceCachePath = folder;
  FFreeSpaceCacheText = text;
  return Q(text);
}

void TPaneDockForm::UpdateStatsBar() {
  if (FRemoteLoadInFlight) {
    const std::string& path = FSource.Location.Path;
    std::string text = "Loading: " + path;
    if (IsLocalFileSystemPath(path)) text = "Loading folder: " + path;
    else if (FSource.Location.Kind == TPaneKind::pkRemote) text = "Connecting: " + path;
    FStatusLabel->setText(Q(text));
    return;
  }
  int selectedCount = 0;
  std::int64_t selectedSize = 0;
  for (const QModelIndex& index : FListView->selectionModel()->selectedRows()) {
    const TFileEntry* entry = FListModel->EntryAt(index.row());
    if (!entry || entry->IsParentLink) continue;
    ++selectedCount;
    const std::int64_t size = EntrySizeValue(*entry);
    if (entry->Kind == TItemKind::ikFile && size > 0) selectedSize += size;
  }
  FStatusLabel->setText(QString("Visible files: %1   Total size: %2   Free: %3   Selected: %4   Selected size: %5")
                            .arg(FVisibleFileCount)
                            .arg(Q(FormatStatsSize(FVisibleTotalFileSize)))
                            .arg(CurrentFreeSpaceText())
                            .arg(selectedCount)
                            .arg(Q(FormatStatsSize(selectedSize))));
}

void TPaneDockForm::ShowSelectedFolderSize() {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.size() != 1) return;
  const TFileEntry& folder = selected.front();
  if (folder.IsParentLink || folder.IsDriveLink || folder.Kind != TItemKind::ikFolder) return;
  std::int64_t size = -1;
  std::string text = "n/a";
  if (!RemoteSchemeKindOfPath(folder.FullPath) && !IsArchiveVirtualPath(folder.FullPath)) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    size = CalculateFolderSize(folder.FullPath);
    QApplication::restoreOverrideCursor();
    text = size < 0 ? "unavailable" : FormatStatsSize(size);
  }
  for (TFileEntry& entry : FEntries)
    if (SameLocationPath(entry.Id, folder.Id)) {
      entry.SizeBytes = size;
      entry.SizeText = text;
      break;
    }
  RememberCurrentEntry();
  PopulateList();
}

// Chrome and breadcrumbs ----------------------------------------------------------

void TPaneDockForm::UpdateChrome() {
  const TGraphicsColor headerColor = BlendPaneColor(UI_COLOR_WINDOW, FSource.AccentColor, 24);
  const TGraphicsColor bodyColor = BlendPaneColor(UI_COLOR_WINDOW, FSource.AccentColor, 42);
  for (QWidget* panel : std::initializer_list<QWidget*>{FHeaderPanel, FBreadcrumbPanel, FStatusPanel, FFilterPanel})
    StyleHeaderPanel(panel, headerColor);
  StyleHeaderPanel(FBrowserPanel, bodyColor);
  const std::string display = LocationDisplayPath(FSource.Location);
  if (!FPathEdit->isVisible())
    FPathEdit->setText(Q(FSource.Location.Protocol == TLocationProtocol::lpSearchResults ? display
                                                                                         : FSource.Location.Path));
  FBreadcrumbPanel->SetCrumbs(BreadcrumbsOfLocation(FSource.Location));
  setWindowTitle(Q(display));
  if (auto* dock = qobject_cast<QDockWidget*>(parentWidget())) dock->setWindowTitle(Q(display));
}

// Keys -------------------------------------------------------------------------

// File operations ------------------------------------------------------------------

void TPaneDockForm::SetPrompter(IFileOperationPrompter* prompter) {
  FPrompter = prompter ? prompter : FOwnPrompter.get();
}

namespace {
bool IsLocalLocation(const std::string& path) {
  return IsLocalFileSystemPath(path) && !IsDrivesVirtualPath(path) && !IsSearchResultsVirtualPath(path);
}

// The remote kinds whose folders a pane creates, renames and deletes in
// through their location scheme (database paths have operations of their own).
std::optional<TLocationSchemeKind> RemoteFileKindOfPath(const std::string& path) {
  const std::optional<TLocationSchemeKind> kind = RemoteSchemeKindOfPath(path);
  if (kind && *kind == TLocationSchemeKind::lskDatabase) return std::nullopt;
  return kind;
}

// The typed name, trimmed; a file keeps its extension when the new name gives
// none (a ZIP listed as a folder is renamed as typed).
std::string RenamedName(const TFileEntry& entry, const std::string& oldName, const std::string& typed) {
  std::string name = Trim(typed);
  if (entry.Kind == TItemKind::ikFile && !ExtractFileExt(oldName).empty() && ExtractFileExt(name).empty() &&
      !name.empty())
    name += ExtractFileExt(oldName);
  return Trim(name);
}

const char* const kOperationRunningText =
    "Another file operation is still running in this pane. Wait for it to finish or cancel it first.";

std::string RemotePlaceText(TLocationSchemeKind kind) {
  return std::string(" in ") + RemoteKindTexts(kind).Place + ".";
}
}  // namespace

void TPaneDockForm::PromptCreateDirectory() {
  const std::string current = CurrentPath();
  if (IsDrivesVirtualPath(current)) {
    FPrompter->ShowInformation("Create directory", "Open a drive or directory before creating a new folder.");
    return;
  }
  if (IsDatabaseVirtualPath(current)) {
    TFilePrompterDatabaseAdapter prompter(*FPrompter, this);
    std::string created;
    const TDbOperationResult result = CreateDatabaseItem(current, prompter, created);
    if (result.Done) SelectPathEntry(created);
    ShowDatabaseOperationResult(this, result, nullptr);
    std::string key, database, table;
    TDatabasePathKind kind = TDatabasePathKind::dpkUnknown;
    // A new table has only its key column: its fields are set up next.
    if (result.Done && ParseDatabasePath(created, key, kind, database, table) && kind == TDatabasePathKind::dpkTable)
      OpenDatabaseTableSchemaEditor(created);
    return;
  }
  const std::optional<TLocationSchemeKind> remote = RemoteFileKindOfPath(current);
  if (!remote && !IsLocalLocation(current)) {
    FPrompter->ShowInformation("Create directory", "Creating folders here is not available in this version yet.");
    return;
  }
  std::string name;
  if (!FPrompter->PromptForText("Create directory", "New directory name", name)) return;
  name = Trim(name);
  if (name.empty()) return;
  if (remote) {
    // Blocks like the local branch: one request to the server.
    std::string created;
    try {
      if (!LocationSchemeFor(*remote)->CreateFolderAt(current, name, created)) {
        ShowError("Create directory", "Could not create \"" + name + "\"" + RemotePlaceText(*remote));
        return;
      }
    } catch (const std::exception& e) {
      ShowError("Create directory", "Could not create \"" + name + "\": " + e.what());
      return;
    }
    SelectEntryById(created);
    return;
  }
  const std::string target = ExpandFileName((current == "/" ? "" : current) + "/" + name);
  if (DirectoryExists(target)) {
    ShowError("Create directory", "That directory already exists.");
    return;
  }
  if (!ForceDirectories(target)) {
    ShowError("Create directory", "Could not create \"" + target + "\".");
    return;
  }
  SelectEntryById(target);
}

void TPaneDockForm::PromptCreateFile() {
  const std::string current = CurrentPath();
  if (IsDrivesVirtualPath(current)) {
    FPrompter->ShowInformation("Create file", "Open a directory before creating a new file.");
    return;
  }
  if (IsArchiveVirtualPath(current)) {
    FPrompter->ShowInformation("Create file", "Create new files in a normal directory, not inside a ZIP view.");
    return;
  }
  if (!IsLocalLocation(current)) {
    FPrompter->ShowInformation("Create file", "Creating files here is not available in this version yet.");
    return;
  }
  std::string name = "newfile.txt";
  if (!FPrompter->PromptForText("Create file", "New file name (include extension, for example notes.txt)", name)) return;
  name = Trim(name);
  if (name.empty()) return;
  if (ExtractFileExt(name).empty()) {
    std::string extension = "txt";
    if (!FPrompter->PromptForText("Create file", "File extension / type (for example txt, pas, json)", extension))
      return;
    extension = Trim(extension);
    if (extension.empty()) return;
    name += (extension.front() == '.' ? "" : ".") + extension;
  }
  const std::string target = ExpandFileName((current == "/" ? "" : current) + "/" + name);
  if (PathExists(target)) {
    ShowError("Create file", "An item with that name already exists.");
    return;
  }
  // O_EXCL: an item that appeared since the check is never truncated.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    ShowError("Create file", "Could not create \"" + target + "\": " + std::strerror(errno));
    return;
  }
  ::close(fd);
  SelectEntryById(target);
  EditFilePaths({target});
}

std::string TPaneDockForm::ViewerExecutablePath() {
  const QString besideUs = QCoreApplication::applicationDirPath() + "/Pagelume";
  if (FileExists(besideUs.toStdString())) return besideUs.toStdString();
  return QStandardPaths::findExecutable("Pagelume").toStdString();
}

TEditSessionQuestions TPaneDockForm::EditSessionQuestions() {
  QPointer<TPaneDockForm> pane(this);
  TEditSessionQuestions questions;
  questions.Confirm = [pane](const std::string& caption, const std::string& text) {
    if (pane) return pane->FPrompter->Confirm(caption, text);
    return TQtFileOperationPrompter(nullptr).Confirm(caption, text);
  };
  questions.ShowError = [pane](const std::string& caption, const std::string& text) {
    if (pane) pane->ShowError(caption, text);
    else QMessageBox::critical(nullptr, Q(caption), Q(text));
  };
  return questions;
}

void TPaneDockForm::ViewSelectedEntries() {
  const std::string viewer = ViewerExecutablePath();
  if (viewer.empty()) {
    ShowError("Viewer unavailable", "Could not find \"Pagelume\" next to the application or on the PATH.");
    return;
  }
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.empty()) {
    FPrompter->ShowInformation("Nothing to view", "Select one or more files, then press F3 to open them in Pagelume.");
    return;
  }
  TStringArray arguments, cleanupRoots;
  for (const TFileEntry& entry : selected) {
    if (entry.CanEnter || entry.IsParentLink || entry.IsDriveLink) continue;
    std::string local = entry.FullPath;
    try {
      if (IsArchiveVirtualPath(entry.FullPath)) {
        if (!ExtractArchiveEntryToTemp(entry.FullPath, local)) continue;
        const std::string root = TempArchiveRootForExtractedPath(local);
        if (!root.empty()) cleanupRoots.push_back(root);
      } else if (auto kind = RemoteFileKindOfPath(entry.FullPath)) {
        local = LocationSchemeFor(*kind)->DownloadPathToTemp(entry.FullPath);
        // Viewed copies are of no use once the viewer is closed.
        if (!local.empty()) cleanupRoots.push_back(local);
      } else if (!IsLocalLocation(entry.FullPath)) {
        continue;
      }
    } catch (const std::exception&) {
      continue;  // an entry that cannot be fetched is left out
    }
    if (!local.empty() && FileExists(local)) arguments.push_back(local);
  }
  if (arguments.empty()) {
    for (const std::string& root : cleanupRoots) SafeRemoveTree(root);
    FPrompter->ShowInformation("Nothing to view", "The current selection only contains directories or unavailable files.");
    return;
  }
  TTempCleanupProcessThread::Start(viewer, arguments, cleanupRoots, EditSessionQuestions());
}

void TPaneDockForm::EditSelectedEntries(bool forceChooseEditor) {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.empty()) {
    FPrompter->ShowInformation("Nothing to edit", "Select one or more files first.");
    return;
  }
  TStringArray paths;
  for (const TFileEntry& entry : selected) {
    if (entry.CanEnter || entry.IsParentLink || entry.IsDriveLink) {
      FPrompter->ShowInformation("Edit unavailable", "Folders and ZIP entries cannot be opened for editing here.");
      return;
    }
    if (IsArchiveVirtualPath(entry.FullPath)) {
      if (selected.size() > 1) {
        FPrompter->ShowInformation("Edit unavailable",
                                   "Editing inside ZIP archives currently supports one file at a time.");
        return;
      }
      std::string temp, reason;
      try {
        if (!ExtractArchiveEntryToTemp(entry.FullPath, temp)) temp.clear();
      } catch (const std::exception& e) {
        temp.clear();
        reason = std::string("\n") + e.what();
      }
      if (temp.empty()) {
        ShowError("Edit unavailable", "The ZIP entry could not be extracted to a temporary file." + reason);
        return;
      }
      const std::string root = TempArchiveRootForExtractedPath(temp);
      std::string editor;
      if (ResolveEditorExecutable(temp, forceChooseEditor, editor))
        TArchiveEditSessionThread::Start(entry.FullPath, temp, root, editor, EditSessionQuestions());
      else if (!root.empty())
        SafeRemoveTree(root);
      return;
    }
    if (const std::optional<TLocationSchemeKind> kind = RemoteFileKindOfPath(entry.FullPath)) {
      if (selected.size() > 1) {
        FPrompter->ShowInformation("Edit unavailable", "Editing remote files currently supports one file at a time.");
        return;
      }
      std::string temp, reason;
      try {
        temp = LocationSchemeFor(*kind)->DownloadPathToTemp(entry.FullPath);
      } catch (const std::exception& e) {
        temp.clear();
        reason = std::string("\n") + e.what();
      }
      if (temp.empty() || !FileExists(temp)) {
        ShowError("Edit unavailable",
                  RemoteKindTexts(*kind).File + std::string(" could not be downloaded to a temporary file.") + reason);
        return;
      }
      std::string editor;
      if (ResolveEditorExecutable(temp, forceChooseEditor, editor))
        TStagedEditSessionThread::Start(entry.FullPath, entry.Name, temp, editor, EditSessionQuestions());
      else
        SafeRemoveTree(temp);
      return;
    }
    if (!IsLocalLocation(entry.FullPath)) {
      FPrompter->ShowInformation("Edit unavailable", "Editing here is not available in this version yet.");
      return;
    }
    if (!FileExists(entry.FullPath)) {
      FPrompter->ShowInformation("Edit unavailable", "One or more selected files no longer exist on disk.");
      return;
    }
    paths.push_back(entry.FullPath);
  }
  EditFilePaths(paths, forceChooseEditor);
}

bool TPaneDockForm::ResolveEditorExecutable(const std::string& filePath, bool forceChooseEditor,
                                            std::string& executable) {
  executable.clear();
  std::string chosen = Trim(FindEditorAssociation(FAppSettings, filePath));
  if (forceChooseEditor || !IsEditorExecutable(chosen)) {
    std::string picked;
    bool remember = false;
    if (!ChooseEditor || !ChooseEditor(filePath, chosen, DetectEditorCandidates(filePath), picked, remember))
      return false;
    chosen = Trim(picked);
    if (remember) {
      StoreEditorAssociation(FAppSettings, filePath, chosen);
      PersistAppSettings();
    }
  }
  if (!IsEditorExecutable(chosen)) {
    FPrompter->ShowInformation("Editor unavailable", "Choose a valid editor executable first.");
    return false;
  }
  executable = chosen;
  return true;
}

void TPaneDockForm::EditFilePaths(const TStringArray& filePaths, bool forceChooseEditor) {
  if (filePaths.empty()) return;
  std::string editor;
  if (!ResolveEditorExecutable(filePaths.front(), forceChooseEditor, editor)) return;
  TStringArray arguments;
  for (const std::string& path : filePaths)
    for (const std::string& argument : BuildEditorLaunchArguments(editor, path, false)) arguments.push_back(argument);
  try {
    StartDetachedProcess(editor, arguments);
  } catch (const std::exception& e) {
    ShowError("Editor launch failed", e.what());
  }
}

void TPaneDockForm::ShowSelectedProperties() {
  const TFileEntryArray selected = GetSelectedEntries();
  const std::string unavailable = "Properties are only available for local files and folders.";
  if (selected.size() > 1) {
    FPrompter->ShowInformation("Properties", "Properties currently works on a single local file or folder.");
    return;
  }
  std::string target;
  if (selected.size() == 1) {
    if (selected.front().IsParentLink || selected.front().IsDriveLink) {
      FPrompter->ShowInformation("Properties", unavailable);
      return;
    }
    target = selected.front().FullPath;
  } else {
    if (IsDrivesVirtualPath(CurrentPath()) || IsArchiveVirtualPath(CurrentPath())) {
      FPrompter->ShowInformation("Properties", unavailable);
      return;
    }
    target = CurrentPath();
  }
  if (target.empty() || !IsLocalLocation(target) || IsArchiveVirtualPath(target) || !PathExists(target)) {
    ShowError("Properties", "The selected item is no longer available on disk.");
    return;
  }
  if (OnShowProperties) OnShowProperties(target);
  else ShowItemPropertiesDialog(this, target);
}

void TPaneDockForm::ShowSelectedSha256() {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.size() != 1) {
    FPrompter->ShowInformation("SHA-256", "Select exactly one local file first.");
    return;
  }
  const TFileEntry& entry = selected.front();
  if (entry.Kind != TItemKind::ikFile || entry.IsParentLink || entry.IsDriveLink || entry.CanEnter ||
      !IsLocalLocation(entry.FullPath) || IsArchiveVirtualPath(entry.FullPath)) {
    FPrompter->ShowInformation("SHA-256", "SHA-256 is currently available for one local file on disk.");
    return;
  }
  if (FOperationRunner->Running()) {
    FPrompter->ShowInformation("SHA-256", kOperationRunningText);
    return;
  }
  StartFileOperation(std::make_shared<TFileSha256Operation>(entry.FullPath), [this](TPaneOperation& done) {
    const auto& hash = static_cast<TFileSha256Operation&>(done);
    if (!hash.Failure().empty()) ShowError("SHA-256", hash.Failure());
    else if (hash.Hex().empty()) return;  // cancelled
    else if (OnShowSha256) OnShowSha256(hash.Path(), hash.Hex());
    else ShowSha256Dialog(this, hash.Path(), hash.Hex());
  });
}

void TPaneDockForm::StartFileOperation(std::shared_ptr<TPaneOperation> operation,
                                       std::function<void(TPaneOperation&)> done) {
  FOperationRunner->Start(
      std::move(operation),
      [this](TPaneOperation& asking) {
        bool yes = false;
        Guarded([&] { yes = FPrompter->Confirm(asking.Caption(), asking.Question()); });
        return yes;
      },
      [this, done = std::move(done)](TPaneOperation& finished) { Guarded([&] { done(finished); }); });
  FOperationStrip->Follow();
}

void TPaneDockForm::PromptRenameSelectedEntry() {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.empty()) {
    FPrompter->ShowInformation("Rename", "Select a file or directory to rename first.");
    return;
  }
  if (selected.size() > 1) {
    FPrompter->ShowInformation("Rename", "Rename currently works on a single selected item.");
    return;
  }
  if (selected.front().IsParentLink || selected.front().IsDriveLink) return;
  // Remote paths end in ids or encoded keys; the listed name is the one to edit.
  std::string name = RemoteFileKindOfPath(selected.front().FullPath) ? selected.front().Name
                                                                      : ExtractFileName(selected.front().FullPath);
  if (!FPrompter->PromptForText("Rename", "New name", name)) return;
  RenameSelectedEntryToName(name);
}

bool TPaneDockForm::RenameSelectedEntryToName(const std::string& newName) {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.size() != 1 || selected.front().IsParentLink || selected.front().IsDriveLink) return false;
  const TFileEntry& entry = selected.front();
  const std::optional<TLocationSchemeKind> remote = RemoteFileKindOfPath(entry.FullPath);
  if (remote) return RenameRemoteEntry(*remote, entry, newName);
  if (!IsLocalLocation(entry.FullPath) || !IsLocalLocation(CurrentPath())) {
    FPrompter->ShowInformation("Rename", "Renaming here is not available in this version yet.");
    return false;
  }
  const std::string oldName = ExtractFileName(entry.FullPath);
  const std::string name = RenamedName(entry, oldName, newName);
  if (name.empty() || name == oldName) return false;  // Linux names differ by case: "A" to "a" is a rename
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    ShowError("Rename", "A name cannot contain \"/\" or be \".\" or \"..\".");
    return false;
  }
  const std::string folder = ExtractFileDir(entry.FullPath);
  const std::string target = (folder == "/" ? "" : folder) + "/" + name;
  struct stat targetStat {}, sourceStat {};
  const bool exists = ::lstat(target.c_str(), &targetStat) == 0;
  if (::lstat(entry.FullPath.c_str(), &sourceStat) != 0) {
    ShowError("Rename", "Could not rename \"" + oldName + "\".");
    return false;
  }
  if (exists) {
    bool applyToAll = false;
    if (FPrompter->PromptForConflictResolution("Rename conflict",
                                               "An item named \"" + name + "\" already exists.\nDo you want to overwrite it?",
                                               false, false, applyToAll) != TConflictResolution::crOverwrite)
      return false;
  }
  if (!exists || (!S_ISDIR(targetStat.st_mode) && !S_ISDIR(sourceStat.st_mode))) {
    // rename(2) replaces a file in one step: the old target goes only if the rename succeeds.
    const int result = exists ? ::rename(entry.FullPath.c_str(), target.c_str())
                              : ::renameat2(AT_FDCWD, entry.FullPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result != 0) {
      ShowError("Rename", "Could not rename \"" + oldName + "\": " + std::strerror(errno));
      return false;
    }
  } else {
    // A folder is involved: the old target steps aside first and is removed
    // only after the rename succeeded; otherwise it comes back.
    const std::string aside = folder + "/.tarvon-replaced-" + std::to_string(::getpid()) + "-" + name;
    if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      ShowError("Rename", "Could not remove the existing target \"" + name + "\".");
      return false;
    }
    if (::rename(entry.FullPath.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::rename(aside.c_str(), target.c_str());
      ShowError("Rename", "Could not rename \"" + oldName + "\": " + std::strerror(error));
      return false;
    }
    // The replaced tree may be large: it goes off the main thread unless the
    // pane is busy with another operation.
    if (FOperationRunner->Running()) {
      SafeRemoveTree(aside);
    } else {
      StartFileOperation(std::make_shared<TPaneDeleteOperation>("Rename", TStringArray{aside},
                                                                std::vector<TPaneDeleteOperation::TRemoteItem>{}, true),
                         [this](TPaneOperation& done) {
                           RefreshCurrentLocation();
                           if (!done.Failure().empty()) ShowError(done.Caption(), done.Failure());
                         });
    }
  }
  SelectEntryById(target);
  return true;
}

bool TPaneDockForm::RenameRemoteEntry(TLocationSchemeKind kind, const TFileEntry& entry, const std::string& newName) {
  const std::string name = RenamedName(entry, entry.Name, newName);
  if (name.empty() || name == entry.Name) return false;
  std::string renamed;
  try {
    if (!LocationSchemeFor(kind)->RenamePath(entry.FullPath, name, renamed)) return false;
  } catch (const std::exception& e) {
    ShowError("Rename", e.what());
    return false;
  }
  SelectEntryById(renamed);
  return true;
}

void TPaneDockForm::DeleteSelectedEntries(bool permanent) {
  TFileEntryArray selected;
  for (const TFileEntry& entry : GetSelectedEntries())
    if (!entry.IsParentLink && !entry.IsDriveLink) selected.push_back(entry);
  if (selected.empty()) {
    FPrompter->ShowInformation("Delete", "Select one or more files or directories to delete first.");
    return;
  }
  for (const TFileEntry& entry : selected) {
    if (!IsDatabaseVirtualPath(entry.FullPath)) continue;
    TFilePrompterDatabaseAdapter prompter(*FPrompter, this);
    const TDbOperationResult result = DropDatabaseTables(selected, prompter);
    if (result.Done) RefreshCurrentLocation();
    ShowDatabaseOperationResult(this, result, nullptr);
    return;
  }
  const std::string caption = permanent ? "Delete permanently" : "Delete to Trash";
  const std::string verb = permanent ? "permanently delete" : "move to the trash";
  const std::string question = selected.size() == 1
                                   ? "Do you want to " + verb + " \"" + selected.front().Name + "\"?"
                                   : "Do you want to " + verb + " " + std::to_string(selected.size()) + " selected items?";
  TStringArray local;
  std::vector<TPaneDeleteOperation::TRemoteItem> remote;
  for (const TFileEntry& entry : selected) {
    if (const std::optional<TLocationSchemeKind> kind = RemoteFileKindOfPath(entry.FullPath)) {
      remote.push_back({*kind, entry.FullPath});
      continue;
    }
    if (!IsLocalLocation(entry.FullPath) || IsArchiveVirtualPath(entry.FullPath)) {
      FPrompter->ShowInformation(caption, "Deleting here is not available in this version yet.");
      return;
    }
    local.push_back(entry.FullPath);
  }
  if (FOperationRunner->Running()) {
    FPrompter->ShowInformation(caption, kOperationRunningText);
    return;
  }
  if (!FPrompter->Confirm(caption, question)) return;
  StartFileOperation(std::make_shared<TPaneDeleteOperation>(caption, local, remote, permanent),
                     [this](TPaneOperation& done) {
                       RefreshCurrentLocation();
                       if (!done.Failure().empty()) ShowError(done.Caption(), done.Failure());
                     });
}

// Command line -------------------------------------------------------------------

std::string QuoteForShell(const std::string& text) {
  static const std::string safe =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./-_";
  if (!text.empty() && text.find_first_not_of(safe) == std::string::npos) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

namespace {
// Output is cut into lines at CR, LF and CR LF; a trailing part without a
// line end waits for the next read so a line is never split in two.
void TakeCompleteLines(std::string& pending, TStringArray& lines, bool flush) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (pending[i] != '\r' && pending[i] != '\n') continue;
    if (pending[i] == '\r' && i + 1 == pending.size() && !flush) break;  // LF may follow
    lines.push_back(pending.substr(start, i - start));
    if (pending[i] == '\r' && i + 1 < pending.size() && pending[i + 1] == '\n') ++i;
    start = i + 1;
  }
  pending.erase(0, start);
  if (flush && !pending.empty()) {
    lines.push_back(pending);
    pending.clear();
  }
}
}  // namespace

void TPaneDockForm::ExecuteCommand() {
  const std::string command = Trim(FCommandEdit->currentText().toStdString());
  if (command.empty()) return;
  AddCommandToHistory(command);
  if (TryHandleChangeDirectoryCommand(command)) {
    FCommandEdit->clear();
    FCommandEdit->setEditText("");
    FPageControl->setCurrentWidget(FBrowserPanel);
    return;
  }
  std::string folder = CurrentPath();
  if (IsDrivesVirtualPath(folder) || !DirectoryExists(folder)) folder = QDir::currentPath().toStdString();
  for (const std::string& line : {"> " + command, std::string(), "Working directory: " + folder, std::string()})
    AppendOutputLogLine(line);
  FPageControl->setCurrentWidget(FOutputTab);
  const bool interactive = CommandNeedsConsole(command, folder);
  const TCommandProcess setup = ConfigureCommandProcess(command, folder, interactive);
  if (interactive) {
    // A terminal of its own, which the pane neither waits for nor watches.
    try {
      if (setup.Program.empty())
        throw EError("No terminal program was found (set TERMINAL or install x-terminal-emulator).");
      StartDetachedProcess(setup.Program, setup.Arguments, setup.WorkingDirectory);
    } catch (const std::exception& e) {
      AppendOutputLogLine(std::string("[unable to launch: ") + e.what() + "]");
      return;
    }
    AppendOutputLogLine("[launched in a separate console]");
    FCommandEdit->clear();
    FCommandEdit->setEditText("");
    return;
  }
  auto* process = new QProcess(this);
  process->setProgram(Q(setup.Program));
  QStringList arguments;
  for (const std::string& argument : setup.Arguments) arguments << Q(argument);
  process->setArguments(arguments);
  process->setWorkingDirectory(Q(setup.WorkingDirectory));
  process->setProcessChannelMode(QProcess::MergedChannels);
  auto pending = std::make_shared<std::string>();
  const auto drain = [this, process, pending](bool flush) {
    std::string bytes = process->readAll().toStdString();
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
    *pending += bytes;
    TStringArray lines;
    TakeCompleteLines(*pending, lines, flush);
    for (const std::string& line : lines) AppendOutputLogLine(QString::fromUtf8(line).toStdString());
  };
  connect(process, &QProcess::readyReadStandardOutput, this, [this, drain] { Guarded([&] { drain(false); }); });
  connect(process, &QProcess::finished, this, [this, process, drain](int exitCode, QProcess::ExitStatus status) {
    Guarded([&] {
      drain(true);
      AppendOutputLogLine("");
      AppendOutputLogLine(status == QProcess::CrashExit ? "[terminated by a signal]"
                                                        : "[exit code " + std::to_string(exitCode) + "]");
    });
    --FRunningCommands;
    process->deleteLater();
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    Guarded([&] { AppendOutputLogLine("[unable to launch: " + process->errorString().toStdString() + "]"); });
    --FRunningCommands;
    process->deleteLater();
  });
  ++FRunningCommands;
  process->start();
  // Nobody types into a pane command: a command reading its input sees the
  // end at once instead of waiting for ever.
  process->closeWriteChannel();
}

bool TPaneDockForm::TryHandleChangeDirectoryCommand(const std::string& commandText) {
  const std::string text = Trim(commandText);
  if (text.size() < 2 || (text[0] != 'c' && text[0] != 'C') || (text[1] != 'd' && text[1] != 'D')) return false;
  if (text.size() > 2 && text[2] != ' ' && text[2] != '\t') return false;
  std::string argument = Trim(text.substr(2));
  if (argument.size() > 1 && ((argument.front() == '"' && argument.back() == '"') ||
                              (argument.front() == '\'' && argument.back() == '\'')))
    argument = argument.substr(1, argument.size() - 2);
  const std::string current = CurrentPath();
  if (argument.empty()) {
    if (!IsDrivesVirtualPath(current)) FPathEdit->setText(Q(current));
    return true;
  }
  if (argument == "..") {
    NavigateUpAndSelectCurrent();
    return true;
  }
  std::string base = current;
  std::string zipFile, inner;
  if (TrySplitArchiveVirtualPath(current, zipFile, inner)) base = ExtractFileDir(zipFile);
  if (IsDrivesVirtualPath(current) || !IsLocalLocation(base)) base = QDir::currentPath().toStdString();
  std::string target = argument;
  if (argument == "~" || argument.rfind("~/", 0) == 0) target = QDir::homePath().toStdString() + argument.substr(1);
  else if (argument.front() != '/') target = (base == "/" ? "" : base) + "/" + argument;
  target = NormalizeDirectoryPath(ExpandFileName(target));
  if (DirectoryExists(target) || IsArchiveVirtualPath(target) || (IsZipFilePath(target) && FileExists(target))) {
    NavigateToPath(target);
  } else if (FileExists(target)) {
    NavigateToPath(ExtractFileDir(target));
    SelectEntryById(target);
  } else {
    FPrompter->ShowInformation("Directory not found", "The pane cannot navigate to \"" + argument + "\".");
  }
  return true;
}

void TPaneDockForm::AddCommandToHistory(const std::string& commandText) {
  const std::string command = Trim(commandText);
  TStringArray history{command};
  for (const std::string& old : FCommandHistory)
    if (history.size() < 50 && old != command) history.push_back(old);  // Linux commands differ by case
  FCommandHistory = history;
  const QSignalBlocker block(FCommandEdit);
  FCommandEdit->clear();
  for (const std::string& entry : FCommandHistory) FCommandEdit->addItem(Q(entry));
  FCommandEdit->setEditText(Q(command));
}

void TPaneDockForm::SetCommandHistory(const TStringArray& commands) {
  FCommandHistory.clear();
  for (const std::string& command : commands) {
    const std::string trimmed = Trim(command);
    if (FCommandHistory.size() >= 50) break;
    if (!trimmed.empty() && std::find(FCommandHistory.begin(), FCommandHistory.end(), trimmed) == FCommandHistory.end())
      FCommandHistory.push_back(trimmed);
  }
  const QSignalBlocker block(FCommandEdit);
  const QString typed = FCommandEdit->currentText();
  FCommandEdit->clear();
  for (const std::string& entry : FCommandHistory) FCommandEdit->addItem(Q(entry));
  FCommandEdit->setEditText(typed);
}

void TPaneDockForm::SetOutputLogLines(const TStringArray& lines) {
  FOutputLogLines = lines;
  ApplyOutputLogLimit();
  RefreshOutputMemoFromLog();
}

void TPaneDockForm::ApplyOutputLogLimit() {
  const int limit = FAppSettings.ShellOutputLineLimit;
  if (limit <= 0) FOutputLogLines.clear();
  else if (FOutputLogLines.size() > static_cast<std::size_t>(limit))
    FOutputLogLines.erase(FOutputLogLines.begin(), FOutputLogLines.end() - limit);
}

void TPaneDockForm::AppendOutputLogLine(const std::string& line) {
  FOutputLogLines.push_back(line);
  ApplyOutputLogLimit();
  RefreshOutputMemoFromLog();
}

void TPaneDockForm::ClearOutputLog() {
  FOutputLogLines.clear();
  RefreshOutputMemoFromLog();
}

void TPaneDockForm::RefreshOutputMemoFromLog() {
  UpdateOptionalTabsVisibility();
  FOutputMemo->setPlainText(Q(Join(FOutputLogLines, "\n")));
  FOutputMemo->moveCursor(QTextCursor::End);
}

bool TPaneDockForm::OutputTabVisible() const { return FPageControl->isTabVisible(FPageControl->indexOf(FOutputTab)); }

void TPaneDockForm::SetOutputTabVisible(bool visible) {
  if (!visible && FPageControl->currentWidget() == FOutputTab) FPageControl->setCurrentWidget(FBrowserPanel);
  FPageControl->setTabVisible(FPageControl->indexOf(FOutputTab), visible);
  UpdateTabBar();
}

void TPaneDockForm::UpdateTabBar() {
  // A lone tab is not worth a tab bar.
  FPageControl->tabBar()->setVisible(OutputTabVisible() || VersionTabVisible());
}

bool TPaneDockForm::VersionTabVisible() const {
  return FVersionTab && FPageControl->isTabVisible(FPageControl->indexOf(FVersionTab));
}

void TPaneDockForm::SetVersionTabVisible(bool visible) {
  if (!FVersionTab) return;
  if (!visible && FPageControl->currentWidget() == FVersionTab) FPageControl->setCurrentWidget(FBrowserPanel);
  FPageControl->setTabVisible(FPageControl->indexOf(FVersionTab), visible);
  UpdateTabBar();
}

void TPaneDockForm::UpdateOptionalTabsVisibility() {
  SetOutputTabVisible(!FOutputLogLines.empty());
  if (FVersionTab && FPageControl->currentWidget() != FVersionTab) SetVersionTabVisible(false);
}

void TPaneDockForm::ActivateTab(QWidget* tab) { FPageControl->setCurrentWidget(tab ? tab : FBrowserPanel); }

void TPaneDockForm::ShowEmbeddedVersionHistory() {
  SetVersionTabVisible(true);
  {
    // The loads below are the ones a person's switch to the tab would start.
    const QSignalBlocker quiet(FPageControl);
    FPageControl->setCurrentWidget(FVersionTab);
  }
  FVersionTab->RefreshEmbeddedVersionHistory();
  FVersionTab->RefreshEmbeddedVersionRuntime(true);
}

void TPaneDockForm::HandlePageControlChange() {
  if (!FVersionTab) return;  // tabs still being built
  FVersionTab->HandleTabActivation(FPageControl->currentWidget() == FVersionTab);
  UpdateOptionalTabsVisibility();
}

void TPaneDockForm::AppendSelectedEntryToCommand() {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.empty()) return;
  InsertIntoCommand(selected.front().Name);
}

void TPaneDockForm::AppendCurrentPathToCommand() { InsertIntoCommand(Trim(CurrentPath())); }

void TPaneDockForm::InsertIntoCommand(const std::string& text) {
  if (text.empty()) return;
  std::string command = FCommandEdit->currentText().toStdString();
  if (!command.empty() && static_cast<unsigned char>(command.back()) > ' ') command += ' ';
  command += QuoteForShell(text);
  FCommandEdit->setEditText(Q(command));
  FCommandEdit->lineEdit()->setCursorPosition(static_cast<int>(FCommandEdit->currentText().size()));
  FCommandEdit->setFocus();
}

// Requests ---------------------------------------------------------------------

void TPaneDockForm::TriggerNewPane() {
  if (OnRequestNewPane) OnRequestNewPane(FPane.Id);
}
void TPaneDockForm::TriggerShowTaskManager() {
  if (OnRequestShowTaskManager) OnRequestShowTaskManager(FPane.Id);
}
void TPaneDockForm::TriggerFileOperation(TPaneFileOperation operation) {
  RememberCurrentEntry();
  if (OnRequestFileOperation) OnRequestFileOperation(FPane.Id, operation);
}
void TPaneDockForm::TriggerBookmarks() {
  if (OnRequestBookmarks) OnRequestBookmarks(FPane.Id);
}
void TPaneDockForm::TriggerFileSearchMetadata() {
  RememberCurrentEntry();
  if (OnRequestFileSearchMetadata) OnRequestFileSearchMetadata(FPane.Id);
}
void TPaneDockForm::TriggerFileSearchSearch() {
  RememberCurrentEntry();
  if (OnRequestFileSearchSearch) OnRequestFileSearchSearch(FPane.Id);
}
void TPaneDockForm::TriggerAI(bool includeSelectedFile) {
  RememberCurrentEntry();
  if (OnRequestAI) OnRequestAI(FPane.Id, includeSelectedFile);
}
void TPaneDockForm::TriggerFocusCycle(bool acrossGroups) {
  RememberCurrentEntry();
  if (OnRequestFocusCycle) OnRequestFocusCycle(FPane.Id, acrossGroups);
}
void TPaneDockForm::TriggerSwapWithPreviousPane() {
  if (OnRequestSwapWithPreviousPane) OnRequestSwapWithPreviousPane(FPane.Id);
}
void TPaneDockForm::TriggerOpenSelectedInAdjacentPane(bool toRight) {
  if (!OnRequestOpenInAdjacentPane) return;
  const QModelIndex current = FListView->currentIndex();
  if (!current.isValid() || current.row() >= static_cast<int>(FVisibleEntryIndexes.size())) return;
  const TFileEntry& entry = FEntries[static_cast<std::size_t>(FVisibleEntryIndexes[static_cast<std::size_t>(current.row())])];
  if (entry.IsParentLink) return;
  OnRequestOpenInAdjacentPane(FPane.Id, entry.FullPath, toRight);
}
void TPaneDockForm::TriggerAccentColor(std::int32_t colorIndex) {
  if (OnRequestAccentColor) OnRequestAccentColor(FPane.Id, colorIndex);
}
void TPaneDockForm::TriggerSettings(const std::string& initialSection) {
  if (OnRequestSettings) OnRequestSettings(FPane.Id, initialSection);
}
void TPaneDockForm::TriggerCompareInTwainer() {
  RememberCurrentEntry();
  if (OnRequestCompareInTwainer) OnRequestCompareInTwainer(FPane.Id);
}
void TPaneDockForm::TriggerConvert(const std::string& targetExtension) {
  RememberCurrentEntry();
  if (OnRequestConvert) OnRequestConvert(FPane.Id, targetExtension);
}
void TPaneDockForm::TriggerResize(const std::string& geometry) {
  RememberCurrentEntry();
  if (OnRequestResize) OnRequestResize(FPane.Id, geometry);
}
void TPaneDockForm::TriggerAbout() {
  if (OnRequestAbout) OnRequestAbout(FPane.Id);
}
void TPaneDockForm::TriggerKeyboardShortcuts() { ShowKeyboardShortcutsDialog(this); }
void TPaneDockForm::TriggerChooseDrive() {
  std::string path;
  const bool chosen = ChooseDrive ? ChooseDrive(path) : PromptForDrive(path, this);
  if (chosen && !path.empty()) NavigateToPath(path);
}
void TPaneDockForm::TriggerSyncDirectories() {
  RememberCurrentEntry();
  if (OnRequestSyncDirectories) OnRequestSyncDirectories(FPane.Id);
}
void TPaneDockForm::RaiseUnavailable(const std::string& caption) {
  if (OnRequestUnavailableCommand) OnRequestUnavailableCommand(FPane.Id, caption);
}

// Keys -------------------------------------------------------------------------

namespace {

bool IsTextEntry(QObject* object) {
  return qobject_cast<QLineEdit*>(object) || qobject_cast<QAbstractSpinBox*>(object) ||
         qobject_cast<QComboBox*>(object) || qobject_cast<QPlainTextEdit*>(object) || qobject_cast<QTextEdit*>(object);
}

bool IsPlusPatternKey(TShortCut pressed) {
  const TShortCut key = pressed & 0xFF;
  return key == vk::Add || (key == vk::OemPlus && (pressed & kHotkeyShift));
}
bool IsMinusPatternKey(TShortCut pressed) {
  const TShortCut key = pressed & 0xFF;
  return key == vk::Subtract || key == vk::OemMinus;
}

// A command of the pane-wide pass: its standard shortcut (the command's
// identity), whether it runs only outside text entry on the Files tab, and
// what it does.
struct TPaneKeyCommand {
  TShortCut DefaultKey;
  bool Guarded;
  std::function<void(TPaneDockForm&)> Run;
};

}  // namespace

bool TPaneDockForm::HandlePaneWideKey(QObject* receiver, TShortCut pressed) {
  using namespace vk;
  const TShortCut S = kHotkeyShift, C = kHotkeyCtrl, A = kHotkeyAlt;
  static const std::vector<TPaneKeyCommand> commands = {
      {static_cast<TShortCut>(A + F(2)), false, [](TPaneDockForm& p) { p.TriggerChooseDrive(); }},
      {F(1), false, [](TPaneDockForm& p) { p.TriggerKeyboardShortcuts(); }},
      {static_cast<TShortCut>(A + 'F'), false, [](TPaneDockForm& p) { p.ShowFilterBar(); }},
      {static_cast<TShortCut>(C + 'R'), false, [](TPaneDockForm& p) { p.RefreshCurrentLocation(); }},
      {static_cast<TShortCut>(A + Return), true, [](TPaneDockForm& p) { p.ShowSelectedProperties(); }},
      {static_cast<TShortCut>(C + 'V'), true, [](TPaneDockForm& p) { p.SaveClipboardContentToFile(); }},
      {static_cast<TShortCut>(C + Left), true, [](TPaneDockForm& p) { p.TriggerOpenSelectedInAdjacentPane(false); }},
      {static_cast<TShortCut>(C + Right), true, [](TPaneDockForm& p) { p.TriggerOpenSelectedInAdjacentPane(true); }},
      {Back, true, [](TPaneDockForm& p) { p.NavigateUpAndSelectCurrent(); }},
      {F(3), false, [](TPaneDockForm& p) { p.ViewSelectedEntries(); }},
      {static_cast<TShortCut>(S + F(4)), false, [](TPaneDockForm& p) { p.PromptCreateFile(); }},
      {static_cast<TShortCut>(C + S + F(4)), false, [](TPaneDockForm& p) { p.EditSelectedEntries(true); }},
      {F(4), false, [](TPaneDockForm& p) { p.EditSelectedEntries(); }},
      {static_cast<TShortCut>(S + F(5)), false, [](TPaneDockForm& p) { p.SaveClipboardContentToFile(); }},
      {static_cast<TShortCut>(A + F(5)), false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoArchive); }},
      {static_cast<TShortCut>(C + 'D'), false, [](TPaneDockForm& p) { p.TriggerBookmarks(); }},
      {static_cast<TShortCut>(C + S + 'M'), false, [](TPaneDockForm& p) { p.TriggerFileSearchMetadata(); }},
      {static_cast<TShortCut>(A + 'I'), false, [](TPaneDockForm& p) { p.TriggerAI(false); }},
      {static_cast<TShortCut>(C + 'I'), false, [](TPaneDockForm& p) { p.TriggerAI(true); }},
      {static_cast<TShortCut>(C + S + 'F'), false, [](TPaneDockForm& p) { p.TriggerFileSearchSearch(); }},
      {F(7), false, [](TPaneDockForm& p) { p.PromptCreateDirectory(); }},
      {F(2), false, [](TPaneDockForm& p) { p.PromptRenameSelectedEntry(); }},
      {static_cast<TShortCut>(S + F(6)), false, [](TPaneDockForm& p) { p.PromptRenameSelectedEntry(); }},
      {F(5), false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoCopy); }},
      {F(6), false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoMove); }},
      {static_cast<TShortCut>(S + F(8)), false, [](TPaneDockForm& p) { p.DeleteSelectedEntries(true); }},
      {F(8), false, [](TPaneDockForm& p) { p.DeleteSelectedEntries(false); }},
      {static_cast<TShortCut>(S + Delete), true, [](TPaneDockForm& p) { p.DeleteSelectedEntries(true); }},
      {Delete, true, [](TPaneDockForm& p) { p.DeleteSelectedEntries(false); }},
      {static_cast<TShortCut>(C + 'A'), false, [](TPaneDockForm& p) { p.SelectAllEntries(); }},
      {static_cast<TShortCut>(C + S + 'A'), false, [](TPaneDockForm& p) { p.ClearEntrySelection(); }},
  };
  const bool textEntry = IsTextEntry(receiver) || IsTextEntry(QApplication::focusWidget());
  const bool guardPasses = !textEntry && FPageControl->currentWidget() == FBrowserPanel;
  for (const TPaneKeyCommand& command : commands) {
    if (!MatchesHotkey(pressed, command.DefaultKey)) continue;
    if (command.Guarded && !guardPasses) continue;
    command.Run(*this);
    return true;
  }
  // The terminal key is left to the control when no terminal could open.
  if (guardPasses && MatchesHotkey(pressed, static_cast<TShortCut>(C + 'X')) && TryOpenLocalShell()) return true;
  if (!textEntry && IsPlusPatternKey(pressed)) return PromptPatternSelection(true), true;
  if (!textEntry && IsMinusPatternKey(pressed)) return PromptPatternSelection(false), true;
  if (MatchesHotkey(pressed, static_cast<TShortCut>(C + 'N'))) return TriggerNewPane(), true;
  return TryRedirectAlphaToCommandInput(receiver, pressed);
}

bool TPaneDockForm::TryRedirectAlphaToCommandInput(QObject* receiver, TShortCut pressed) {
  // Typing in the list starts a command; any line edit keeps its own letters.
  auto isEditBox = [this](QObject* object) {
    return object && (object == FCommandEdit || qobject_cast<QLineEdit*>(object));
  };
  if (isEditBox(receiver) || isEditBox(QApplication::focusWidget())) return false;
  if (pressed & (kHotkeyCtrl | kHotkeyAlt)) return false;
  const int key = pressed & 0xFF;
  if (key < 'A' || key > 'Z') return false;
  const char letter = static_cast<char>((pressed & kHotkeyShift) ? key : key - 'A' + 'a');
  const QString text = FCommandEdit->currentText() + QChar(letter);
  FCommandEdit->setEditText(text);
  FCommandEdit->setFocus();
  FCommandEdit->lineEdit()->setCursorPosition(static_cast<int>(text.size()));
  FCommandEdit->lineEdit()->deselect();
  return true;
}

bool TPaneDockForm::HandleListKey(QKeyEvent* event, TShortCut pressed) {
  using namespace vk;
  const TShortCut S = kHotkeyShift, C = kHotkeyCtrl;
  if (MatchesHotkey(pressed, static_cast<TShortCut>(C + Up))) ShowPathHistory(-1);
  else if (MatchesHotkey(pressed, static_cast<TShortCut>(C + Down))) ShowPathHistory(1);
  else if (MatchesHotkey(pressed, static_cast<TShortCut>(C + Return))) AppendSelectedEntryToCommand();
  else if (MatchesHotkey(pressed, static_cast<TShortCut>(S + Return))) TryOpenExplorerHere();
  else if (MatchesHotkey(pressed, static_cast<TShortCut>(C + 'U'))) TriggerSwapWithPreviousPane();
  else if (MatchesHotkey(pressed, Apps) || MatchesHotkey(pressed, static_cast<TShortCut>(S + F(10))))
    ShowShellContextMenuAt(ShellContextAnchorPoint());
  else if (MatchesHotkey(pressed, Space)) ShowSelectedFolderSize();
  else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) OpenSelectedEntry();
  else return false;
  return true;
}

bool TPaneDockForm::HandlePaneKey(QObject* receiver, QKeyEvent* event) {
  const TShortCut pressed = ShortCutOfKeyEvent(*event);
  // The fixed focus keys come first, in every control of the pane.
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    TriggerFocusCycle(event->modifiers() & Qt::ControlModifier);
    return true;
  }
  if (MatchesHotkey(pressed, static_cast<TShortCut>(kHotkeyCtrl + 'L'))) {
    ShowPathEditMode();
    return true;
  }
  if (receiver == FFilterEdit && HandleFilterKey(event)) return true;
  if (receiver == FPathEdit && HandlePathKey(event)) return true;
  if (HandlePaneWideKey(receiver, pressed)) return true;
  if (receiver == FListView) return HandleListKey(event, pressed);
  if (receiver == FCommandEdit || receiver == FCommandEdit->lineEdit()) {
    if (MatchesHotkey(pressed, static_cast<TShortCut>(kHotkeyCtrl + 'P'))) AppendCurrentPathToCommand();
    else if (MatchesHotkey(pressed, static_cast<TShortCut>(kHotkeyCtrl + vk::Return))) AppendSelectedEntryToCommand();
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) ExecuteCommand();
    else return false;
    return true;
  }
  return false;
}

bool TPaneDockForm::HandleFilterKey(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape) HideFilterBar(true);
  else if (key == Qt::Key_Down) MoveFilterSelection(1);
  else if (key == Qt::Key_Up) MoveFilterSelection(-1);
  else if (key == Qt::Key_Return || key == Qt::Key_Enter) FListView->setFocus();
  else return false;
  return true;
}

bool TPaneDockForm::HandlePathKey(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) HidePathEditMode(true);
  else if (key == Qt::Key_Escape) HidePathEditMode(false);
  else return false;
  return true;
}

bool TPaneDockForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FListView->viewport() && HandleExternalDragEvent(event)) return true;
  bool handled = false;
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    Guarded([&] {
      handled = HandlePaneKey(watched, key);
    });
  } else if (event->type() == QEvent::FocusIn && watched == FListView) {
    ScheduleRestoreSelectedEntry();
    if (OnPaneFocused) Guarded([this] { OnPaneFocused(FPane.Id); });
  } else if (event->type() == QEvent::FocusOut && watched == FPathEdit && FPathEdit->isVisible()) {
    Guarded([this] { HidePathEditMode(false); });
  } else if (event->type() == QEvent::ContextMenu && watched == FListView &&
             static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
    // The context-menu key has already opened the shell menu as a key of the
    // list; the window system's context-menu event that follows it is not a click.
    handled = true;
  }
  return handled || QWidget::eventFilter(watched, event);
}

}  // namespace tarvon::t3
