/*
 * Shows the saved versions of the pane's selection, compares and restores them, and follows the
 * auto-versioning runtime. The data comes in a chain: the selection gives histories, the chosen
 * history its versions, the chosen version its details and targets. Each step is a background load
 * whose completion handler fills the widgets and, for the first two, starts the next load. Every
 * kind of load has its own token, nonzero while it runs, so that one kind never runs twice at
 * once. Runtime status and events load apart from this chain and repeat on a timer while the
 * runtime is active.
 */
#include "PaneVersionsTab.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/PathFields.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "platform/BackgroundRun.h"
#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/integrations/TarvonCompanionTools.h"
#include "tarvon3/integrations/TarvonRestoreDialog.h"
#include "tarvon3/integrations/TarvonTrackedSetDialog.h"
#include "tarvon3/integrations/TarvonVersioningIntegration.h"
#include "tarvon3/integrations/TarvonVorrelWorkerClient.h"
#include "versioning/ui/VrUiText.h"

namespace tarvon::t3 {

using namespace vrui;
using platform::RunInBackground;

namespace {

QPlainTextEdit* NewReadOnlyMemo(QWidget* parent, const char* text) {
  QPlainTextEdit* memo = NewMemo(parent, true, false, text);
  memo->setFont(QFont("Consolas"));
  StyleMemo(memo);
  return memo;
}

// The pair "\r\n" is replaced first, so that it gives one separator and leaves no stray "\r":
// "a\r\nb\nc" becomes "a | b | c".
std::string ReplaceLineBreaks(const std::string& text) {
  return ReplaceAll(ReplaceAll(text, "\r\n", " | "), "\n", " | ");
}

// Lays its widgets out in rows from the right, each at its own size hint,
// starting a new row when the next one does not fit: in a narrow pane the
// buttons wrap instead of squeezing their captions.
class TWrappingRowLayout : public QLayout {
public:
  explicit TWrappingRowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  // The layout owns its items and deletes them here; the widgets they wrap belong to their parent
  // widget and are not deleted with them.
  ~TWrappingRowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { FItems.push_back(item); }
  int count() const override { return static_cast<int>(FItems.size()); }
  // Qt walks a layout by raising the index until it gets null, so an index out of range must give
  // null and not fail.
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < count() ? FItems[static_cast<std::size_t>(index)] : nullptr;
  }
  // Ownership of the item passes to the caller, and the items after it move down by one. That is
  // why the destructor can take index 0 until nothing is left.
  QLayoutItem* takeAt(int index) override {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = FItems[static_cast<std::size_t>(index)];
    FItems.erase(FItems.begin() + index);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  // The height depends on how many rows the width allows. Without this answer the parent layout
  // would not ask heightForWidth and would reserve no room for wrapped rows.
  bool hasHeightForWidth() const override { return true; }
  // A dry run of the same arrangement that setGeometry uses, so the height promised to the parent
  // matches the rows later placed.
  int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
  }
  QSize sizeHint() const override { return minimumSize(); }
  // The width is that of the widest single item, not the sum, which lets the parent shrink the row
  // until each button stands alone. The extra height for wrapped rows comes from heightForWidth,
  // not from here.
  QSize minimumSize() const override {
    QSize size;
    for (QLayoutItem* item : FItems) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
  }

private:
  // Places the items (when place is true) and returns the height used.
  int Arrange(const QRect& rect, bool place) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    // A negative spacing is Qt's way of saying that none was set; the style's smallest space is
    // used then.
    const int gap = spacing() < 0 ? UI_SPACE_1 : spacing();
    // right is the exclusive edge of the free space in the row. QRect::right() is left + width -
    // 1, hence the + 1: an area 300 wide starting at 0 gives 300.
    int right = area.right() + 1, top = area.top(), rowHeight = 0;
    for (QLayoutItem* item : FItems) {
      // Items of hidden widgets count as empty and take neither space nor a gap.
      if (item->isEmpty()) continue;
      // An item wider than the whole area is cut to the area's width, so that it still fits in a
      // row of its own.
      const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), item->sizeHint().height()));
      // Example with an area 300 wide, a gap of 4 and widths 110, 130 and 96: the first goes to x
      // = 190, the second to 186 - 130 = 56, which leaves 52. The third does not fit and starts a
      // new row at x = 204. The rowHeight test keeps an empty row from being skipped.
      if (right - hint.width() < area.left() && rowHeight > 0) {
        top += rowHeight + gap;
        right = area.right() + 1;
        rowHeight = 0;
      }
      if (place) item->setGeometry(QRect(QPoint(right - hint.width(), top), hint));
      right -= hint.width() + gap;
      rowHeight = std::max(rowHeight, hint.height());
    }
    // Measured from the top of rect, not of the area: top already contains the upper margin, and
    // the lower one is added here.
    return top + rowHeight - rect.top() + m.bottom();
  }
  std::vector<QLayoutItem*> FItems;
};

}  // namespace

// What a history load hands from the worker to the tab. A failure leaves Response empty and puts
// its text in ErrorMessage, so the completion handler looks at ErrorMessage first.
struct TPaneVersionsTab::THistoryResult {
  std::optional<vr::TVrSelectionResolveResponse> Response;
  std::string ErrorMessage;
};

// HistoryId repeats the id that was asked for, so that the answer can be compared with the history
// selected when it arrives.
struct TPaneVersionsTab::TSnapshotsResult {
  std::int64_t HistoryId = 0;
  std::optional<vr::TVrVersionListResponse> Response;
  std::string ErrorMessage;
};

// SnapshotId serves the same comparison as the history id above. The response sits behind a
// pointer, so the tab can take it over by moving the pointer without copying the details.
struct TPaneVersionsTab::TDetailsResult {
  std::int64_t SnapshotId = 0;
  std::unique_ptr<vr::TVrVersionDetailsResponse> Response;
  std::string ErrorMessage;
};

