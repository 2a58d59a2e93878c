#pragma once
#include <QDialog>

#include "tarvon3/workspace/TarvonAppSettings.h"

class QCheckBox;
class QLineEdit;

namespace tarvon::t3 {

// The modal dialog in which a person adds or edits one S3-compatible
// location. It only edits its copy; the caller stores the entry.
class TS3LocationDialogForm : public QDialog {
public:
  TS3LocationDialogForm(const TS3LocationEntry& entry, const TTarvonAppSettings& existingSettings, bool isEdit,
                        QWidget* parent = nullptr);
  // Takes the typed values into entry and validates it; on failure shows the
  // message box "S3 Location" and returns false (entry keeps what was typed).
  bool SaveEntry(TS3LocationEntry& entry);
  // The confirmed entry: OK closes the dialog only when it passed validation.
  const TS3LocationEntry& Entry() const { return FEntry; }

  QLineEdit* FNameEdit = nullptr;
  QLineEdit* FEndpointEdit = nullptr;
  QLineEdit* FBucketEdit = nullptr;
  QLineEdit* FRegionEdit = nullptr;
  QLineEdit* FAccessKeyEdit = nullptr;
  QLineEdit* FSecretKeyEdit = nullptr;
  QLineEdit* FKeyPrefixEdit = nullptr;
  QCheckBox* FPathStyleCheckBox = nullptr;

private:
  TTarvonAppSettings FExistingSettings;
  TS3LocationEntry FEntry;
};

// Shows the dialog modally; true when the person confirmed an entry that
// passed validation (entry then holds the completed entry). A refused entry
// shows its message and the dialog stays open; entry changes only on true.
bool ExecuteS3LocationDialog(TS3LocationEntry& entry, const TTarvonAppSettings& existingSettings, bool isEdit,
                             QWidget* parent = nullptr);

}  // namespace tarvon::t3
