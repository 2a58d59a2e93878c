/*
 * Lets a person edit one FTP or SFTP location in a modal form and hands back the result only after
 * validation. The constructor builds the widgets and fills them from the given entry; from then on
 * the widgets hold the state, and the protocol combo decides which of them are usable.
 * ExecuteTransferLocationDialog runs the form and, once it is accepted, has SaveEntry read the
 * widgets into the caller's entry and check it against a copy of the settings taken at
 * construction.
 */
#include "TransferLocationDialog.h"
#include "tarvon3/QtText.h"

#include "TarvonFtpLocations.h"
#include "base/Strings.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>

namespace tarvon::t3 {

namespace {


// The combo's text is the protocol state, so this literal must match the item added in BuildUi and
// the text set in LoadEntry; any other text counts as FTP.
bool SftpSelected(const QComboBox* combo) { return combo->currentText() == "SFTP"; }

}  // namespace

// BuildUi must run first: LoadEntry writes through the widget pointers, which are null until then.
TTransferLocationDialogForm::TTransferLocationDialogForm(const TTransferLocationEntry& entry,
                                                         const TTarvonAppSettings& existingSettings, bool isEdit,
                                                         QWidget* parent)
    : QDialog(parent), FExistingSettings(existingSettings) {
  BuildUi(isEdit);
  LoadEntry(entry);
}

void TTransferLocationDialogForm::BuildUi(bool isEdit) {
  setWindowTitle(isEdit ? "Edit FTP / SFTP Location" : "Add FTP / SFTP Location");
  setModal(true);
  // Tall enough for every field above the button panel: the controls alone
  // run to 624 pixels.
  ApplyFormChrome(this, 580, 700);
  auto* body = new QWidget(this);
  TFormColumn column(body, 320);
  FProtocolCombo = column.AddCombo("Protocol", {"FTP", "SFTP"}, 220);
  FNameEdit = column.AddEdit("Display name", "Friendly name shown in menus");
  FHostEdit = column.AddEdit("Host", "files.example.com");
  FPortEdit = column.AddEdit("Port", "21 or 22");
  FUserNameEdit = column.AddEdit("User name", "User name");
  FPasswordEdit = column.AddEdit("Password", "Password", true);
  FPrivateKeyPathEdit = column.AddEdit("Private key file (SFTP optional)", "Path to private key file");
  FPrivateKeyPassphraseEdit = column.AddEdit("Private key passphrase (optional)", "Passphrase for private key", true);
  FHostKeyFingerprintEdit =
      column.AddEdit("Host key fingerprint (optional)", "SHA256:... or other PuTTY-supported fingerprint");
  FRootPathEdit = column.AddEdit("Root path", "/ or /subfolder");
  FPassiveModeCheckBox = column.AddCheckBox("Use passive mode for FTP", 320, 28);
  FAllowInsecureCheckBox = column.AddCheckBox("Allow insecure or unverified remote connections", 420, 28);

  AddDialogOkCancelPanel(this, body);
}

void TTransferLocationDialogForm::LoadEntry(const TTransferLocationEntry& entry) {
  const bool sftp = entry.Protocol == TTransferLocationProtocol::tlpSFTP;
  FProtocolCombo->setCurrentText(sftp ? "SFTP" : "FTP");
  FNameEdit->setText(Q(entry.DisplayName));
  FHostEdit->setText(Q(entry.Host));
  // A port below 1 counts as not set and shows the protocol's default: 0 with SFTP gives "22",
  // while 2222 is shown as it is.
  FPortEdit->setText(entry.Port < 1 ? (sftp ? "22" : "21") : QString::number(entry.Port));
  FUserNameEdit->setText(Q(entry.UserName));
  FPasswordEdit->setText(Q(entry.Password));
  FPrivateKeyPathEdit->setText(Q(entry.PrivateKeyPath));
  FPrivateKeyPassphraseEdit->setText(Q(entry.PrivateKeyPassphrase));
  FHostKeyFingerprintEdit->setText(Q(entry.HostKeyFingerprint));
  FRootPathEdit->setText(Q(entry.RootPath));
  // A blank location key marks a new entry, which starts with passive mode ticked whatever its own
  // flag says; ProtocolComboChange below unticks it again for SFTP.
  FPassiveModeCheckBox->setChecked(entry.PassiveMode || Trim(entry.LocationKey).empty());
  FAllowInsecureCheckBox->setChecked(entry.AllowInsecure);
  // Connected after the fields are filled, then called once by hand: choosing the item that is
  // already current emits no signal, so an FTP entry would otherwise leave the key boxes enabled.
  connect(FProtocolCombo, &QComboBox::currentTextChanged, this, [this] { ProtocolComboChange(); });
  ProtocolComboChange();
}

void TTransferLocationDialogForm::ProtocolComboChange() {
  const bool sftp = SftpSelected(FProtocolCombo);
  if (sftp) FPassiveModeCheckBox->setChecked(false);
  FPassiveModeCheckBox->setEnabled(!sftp);
  // SaveEntry reads disabled boxes too, so emptying them is what keeps key data out of an FTP
  // entry. Going back to SFTP does not bring the text back.
  for (QLineEdit* edit : {FPrivateKeyPathEdit, FPrivateKeyPassphraseEdit, FHostKeyFingerprintEdit}) {
    edit->setEnabled(sftp);
    if (!sftp) edit->clear();
  }
  if (FPortEdit->text().trimmed().isEmpty()) FPortEdit->setText(sftp ? "22" : "21");
}

bool TTransferLocationDialogForm::SaveEntry(TTransferLocationEntry& entry) {
  const bool sftp = SftpSelected(FProtocolCombo);
  entry.Protocol = sftp ? TTransferLocationProtocol::tlpSFTP : TTransferLocationProtocol::tlpFTP;
  entry.DisplayName = Trim(S(FNameEdit));
  entry.Host = Trim(S(FHostEdit));
  entry.UserName = Trim(S(FUserNameEdit));
  entry.PrivateKeyPath = Trim(S(FPrivateKeyPathEdit));
  entry.HostKeyFingerprint = Trim(S(FHostKeyFingerprintEdit));
  entry.RootPath = Trim(S(FRootPathEdit));
  // Secrets are taken untrimmed, since a space at either end may belong to them.
  entry.Password = S(FPasswordEdit);
  entry.PrivateKeyPassphrase = S(FPrivateKeyPassphraseEdit);
  // Text that is no whole number becomes port 0: " 2121 " gives 2121, "ftp" or an empty box gives
  // 0.
  bool number = false;
  const int port = FPortEdit->text().trimmed().toInt(&number);
  entry.Port = number ? port : 0;
  entry.PassiveMode = FPassiveModeCheckBox->isChecked() && !sftp;
  entry.AllowInsecure = FAllowInsecureCheckBox->isChecked();
  std::string message;
  if (ValidateTransferLocationEntry(entry, FExistingSettings, message)) return true;
  // The form has already closed when ExecuteTransferLocationDialog calls SaveEntry, so the box
  // belongs to the form's parent where there is one.
  QMessageBox::critical(parentWidget() ? parentWidget() : this, "FTP / SFTP Location", Q(message), QMessageBox::Ok);
  return false;
}

// False means either cancelled, with entry untouched, or refused by validation, with entry already
// overwritten by the typed values. The form is not reopened after a refusal.
bool ExecuteTransferLocationDialog(TTransferLocationEntry& entry, const TTarvonAppSettings& existingSettings,
                                   bool isEdit, QWidget* parent) {
  TTransferLocationDialogForm dialog(entry, existingSettings, isEdit, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  return dialog.SaveEntry(entry);
}

}  // namespace tarvon::t3
