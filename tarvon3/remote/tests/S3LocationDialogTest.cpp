/*
 * Fills the S3 location form's fields directly and calls SaveEntry, which checks them and writes
 * the result into the entry it is given. The form's last constructor argument picks adding (false)
 * or editing (true); an added entry gets its location key from its fields, an edited one keeps its
 * own.
 */
#include "tarvon3/remote/S3LocationDialog.h"
#include "tarvon3/tests/TestApplication.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tarvon::t3;

TEST(S3LocationDialog, AddRefusesAnIncompleteEntryAndCompletesAGoodOne) {
  TestApplication();
  TTarvonAppSettings existing;
  TS3LocationEntry entry;
  TS3LocationDialogForm dialog(entry, existing, false);
  EXPECT_EQ(dialog.windowTitle(), "Add S3 Location");
  EXPECT_TRUE(dialog.FPathStyleCheckBox->isChecked());
  EXPECT_EQ(dialog.FSecretKeyEdit->echoMode(), QLineEdit::Password);
  dialog.FNameEdit->setText("Only a name");
  // Starts true, so the false below must come from SaveEntry.
  bool saved = true;
  const auto box = AnswerNextMessageBox([&] { saved = dialog.SaveEntry(entry); });
  EXPECT_FALSE(saved);
  EXPECT_EQ(box.first, "S3 Location");
  EXPECT_EQ(box.second, "Enter an endpoint URL.");

  dialog.FNameEdit->setText("");
  dialog.FEndpointEdit->setText(" s3.test ");
  dialog.FBucketEdit->setText(" media ");
  dialog.FRegionEdit->setText("eu-west-2");
  dialog.FAccessKeyEdit->setText("AK");
  dialog.FSecretKeyEdit->setText(" secret ");
  ASSERT_TRUE(dialog.SaveEntry(entry));
  EXPECT_EQ(entry.DisplayName, "media @ https://s3.test");
  EXPECT_EQ(entry.LocationKey, "media-https-s3.test");
  // Blanks in a secret may belong to it, so it is not trimmed.
  EXPECT_EQ(entry.SecretKey, " secret ");
}

TEST(S3LocationDialog, EditKeepsKeyAndShowsStoredPathStyle) {
  TestApplication();
  TS3LocationEntry entry{"media", "Media", "https://s3.test", "media", "r", "AK", "S", "", false};
  TS3LocationDialogForm dialog(entry, TTarvonAppSettings(), true);
  EXPECT_EQ(dialog.windowTitle(), "Edit S3 Location");
  EXPECT_FALSE(dialog.FPathStyleCheckBox->isChecked());
  dialog.FNameEdit->setText("Renamed");
  ASSERT_TRUE(dialog.SaveEntry(entry));
  // A new display name must not change the key, which paths such as "s3:/media/root" begin with.
  EXPECT_EQ(entry.LocationKey, "media");
  EXPECT_EQ(entry.DisplayName, "Renamed");
}

TEST(S3LocationDialog, PathStyleBoxShowsWholeAboveTheButtonPanel) {
  TestApplication();
  TS3LocationDialogForm dialog(TS3LocationEntry(), TTarvonAppSettings(), false);
  // Showing the form lays it out; before that the geometry means nothing.
  dialog.show();
  const QWidget* body = dialog.FPathStyleCheckBox->parentWidget();
  EXPECT_TRUE(body->rect().contains(dialog.FPathStyleCheckBox->geometry()))
      << "body height " << body->height() << ", box bottom " << dialog.FPathStyleCheckBox->geometry().bottom();
}
