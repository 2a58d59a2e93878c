// The pane itself: building its controls, its settings and state, the
// colours and breadcrumbs of its header, and the requests it raises to the
// main window. Its other jobs live in the units beside it, one a job:
// PaneNavigation, PaneListRows, PaneKeys, PaneCommandLine, PaneFileCommands,
// PaneOpenAndEdit, PaneShellCommands, PaneDropImport and PanePopupMenu (which
// also holds the pane's side of its menu).
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/QtText.h"
#include "tarvon3/panes/PaneVersionsTab.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/dialogs/DriveDialog.h"
#include "tarvon3/dialogs/EditorChoiceDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/dialogs/KeyboardShortcutsDialog.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/BreadcrumbBar.h"
#include "tarvon3/panes/FileListModel.h"
#include "tarvon3/panes/ListOrder.h"
#include "tarvon3/panes/PaneOperationStrip.h"

#include <QComboBox>
#include <QDockWidget>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace tarvon::t3 {

namespace {


}  // namespace

// Construction ---------------------------------------------------------------

TPaneDockForm::TPaneDockForm(const TPaneState& state, const TPaneSource& source, QWidget* parent)
    : QWidget(parent), FPane(state), FSource(source), FAppSettings(DefaultAppSettings()) {
  setObjectName(Q(state.Id));
  setMinimumSize(260, 260);
  // The stored selection becomes the remembered entry before the first navigation below, so a
  // listing started from here can already look for it.
  FRememberedEntryId = state.SelectedEntryId;
  FOwnPrompter = std::make_unique<TQtFileOperationPrompter>(this);
  // FPrompter is the pointer the pane asks through and owns nothing; FOwnPrompter keeps the
  // default one alive. SetPrompter can therefore swap in a prompter that somebody else owns.
  FPrompter = FOwnPrompter.get();
  // The runner has to exist before BuildUi, which hands its bare pointer to the operation strip.
  FOperationRunner = std::make_unique<TPaneOperationRunner>();
  ChooseEditor = ExecuteEditorChoiceDialog;
  BuildUi();
  InitializeExternalDropSupport();
  // The controls must be built by now, because UpdateChrome uses them without null checks. Guarded
  // turns an exception from the first navigation into an error message instead of letting it leave
  // the constructor; OnShowError cannot be assigned yet, so that message is the pane's own box. A
  // blank path lists nothing and only paints the header.
  if (!Trim(FSource.Location.Path).empty()) Guarded([this] { NavigateToPathInternal(FSource.Location.Path, true); });
  else UpdateChrome();
}

TPaneDockForm::~TPaneDockForm() = default;  // a running listing is left to finish and drop its result

QWidget* TPaneDockForm::HeaderWidget() const { return FHeaderPanel; }

// The header stands in the dock's title bar, outside this widget: a pane
// that takes no input while its work runs (RunBesideWindow) holds its close
// button and its menu too, so the pane is not closed under the work and
// nothing new starts from it meanwhile.
void TPaneDockForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The header is null until BuildUi has made it, and a change event may come before that. Once
  // the dock has taken the header out of this widget, Qt no longer passes the enabled state down
  // to it, so it is copied by hand in both directions, on and off.
  if (event->type() == QEvent::EnabledChange && FHeaderPanel) FHeaderPanel->setEnabled(isEnabled());
}

// Closes the nearest dock above the pane, however many widgets lie between them, and stops there
// so that an outer dock stays open. The dock gets an ordinary close event, which its owner can
// handle or refuse. A pane outside a dock, or one not marked closable, does nothing.
void TPaneDockForm::RequestClose() {
  if (!FClosable) return;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* dock = qobject_cast<QDockWidget*>(w)) {
      dock->close();
      return;
    }
}

