/*
 * Shows one page of a database table in an editable grid and lets the person move between pages,
 * edit rows and apply or revert the edits. The grid model reads and writes the data, while the
 * form owns it, feeds it offsets and limits and repaints the status and statement texts. Paging
 * ends in RefreshData, which reads on another thread and shows the page back on the window's own.
 * UpdateButtons derives the enabled buttons from the model's state and is held off by FRefreshing
 * during a read. LoadTablePath must run first: until then there is no model, and the actions
 * return early.
 */
#include "TarvonDbTableViewerForm.h"
#include "tarvon3/QtText.h"

#include "TarvonDbConnections.h"
#include "TarvonDbPaneUi.h"
#include "TarvonDbSession.h"
#include "TarvonDbTableGrid.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace tarvon::t3 {

namespace {


// The hourglass for the length of one blocking query.
class TWaitCursor {
public:
  // Qt keeps override cursors on a stack, so each push here needs exactly the one pop in the
  // destructor, which also runs when an exception leaves the scope.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The grid view, which tells whether a cell editor is open.
class TGridView : public QTableView {
public:
  using QTableView::QTableView;
  // state() is protected in QAbstractItemView, so only a subclass can ask it.
  bool IsEditing() const { return state() == EditingState; }
};

// The cast holds only for a view created as TGridView, as the constructor does; the form's field
// has the plain QTableView type.
bool IsEditing(const QTableView* view) { return static_cast<const TGridView*>(view)->IsEditing(); }

// The position in both arrays is the button's index in FNavigator, and the constructor wires the
// clicks by the same index, so a change of order must be made in all three places.
const char* const kNavigatorCaptions[9] = {"|<", "<", ">", ">|", "+", "-", "Edit", "Post", "Cancel"};
const char* const kNavigatorHints[9] = {"First row", "Prior row", "Next row",     "Last row", "Insert row",
                                        "Delete row", "Edit cell", "Post edit", "Cancel edit"};

}  // namespace

TDatabaseTableViewerForm::TDatabaseTableViewerForm(QWidget* owner) : QWidget(owner, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Database Table");
  ApplyFormChrome(this, 1240, 680);
  // Anything but Yes counts as a refusal, so dismissing the box keeps the edits.
  ConfirmDiscard = [this] {
    return QMessageBox::question(this, "Unsaved table edits", "Discard unapplied row changes?",
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  // Called while ApplyChanges holds its TWaitCursor: the hourglass is popped so that the box shows
  // a normal pointer, then pushed again for the guard's destructor to pop.
  ShowApplyFailure = [this](const std::string& text) {
    QApplication::restoreOverrideCursor();
    QMessageBox::critical(this, "Apply table edits failed", Q(text));
    QApplication::setOverrideCursor(Qt::WaitCursor);
  };

  QHBoxLayout* bar = AddFormToolBand(this, 40);
  QWidget* toolbar = bar->parentWidget();
  // The cast relies on the form already having a QVBoxLayout at this point, so the tool band must
  // be added first.
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  auto* rows = new QLabel("Rows", toolbar);
  StyleBodyLabel(rows);
  FLimitEdit = new QLineEdit("500", toolbar);
  FLimitEdit->setFixedWidth(64);
  StyleInput(FLimitEdit, "");
  bar->addWidget(rows);
  bar->addWidget(FLimitEdit);
  // The helper itself is used only within the constructor and may capture by reference, but the
  // click handler outlives it and so copies this and action.
  const auto button = [&](const char* caption, bool primary, void (TDatabaseTableViewerForm::*action)()) {
    auto* b = new QPushButton(caption, toolbar);
    StyleButton(b, primary);
    bar->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, action] { Guarded([&] { (this->*action)(); }); });
    return b;
  };
  FBeginButton = button("Begin Page", false, &TDatabaseTableViewerForm::BeginPage);
  FPreviousButton = button("Previous 500", false, &TDatabaseTableViewerForm::PreviousPage);
  FNextButton = button("Next 500", false, &TDatabaseTableViewerForm::NextPage);
  FEndButton = button("End Page", false, &TDatabaseTableViewerForm::EndPage);
  FRefreshButton = button("Refresh", false, &TDatabaseTableViewerForm::RefreshPage);
  // Wired by hand because ApplyChanges returns a bool and does not fit the helper's pointer to a
  // void method.
  FApplyButton = new QPushButton("Apply", toolbar);
  StyleButton(FApplyButton, true);
  bar->addWidget(FApplyButton);
  connect(FApplyButton, &QPushButton::clicked, this, [this] { Guarded([&] { ApplyChanges(); }); });
  FRevertButton = button("Revert", false, &TDatabaseTableViewerForm::RevertChanges);
  bar->addSpacing(8);
  for (int i = 0; i < 9; ++i) {
    FNavigator[i] = new QToolButton(toolbar);
    FNavigator[i]->setText(kNavigatorCaptions[i]);
    FNavigator[i]->setToolTip(kNavigatorHints[i]);
    bar->addWidget(FNavigator[i]);
  }
  bar->addStretch();
  FStatusLabel = new QLabel(toolbar);
  FStatusLabel->setFixedWidth(220);
  FStatusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StyleBodyLabel(FStatusLabel);
  bar->addWidget(FStatusLabel);

  FGridView = new TGridView(this);
  FGridView->setSelectionBehavior(QAbstractItemView::SelectItems);
  FGridView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
  FGridView->setShowGrid(true);
  FGridView->verticalHeader()->setDefaultSectionSize(FGridView->fontMetrics().height() + 8);
  FGridView->setContextMenuPolicy(Qt::CustomContextMenu);
  FSqlMemo = new QPlainTextEdit(this);
  FSqlMemo->setReadOnly(true);
  FSqlMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  FSqlMemo->setFixedHeight(52);
  StyleMemo(FSqlMemo);
  layout->addWidget(FGridView, 1);
  layout->addWidget(FSqlMemo);

  // The navigator works on the grid's current row and cell.
  const auto current = [this] { return FGridView->currentIndex(); };
  const auto moveTo = [this](int row) {
    // With no rows the upper bound below would be -1, and std::clamp is undefined when it lies
    // under the lower bound.
    if (!FGrid || FGrid->rowCount() == 0) return;
    // On the last of 500 rows, "next" asks for row 500 and stays at 499. With no current cell
    // row() is -1, so "next" gives 0 and "prior" gives -2, clamped to 0.
    row = std::clamp(row, 0, FGrid->rowCount() - 1);
    FGridView->setCurrentIndex(FGrid->index(row, std::max(0, FGridView->currentIndex().column())));
  };
  connect(FNavigator[0], &QToolButton::clicked, this, [moveTo] { moveTo(0); });
  connect(FNavigator[1], &QToolButton::clicked, this, [moveTo, current] { moveTo(current().row() - 1); });
  connect(FNavigator[2], &QToolButton::clicked, this, [moveTo, current] { moveTo(current().row() + 1); });
  connect(FNavigator[3], &QToolButton::clicked, this, [this, moveTo] { moveTo(FGrid ? FGrid->rowCount() - 1 : 0); });
  connect(FNavigator[4], &QToolButton::clicked, this, [this] {
    Guarded([&] {
      if (!FGrid) return;
      const int row = FGrid->AppendRow();
      FGridView->setCurrentIndex(FGrid->index(row, 0));
      FGridView->edit(FGridView->currentIndex());
    });
  });
  connect(FNavigator[5], &QToolButton::clicked, this, [this, current] {
    if (FGrid && current().isValid()) FGrid->DeleteRow(current().row());
  });
  connect(FNavigator[6], &QToolButton::clicked, this, [this, current] {
    if (current().isValid()) FGridView->edit(current());
  });
  // Posting and cancelling end the open cell editor, keeping or dropping its text.
  connect(FNavigator[7], &QToolButton::clicked, this, [this] { FGridView->setFocus(); });
  // Resetting the view closes the editor without posting its text, but also clears the current
  // cell, hence the saved index. The model is untouched, so the index remains valid, and as no
  // model signal follows, the buttons are updated by hand.
  connect(FNavigator[8], &QToolButton::clicked, this, [this] {
    const QModelIndex at = FGridView->currentIndex();
    FGridView->reset();
    FGridView->setCurrentIndex(at);
    UpdateButtons();
  });
  // The point is in viewport coordinates, which both indexAt and the mapping to the screen expect.
  // An invalid QVariant stands for NULL, as distinct from an empty text.
  connect(FGridView, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
    const QModelIndex index = FGridView->indexAt(point);
    if (!FGrid || !index.isValid()) return;
    QMenu menu(this);
    connect(menu.addAction("Set to NULL"), &QAction::triggered, this,
            [this, index] { FGrid->SetValue(index.row(), index.column(), QVariant()); });
    menu.exec(FGridView->viewport()->mapToGlobal(point));
  });
  UpdateButtons();
}

