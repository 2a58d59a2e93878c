// The desk window's construction: its layout, the wiring of its buttons,
// boxes and timers to the handlers, and the helpers every handler uses. The
// handlers live beside it by job: FileSearchMainFormSearch (search and
// results), ...Roots, ...Runtime (scan and runtime status), ...Startup
// (command line and start-up) and ...Metadata.
#include "FileSearchMainForm.h"

#include "FsUserSettings.h"
#include "IndexedRootDialog.h"
#include "UiDeskMessages.h"
#include "UiDeskText.h"
#include "UiHostClient.h"
#include "UiMetadataFlow.h"
#include "UiResultPreview.h"
#include "UiResultRowDelegate.h"
#include "UiSearchFlow.h"
#include "base/ExceptionGuard.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "filesearch/sharedcore/FsAppPaths.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarvon::fs {

namespace {

// A pointSize of 0 keeps the default size, and with bold false as well the font is not touched at
// all. The style sheet sets just the colour, so size and weight can come from the QFont.
QLabel* MakeLabel(const char* name, const std::string& text, const char* color, int pointSize = 0, bool bold = false) {
  auto* label = new QLabel(Q(text));
  label->setObjectName(name);
  QString style = QString("color: %1;").arg(color);
  label->setStyleSheet(style);
  if (pointSize > 0 || bold) {
    QFont font = label->font();
    if (pointSize > 0) font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
  }
  return label;
}

QPushButton* MakeButton(const char* name, const char* caption, int width, bool primary) {
  auto* button = new QPushButton(caption);
  button->setObjectName(name);
  button->setFixedSize(width, 32);
  button->setStyleSheet(primary ? "QPushButton { background: #256DC7; color: white; font-weight: bold; }"
                                : "QPushButton { background: white; color: #444444; }");
  return button;
}

// The rule is tied to the object name, so "HeaderPanel" gives "QWidget#HeaderPanel { background:
// #FFFFFF; }" and the colour does not spread to the widgets inside. The name must therefore be one
// that can stand in a style sheet selector.
QWidget* Surface(const char* name, const char* color = "#FFFFFF") {
  auto* panel = new QWidget;
  panel->setObjectName(name);
  panel->setAttribute(Qt::WA_StyledBackground, true);
  panel->setStyleSheet(QString("QWidget#%1 { background: %2; }").arg(name, color));
  return panel;
}

}  // namespace

// Construction ----------------------------------------------------------------

TFileSearchMainForm::TFileSearchMainForm(const std::vector<std::string>& arguments, QWidget* parent)
    : QWidget(parent) {
  setWindowTitle(Pick("Ordane", "File Search"));
  resize(kOrdane ? 1180 : 1040, kOrdane ? 840 : 700);
  ExecuteRootDialog = [this](TFSIndexedRoot& root) { return TIndexedRootDialog(this).Execute(root); };

  // Read before BuildUI, which sets the check box from this value.
  FKeepRuntimeRunningInBackground = TFSUserSettingsStorage::Load().KeepRuntimeRunningInBackground;
  BuildUI();
  // Comes after BuildUI because the callback writes through SetStatus to FStatusLabel, which does
  // not exist earlier.
  FCloseHold = std::make_unique<TCloseHold>(*this, [this](const std::string& text) { SetStatus(text); });
  // What the system's last close of the desk could not tell or keep.
  const TLastCloseNotes notes = ReadLastCloseNotes(TFSAppPaths::ResolveDefaultDataDirectory(), kFsDeskName);
  // The zero timer puts the message off until the event loop runs, so no box opens from inside the
  // constructor. The notes are captured by value because the local is gone by then, and with this
  // as context the call is dropped if the window is destroyed first.
  QTimer::singleShot(0, this, [this, notes] {
    ShowLastCloseNotes(notes, [this](const std::string& text) {
      ShowDeskMessage(this, TDeskMessageKind::Warning, kFsDeskName, text);
    });
  });
  LoadLaunchRequestFromCommandLine(arguments);
  UpdateSearchContext();
}