// ResetEvents carries the request's wish to the completion handler, which then clears the event
// memo instead of appending to it.
struct TPaneVersionsTab::TRuntimeResult {
  bool ResetEvents = false;
  std::optional<vr::TVrRuntimeStatusResponse> Status;
  std::optional<vr::TVrRuntimeEventsResponse> Events;
  std::string ErrorMessage;
};

// The dialogs are called through function members, which get their standard versions here and can
// be replaced after construction. OnShowError gets none, so Guard falls back to a message box
// while it is unset.
TPaneVersionsTab::TPaneVersionsTab(TPaneHooks hooks, QWidget* parent) : QWidget(parent), FHooks(std::move(hooks)) {
  OnShowTrackedSetManager = [this](const std::vector<std::string>& seeds) { ShowTrackedSetManagerDialog(this, seeds); };
  OnShowCredentialProfileManager = [this] { ShowCredentialProfileManagerDialog(this); };
  OnShowRestore = [this](const vr::TVrVersionDetailsResponse& details, const std::string& root) {
    ShowRestoreDialog(this, details, root);
  };
  OnConfirmChooseLivePath = [this](const std::string& captured) {
    return ShowMessageBox(this, QMessageBox::Question, "Compare Snapshot",
                          "The original live path for this snapshot target is no longer available.\n"
                          "Captured path: " +
                              captured +
                              "\n\nChoose the current file or folder location to compare against the snapshot.",
                          QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  };
  // A file dialog gives a path as text: a name that is not UTF-8 is found
  // again among its folder's byte names.
  OnChooseFolder = [this](const std::string& title, const std::string& start) {
    return PathFromDisplayText(QFileDialog::getExistingDirectory(this, Q(title), PathDisplayText(start)));
  };
  OnChooseFile = [this](const std::string& title, const std::string& start) {
    return PathFromDisplayText(QFileDialog::getOpenFileName(this, Q(title), PathDisplayText(start)));
  };
  BuildVersionHistoryTab();
}

TPaneVersionsTab::~TPaneVersionsTab() = default;  // running loads finish in the worker and are dropped

// Button clicks and list selection changes, as well as load completions, run through here. A
// handler can therefore throw an EError with a sentence for the person, and it ends up as a
// message instead of leaving a Qt slot.
void TPaneVersionsTab::Guard(const std::function<void()>& fn) {
  RunGuarded(fn, [this](const std::string& message) {
    if (OnShowError) OnShowError(message);
    else
      ShowMessageBox(this, QMessageBox::Critical, "Tarvon3", message);
  });
}

// Builds the widgets once, from the constructor. The lists, memos, status label and timer made
// here are used by the other methods without null checks, so none of those may run earlier.
void TPaneVersionsTab::BuildVersionHistoryTab() {
  StyleTabSheet(this);
  // Below the tab's smallest readable size the content scrolls: squeezed
  // further, fixed rows would be drawn over one another.
  auto* scroll = new QScrollArea(this);
  // Lets the content grow with the viewport; scroll bars appear only when the viewport is smaller
  // than the content's minimum size.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  StyleTabSheet(content);
  auto* root = new QVBoxLayout(content);
  root->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, UI_SPACE_1);
  root->setSpacing(UI_SPACE_1);

  // The status line has a row of its own and wraps; the buttons below it
  // wrap into more rows in a narrow pane, so no caption is ever clipped. The
  // panel stays out of the scrolling body: it is laid out in the pane's own
  // width, never in the body's, which may be wider.
  auto* tools = new QWidget(this);
  StyleToolbarPanel(tools);
  auto* toolColumn = new QVBoxLayout(tools);
  toolColumn->setContentsMargins(UI_SPACE_2, UI_SPACE_1, UI_SPACE_1, UI_SPACE_1);
  toolColumn->setSpacing(UI_SPACE_1);
  FVersionStatusLabel = new QLabel("Versions not loaded yet.", tools);
  FVersionStatusLabel->setWordWrap(true);
  StyleMutedLabel(FVersionStatusLabel);
  toolColumn->addWidget(FVersionStatusLabel);
  auto* buttonRow = new QWidget(tools);
  auto* toolRow = new TWrappingRowLayout(buttonRow);
  toolRow->setSpacing(UI_SPACE_1);
  toolColumn->addWidget(buttonRow);
  auto addButton = [this](QWidget* parent, QLayout* row, const char* caption, int width, bool primary,
                          void (TPaneVersionsTab::*handler)()) {
    auto* button = new QPushButton(caption, parent);
    // Styled before the size hint is read, so that whatever the style changes about the size
    // counts in the minimum width.
    StyleButton(button, primary);
    // At least the given width, and never narrower than its caption.
    button->setMinimumWidth(std::max(width, button->sizeHint().width()));
    // The member pointer is copied into the slot, since the reference to addButton's parameter
    // would be dead by the time of the click.
    connect(button, &QPushButton::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    row->addWidget(button);
    return button;
  };
  // Right-aligned: the first button made sits rightmost.
  FVersionRefreshButton =
      addButton(buttonRow, toolRow, "Refresh Versions", 110, true, &TPaneVersionsTab::HandleVersionHistoryRefresh);
  addButton(buttonRow, toolRow, "Compare Version", 130, false, &TPaneVersionsTab::HandleVersionCompareSnapshot);
  addButton(buttonRow, toolRow, "Restore...", 96, false, &TPaneVersionsTab::HandleVersionRestore);
  addButton(buttonRow, toolRow, "Manage Profiles", 138, false, &TPaneVersionsTab::HandleVersionCredentialProfiles);
  addButton(buttonRow, toolRow, "Manage Tracking", 128, false, &TPaneVersionsTab::HandleVersionTrackedSets);
  addButton(buttonRow, toolRow, "Open Version Manager", 126, false, &TPaneVersionsTab::HandleVersionHistoryOpenUi);
  auto* toolsRow = new QVBoxLayout();
  toolsRow->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, 0);
  toolsRow->addWidget(tools);
  // The scroll area was added to outer first, so the tools go in at index 0 to stand above it.
  outer->insertLayout(0, toolsRow);

  auto* body = new QHBoxLayout();
  body->setSpacing(UI_SPACE_2);
  root->addLayout(body, 1);
  // Makes one captioned list of fixed width and stores the list through the reference. The
  // returned panel lets the caller hide the caption and the list together, which only the
  // histories column needs.
  auto column = [this, body](const char* caption, int width, QListWidget*& list) {
    auto* panel = new QWidget(this);
    panel->setFixedWidth(width);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(caption, panel);
    StyleBodyLabel(label);
    list = new QListWidget(panel);
    layout->addWidget(label);
    layout->addWidget(list, 1);
    // Adding the panel to the body also gives it the scrolled content as its parent, so it scrolls
    // with the rest although it was made with the tab as parent.
    body->addWidget(panel);
    return panel;
  };
  FVersionSetsColumn = column("Histories", 210, FVersionSetListBox);
  column("Versions", 260, FVersionSnapshotListBox);
  // Fires for changes made by code as well as by the person; the binding flags tell the two apart.
  connect(FVersionSetListBox, &QListWidget::currentRowChanged, this,
          [this] { Guard([&] { HandleVersionSetSelectionChange(); }); });
  connect(FVersionSnapshotListBox, &QListWidget::currentRowChanged, this,
          [this] { Guard([&] { HandleVersionSnapshotSelectionChange(); }); });

  auto* details = new QWidget(this);
  auto* detailsLayout = new QVBoxLayout(details);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  auto* detailsLabel = new QLabel("Details", details);
  StyleBodyLabel(detailsLabel);
  FVersionDetailsMemo =
      NewReadOnlyMemo(details, "Choose Refresh Versions to browse saved versions for the current selection.");
  FVersionDetailsMemo->setMinimumHeight(96);
  auto* targetLabel = new QLabel("Compare Against", details);
  StyleBodyLabel(targetLabel);
  FVersionTargetCombo = new QComboBox(details);
  // This also fires while the combo is cleared and filled by the Bind methods. They and their
  // callers must write their own status text afterwards, because marking the view stale overwrites
  // it.
  connect(FVersionTargetCombo, &QComboBox::currentIndexChanged, this, [this] { MarkVersionHistoryDirty(); });
  detailsLayout->addWidget(detailsLabel);
  detailsLayout->addWidget(FVersionDetailsMemo, 3);
  detailsLayout->addWidget(targetLabel);
  detailsLayout->addWidget(FVersionTargetCombo);
  detailsLayout->addSpacing(UI_SPACE_2);

  auto* runtime = new QWidget(details);
  auto* runtimeLayout = new QVBoxLayout(runtime);
  runtimeLayout->setContentsMargins(0, 0, 0, 0);
  auto* runtimeLabel = new QLabel("Auto-Versioning Runtime", runtime);
  StyleBodyLabel(runtimeLabel);
  // These buttons wrap too: in one fixed row they would make the body wider
  // than a narrow pane.
  auto* runtimeTools = new QWidget(runtime);
  runtimeTools->setMinimumHeight(38);
  StyleToolbarPanel(runtimeTools);
  auto* runtimeRow = new TWrappingRowLayout(runtimeTools);
  runtimeRow->setContentsMargins(UI_SPACE_1, UI_SPACE_1, UI_SPACE_1, UI_SPACE_1);
  runtimeRow->setSpacing(UI_SPACE_1);
  addButton(runtimeTools, runtimeRow, "Start RT", 84, false, &TPaneVersionsTab::HandleVersionRuntimeStart);
  addButton(runtimeTools, runtimeRow, "Stop RT", 84, false, &TPaneVersionsTab::HandleVersionRuntimeStop);
  addButton(runtimeTools, runtimeRow, "Refresh RT", 110, true, &TPaneVersionsTab::HandleVersionRuntimeRefresh);
  FVersionRuntimeStatusMemo = NewReadOnlyMemo(runtime, "Auto-versioning runtime status not loaded yet.");
  FVersionRuntimeStatusMemo->setMinimumHeight(72);
  FVersionRuntimeEventsMemo = NewReadOnlyMemo(runtime, "Auto-versioning activity not loaded yet.");
  runtimeLayout->addWidget(runtimeLabel);
  runtimeLayout->addWidget(runtimeTools);
  FVersionRuntimeEventsMemo->setMinimumHeight(72);
  runtimeLayout->addWidget(FVersionRuntimeStatusMemo, 1);
  runtimeLayout->addWidget(FVersionRuntimeEventsMemo, 2);
  detailsLayout->addWidget(runtime, 4);
  body->addWidget(details, 1);
  scroll->setWidget(content);
  // No history is bound yet, so this hides the histories column from the start.
  UpdateVersionHistoryLayout();

  // The timer is only prepared here. It starts when a runtime refresh reports an active runtime in
  // a showing pane.
  FVersionRuntimePollTimer = new QTimer(this);
  FVersionRuntimePollTimer->setInterval(4000);
  connect(FVersionRuntimePollTimer, &QTimer::timeout, this, [this] { HandleVersionRuntimePoll(); });
}

