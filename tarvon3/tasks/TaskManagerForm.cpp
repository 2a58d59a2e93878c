/*
 * Shows the workspace's task list as a table with worker, pause, cancel and ordering controls, and
 * passes what the person asks for to the owner through callbacks. PopulateTasks turns the tasks
 * into rows when their signature changed and puts raw values into item data, from which the cell
 * delegate paints badges, bars and buttons. UpdateChrome then brings caption and buttons in line
 * with the list and the selection. Pausing, cancelling and deleting are only requested here, while
 * the order of tasks and the worker count are written to the workspace directly.
 */
#include "TaskManagerForm.h"

#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskQueueController.h"
#include "tarvon3/locations/Location.h"

#include "base/ExceptionGuard.h"
#include "base/Strings.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tarvon::t3 {

namespace {

// These positions must match the header labels in BuildUi and the order of the strings each row is
// built from in PopulateTasks.
constexpr int kStatusColumn = 1;
constexpr int kProgressColumn = 3;
constexpr int kActionColumn = 7;
// The task index sits under this role in column 0. The raw status uses the same role number in the
// status column, so a reader has to pick the right column as well as the role.
constexpr int kTaskIndexRole = Qt::UserRole;
constexpr int kPercentRole = Qt::UserRole + 1;

bool CanCancel(TTaskStatus s) {
  return s == TTaskStatus::tsQueued || s == TTaskStatus::tsRunning || s == TTaskStatus::tsPaused;
}
// No status is in both this set and CanCancel's, so a row offers one action at most.
bool CanDelete(TTaskStatus s) {
  return s == TTaskStatus::tsCompleted || s == TTaskStatus::tsFailed || s == TTaskStatus::tsCancelled;
}

// A task whose worker still finishes its item under way after a cancel is
// not "Cancelled" yet: its count may still grow, and a person who reads
// "Cancelled" must find at the target what the row counts.
std::string StatusText(const TTaskEntry& t) { return IsCancelling(t) ? "Cancelling" : TaskStatusToString(t.Status); }

// A source or target as a person knows the place: a remote one by its
// location's name, an archive's entry by its archive, never by a key or a
// "::zip::" text; an address or a local path as it is.
std::string ShownPlace(const std::string& path) { return Trim(path).empty() ? path : TLocation::Parse(path).PlaceText(); }

// 0x00BBGGRR as the suite stores colours.
QColor Bgr(unsigned value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

// Colours in Bgr's order: the queued fill 0xF4E3C6 is red 0xC6, green 0xE3, blue 0xF4. Bar fills
// the progress bar, the other three draw the status badge.
struct TBadge {
  unsigned Fill, Border, Text, Bar;
};
TBadge BadgeOf(TTaskStatus s) {
  switch (s) {
    case TTaskStatus::tsQueued: return {0xF4E3C6, 0xD7B16D, 0x6A4A18, 0xD7B16D};
    case TTaskStatus::tsRunning: return {0xDCEAF8, 0xA5BFE3, 0x2C4E73, 0xE3A55C};
    case TTaskStatus::tsPaused: return {0xE6EAF0, 0xB1BCC8, 0x525D69, 0xABB6C1};
    case TTaskStatus::tsCompleted: return {0xDDEDDD, 0x9FC5A3, 0x2F6841, 0x82C794};
    case TTaskStatus::tsFailed: return {0xF6D9D9, 0xD39494, 0x744040, 0xD78484};
    default: return {0xECE4F4, 0xB5A2C8, 0x524867, 0xB8B8B8};
  }
}

// Draws the status badge, the progress bar and the action button cells.
class TTaskCellDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Columns without a drawing of their own go to the base class. The three others are painted from
  // scratch, background and selection included, since the base class does not run for them.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int column = index.column();
    if (column != kStatusColumn && column != kProgressColumn && column != kActionColumn)
      return QStyledItemDelegate::paint(painter, option, index);
    // The status is read from the row's status cell whichever column is painted, so the progress
    // bar takes its colour from the same badge.
    const auto status = static_cast<TTaskStatus>(index.siblingAtColumn(kStatusColumn).data(Qt::UserRole).toInt());
    const TBadge badge = BadgeOf(status);
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    if (column == kStatusColumn) {
      const QRect r = option.rect.adjusted(8, 6, -8, -6);
      painter->setPen(Bgr(badge.Border));
      painter->setBrush(Bgr(badge.Fill));
      painter->drawRoundedRect(r, 5, 5);
      painter->setPen(Bgr(badge.Text));
      painter->drawText(r, Qt::AlignCenter, index.data().toString());
    } else if (column == kProgressColumn) {
      const int percent = std::clamp(index.data(kPercentRole).toInt(), 0, 100);
      const QString text = index.data().toString();
      const QRect area = option.rect.adjusted(6, 4, -6, -4);
      // Room for the text right of the bar: "100%  (3/12)" has 12 characters and gets 88 pixels,
      // "100%  (10/12)" has 13 and gets 112.
      const int textWidth = text.size() > 12 ? 112 : 88;
      QRect bar = area.adjusted(0, 0, -textWidth, 0);
      // In a column too narrow for any bar, neither the bar nor its text is drawn.
      if (bar.width() > 0) {
        painter->setPen(selected ? Bgr(0xD2E1F2) : Bgr(0xB6C4D3));
        painter->setBrush(Bgr(0xF5F7FA));
        painter->drawRoundedRect(bar, 3, 3);
        QRect fill = bar.adjusted(1, 1, -1, -1);
        // The 0.5 rounds to the nearest pixel. A bar 50 wide leaves 48 inside its border, so 33
        // percent gives 15.84 + 0.5, cut to 16.
        fill.setWidth(static_cast<int>(fill.width() * percent / 100.0 + 0.5));
        painter->fillRect(fill, Bgr(badge.Bar));
        painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        painter->drawText(QRect(bar.right() + 8, area.top(), area.right() - bar.right() - 8, area.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, text);
      }
    } else {
      const QString caption = index.data().toString();
      // A row without an action, such as a task still cancelling, shows a bare cell instead of an
      // empty button.
      if (!caption.isEmpty()) {
        const QRect r = option.rect.adjusted(8, 5, -8, -5);
        painter->setPen(selected ? Bgr(0xA5BFE3) : Bgr(0xC8D5E3));
        painter->setBrush(selected ? Bgr(0xE3EDF9) : Bgr(0xF3F6FB));
        painter->drawRoundedRect(r, 4, 4);
        painter->setPen(Bgr(0x304052));
        painter->drawText(r, Qt::AlignCenter, caption);
      }
    }
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The view is set to uniform row heights and so takes one row's height for all; a height that
    // differs by row would not be honoured.
    size.setHeight(std::max(size.height(), 30));
    return size;
  }
};

}  // namespace

