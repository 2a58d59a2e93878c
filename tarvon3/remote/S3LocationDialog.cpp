/*
 * Connects the widgets of the S3 location form to a private copy of one entry. The constructor
 * builds the fields and fills them from the entry; OK runs SaveEntry, which reads the fields back
 * and has ValidateS3LocationEntry clean and check them. ExecuteS3LocationDialog wraps the modal
 * run and hands the result to its caller only after acceptance.
 */
#include "S3LocationDialog.h"
#include "tarvon3/QtText.h"

#include "TarvonS3Locations.h"
#include "base/Strings.h"
#include "tarvon3/TarvonUiStyle.h"

#include <algorithm>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>

namespace tarvon::t3 {

namespace {


}  // namespace

TS3LocationDialogForm::TS3LocationDialogForm(const TS3LocationEntry& entry, const TTarvonAppSettings& existingSettings,
                                             bool isEdit, QWidget* parent)
    : QDialog(parent), FExistingSettings(existingSettings), FEntry(entry) {
  setWindowTitle(isEdit ? "Edit S3 Location" : "Add S3 Location");
  setModal(true);
  auto* body = new QWidget(this);
  TFormColumn column(body, 280);
  FNameEdit = column.AddEdit("Display name", "Friendly name shown in menus");
  FEndpointEdit = column.AddEdit("Endpoint", "https://s3.eu-west-2.amazonaws.com or compatible endpoint");
  FBucketEdit = column.AddEdit("Bucket", "Bucket name");
  FRegionEdit = column.AddEdit("Region", "eu-west-2");
  FAccessKeyEdit = column.AddEdit("Access key", "Access key");
  FSecretKeyEdit = column.AddEdit("Secret key", "Secret key", true);
  FKeyPrefixEdit = column.AddEdit("Key prefix", "Optional prefix inside the bucket");
  FPathStyleCheckBox = column.AddCheckBox("Use path-style bucket URLs", 320, 28);
  // Tall enough for the check box above the button panel: 470 pixels hide half of it.
  ApplyFormChrome(this, 580, std::max(470, column.Top() + 8 + 56));

  // A refused entry keeps the dialog open with what was typed.
  AddDialogOkCancelPanel(this, body, [this] {
    // Work starts from a copy of FEntry, so members without a field here, such as LocationKey, are
    // carried over. FEntry is replaced only after validation, so a refused attempt leaves it as it
    // was.
    TS3LocationEntry candidate = FEntry;
    if (!SaveEntry(candidate)) return false;
    FEntry = std::move(candidate);
    return true;
  });

  FNameEdit->setText(Q(entry.DisplayName));
  FEndpointEdit->setText(Q(entry.Endpoint));
  FBucketEdit->setText(Q(entry.Bucket));
  FRegionEdit->setText(Q(entry.Region));
  FAccessKeyEdit->setText(Q(entry.AccessKey));
  FSecretKeyEdit->setText(Q(entry.SecretKey));
  FKeyPrefixEdit->setText(Q(entry.KeyPrefix));
  // An entry with no key has not been stored yet, so its box starts ticked even if UsePathStyle is
  // false; an entry with a key shows its own setting.
  FPathStyleCheckBox->setChecked(entry.UsePathStyle || Trim(entry.LocationKey).empty());
}

bool TS3LocationDialogForm::SaveEntry(TS3LocationEntry& entry) {
  entry.DisplayName = Trim(S(FNameEdit));
  entry.Endpoint = Trim(S(FEndpointEdit));
  entry.Bucket = Trim(S(FBucketEdit));
  entry.Region = Trim(S(FRegionEdit));
  entry.AccessKey = Trim(S(FAccessKeyEdit));
  // Unlike the other texts, the secret is kept exactly as typed, blanks at its ends included.
  // Validation trims it only to test whether anything is there.
  entry.SecretKey = S(FSecretKeyEdit);
  entry.KeyPrefix = Trim(S(FKeyPrefixEdit));
  entry.UsePathStyle = FPathStyleCheckBox->isChecked();
  std::string message;
  if (ValidateS3LocationEntry(entry, FExistingSettings, message)) return true;
  // SaveEntry is public and can run while the dialog is hidden; the message box then belongs to
  // the parent window, if there is one.
  QMessageBox::critical(isVisible() || !parentWidget() ? this : parentWidget(), "S3 Location", Q(message), QMessageBox::Ok);
  return false;
}

bool ExecuteS3LocationDialog(TS3LocationEntry& entry, const TTarvonAppSettings& existingSettings, bool isEdit,
                             QWidget* parent) {
  TS3LocationDialogForm dialog(entry, existingSettings, isEdit, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  entry = dialog.Entry();
  return true;
}

}  // namespace tarvon::t3
