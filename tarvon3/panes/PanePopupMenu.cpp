/*
 * Builds a pane's popup menu and passes its clicks on to the pane. AddItem stores a number, the
 * tag, in each action, and a click hands that tag to a handler that picks the pane's method or the
 * list entry by it. The fixed items are made once in the constructor; what depends on the
 * selection or the settings is brought up to date each time the menu is about to show. A registry
 * shared by all panes keeps the shortcut texts in step with the key bindings. The pane's own menu
 * methods stand at the end.
 */
#include "tarvon3/panes/PanePopupMenu.h"

#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/PaneVersionsTab.h"

#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbSchemaEditorForm.h"
#include "tarvon3/integrations/TarvonVersioningMenu.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TarvonGoogleDriveSignIn.h"
#include "tarvon3/remote/TarvonS3Locations.h"

#include <QActionGroup>
#include <QToolButton>

#include <vector>

namespace tarvon::t3 {

namespace {

// The QPointer turns null when its action is deleted, so the registry can outlive the menus. The
// default key is kept because it is what MappedKey looks up; the key in force is worked out anew
// for each display.
struct TRegisteredItem {
  QPointer<QAction> Item;
  TShortCut DefaultKey;
};

// One list for the whole process, created on first use. It has no lock, so it belongs to the GUI
// thread like the actions in it.
std::vector<TRegisteredItem>& Registry() {
  static std::vector<TRegisteredItem> items;
  return items;
}

// Qt shows what follows a tab in a menu text as the shortcut column. Only the part before the
// first tab is the caption.
QString CaptionOf(const QAction* item) { return item->text().section('\t', 0, 0); }

// Rebuilds the text from the bare caption, so repeated calls do not pile up keys. "Copy\tF5"
// remapped to F6 becomes "Copy\tF6", and with no key it becomes "Copy". The key is only displayed:
// no shortcut is set on the action.
void ShowCurrentShortcut(QAction* item, TShortCut defaultKey) {
  const std::string key = ShortCutToText(MappedKey(defaultKey));
  const QString caption = CaptionOf(item);
  item->setText(key.empty() ? caption : caption + '\t' + QString::fromStdString(key));
}

}  // namespace

// Adds an item to those whose shortcut text follows the bindings, and shows the present key at
// once. The caption must be set before this call.
void RegisterHotkeyMenu(QAction* item, TShortCut defaultKey) {
  // A static initialiser runs once, so the change handler is installed with the first item and not
  // again for later ones.
  static const bool listening = [] {
    SetHotkeyBindingsChangedHandler([] { RefreshHotkeyMenus(); });
    return true;
  }();
  (void)listening;
  auto& items = Registry();
  // Items of closed panes are dropped here as well as on refresh, so the list does not grow with
  // panes opened and closed while the bindings stay the same.
  std::erase_if(items, [](const TRegisteredItem& r) { return r.Item.isNull(); });
  items.push_back({item, defaultKey});
  ShowCurrentShortcut(item, defaultKey);
}

// Null items have to go before the loop, because ShowCurrentShortcut reads the action without a
// test.
void RefreshHotkeyMenus() {
  auto& items = Registry();
  std::erase_if(items, [](const TRegisteredItem& r) { return r.Item.isNull(); });
  for (const TRegisteredItem& r : items) ShowCurrentShortcut(r.Item, r.DefaultKey);
}

// Creates an action and ties it to its handler. A default key of 0 means the item has no shortcut
// and stays out of the registry. The handler runs inside RunGuarded because an exception must not
// escape into Qt's event loop; the person sees its message instead.
template <class F>
QAction* TPanePopupMenu::AddItem(QMenu* menu, const char* caption, int tag, TShortCut defaultKey, F handler) {
  QAction* item = menu->addAction(caption);
  item->setData(tag);
  if (defaultKey) RegisterHotkeyMenu(item, defaultKey);
  // The tag is read from the action at click time and not captured, so data set on the item later
  // is what counts.
  connect(item, &QAction::triggered, this, [this, item, handler] {
    RunGuarded([&] { handler(item->data().toInt()); },
               [this](const std::string& message) { FPane.ShowError("Tarvon", message); });
  });
  return item;
}

// The tags given here and the switch statements in the handlers form pairs: a number changed in
// one place must be changed in the other. Items with a handler of their own ignore the tag and
// mostly carry 0. The member pointers must be set before the update calls near the end, which use
// them without a test.
TPanePopupMenu::TPanePopupMenu(TPaneDockForm& pane) : QMenu(&pane), FPane(pane) {
  const auto file = [this](int tag) { FileActionMenuClick(tag); };
  const auto navigate = [this](int tag) { NavigateMenuClick(tag); };

  QMenu* remote = addMenu("Open Remote");
  FGoogleDriveMenuItem = remote->addMenu("Google Drive");
  FS3LocationsMenuItem = remote->addMenu("S3 Location");
  FTransferLocationsMenuItem = remote->addMenu("FTP / SFTP Location");
  FDatabaseConnectionsMenuItem = remote->addMenu("Database Connection");

  QMenu* files = addMenu("File");
  AddItem(files, "View", 1, DefaultKeyOf("view"), file);
  AddItem(files, "Edit", 2, DefaultKeyOf("edit"), file);
  FDatabaseSchemaMenuItem = AddItem(files, "Edit Table Schema...", 0, 0, [this](int) { DatabaseSchemaMenuClick(); });
  // Hidden until PaneMenuPopup finds exactly one database table selected.
  FDatabaseSchemaMenuItem->setVisible(false);
  AddItem(files, "Create File...", 3, DefaultKeyOf("new_file"), file);
  files->addSeparator();
  AddItem(files, "Rename", 4, DefaultKeyOf("rename"), file);
  AddItem(files, "Properties", 12, DefaultKeyOf("properties"), file);
  AddItem(files, "SHA-256...", 13, 0, file);
  AddItem(files, "Copy", 5, DefaultKeyOf("copy"), file);
  AddItem(files, "Move", 6, DefaultKeyOf("move"), file);
  AddItem(files, "Create Folder...", 7, DefaultKeyOf("mkdir"), file);
  AddItem(files, "Delete", 8, DefaultKeyOf("delete"), file);
  AddItem(files, "Delete Permanently", 9, DefaultKeyOf("permanent"), file);
  files->addSeparator();
  AddItem(files, "Paste Clipboard as File", 10, DefaultKeyOf("clipboard"), file);
  AddItem(files, "Archive to ZIP...", 11, DefaultKeyOf("archive"), file);
  FConvertMenuItem = files->addMenu("Convert To");
  FResizeMenuItem = AddItem(files, "Resize Images...", 0, 0, [this](int) { FPane.PromptResizeSelectedImages(); });
  QMenu* sizes = files->addMenu("Size Format");
  // An action group is exclusive by default, so checking one format unchecks the other.
  auto* sizeGroup = new QActionGroup(sizes);
  FSizeFormatCompactMenuItem = AddItem(sizes, "Compact (KB / MB / GB)", 1, 0, [this](int tag) { SizeFormatMenuClick(tag); });
  FSizeFormatBytesMenuItem = AddItem(sizes, "Exact bytes", 2, 0, [this](int tag) { SizeFormatMenuClick(tag); });
  for (QAction* item : {FSizeFormatCompactMenuItem, FSizeFormatBytesMenuItem}) {
    item->setCheckable(true);
    sizeGroup->addAction(item);
  }
  files->addSeparator();
  // The desktop's context menu of the selection, our own on Linux: "Windows"
  // in the caption would promise something that is not there.
  AddItem(files, "Shell Menu...", 0, DefaultKeyOf("context"), [this](int) {
    // A null QPoint, with both coordinates 0, stands for no popup position recorded yet. The pane
    // then supplies an anchor, which is kept for later calls.
    if (FPane.FLastContextPopupPoint.isNull()) FPane.FLastContextPopupPoint = FPane.ShellContextAnchorPoint();
    FPane.ShowShellContextMenuAt(FPane.FLastContextPopupPoint);
  });

  QMenu* nav = addMenu("Navigate");
  AddItem(nav, "Go Up", 1, DefaultKeyOf("parent"), navigate);
  AddItem(nav, "Refresh", 2, DefaultKeyOf("refresh"), navigate);
  AddItem(nav, "Filter...", 3, DefaultKeyOf("filter"), navigate);
  nav->addSeparator();
  AddItem(nav, "History Back...", 4, DefaultKeyOf("history_previous"), navigate);
  AddItem(nav, "History Forward...", 5, DefaultKeyOf("history_next"), navigate);
  nav->addSeparator();
  AddItem(nav, "Choose Drive...", 0, DefaultKeyOf("drive"), [this](int) { FPane.TriggerChooseDrive(); });
  AddItem(nav, "Bookmarks...", 0, DefaultKeyOf("bookmarks"), [this](int) { FPane.TriggerBookmarks(); });
  nav->addSeparator();
  AddItem(nav, "Compare in Twainer", 0, 0, [this](int) { FPane.TriggerCompareInTwainer(); });
  FDatabaseTableCompareMenuItem = AddItem(nav, "Compare Tables...", 0, 0, [this](int) {
    // The hook may be unset, and then the item does nothing.
    if (FPane.OnRequestCompareDatabaseTables) FPane.OnRequestCompareDatabaseTables(FPane.PaneId());
  });
  FDatabaseTableCompareMenuItem->setVisible(false);
  AddItem(nav, "Synchronize Directories...", 0, 0, [this](int) { FPane.TriggerSyncDirectories(); });

  QMenu* search = addMenu("Search");
  AddItem(search, "Search in File Search...", 2, DefaultKeyOf("search"),
          [this](int tag) { FileSearchMenuClick(tag); });
  AddItem(search, "Edit Metadata in File Search...", 1, DefaultKeyOf("metadata"),
          [this](int tag) { FileSearchMenuClick(tag); });
  search->addSeparator();
  AddItem(search, "Ask AI...", 1, DefaultKeyOf("ai"), [this](int tag) { AIMenuClick(tag); });
  AddItem(search, "Ask AI About Selected File...", 2, DefaultKeyOf("ai_file"),
          [this](int tag) { AIMenuClick(tag); });

  // Linux has no PowerShell or command prompt: the one terminal stands for
  // both, and network drives are mounted by the system, not mapped here. The
  // Windows system tools (Disk Cleanup, the format dialog, Control Panel
  // pages, management consoles) have no counterpart that is safe to start on
  // every desktop; only the trash remains of the "System" menu.
  QMenu* workspace = addMenu("Workspace");
  AddItem(workspace, "New Pane", 0, DefaultKeyOf("new_pane"), [this](int tag) { NewPaneMenuClick(tag); });
  AddItem(workspace, "Task Manager", 1, 0, [this](int tag) { NewPaneMenuClick(tag); });
  FClosePaneMenuItem = AddItem(workspace, "Close Pane", 0, 0, [this](int) { FPane.RequestClose(); });
  UpdateClosePaneItem();
  workspace->addSeparator();
  AddItem(workspace, "Open Terminal Here", 1, DefaultKeyOf("shell"),
          [this](int tag) { ShellLaunchMenuClick(tag); });
  workspace->addSeparator();
  QMenu* system = workspace->addMenu("System");
  AddItem(system, "Empty Trash...", 0, 0, [this](int) { FPane.ClearRecycleBin(); });

  auto* versioningMenu = addMenu("Versioning");
  // The hooks ask the pane when they are called, so they see the selection and path of that moment
  // and not those at construction.
  TVersioningMenuHooks versioning;
  versioning.Selection = [this] { return FPane.GetSelectedEntries(); };
  versioning.CurrentPath = [this] { return FPane.CurrentPath(); };
  versioning.ShowVersions = [this] { FPane.ShowEmbeddedVersionHistory(); };
  versioning.VersionDetails = [this] { return FPane.FVersionTab->SnapshotDetails(); };
  BuildVersioningMenu(versioningMenu, &FPane, std::move(versioning));
  // Numbers the top-level items from 1 and skips separators, so item, separator, item gives 1 and
  // 2. This replaces any data the items already had.
  int versioningTag = 0;
  for (QAction* item : versioningMenu->actions())
    if (!item->isSeparator()) item->setData(++versioningTag);

  QMenu* help = addMenu("Help");
  AddItem(help, "Keyboard Shortcuts...", 0, DefaultKeyOf("help"), [this](int) { FPane.TriggerKeyboardShortcuts(); });
  AddItem(help, "Settings...", 0, 0, [this](int) { FPane.TriggerSettings(""); });
  help->addSeparator();
  QMenu* colors = help->addMenu("Pane Color");
  const char* const names[] = {"Window", "Mint", "Sky", "Peach", "Lavender", "Powder", "Sage"};
  // The tag is one less than the position: Window passes -1, Mint 0 and Sage 5. The loop bound
  // must match the number of names.
  for (int i = 0; i < 7; ++i)
    AddItem(colors, names[i], i - 1, 0, [this](int tag) { FPane.TriggerAccentColor(tag); });
  help->addSeparator();
  AddItem(help, "About...", 0, 0, [this](int) { FPane.TriggerAbout(); });

  UpdateSizeFormatChecks();
  FillRemoteMenus();
  // Selection and settings can change between two openings, so the variable parts are refreshed
  // here and not when they change.
  connect(this, &QMenu::aboutToShow, this, [this] {
    RunGuarded([this] { PaneMenuPopup(); }, [this](const std::string& message) { FPane.ShowError("Tarvon", message); });
  });
}

// Before the menu shows ---------------------------------------------------------

void TPanePopupMenu::UpdateClosePaneItem() { FClosePaneMenuItem->setEnabled(FPane.Closable()); }

// True for a selection of exactly one database entry of file kind; path is written only then. The
// size is tested first because front() on an empty list is undefined.
bool TPanePopupMenu::SelectedDatabaseTable(std::string& path) {
  const TFileEntryArray selected = FPane.GetSelectedEntries();
  if (selected.size() != 1 || !TLocation::Parse(selected.front().FullPath).IsDatabase() ||
      selected.front().Kind != TItemKind::ikFile)
    return false;
  path = selected.front().FullPath;
  return true;
}

// Runs before each opening. Both table items depend on one test and are hidden and disabled
// together.
void TPanePopupMenu::PaneMenuPopup() {
  FollowStoredHotkeyBindings();
  std::string table;
  const bool oneTable = SelectedDatabaseTable(table);
  for (QAction* item : {FDatabaseSchemaMenuItem, FDatabaseTableCompareMenuItem}) {
    item->setVisible(oneTable);
    item->setEnabled(oneTable);
  }
  UpdateClosePaneItem();
  FillRemoteMenus();
  RebuildConvertMenu();
  RebuildResizeMenu();
}

// Lists the locations with tags from 1, so tag 0 is never a real location. An empty list gets one
// disabled line that tells the person what to do; it has no handler.
template <class F>
void TPanePopupMenu::FillLocations(QMenu* menu, int count, const std::function<std::string(int)>& caption,
                                   const char* placeholder, F handler) {
  for (int i = 0; i < count; ++i) AddItem(menu, caption(i).c_str(), i + 1, 0, handler);
  if (count == 0) menu->addAction(placeholder)->setEnabled(false);
}

void TPanePopupMenu::FillRemoteMenus() {
  const TTarvonAppSettings& settings = FPane.FAppSettings;
  // The menus are filled again at each opening, so without clearing them the locations would
  // appear twice the second time.
  for (QMenu* menu : {FGoogleDriveMenuItem, FS3LocationsMenuItem, FTransferLocationsMenuItem,
                      FDatabaseConnectionsMenuItem})
    menu->clear();
  FillLocations(
      FGoogleDriveMenuItem, GoogleDriveAccountCount(settings),
      [&settings](int i) { return GoogleDriveAccountDisplayName(settings, i); }, "Connect in Settings first",
      [this](int tag) { GoogleDriveMenuClick(tag); });
  FillLocations(
      FS3LocationsMenuItem, S3LocationCount(settings), [&settings](int i) { return S3LocationDisplayName(settings, i); },
      "Configure in Settings first", [this](int tag) { S3LocationMenuClick(tag); });
  FillLocations(
      FTransferLocationsMenuItem, TransferLocationCount(settings),
      [&settings](int i) { return TransferLocationDisplayName(settings, i); }, "Configure in Settings first",
      [this](int tag) { TransferLocationMenuClick(tag); });
  // Tag -1 cannot collide with a connection, since those start at 1.
  AddItem(FDatabaseConnectionsMenuItem, "Configure Database Connections...", -1, 0,
          [this](int tag) { DatabaseConnectionMenuClick(tag); });
  FDatabaseConnectionsMenuItem->addSeparator();
  FillLocations(
      FDatabaseConnectionsMenuItem, DatabaseConnectionCount(settings),
      [&settings](int i) { return DatabaseConnectionDisplayName(settings, i); }, "No database connections configured",
      [this](int tag) { DatabaseConnectionMenuClick(tag); });
}

// Offers target formats only when all selected files are real local files with the same extension.
// The tags are positions in FCurrentConvertOptions, so that list and the menu items must be
// rebuilt together and the list must stay as it is until the click.
void TPanePopupMenu::RebuildConvertMenu() {
  FConvertMenuItem->clear();
  FCurrentConvertOptions.clear();
  const TFileEntryArray selected = FPane.GetSelectedEntries();
  // Puts the reason in as a disabled line and disables the whole submenu. It returns nothing, so
  // the callers can leave in the same statement.
  auto refuse = [this](const char* text) {
    FConvertMenuItem->addAction(text)->setEnabled(false);
    FConvertMenuItem->setEnabled(false);
  };
  if (selected.empty()) return refuse("Select file(s)");
  // Lower case makes "A.JPG" and "b.jpg" count as the same type.
  const std::string extension = ToLowerAscii(ExtractFileExt(selected.front().FullPath));
  for (const TFileEntry& entry : selected) {
    if (!IsRealLocalFileEntry(entry)) return refuse("Conversion is available for real files only");
    if (ToLowerAscii(ExtractFileExt(entry.FullPath)) != extension) return refuse("Select files of the same type");
  }
  // Asking for the first file is enough, because the loop has shown that the others share its
  // extension.
  FCurrentConvertOptions = ConversionOptionsForFile(FPane.FAppSettings, selected.front().FullPath);
  if (FCurrentConvertOptions.empty())
    return refuse(HasAnyConversionTool(FPane.FAppSettings) ? "No supported target formats"
                                                           : "Configure FFmpeg or ImageMagick first");
  FConvertMenuItem->setEnabled(true);
  for (std::size_t i = 0; i < FCurrentConvertOptions.size(); ++i)
    AddItem(FConvertMenuItem, FCurrentConvertOptions[i].Caption.c_str(), static_cast<int>(i), 0,
            [this](int tag) { ConvertMenuClick(tag); });
}

void TPanePopupMenu::RebuildResizeMenu() {
  // Disabled first, so each early return below leaves the item off. It is enabled only after all
  // selected files have passed.
  FResizeMenuItem->setEnabled(false);
  const TFileEntryArray selected = FPane.GetSelectedEntries();
  if (selected.empty()) return;
  if (!IsConfiguredToolPath(FPane.FAppSettings.ImageMagickPath)) {
    FResizeMenuItem->setToolTip("Configure ImageMagick first");
    return;
  }
  for (const TFileEntry& entry : selected)
    if (!IsRealLocalFileEntry(entry) || !CanResizeImageFile(FPane.FAppSettings, entry.FullPath)) return;
  FResizeMenuItem->setEnabled(true);
  FResizeMenuItem->setToolTip("");
}

void TPanePopupMenu::UpdateSizeFormatChecks() {
  const TFileSizeDisplayMode mode = FPane.FAppSettings.FileSizeDisplayMode;
  FSizeFormatCompactMenuItem->setChecked(mode == TFileSizeDisplayMode::fsdmCompact);
  FSizeFormatBytesMenuItem->setChecked(mode == TFileSizeDisplayMode::fsdmBytes);
}

// Handlers ------------------------------------------------------------------------

void TPanePopupMenu::FileActionMenuClick(int tag) {
  // Tags 12 and 13 stand higher in the menu than their numbers suggest; the position of an item
  // has no meaning here. Delete and Delete Permanently share one method and differ in its
  // argument. An unknown tag does nothing.
  TPaneDockForm& p = FPane;
  switch (tag) {
    case 1: p.ViewSelectedEntries(); break;
    case 2: p.EditSelectedEntries(); break;
    case 3: p.PromptCreateFile(); break;
    case 4: p.PromptRenameSelectedEntry(); break;
    case 5: p.TriggerFileOperation(TPaneFileOperation::pfoCopy); break;
    case 6: p.TriggerFileOperation(TPaneFileOperation::pfoMove); break;
    case 7: p.PromptCreateDirectory(); break;
    case 8: p.DeleteSelectedEntries(false); break;
    case 9: p.DeleteSelectedEntries(true); break;
    case 10: p.SaveClipboardContentToFile(); break;
    case 11: p.TriggerFileOperation(TPaneFileOperation::pfoArchive); break;
    case 12: p.ShowSelectedProperties(); break;
    case 13: p.ShowSelectedSha256(); break;
    default: break;
  }
}

void TPanePopupMenu::NavigateMenuClick(int tag) {
  switch (tag) {
    case 1: FPane.NavigateUpAndSelectCurrent(); break;
    case 2: FPane.RefreshCurrentLocation(); break;
    case 3: FPane.ShowFilterBar(); break;
    // The argument is the direction: -1 for back, 1 for forward.
    case 4: FPane.ShowPathHistory(-1); break;
    case 5: FPane.ShowPathHistory(1); break;
    default: break;
  }
}

void TPanePopupMenu::FileSearchMenuClick(int tag) {
  // The numbers run against the menu order: the search item comes first and has tag 2.
  if (tag == 1) FPane.TriggerFileSearchMetadata();
  else if (tag == 2) FPane.TriggerFileSearchSearch();
}

void TPanePopupMenu::AIMenuClick(int tag) { FPane.TriggerAI(tag == 2); }

// Only tag 1 is the task manager; other values open a new pane.
void TPanePopupMenu::NewPaneMenuClick(int tag) {
  if (tag == 1) FPane.TriggerShowTaskManager();
  else FPane.TriggerNewPane();
}

void TPanePopupMenu::ShellLaunchMenuClick(int) { FPane.TryOpenLocalShell(); }

// The setting is changed first, since the check marks and the list are drawn from it. The current
// entry is remembered before PopulateList, while the old rows are still there to read it from.
void TPanePopupMenu::SizeFormatMenuClick(int tag) {
  FPane.FAppSettings.FileSizeDisplayMode =
      tag == 2 ? TFileSizeDisplayMode::fsdmBytes : TFileSizeDisplayMode::fsdmCompact;
  UpdateSizeFormatChecks();
  FPane.PersistAppSettings();
  FPane.RememberCurrentEntry();
  FPane.PopulateList();
}

void TPanePopupMenu::ConvertMenuClick(int tag) {
  // The tag is tested against the list as it is now, so a value outside it is ignored and not used
  // as an index.
  if (tag >= 0 && tag < static_cast<int>(FCurrentConvertOptions.size()))
    FPane.TriggerConvert(FCurrentConvertOptions[static_cast<std::size_t>(tag)].TargetExtension);
}

// Shared by the three kinds of remote location. Tags count from 1 and indexes from 0: with three
// locations, tag 2 opens index 1, while tags 0 and 7 open index 0. The empty case must return
// first, because index 0 would not exist.
void TPanePopupMenu::OpenConfiguredLocation(int tag, int count, const char* caption, const char* notConfigured,
                                            const std::function<std::string(int)>& rootPath) {
  if (count == 0) {
    FPane.FPrompter->ShowInformation(caption, notConfigured);
    return;
  }
  // A tag outside the list (or no menu item) opens the first location.
  FPane.NavigateToPath(rootPath(tag > 0 && tag <= count ? tag - 1 : 0));
}

void TPanePopupMenu::GoogleDriveMenuClick(int tag) {
  const TTarvonAppSettings& settings = FPane.FAppSettings;
  // The count is read again at the click, so it matches the settings that rootPath reads. The
  // reference capture is fine because the function is called before this method returns.
  OpenConfiguredLocation(tag, GoogleDriveAccountCount(settings), "Google Drive",
                         "Connect Google Drive in Settings first.",
                         [&](int index) { return GoogleDriveAccountRootPath(settings, index); });
}

void TPanePopupMenu::S3LocationMenuClick(int tag) {
  const TTarvonAppSettings& settings = FPane.FAppSettings;
  OpenConfiguredLocation(tag, S3LocationCount(settings), "S3 Locations",
                         "Configure one or more S3-compatible locations in Settings first.",
                         [&](int index) { return S3LocationRootPath(settings, index); });
}

void TPanePopupMenu::TransferLocationMenuClick(int tag) {
  const TTarvonAppSettings& settings = FPane.FAppSettings;
  OpenConfiguredLocation(tag, TransferLocationCount(settings), "FTP / SFTP Locations",
                         "Configure one or more FTP or SFTP locations in Settings first.",
                         [&](int index) { return TransferLocationRootPath(settings, index); });
}

// Differs from the other location handlers when nothing is configured: it opens the settings page
// instead of showing a message. With two connections, tag 2 leads to index 1.
void TPanePopupMenu::DatabaseConnectionMenuClick(int tag) {
  const int count = DatabaseConnectionCount(FPane.FAppSettings);
  if (tag == -1 || count == 0) {
    FPane.TriggerSettings("Databases");
    return;
  }
  FPane.NavigateToPath(DatabaseConnectionRootPath(FPane.FAppSettings, tag > 0 && tag <= count ? tag - 1 : 0));
}

void TPanePopupMenu::DatabaseSchemaMenuClick() {
  std::string table;
  // The selection is read again at the click and not taken from the time the menu opened.
  if (!SelectedDatabaseTable(table)) return;
  // Caught here so that the message names the failed action; RunGuarded would show it under the
  // general caption.
  try {
    OpenDatabaseTableSchemaEditor(table);
  } catch (const std::exception& e) {
    FPane.ShowError("Edit table schema failed", e.what());
  }
}

// The pane's side of its menu --------------------------------------------------

void TPaneDockForm::CreatePaneMenu() { FPaneMenu = new TPanePopupMenu(*this); }

// Unlike exec, popup returns at once, so the code after the call does not wait for a choice.
void TPaneDockForm::PopupPaneMenu(const QPoint& screenPoint) { FPaneMenu->popup(screenPoint); }

void TPaneDockForm::UpdatePaneMenuChecks() { FPaneMenu->UpdateSizeFormatChecks(); }

void TPaneDockForm::SetClosable(bool closable) {
  // Set before the menu is updated, because UpdateClosePaneItem asks the pane whether it can be
  // closed. The menu must already have been created.
  FClosable = closable;
  FCloseButton->setVisible(closable);
  FPaneMenu->UpdateClosePaneItem();
}

void TPaneDockForm::MenuButtonClick() {
  // The point is the lower left corner of the button in screen coordinates, so the menu drops down
  // from it. It is stored because the shell menu item opens its own menu at the same place.
  FLastContextPopupPoint = FMenuButton->mapToGlobal(QPoint(0, FMenuButton->height()));
  FPaneMenu->popup(FLastContextPopupPoint);
}

}  // namespace tarvon::t3
