/*
 * Shows one form for all four engines, fills it from an entry, and on OK turns the controls back
 * into an entry that must pass ValidateDatabaseConnectionEntry. The constructor builds the
 * controls and then loads them; exec blocks until OK is accepted or the dialog is dismissed, and
 * only an accepted candidate reaches FConfirmedEntry and from there the caller. Each save starts
 * from FEntry, the entry as it was handed in, so values without a control survive an edit. The
 * engine combo's index is cast to and from the engine enum, so both must keep the same order.
 */
#include "TarvonDbConnectionDialog.h"

#include "TarvonDbConnections.h"
#include "base/Strings.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>

namespace tarvon::t3 {

using Engine = TDatabaseConnectionEngine;

namespace {

std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }

// The whole trimmed text must be a number: " 5432 " gives 5432, while "54x2", an empty field or a
// number too large for an int gives the fallback.
int IntegerOr(const QLineEdit* edit, int fallback) {
  bool ok = false;
  const int value = QString::fromStdString(Trim(Text(edit))).toInt(&ok);
  return ok ? value : fallback;
}

}  // namespace

bool ExecuteDatabaseConnectionDialog(TDatabaseConnectionEntry& entry, const TTarvonAppSettings& existingSettings,
                                     bool isEdit, QWidget* parent) {
  // The form copies the entry and the settings, so overwriting entry after exec cannot disturb it.
  TDatabaseConnectionDialogForm form(entry, existingSettings, isEdit, parent);
  if (form.exec() != QDialog::Accepted) return false;
  entry = form.ConfirmedEntry();
  return true;
}

TDatabaseConnectionDialogForm::TDatabaseConnectionDialogForm(const TDatabaseConnectionEntry& entry,
                                                             const TTarvonAppSettings& existingSettings, bool isEdit,
                                                             QWidget* parent)
    : QDialog(parent), FExistingSettings(existingSettings), FEntry(entry) {
  // The controls must exist first: LoadEntry writes through pointers that are null until BuildUi
  // has run.
  BuildUi(isEdit);
  LoadEntry(entry);
}

void TDatabaseConnectionDialogForm::BuildUi(bool isEdit) {
  setWindowTitle(isEdit ? "Edit Database Connection" : "Add Database Connection");
  auto* body = new QWidget(this);
  TFormColumn column(body, 360);
  // Fields the engine does not use must look switched off, not just refuse input.
  auto addEdit = [&column](const QString& caption, const QString& hint, bool password = false) {
    QLineEdit* edit = column.AddEdit(caption, hint, password);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Disabled, QPalette::Base, ToQColor(UI_COLOR_SURFACE_ALT));
    palette.setColor(QPalette::Disabled, QPalette::Text, ToQColor(UI_COLOR_MUTED));
    edit->setPalette(palette);
    return edit;
  };
  // The order of these captions is the order of the enum: LoadEntry selects by the enum's number
  // and SaveEntry casts the index back. A new engine must take the same place in both.
  FEngineCombo = column.AddCombo("Engine", {"SQLite", "PostgreSQL", "MySQL", "ODBC"}, 240);
  FNameEdit = addEdit("Display name", "Friendly name shown in panes");
  FHostEdit = addEdit("Host", "db.example.com");
  FPortEdit = addEdit("Port", "5432 or 3306");
  FDatabaseNameEdit = addEdit("Database name", "Database/catalog name");
  FDatabasePathEdit = addEdit("SQLite file path", "/data/app.db");
  FOdbcDsnEdit = addEdit("ODBC DSN", "System or user DSN");
  FUserNameEdit = addEdit("User name", "User name");
  FPasswordEdit = addEdit("Password", "Password", true);
  FSshEnabledCheckBox = column.AddCheckBox("Connect through SSH tunnel", 360, 34);
  FSshHostEdit = addEdit("SSH host", "ssh.example.com");
  FSshPortEdit = addEdit("SSH port", "22");
  FSshUserNameEdit = addEdit("SSH user name", "ssh user");
  FSshPrivateKeyPathEdit = addEdit("SSH private key file", "Path to private key file");
  FSshLocalPortEdit = addEdit("Local tunnel port", "15432 or 13306");

  // Tall enough for every field: fifteen rows do not fit in 760 pixels.
  const int height = std::max(760, column.Top() + 8 + 56);
  ApplyFormChrome(this, 580, height);
  setFixedSize(580, height);
  // A refused entry keeps the dialog open with what was typed.
  AddDialogOkCancelPanel(this, body, [this] {
    // A fresh candidate for each press of OK, so a refused one leaves nothing behind in
    // FConfirmedEntry.
    TDatabaseConnectionEntry candidate;
    std::string message;
    if (!SaveEntry(candidate, message)) {
      QMessageBox::critical(this, "Database Connection", QString::fromStdString(message), QMessageBox::Ok);
      return false;
    }
    FConfirmedEntry = std::move(candidate);
    return true;
  });
  // Connected after every control exists, because the handler touches nearly all of them; filling
  // the combo earlier would otherwise call it with null pointers.
  connect(FEngineCombo, &QComboBox::currentIndexChanged, this, [this] { EngineComboChange(); });
}