// Members are destroyed before QWidget deletes its children, so without this step FGrid would go
// while the view still pointed at it.
TDatabaseTableViewerForm::~TDatabaseTableViewerForm() {
  // The view lets go of the model before the model goes.
  FGridView->setModel(nullptr);
}

// Exceptions must not travel out of a slot through Qt's event loop, so handlers that can throw run
// through here and end in an error box.
void TDatabaseTableViewerForm::Guarded(const std::function<void()>& fn) {
  RunGuarded(fn, [this](const std::string& message) { QMessageBox::critical(this, "Error", Q(message)); });
}

bool TDatabaseTableViewerForm::LoadTablePath(const std::string& path) {
  auto grid = std::make_unique<TDatabaseTableGrid>(path);
  // The view moves to the new model before the assignment below destroys the former one.
  FGridView->setModel(grid.get());
  FGrid = std::move(grid);
  const auto changed = [this] { UpdateButtons(); };
  connect(FGrid.get(), &QAbstractItemModel::dataChanged, this, changed);
  connect(FGrid.get(), &QAbstractItemModel::rowsInserted, this, changed);
  connect(FGrid.get(), &QAbstractItemModel::rowsRemoved, this, changed);
  connect(FGrid.get(), &QAbstractItemModel::modelReset, this, changed);
  setWindowTitle(Q("Database Table - " + FGrid->TableName()));
  return RefreshData(0);
}