TTaskManagerForm::TTaskManagerForm(const TPaneState& pane, const TPaneSource& source, TWorkspaceState& workspace,
                                   QWidget* parent)
    : QWidget(parent), FPane(pane), FSource(source), FWorkspace(workspace) {
  setObjectName(QString::fromStdString(pane.Id));
  // The widgets must exist first, because PopulateTasks fills the list and sets the caption and
  // buttons.
  BuildUi();
  PopulateTasks();
}

void TTaskManagerForm::BuildUi() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = new QFrame(this);
  header->setFixedHeight(38);
  StyleHeaderPanel(header, FSource.AccentColor);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(12, 0, 12, 0);
  FCaptionLabel = new QLabel(header);
  QFont font = FCaptionLabel->font();
  font.setBold(true);
  font.setPointSize(11);
  FCaptionLabel->setFont(font);
  headerLayout->addWidget(FCaptionLabel);
  layout->addWidget(header);

  auto* options = new QWidget(this);
  auto* optionsLayout = new QHBoxLayout(options);
  optionsLayout->setContentsMargins(9, 4, 6, 4);
  optionsLayout->setSpacing(6);
  auto* workers = new QLabel("Workers", options);
  StyleMutedLabel(workers);
  FParallelSpin = new QSpinBox(options);
  FParallelSpin->setRange(1, 16);
  FParallelSpin->setFixedWidth(56);
  FCancelAllButton = new QPushButton("Cancel", options);
  FPauseAllButton = new QPushButton("Pause", options);
  FMoveDownButton = new QPushButton("Down", options);
  FMoveUpButton = new QPushButton("Up", options);
  optionsLayout->addWidget(workers);
  optionsLayout->addWidget(FParallelSpin);
  optionsLayout->addStretch(1);
  for (QPushButton* button : {FMoveUpButton, FMoveDownButton, FPauseAllButton, FCancelAllButton})
    optionsLayout->addWidget(button);
  layout->addWidget(options);

  FListView = new QTreeWidget(this);
  FListView->setRootIsDecorated(false);
  FListView->setUniformRowHeights(true);
  FListView->setSelectionMode(QAbstractItemView::SingleSelection);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListView->setHeaderLabels({"#", "Status", "Task", "Progress", "Source", "Target", "Details", "Action"});
  const int widths[] = {40, 88, 170, 150, 155, 155, 180, 76};
  for (int i = 0; i < 8; ++i) FListView->setColumnWidth(i, widths[i]);
  // The view does not take ownership of a delegate; the parent given here is what deletes it.
  FListView->setItemDelegate(new TTaskCellDelegate(FListView));
  // Key and focus events arrive at the list itself, mouse presses at its viewport, so eventFilter
  // has to watch both.
  FListView->installEventFilter(this);
  FListView->viewport()->installEventFilter(this);
  auto* listHolder = new QWidget(this);
  auto* listLayout = new QVBoxLayout(listHolder);
  listLayout->setContentsMargins(6, 0, 6, 6);
  listLayout->addWidget(FListView);
  layout->addWidget(listHolder, 1);

  // Wraps a click handler in RunGuarded, so that an exception does not travel through Qt's event
  // loop; the message handed back becomes the caption's tooltip.
  auto guard = [this](auto fn) {
    return [this, fn] { RunGuarded(fn, [this](const std::string& m) { FCaptionLabel->setToolTip(QString::fromStdString(m)); }); };
  };
  // UpdateChrome sets this spin box again, but with its signals blocked, so the handler does not
  // call itself.
  connect(FParallelSpin, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
    FWorkspace.MaxParallelTasks = std::clamp(value, 1, 16);
    UpdateChrome();
  });
  // One callback serves both captions, Pause and Resume; the form does not tell the receiver which
  // one was shown.
  connect(FPauseAllButton, &QPushButton::clicked, this, guard([this] {
    if (OnRequestPauseAllTasks) OnRequestPauseAllTasks();
  }));
  connect(FCancelAllButton, &QPushButton::clicked, this, guard([this] {
    if (OnRequestCancelAllTasks) OnRequestCancelAllTasks();
  }));
  connect(FMoveUpButton, &QPushButton::clicked, this, guard([this] { MoveSelectedTask(-1); }));
  connect(FMoveDownButton, &QPushButton::clicked, this, guard([this] { MoveSelectedTask(1); }));
  connect(FListView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateChrome(); });
}