// State ----------------------------------------------------------------------

void TPaneVersionsTab::SetStatus(const std::string& text) { FVersionStatusLabel->setText(Q(text)); }

// Changes the flag and the status line only; the lists and details stay on screen until the next
// refresh.
void TPaneVersionsTab::MarkVersionHistoryDirty() {
  FVersionHistoryDirty = true;
  SetStatus("Version view may be stale. Refresh to browse the current selection.");
}

// Rows of the list and elements of FVersionSets run in the same order, so the row is the index.
// The range check covers no selection (row -1) and a list whose vector is already cleared; both
// give 0, which callers treat as no history.
std::int64_t TPaneVersionsTab::CurrentHistoryId() const {
  const int row = FVersionSetListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FVersionSets.size()) ? FVersionSets[row].Id : 0;
}

std::int64_t TPaneVersionsTab::CurrentHistorySnapshotId() const {
  const int row = FVersionSnapshotListBox->currentRow();
  return row >= 0 && row < static_cast<int>(FVersionSnapshots.size()) ? FVersionSnapshots[row].Id : 0;
}

// Gives -1 and not 0 for no target, because 0 is a valid index. The combo's rows follow the order
// of Targets in the loaded details, so without details no row means anything.
int TPaneVersionsTab::CurrentVersionTargetIndex() const {
  const int row = FVersionTargetCombo->currentIndex();
  return FVersionSnapshotDetails && row >= 0 && row < static_cast<int>(FVersionSnapshotDetails->Targets.size()) ? row
                                                                                                                : -1;
}

