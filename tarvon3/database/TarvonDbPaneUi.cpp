#include "TarvonDbPaneUi.h"

#include "TarvonDbConnectionDialog.h"
#include "TarvonDbConnections.h"
#include "TarvonDbSchemaEditorForm.h"
#include "base/Errors.h"
#include "base/ExceptionGuard.h"
#include "tarvon3/TarvonUiStyle.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvon::t3 {

namespace {
QString Q(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

TDbPromptAnswer TQtDatabasePrompter::Ask(const std::string& caption, const std::string& text, bool withCancel) {
  QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
  if (withCancel) buttons |= QMessageBox::Cancel;
  const auto answer = QMessageBox::question(FParent, Q(caption), Q(text), buttons);
  if (answer == QMessageBox::Yes) return TDbPromptAnswer::dpaYes;
  if (answer == QMessageBox::No) return TDbPromptAnswer::dpaNo;
  return TDbPromptAnswer::dpaCancel;
}

bool TQtDatabasePrompter::AskText(const std::string& caption, const std::string& prompt, std::string& answer) {
  bool ok = false;
  const QString text = QInputDialog::getText(FParent, Q(caption), Q(prompt), QLineEdit::Normal, Q(answer), &ok);
  if (!ok) return false;
  answer = text.toStdString();
  return true;
}

QHBoxLayout* AddFormToolBand(QWidget* form, int height) {
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* band = new QWidget(form);
  StyleToolbarPanel(band);
  band->setFixedHeight(height);
  auto* row = new QHBoxLayout(band);
  row->setContentsMargins(8, 4, 8, 4);
  layout->addWidget(band);
  return row;
}

void ShowDatabaseOperationResult(QWidget* parent, const TDbOperationResult& result,
                                 const std::function<void(const std::string&)>& showStatus) {
  if (!result.StatusText.empty() && showStatus) showStatus(result.StatusText);
  if (result.Message.empty()) return;
  if (result.IsError) QMessageBox::critical(parent, Q(result.Caption), Q(result.Message));
  else QMessageBox::information(parent, Q(result.Caption), Q(result.Message));
}

TDatabaseConnectionsPage::TDatabaseConnectionsPage(const TTarvonAppSettings& settings, QWidget* parent)
    : QWidget(parent), FSettings(settings) {
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("Database connections", this);
  StyleTitleLabel(title);
  auto* hint = new QLabel("Configure databases that appear as pane targets. Enter db:/root in a pane or open a saved "
                          "database bookmark to browse tables.",
                          this);
  hint->setWordWrap(true);
  StyleMutedLabel(hint);
  FList = new QListWidget(this);
  StyleListView(FList);
  auto* buttons = new QHBoxLayout();
  auto* add = new QPushButton("Add...", this);
  auto* edit = new QPushButton("Edit...", this);
  auto* remove = new QPushButton("Remove", this);
  for (QPushButton* b : {add, edit, remove}) {
    StyleButton(b, b == add);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  FStatusLabel = new QLabel(this);
  StyleBodyLabel(FStatusLabel);
  layout->addWidget(title);
  layout->addWidget(hint);
  layout->addWidget(FList, 1);
  layout->addLayout(buttons);
  layout->addWidget(FStatusLabel);
  const auto guard = [](auto fn) {
    return [fn] { RunGuarded(fn, [](const std::string& m) { QMessageBox::critical(nullptr, "Databases", Q(m)); }); };
  };
  connect(add, &QPushButton::clicked, this, guard([this] { AddConnection(); }));
  connect(edit, &QPushButton::clicked, this, guard([this] { EditConnection(); }));
  connect(remove, &QPushButton::clicked, this, guard([this] { RemoveConnection(); }));
  connect(FList, &QListWidget::itemDoubleClicked, this, guard([this] { EditConnection(); }));
  LoadSettings();
}

void TDatabaseConnectionsPage::LoadSettings() {
  const int row = FList->currentRow();
  FList->clear();
  for (int i = 0; i < DatabaseConnectionCount(FSettings); ++i)
    FList->addItem(Q(DatabaseConnectionDisplayName(FSettings, i)));
  if (FList->count() > 0) FList->setCurrentRow(std::clamp(row, 0, FList->count() - 1));
  UpdateStatusLabels();
}

void TDatabaseConnectionsPage::UpdateStatusLabels() { FStatusLabel->setText(Q(DatabaseConnectionsStatusText(FSettings))); }

void TDatabaseConnectionsPage::AddConnection() {
  TDatabaseConnectionEntry entry;
  if (!ExecuteDatabaseConnectionDialog(entry, FSettings, false, this)) return;
  FSettings.DatabaseConnections.push_back(entry);
  LoadSettings();
  FList->setCurrentRow(FList->count() - 1);
}

void TDatabaseConnectionsPage::EditConnection() {
  const int row = FList->currentRow();
  if (row < 0 || row >= DatabaseConnectionCount(FSettings)) return;
  TDatabaseConnectionEntry entry = FSettings.DatabaseConnections[static_cast<std::size_t>(row)];
  if (!ExecuteDatabaseConnectionDialog(entry, FSettings, true, this)) return;
  FSettings.DatabaseConnections[static_cast<std::size_t>(row)] = entry;
  LoadSettings();
}

void TDatabaseConnectionsPage::RemoveConnection() {
  const int row = FList->currentRow();
  if (row < 0 || row >= DatabaseConnectionCount(FSettings)) return;
  FSettings.DatabaseConnections.erase(FSettings.DatabaseConnections.begin() + row);
  LoadSettings();
}

bool ExecuteDatabaseConnectionsDialog(TTarvonAppSettings& settings, QWidget* parent) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Databases");
  ApplyFormChrome(&dialog, 560, 420);
  auto* layout = new QVBoxLayout(&dialog);
  auto* page = new TDatabaseConnectionsPage(settings, &dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(page, 1);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return false;
  settings = page->Settings();
  return true;
}

TDbPromptAnswer TFilePrompterDatabaseAdapter::Ask(const std::string& caption, const std::string& text,
                                                  bool withCancel) {
  if (!withCancel) return FPrompter.Confirm(caption, text) ? TDbPromptAnswer::dpaYes : TDbPromptAnswer::dpaNo;
  return TQtDatabasePrompter(FParent).Ask(caption, text, true);
}

bool TFilePrompterDatabaseAdapter::AskText(const std::string& caption, const std::string& prompt,
                                           std::string& answer) {
  return FPrompter.PromptForText(caption, prompt, answer);
}

QMenu* AddDatabasePaneMenu(QMenu* paneMenu, QWidget* owner, TDatabasePaneHooks hooks) {
  QMenu* menu = paneMenu->addMenu("Databases");
  const auto report = [owner](const std::string& message) { QMessageBox::critical(owner, "Databases", Q(message)); };
  QObject::connect(menu, &QMenu::aboutToShow, owner, [menu, owner, hooks, report] {
    menu->clear();
    const TTarvonAppSettings settings = hooks.Settings();
    for (int i = 0; i < DatabaseConnectionCount(settings); ++i) {
      const std::string path = DatabaseConnectionRootPath(settings, i);
      QObject::connect(menu->addAction(Q(DatabaseConnectionDisplayName(settings, i))), &QAction::triggered, owner,
                       [hooks, path, report] { RunGuarded([&] { hooks.OpenPath(path); }, report); });
    }
    if (DatabaseConnectionCount(settings) > 0) menu->addSeparator();
    QObject::connect(menu->addAction("Table Schema..."), &QAction::triggered, owner, [hooks, report] {
      RunGuarded(
          [&] {
            for (const TFileEntry& entry : hooks.SelectedEntries())
              if (IsDatabaseVirtualPath(entry.FullPath)) {
                OpenDatabaseTableSchemaEditor(entry.FullPath);
                return;
              }
            throw EError("Select a database table first.");
          },
          report);
    });
    QObject::connect(menu->addAction("Compare Tables..."), &QAction::triggered, owner,
                     [hooks, report] { RunGuarded([&] { hooks.CompareTables(); }, report); });
    menu->addSeparator();
    QObject::connect(menu->addAction("Database Connections..."), &QAction::triggered, owner, [owner, hooks, report] {
      RunGuarded(
          [&] {
            TTarvonAppSettings changed = hooks.Settings();
            if (ExecuteDatabaseConnectionsDialog(changed, owner)) hooks.ChangeSettings(changed);
          },
          report);
    });
  });
  return menu;
}

}  // namespace tarvon::t3
