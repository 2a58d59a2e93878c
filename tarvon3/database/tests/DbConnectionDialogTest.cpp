// The connection dialog: which fields each engine enables, default ports,
// and what OK saves.
#include "tarvon3/database/TarvonDbConnectionDialog.h"
#include "tarvon3/tests/TestApplication.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace tarvon::t3;
using Engine = TDatabaseConnectionEngine;

// One form is driven through several engines in turn, so each check also depends on what the
// earlier choices left in the fields.
TEST(DbConnectionDialogTest, EngineChoiceEnablesFieldsAndFillsPorts) {
  TestApplication();
  TDatabaseConnectionDialogForm form(TDatabaseConnectionEntry(), TTarvonAppSettings(), false);
  EXPECT_EQ(form.windowTitle(), "Add Database Connection");
  EXPECT_TRUE(form.FDatabasePathEdit->isEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{form.FHostEdit, form.FPortEdit, form.FDatabaseNameEdit,
                                                    form.FUserNameEdit, form.FPasswordEdit, form.FSshEnabledCheckBox,
                                                    form.FSshHostEdit, form.FOdbcDsnEdit})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_EQ(form.FPortEdit->text(), "");
  // The engine's enum value serves as the combo index, so the combo's items must stand in the
  // enum's order.
  form.FEngineCombo->setCurrentIndex(static_cast<int>(Engine::dceMySQL));
  EXPECT_EQ(form.FPortEdit->text(), "3306");
  EXPECT_TRUE(form.FSshHostEdit->isEnabled());
  EXPECT_FALSE(form.FDatabasePathEdit->isEnabled());
  form.FEngineCombo->setCurrentIndex(static_cast<int>(Engine::dcePostgreSQL));
  // A default port fills only an empty field: the 3306 from the MySQL step counts as present text
  // and outlasts the change to PostgreSQL.
  EXPECT_EQ(form.FPortEdit->text(), "3306");
  form.FEngineCombo->setCurrentIndex(static_cast<int>(Engine::dceODBC));
  EXPECT_TRUE(form.FOdbcDsnEdit->isEnabled());
  EXPECT_TRUE(form.FUserNameEdit->isEnabled());
  EXPECT_FALSE(form.FHostEdit->isEnabled());
}

// The entry that the add form saves is the one the edit form opens, so the second half relies on
// the values saved in the first.
TEST(DbConnectionDialogTest, SaveValidatesAndKeepsKeyAndHiddenFields) {
  TestApplication();
  TTarvonAppSettings settings;
  TDatabaseConnectionEntry existing;
  existing.ConnectionKey = "sales";
  existing.DisplayName = "Sales";
  settings.DatabaseConnections.push_back(existing);

  TDatabaseConnectionEntry entry;
  TDatabaseConnectionDialogForm add(entry, settings, false);
  std::string message;
  EXPECT_FALSE(add.SaveEntry(entry, message));
  EXPECT_EQ(message, "Enter the SQLite database file path.");
  add.FEngineCombo->setCurrentIndex(static_cast<int>(Engine::dceMySQL));
  // The blanks are trimmed from the name but kept in the password, where they may belong to it.
  // The trimmed name slugs to "sales", which the existing entry holds, hence the key "sales-2".
  add.FNameEdit->setText(" Sales ");
  add.FHostEdit->setText("db.local");
  // Text that is no number does not stop the save; it is stored as port 0.
  add.FPortEdit->setText("x");
  add.FPasswordEdit->setText(" pw ");
  add.FSshEnabledCheckBox->setChecked(true);
  add.FSshHostEdit->setText("gw");
  add.FSshUserNameEdit->setText("me");
  // With SSH on, validation refuses a local port of 0.
  add.FSshLocalPortEdit->setText("13306");
  ASSERT_TRUE(add.SaveEntry(entry, message)) << message;
  EXPECT_EQ(entry.ConnectionKey, "sales-2");
  EXPECT_EQ(entry.DisplayName, "Sales");
  EXPECT_EQ(entry.Port, 0);
  EXPECT_EQ(entry.Password, " pw ");
  EXPECT_TRUE(entry.SshEnabled);
  EXPECT_EQ(entry.SshLocalPort, 13306);

  entry.SshPassword = "kept";
  TDatabaseConnectionDialogForm edit(entry, settings, true);
  EXPECT_EQ(edit.windowTitle(), "Edit Database Connection");
  // A MySQL entry without a port shows the engine's default.
  EXPECT_EQ(edit.FPortEdit->text(), "3306");
  edit.FNameEdit->setText("Renamed");
  edit.FEngineCombo->setCurrentIndex(static_cast<int>(Engine::dceODBC));
  edit.FOdbcDsnEdit->setText("dsn");
  ASSERT_TRUE(edit.SaveEntry(entry, message)) << message;
  // A key rebuilt from the new name would be "renamed"; an edit keeps the old one, so
  // "db:/sales-2" paths still resolve.
  EXPECT_EQ(entry.ConnectionKey, "sales-2");
  EXPECT_EQ(entry.SshPassword, "kept");
  // Choosing ODBC drops the tunnel flag saved earlier, yet the SSH password stays in the entry.
  EXPECT_FALSE(entry.SshEnabled);
}