// Runs once, from the constructor. It builds the header, the three tabs, the command row, the
// operation strip and the status bar, and makes the list's connections last, when the objects they
// need exist. Handlers run their work through Guarded, since an exception must not travel through
// Qt's event loop.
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
  // The target is copied into the inner function because navigating replaces the crumbs through
  // UpdateChrome, and the string behind the reference may go with them. A crumb that stands for a
  // search-result set does nothing when clicked.
  FBreadcrumbPanel->OnCrumbClicked = [this](const std::string& target) {
    Guarded([this, target] {
      const std::string& t = target;  // a crumb is a part of the path the pane shows, never trimmed
      // "/" is the drive root here: its crumb offers the drives, as a drive root's does.
      if (EqualsIgnoreCase(t, kChooseDriveCrumbTarget) || t == "/") TriggerChooseDrive();
      else if (!TLocation::Parse(t).IsSearchResults()) NavigateToPath(t);
    });
  };
  FBreadcrumbPanel->OnDoubleClicked = [this] { Guarded([this] { ShowPathEditMode(); }); };
  FPathEdit = new QLineEdit(FHeaderPanel);
  StyleInput(FPathEdit, "Open a folder, drive, zip file, gdrive:/root, db:/root, or virtual location");
  FPathEdit->hide();
  // The pane's eventFilter sees the edit's events before the edit does, which lets HandlePathKey
  // take keys that a plain line edit would treat as its own.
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
  // Matches FClosable, which starts false; SetClosable is the way to change the two together.
  FCloseButton->hide();
  connect(FCloseButton, &QToolButton::clicked, this, [this] { Guarded([this] { RequestClose(); }); });
  // The breadcrumbs and the path edit have the same stretch because they take turns in the same
  // place. A hidden widget takes no room in a layout, so whichever is shown fills the row up to
  // the buttons.
  pathBar->addWidget(FBreadcrumbPanel, 1);
  pathBar->addWidget(FPathEdit, 1);
  pathBar->addWidget(FMenuButton);
  pathBar->addWidget(FCloseButton);
  CreatePaneMenu();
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
  // With equal row heights the view can work out positions without measuring each row, which
  // matters for folders with thousands of entries.
  FListView->setUniformRowHeights(true);
  FListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListView->setAllColumnsShowFocus(true);
  FListView->setAlternatingRowColors(true);
  FListView->setIconSize(QSize(16, 16));
  FListView->setContextMenuPolicy(Qt::CustomContextMenu);
  // The view's built-in drag stays off; outgoing drags are made by StartExternalFileDrag with data
  // that the pane puts together itself.
  FListView->setDragEnabled(false);
  // The model is given the addresses of the pane's own members, so these must be changed in place.
  // A row is a position in FVisibleEntryIndexes, whose value is a position in FEntries: with
  // indexes 0, 3, 7, row 2 is FEntries[7].
  FListModel = new TFileListModel(&FEntries, &FVisibleEntryIndexes, &FAppSettings, this);
  // Setting a model gives the view a new selection model and the header its sections. The resize
  // modes and the selection connections further down depend on this, and a later change of model
  // would lose those connections.
  FListView->setModel(FListModel);
  StyleListView(FListView);
  QHeaderView* header = FListView->header();
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  // Agrees with the starting values of FSortColumn and FSortDescending. The view's own sorting is
  // not switched on: the arrow is only a display, and the order comes from the pane when a header
  // section is clicked.
  header->setSortIndicator(0, Qt::AscendingOrder);
  // The name column takes what the others leave. They start at 70 + 86 + 124 = 280 pixels, so a
  // header 600 wide gives the name 320.
  header->setSectionResizeMode(TFileListModel::colName, QHeaderView::Stretch);
  for (int column : {TFileListModel::colExt, TFileListModel::colSize, TFileListModel::colModified})
    header->setSectionResizeMode(column, QHeaderView::Interactive);
  header->resizeSection(TFileListModel::colExt, 70);
  header->resizeSection(TFileListModel::colSize, 86);
  header->resizeSection(TFileListModel::colModified, 124);
  FListView->installEventFilter(this);
  // Keys go to the view itself, but mouse and drag events go to its viewport, so both need the
  // filter.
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
  // Index 1 is the Output tab only because it is added second, right after Files; a tab inserted
  // before it would be hidden in its place.
  FPageControl->setTabVisible(1, false);
  // The hooks let the Versions tab reach the pane without knowing its class. They capture the pane
  // and read its members when called, so it does no harm that FVersionTab is still null while they
  // are being made.
  TPaneVersionsTab::TPaneHooks hooks;
  hooks.SelectedEntries = [this] { return GetSelectedEntries(); };
  hooks.CurrentPath = [this] { return CurrentPath(); };
  hooks.IsShowing = [this] { return isVisible() && FPageControl->currentWidget() == FVersionTab; };
  // The return type is spelled out so that the tab gets a reference to the pane's own settings and
  // not a copy. What it changes there takes effect in the pane, and PersistSettings then passes
  // the changed record on.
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
  // Connected after the tabs are added: the first tab put into an empty QTabWidget becomes current
  // and emits this signal, which would run the handler on a half-built pane.
  connect(FPageControl, &QTabWidget::currentChanged, this, [this] { Guarded([this] { HandlePageControlChange(); }); });
  UpdateOptionalTabsVisibility();

  auto* commandPanel = new QFrame(this);
  auto* commandRow = new QHBoxLayout(commandPanel);
  commandRow->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, 0);
  FCommandEdit = new QComboBox(commandPanel);
  FCommandEdit->setEditable(true);
  FCommandEdit->setMaxVisibleItems(12);
  // By default Qt adds the typed text to the drop-down list on Enter, exactly as typed. The
  // history is meant to hold commands with the user info of addresses hidden, so entries must come
  // only through the pane's own history methods.
  FCommandEdit->setInsertPolicy(QComboBox::NoInsert);
  // No completion from the history: what runs is only what was typed and
  // inserted, never an old command's arguments that the box filled in.
  FCommandEdit->setCompleter(nullptr);
  FCommandEdit->lineEdit()->setPlaceholderText("Run a shell command in this pane");
  FCommandEdit->installEventFilter(this);
  FCommandEdit->lineEdit()->installEventFilter(this);
  // The signal textEdited comes only from the person's edits, not from text set by code. The pane
  // can thus put a command into the box without losing the mark that it is the one that ran last.
  connect(FCommandEdit->lineEdit(), &QLineEdit::textEdited, this, [this] { FLastRunCommand.clear(); });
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
  // An ignored width keeps a long status text from forcing the pane wider; the text is cut off
  // instead.
  FStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status->addWidget(FStatusLabel, 1);

  FOperationStrip = new TPaneOperationStrip(FOperationRunner.get(), this);

  // Only the pages have a stretch factor, so they take the extra height while the rows below keep
  // theirs.
  layout->addWidget(FPageControl, 1);
  layout->addWidget(commandPanel);
  layout->addWidget(FOperationStrip);
  layout->addWidget(FStatusPanel);
  // The header goes to the dock as its title bar; a pane outside a dock shows it on top.
  layout->insertWidget(0, FHeaderPanel);

  // The selection and the current row can change separately, for instance when Ctrl with an arrow
  // key moves the focus alone, so both signals lead to the same handler. One click can raise both,
  // so the handler must bear being run twice.
  connect(FListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { Guarded([this] { HandleSelectionChanged(); }); });
  connect(FListView->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { Guarded([this] { HandleSelectionChanged(); }); });
  connect(FListView, &QTreeView::doubleClicked, this, [this] { Guarded([this] { OpenSelectedEntry(); }); });
  // A click on the sorted column reverses it; a click on another starts that one ascending. From
  // column 0 ascending, clicking 0 gives descending, and clicking 2 then gives column 2 ascending.
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    Guarded([this, column] {
      if (column == FSortColumn) FSortDescending = !FSortDescending;
      else {
        FSortColumn = column;
        FSortDescending = false;
      }
      // Remembered before the rows are rebuilt, because a row number no longer points to the same
      // entry afterwards, while an id still does.
      RememberCurrentEntry();
      PopulateList();
    });
  });
  connect(FListView, &QTreeView::customContextMenuRequested, this, [this](const QPoint& point) {
    Guarded([this, point] {
      const QModelIndex index = FListView->indexAt(point);
      if (index.isValid()) {
        // A right click inside a selection keeps it, so the menu works on all of it; outside, the
        // clicked row replaces it. With rows 2, 3 and 5 selected, a click on 3 keeps the three and
        // a click on 7 leaves only 7.
        if (!FListView->selectionModel()->isRowSelected(index.row(), QModelIndex())) SelectOnlyRow(index.row());
        RememberCurrentEntry();
      } else {
        ClearEntrySelection();
      }
      // For a scrolling view Qt gives this point in viewport coordinates. Mapping it through the
      // view itself would put the menu too high by the height of the column header.
      FLastContextPopupPoint = FListView->viewport()->mapToGlobal(point);
      PopupPaneMenu(FLastContextPopupPoint);
    });
  });
  // Unlike textEdited, textChanged also fires when code sets or clears the text, so FFilterPattern
  // follows the box in either case.
  connect(FFilterEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    Guarded([this, text] {
      FFilterPattern = text.toStdString();
      PopulateList();
    });
  });
}