void TDatabaseConnectionDialogForm::EngineComboChange() {
  // The index is -1 when nothing is selected; that counts as 0, the first engine.
  const auto engine = static_cast<Engine>(std::max(0, FEngineCombo->currentIndex()));
  const bool server = engine == Engine::dcePostgreSQL || engine == Engine::dceMySQL;
  // Switching a field off keeps its text, so going from MySQL to SQLite and back loses nothing.
  // SaveEntry still stores the text of disabled fields.
  for (QWidget* w : std::initializer_list<QWidget*>{FHostEdit, FPortEdit, FDatabaseNameEdit, FSshEnabledCheckBox,
                                                    FSshHostEdit, FSshPortEdit, FSshUserNameEdit,
                                                    FSshPrivateKeyPathEdit, FSshLocalPortEdit})
    w->setEnabled(server);
  FDatabasePathEdit->setEnabled(engine == Engine::dceSQLite);
  FOdbcDsnEdit->setEnabled(engine == Engine::dceODBC);
  FUserNameEdit->setEnabled(engine != Engine::dceSQLite);
  FPasswordEdit->setEnabled(engine != Engine::dceSQLite);
  // Only an empty port gets the engine's default; a port already there stays, even one filled in
  // for the other engine.
  if (Trim(Text(FPortEdit)).empty()) {
    if (engine == Engine::dcePostgreSQL) FPortEdit->setText("5432");
    if (engine == Engine::dceMySQL) FPortEdit->setText("3306");
  }
  if (Trim(Text(FSshPortEdit)).empty()) FSshPortEdit->setText("22");
}

void TDatabaseConnectionDialogForm::LoadEntry(const TDatabaseConnectionEntry& entry) {
  // The handler is held back while the fields are half loaded and runs once at the end instead.
  // That call is needed anyway, since selecting the index the combo already has emits no signal
  // and would leave the fields' enabled state unset.
  FEngineCombo->blockSignals(true);
  FEngineCombo->setCurrentIndex(static_cast<int>(entry.Engine));
  FEngineCombo->blockSignals(false);
  FNameEdit->setText(QString::fromStdString(entry.DisplayName));
  FHostEdit->setText(QString::fromStdString(entry.Host));
  // A port of 0 shows as empty, which lets EngineComboChange below put in 5432 or 3306; for SQLite
  // and ODBC it stays empty and is saved as 0 again.
  FPortEdit->setText(entry.Port > 0 ? QString::number(entry.Port) : QString());
  FDatabaseNameEdit->setText(QString::fromStdString(entry.DatabaseName));
  FDatabasePathEdit->setText(QString::fromStdString(entry.DatabasePath));
  FUserNameEdit->setText(QString::fromStdString(entry.UserName));
  FPasswordEdit->setText(QString::fromStdString(entry.Password));
  FOdbcDsnEdit->setText(QString::fromStdString(entry.OdbcDsn));
  FSshEnabledCheckBox->setChecked(entry.SshEnabled);
  FSshHostEdit->setText(QString::fromStdString(entry.SshHost));
  FSshPortEdit->setText(QString::number(entry.SshPort < 1 ? 22 : entry.SshPort));
  FSshUserNameEdit->setText(QString::fromStdString(entry.SshUserName));
  FSshPrivateKeyPathEdit->setText(QString::fromStdString(entry.SshPrivateKeyPath));
  FSshLocalPortEdit->setText(entry.SshLocalPort > 0 ? QString::number(entry.SshLocalPort) : QString());
  EngineComboChange();
}

bool TDatabaseConnectionDialogForm::SaveEntry(TDatabaseConnectionEntry& entry, std::string& errorMessage) const {
  // Keeps what has no control here, above all ConnectionKey: validation makes a new key only for a
  // blank one, so an edited connection stays reachable under its old paths.
  entry = FEntry;
  entry.Engine = static_cast<Engine>(std::max(0, FEngineCombo->currentIndex()));
  entry.DisplayName = Trim(Text(FNameEdit));
  entry.Host = Trim(Text(FHostEdit));
  entry.DatabaseName = Trim(Text(FDatabaseNameEdit));
  entry.DatabasePath = Trim(Text(FDatabasePathEdit));
  entry.UserName = Trim(Text(FUserNameEdit));
  entry.OdbcDsn = Trim(Text(FOdbcDsnEdit));
  entry.SshHost = Trim(Text(FSshHostEdit));
  entry.SshUserName = Trim(Text(FSshUserNameEdit));
  entry.SshPrivateKeyPath = Trim(Text(FSshPrivateKeyPathEdit));
  // Taken as typed, since blanks at either end may belong to a password.
  entry.Password = Text(FPasswordEdit);
  entry.Port = IntegerOr(FPortEdit, 0);
  entry.SshLocalPort = IntegerOr(FSshLocalPortEdit, 0);
  entry.SshPort = IntegerOr(FSshPortEdit, 22);
  // The box stays checked, merely disabled, when the engine changes to SQLite or ODBC. Without the
  // engine test such an entry would be refused for a missing SSH host.
  entry.SshEnabled = FSshEnabledCheckBox->isChecked() &&
                     (entry.Engine == Engine::dcePostgreSQL || entry.Engine == Engine::dceMySQL);
  // Validation also completes the entry, giving it a display name and a key where they are blank,
  // so the caller must use the entry as it is after this call.
  return ValidateDatabaseConnectionEntry(entry, FExistingSettings, errorMessage);
}

}  // namespace tarvon::t3