// Both texts are trimmed first, so a blank one counts as none and leaves no stray separator: "a"
// and "b" give "a | b", "b" alone stays "b".
std::string TTaskManagerForm::BuildTaskDetailsText(const TTaskEntry& task) {
  const std::string detail = Trim(task.DetailText);
  const std::string error = Trim(task.LastError);
  if (error.empty()) return detail;
  return detail.empty() ? error : detail + " | " + error;
}

// Rebuilds all rows, but only when the signature differs from that of the last build. A change to
// a field outside the signature does not cause a rebuild by itself.
void TTaskManagerForm::PopulateTasks() {
  std::string signature = std::to_string(FWorkspace.MaxParallelTasks) + "|";
  for (const TTaskEntry& t : FWorkspace.Tasks)
    signature += t.Id + ":" + std::to_string(static_cast<int>(t.Status)) + ":" + std::to_string(t.ProgressPercent) +
                 ":" + std::to_string(t.CompletedItems) + ":" + std::to_string(t.TotalItems) + ":" + t.DetailText +
                 ":" + t.LastError + "|";
  // The rows stay untouched, and with them the selection and the scroll position.
  if (signature == FLastRenderSignature) return UpdateChrome();
  const int selected = SelectedIndex();
  const std::string selectedId =
      selected >= 0 ? FWorkspace.Tasks[static_cast<std::size_t>(selected)].Id : std::string();
  // Clearing and refilling would otherwise report selection changes from a half-built list.
  // UpdateChrome is called at the end in their place.
  const QSignalBlocker block(FListView);
  FListView->clear();
  QTreeWidgetItem* reselect = nullptr;
  for (std::size_t i = 0; i < FWorkspace.Tasks.size(); ++i) {
    const TTaskEntry& t = FWorkspace.Tasks[i];
    QString progress = QString::number(t.ProgressPercent) + "%";
    // A task without a count shows its percentage alone, "40%", and one with a count "40%  (2/5)".
    if (t.TotalItems >= 1) progress += QString("  (%1/%2)").arg(t.CompletedItems).arg(t.TotalItems);
    // A cancelling task already has the cancelled status, which CanDelete accepts; the extra test
    // withholds the button until its worker has ended.
    const char* action = CanCancel(t.Status) ? "Cancel" : CanDelete(t.Status) && !IsCancelling(t) ? "Delete" : "";
    auto* item = new QTreeWidgetItem(QStringList{QString::number(i + 1), QString::fromStdString(StatusText(t)),
                                                 QString::fromStdString(t.Title), progress,
                                                 QString::fromStdString(ShownPlace(t.SourcePath)),
                                                 QString::fromStdString(ShownPlace(t.TargetPath)),
                                                 QString::fromStdString(BuildTaskDetailsText(t)), action});
    // The index is the task's position at the time of this build. The list can change before the
    // next one, so readers check it against the current size.
    item->setData(0, kTaskIndexRole, static_cast<int>(i));
    item->setData(kStatusColumn, Qt::UserRole, static_cast<int>(t.Status));
    item->setToolTip(kStatusColumn, QString::fromStdString(TTaskQueueController::RowLeavesText(t)));
    item->setData(kProgressColumn, kPercentRole, t.ProgressPercent);
    FListView->addTopLevelItem(item);
    if (!selectedId.empty() && EqualsIgnoreCase(t.Id, selectedId)) reselect = item;
  }
  if (!reselect && FListView->topLevelItemCount() > 0) reselect = FListView->topLevelItem(0);
  if (reselect) {
    FListView->setCurrentItem(reselect);
    FListView->scrollToItem(reselect);
  }
  // Recorded only once the rows stand: if building them throws, the next call builds them again.
  FLastRenderSignature = std::move(signature);
  UpdateChrome();
}