// Cancel comes before join so that the wait is for a search told to stop, not for a full one. The
// join cannot be left out: destroying a std::thread that is still joinable ends the program.
// Unlike FinishBackgroundWork, this wait has no time limit.
TFileSearchMainForm::~TFileSearchMainForm() {
  // The search thread uses the search flow; its results, posted to this
  // window, are dropped with it.
  FClosing = true;
  if (FSearchFlow) FSearchFlow->Cancel();
  if (FSearchThread.joinable()) FSearchThread.join();
}

// The hold is asked first; if it refuses, the method returns with timers, search and preview
// untouched and the window carries on. After that the timers are stopped and the work is
// cancelled, but the search thread is not joined here. That is left to FinishBackgroundWork or the
// destructor.
void TFileSearchMainForm::closeEvent(QCloseEvent* event) {
  if (!FCloseHold->MayClose(event)) return;
  FClosing = true;
  FStartupTimer->stop();
  FScanTimer->stop();
  if (FSearchFlow) FSearchFlow->Cancel();
  // The preview exists just in the layout without kOrdane, hence the test.
  if (FResultPreview) FResultPreview->CancelBackgroundWork();
  QWidget::closeEvent(event);
}

// Cancels the background work and polls about every 20 ms until preview and search have both ended
// or the timeout is up. The caller's thread sleeps meanwhile and handles no window events. On
// false the search thread may still be running and stays unjoined, and FClosing remains true, so
// the call can be repeated but the closing is not undone.
bool TFileSearchMainForm::FinishBackgroundWork(std::chrono::milliseconds timeout) {
  FClosing = true;
  if (FSearchFlow) FSearchFlow->Cancel();
  const auto due = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Called again on each pass: its result tells whether the preview's work has ended, so it has
    // to bear repeated calls.
    const bool previewEnded = !FResultPreview || FResultPreview->CancelBackgroundWork();
    // A thread can be joinable long after its work is done, so the flag set for the end of the
    // search is what counts. Without it the join below could outlast the timeout.
    const bool searchEnded = !FSearchThread.joinable() || FSearchEnded.load();
    if (previewEnded && searchEnded) break;
    // The deadline is checked after the work, so a timeout of 0 still gives true when everything
    // has already ended.
    if (std::chrono::steady_clock::now() >= due) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (FSearchThread.joinable()) FSearchThread.join();
  return true;
}

