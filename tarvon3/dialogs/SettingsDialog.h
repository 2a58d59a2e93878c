#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <QDialog>

#include "tarvon3/workspace/TarvonAppSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QTreeWidget;

// The modal "Settings" dialog. It edits a working copy of the settings
// record: the conversion tools, the archive listing, the update check, the
// shell-output limit, the Google Drive client and accounts, the S3, FTP/SFTP
// and database lists and the AI keys. Every action starts from the controls
// (SaveSettings) and ends with the changed record as the new working copy;
// nothing reaches the caller before OK, and the dialog never writes a file.
// Main thread only.
namespace tarvon::t3 {

// What the dialog's buttons reach outside it.
struct TSettingsDialogServices {
  // Signs a Google account in with the client of settings and adds it there;
  // false with a message (empty when the person cancelled). The Google Drive
  // sign-in unless replaced.
  std::function<bool(TTarvonAppSettings& settings, std::string& errorMessage)> ConnectGoogleDrive;
};
TSettingsDialogServices& SettingsDialogServices();

class TSettingsDialogForm : public QDialog {
  Q_OBJECT
public:
  TSettingsDialogForm(const TTarvonAppSettings& settings, const std::string& initialSection, QWidget* parent = nullptr);

  static const QStringList& SectionNames();
  void ShowSection(const std::string& sectionName);
  QString CurrentSection() const;
  void LoadSettings(const TTarvonAppSettings& settings);
  // The working copy with the controls' values.
  TTarvonAppSettings SaveSettings() const;
  void UpdateStatusLabels();
  bool RequestUpdateCheck() const { return FRequestUpdateCheck; }

  // Button actions.
  void DetectClick(TExternalToolKind tool);
  void BrowseClick(TExternalToolKind tool);
  void DetectEverythingClick();
  void CheckNowClick();
  void ConnectGoogleDriveClick();
  void DisconnectGoogleDriveClick();
  // list: FS3LocationsListBox, FTransferLocationsListBox or FDatabaseConnectionsListBox.
  void AddClick(QListWidget* list);
  void EditClick(QListWidget* list);
  void RemoveClick(QListWidget* list);

  // Chooses an executable (title, initial path); empty when cancelled. A
  // file dialog unless replaced.
  std::function<std::string(const std::string& title, const std::string& initialPath)> BrowseForExecutable;

  QTreeWidget* FNavigationTree = nullptr;
  QWidget* FContentHostPanel = nullptr;
  QWidget *FToolsPanel = nullptr, *FUpdatesPanel = nullptr, *FGoogleDrivePanel = nullptr, *FS3Panel = nullptr,
          *FTransferPanel = nullptr, *FDatabasePanel = nullptr, *FAIKeysPanel = nullptr;
  QCheckBox* FAutoUpdateCheckBox = nullptr;
  QLineEdit *FFmpegEdit = nullptr, *FImageMagickEdit = nullptr, *FShellOutputLineLimitEdit = nullptr;
  QCheckBox* FArchiveListModeCheckBox = nullptr;
  QLineEdit *FGoogleDriveClientIdEdit = nullptr, *FGoogleDriveClientSecretEdit = nullptr;
  QListWidget* FGoogleDriveAccountsListBox = nullptr;
  QLabel *FGoogleDriveStatusLabel = nullptr, *FS3StatusLabel = nullptr, *FTransferStatusLabel = nullptr,
         *FDatabaseStatusLabel = nullptr;
  QListWidget *FS3LocationsListBox = nullptr, *FTransferLocationsListBox = nullptr,
              *FDatabaseConnectionsListBox = nullptr;
  QLineEdit *FOpenAIKeyEdit = nullptr, *FGeminiKeyEdit = nullptr;
  QLabel *FFmpegStatusLabel = nullptr, *FImageMagickStatusLabel = nullptr, *FOpenAIStatusLabel = nullptr,
         *FGeminiStatusLabel = nullptr;

private:
  void BuildUi();
  QWidget* CreateSectionPanel(const QString& title, const QString& description, int height);
  QWidget* PanelOfSection(int index) const;
  void BuildListSection(QWidget* panel, QListWidget*& list, QLabel*& status);
  // Takes a changed working copy and shows it again.
  void Reload(const TTarvonAppSettings& settings, QListWidget* list = nullptr, int row = -1);

  TTarvonAppSettings FBaseSettings;
  bool FRequestUpdateCheck = false;
  QScrollArea* FScrollBox = nullptr;
};

// Shows the dialog on a copy of settings; on OK settings becomes the dialog's
// record and requestUpdateCheck tells whether "Check Now..." closed it.
// Any other close leaves settings unchanged. initialSection: a node text in
// any letter case, or empty for "Tools".
bool ExecuteSettingsDialog(TTarvonAppSettings& settings, bool& requestUpdateCheck, const std::string& initialSection,
                           QWidget* parent = nullptr);

// The line-limit text as stored: 500 when it is not a 32-bit number, 0 when negative.
std::int32_t ParseShellOutputLineLimit(const std::string& text);

}  // namespace tarvon::t3
