#pragma once
#include <QDialog>
#include <string>

#include "tarvon3/workspace/TarvonAppSettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

// The modal dialog in which a person adds or edits one database connection.
namespace tarvon::t3 {

// Shows the dialog for the entry; true only when the person confirmed an
// entry that passed validation, which then leaves the saved entry in entry.
// OK on a refused entry shows the validation message in a box titled
// "Database Connection" and keeps the dialog open; entry changes only on
// true. Main thread.
bool ExecuteDatabaseConnectionDialog(TDatabaseConnectionEntry& entry, const TTarvonAppSettings& existingSettings,
                                     bool isEdit, QWidget* parent = nullptr);

class TDatabaseConnectionDialogForm : public QDialog {
  Q_OBJECT
public:
  TDatabaseConnectionDialogForm(const TDatabaseConnectionEntry& entry, const TTarvonAppSettings& existingSettings,
                                bool isEdit, QWidget* parent = nullptr);

  void LoadEntry(const TDatabaseConnectionEntry& entry);
  // Writes the controls into the entry and validates it against the
  // settings; false with the validation message.
  bool SaveEntry(TDatabaseConnectionEntry& entry, std::string& errorMessage) const;
  void EngineComboChange();
  // The entry OK accepted (valid); empty before that.
  const TDatabaseConnectionEntry& ConfirmedEntry() const { return FConfirmedEntry; }

  QComboBox* FEngineCombo = nullptr;
  QLineEdit *FNameEdit = nullptr, *FHostEdit = nullptr, *FPortEdit = nullptr, *FDatabaseNameEdit = nullptr,
            *FDatabasePathEdit = nullptr, *FUserNameEdit = nullptr, *FPasswordEdit = nullptr, *FOdbcDsnEdit = nullptr;
  QCheckBox* FSshEnabledCheckBox = nullptr;
  QLineEdit *FSshHostEdit = nullptr, *FSshPortEdit = nullptr, *FSshUserNameEdit = nullptr,
            *FSshPrivateKeyPathEdit = nullptr, *FSshLocalPortEdit = nullptr;

private:
  void BuildUi(bool isEdit);
  TTarvonAppSettings FExistingSettings;
  TDatabaseConnectionEntry FEntry;  // the fields the dialog has no control for
  TDatabaseConnectionEntry FConfirmedEntry;
};

}  // namespace tarvon::t3