bool TPaneVersionsTab::AnyLoadInFlight() const {
  return FVersionHistoryThread || FVersionSnapshotsThread || FVersionSnapshotDetailsThread ||
         FVersionRuntimeRefreshThread;
}

bool TPaneVersionsTab::RuntimePollActive() const { return FVersionRuntimePollTimer->isActive(); }

// With one history there is nothing to choose, so its column gives way to the versions and
// details.
void TPaneVersionsTab::UpdateVersionHistoryLayout() { FVersionSetsColumn->setVisible(FVersionSets.size() > 1); }

// Made on first use and kept for the Start and Stop buttons. The background refreshes do not share
// it; each makes its own flow in the worker.
TTarvonVersionRuntimeFlow& TPaneVersionsTab::RuntimeFlow() {
  if (!FVersionRuntimeFlow) FVersionRuntimeFlow = std::make_unique<TTarvonVersionRuntimeFlow>();
  return *FVersionRuntimeFlow;
}

// A hidden tab does not poll. On activation the timer is not started directly: the runtime refresh
// does so in its completion handler, once it knows that the runtime is active.
void TPaneVersionsTab::HandleTabActivation(bool active) {
  if (!active) {
    FVersionRuntimePollTimer->stop();
    return;
  }
  if (FVersionHistoryDirty) RefreshEmbeddedVersionHistory();
  RefreshEmbeddedVersionRuntime(false);
}

void TPaneVersionsTab::HandleVersionSetSelectionChange() {
  // Binding fills the list and sets its row itself. Without this check that would start a load
  // from inside the binding, while the completion handler starts the same load right after it.
  if (FVersionBindingSets) return;
  if (CurrentHistoryId() >= 1) BeginEmbeddedVersionSnapshotsLoad();
}

void TPaneVersionsTab::HandleVersionSnapshotSelectionChange() {
  // Set while the versions list is filled; the details load for its first row is started by the
  // completion handler.
  if (FVersionBindingSnapshots) return;
  if (CurrentHistorySnapshotId() >= 1) BeginEmbeddedVersionSnapshotDetailsLoad();
}

// Starting loads --------------------------------------------------------------
// Each thread makes its own flow (and worker client) from the companion
// folder as it is now; it reads nothing of the tab.

void TPaneVersionsTab::BeginEmbeddedVersionHistoryRefresh() {
  if (FVersionHistoryThread) return;
  SetStatus("Loading version history in the background...");
  FVersionDetailsMemo->setPlainText("Loading version history...");
  // Serials come from one counter shared by all kinds of load, so no two loads have the same one.
  // With the counter at 4 this load is 5, and only an answer carrying 5 is accepted for it.
  const int serial = FVersionHistoryThread = ++FThreadSerial;
  // The capture initialisers are evaluated here, before the worker starts. The worker thus has its
  // own copies of the selection, path and folder, and a later change in the pane does not reach
  // it.
  RunInBackground<THistoryResult>(
      this,
      [entries = FHooks.SelectedEntries(), path = FHooks.CurrentPath(),
       dir = CompanionProgramDir()](THistoryResult& result) {
        // An exception must not leave the worker, so its message travels in the result and is
        // shown by the completion handler.
        RunGuarded([&] { result.Response = TTarvonVersionHistoryFlow(dir).ResolveSelectionHistory(entries, path); },
                   [&](const std::string& message) { result.ErrorMessage = message; });
      },
      [this, serial](const THistoryResult& result) {
        Guard([&] { NotifyEmbeddedVersionHistoryCompleted(serial, result); });
      });
}

void TPaneVersionsTab::BeginEmbeddedVersionSnapshotsLoad() {
  const std::int64_t historyId = CurrentHistoryId();
  // A choice made while a versions load runs starts nothing here. It is not lost: the completion
  // handler sees that the ids differ and loads the history selected by then.
  if (historyId <= 0 || FVersionSnapshotsThread) return;
  SetStatus("Loading versions in the background...");
  FVersionDetailsMemo->setPlainText("Loading versions...");
  const int serial = FVersionSnapshotsThread = ++FThreadSerial;
  RunInBackground<TSnapshotsResult>(
      this,
      [historyId, dir = CompanionProgramDir()](TSnapshotsResult& result) {
        result.HistoryId = historyId;
        RunGuarded([&] { result.Response = TTarvonVersionHistoryFlow(dir).LoadSnapshots(historyId); },
                   [&](const std::string& message) { result.ErrorMessage = message; });
      },
      [this, serial](const TSnapshotsResult& result) {
        Guard([&] { NotifyEmbeddedVersionSnapshotsCompleted(serial, result); });
      });
}