// Callers pass lambdas that fill their locals by reference and read them straight afterwards, so
// this must not return before the work has ended.
void TDatabaseTableViewerForm::RunCancellable(const std::string& note, const std::function<void()>& work) {
  // Over the window with the table when it shows, else over the window that opens it.
  RunCancellableDatabaseWork(isVisible() ? this : QApplication::activeWindow(), note, work);
}

// Writes the number back, so the field shows the page size really used.
int TDatabaseTableViewerForm::LimitValue() {
  const int value = PageSizeValue(FLimitEdit->text().toStdString());
  FLimitEdit->setText(QString::number(value));
  return value;
}

// An open cell editor counts as a pending change even though its text has not reached the grid
// yet.
bool TDatabaseTableViewerForm::HasPendingChanges() const {
  if (!FGrid) return false;
  return FGrid->HasPendingChanges() || IsEditing(FGridView);
}

// An unset ConfirmDiscard counts as a refusal, so edits are not dropped unasked.
bool TDatabaseTableViewerForm::ConfirmDiscardPendingChanges() {
  if (!HasPendingChanges()) return true;
  return ConfirmDiscard && ConfirmDiscard();
}

// Returns true once the page is shown and false on a cancel, and rethrows a failure. It does not
// ask about pending edits; callers settle that beforehand.
bool TDatabaseTableViewerForm::RefreshData(long long offset) {
  for (QPushButton* b : {FRefreshButton, FBeginButton, FPreviousButton, FNextButton, FEndButton, FApplyButton,
                         FRevertButton})
    b->setEnabled(false);
  // Model signals raised while the page is swapped would re-enable buttons through UpdateButtons.
  // Each way out clears the flag before calling UpdateButtons, which would otherwise do nothing.
  FRefreshing = true;
  try {
    if (IsEditing(FGridView)) FGridView->reset();
    // Read before the work starts, because widgets may be used only on the window's thread; the
    // worker just fills page and statement.
    const int limit = LimitValue();
    // The query runs beside the window, which stays live (a server that
    // stops answering would otherwise freeze every window); the note's
    // Cancel ends it on the server, and the page shown stays as it was.
    std::shared_ptr<TDatabaseTableGrid::TPage> page;
    // Declared outside the inner try so that the failure branch can still show the statement that
    // was attempted.
    std::string statement;
    try {
      RunCancellable("Reading table " + QuotedDatabaseName(FGrid->TableName()) + "...",
                     [&] { page = FGrid->ReadPage(limit, offset, statement); });
    } catch (const EDbCancelled&) {
      // This return passes neither the outer catch nor the end of the method, so it must restore
      // the buttons itself.
      FRefreshing = false;
      UpdateButtons();
      FStatusLabel->setText("Reading cancelled");
      FStatusLabel->setToolTip(FStatusLabel->text());
      return false;
    } catch (...) {
      FGrid->ShowFailedRead(statement);
      FSqlMemo->setPlainText(Q(FGrid->Statement()));
      throw;
    }
    FGrid->ShowPage(page);
    FSqlMemo->setPlainText(Q(FGrid->Statement()));
    FStatusLabel->setText(Q(FGrid->StatusText()));
    FStatusLabel->setToolTip(FStatusLabel->text());
    FGridView->resizeColumnsToContents();
    // Caps wide columns at 320 pixels: one fitted to 900 shrinks to 320, one of 120 stays.
    for (int c = 0; c < FGrid->columnCount(); ++c)
      FGridView->setColumnWidth(c, std::min(FGridView->columnWidth(c), 320));
  } catch (...) {
    FRefreshing = false;
    UpdateButtons();
    throw;
  }
  FRefreshing = false;
  UpdateButtons();
  return true;
}

