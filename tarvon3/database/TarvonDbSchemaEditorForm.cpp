/*
 * Builds the schema window and keeps its grids in step with a TDatabaseTableSchemaEditor, which
 * holds the table's fields, indexes, SQL and status. LoadTablePath must succeed before the window
 * has an editor to work on. From then on a button passes one of the editor's methods to Run or
 * RunOnRow, which call it with the current prompter, redraw the grids through ShowSchema and show
 * the SQL. Errors travel up to the guard around each button's handler, which shows them in a
 * message box.
 */
#include "TarvonDbSchemaEditorForm.h"
#include "tarvon3/QtText.h"

#include "TarvonDbConnections.h"
#include "TarvonDbPaneUi.h"
#include "TarvonDbSession.h"
#include "TarvonDbTableSchema.h"
#include "base/ExceptionGuard.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tarvon::t3 {

namespace {


// Takes each column's title and width in pixels. Cells cannot be edited in place and one whole row
// is selected at a time, so that the current row stands for one field or index, which RunOnRow
// relies on.
QTableWidget* MakeGrid(QWidget* parent, const std::vector<std::pair<const char*, int>>& columns) {
  auto* grid = new QTableWidget(0, static_cast<int>(columns.size()), parent);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->verticalHeader()->hide();
  // The row's height follows the font: a font 16 pixels high gives rows of 24.
  grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 8);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    grid->setHorizontalHeaderItem(static_cast<int>(i), new QTableWidgetItem(columns[i].first));
    grid->setColumnWidth(static_cast<int>(i), columns[i].second);
  }
  StyleListView(grid);
  return grid;
}

// The row must have been inserted before, as a table widget takes items only within its row count.
// The grid owns the items it is given.
void FillRow(QTableWidget* grid, int row, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i)
    grid->setItem(row, static_cast<int>(i), new QTableWidgetItem(Q(cells[i])));
}

}  // namespace

TDatabaseTableSchemaEditorForm::TDatabaseTableSchemaEditorForm(QWidget* owner) : QWidget(owner, Qt::Window) {
  // Closing the window deletes it, so a form must be made with new and not on the stack.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Table Schema");
  ApplyFormChrome(this, 1120, 720);
  // Used until SetPrompter names another one, so that FPrompter is never null when an action runs.
  FOwnPrompter = std::make_unique<TQtDatabasePrompter>(this);
  FPrompter = FOwnPrompter.get();

  QHBoxLayout* bar = AddFormToolBand(this, 42);
  QWidget* toolbar = bar->parentWidget();
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // The caption also becomes the object name by which Button finds the widget, so a changed
  // caption changes that lookup too.
  const auto button = [&](const char* caption, bool primary, auto fn) {
    auto* b = new QPushButton(caption, toolbar);
    b->setObjectName(caption);
    StyleButton(b, primary);
    bar->addWidget(b);
    connect(b, &QPushButton::clicked, this, fn);
  };
  // Wraps a handler so that its error ends in a message box; an exception must not leave a slot
  // and pass through Qt's event loop.
  const auto guard = [this](auto fn) {
    return [this, fn] {
      RunGuarded(fn, [this](const std::string& message) { QMessageBox::critical(this, "Error", Q(message)); });
    };
  };
  using E = TDatabaseTableSchemaEditor;
  // A cancelled read leaves the grids as they were. The SQL box is not touched in either case.
  button("Refresh", false, guard([this] {
           if (FEditor && ReadSchema(*FEditor)) ShowSchema();
         }));
  // The Add actions need no selected row. Edit and Remove name the grid whose current row they act
  // on, whichever tab is in front.
  button("Add Field", true, guard([this] { Run(&E::AddField); }));
  button("Edit Field", false, guard([this] { RunOnRow(&E::EditField, FColumnGrid); }));
  button("Remove Field", false, guard([this] { RunOnRow(&E::RemoveField, FColumnGrid); }));
  button("Add Index", false, guard([this] { Run(&E::AddIndex); }));
  button("Edit Index", false, guard([this] { RunOnRow(&E::EditIndex, FIndexGrid); }));
  button("Remove Index", false, guard([this] { RunOnRow(&E::RemoveIndex, FIndexGrid); }));
  bar->addStretch();
  FStatusLabel = new QLabel(toolbar);
  FStatusLabel->setFixedWidth(400);
  FStatusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  StyleBodyLabel(FStatusLabel);
  bar->addWidget(FStatusLabel);

  FTabs = new QTabWidget(this);
  StylePageControl(FTabs);
  FColumnGrid = MakeGrid(FTabs, {{"Name", 180}, {"Type", 210}, {"Nullable", 70}, {"Default", 210}, {"Key", 90},
                                 {"Extra", 240}});
  FIndexGrid = MakeGrid(FTabs, {{"Name", 240}, {"Unique", 70}, {"Columns", 720}});
  FTabs->addTab(FColumnGrid, "Fields");
  FTabs->addTab(FIndexGrid, "Indexes");

  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(150);
  auto* band = new QHBoxLayout(bottom);
  band->setContentsMargins(0, 0, 0, 0);
  FSqlMemo = new QPlainTextEdit(bottom);
  FSqlMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  StyleMemo(FSqlMemo);
  auto* apply = new QPushButton("Apply SQL", bottom);
  // This button is made without the helper above, so its name is set here for Button to find it.
  apply->setObjectName("Apply SQL");
  apply->setFixedWidth(96);
  apply->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  StyleButton(apply, false);
  connect(apply, &QPushButton::clicked, this, guard([this] {
            FEditor->SetSqlText(FSqlMemo->toPlainText().toStdString());
            Run(&E::ApplySql);
          }));
  band->addWidget(FSqlMemo, 1);
  band->addWidget(apply);

  layout->addWidget(FTabs, 1);
  layout->addWidget(bottom);
}