void TTaskManagerForm::RefreshPane(const TPaneState& pane, const TPaneSource& source) {
  FPane = pane;
  FSource = source;
  PopulateTasks();
}

void TTaskManagerForm::FocusPrimaryControl() {
  if (FListView->isEnabled()) FListView->setFocus();
  else setFocus();
}

QString TTaskManagerForm::CaptionText() const { return FCaptionLabel->text(); }

// Gives -1 both when no row is current and when the row's stored index lies past the end of a list
// that has shrunk since the rows were built.
int TTaskManagerForm::SelectedIndex() const {
  QTreeWidgetItem* item = FListView->currentItem();
  if (!item) return -1;
  const int index = item->data(0, kTaskIndexRole).toInt();
  return index >= 0 && index < static_cast<int>(FWorkspace.Tasks.size()) ? index : -1;
}

void TTaskManagerForm::UpdateChrome() {
  setWindowTitle("Task Manager");
  int running = 0, queued = 0, paused = 0, cancellable = 0;
  for (const TTaskEntry& t : FWorkspace.Tasks) {
    // A cancelling task still occupies its worker and so counts as running. Its status is the
    // cancelled one, so it is not counted twice.
    running += t.Status == TTaskStatus::tsRunning || IsCancelling(t);
    queued += t.Status == TTaskStatus::tsQueued;
    paused += t.Status == TTaskStatus::tsPaused;
    cancellable += CanCancel(t.Status);
  }
  FCaptionLabel->setText(QString("Task Manager  %1 running  %2 queued  %3 paused").arg(running).arg(queued).arg(paused));
  {
    // Without the block, setting the value would run the valueChanged handler, which writes the
    // clamped number back to the workspace and calls this method again.
    const QSignalBlocker block(FParallelSpin);
    FParallelSpin->setValue(std::clamp(FWorkspace.MaxParallelTasks, 1, 16));
  }
  // A single paused task is enough for "Resume", even with others queued. Running tasks alone
  // leave the button disabled.
  FPauseAllButton->setText(paused == 0 ? "Pause" : "Resume");
  FPauseAllButton->setEnabled(queued + paused > 0);
  FCancelAllButton->setEnabled(cancellable > 0);
  const int selected = SelectedIndex();
  FMoveUpButton->setEnabled(selected > 0);
  FMoveDownButton->setEnabled(selected >= 0 && selected + 1 < static_cast<int>(FWorkspace.Tasks.size()));
}