void TPaneVersionsTab::BeginEmbeddedVersionSnapshotDetailsLoad() {
  const std::int64_t snapshotId = CurrentHistorySnapshotId();
  // As with the versions list, a row chosen during a running load is picked up when that load
  // completes.
  if (snapshotId <= 0 || FVersionSnapshotDetailsThread) return;
  SetStatus("Loading version details in the background...");
  FVersionDetailsMemo->setPlainText("Loading version details...");
  const int serial = FVersionSnapshotDetailsThread = ++FThreadSerial;
  RunInBackground<TDetailsResult>(
      this,
      [snapshotId, dir = CompanionProgramDir()](TDetailsResult& result) {
        result.SnapshotId = snapshotId;
        RunGuarded(
            [&] {
              result.Response = std::make_unique<vr::TVrVersionDetailsResponse>(
                  TTarvonVersionHistoryFlow(dir).LoadSnapshotDetails(snapshotId));
            },
            [&](const std::string& message) { result.ErrorMessage = message; });
      },
      [this, serial](const TDetailsResult& result) {
        // The tab takes the answer over; the thread's copy is not used again.
        Guard([&] { NotifyEmbeddedVersionSnapshotDetailsCompleted(serial, const_cast<TDetailsResult&>(result)); });
      });
}

void TPaneVersionsTab::RefreshEmbeddedVersionRuntime(bool resetEvents) {
  BeginEmbeddedVersionRuntimeRefresh(resetEvents, "Refreshing version runtime in the background...");
}

// Shared by activation, the buttons and the timer, which differ only in the reset flag and the
// status text. When a refresh is already running the call does nothing, not even to the status
// line, so slow answers do not pile up polls.
void TPaneVersionsTab::BeginEmbeddedVersionRuntimeRefresh(bool resetEvents, const std::string& statusText) {
  if (FVersionRuntimeRefreshThread) return;
  SetStatus(statusText);
  const int serial = FVersionRuntimeRefreshThread = ++FThreadSerial;
  RunInBackground<TRuntimeResult>(
      this,
      [resetEvents, cursor = FVersionRuntimeEventCursor, dir = CompanionProgramDir()](TRuntimeResult& result) {
        result.ResetEvents = resetEvents;
        RunGuarded(
            [&] {
              TTarvonVersionRuntimeFlow flow(dir);
              result.Status = flow.LoadRuntimeStatus();
              // A reset asks from 0 instead of the stored cursor, so the events are read from the
              // beginning; otherwise only those after the last one rendered are wanted.
              result.Events = flow.LoadRuntimeEvents(resetEvents ? 0 : cursor, 100);
            },
            [&](const std::string& message) { result.ErrorMessage = message; });
      },
      [this, serial](const TRuntimeResult& result) {
        Guard([&] { NotifyEmbeddedVersionRuntimeCompleted(serial, result); });
      });
}

void TPaneVersionsTab::HandleVersionRuntimePoll() {
  // The timer keeps running while the pane is not showing; the tick is merely skipped, and polling
  // goes on once the pane shows again.
  if (!FHooks.IsShowing()) return;
  RunGuarded([&] { BeginEmbeddedVersionRuntimeRefresh(false, "Polling version runtime in the background..."); },
             [this](const std::string& message) {
               // A failed poll is written into the event memo and ends the polling, so that a
               // lasting fault does not open a message box every four seconds.
               FVersionRuntimePollTimer->stop();
               AppendLine(FVersionRuntimeEventsMemo, "Runtime poll failed: " + message);
             });
}

// Taking results ----------------------------------------------------------------

void TPaneVersionsTab::NotifyEmbeddedVersionHistoryCompleted(int thread, const THistoryResult& result) {
  // The token holds the serial of the load that is awaited; an answer with another serial changes
  // nothing.
  if (thread != FVersionHistoryThread) return;
  FVersionHistoryThread = 0;
  // On an error the lists keep what they showed before, and the stale flag is left as it was.
  if (!result.ErrorMessage.empty()) {
    const std::string text = "Could not load version history: " + result.ErrorMessage;
    SetStatus(text);
    FVersionDetailsMemo->setPlainText(Q(text));
    return;
  }
  if (!result.Response) return;
  BindVersionHistorySelection(*result.Response);
  // Must follow the binding, which marks the view stale both directly and through the target
  // combo. The status text below follows it for the same reason.
  FVersionHistoryDirty = false;
  SetStatus(result.Response->Message);
  // The row was set while the binding flag suppressed its signal, so the versions load is started
  // here. If one is still running for an earlier history, the call does nothing, and that load's
  // completion handler makes up for it.
  if (result.Response->Success && CurrentHistoryId() > 0) BeginEmbeddedVersionSnapshotsLoad();
}

void TPaneVersionsTab::NotifyEmbeddedVersionSnapshotsCompleted(int thread, const TSnapshotsResult& result) {
  if (thread != FVersionSnapshotsThread) return;
  // Cleared before anything else: the load for a newer selection started further down would return
  // at once while the token is still set.
  FVersionSnapshotsThread = 0;
  if (!result.ErrorMessage.empty()) {
    const std::string text = "Could not load versions: " + result.ErrorMessage;
    SetStatus(text);
    FVersionDetailsMemo->setPlainText(Q(text));
    return;
  }
  // Example: versions of history 7 are loading when the person chooses history 9. The answer
  // carries 7, the selection says 9, so the answer is dropped and a load for 9 begins. If no
  // history is selected any more, nothing follows.
  if (CurrentHistoryId() != result.HistoryId) {
    SetStatus("Version list loaded for an older selection and was ignored.");
    if (CurrentHistoryId() > 0) BeginEmbeddedVersionSnapshotsLoad();
    return;
  }
  if (!result.Response) return;
  BindVersionSnapshots(*result.Response);
  // An empty version list leaves no current row, hence id 0, and the chain ends here.
  if (CurrentHistorySnapshotId() > 0) BeginEmbeddedVersionSnapshotDetailsLoad();
}