// Cancelling ends silently, while blank text gets a message, since the person did confirm. Spaces
// around the geometry are removed before it is passed on, so " 50% " is requested as "50%".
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
  // Assigned into the existing member because the list model holds its address.
  FAppSettings = settings;
  UpdatePaneMenuChecks();
  if (!FOutputLogLines.empty()) {
    // The memo is rebuilt only when the limit really dropped lines. If 500 lines are cut to 300 it
    // is refilled; if the count is unchanged, its text and scroll position stay as they are.
    const std::size_t before = FOutputLogLines.size();
    ApplyOutputLogLimit();
    if (FOutputLogLines.size() != before) RefreshOutputMemoFromLog();
  }
  // A pane without entries has nothing to sort again, and new settings alone should not make it
  // read its folder.
  if (!FEntries.empty()) {
    RememberCurrentEntry();
    PopulateList();
  }
}

void TPaneDockForm::PersistAppSettings() {
  // With no callback assigned, the change stays in this pane's copy.
  if (OnPersistAppSettings) OnPersistAppSettings(FPane.Id, FAppSettings);
}

// The source is taken over field by field, because assigning it whole would also overwrite the
// path and throw the person back from wherever they had navigated.
void TPaneDockForm::RefreshPane(const TPaneState& state, const TPaneSource& source) {
  FPane = state;
  // A state without a selected entry does not erase the one the pane already remembers.
  if (!state.SelectedEntryId.empty()) FRememberedEntryId = state.SelectedEntryId;
  FSource.Id = source.Id;
  FSource.Title = source.Title;
  FSource.AccentColor = source.AccentColor;
  FSource.Location.Protocol = source.Location.Protocol;
  FSource.Location.LabelText = source.Location.LabelText;
  FSource.Location.Kind = source.Location.Kind;
  FSource.QuickActions = source.QuickActions;
  // The pane's own path survives only if it is the drive list or an existing local folder. If the
  // pane stands in a folder that has since been deleted, the path of the given source takes its
  // place.
  if (!TLocation::Parse(FSource.Location.Path).IsDrives() && !DirectoryExists(FSource.Location.Path))
    FSource.Location.Path = source.Location.Path;
  UpdateChrome();
  // A listing that is already there is kept, so a new title or colour does not cost another read
  // of the folder; only an empty pane is listed.
  if (!FEntries.empty()) {
    RestoreSelectedEntry();
    UpdateStatsBar();
  } else {
    RefreshCurrentLocation();
  }
  UpdatePaneMenuChecks();
}