// Swaps the selected task with its neighbour in the workspace's own list. Without a selection the
// index is -1, and a delta of 1 would make the neighbour a valid 0, so both ends are tested.
void TTaskManagerForm::MoveSelectedTask(int delta) {
  const int index = SelectedIndex();
  const int other = index + delta;
  if (index < 0 || other < 0 || other >= static_cast<int>(FWorkspace.Tasks.size())) return;
  std::swap(FWorkspace.Tasks[static_cast<std::size_t>(index)], FWorkspace.Tasks[static_cast<std::size_t>(other)]);
  // An empty signature never equals a built one, so the rows are certain to be rebuilt in the new
  // order.
  FLastRenderSignature.clear();
  PopulateTasks();
  // After the swap the old position holds the neighbour, so the selection is moved by hand to
  // follow the task. That also updates the Up and Down buttons for its new place.
  FListView->setCurrentItem(FListView->topLevelItem(other));
  FListView->setFocus();
}

void TTaskManagerForm::ActOnTask(int index) {
  if (index < 0 || index >= static_cast<int>(FWorkspace.Tasks.size())) return;
  const TTaskEntry& task = FWorkspace.Tasks[static_cast<std::size_t>(index)];
  // A copy, because the callback may change the list and with it the entry that task refers to.
  const std::string id = task.Id;
  if (CanCancel(task.Status)) {
    if (OnRequestCancelTask) OnRequestCancelTask(id);
  } else if (CanDelete(task.Status)) {
    if (OnRequestDeleteTask) OnRequestDeleteTask(id);
  }
}

// Takes the form's keys and clicks on the action column before the list sees them. An event not
// marked as handled goes on to the list as usual.
bool TTaskManagerForm::eventFilter(QObject* watched, QEvent* event) {
  bool handled = false;
  RunGuarded(
      [&] {
        if (event->type() == QEvent::KeyPress) {
          auto* key = static_cast<QKeyEvent*>(event);
          const bool ctrl = key->modifiers() & Qt::ControlModifier;
          if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            if (OnRequestFocusCycle) OnRequestFocusCycle(FPane.Id, ctrl);
            handled = true;
          } else if (ctrl && key->key() == Qt::Key_Up) {
            // Marked as handled so that the list does not move its current row for the same key
            // press.
            MoveSelectedTask(-1);
            handled = true;
          } else if (ctrl && key->key() == Qt::Key_Down) {
            MoveSelectedTask(1);
            handled = true;
          } else if (key->key() == Qt::Key_Delete) {
            ActOnTask(SelectedIndex());
            handled = true;
          }
        } else if (event->type() == QEvent::MouseButtonPress && watched == FListView->viewport()) {
          auto* mouse = static_cast<QMouseEvent*>(event);
          const QModelIndex index = FListView->indexAt(mouse->position().toPoint());
          if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == kActionColumn) {
            const int task = index.siblingAtColumn(0).data(kTaskIndexRole).toInt();
            // The id is taken before acting: the callback may remove tasks or rebuild the rows,
            // and the index could then name another task.
            const std::string id =
                task >= 0 && task < static_cast<int>(FWorkspace.Tasks.size()) ? FWorkspace.Tasks[task].Id : "";
            ActOnTask(task);
            // The row acted on is selected, as a click anywhere else on it
            // would select it; a deleted task has no row any more.
            for (int row = 0; row < FListView->topLevelItemCount(); ++row) {
              QTreeWidgetItem* item = FListView->topLevelItem(row);
              const int at = item->data(0, kTaskIndexRole).toInt();
              if (!id.empty() && at < static_cast<int>(FWorkspace.Tasks.size()) &&
                  EqualsIgnoreCase(FWorkspace.Tasks[static_cast<std::size_t>(at)].Id, id)) {
                FListView->setCurrentItem(item);
                FListView->scrollToItem(item);
                break;
              }
            }
            // The press is swallowed below, so the list will not take the focus or select the row
            // by itself.
            FListView->setFocus();
            handled = true;
          }
        } else if (event->type() == QEvent::FocusIn && watched == FListView) {
          // Only reported, not handled: the list still needs the event for its own focus handling.
          if (OnPaneFocused) OnPaneFocused(FPane.Id);
        }
      },
      [this](const std::string& m) { FCaptionLabel->setToolTip(QString::fromStdString(m)); });
  return handled || QWidget::eventFilter(watched, event);
}

}  // namespace tarvon::t3
