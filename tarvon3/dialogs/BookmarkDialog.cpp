/*
 * Lets the user pick one of three actions and records the answer in the form's result fields.
 * GoClick, AddClick and EditClick each fill those fields before accepting, so they mean something
 * only after an accepted close. List rows and FBookmarks share the same order, and a row number
 * serves as the index into the array. Adding and editing first ask for a name through AskName; a
 * refusal or a blank name leaves the dialog open. ExecuteBookmarkDialog runs the form and copies
 * the answer out before it is destroyed.
 */
#include "BookmarkDialog.h"
#include "tarvon3/QtText.h"
#include "FileOperationDialogs.h"

#include "tarvon3/TarvonUiStyle.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::t3 {

namespace {
}  // namespace

std::string ProposedBookmarkName(const std::string& currentPath) {
  std::string name = LeafName(currentPath);
  // Each fallback applies only while the name is still empty, so an empty path passes through both
  // and gives "Bookmark".
  if (name.empty()) name = currentPath;
  if (name.empty()) name = "Bookmark";
  return name;
}

// The form keeps its own copies of the bookmarks and the path, so the rows stay in step with
// FBookmarks whatever happens to the caller's array.
TBookmarkDialogForm::TBookmarkDialogForm(const std::string& currentPath, const TBookmarkEntryArray& bookmarks,
                                         QWidget* parent)
    : QDialog(parent), FBookmarks(bookmarks), FCurrentPath(currentPath) {
  setWindowTitle("Directory Bookmarks");
  ApplyFormChrome(this, 520, 360);
  setFixedSize(520, 360);
  // This default can be replaced once the form is built. The name parameter works both ways: it
  // brings the proposal in and takes the answer out, and it is left alone when the prompt is
  // cancelled.
  AskName = [this](const std::string& title, std::string& name) {
    const std::unique_ptr<QInputDialog> prompt = MakeTextPromptDialog(this, title, "Bookmark name", name);
    if (prompt->exec() != QDialog::Accepted) return false;
    name = prompt->textValue().toStdString();
    return true;
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 0);
  layout->setSpacing(8);
  FInfoLabel = new QLabel("Choose a bookmark to open, or add the current directory.", this);
  FPathLabel = new QLabel("Current directory", this);
  FPathValueLabel = new QLabel(Q(currentPath), this);
  StyleBodyLabel(FInfoLabel);
  StyleMutedLabel(FPathLabel);
  StyleBodyLabel(FPathValueLabel);
  FPathValueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FListBox = new QListWidget(this);
  StyleListView(FListBox);
  // Row i must stay FBookmarks[i]. Sorting or filtering the list widget alone would make the
  // handlers act on the wrong bookmark.
  for (const TBookmarkEntry& bookmark : FBookmarks) FListBox->addItem(Q(bookmark.Name + " -> " + bookmark.Path));
  layout->addWidget(FInfoLabel);
  layout->addWidget(FPathLabel);
  layout->addWidget(FPathValueLabel);
  layout->addWidget(FListBox, 1);

  FButtonPanel = new QWidget(this);
  FButtonPanel->setFixedHeight(48);
  auto* buttons = new QHBoxLayout(FButtonPanel);
  buttons->setContentsMargins(0, 8, 0, 8);
  buttons->setSpacing(8);
  FAddButton = new QPushButton("Add Current", FButtonPanel);
  FEditButton = new QPushButton("Edit Label", FButtonPanel);
  FGoButton = new QPushButton("Go To", FButtonPanel);
  FCancelButton = new QPushButton("Cancel", FButtonPanel);
  FAddButton->setFixedWidth(110);
  FEditButton->setFixedWidth(96);
  FGoButton->setFixedWidth(88);
  FCancelButton->setFixedWidth(88);
  for (QPushButton* button : {FAddButton, FEditButton, FGoButton, FCancelButton}) StyleButton(button, button == FGoButton);
  FGoButton->setDefault(true);
  buttons->addWidget(FAddButton);
  buttons->addWidget(FEditButton);
  buttons->addStretch(1);
  buttons->addWidget(FGoButton);
  buttons->addWidget(FCancelButton);
  layout->addWidget(FButtonPanel);

  connect(FGoButton, &QPushButton::clicked, this, [this] { GoClick(); });
  connect(FAddButton, &QPushButton::clicked, this, [this] { AddClick(); });
  connect(FEditButton, &QPushButton::clicked, this, [this] { EditClick(); });
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(FListBox, &QListWidget::itemDoubleClicked, this, [this] { GoClick(); });
  connect(FListBox, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  if (FListBox->count() > 0) FListBox->setCurrentRow(0);
  // Selecting row 0 already triggers an update through the signal, but an empty list sends none.
  // Without this call, Go To and Edit Label would start enabled with nothing to act on.
  UpdateButtons();
}

void TBookmarkDialogForm::UpdateButtons() {
  // currentRow is -1 when no row is current. Add Current is not touched, since it works on the
  // current directory and needs no row.
  const bool selected = FListBox->currentRow() >= 0;
  FGoButton->setEnabled(selected);
  FEditButton->setEnabled(selected);
}

void TBookmarkDialogForm::GoClick() {
  const int row = FListBox->currentRow();
  // The handler is public and also serves double clicks, so it checks the row itself and does not
  // rely on the disabled button.
  if (row < 0 || row >= static_cast<int>(FBookmarks.size())) return;
  FSelectedPath = FBookmarks[static_cast<std::size_t>(row)].Path;
  FAction = TBookmarkDialogResult::bdrNavigate;
  accept();
}

void TBookmarkDialogForm::AddClick() {
  std::string name = ProposedBookmarkName(FCurrentPath);
  // The prompt runs first, and the blank test then looks at what it returned. Either failure
  // returns before a result field is written, so the action stays bdrCancel.
  if (!AskName("Add Bookmark", name) || Trim(name).empty()) return;
  FBookmarkName = Trim(name);
  FSelectedPath = FCurrentPath;
  FAction = TBookmarkDialogResult::bdrAdd;
  accept();
}

void TBookmarkDialogForm::EditClick() {
  const int row = FListBox->currentRow();
  if (row < 0 || row >= static_cast<int>(FBookmarks.size())) return;
  std::string name = FBookmarks[static_cast<std::size_t>(row)].Name;
  if (!AskName("Edit Bookmark", name) || Trim(name).empty()) return;
  FBookmarkName = Trim(name);
  // The answer carries no row number, so this path is what tells the caller which bookmark gets
  // the new name.
  FSelectedPath = FBookmarks[static_cast<std::size_t>(row)].Path;
  FAction = TBookmarkDialogResult::bdrEdit;
  accept();
}

bool ExecuteBookmarkDialog(const std::string& currentPath, const TBookmarkEntryArray& bookmarks,
                           std::string& selectedPath, std::string& bookmarkName, TBookmarkDialogResult& action,
                           QWidget* parent) {
  // The outputs are cleared before currentPath is read, so selectedPath must not be the same
  // string object as currentPath.
  selectedPath.clear();
  bookmarkName.clear();
  action = TBookmarkDialogResult::bdrCancel;
  TBookmarkDialogForm dialog(currentPath, bookmarks, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  selectedPath = dialog.SelectedPath();
  bookmarkName = dialog.BookmarkName();
  action = dialog.Action();
  return true;
}

}  // namespace tarvon::t3
