/*
 * Lets the user choose an editor program either from a list of candidates or through a file
 * picker. OkClick and BrowseClick are the two ways to a result: each stores a path and the state
 * of the remember box, then accepts. The form does not save the choice; ExecuteEditorChoiceDialog
 * passes both values to its caller. With no candidates the list holds only a hint row that cannot
 * be selected, which leaves browsing as the way to an answer.
 */
#include "tarvon3/dialogs/EditorChoiceDialog.h"
#include "tarvon3/QtText.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

namespace tarvon::t3 {

namespace {
constexpr int kWidth = 720;
constexpr int kHeight = 500;
}  // namespace

TEditorChoiceDialogForm::TEditorChoiceDialogForm(const std::string& filePath, const std::string& currentExecutable,
                                                 const TEditorCandidateArray& candidates, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Choose Editor");
  ApplyFormChrome(this, kWidth, kHeight);
  setFixedSize(kWidth, kHeight);
  const std::string extension = EditorExtensionLabel(filePath);

  auto* title = new QLabel("Choose Editor", this);
  title->setGeometry(12, 12, 660, 24);
  StyleTitleLabel(title);
  auto* description = new QLabel(Q("Choose an editor for \"" + ExtractFileName(filePath) +
                                   "\". You can remember this choice for " + extension + " files."),
                                 this);
  description->setGeometry(12, 44, 660, 40);
  description->setWordWrap(true);
  StyleMutedLabel(description);

  FCandidateList = new QTreeWidget(this);
  FCandidateList->setGeometry(12, 92, 660, 290);
  FCandidateList->setRootIsDecorated(false);
  FCandidateList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FCandidateList->setSelectionMode(QAbstractItemView::SingleSelection);
  FCandidateList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FCandidateList->setHeaderLabels({"Editor", "Executable"});
  FCandidateList->header()->resizeSection(0, 180);
  FCandidateList->header()->resizeSection(1, 450);
  StyleListView(FCandidateList);
  QTreeWidgetItem* initial = nullptr;
  for (const TEditorCandidate& candidate : candidates) {
    // Giving the tree as parent appends the row and hands over ownership. Column 1 must hold the
    // path, because OkClick reads it from there.
    auto* item = new QTreeWidgetItem(FCandidateList, {Q(candidate.Caption), Q(candidate.ExecutablePath)});
    // The first match wins, and blanks around either path are ignored. The last test stops a blank
    // current editor from matching a candidate whose path is blank.
    if (!initial && Trim(candidate.ExecutablePath) == Trim(currentExecutable) && !Trim(currentExecutable).empty())
      initial = item;
  }
  if (candidates.empty()) {
    // Nothing was found to offer: say how to get an editor into the list.
    auto* hint = new QTreeWidgetItem(FCandidateList, {"No editor found", "Click Browse... to choose an editor program."});
    // Without flags the row cannot be selected, so OK asks for a selection and never returns the
    // hint text as a path.
    hint->setFlags(Qt::NoItemFlags);
  }
  // With no current editor among the candidates, the first one is preselected. The test for
  // candidates matters because otherwise row 0 is the hint.
  if (!initial && !candidates.empty()) initial = FCandidateList->topLevelItem(0);
  if (initial) {
    FCandidateList->setCurrentItem(initial);
    // OkClick looks at the selection, while the arrow keys start from the current item, so both
    // are set.
    initial->setSelected(true);
  }

  FRememberCheckBox = new QCheckBox(Q("Remember this editor for " + extension + " files"), this);
  FRememberCheckBox->setGeometry(12, 392, 520, 22);
  FRememberCheckBox->setChecked(true);
  QPalette palette = FRememberCheckBox->palette();
  palette.setColor(QPalette::WindowText, ToQColor(UI_COLOR_TEXT));
  FRememberCheckBox->setPalette(palette);

  auto* bar = new QWidget(this);
  // The bar is placed by hand at 500 - 56 = 444, below the check box that ends at 392 + 22 = 414.
  bar->setGeometry(0, kHeight - 56, kWidth, 56);
  StyleToolbarPanel(bar);
  auto* buttons = new QHBoxLayout(bar);
  buttons->setContentsMargins(6, 6, 6, 6);
  buttons->setSpacing(6);
  FBrowseButton = new QPushButton("Browse...", bar);
  FBrowseButton->setFixedWidth(96);
  FOkButton = new QPushButton("OK", bar);
  FOkButton->setFixedWidth(90);
  FCancelButton = new QPushButton("Cancel", bar);
  FCancelButton->setFixedWidth(90);
  StyleButton(FBrowseButton, false);
  StyleButton(FOkButton, true);
  StyleButton(FCancelButton, false);
  FOkButton->setDefault(true);
  buttons->addWidget(FBrowseButton);
  buttons->addStretch(1);
  buttons->addWidget(FOkButton);
  buttons->addWidget(FCancelButton);

  // Kept in a member so the picker can be replaced. A cancelled file dialog yields an empty
  // string, which BrowseClick takes as no choice.
  ChooseExecutableFile = [this] {
    return QFileDialog::getOpenFileName(this, "Choose editor executable", QString(), "All files (*)").toStdString();
  };
  connect(FOkButton, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(FCancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(FBrowseButton, &QPushButton::clicked, this, [this] { BrowseClick(); });
  // Goes through OkClick and not straight to accept, because the path and the remember state have
  // to be stored first.
  connect(FCandidateList, &QTreeWidget::itemDoubleClicked, this, [this] { OkClick(); });
  FCandidateList->setFocus();
}

void TEditorChoiceDialogForm::OkClick() {
  const QList<QTreeWidgetItem*> selected = FCandidateList->selectedItems();
  // The empty test must come first, since front() needs at least one element.
  if (selected.isEmpty() || selected.front()->columnCount() < 2) {
    ShowMessageBox(this, QMessageBox::Information, "Choose Editor", "Select an editor first.");
    return;
  }
  FExecutablePath = Trim(selected.front()->text(1).toStdString());
  FRememberChoice = FRememberCheckBox->isChecked();
  accept();
}

void TEditorChoiceDialogForm::BrowseClick() {
  // Calling an empty std::function would throw, so a missing picker is treated like a cancelled
  // one.
  const std::string chosen = ChooseExecutableFile ? ChooseExecutableFile() : std::string();
  if (chosen.empty()) return;
  // A file that is not a program is refused here and the dialog stays open, so the user can browse
  // again or use the list.
  if (!IsEditorExecutable(chosen)) {
    ShowMessageBox(this, QMessageBox::Information, "Choose Editor", "\"" + chosen + "\" is not an executable program.");
    return;
  }
  FExecutablePath = chosen;
  // The tick also applies to a browsed program, even though it never appears in the list.
  FRememberChoice = FRememberCheckBox->isChecked();
  accept();
}

bool ExecuteEditorChoiceDialog(const std::string& filePath, const std::string& currentExecutable,
                               const TEditorCandidateArray& candidates, std::string& executablePath,
                               bool& rememberChoice) {
  TEditorChoiceDialogForm dialog(filePath, currentExecutable, candidates);
  // On cancel both outputs keep the values the caller passed in, so the return value must be
  // checked before they are used.
  if (dialog.exec() != QDialog::Accepted) return false;
  executablePath = dialog.ExecutablePath();
  rememberChoice = dialog.RememberChoice();
  return true;
}

}  // namespace tarvon::t3
