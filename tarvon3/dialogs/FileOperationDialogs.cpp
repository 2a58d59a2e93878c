/*
 * Asks the user about file operations and shows their results in Qt dialogs. The prompter's
 * methods build a dialog on the stack, run it with exec and hand back the answer through the
 * return value and reference parameters. ShowInformation and Confirm go through ShowMessageBox,
 * which stops showing boxes once the system has asked the program to end. The properties dialog
 * only lays out the rows that DescribeItemProperties has read from the file system, and the digest
 * dialog shows a hash its caller passes in.
 */
#include "FileOperationDialogs.h"
#include "tarvon3/QtText.h"

#include "base/FileIo.h"
#include "base/FittedText.h"
#include "base/Strings.h"
#include "base/WindowCloseHold.h"
#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFormLayout>
#include <QLineEdit>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QInputDialog>
#include <QSpacerItem>
#include <algorithm>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::t3 {

namespace {

// At width, as high as its wrapped texts need (within the screen).
void ResizeToWrappedHeight(QDialog& dialog, int width, int minHeight) {
  // heightForWidth answers -1 when the layout does not depend on the width, and minHeight then
  // decides. With width 560 and minHeight 170, a text that needs 240 gives 560 x 240 before the
  // screen limit. Call it after the layout is filled, or the texts are not counted.
  dialog.resize(SizeWithinScreen(&dialog, QSize(width, std::max(minHeight, dialog.heightForWidth(width)))));
}
}  // namespace

// targetPath is written only when the answer is true; Cancel and a blank box both leave it as the
// caller passed it.
bool TQtFileOperationPrompter::PromptForTargetPath(const std::string& operationLabel, const TStringArray& entryNames,
                                                   const TStringArray& targetChoices, std::string& targetPath) {
  QDialog dialog(FOwner);
  dialog.setWindowTitle(FittedWindowTitle(Q(operationLabel)));
  dialog.resize(560, 170);
  auto* layout = new QVBoxLayout(&dialog);
  // Names of 255 bytes wrap inside the dialog's width, and the choices are
  // as wide as the dialog, not as their longest path.
  auto* summary = new QLabel(WrappableText(Q(operationLabel + " " + std::to_string(entryNames.size()) +
                                             " item(s).\nEntries: " + Join(entryNames, ", "))),
                             &dialog);
  summary->setWordWrap(true);
  layout->addWidget(summary);
  layout->addWidget(new QLabel("Target path", &dialog));
  auto* combo = new QComboBox(&dialog);
  combo->setEditable(true);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(30);
  for (const std::string& choice : targetChoices) combo->addItem(Q(choice));
  if (!targetChoices.empty()) combo->setEditText(Q(targetChoices.front()));
  layout->addWidget(combo);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* ok = new QPushButton("OK", &dialog);
  auto* cancel = new QPushButton("Cancel", &dialog);
  ok->setDefault(true);
  ok->setFixedWidth(90);
  cancel->setFixedWidth(90);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  ResizeToWrappedHeight(dialog, 560, 170);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QString text = combo->currentText().trimmed();
  if (text.isEmpty()) return false;
  // A folder name need not be UTF-8, and the box holds only text: a choice
  // left as it was shown keeps its own bytes (the one picked, when two
  // choices look alike), so the copy does not go to a new folder named
  // with the replacement character.
  const int picked = combo->currentIndex();
  // The index alone proves nothing: typing over a choice leaves currentIndex where it was, and
  // Enter in an editable box can append the typed text as a new item beyond targetChoices. So the
  // index must lie within the choices and the item's text must still equal what the box holds.
  if (picked >= 0 && picked < static_cast<int>(targetChoices.size()) && combo->itemText(picked).trimmed() == text) {
    targetPath = Trim(targetChoices[static_cast<std::size_t>(picked)]);
    return true;
  }
  // The text may also equal a choice other than the current one, for instance when typed by hand;
  // the first choice that looks the same then supplies its bytes.
  for (const std::string& choice : targetChoices)
    if (Q(choice).trimmed() == text) {
      targetPath = Trim(choice);
      return true;
    }
  // Text that matches no choice is a new path and goes out as UTF-8.
  targetPath = Trim(text.toStdString());
  return true;
}

