/*
 * Turns a sync request into windows: one reads the options, one follows a comparison while it
 * runs, one lets the person check planned actions. RunSyncPreview runs the comparer on a worker
 * thread and polls its snapshots from a timer on the calling thread, so the worker touches no
 * widget; the two sides meet in a shared TPreviewRun whose results are read after the join. The
 * resulting items go to the preview dialog, whose model keeps a check mark per row and hands back
 * copies of the checked items. Conflict rows stay unchecked on every path through that model.
 * TQtDirectorySyncPrompter puts the dialogs behind the prompter interface and adds the question
 * for a ZIP file name.
 */
#include "tarvon3/sync/DirectorySyncDialogs.h"
#include "tarvon3/QtText.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include "base/PathFields.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace tarvon::t3 {

namespace {


// The parent owns the label, so callers that need no later access can drop the returned pointer.
QLabel* WrappedLabel(QWidget* parent, const QString& text, int left, int top, int width, int height) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(left, top, width, height);
  return label;
}

}  // namespace

// Options dialog -----------------------------------------------------------------

TDirectorySyncDialog::TDirectorySyncDialog(const std::string& leftPath, const TStringArray& paneIds,
                                           const TStringArray& paneLabels, const TStringArray& panePaths,
                                           const TTarvonDirectorySyncOptions& options, QWidget* parent)
    : QDialog(parent), FPaneIds(paneIds) {
  setWindowTitle("Synchronize Directories");
  constexpr int kWidth = 640, kHeight = 388, kLeft = 16, kInner = kWidth - 32;
  // The size is fixed because the children are placed by pixel and no layout would move them. The
  // inner width is 640 - 32 = 608, which leaves 16 pixels on either side.
  setFixedSize(kWidth, kHeight);
  WrappedLabel(this,
               "Queue a one-way directory sync between the two working panes. This first pass copies missing items "
               "and, if selected, overwrites changed files in the chosen direction.",
               kLeft, 16, kInner, 44);
  WrappedLabel(this, "Left: " + Q(leftPath), kLeft, 68, kInner, 36);
  WrappedLabel(this, "Other pane", kLeft, 108, kInner, 20);
  FPaneList = new QComboBox(this);
  FPaneList->setGeometry(kLeft, 130, kInner, 26);
  // The list shows labels only. A row's number is its index into FPaneIds, so the labels must come
  // in the order of the ids and must not be sorted here.
  for (const std::string& label : paneLabels) FPaneList->addItem(Q(label));
  int preselected = -1;
  // An id matches with its case ignored. The loop does not stop at a match, so of several equal
  // ids the last one is preselected; without a match the value stays -1.
  for (std::size_t i = 0; i < paneIds.size(); ++i)
    if (EqualsIgnoreCase(paneIds[i], Trim(options.TargetPaneId))) preselected = static_cast<int>(i);
  // An unknown or empty pane id falls back to the first pane. With no panes at all the index stays
  // -1, which ReadOptions answers with false.
  if (preselected < 0 && FPaneList->count() > 0) preselected = 0;
  FPaneList->setCurrentIndex(preselected);
  // Set once: the label names the preselected pane even when the list changes.
  const std::string targetPath =
      preselected >= 0 && static_cast<std::size_t>(preselected) < panePaths.size() ? panePaths[preselected] : "";
  FTargetLabel = WrappedLabel(this, "Target: " + Q(targetPath), kLeft, 164, kInner, 36);

  auto* direction = new QGroupBox("Direction", this);
  direction->setGeometry(kLeft, 204, kInner, 72);
  // Radio buttons with the same parent exclude each other, so keeping FRightToLeft alone is
  // enough: when it is off, the direction is left to right.
  auto* leftToRight = new QRadioButton("Left -> Right", direction);
  FRightToLeft = new QRadioButton("Right -> Left", direction);
  auto* directionLayout = new QVBoxLayout(direction);
  directionLayout->addWidget(leftToRight);
  directionLayout->addWidget(FRightToLeft);
  (options.Direction == TSyncDirection::sdRightToLeft ? FRightToLeft : leftToRight)->setChecked(true);

  FMissing = new QCheckBox("Copy missing items", this);
  FMissing->setGeometry(kLeft, 288, kInner, 20);
  FMissing->setChecked(options.IncludeMissing);
  FChanged = new QCheckBox("Overwrite changed files in the chosen direction", this);
  FChanged->setGeometry(kLeft, 312, kInner, 20);
  FChanged->setChecked(options.IncludeChanged);

  auto* buttons = new QWidget(this);
  // The strip starts at 388 - 48 = 340, below the last check box, which ends at 332. Preview spans
  // 450 to 538 and Cancel 544 to 624, which keeps the 16 pixel margin on the right.
  buttons->setGeometry(0, kHeight - 48, kWidth, 48);
  FPreview = new QPushButton("Preview...", buttons);
  FPreview->setGeometry(kWidth - 190, 10, 88, 28);
  FPreview->setDefault(true);
  auto* cancel = new QPushButton("Cancel", buttons);
  cancel->setGeometry(kWidth - 96, 10, 80, 28);
  // Accepting checks nothing; whether the choices make a usable request is decided by ReadOptions
  // once the dialog has closed.
  connect(FPreview, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TDirectorySyncDialog::ReadOptions(TTarvonDirectorySyncOptions& options) const {
  const int index = FPaneList->currentIndex();
  // The negative test must come before the cast, as -1 turned into std::size_t would be a huge
  // number. The size test covers a list that holds more labels than ids.
  if (index < 0 || static_cast<std::size_t>(index) >= FPaneIds.size()) return false;
  options.Direction = FRightToLeft->isChecked() ? TSyncDirection::sdRightToLeft : TSyncDirection::sdLeftToRight;
  options.TargetPaneId = FPaneIds[static_cast<std::size_t>(index)];
  options.IncludeMissing = FMissing->isChecked();
  options.IncludeChanged = FChanged->isChecked();
  // With a pane chosen and both boxes clear the result is false, yet options has already taken the
  // new values. A caller must go by the result and not by whether options changed.
  return options.IncludeMissing || options.IncludeChanged;
}

bool ExecuteDirectorySyncDialog(const std::string& leftPath, const TStringArray& paneIds,
                                const TStringArray& paneLabels, const TStringArray& panePaths,
                                TTarvonDirectorySyncOptions& options) {
  TDirectorySyncDialog dialog(leftPath, paneIds, paneLabels, panePaths, options);
  // A closed dialog is only hidden. It lives until this function returns, so its widgets can still
  // be read below.
  if (dialog.exec() != QDialog::Accepted) return false;
  return dialog.ReadOptions(options);
}

// Preview ---------------------------------------------------------------------------

TSyncPreviewModel::TSyncPreviewModel(TSyncPreviewItemArray items, QObject* parent)
    : QAbstractTableModel(parent), FItems(std::move(items)), FChecked(FItems.size(), 1) {
  // FChecked runs parallel to FItems, one char per row. FItems is declared first and so is filled
  // before its size is used to set every mark to 1; conflict rows are then cleared here.
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (IsSyncConflict(FItems[i])) FChecked[i] = 0;
}

int TSyncPreviewModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no children, hence 0. Qt asks this
  // way when it looks for a tree below an item.
  return parent.isValid() ? 0 : static_cast<int>(FItems.size());
}
int TSyncPreviewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant TSyncPreviewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TSyncPreviewItem& item = FItems[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      case 0: return Q(item.ActionText);
      case 1: return Q(item.SourcePath);
      default: return Q(item.TargetPath);
    }
  }
  if (role == Qt::ForegroundRole && IsSyncConflict(item)) return QColor(Qt::darkRed);
  // Only the first column answers this role. The empty value returned for the others is what keeps
  // the view from drawing a check box in them.
  if (role == Qt::CheckStateRole && index.column() == 0)
    return FChecked[static_cast<std::size_t>(index.row())] ? Qt::Checked : Qt::Unchecked;
  return {};
}