void TDatabaseTableViewerForm::Navigate(long long offset) {
  if (!FGrid || !ConfirmDiscardPendingChanges()) return;
  RefreshData(offset);
}

void TDatabaseTableViewerForm::BeginPage() { Navigate(0); }

// The step is the current limit, not the one the page was read with: from offset 300 with a limit
// of 500, the result is -200, raised to 0.
void TDatabaseTableViewerForm::PreviousPage() {
  if (!FGrid) return;
  Navigate(std::max(0LL, FGrid->Offset() - LimitValue()));
}

void TDatabaseTableViewerForm::NextPage() {
  if (!FGrid) return;
  Navigate(FGrid->Offset() + LimitValue());
}

// Asks before the count, so nobody waits for a count only to refuse, and then calls RefreshData
// directly because Navigate would ask again.
void TDatabaseTableViewerForm::EndPage() {
  if (!FGrid || !ConfirmDiscardPendingChanges()) return;
  long long count = 0;
  try {
    RunCancellable("Counting the rows of " + QuotedDatabaseName(FGrid->TableName()) + "...",
                   [&] { count = FGrid->TableRowCount(); });
  } catch (const EDbCancelled&) {
    FStatusLabel->setText("Counting cancelled");
    FStatusLabel->setToolTip(FStatusLabel->text());
    return;
  }
  RefreshData(EndPageOffset(count, LimitValue()));
}

void TDatabaseTableViewerForm::RefreshPage() {
  if (!FGrid) return;
  Navigate(FGrid->Offset());
}

bool TDatabaseTableViewerForm::ApplyChanges() {
  if (!FGrid) return false;
  {
    // The inner block ends the hourglass before the page is read back under its own cancellable
    // note.
    TWaitCursor wait;
    // Leaving the cell editor posts the row it edits.
    if (IsEditing(FGridView)) FGridView->setFocus();
    try {
      FGrid->Apply();
    } catch (const std::exception& e) {
      UpdateButtons();
      std::string text = e.what();
      if (FGrid->MatchesByValuesAlone())
        text += "\n\nTables without a primary key are updated by matching the original row values.";
      if (ShowApplyFailure) ShowApplyFailure(text);
      return false;
    }
  }
  // Read back what was written: generated keys and defaults show.
  RefreshData(FGrid->Offset());
  // The result speaks of the write alone: it is true even when reading back was cancelled.
  return true;
}

void TDatabaseTableViewerForm::RevertChanges() {
  if (!FGrid) return;
  // The editor goes first, so its text cannot be posted into the reverted rows.
  if (IsEditing(FGridView)) FGridView->reset();
  FGrid->Revert();
  UpdateButtons();
}

// Pending edits leave only Apply and Revert enabled. Without them, offset 0 disables the two
// backward buttons, and an ODBC connection disables Next and End at any offset.
void TDatabaseTableViewerForm::UpdateButtons() {
  if (FRefreshing) return;
  const bool pending = HasPendingChanges();
  const bool odbc = FGrid && FGrid->Entry().Engine == TDatabaseConnectionEngine::dceODBC;
  const bool paged = FGrid && FGrid->Offset() > 0;
  FBeginButton->setEnabled(FGrid && paged && !pending);
  FPreviousButton->setEnabled(FGrid && paged && !pending);
  FNextButton->setEnabled(FGrid && !odbc && !pending);
  FEndButton->setEnabled(FGrid && !odbc && !pending);
  FApplyButton->setEnabled(pending);
  FRevertButton->setEnabled(pending);
  FRefreshButton->setEnabled(FGrid && !pending);
}

// An accepted close also deletes the form, through WA_DeleteOnClose.
void TDatabaseTableViewerForm::closeEvent(QCloseEvent* event) {
  if (ConfirmDiscardPendingChanges()) event->accept();
  else event->ignore();
}

// The unique_ptr destroys the form when loading throws or is cancelled. After release the window
// owns itself, so the returned pointer is dead once it closes.
TDatabaseTableViewerForm* OpenDatabaseTableViewer(const std::string& path) {
  auto form = std::make_unique<TDatabaseTableViewerForm>();
  // Cancelled while it opened: the person wants no window.
  if (!form->LoadTablePath(path)) return nullptr;
  form->show();
  return form.release();
}

}  // namespace tarvon::t3