std::string TPaneDockForm::CurrentPath() const { return FSource.Location.Path; }

// A copy, so the caller's snapshot stays the same when the pane navigates on.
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
  // Without entries the order is only stored and waits for the next listing.
  if (!FEntries.empty()) {
    RememberCurrentEntry();
    PopulateList();
  }
}

QString TPaneDockForm::StatusText() const { return FStatusLabel->text(); }

QStringList TPaneDockForm::BreadcrumbCaptions() const { return FBreadcrumbPanel->Captions(); }

TBreadcrumbBar* TPaneDockForm::BreadcrumbBar() const { return FBreadcrumbPanel; }

void TPaneDockForm::ShowError(const std::string& title, const std::string& text) {
  // Guarded reports here as well, so an assigned OnShowError also receives the exceptions caught
  // in the event handlers, under the title "Tarvon".
  if (OnShowError) OnShowError(title, text);
  else
    ShowMessageBox(this, QMessageBox::Critical, title, text);
}

// Chrome and breadcrumbs ----------------------------------------------------------

void TPaneDockForm::UpdateChrome() {
  // UpdateChrome draws everything from FSource and keeps nothing of its own, so it has to run
  // after FSource changes. The header and the body mix the same two colours and differ only in the
  // last number.
  const TGraphicsColor headerColor = BlendPaneColor(UI_COLOR_WINDOW, FSource.AccentColor, 24);
  const TGraphicsColor bodyColor = BlendPaneColor(UI_COLOR_WINDOW, FSource.AccentColor, 42);
  for (QWidget* panel : std::initializer_list<QWidget*>{FHeaderPanel, FBreadcrumbPanel, FStatusPanel, FFilterPanel})
    StyleHeaderPanel(panel, headerColor);
  StyleHeaderPanel(FBrowserPanel, bodyColor);
  const std::string display = LocationDisplayPath(FSource.Location);
  // While the edit is visible the person may be typing in it, so its text is left alone. Otherwise
  // it holds the raw path, which can be opened again as it stands, except for search results,
  // which show their display text.
  if (!FPathEdit->isVisible())
    FPathEdit->setText(Q(FSource.Location.Protocol == TLocationProtocol::lpSearchResults ? display
                                                                                         : FSource.Location.Path));
  FBreadcrumbPanel->SetCrumbs(BreadcrumbsOfLocation(FSource.Location));
  setWindowTitle(Q(display));
  // The pane's header replaces the dock's title bar, but Qt still uses the dock's window title for
  // its tab when docks are stacked.
  if (auto* dock = qobject_cast<QDockWidget*>(parentWidget())) dock->setWindowTitle(Q(display));
}

// Requests ---------------------------------------------------------------------

void TPaneDockForm::TriggerNewPane() {
  if (OnRequestNewPane) OnRequestNewPane(FPane.Id);
}
void TPaneDockForm::TriggerShowTaskManager() {
  if (OnRequestShowTaskManager) OnRequestShowTaskManager(FPane.Id);
}
void TPaneDockForm::TriggerFileOperation(TPaneFileOperation operation) {
  // The requests that concern entries note the current one first, so that the pane can return to
  // it if the work leads to a new listing. Requests such as a new pane or the bookmarks leave it
  // out.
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
  // The focused row counts here, not the whole selection. The range check protects the two lookups
  // that follow: with three visible entries, row 2 is the last one accepted and row 3 ends the
  // call.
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
  // An assigned ChooseDrive stands in for the dialog. Cancelling, or a choice that leaves the path
  // empty, keeps the pane where it is.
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

}  // namespace tarvon::t3
