#pragma once
#include <QDialog>

#include "tarvon3/workspace/TarvonAppSettings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace tarvon::t3 {

// The modal dialog in which a person adds or edits one FTP or SFTP location.
// It only edits its copy; the caller stores the entry. The location key is
// never changed here.
class TTransferLocationDialogForm : public QDialog {
public:
  TTransferLocationDialogForm(const TTransferLocationEntry& entry, const TTarvonAppSettings& existingSettings,
                              bool isEdit, QWidget* parent = nullptr);
  // Takes the typed values into entry and validates it; on failure shows the
  // message box "FTP / SFTP Location" and returns false (entry keeps what
  // was typed).
  bool SaveEntry(TTransferLocationEntry& entry);
  // The protocol combo's change: SFTP enables the key and fingerprint boxes
  // and disables passive mode; FTP the other way round, emptying the key
  // boxes. An empty port box gets the protocol's default port.
  void ProtocolComboChange();

  QComboBox* FProtocolCombo = nullptr;
  QLineEdit* FNameEdit = nullptr;
  QLineEdit* FHostEdit = nullptr;
  QLineEdit* FPortEdit = nullptr;
  QLineEdit* FUserNameEdit = nullptr;
  QLineEdit* FPasswordEdit = nullptr;
  QLineEdit* FPrivateKeyPathEdit = nullptr;
  QLineEdit* FPrivateKeyPassphraseEdit = nullptr;
  QLineEdit* FHostKeyFingerprintEdit = nullptr;
  QLineEdit* FRootPathEdit = nullptr;
  QCheckBox* FPassiveModeCheckBox = nullptr;
  QCheckBox* FAllowInsecureCheckBox = nullptr;

private:
  void BuildUi(bool isEdit);
  void LoadEntry(const TTransferLocationEntry& entry);
  TTarvonAppSettings FExistingSettings;
};

// Shows the dialog modally; true when the person confirmed and the entry
// passed validation (entry then holds the completed entry).
bool ExecuteTransferLocationDialog(TTransferLocationEntry& entry, const TTarvonAppSettings& existingSettings,
                                   bool isEdit, QWidget* parent = nullptr);

}  // namespace tarvon::t3
