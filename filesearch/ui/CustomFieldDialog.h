#pragma once
#include <string>
#include <vector>

#include <QDialog>

#include "filesearch/sharedcore/FsDomainTypes.h"

class QComboBox;
class QLineEdit;

namespace tarvon::fs {

// Trimmed, A-Z lowered, every byte other than 0-9 and a-z made "_", runs of
// "_" folded to one, leading and trailing "_" removed. May be empty.
std::string SuggestedFieldName(const std::string& text);

// The small dialog that names a new custom field. It checks nothing: the
// worker validates new definitions when the metadata editor saves.
class TCustomFieldDialog : public QDialog {
  Q_OBJECT
public:
  explicit TCustomFieldDialog(QWidget* owner);
  // Shows the dialog; true with the new definition (FieldId 0) on "Add".
  bool Execute(TFSCustomFieldDefinition& definition);
  // The definition the controls describe now.
  TFSCustomFieldDefinition BuildDefinition() const;

  QLineEdit* DisplayNameEdit() const { return FDisplayNameEdit; }
  QLineEdit* FieldNameEdit() const { return FFieldNameEdit; }
  QComboBox* KindCombo() const { return FKindCombo; }
  QLineEdit* ChoicesEdit() const { return FChoicesEdit; }

private:
  QLineEdit* FDisplayNameEdit;
  QLineEdit* FFieldNameEdit;
  QComboBox* FKindCombo;
  QLineEdit* FChoicesEdit;
};

}  // namespace tarvon::fs