QVariant TSyncPreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const captions[] = {"Action", "Source", "Target"};
  return section >= 0 && section < 3 ? QVariant(captions[section]) : QVariant();
}

Qt::ItemFlags TSyncPreviewModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // A conflict is shown for the person to settle by hand; it cannot be chosen.
  if (index.column() == 0 && index.isValid() && !IsSyncConflict(FItems[static_cast<std::size_t>(index.row())]))
    flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool TSyncPreviewModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
  // The flags already keep the view from toggling a conflict row; this refusal holds the same rule
  // for code that calls setData directly.
  if (IsSyncConflict(FItems[static_cast<std::size_t>(index.row())])) return false;
  // Only Qt::Checked counts as chosen; a partially checked value is stored as unchecked.
  FChecked[static_cast<std::size_t>(index.row())] = value.toInt() == Qt::Checked;
  // Views repaint a cell on this signal; without it the box would keep its old look until
  // something else redrew it.
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

void TSyncPreviewModel::SetAllChecked(bool checked) {
  // Checking everything still skips conflicts: with five rows of which one is a conflict, four end
  // up checked. Passing false clears every row.
  for (std::size_t i = 0; i < FItems.size(); ++i) FChecked[i] = checked && !IsSyncConflict(FItems[i]);
  // One signal spans the check box column from first to last row. An empty list has no first cell
  // and its last row would be -1, so nothing is sent.
  if (!FItems.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

TSyncPreviewItemArray TSyncPreviewModel::CheckedItems() const {
  TSyncPreviewItemArray checked;
  // No conflict test is needed here: the constructor, setData and SetAllChecked are the places
  // that write FChecked, and each keeps conflict rows at 0.
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FChecked[i]) checked.push_back(FItems[i]);
  return checked;
}

TSyncPreviewDialog::TSyncPreviewDialog(const std::string& sourcePath, const std::string& targetPath,
                                       const TSyncPreviewItemArray& items, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Sync Preview");
  setSizeGripEnabled(true);
  setMinimumSize(840, 460);
  resize(980, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 0);
  layout->setSpacing(0);
  auto* intro = new QLabel(
      "Review the planned sync actions below. Nothing will be queued until you press Commit Sync.", this);
  intro->setWordWrap(true);
  intro->setFixedHeight(40);
  layout->addWidget(intro);
  layout->addSpacing(6);
  // Conflicts are in the list but are no actions, so they are taken off the count: 12 items with 2
  // conflicts read "Planned actions: 10 (2 conflict(s) shown in red are not copied)".
  const long long conflicts = std::count_if(items.begin(), items.end(), IsSyncConflict);
  std::string summary = FormatMessage("Planned actions: %d", static_cast<long long>(items.size()) - conflicts);
  if (conflicts > 0)
    summary += FormatMessage(" (%d conflict(s) shown in red are not copied)", conflicts);
  layout->addWidget(new QLabel(Q(summary), this));
  layout->addSpacing(4);
  for (const auto& [caption, path] : {std::pair{"Source: ", sourcePath}, std::pair{"Target: ", targetPath}}) {
    auto* label = new QLabel(caption + Q(path), this);
    label->setWordWrap(true);
    label->setFixedHeight(34);
    layout->addWidget(label);
  }
  layout->addSpacing(6);

  FModel = new TSyncPreviewModel(items, this);
  FList = new QTableView(this);
  FList->setModel(FModel);
  // This stops text editing only. A click on a check box is handled by the item delegate, which
  // still reaches the model's setData.
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Highlighted rows have no effect on the result: CheckedItems goes by the check marks, not by
  // the selection.
  FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FList->setWordWrap(false);
  FList->setShowGrid(false);
  FList->verticalHeader()->hide();
  FList->verticalHeader()->setDefaultSectionSize(FList->fontMetrics().height() + 6);
  FList->horizontalHeader()->setStretchLastSection(true);
  FList->setColumnWidth(0, 180);
  FList->setColumnWidth(1, 360);
  FList->setColumnWidth(2, 360);
  // The list is the one part with a stretch factor, so it takes the height gained when the dialog
  // grows.
  layout->addWidget(FList, 1);

  auto* panel = new QWidget(this);
  panel->setFixedHeight(52);
  auto* buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(0, 10, 0, 12);
  auto button = [&](const char* caption, int width) {
    auto* b = new QPushButton(caption, panel);
    b->setFixedSize(width, 30);
    // Buttons in a QDialog are auto-default, so one with the focus would take the Enter key. With
    // that off, Enter goes to the default button set below, even after a click on Select All.
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* all = button("Select All", 88);
  QPushButton* none = button("Select None", 92);
  QPushButton* commit = button("Commit Sync", 104);
  QPushButton* patch = button("Create Patch ZIP", 112);
  QPushButton* cancel = button("Cancel", 80);
  commit->setDefault(true);
  buttons->addWidget(all);
  buttons->addSpacing(8);
  buttons->addWidget(none);
  buttons->addStretch(1);
  buttons->addWidget(commit);
  buttons->addSpacing(8);
  buttons->addWidget(patch);
  buttons->addSpacing(8);
  buttons->addWidget(cancel);
  layout->addWidget(panel);
  connect(all, &QPushButton::clicked, this, [this] { FModel->SetAllChecked(true); });
  connect(none, &QPushButton::clicked, this, [this] { FModel->SetAllChecked(false); });
  // The codes 2 and 3 stay clear of Qt's own Rejected (0) and Accepted (1), so the result of exec
  // tells the two ways on apart from a cancel.
  connect(commit, &QPushButton::clicked, this, [this] { done(kCommit); });
  connect(patch, &QPushButton::clicked, this, [this] { done(kCreatePatchZip); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QPushButton* TSyncPreviewDialog::Button(const QString& caption) const {
  // Buttons are found by their exact caption, so rewording one changes what callers must ask for.
  // An unknown caption gives nullptr.
  for (QPushButton* button : findChildren<QPushButton*>())
    if (button->text() == caption) return button;
  return nullptr;
}

bool ExecuteDirectorySyncPreviewDialog(const std::string& sourcePath, const std::string& targetPath,
                                       const TSyncPreviewItemArray& items, TSyncPreviewItemArray& selectedItems,
                                       TSyncPreviewAction& action) {
  // Both outputs are reset first, so each false return below leaves an empty selection and
  // spaCancel.
  selectedItems.clear();
  action = TSyncPreviewAction::spaCancel;
  TSyncPreviewDialog dialog(sourcePath, targetPath, items);
  const int result = dialog.exec();
  if (result != TSyncPreviewDialog::kCommit && result != TSyncPreviewDialog::kCreatePatchZip) return false;
  // The preview is closed by now, but the dialog object and its model still hold the marks. If
  // none is set, the message appears after the preview has gone, and the person has to start again
  // to choose.
  TSyncPreviewItemArray checked = dialog.Model()->CheckedItems();
  if (checked.empty()) {
    ShowMessageBox(nullptr, QMessageBox::Information, "Sync Preview", "Select at least one sync action first.");
    return false;
  }
  selectedItems = std::move(checked);
  action = result == TSyncPreviewDialog::kCommit ? TSyncPreviewAction::spaCommit
                                                 : TSyncPreviewAction::spaCreatePatchZip;
  return true;
}

// Progress ---------------------------------------------------------------------------

TSyncPreviewProgressWindow::TSyncPreviewProgressWindow(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Building Sync Preview");
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(560, 124);
  FLabel = new QLabel("Building sync preview...", this);
  FLabel->setGeometry(16, 16, 528, 22);
  FBar = new QProgressBar(this);
  FBar->setGeometry(16, 48, 528, 22);
  // A range of 0 to 0 would make Qt show a moving busy bar; 0 to 1 with value 0 shows an empty
  // one.
  FBar->setRange(0, 1);
  FBar->setValue(0);
  FBar->setTextVisible(false);
  FDetail = new QLabel("Preparing comparison...", this);
  FDetail->setGeometry(16, 80, 528, 22);
  // Centred over the owner; the size fixed above is what makes width() and height() right before
  // the window is first shown.
  if (owner) {
    const QRect frame = owner->frameGeometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
  }
}

void TSyncPreviewProgressWindow::ShowProgress(const TSyncProgress& progress) {
  // The maximum is set before the value because QProgressBar ignores a value outside its range. It
  // is at least Visited, and at least 1 to avoid the busy bar. With 25 visited of 40 discovered
  // the bar stands at 25 of 40; it can fall back when a newly entered folder adds to Discovered.
  FBar->setMaximum(std::max({progress.Discovered, progress.Visited, 1}));
  FBar->setValue(progress.Visited);
  const QString path = Q(progress.CurrentPath);
  // Cut in the middle, so the start of the text and the end of a long path both stay readable.
  FLabel->setText(path.isEmpty() ? QString("Building sync preview...")
                                 : FLabel->fontMetrics().elidedText("Building sync preview for: " + path,
                                                                    Qt::ElideMiddle, FLabel->width()));
  FDetail->setText(QString("Compared %1 item(s), discovered %2 candidate(s), planned %3 action(s).")
                       .arg(progress.Visited)
                       .arg(progress.Discovered)
                       .arg(progress.Planned));
}

namespace {
// What the comparing thread and the waiting main thread share; the thread
// holds its own reference, so nothing it touches lives on a caller's stack.
struct TPreviewRun {
  explicit TPreviewRun(const TTarvonDirectorySyncOptions& options) : Comparer(options) {}
  // Collect runs on the worker while the main thread calls Progress, RequestCancel and Cancelled,
  // which the comparer allows from another thread.
  TDirectorySyncComparer Comparer;
  // Neither this nor Failure has a lock: the worker writes them, and the main thread reads them
  // only after the join.
  TSyncPreviewItemArray Items;
  std::exception_ptr Failure;
  // Set by the worker as its last step, whether the comparison succeeded or threw.
  std::atomic<bool> Done{false};
};
}  // namespace

TSyncPreviewItemArray RunSyncPreview(QWidget* owner, const TTarvonDirectorySyncOptions& options,
                                     const std::string& sourceFolder, const std::string& targetFolder,
                                     const std::function<void(TSyncPreviewProgressWindow*)>& onWindow) {
  auto run = std::make_shared<TPreviewRun>(options);
  // The event loop below can run code that destroys the owner and this window with it. The
  // QPointer then turns null, which the timer checks before each use.
  QPointer<TSyncPreviewProgressWindow> window = new TSyncPreviewProgressWindow(owner);
  // Closing must only hide the window, as it is deleted by hand at the end.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  QEventLoop loop;
  // This only raises the comparer's flag. The loop keeps running until the worker has stopped and
  // set Done.
  QObject::connect(window.data(), &QDialog::rejected, &loop, [run] { run->Comparer.RequestCancel(); });
  window->show();
  window->raise();
  if (onWindow) onWindow(window);

  // The lambda holds copies of the folder names and its own reference to the run.
  std::thread worker([run, sourceFolder, targetFolder] {
    try {
      run->Items = run->Comparer.Collect(sourceFolder, targetFolder);
    } catch (...) {
      // An exception that left the thread's function would end the program, so it is kept and
      // thrown again on the calling thread.
      run->Failure = std::current_exception();
    }
    run->Done = true;
  });
  QTimer poll;
  std::uint64_t shown = 0;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    const bool done = run->Done;  // read first: the last snapshot is then the final one
    const TSyncProgress progress = run->Comparer.Progress();
    // Updates grows with each refresh of the snapshot, so an unchanged number means there is
    // nothing new to draw.
    if (window && progress.Updates != shown) {
      shown = progress.Updates;
      window->ShowProgress(progress);
    }
    if (done) loop.quit();
  });
  // The window is brought up to date at most about 20 times a second, and the end of the
  // comparison is noticed about one tick after Done is set.
  poll.start(50);
  loop.exec();
  poll.stop();
  // The loop also ends when the application quits: the comparison then stops.
  if (!run->Done) run->Comparer.RequestCancel();
  // Joining makes the worker's results readable here, and a std::thread destroyed while still
  // joinable would end the program. After an application quit this waits until the comparer has
  // reacted to the cancel.
  worker.join();
  // The receiver is told before the delete, so that it can let go of its pointer while the window
  // still exists.
  if (onWindow) onWindow(nullptr);
  delete window.data();
  // A failure comes first, so a listing error is reported as itself even if a cancel was asked for
  // as well.
  if (run->Failure) std::rethrow_exception(run->Failure);
  // Reached when the cancel came too late for Collect to throw: the plan is complete, but it is
  // dropped all the same.
  if (run->Comparer.Cancelled()) throw EError(kSyncPreviewCancelledMessage);
  // Items is a member of the shared run and not a local variable, so without std::move the whole
  // list would be copied.
  return std::move(run->Items);
}

// Prompter ---------------------------------------------------------------------------

bool TQtDirectorySyncPrompter::ExecuteOptions(const std::string& leftPath, const TStringArray& paneIds,
                                              const TStringArray& paneLabels, const TStringArray& panePaths,
                                              TTarvonDirectorySyncOptions& options) {
  return ExecuteDirectorySyncDialog(leftPath, paneIds, paneLabels, panePaths, options);
}

bool TQtDirectorySyncPrompter::ExecutePreview(const std::string& sourcePath, const std::string& targetPath,
                                              const TSyncPreviewItemArray& items,
                                              TSyncPreviewItemArray& selectedItems, TSyncPreviewAction& action) {
  return ExecuteDirectorySyncPreviewDialog(sourcePath, targetPath, items, selectedItems, action);
}

bool TQtDirectorySyncPrompter::AskPatchZipFileName(std::string& fileName, bool& overwrite) {
  const QString chosen = QFileDialog::getSaveFileName(FOwner, "Create Patch ZIP", "sync-patch.zip",
                                                      "ZIP archives (*.zip)");
  if (chosen.isEmpty()) return false;
  // The dialog gives the path as text: folders whose names are not UTF-8
  // are found again among their parents' byte names.
  fileName = PathFromDisplayText(chosen);
  // The dialog asked about the name it gave; a name completed here is asked about here.
  overwrite = PathExists(fileName);
  // The last four characters are compared with case ignored: "a.ZIP" stays as it is, "patch"
  // becomes "patch.zip". A name shorter than four characters is compared as "" and so gets the
  // ending too.
  if (!EqualsIgnoreCase(fileName.size() >= 4 ? fileName.substr(fileName.size() - 4) : "", ".zip")) {
    fileName += ".zip";
    // The earlier answer was for another name and is replaced: if "patch" exists but "patch.zip"
    // does not, overwrite goes from true to false and no question is asked.
    overwrite = PathExists(fileName);
    if (overwrite && QMessageBox::question(FOwner, "Create Patch ZIP",
                                           QString::fromStdString("A file named \"" + SanitizeUtf8(ExtractFileName(fileName)) +
                                                                  "\" already exists. Replace it?")) != QMessageBox::Yes)
      return false;
  }
  return true;
}

void TQtDirectorySyncPrompter::ShowInformation(const std::string& caption, const std::string& text) {
  ShowMessageBox(FOwner, QMessageBox::Information, caption, text);
}

}  // namespace tarvon::t3