void TPaneVersionsTab::NotifyEmbeddedVersionSnapshotDetailsCompleted(int thread, TDetailsResult& result) {
  if (thread != FVersionSnapshotDetailsThread) return;
  FVersionSnapshotDetailsThread = 0;
  if (!result.ErrorMessage.empty()) {
    SetStatus("Could not load version details.");
    FVersionDetailsMemo->setPlainText(Q("Could not load version details: " + result.ErrorMessage));
    return;
  }
  // Showing the answer anyway would put one version's details beside another selected row, and
  // Restore and Compare would then act on the wrong version.
  if (CurrentHistorySnapshotId() != result.SnapshotId) {
    SetStatus("Version details loaded for an older selection and were ignored.");
    if (CurrentHistorySnapshotId() > 0) BeginEmbeddedVersionSnapshotDetailsLoad();
    return;
  }
  if (!result.Response) return;
  // The response moves into the tab and result.Response is null from here on.
  BindVersionSnapshotDetails(std::move(result.Response));
  SetStatus("Loaded version details.");
}

void TPaneVersionsTab::NotifyEmbeddedVersionRuntimeCompleted(int thread, const TRuntimeResult& result) {
  if (thread != FVersionRuntimeRefreshThread) return;
  FVersionRuntimeRefreshThread = 0;
  if (!result.ErrorMessage.empty()) {
    // Polling ends on an error so that the same line is not appended again and again. A later
    // refresh that succeeds and finds the runtime active starts it again.
    FVersionRuntimePollTimer->stop();
    const std::string text = "Runtime refresh failed: " + result.ErrorMessage;
    SetStatus(text);
    AppendLine(FVersionRuntimeEventsMemo, text);
    return;
  }
  if (!result.Status) return;
  RenderVersionRuntimeStatus(*result.Status);
  // A latest id below the cursor means the event log started over.
  const bool reset = result.ResetEvents || result.Status->LatestEventId < FVersionRuntimeEventCursor;
  // The reset decision above has to be made before this call, which moves the cursor. With a
  // cursor of 120 and a latest id of 3 it is a reset, and the memo is cleared before the events
  // are added.
  if (result.Events) RenderVersionRuntimeEvents(*result.Events, reset);
  // Starting a running timer begins its interval anew, so the next poll comes four seconds after
  // this answer and not after the previous tick.
  if (result.Status->IsActive && FHooks.IsShowing()) FVersionRuntimePollTimer->start();
  else FVersionRuntimePollTimer->stop();
  SetStatus("Version runtime refreshed.");
}

// Binding --------------------------------------------------------------------

namespace {
// Takes the base that the selection and details responses share. The heading and its blank line
// appear only when there are errors, so a plain answer shows just its message.
void AddEnvelopeLines(std::vector<std::string>& lines, const vr::TVrResponseEnvelope& response) {
  lines.push_back(response.Message);
  if (response.ValidationErrors.empty()) return;
  lines.insert(lines.end(), {"", "Validation errors:"});
  lines.insert(lines.end(), response.ValidationErrors.begin(), response.ValidationErrors.end());
}
}  // namespace

// Replaces the histories and drops everything that hangs on them: versions, targets and details.
// Keeping old details would let Restore and Compare work on a version that no longer belongs to
// the lists.
void TPaneVersionsTab::BindVersionHistorySelection(const vr::TVrSelectionResolveResponse& response) {
  FVersionBindingSets = true;
  FVersionSets.clear();
  FVersionSetListBox->clear();
  FVersionSnapshotListBox->clear();
  FVersionTargetCombo->clear();
  FVersionSnapshots.clear();
  FVersionSnapshotDetails.reset();
  std::vector<std::string> lines;
  AddEnvelopeLines(lines, response);
  if (!response.SelectedPaths.empty()) {
    lines.insert(lines.end(), {"", "Resolved paths:"});
    lines.insert(lines.end(), response.SelectedPaths.begin(), response.SelectedPaths.end());
  }
  SetLines(FVersionDetailsMemo, lines);
  int primaryRow = 0;
  for (const vr::TVrHistoryListItem& history : response.VersionSets) {
    // The size before push_back is the row this history is about to get: for the third history it
    // is 2. When no history has the primary id, row 0 is selected.
    if (history.Id == response.PrimaryHistoryId) primaryRow = static_cast<int>(FVersionSets.size());
    FVersionSets.push_back(history);
    FVersionSetListBox->addItem(
        Q(history.DisplayName + " [" + history.ModeName + "] versions=" + Num(history.SnapshotCount)));
  }
  if (!FVersionSets.empty()) FVersionSetListBox->setCurrentRow(primaryRow);
  // Released only after the row is set, since setting it is what emits the signal to be ignored.
  FVersionBindingSets = false;
  UpdateVersionHistoryLayout();
  MarkVersionHistoryDirty();
}

// Replaces the versions of the current history and drops the details and targets of the version
// shown before. The first version in the response's order becomes the current one; the histories
// are not touched.
void TPaneVersionsTab::BindVersionSnapshots(const vr::TVrVersionListResponse& response) {
  FVersionBindingSnapshots = true;
  FVersionSnapshots.clear();
  FVersionSnapshotListBox->clear();
  FVersionTargetCombo->clear();
  FVersionSnapshotDetails.reset();
  for (const vr::TVrSnapshotHistoryItem& version : response.Snapshots) {
    FVersionSnapshots.push_back(version);
    FVersionSnapshotListBox->addItem(
        Q(version.VersionNumber + " | " + version.TargetSummary + " | " + version.CreatedUtc));
  }
  if (!FVersionSnapshots.empty()) FVersionSnapshotListBox->setCurrentRow(0);
  FVersionBindingSnapshots = false;
  MarkVersionHistoryDirty();
}