// Defined here, where the editor's and the prompter's types are complete, as the unique_ptr
// members need them to delete what they hold.
TDatabaseTableSchemaEditorForm::~TDatabaseTableSchemaEditorForm() = default;

QPushButton* TDatabaseTableSchemaEditorForm::Button(const QString& caption) const {
  return findChild<QPushButton*>(caption);
}

// Null brings back the window's own prompter. One passed in is not owned and has to stay alive as
// long as the window may use it.
void TDatabaseTableSchemaEditorForm::SetPrompter(IDatabaseOperationPrompter* prompter) {
  FPrompter = prompter ? prompter : FOwnPrompter.get();
}

bool TDatabaseTableSchemaEditorForm::LoadTablePath(const std::string& path) {
  // The new editor is kept aside until its schema has been read, so a cancel or an error leaves
  // FEditor as it was.
  auto editor = std::make_unique<TDatabaseTableSchemaEditor>(path);
  setWindowTitle(Q("Table Schema - " + editor->TableName()));
  if (!ReadSchema(*editor)) return false;
  FEditor = std::move(editor);
  ShowSchema();
  return true;
}

// The editor is a parameter because LoadTablePath reads one that is not yet in FEditor. Only a
// cancel becomes false; other errors go on to the caller.
bool TDatabaseTableSchemaEditorForm::ReadSchema(TDatabaseTableSchemaEditor& editor) {
  // Beside the window, which stays live; Cancel ends the reads on the server.
  try {
    // On the first load the form is not shown yet, so the active window serves as the owner of the
    // note.
    RunCancellableDatabaseWork(isVisible() ? this : QApplication::activeWindow(),
                               "Reading the schema of " + QuotedDatabaseName(editor.TableName()) + "...",
                               [&] { editor.Refresh(); });
  } catch (const EDbCancelled&) {
    return false;
  }
  return true;
}

// Needs FEditor to be set. Rows are added in the order of Fields() and Indexes(), so a row's
// number is also the index that RunOnRow hands to the editor.
void TDatabaseTableSchemaEditorForm::ShowSchema() {
  // Taken before the grids are emptied, which loses the selection.
  const int fieldRow = FColumnGrid->currentRow(), indexRow = FIndexGrid->currentRow();
  FColumnGrid->setRowCount(0);
  for (const TDbFieldInfo& f : FEditor->Fields()) {
    const int row = FColumnGrid->rowCount();
    FColumnGrid->insertRow(row);
    FillRow(FColumnGrid, row, {f.Name, f.Type, f.Nullable, f.Default, f.Key, f.Extra});
  }
  FIndexGrid->setRowCount(0);
  for (const TDbIndexInfo& i : FEditor->Indexes()) {
    const int row = FIndexGrid->rowCount();
    FIndexGrid->insertRow(row);
    // With the indexes unavailable the Unique cell stays blank, so that it does not claim YES or
    // NO.
    FillRow(FIndexGrid, row,
            {i.Name, FEditor->IndexesUnavailable() ? "" : (i.Unique ? "YES" : "NO"), i.Columns});
  }
  // The selection comes back by number, not by name. With row 2 of five removed, the field that
  // moved up to row 2 is selected; with row 4 removed, four rows remain, 4 is out of range and
  // nothing is selected.
  if (fieldRow >= 0 && fieldRow < FColumnGrid->rowCount()) FColumnGrid->selectRow(fieldRow);
  if (indexRow >= 0 && indexRow < FIndexGrid->rowCount()) FIndexGrid->selectRow(indexRow);
  FStatusLabel->setText(Q(FEditor->StatusText()));
}

// When the action returns false, neither the grids nor the SQL box change. When it throws, the
// grids are redrawn and the error goes on to the guard, while the box keeps its text.
void TDatabaseTableSchemaEditorForm::Run(bool (TDatabaseTableSchemaEditor::*action)(IDatabaseOperationPrompter&)) {
  if (!FEditor) return;
  // A refusal may bring the table as it is now (another client changed it).
  try {
    if (!(FEditor.get()->*action)(*FPrompter)) return;
  } catch (...) {
    ShowSchema();
    throw;
  }
  ShowSchema();
  FSqlMemo->setPlainText(Q(FEditor->SqlText()));
}

// Does as Run does for the actions that need a field or an index; without a current row nothing
// happens.
void TDatabaseTableSchemaEditorForm::RunOnRow(
    bool (TDatabaseTableSchemaEditor::*action)(int, IDatabaseOperationPrompter&), QTableWidget* grid) {
  if (!FEditor) return;
  const int row = grid->currentRow();
  if (row < 0) return;
  try {
    if (!(FEditor.get()->*action)(row, *FPrompter)) return;
  } catch (...) {
    ShowSchema();
    throw;
  }
  ShowSchema();
  FSqlMemo->setPlainText(Q(FEditor->SqlText()));
}

TDatabaseTableSchemaEditorForm* OpenDatabaseTableSchemaEditor(const std::string& path) {
  // The unique_ptr deletes the form when loading throws or is cancelled. Once shown, the form is
  // released, because closing it deletes it and a second owner would delete it again.
  auto form = std::make_unique<TDatabaseTableSchemaEditorForm>();
  if (!form->LoadTablePath(path)) return nullptr;
  form->show();
  return form.release();
}

}  // namespace tarvon::t3
