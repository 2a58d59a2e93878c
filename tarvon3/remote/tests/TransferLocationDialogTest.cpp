/*
 * Fills in the location form's fields from code, saves through SaveEntry and checks the entry it
 * writes back. The entry that built the form also receives the result, so each test reads one
 * object before and after. The first test adds an FTP location, the second edits an SFTP one.
 */
#include "tarvon3/remote/TransferLocationDialog.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/tests/TestApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tarvon::t3;

TEST(TransferLocationDialog, NewFtpEntrySwitchesProtocolAndValidatesAfterClosing) {
  // Qt needs its application object before any widget is made, so this comes before the form.
  TestApplication();
  TTransferLocationEntry entry;
  entry.PassiveMode = false;
  entry.AllowInsecure = false;
  TTransferLocationDialogForm dialog(entry, TTarvonAppSettings(), false);
  EXPECT_EQ(dialog.windowTitle(), "Add FTP / SFTP Location");
  EXPECT_EQ(dialog.FPortEdit->text(), "21");
  // A new entry shows passive mode ticked even though the entry passed in has it off.
  EXPECT_TRUE(dialog.FPassiveModeCheckBox->isChecked());
  EXPECT_FALSE(dialog.FPrivateKeyPathEdit->isEnabled());
  EXPECT_EQ(dialog.FPasswordEdit->echoMode(), QLineEdit::Password);

  dialog.FProtocolCombo->setCurrentText("SFTP");
  EXPECT_EQ(dialog.FPortEdit->text(), "21");
  EXPECT_FALSE(dialog.FPassiveModeCheckBox->isChecked());
  EXPECT_FALSE(dialog.FPassiveModeCheckBox->isEnabled());
  EXPECT_TRUE(dialog.FHostKeyFingerprintEdit->isEnabled());
  dialog.FPrivateKeyPathEdit->setText("/k");
  dialog.FHostKeyFingerprintEdit->setText("SHA256:abc");
  // Going back to FTP empties the two SFTP fields filled above, so neither value can be saved with
  // an FTP location.
  dialog.FProtocolCombo->setCurrentText("FTP");
  EXPECT_EQ(dialog.FPrivateKeyPathEdit->text(), "");
  EXPECT_EQ(dialog.FHostKeyFingerprintEdit->text(), "");
  EXPECT_TRUE(dialog.FPassiveModeCheckBox->isEnabled());

  dialog.FHostEdit->setText("  files.test  ");
  dialog.FUserNameEdit->setText("user");
  dialog.FPortEdit->setText("abc");
  // Starts as true, so that false below can only come from SaveEntry's refusal.
  bool saved = true;
  const auto box = AnswerNextMessageBox([&] { saved = dialog.SaveEntry(entry); });
  EXPECT_FALSE(saved);
  EXPECT_EQ(box.first, "FTP / SFTP Location");
  EXPECT_EQ(box.second, "Enter a password.");

  dialog.FPasswordEdit->setText(" pass ");
  // The port field still reads "abc": the save goes through and the entry gets 21. The host loses
  // its outer blanks, while the password keeps them.
  ASSERT_TRUE(dialog.SaveEntry(entry));
  EXPECT_EQ(entry.Host, "files.test");
  EXPECT_EQ(entry.Password, " pass ");
  EXPECT_EQ(entry.Port, 21);
  EXPECT_EQ(entry.DisplayName, "FTP files.test");
  EXPECT_EQ(entry.LocationKey, "ftp-ftp-files.test-files.test");
  // The trip through SFTP unchecked passive mode; back on FTP it stays so.
  EXPECT_FALSE(entry.PassiveMode);
}

TEST(TransferLocationDialog, EditKeepsKeyAndAcceptsAKeyWithoutPassword) {
  TestApplication();
  tarvon::test::TTempDir dir;
  tarvon::test::WriteTextFile(dir / "id", "key");
  TTransferLocationEntry entry;
  entry.LocationKey = "kept-key";
  entry.Protocol = TTransferLocationProtocol::tlpSFTP;
  entry.Host = "old";
  entry.UserName = "u";
  entry.Password = "p";
  TTransferLocationDialogForm dialog(entry, TTarvonAppSettings(), true);
  EXPECT_EQ(dialog.windowTitle(), "Edit FTP / SFTP Location");
  EXPECT_EQ(dialog.FPortEdit->text(), "22");
  EXPECT_FALSE(dialog.FPassiveModeCheckBox->isChecked());
  dialog.FHostEdit->setText("new-host");
  // With no key path, an empty password was refused in the test above; here the private key stands
  // in for it.
  dialog.FPasswordEdit->setText("");
  dialog.FPrivateKeyPathEdit->setText(QString::fromStdString(dir / "id"));
  ASSERT_TRUE(dialog.SaveEntry(entry));
  // The host changed but the key must not: paths to a location are built with it.
  EXPECT_EQ(entry.LocationKey, "kept-key");
  EXPECT_EQ(entry.Host, "new-host");
  EXPECT_FALSE(entry.PassiveMode);
}