// The Cancel button, Escape and closing the window all reject the dialog and give crCancel.
// applyToAll then stays false even if the box was ticked, so a cancel never carries over to later
// conflicts.
TConflictResolution TQtFileOperationPrompter::PromptForConflictResolution(const std::string& caption,
                                                                          const std::string& message,
                                                                          bool allowKeepBoth, bool allowSkip,
                                                                          bool& applyToAll) {
  applyToAll = false;
  QDialog dialog(FOwner);
  dialog.setWindowTitle(FittedWindowTitle(Q(caption)));
  dialog.resize(560, 220);
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QLabel(WrappableText(Q(message)), &dialog);
  text->setWordWrap(true);
  layout->addWidget(text, 1);
  auto* all = new QCheckBox("Apply to all conflicts", &dialog);
  layout->addWidget(all);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(6);
  bar->addStretch(1);
  TConflictResolution choice = TConflictResolution::crCancel;
  // The click handler refers to the locals choice and dialog, which outlive exec below. result is
  // captured by value because it is a parameter of this lambda and is gone once add returns.
  auto add = [&](const char* label, int width, TConflictResolution result) {
    auto* button = new QPushButton(label, &dialog);
    button->setFixedWidth(width);
    bar->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &choice, result] {
      choice = result;
      dialog.accept();
    });
    return button;
  };
  // Created before the other buttons but added to the bar last: it stands at the right end, while
  // Tab follows the order of creation.
  auto* cancel = new QPushButton("Cancel", &dialog);
  cancel->setFixedWidth(90);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (allowSkip) add("Skip", 90, TConflictResolution::crSkip);
  if (allowKeepBoth) add("Keep Both", 104, TConflictResolution::crKeepBoth);
  QPushButton* overwrite = add("Overwrite", 98, TConflictResolution::crOverwrite);
  bar->addWidget(cancel);
  // Enter and Space both answer Overwrite as the dialog opens. Another button takes over Enter
  // once it has the focus.
  overwrite->setDefault(true);
  overwrite->setFocus();
  layout->addLayout(bar);
  ResizeToWrappedHeight(dialog, 560, 220);
  if (dialog.exec() != QDialog::Accepted) return TConflictResolution::crCancel;
  applyToAll = all->isChecked();
  return choice;
}

// The dialog is returned without being shown, so a caller can still adjust it before exec. It has
// an owner widget as parent as well as the unique_ptr; the pointer must let go of it before the
// owner is destroyed.
std::unique_ptr<QInputDialog> MakeTextPromptDialog(QWidget* owner, const std::string& caption,
                                                   const std::string& label, const std::string& value) {
  auto dialog = std::make_unique<QInputDialog>(owner);
  dialog->setInputMode(QInputDialog::TextInput);
  dialog->setWindowTitle(FittedWindowTitle(Q(caption)));
  dialog->setLabelText(WrappableText(Q(label)));
  // QInputDialog offers no access to its label, so it is looked up among the children, after
  // setLabelText has put the text in place.
  if (auto* text = dialog->findChild<QLabel*>()) text->setWordWrap(true);
  dialog->setTextValue(Q(value));
  const QFontMetrics text(dialog->font());
  // The label counts for at most 560 pixels because it can wrap, while the value stands on one
  // line and counts in full. A label of 900 and a value of 200 give max(560, 200) + 60 = 620.
  const int textWidth = std::max(std::min(text.horizontalAdvance(Q(label)), 560), text.horizontalAdvance(Q(value))) + 60;
  const int width = std::max({dialog->sizeHint().width(), TitleFittingWidth(dialog.get(), dialog->windowTitle()), textWidth, 360});
  // The screen limit comes last, so it wins over the title, the value and the minimum of 360.
  dialog->resize(std::min(width, ScreenWidthLimit(owner)), dialog->sizeHint().height());
  return dialog;
}