// Takes ownership of the response and keeps it even when it reports no success; Restore and
// Compare therefore test Success and not just the pointer.
void TPaneVersionsTab::BindVersionSnapshotDetails(std::unique_ptr<vr::TVrVersionDetailsResponse> response) {
  FVersionTargetCombo->clear();
  FVersionSnapshotDetails = std::move(response);
  // Refers to the object now owned by the tab, since the parameter was emptied by the move above.
  const vr::TVrVersionDetailsResponse& d = *FVersionSnapshotDetails;
  std::vector<std::string> lines;
  AddEnvelopeLines(lines, d);
  if (d.Success) {
    lines.push_back("");
    const std::vector<std::string> details = VersionDetailsLines(d);
    lines.insert(lines.end(), details.begin(), details.end());
    // One row for every target, in order and with none left out, because the row is later used as
    // the index into Targets.
    for (const vr::TVrVersionTargetInfo& target : d.Targets) FVersionTargetCombo->addItem(Q(TargetEntry(target)));
    if (!d.Targets.empty()) FVersionTargetCombo->setCurrentIndex(0);
  }
  SetLines(FVersionDetailsMemo, lines);
  MarkVersionHistoryDirty();
}

// Writes the memo anew each time, unlike the events, which are appended. Both a finished refresh
// and the Stop button come through here.
void TPaneVersionsTab::RenderVersionRuntimeStatus(const vr::TVrRuntimeStatusResponse& s) {
  std::vector<std::string> lines{s.Message};
  lines.insert(lines.end(), s.ValidationErrors.begin(), s.ValidationErrors.end());
  lines.push_back("Active=" + TrueFalse(s.IsActive) + " StopRequested=" + TrueFalse(s.StopRequested) +
                  " Watched=" + Num(s.WatchedTrackedSetCount) + " Dirty=" + Num(s.DirtyTrackedSetCount) +
                  " Pending=" + Num(s.PendingTrackedSetCount));
  lines.insert(lines.end(), {"Watcher: " + s.WatcherKind, "Started: " + s.StartedUtc, "Updated: " + s.UpdatedUtc,
                             "Latest event id: " + Num(s.LatestEventId), "Last event: " + s.LastEventUtc,
                             "Last version: " + s.LastVersionUtc});
  if (!s.LastRuntimeError.empty()) lines.push_back("Last error: " + s.LastRuntimeError);
  for (const vr::TVrRuntimeSetState& set : s.Sets)
    lines.push_back(Num(set.TrackedSetId) + " " + set.TrackedSetName + " dirty=" + TrueFalse(set.IsDirty) +
                    " debounce=" + set.DebounceUntilUtc + " snapshot=" + set.LastVersionUtc);
  SetLines(FVersionRuntimeStatusMemo, lines);
}

// Appends the new events to the memo, so a poll adds to what is there; reset clears it first. The
// order is that of the response.
void TPaneVersionsTab::RenderVersionRuntimeEvents(const vr::TVrRuntimeEventsResponse& events, bool reset) {
  QPlainTextEdit* memo = FVersionRuntimeEventsMemo;
  if (reset) memo->clear();
  for (const std::string& error : events.ValidationErrors) AppendLine(memo, error);
  for (const vr::TVrRuntimeEventItem& e : events.Events) {
    AppendLine(memo, e.CreatedUtc + " [" + ToUpperAscii(e.Severity) + "] " + e.EventKind + ": " + e.Message);
    if (e.PathCount > 0) AppendLine(memo, "  paths=" + Num(e.PathCount));
    if (!e.PrimaryPath.empty()) AppendLine(memo, "  primary=" + e.PrimaryPath);
    if (!e.TrackedSetName.empty()) AppendLine(memo, "  set=" + Num(e.TrackedSetId) + " " + e.TrackedSetName);
    if (e.VersionId > 0) AppendLine(memo, "  version=" + Num(e.VersionId) + " number=" + e.VersionNumber);
    if (e.TargetCount > 0) AppendLine(memo, "  targets=" + Num(e.TargetCount));
    // Line breaks are turned into separators so that the details of an event take one memo line,
    // which also keeps a long text from using up the line limit below.
    if (!e.DetailsText.empty()) AppendLine(memo, "  details=" + ReplaceLineBreaks(e.DetailsText));
  }
  // The placeholder is for a reset that brought nothing. An ordinary poll without events leaves
  // the memo as it is.
  if (reset && memo->document()->isEmpty()) memo->setPlainText("No runtime activity loaded.");
  // The next refresh continues after this id; if it were not stored, every poll would append the
  // same events again.
  FVersionRuntimeEventCursor = events.NextAfterEventId;
  std::vector<std::string> lines = MemoLines(memo);
  // Keeps the newest 250 lines: with 262 lines the first 12 are erased. The limit counts lines and
  // not events, so the oldest event left can begin in the middle.
  if (lines.size() > 250) {
    lines.erase(lines.begin(), lines.end() - 250);
    SetLines(memo, lines);
  }
}

// Buttons --------------------------------------------------------------------

void TPaneVersionsTab::HandleVersionHistoryRefresh() {
  RefreshEmbeddedVersionHistory();
  // Runs as a separate load beside the history refresh; false keeps the activity already listed.
  RefreshEmbeddedVersionRuntime(false);
}

void TPaneVersionsTab::HandleVersionHistoryOpenUi() {
  TTarvonVersioningIntegration::OpenVersionHistory(FHooks.SelectedEntries(), FHooks.CurrentPath());
}