// Builds both layouts in one pass, with kOrdane and Pick choosing sizes, captions and some of the
// widgets. Widgets made without a parent get one when their layout, splitter or tab control is
// attached to the window, so none is deleted by hand. The signals are connected last, after the
// initial texts and check state are set, so filling in the controls runs no handler.
void TFileSearchMainForm::BuildUI() {
  setStyleSheet("TFileSearchMainForm { background: #F4F6F7; }");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header = Surface("HeaderPanel");
  // With the margins set below, the title and the instructions share 116 - 24 = 92 pixels in the
  // kOrdane layout and 72 - 18 = 54 in the other. Longer instructions need a larger figure here,
  // as the header does not grow.
  header->setFixedHeight(kOrdane ? 116 : 72);
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(12, kOrdane ? 12 : 10, 12, kOrdane ? 12 : 8);
  headerLayout->addWidget(MakeLabel("HeroLabel", Pick("Ordane", "File Search"), "#333333", 16, true));
  auto* instructions = MakeLabel(
      "InstructionsLabel",
      Pick("Search indexed files and folders quickly, then return one result or the whole result set to Tarvon. Use "
           "filters like ext:pas, kind:file, tag:docs, fav:true, or has:notes when you need precision.",
           "Current folder and subfolders. Indexes enrich results when available."),
      "#616161");
  instructions->setWordWrap(true);
  headerLayout->addWidget(instructions, 1);
  auto* headerWrap = new QHBoxLayout;
  headerWrap->setContentsMargins(10, 10, 10, kOrdane ? 10 : 4);
  headerWrap->addWidget(header);
  outer->addLayout(headerWrap);

  FPageControl = new QTabWidget;
  FPageControl->setObjectName("FPageControl");
  auto* pageWrap = new QHBoxLayout;
  pageWrap->setContentsMargins(10, 0, 10, 8);
  pageWrap->addWidget(FPageControl);
  // The stretch of 1 gives the tabs the spare height; the header above and the status lines below
  // take what they need.
  outer->addLayout(pageWrap, 1);

  // Search tab.
  FSearchTab = new QWidget;
  auto* searchLayout = new QVBoxLayout(FSearchTab);
  searchLayout->setContentsMargins(0, 0, 0, 0);
  auto* searchTop = Surface("SearchTopPanel");
  // A minimum and not a fixed height, because the summary label in this panel wraps and may need
  // more lines.
  searchTop->setMinimumHeight(kOrdane ? 270 : 190);
  auto* topLayout = new QVBoxLayout(searchTop);
  topLayout->setContentsMargins(12, kOrdane ? 12 : 10, 12, 8);
  topLayout->setSpacing(4);
  topLayout->addWidget(
      MakeLabel("SearchCaptionLabel", Pick("Search within indexed content", "Search"), "#333333", 13, true));
  auto* hint = MakeLabel("SearchHintLabel",
                         "Filter files first, then optionally require text inside them. Press Enter to search.",
                         "#666666");
  // Hidden in the other layout, not left out. A hidden widget takes no room in a layout, so the
  // same building code serves both.
  hint->setVisible(kOrdane);
  topLayout->addWidget(hint);

  auto* boxPanel = Surface("SearchBoxPanel");
  // Without kOrdane the two boxes of 30 and the button row of 32 take 92 of the 108 pixels, which
  // leaves 16 for the spacing and the stretch.
  boxPanel->setMinimumHeight(kOrdane ? 126 : 108);
  auto* boxLayout = new QVBoxLayout(boxPanel);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  boxLayout->setSpacing(4);
  auto* fileFilterLabel = MakeLabel("FileFilterLabel", "Files", "#444444");
  fileFilterLabel->setVisible(kOrdane);
  FNameSearchBox = new QLineEdit;
  FNameSearchBox->setObjectName("FNameSearchBox");
  FNameSearchBox->setFixedHeight(30);
  // The captions above the boxes are hidden in this layout, so the placeholder says what to type.
  if (!kOrdane) FNameSearchBox->setPlaceholderText("Search filenames, tags, notes, or patterns");
  auto* contentFilterLabel = MakeLabel("ContentFilterLabel", "Text inside files", "#444444");
  contentFilterLabel->setVisible(kOrdane);
  FContentSearchBox = new QLineEdit;
  FContentSearchBox->setObjectName("FContentSearchBox");
  FContentSearchBox->setFixedHeight(30);
  if (!kOrdane) FContentSearchBox->setPlaceholderText("Containing text (optional)");
  auto* actionRow = new QHBoxLayout;
  actionRow->setSpacing(8);
  auto* searchButton = MakeButton("SearchButton", "Search", 96, true);
  // Remembered just in the layout without kOrdane; code that uses the member has to allow for its
  // being unset in the other.
  if (!kOrdane) FSearchButton = searchButton;
  auto* refreshButton = MakeButton("RefreshStatusButton", Pick("Refresh", "Status"), 100, false);
  FIndexBasePathButton = MakeButton("FIndexBasePathButton", Pick("Index This Path", "Index Folder"), 120, false);
  FIndexBasePathButton->setVisible(false);
  actionRow->addWidget(searchButton);
  actionRow->addWidget(refreshButton);
  actionRow->addWidget(FIndexBasePathButton);
  actionRow->addStretch(1);
  boxLayout->addWidget(fileFilterLabel);
  boxLayout->addWidget(FNameSearchBox);
  if (!kOrdane) boxLayout->addStretch(1);
  boxLayout->addWidget(contentFilterLabel);
  boxLayout->addWidget(FContentSearchBox);
  boxLayout->addLayout(actionRow);
  topLayout->addWidget(boxPanel);

  FSearchScopeLabel = MakeLabel("FSearchScopeLabel", "Scope: all indexed roots", "#444444");
  FSearchScopeLabel->setWordWrap(true);
  FSearchScopeLabel->setVisible(kOrdane);
  topLayout->addWidget(FSearchScopeLabel);
  FSearchSummaryLabel = MakeLabel("FSearchSummaryLabel", "No search run yet.", "#616161");
  FSearchSummaryLabel->setWordWrap(true);
  topLayout->addWidget(FSearchSummaryLabel);
  topLayout->addStretch(1);
  auto* topWrap = new QHBoxLayout;
  topWrap->setContentsMargins(8, 8, 8, 8);
  topWrap->addWidget(searchTop);
  searchLayout->addLayout(topWrap);

  auto* resultSplit = new QSplitter(Qt::Horizontal);
  resultSplit->setObjectName("ResultSplit");
  auto* leftSearch = Surface("LeftSearchPanel");
  auto* leftLayout = new QVBoxLayout(leftSearch);
  leftLayout->setContentsMargins(12, kOrdane ? 12 : 8, 12, 8);
  leftLayout->addWidget(MakeLabel("ResultHeaderLabel", "Results", "#333333", 12, true));
  auto* toolbar = new QWidget;
  toolbar->setObjectName("ResultToolbarPanel");
  // Without kOrdane the hint is hidden and 44 pixels hold the one row of 32-pixel buttons, with 12
  // to spare. The taller figure makes room for the wrapped hint.
  toolbar->setFixedHeight(kOrdane ? 108 : 44);
  auto* toolbarLayout = new QVBoxLayout(toolbar);
  toolbarLayout->setContentsMargins(0, 0, 0, 0);
  auto* toolbarHint = MakeLabel("ResultToolbarHintLabel",
                                "Open a result in Tarvon, send the full result list back, or edit metadata.", "#666666");
  toolbarHint->setWordWrap(true);
  toolbarHint->setVisible(kOrdane);
  toolbarLayout->addWidget(toolbarHint);
  auto* toolbarRow = new QHBoxLayout;
  toolbarRow->setSpacing(8);
  auto* editMetadataButton =
      MakeButton("EditSelectedMetadataButton", Pick("Edit Metadata", "Metadata"), kOrdane ? 120 : 112, false);
  auto* openAllButton =
      MakeButton("OpenAllResultsButton", Pick("Show Results in Tarvon", "Send All"), kOrdane ? 170 : 124, false);
  auto* openSelectedButton = MakeButton("OpenSelectedButton", Pick("Open in Tarvon", "Open"), kOrdane ? 128 : 104, true);
  toolbarRow->addWidget(editMetadataButton);
  toolbarRow->addWidget(openAllButton);
  toolbarRow->addWidget(openSelectedButton);
  toolbarRow->addStretch(1);
  toolbarLayout->addLayout(toolbarRow);
  leftLayout->addWidget(toolbar);
  FResultsListBox = new QListWidget;
  FResultsListBox->setObjectName("FResultsListBox");
  // Several rows can be selected with Ctrl or Shift, so the selection and the current row are
  // different things. The selection handler connected below follows the current row.
  FResultsListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  if (kOrdane) {
    FResultsListBox->setUniformItemSizes(true);
  } else {
    // A view does not take ownership of its delegate, so the list is passed as its parent and
    // deletes it.
    FResultsListBox->setItemDelegate(new TResultRowDelegate(FResultsListBox));
    // The view measures one row and uses that size for the rest, so the delegate must give all
    // rows the same height.
    FResultsListBox->setUniformItemSizes(true);
  }
  // The list's events, key presses among them, reach this window's eventFilter before the list
  // handles them. The two search boxes are hooked up the same way further down.
  FResultsListBox->installEventFilter(this);
  leftLayout->addWidget(FResultsListBox, 1);
  leftSearch->setMinimumWidth(200);
  resultSplit->addWidget(leftSearch);

  auto* rightSearch = Surface("RightSearchPanel");
  auto* rightLayout = new QVBoxLayout(rightSearch);
  // FResultDetailsLabel and FExtractedDetailsMemo are created in this branch and FResultPreview in
  // the other, so code that shows a result must touch just the members of its own layout.
  if (kOrdane) {
    rightLayout->setContentsMargins(12, 12, 12, 12);
    rightLayout->addWidget(MakeLabel("SectionLabel", "Selected Result", "#333333", 12, true));
    FResultDetailsLabel = MakeLabel("FResultDetailsLabel", "No search results loaded.", "#444444");
    FResultDetailsLabel->setWordWrap(true);
    // The fixed height keeps the memo below from moving as the length of the details changes from
    // result to result.
    FResultDetailsLabel->setFixedHeight(120);
    FResultDetailsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FResultDetailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rightLayout->addWidget(FResultDetailsLabel);
    FExtractedDetailsMemo = new QPlainTextEdit("Extraction details will appear for the selected result.");
    FExtractedDetailsMemo->setObjectName("FExtractedDetailsMemo");
    FExtractedDetailsMemo->setReadOnly(true);
    rightLayout->addWidget(FExtractedDetailsMemo, 1);
  } else {
    rightLayout->setContentsMargins(8, 8, 8, 8);
    FResultPreview = new TUiResultPreview;
    rightLayout->addWidget(FResultPreview, 1);
  }
  resultSplit->addWidget(rightSearch);
  // The sizes act as proportions when the splitter's real width differs: 720 and 400 fill 1120
  // pixels exactly, and at 560 they come to about 360 and 200.
  resultSplit->setSizes({kOrdane ? 720 : 660, 400});
  auto* splitWrap = new QHBoxLayout;
  splitWrap->setContentsMargins(8, 0, 8, 8);
  splitWrap->addWidget(resultSplit);
  searchLayout->addLayout(splitWrap, 1);
  FPageControl->addTab(FSearchTab, "Search");

  // Second tab.
  FLibraryTab = new QWidget;
  auto* libraryLayout = new QHBoxLayout(FLibraryTab);
  libraryLayout->setContentsMargins(0, 0, 0, 0);
  auto* tabSplit = new QSplitter(Qt::Horizontal);
  tabSplit->setObjectName("TabSplit");
  auto* leftLibrary = Surface("LeftLibraryPanel");
  auto* rootsLayout = new QVBoxLayout(leftLibrary);
  rootsLayout->setContentsMargins(12, 12, 12, 12);
  rootsLayout->addWidget(MakeLabel("RootHeaderLabel", "Indexed Roots and Runtime", "#333333", 12, true));
  auto* rootSummary = MakeLabel("RootSummaryLabel",
                                "Manage what gets indexed and keep the runtime healthy in the background.", "#616161");
  rootSummary->setWordWrap(true);
  rootsLayout->addWidget(rootSummary);
  FKeepRuntimeRunningInBackgroundCheckBox = new QCheckBox(
      Pick("Keep Ordane runtime running in the background", "Keep File Search runtime running in the background"));
  FKeepRuntimeRunningInBackgroundCheckBox->setObjectName("FKeepRuntimeRunningInBackgroundCheckBox");
  FKeepRuntimeRunningInBackgroundCheckBox->setChecked(FKeepRuntimeRunningInBackground);
  rootsLayout->addWidget(FKeepRuntimeRunningInBackgroundCheckBox);
  auto* statusPanel = Surface("RootStatusPanel", "#ECF2F4");
  statusPanel->setMinimumHeight(84);
  auto* statusLayout = new QVBoxLayout(statusPanel);
  statusLayout->setContentsMargins(10, 10, 10, 10);
  FScanStatusLabel = MakeLabel("FScanStatusLabel", "Scan status: idle", "#444444");
  FScanStatusLabel->setWordWrap(true);
  FRuntimeStatusLabel = MakeLabel("FRuntimeStatusLabel", "Runtime status: inactive", "#444444");
  FRuntimeStatusLabel->setWordWrap(true);
  statusLayout->addWidget(FScanStatusLabel);
  statusLayout->addWidget(FRuntimeStatusLabel);
  rootsLayout->addWidget(statusPanel);
  auto* rootTop = new QHBoxLayout;
  rootTop->setSpacing(8);
  auto* addRootButton = MakeButton("AddRootButton", "Add Root", 90, false);
  auto* editRootButton = MakeButton("EditRootButton", "Edit Root", 90, false);
  auto* toggleRootButton = MakeButton("ToggleRootButton", "Enable/Disable", 118, false);
  auto* removeRootButton = MakeButton("RemoveRootButton", "Remove Root", 100, false);
  for (QPushButton* b : {addRootButton, editRootButton, toggleRootButton, removeRootButton}) rootTop->addWidget(b);
  rootTop->addStretch(1);
  auto* rootBottom = new QHBoxLayout;
  rootBottom->setSpacing(8);
  auto* scanButton = MakeButton("ScanButton", "Refresh Now", 112, true);
  auto* runtimeStartButton = MakeButton("RuntimeStartButton", "Start Runtime", 108, false);
  auto* runtimeStopButton = MakeButton("RuntimeStopButton", "Stop Runtime", 104, false);
  auto* refreshRootsButton = MakeButton("RefreshRootsButton", "Reload Roots", 108, false);
  rootBottom->addWidget(scanButton);
  rootBottom->addStretch(1);
  rootBottom->addWidget(runtimeStartButton);
  rootBottom->addWidget(runtimeStopButton);
  rootBottom->addWidget(refreshRootsButton);
  rootsLayout->addLayout(rootTop);
  rootsLayout->addSpacing(10);
  rootsLayout->addLayout(rootBottom);
  FRootListBox = new QListWidget;
  FRootListBox->setObjectName("FRootListBox");
  rootsLayout->addWidget(FRootListBox, 1);
  tabSplit->addWidget(leftLibrary);

  auto* rightLibrary = Surface("RightLibraryPanel");
  auto* pathsLayout = new QVBoxLayout(rightLibrary);
  pathsLayout->setContentsMargins(12, 12, 12, 12);
  pathsLayout->addWidget(MakeLabel("MetaHeaderLabel", "Manual Metadata Editing", "#333333", 12, true));
  auto* pathsLabel = MakeLabel(
      "PathsLabel",
      "Add files or folders here when you want to edit metadata directly instead of searching first.", "#616161");
  pathsLabel->setWordWrap(true);
  pathsLayout->addWidget(pathsLabel);
  auto* pathButtons = new QHBoxLayout;
  pathButtons->setSpacing(8);
  pathButtons->addStretch(1);
  auto* addFilesButton = MakeButton("AddFilesButton", "Add Files", 92, false);
  auto* addFolderButton = MakeButton("AddFolderButton", "Add Folder", 100, false);
  auto* clearButton = MakeButton("ClearButton", "Clear", 80, false);
  auto* editButton = MakeButton("EditButton", "Edit Metadata", 120, true);
  for (QPushButton* b : {addFilesButton, addFolderButton, clearButton, editButton}) pathButtons->addWidget(b);
  pathsLayout->addLayout(pathButtons);
  FPathsMemo = new QPlainTextEdit;
  FPathsMemo->setObjectName("FPathsMemo");
  // The memo takes one path to a line. Without wrapping, a long path stays on one visible line and
  // cannot be mistaken for two.
  FPathsMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  pathsLayout->addWidget(FPathsMemo, 1);
  tabSplit->addWidget(rightLibrary);
  tabSplit->setSizes({680, 400});
  auto* tabWrap = new QHBoxLayout;
  tabWrap->setContentsMargins(8, 8, 8, 8);
  tabWrap->addWidget(tabSplit);
  libraryLayout->addLayout(tabWrap);
  FPageControl->addTab(FLibraryTab, Pick("Library", "Settings"));

  FBodyStatusLabel = MakeLabel(
      "FBodyStatusLabel",
      kOrdane ? "Tip: Enter searches, Down Arrow moves into results, and F1 in Tarvon still documents the main keyboard flow."
              : "",
      "#616161");
  FBodyStatusLabel->setVisible(kOrdane);
  FBodyStatusLabel->setContentsMargins(14, 0, 14, 4);
  outer->addWidget(FBodyStatusLabel);
  FStatusLabel = MakeLabel("FStatusLabel", Pick("Starting OrdaneDesk...", "Starting SorvaneDesk..."), "#444444");
  FStatusLabel->setContentsMargins(14, 0, 14, 8);
  // A long status (a search's notes, a 255-byte path) wraps within the
  // window rather than widening it past the screen.
  FStatusLabel->setWordWrap(true);
  FStatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  outer->addWidget(FStatusLabel);

  // The timer is set up here but not started, and closeEvent stops it. While it runs it ticks
  // every 1.5 seconds.
  FScanTimer = new QTimer(this);
  FScanTimer->setInterval(1500);
  connect(FScanTimer, &QTimer::timeout, this, [this] { HandleScanTimer(); });
  FStartupTimer = new QTimer(this);
  FStartupTimer->setInterval(1);
  // Fires once for each start, and not before the event loop runs, so the start-up handler never
  // runs inside BuildUI.
  FStartupTimer->setSingleShot(true);
  connect(FStartupTimer, &QTimer::timeout, this, [this] { HandleStartupTimer(); });

  // Ties a button to a parameterless member function and runs it through Guarded. The handler
  // pointer is captured by value because it is a local of this lambda, while the connection lasts
  // as long as the button. A handler with a parameter or a result does not fit this signature and
  // needs its own connect.
  auto on = [this](QPushButton* button, void (TFileSearchMainForm::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };
  on(searchButton, &TFileSearchMainForm::HandleSearch);
  on(refreshButton, &TFileSearchMainForm::HandleRefreshStatus);
  on(FIndexBasePathButton, &TFileSearchMainForm::HandleIndexBasePath);
  on(editMetadataButton, &TFileSearchMainForm::HandleEditSelectedResultMetadata);
  on(openAllButton, &TFileSearchMainForm::HandleOpenAllResultsInTarvon);
  on(openSelectedButton, &TFileSearchMainForm::HandleOpenSelectedResult);
  on(addRootButton, &TFileSearchMainForm::HandleAddRoot);
  on(editRootButton, &TFileSearchMainForm::HandleEditRoot);
  on(toggleRootButton, &TFileSearchMainForm::HandleToggleRoot);
  on(removeRootButton, &TFileSearchMainForm::HandleRemoveRoot);
  on(scanButton, &TFileSearchMainForm::HandleScan);
  on(runtimeStartButton, &TFileSearchMainForm::HandleStartRuntime);
  on(runtimeStopButton, &TFileSearchMainForm::HandleStopRuntime);
  on(refreshRootsButton, &TFileSearchMainForm::LoadRootsFromHost);
  on(editButton, &TFileSearchMainForm::HandleEditMetadata);
  connect(addFilesButton, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      // A cancelled dialog gives an empty list, so nothing is added. Chosen files go after the
      // lines already there, and a path picked twice appears twice.
      for (const QString& file : QFileDialog::getOpenFileNames(this, "Add Files")) FPathsMemo->appendPlainText(file);
    });
  });
  connect(addFolderButton, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      const QString folder = QFileDialog::getExistingDirectory(this, "Add Folder");
      // Cancelling returns an empty string, which would otherwise add a blank line to the paths.
      if (!folder.isEmpty()) FPathsMemo->appendPlainText(folder);
    });
  });
  connect(clearButton, &QPushButton::clicked, this, [this] { FPathsMemo->clear(); });
  // clicked is emitted for the user's action and not for setChecked, so code can set the box to
  // match the stored setting without running the handler.
  connect(FKeepRuntimeRunningInBackgroundCheckBox, &QCheckBox::clicked, this,
          [this] { Guarded([this] { HandleKeepRuntimeRunningInBackgroundChange(); }); });
  for (QLineEdit* box : {FNameSearchBox, FContentSearchBox}) {
    // textChanged also fires when code sets a different text, not just on typing, so
    // UpdateSearchContext must not itself keep changing these boxes or it would call itself again.
    connect(box, &QLineEdit::textChanged, this, [this] { Guarded([this] { UpdateSearchContext(); }); });
    box->installEventFilter(this);
  }
  // The row number is not passed on, so the handler has to ask the list. The signal also comes
  // when the list is emptied, with row -1, and the handler must cope with having no current row.
  connect(FResultsListBox, &QListWidget::currentRowChanged, this,
          [this] { Guarded([this] { HandleResultSelectionChange(); }); });
  // A double click takes the same path as the "Open" button, so a change to that handler affects
  // both.
  connect(FResultsListBox, &QListWidget::itemDoubleClicked, this,
          [this] { Guarded([this] { HandleOpenSelectedResult(); }); });
}

