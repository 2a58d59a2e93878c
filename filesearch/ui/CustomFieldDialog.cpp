/*
 * Lays out a modal dialog for a new custom field and turns its controls into a
 * TFSCustomFieldDefinition. Execute runs the dialog and, once it is accepted, hands over what
 * BuildDefinition reads from the controls. The field name passes through SuggestedFieldName at
 * that point, so a name typed by hand is folded by the same rules as a suggested one.
 */
#include "CustomFieldDialog.h"

#include "UiCommaText.h"
#include "base/Strings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::fs {

// For example, " Due Date (EU) " is trimmed and lowered to "due date (eu)", becomes
// "due_date__eu_", then "due_date_eu_" and finally "due_date_eu". The work is done byte by byte,
// so a name written wholly in non-ASCII letters comes out empty.
std::string SuggestedFieldName(const std::string& text) {
  std::string name = ToLowerAscii(Trim(text));
  for (char& c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) c = '_';
  std::string folded;
  for (char c : name)
    if (!(c == '_' && !folded.empty() && folded.back() == '_')) folded += c;
  const std::size_t first = folded.find_first_not_of('_');
  // Text that is empty or all "_" has to leave here: npos as the start of substr would throw.
  if (first == std::string::npos) return "";
  return folded.substr(first, folded.find_last_not_of('_') - first + 1);
}

TCustomFieldDialog::TCustomFieldDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Add Custom Field");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  auto add = [&](const char* caption, QWidget* control) {
    layout->addWidget(new QLabel(caption));
    layout->addWidget(control);
  };
  FDisplayNameEdit = new QLineEdit;
  FDisplayNameEdit->setFixedWidth(392);
  FFieldNameEdit = new QLineEdit;
  FFieldNameEdit->setFixedWidth(392);
  FKindCombo = new QComboBox;
  // BuildDefinition reads the type back from these texts, so each must be a name that
  // FsCustomFieldKindFromString knows; an unknown one would quietly become a text field.
  FKindCombo->addItems({"text", "boolean", "single_choice", "date"});
  FKindCombo->setFixedWidth(180);
  FChoicesEdit = new QLineEdit;
  FChoicesEdit->setFixedWidth(392);
  add("Display name", FDisplayNameEdit);
  add("Field name", FFieldNameEdit);
  add("Type", FKindCombo);
  add("Choice options (comma separated for single_choice)", FChoicesEdit);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* addButton = new QPushButton("Add");
  addButton->setDefault(true);
  auto* cancel = new QPushButton("Cancel");
  buttons->addWidget(addButton);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(addButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FDisplayNameEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (Trim(FFieldNameEdit->text().toStdString()).empty())
      FFieldNameEdit->setText(QString::fromStdString(SuggestedFieldName(text.toStdString())));
  });
  setFixedSize(440, 260);
}

TFSCustomFieldDefinition TCustomFieldDialog::BuildDefinition() const {
  TFSCustomFieldDefinition definition;
  definition.DisplayName = Trim(FDisplayNameEdit->text().toStdString());
  definition.FieldName = SuggestedFieldName(FFieldNameEdit->text().toStdString());
  definition.FieldKind = FsCustomFieldKindFromString(FKindCombo->currentText().toStdString());
  // Pieces that are blank after trimming are dropped. The options are collected whatever type is
  // selected.
  for (const std::string& item : SplitDelimitedItems(FChoicesEdit->text().toStdString()))
    if (std::string option = Trim(item); !option.empty()) definition.ChoiceOptions.push_back(option);
  return definition;
}

// Blocks until the dialog ends. On "Cancel" the caller's definition is left untouched.
bool TCustomFieldDialog::Execute(TFSCustomFieldDefinition& definition) {
  if (exec() != QDialog::Accepted) return false;
  definition = BuildDefinition();
  return true;
}

}  // namespace tarvon::fs