void TPaneVersionsTab::HandleVersionTrackedSets() {
  std::vector<std::string> seeds;
  for (const TFileEntry& entry : FHooks.SelectedEntries())
    if (!entry.IsParentLink) seeds.push_back(entry.FullPath);
  const std::string folder = FHooks.CurrentPath();
  // The pane's folder is the fallback when no real entry is selected. It must be an absolute path
  // that exists, so a remote location or the inside of an archive gives no seed. Trim is used for
  // the test only; the folder is passed on as it is.
  if (seeds.empty() && !Trim(folder).empty() && StartsWith(folder, "/") &&
      (FileExists(folder) || DirectoryExists(folder)))
    seeds.push_back(folder);
  OnShowTrackedSetManager(seeds);
  // The dialog does not say whether anything was changed, so the view is marked stale in any case.
  MarkVersionHistoryDirty();
}

void TPaneVersionsTab::HandleVersionCredentialProfiles() {
  OnShowCredentialProfileManager();
  MarkVersionHistoryDirty();
}

// Works on the details last loaded, not on the selected row alone, and so refuses until they have
// arrived with success.
void TPaneVersionsTab::HandleVersionRestore() {
  if (!FVersionSnapshotDetails || !FVersionSnapshotDetails->Success)
    throw EError("Load version details before restoring.");
  std::string root = FHooks.CurrentPath();  // as read: "dir " is not "dir"
  // When the pane's path is itself a file, the restore starts from the folder that holds it.
  if (FileExists(root)) root = ExtractFileDir(root);
  // The dialog gets its own copy: a load that lands while it is open replaces the tab's.
  const vr::TVrVersionDetailsResponse details = *FVersionSnapshotDetails;
  OnShowRestore(details, root);
}

void TPaneVersionsTab::HandleVersionCompareSnapshot() {
  if (!FVersionSnapshotDetails || !FVersionSnapshotDetails->Success)
    throw EError("Load version details before comparing.");
  const int index = CurrentVersionTargetIndex();
  if (index < 0) throw EError("Choose a stored target first.");
  // Both copies are made before the live path is looked up. That lookup can open dialogs, and a
  // load finishing meanwhile may replace the tab's details and leave a reference dangling.
  const vr::TVrVersionDetailsResponse details = *FVersionSnapshotDetails;
  const vr::TVrVersionTargetInfo target = details.Targets[index];
  const std::string live = ResolveSnapshotCompareLivePath(target);
  // An empty path means that the target has no captured path or that the person cancelled; neither
  // counts as an error.
  if (live.empty()) return;
  TTarvonDiffIntegration::ComparePathWithSnapshotTarget(live, target.StoredPath, &details);
}

// Tries three places in order: the path remembered from an earlier choice, the captured path, and
// then the person's choice. Returns an empty string when none of them gives a path.
std::string TPaneVersionsTab::ResolveSnapshotCompareLivePath(const vr::TVrVersionTargetInfo& target) {
  const bool folderTarget = target.SourceKind == vr::TVrSourceKind::vrskDirectory;
  // The kind must match as well: a folder that now stands where a file was captured does not count
  // as existing.
  auto exists = [folderTarget](const std::string& path) {
    return !path.empty() && (folderTarget ? DirectoryExists(path) : FileExists(path));
  };
  // A stored row's path, whose names may end in blanks: never trimmed.
  if (target.NormalizedPath.empty()) return "";
  const std::string captured = ExpandFileName(target.NormalizedPath);
  // A remembered path wins even if the captured one exists too. If the remembered one is gone, the
  // search goes on below.
  if (const std::string remembered = FindSnapshotPathRemap(FHooks.Settings(), captured); exists(remembered))
    return remembered;
  if (exists(captured)) return captured;
  if (!OnConfirmChooseLivePath(target.NormalizedPath)) return "";
  const std::string paneFolder = FHooks.CurrentPath();
  std::string picked;
  if (folderTarget) {
    // The trailing slash goes first so that the dialog opens in the parent: "/a/b/" starts in
    // "/a". The captured folder itself is known to be missing at this point.
    std::string start = ExtractFileDir(StripTrailingSlash(target.NormalizedPath));
    if (start.empty() || !DirectoryExists(start)) start = paneFolder;
    picked = OnChooseFolder("Choose current folder for snapshot compare", start);
  } else {
    std::string start = ExtractFileDir(target.NormalizedPath);
    // If neither the captured file's folder nor the pane's folder exists, for example in a remote
    // location, the dialog gets no starting folder.
    if (!DirectoryExists(start)) start = DirectoryExists(paneFolder) ? paneFolder : "";
    picked = OnChooseFile("Choose current file for snapshot compare", start);
  }
  // A cancelled dialog gives an empty path; nothing is stored then.
  if (Trim(picked).empty()) return "";
  picked = ExpandFileName(picked);
  StoreSnapshotPathRemap(FHooks.Settings(), target.NormalizedPath, picked);
  // Saved at once, before the comparison runs, so the choice is kept whatever the comparison does.
  FHooks.PersistSettings();
  return picked;
}

// Unlike the refreshes, the start request itself runs on the calling thread, and an exception from
// it skips the refresh. The cursor goes back to 0 because the activity is to be listed from the
// beginning.
void TPaneVersionsTab::HandleVersionRuntimeStart() {
  TTarvonVersionRuntimeFlow& flow = RuntimeFlow();
  FVersionRuntimeEventCursor = 0;
  FVersionRuntimeEventsMemo->setPlainText("Waiting for runtime activity...");
  flow.StartRuntime();
  BeginEmbeddedVersionRuntimeRefresh(true, "Starting version runtime in the background...");
}

void TPaneVersionsTab::HandleVersionRuntimeStop() {
  const vr::TVrRuntimeStatusResponse status = RuntimeFlow().StopRuntime();
  // The answer to the stop request is shown right away, without waiting for the background refresh
  // that follows.
  RenderVersionRuntimeStatus(status);
  BeginEmbeddedVersionRuntimeRefresh(false, "Stopping version runtime in the background...");
  // Ends the current polling. The refresh just begun answers later, and if it still reports an
  // active runtime it starts the timer again.
  FVersionRuntimePollTimer->stop();
}

}  // namespace tarvon::t3