// Handlers started by Qt signals go through here because an exception must not escape into Qt's
// event loop. RunGuarded passes the message to the error box, which is titled with the window's
// current title.
void TFileSearchMainForm::Guarded(const std::function<void()>& handler) {
  RunGuarded(handler, [this](const std::string& message) { ShowErrorBox(windowTitle().toStdString(), message); });
}

void TFileSearchMainForm::ShowErrorBox(const std::string& title, const std::string& message) {
  ShowDeskMessage(this, TDeskMessageKind::Error, title, message);
}

// The tool tip repeats the text, so a status that does not fit in the window can still be read in
// full.
void TFileSearchMainForm::SetStatus(const std::string& text) {
  FStatusLabel->setText(Q(text));
  FStatusLabel->setToolTip(Q(text));
}
void TFileSearchMainForm::SetSummary(const std::string& text) { FSearchSummaryLabel->setText(Q(text)); }
// Trimmed, so a box holding nothing but blanks counts as empty. This suits typed search text;
// BasePath below is deliberately handed on as it is.
std::string TFileSearchMainForm::NameText() const { return Trim(S(FNameSearchBox->text())); }
std::string TFileSearchMainForm::ContentText() const { return Trim(S(FContentSearchBox->text())); }
// The scope is the folder the launching program was showing: a name read
// from the disk, so its blanks are its own.
std::string TFileSearchMainForm::BasePath() const { return FStartupRequest.BasePath; }

// The flow is created on first use and then kept, so the returned reference stays good while the
// window owns it. The other two accessors work the same way. The test and the creation are not
// locked, so the first call must not come from two threads at once.
TUiIndexingFlow& TFileSearchMainForm::IndexingFlow() {
  if (!FIndexingFlow) FIndexingFlow = std::make_unique<TUiIndexingFlow>();
  return *FIndexingFlow;
}
// Until the first call FSearchFlow is null, which is why the closing code tests the member before
// Cancel. Calling this accessor there would create a flow just to cancel it.
TUiSearchFlow& TFileSearchMainForm::SearchFlow() {
  if (!FSearchFlow) FSearchFlow = std::make_unique<TUiSearchFlow>();
  return *FSearchFlow;
}
// The metadata flow is not cancelled by closeEvent or the destructor's own code; it ends when its
// owning pointer is destroyed with the window.
TUiMetadataFlow& TFileSearchMainForm::MetadataFlow() {
  if (!FMetadataFlow) FMetadataFlow = std::make_unique<TUiMetadataFlow>();
  return *FMetadataFlow;
}

}  // namespace tarvon::fs
