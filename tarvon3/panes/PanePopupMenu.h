#pragma once
#include <QMenu>
#include <QPointer>

#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/TarvonHotkeys.h"

class QAction;

// The pane's popup menu: opened from the path bar's "≡" button and by a
// right click in the file list. Every command item carries its command in
// its integer tag (QAction::data); one handler per family dispatches on it.
// Items that show a shortcut show the command's current one (the person may
// have remapped it); the keys themselves belong to the pane's key handling.
// Main thread only.
namespace tarvon::t3 {

class TPaneDockForm;

// Shows the current shortcut of the command whose standard shortcut is
// defaultKey after the item's caption, now and after every change of the
// shortcut table. An item leaves the registry when it is destroyed.
void RegisterHotkeyMenu(QAction* item, TShortCut defaultKey);
void RefreshHotkeyMenus();

class TPanePopupMenu : public QMenu {
public:
  explicit TPanePopupMenu(TPaneDockForm& pane);

  // Before each showing: the database items for the selection, the four
  // remote submenus from the pane's settings, "Convert To" and "Resize Images...".
  void PaneMenuPopup();
  // "Close Pane" is offered only for a pane the person may close.
  void UpdateClosePaneItem();
  void RebuildConvertMenu();
  void RebuildResizeMenu();
  void UpdateSizeFormatChecks();

  // The handlers of the item families, by tag.
  void FileActionMenuClick(int tag);
  void NavigateMenuClick(int tag);
  void FileSearchMenuClick(int tag);
  void AIMenuClick(int tag);
  void NewPaneMenuClick(int tag);
  void ShellLaunchMenuClick(int tag);
  void SizeFormatMenuClick(int tag);
  void ConvertMenuClick(int tag);
  void GoogleDriveMenuClick(int tag);
  void S3LocationMenuClick(int tag);
  void TransferLocationMenuClick(int tag);
  void DatabaseConnectionMenuClick(int tag);
  void DatabaseSchemaMenuClick();

  // The submenus and items the pane refers to.
  QMenu* FGoogleDriveMenuItem = nullptr;
  QMenu* FS3LocationsMenuItem = nullptr;
  QMenu* FTransferLocationsMenuItem = nullptr;
  QMenu* FDatabaseConnectionsMenuItem = nullptr;
  QAction* FDatabaseSchemaMenuItem = nullptr;
  QAction* FDatabaseTableCompareMenuItem = nullptr;
  QAction* FClosePaneMenuItem = nullptr;
  QMenu* FConvertMenuItem = nullptr;
  QAction* FResizeMenuItem = nullptr;
  QAction* FSizeFormatCompactMenuItem = nullptr;
  QAction* FSizeFormatBytesMenuItem = nullptr;
  TConversionOptionArray FCurrentConvertOptions;

private:
  // An item with caption and tag; a shortcut is registered when defaultKey is not 0.
  template <class F>
  QAction* AddItem(QMenu* menu, const char* caption, int tag, TShortCut defaultKey, F handler);
  void FillRemoteMenus();
  // Navigates to the location the item's tag names, or says how to configure
  // one when there is none.
  void OpenConfiguredLocation(int tag, int count, const char* caption, const char* notConfigured,
                              const std::function<std::string(int)>& rootPath);
  // One item per configured location (tag k from 1), or the disabled placeholder.
  template <class F>
  void FillLocations(QMenu* menu, int count, const std::function<std::string(int)>& caption,
                     const char* placeholder, F handler);
  // The selected entry when it is exactly one table of a database location.
  bool SelectedDatabaseTable(std::string& path);

  TPaneDockForm& FPane;
};

}  // namespace tarvon::t3