namespace {

// A message box sizes itself to its text alone; a short text would cut the
// title ("Version... - Tarvon").
void FitTitle(QMessageBox& box, QWidget* owner) {
  // A plain resize would not last, since the box fixes its size from its layout when shown. An
  // empty item in a new bottom row, spanning all columns, makes the layout itself ask for the
  // title's width. The grid takes ownership of the item.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(std::min(TitleFittingWidth(&box, box.windowTitle()), ScreenWidthLimit(owner)), 0,
                                  QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, QMessageBox::Icon icon, const std::string& caption,
                                           const std::string& text, QMessageBox::StandardButtons buttons) {
  // Once the system has asked the program to end (a logout), nobody reads
  // a box: what it says waits for the next start, and a question gets the
  // answer its Escape would give.
  if (SystemCloseAsked()) {
    // OK alone is a plain message; any other set of buttons counts as a question and is noted as
    // one.
    const bool question = buttons != QMessageBox::Ok;
    if (question) NoteQuestionForNextStart(caption + ": " + text);
    else NoteForNextStart(caption + ": " + text);
    // The first offered button in this order is the answer: Yes and No give No, while Yes, No and
    // Cancel give Cancel. Confirm therefore answers false here, and nothing goes ahead without a
    // person's consent.
    for (const QMessageBox::StandardButton escape : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort})
      if (buttons & escape) return escape;
    return QMessageBox::Ok;
  }
  QMessageBox box(icon, FittedWindowTitle(Q(caption)), Q(text), buttons, owner);
  FitTitle(box, owner);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

// The box deletes itself when closed, so a caller that keeps the returned pointer must watch for
// that, for example with a QPointer.
QMessageBox* OpenMessageBox(QWidget* owner, QMessageBox::Icon icon, const std::string& caption,
                            const std::string& text) {
  // There is no SystemCloseAsked branch here as in ShowMessageBox: the text is handed over first
  // and the box is opened in either case.
  NoteForNextStart(caption + ": " + text);
  // On the heap because show returns at once and the box must outlive this function. Its owner
  // deletes it too, should the owner go first.
  auto* box = new QMessageBox(icon, FittedWindowTitle(Q(caption)), Q(text), QMessageBox::Ok, owner);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Set before show, since a change of modality has no effect on a window already visible.
  box->setWindowModality(Qt::NonModal);
  FitTitle(*box, owner);
  box->show();
  return box;
}

// value is both the starting text and the result. It stays as it was on Cancel; on OK it is taken
// untrimmed and may be empty, so callers check it themselves.
bool TQtFileOperationPrompter::PromptForText(const std::string& caption, const std::string& label,
                                             std::string& value) {
  const std::unique_ptr<QInputDialog> dialog = MakeTextPromptDialog(FOwner, caption, label, value);
  if (dialog->exec() != QDialog::Accepted) return false;
  value = dialog->textValue().toStdString();
  return true;
}

void TQtFileOperationPrompter::ShowInformation(const std::string& caption, const std::string& text) {
  ShowMessageBox(FOwner, QMessageBox::Information, caption, text);
}

// Only Yes counts as consent; Escape or closing the box answers No.
bool TQtFileOperationPrompter::Confirm(const std::string& caption, const std::string& text) {
  return ShowMessageBox(FOwner, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

namespace {

// Shown in local time and whole seconds; the nanoseconds of the stamp are dropped.
std::string FormatStamp(const timespec& stamp) {
  return QDateTime::fromSecsSinceEpoch(stamp.tv_sec).toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

// Mode 0754 gives "rwxr-xr-- (754)". The mask 0777 leaves out the set-id and sticky bits, which
// also keeps the octal part at six characters, within the buffer.
std::string PermissionText(mode_t mode) {
  std::string text;
  const char letters[] = "rwx";
  // Runs from the owner's read bit (8) down to the others' execute bit (0). (8 - shift) % 3 picks
  // the letter: shift 5 gives 0, the group's "r".
  for (int shift = 8; shift >= 0; --shift) text += (mode & (1u << shift)) ? letters[(8 - shift) % 3] : '-';
  char octal[8];
  std::snprintf(octal, sizeof octal, " (%03o)", static_cast<unsigned>(mode & 0777));
  return text + octal;
}

}  // namespace

// The rows come in the order the dialog shows them. An item that lstat cannot read gives an empty
// list rather than an error.
std::vector<std::pair<std::string, std::string>> DescribeItemProperties(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> facts;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return facts;
  facts.emplace_back("Name", path == "/" ? "/" : ExtractFileName(path));
  facts.emplace_back("Location", ExtractFileDir(path));
  // This case is reachable only because of lstat; stat would report the link's target instead.
  if (S_ISLNK(info.st_mode)) {
    std::string target;
    ReadLinkText(path, target);
    facts.emplace_back("Type", "Link");
    facts.emplace_back("Link target", target);
  } else if (S_ISDIR(info.st_mode)) {
    facts.emplace_back("Type", "Folder");
    std::size_t count = 0;
    if (DIR* folder = ::opendir(path.c_str())) {
      // Counts direct children only, hidden ones included. The folder's own "." and ".." entries
      // are skipped, so an empty folder has 0 items.
      while (const dirent* child = ::readdir(folder))
        if (std::strcmp(child->d_name, ".") != 0 && std::strcmp(child->d_name, "..") != 0) ++count;
      ::closedir(folder);
    }
    facts.emplace_back("Contains", std::to_string(count) + (count == 1 ? " item" : " items"));
  } else {
    facts.emplace_back("Type", S_ISREG(info.st_mode) ? "File" : "Special file");
    facts.emplace_back("Size", FormatFileSize(info.st_size) + " (" + std::to_string(info.st_size) + " bytes)");
  }
  facts.emplace_back("Modified", FormatStamp(info.st_mtim));
  facts.emplace_back("Accessed", FormatStamp(info.st_atim));
  // ctime moves when the inode changes, for instance on chmod or rename; it is not the time of
  // creation.
  facts.emplace_back("Status changed", FormatStamp(info.st_ctim));
  facts.emplace_back("Permissions", PermissionText(info.st_mode));
  // The entry lives in storage that a later lookup may overwrite, so the name is copied into facts
  // at once. An id without an account gives null and is shown as its number.
  const passwd* owner = ::getpwuid(info.st_uid);
  facts.emplace_back("Owner", owner ? owner->pw_name : std::to_string(info.st_uid));
  const group* grp = ::getgrgid(info.st_gid);
  facts.emplace_back("Group", grp ? grp->gr_name : std::to_string(info.st_gid));
  return facts;
}

// The facts are read once, as the dialog opens, and do not follow later changes. If the item
// cannot be read, the form has no rows and only Close remains.
void ShowItemPropertiesDialog(QWidget* owner, const std::string& path) {
  QDialog dialog(owner);
  dialog.setWindowTitle(FittedWindowTitle(Q("Properties - " + (path == "/" ? path : ExtractFileName(path)))));
  auto* layout = new QVBoxLayout(&dialog);
  auto* form = new QFormLayout();
  for (const auto& [caption, value] : DescribeItemProperties(path)) {
    auto* text = new QLabel(Q(value), &dialog);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    // A long name or path is cut at the dialog's edge rather than widening
    // it past the screen; selected and copied, it is whole.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    form->addRow(Q(caption + ":"), text);
  }
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* close = new QPushButton("Close", &dialog);
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  // The height is taken after the rows and the button are in the layout, so it covers them all.
  dialog.resize(520, dialog.sizeHint().height());
  dialog.exec();
}

void ShowSha256Dialog(QWidget* owner, const std::string& path, const std::string& hex) {
  QDialog dialog(owner);
  dialog.setWindowTitle("SHA-256");
  // Children are placed by hand, without a layout, so the size is fixed. The margin is 16 on both
  // sides: 16 + 688 and Close's 584 + 120 both end at 704, which is 720 - 16.
  dialog.setFixedSize(720, 170);
  dialog.setStyleSheet("QDialog { background-color: #FBF6F3; }");
  auto* label = new QLabel(Q(ExtractFileName(path) + "\n" + path), &dialog);
  label->setWordWrap(true);
  StyleMutedLabel(label);
  label->setGeometry(16, 16, 688, 36);
  auto* edit = new QLineEdit(Q("SHA256: " + hex), &dialog);
  edit->setReadOnly(true);
  StyleInput(edit, "");
  edit->setGeometry(16, 66, 688, 28);
  auto* copy = new QPushButton("Copy", &dialog);
  copy->setGeometry(16, 112, 120, 34);
  StyleButton(copy, true);
  auto* close = new QPushButton("Close", &dialog);
  close->setGeometry(584, 112, 120, 34);
  // Copies the whole line whatever part is selected, then selects it again to show what was taken.
  QObject::connect(copy, &QPushButton::clicked, &dialog, [edit] {
    QApplication::clipboard()->setText(edit->text());
    edit->setFocus();
    edit->selectAll();
  });
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  // Focus and selection are set before exec, so the keyboard's copy command works at once.
  edit->setFocus();
  edit->selectAll();
  dialog.exec();
}

}  // namespace tarvon::t3
