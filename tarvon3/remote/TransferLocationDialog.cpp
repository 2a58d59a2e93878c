#include "TransferLocationDialog.h"

#include "TarvonFtpLocations.h"
#include "base/Strings.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

namespace tarvon::t3 {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QLineEdit* edit) { return edit->text().toStdString(); }

bool SftpSelected(const QComboBox* combo) { return combo->currentText() == "SFTP"; }

}  // namespace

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
  int y = 12;
  auto addLabel = [&](const char* caption) {
    auto* label = new QLabel(caption, body);
    StyleBodyLabel(label);
    label->setGeometry(12, y, 320, 18);
    y += 20;
  };
  auto addEdit = [&](const QString& hint, bool masked) {
    auto* edit = new QLineEdit(body);
    StyleInput(edit, hint);
    if (masked) edit->setEchoMode(QLineEdit::Password);
    edit->setGeometry(12, y, 520, 26);
    y += 36;
    return edit;
  };
  addLabel("Protocol");
  FProtocolCombo = new QComboBox(body);
  FProtocolCombo->addItems({"FTP", "SFTP"});
  FProtocolCombo->setGeometry(12, y, 220, 28);
  y += 38;
  addLabel("Display name");
  FNameEdit = addEdit("Friendly name shown in menus", false);
  addLabel("Host");
  FHostEdit = addEdit("files.example.com", false);
  addLabel("Port");
  FPortEdit = addEdit("21 or 22", false);
  addLabel("User name");
  FUserNameEdit = addEdit("User name", false);
  addLabel("Password");
  FPasswordEdit = addEdit("Password", true);
  addLabel("Private key file (SFTP optional)");
  FPrivateKeyPathEdit = addEdit("Path to private key file", false);
  addLabel("Private key passphrase (optional)");
  FPrivateKeyPassphraseEdit = addEdit("Passphrase for private key", true);
  addLabel("Host key fingerprint (optional)");
  FHostKeyFingerprintEdit = addEdit("SHA256:... or other PuTTY-supported fingerprint", false);
  addLabel("Root path");
  FRootPathEdit = addEdit("/ or /subfolder", false);
  const QString textColour = QString("color: %1;").arg(ToQColor(UI_COLOR_TEXT).name());
  FPassiveModeCheckBox = new QCheckBox("Use passive mode for FTP", body);
  FPassiveModeCheckBox->setGeometry(12, y, 320, 22);
  FPassiveModeCheckBox->setStyleSheet(textColour);
  y += 28;
  FAllowInsecureCheckBox = new QCheckBox("Allow insecure or unverified remote connections", body);
  FAllowInsecureCheckBox->setGeometry(12, y, 420, 22);
  FAllowInsecureCheckBox->setStyleSheet(textColour);

  AddDialogOkCancelPanel(this, body);
}

void TTransferLocationDialogForm::LoadEntry(const TTransferLocationEntry& entry) {
  const bool sftp = entry.Protocol == TTransferLocationProtocol::tlpSFTP;
  FProtocolCombo->setCurrentText(sftp ? "SFTP" : "FTP");
  FNameEdit->setText(Q(entry.DisplayName));
  FHostEdit->setText(Q(entry.Host));
  FPortEdit->setText(entry.Port < 1 ? (sftp ? "22" : "21") : QString::number(entry.Port));
  FUserNameEdit->setText(Q(entry.UserName));
  FPasswordEdit->setText(Q(entry.Password));
  FPrivateKeyPathEdit->setText(Q(entry.PrivateKeyPath));
  FPrivateKeyPassphraseEdit->setText(Q(entry.PrivateKeyPassphrase));
  FHostKeyFingerprintEdit->setText(Q(entry.HostKeyFingerprint));
  FRootPathEdit->setText(Q(entry.RootPath));
  FPassiveModeCheckBox->setChecked(entry.PassiveMode || Trim(entry.LocationKey).empty());
  FAllowInsecureCheckBox->setChecked(entry.AllowInsecure);
  connect(FProtocolCombo, &QComboBox::currentTextChanged, this, [this] { ProtocolComboChange(); });
  ProtocolComboChange();
}

void TTransferLocationDialogForm::ProtocolComboChange() {
  const bool sftp = SftpSelected(FProtocolCombo);
  if (sftp) FPassiveModeCheckBox->setChecked(false);
  FPassiveModeCheckBox->setEnabled(!sftp);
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
  entry.Password = S(FPasswordEdit);
  entry.PrivateKeyPassphrase = S(FPrivateKeyPassphraseEdit);
  bool number = false;
  const int port = FPortEdit->text().trimmed().toInt(&number);
  entry.Port = number ? port : 0;
  entry.PassiveMode = FPassiveModeCheckBox->isChecked() && !sftp;
  entry.AllowInsecure = FAllowInsecureCheckBox->isChecked();
  std::string message;
  if (ValidateTransferLocationEntry(entry, FExistingSettings, message)) return true;
  QMessageBox::critical(parentWidget() ? parentWidget() : this, "FTP / SFTP Location", Q(message), QMessageBox::Ok);
  return false;
}

bool ExecuteTransferLocationDialog(TTransferLocationEntry& entry, const TTarvonAppSettings& existingSettings,
                                   bool isEdit, QWidget* parent) {
  TTransferLocationDialogForm dialog(entry, existingSettings, isEdit, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  return dialog.SaveEntry(entry);
}

}  // namespace tarvon::t3
