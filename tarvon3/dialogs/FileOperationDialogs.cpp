#include "FileOperationDialogs.h"

#include "base/Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::t3 {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

bool TQtFileOperationPrompter::PromptForTargetPath(const std::string& operationLabel, const TStringArray& entryNames,
                                                   const TStringArray& targetChoices, std::string& targetPath) {
  QDialog dialog(FOwner);
  dialog.setWindowTitle(Q(operationLabel));
  dialog.resize(560, 170);
  auto* layout = new QVBoxLayout(&dialog);
  auto* summary = new QLabel(Q(operationLabel + " " + std::to_string(entryNames.size()) + " item(s).\nEntries: " +
                               Join(entryNames, ", ")),
                             &dialog);
  summary->setWordWrap(true);
  layout->addWidget(summary);
  layout->addWidget(new QLabel("Target path", &dialog));
  auto* combo = new QComboBox(&dialog);
  combo->setEditable(true);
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
  if (dialog.exec() != QDialog::Accepted) return false;
  const std::string text = Trim(combo->currentText().toStdString());
  if (text.empty()) return false;
  targetPath = text;
  return true;
}

TConflictResolution TQtFileOperationPrompter::PromptForConflictResolution(const std::string& caption,
                                                                          const std::string& message,
                                                                          bool allowKeepBoth, bool allowSkip,
                                                                          bool& applyToAll) {
  applyToAll = false;
  QDialog dialog(FOwner);
  dialog.setWindowTitle(Q(caption));
  dialog.resize(560, 220);
  auto* layout = new QVBoxLayout(&dialog);
  auto* text = new QLabel(Q(message), &dialog);
  text->setWordWrap(true);
  layout->addWidget(text, 1);
  auto* all = new QCheckBox("Apply to all conflicts", &dialog);
  layout->addWidget(all);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(6);
  bar->addStretch(1);
  TConflictResolution choice = TConflictResolution::crCancel;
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
  auto* cancel = new QPushButton("Cancel", &dialog);
  cancel->setFixedWidth(90);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  if (allowSkip) add("Skip", 90, TConflictResolution::crSkip);
  if (allowKeepBoth) add("Keep Both", 104, TConflictResolution::crKeepBoth);
  QPushButton* overwrite = add("Overwrite", 98, TConflictResolution::crOverwrite);
  bar->addWidget(cancel);
  overwrite->setDefault(true);
  overwrite->setFocus();
  layout->addLayout(bar);
  if (dialog.exec() != QDialog::Accepted) return TConflictResolution::crCancel;
  applyToAll = all->isChecked();
  return choice;
}

bool TQtFileOperationPrompter::PromptForText(const std::string& caption, const std::string& label,
                                             std::string& value) {
  bool ok = false;
  const QString text = QInputDialog::getText(FOwner, Q(caption), Q(label), QLineEdit::Normal, Q(value), &ok);
  if (!ok) return false;
  value = text.toStdString();
  return true;
}

void TQtFileOperationPrompter::ShowInformation(const std::string& caption, const std::string& text) {
  QMessageBox::information(FOwner, Q(caption), Q(text));
}

bool TQtFileOperationPrompter::Confirm(const std::string& caption, const std::string& text) {
  return QMessageBox::question(FOwner, Q(caption), Q(text), QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace tarvon::t3
