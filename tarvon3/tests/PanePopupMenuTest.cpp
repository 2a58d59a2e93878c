/*
 * Shows real TPaneDockForm windows over temporary folders and drives them through menu items, key
 * presses, breadcrumb clicks and direct calls. What a pane would ask of its surroundings is caught
 * on the way: error messages, questions and requests land in lists, the shell menu is handed to a
 * callback, and small shell scripts stand in for the terminal, the editor and the desktop's
 * opener. A script leaves a log file that the test waits for, so a started program is judged by
 * the folder and arguments it received. The fixtures keep the temporary folder and the recorded
 * messages, while the panes are locals of the test bodies and are gone before the fixture they
 * point into.
 */
#include "tarvon3/panes/BreadcrumbBar.h"
#include "tarvon3/panes/PanePopupMenu.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/ShellContextMenu.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/locations/ArchiveLocations.h"

#include "base/FileIo.h"
#include "base/ShellWords.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include "PanePrompter.h"
#include "TestApplication.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// "File/Copy|5|F5" for an item (tag 0 and no shortcut left out), "File/-" for
// a separator, "File/Convert To>" for a submenu, "(hidden)" for hidden items.
void Flatten(const QMenu& menu, const std::string& prefix, std::vector<std::string>& lines) {
  // Walks the actions in menu order and puts a submenu's own line before its children, so the flat
  // list also proves order and nesting.
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      lines.push_back(prefix + "-");
      continue;
    }
    // A caption carries its shortcut after a tab, as in "Copy\tF5". Splitting always yields at
    // least one part, so parts[0] exists even for an empty caption.
    const QStringList parts = action->text().split('\t');
    std::string line = prefix + parts[0].toStdString();
    // A submenu is left here, before the tag and state marks are added, so a hidden or disabled
    // submenu looks like any other in the list.
    if (action->menu()) {
      lines.push_back(line + ">");
      Flatten(*action->menu(), line + "/", lines);
      continue;
    }
    const int tag = action->data().toInt();
    // A zero tag is still written when a shortcut follows, which keeps the shortcut in the third
    // field: "Shell Menu...|0|Shift+F10", but plain "Resize Images..." where both are absent.
    if (tag != 0 || parts.size() > 1) line += "|" + std::to_string(tag);
    if (parts.size() > 1) line += "|" + parts[1].toStdString();
    // An item that is hidden and disabled is marked as hidden alone.
    if (!action->isVisible()) line += " (hidden)";
    else if (!action->isEnabled()) line += " (disabled)";
    lines.push_back(line);
  }
}

// With a prefix in `only`, the list is cut down after flattening. "Open Remote/S3" keeps the
// submenu's own line and its children, while "Open Remote/S3 Location/" keeps just the children.
std::vector<std::string> Lines(const QMenu& menu, const std::string& only = "") {
  std::vector<std::string> lines;
  Flatten(menu, "", lines);
  if (!only.empty()) std::erase_if(lines, [&](const std::string& l) { return !StartsWith(l, only); });
  return lines;
}

// Follows captions down the submenus. Steps are parted by ">" and not "/", because captions such
// as "FTP / SFTP Location" contain a slash. The shortcut after the tab is left out of the
// comparison, so a path still fits after a remapping. Returns null if a step matches nothing or a
// step before the last has no submenu. The callers trigger the result directly, so a path must
// repeat the captions exactly.
QAction* FindItem(const QMenu& menu, const std::string& path) {
  const QMenu* current = &menu;
  const std::vector<std::string> steps = Split(path, '>');
  for (std::size_t i = 0; i < steps.size(); ++i) {
    QAction* found = nullptr;
    for (QAction* action : current->actions())
      if (action->text().section('\t', 0, 0).toStdString() == steps[i]) found = action;
    if (!found) return nullptr;
    if (i + 1 == steps.size()) return found;
    current = found->menu();
    if (!current) return nullptr;
  }
  return nullptr;
}

// Remote folders that list nothing.
class TEmptyScheme : public ILocationScheme {
public:
  // Normalizing just trims, and a folder is its own parent, so a remote path a test navigates to
  // comes back unchanged in CurrentPath.
  std::string NormalizePath(const std::string& path) const override { return Trim(path); }
  std::string ParentPath(const std::string& path) const override { return path; }
  std::string DisplayName(const std::string& path) const override { return path; }
  // An empty listing lets a remote navigation finish without a network or an account. The count
  // argument is left untouched.
  TFileEntryArray ListEntries(const std::string&, std::size_t*) override { return {}; }
  bool CopyPathToLocation(const std::string&, const std::string&) override { return false; }
  std::string DownloadPathToTemp(const std::string&) override { return ""; }
};

class PanePopupMenuTest : public ::testing::Test {
protected:
  // The application object has to exist before the first widget is built, so it comes first. The
  // schemes must be registered before a pane goes to an "s3:" or "gdrive:" path.
  void SetUp() override {
    TestApplication();
    for (TLocationSchemeKind kind : {TLocationSchemeKind::lskS3, TLocationSchemeKind::lskGoogleDrive})
      RegisterLocationScheme(kind, std::make_shared<TEmptyScheme>());
  }
  void TearDown() override {
    for (TLocationSchemeKind kind : {TLocationSchemeKind::lskS3, TLocationSchemeKind::lskGoogleDrive})
      RegisterLocationScheme(kind, nullptr);
  }

  // Builds a visible pane on `path`, wired to the fixture's records. The ids are the same for
  // every pane made here, also when a test has two open at once.
  std::unique_ptr<TPaneDockForm> MakePane(const std::string& path) {
    TPaneState state;
    state.Id = "pane_menu";
    TPaneSource source;
    source.Id = "source-menu";
    source.Location.Path = path;
    auto pane = std::make_unique<TPaneDockForm>(state, source);
    // Errors are kept as "title: text" and pile up over the whole test, so an expectation on the
    // list covers everything reported so far.
    pane->OnShowError = [this](const std::string& title, const std::string& text) {
      Errors.push_back(title + ": " + text);
    };
    pane->SetPrompter(&Prompter);
    pane->resize(700, 500);
    // Shown because the tests set keyboard focus on the list and send it key events.
    pane->show();
    return pane;
  }

  // A remote listing runs on a thread of its own that uses the registered
  // schemes; it must end before the test unregisters them and the program
  // exits under it.
  static void WaitForListing(TPaneDockForm& pane) {
    // The wait can end without the condition being met, so the flag is checked once more to report
    // a listing that is still running.
    PumpUntil([&] { return !pane.RemoteLoadInFlight(); });
    EXPECT_FALSE(pane.RemoteLoadInFlight());
  }

  // Names come in the order in which the pane returns its entries, and the expectations rely on
  // that order, with folders ahead of files.
  std::vector<std::string> SelectedNames(TPaneDockForm& pane) {
    std::vector<std::string> names;
    for (const TFileEntry& entry : pane.GetSelectedEntries()) names.push_back(entry.Name);
    return names;
  }

  test::TTempDir FDir;
  std::string D(const std::string& name) const { return FDir / name; }
  // Filled by the OnShowError callback of the panes from MakePane.
  std::vector<std::string> Errors;
  // Answers text questions from Texts and records them in Asked, which grows through the test just
  // as Errors does.
  TPanePrompter Prompter;
};

}  // namespace

TEST_F(PanePopupMenuTest, TheMenuHasEveryEntryInOrderWithTagsAndCurrentShortcuts) {
  // Points the workspace at the temporary folder before the bindings are reloaded, so the defaults
  // apply and the saves below stay out of the user's own settings. Declared ahead of the pane, it
  // stays in force until the pane is gone.
  test::TScopedEnvironment workspace{{{kWorkspaceDirEnv, D("workspace")}}};
  ReloadHotkeyBindings();
  ForceDirectories(D("dir"));
  auto pane = MakePane(D("dir"));
  TPanePopupMenu& menu = *pane->PaneMenu();
  const std::vector<std::string> expected = {
      "Open Remote>",
      "Open Remote/Google Drive>",
      "Open Remote/Google Drive/Connect in Settings first (disabled)",
      "Open Remote/S3 Location>",
      "Open Remote/S3 Location/Configure in Settings first (disabled)",
      "Open Remote/FTP / SFTP Location>",
      "Open Remote/FTP / SFTP Location/Configure in Settings first (disabled)",
      "Open Remote/Database Connection>",
      "Open Remote/Database Connection/Configure Database Connections...|-1",
      "Open Remote/Database Connection/-",
      "Open Remote/Database Connection/No database connections configured (disabled)",
      "File>",
      "File/View|1|F3",
      "File/Edit|2|F4",
      "File/Edit Table Schema... (hidden)",
      "File/Create File...|3|Shift+F4",
      "File/-",
      "File/Rename|4|F2",
      "File/Properties|12|Alt+Enter",
      "File/SHA-256...|13",
      "File/Copy|5|F5",
      "File/Move|6|F6",
      "File/Create Folder...|7|F7",
      "File/Delete|8|F8",
      "File/Delete Permanently|9|Shift+F8",
      "File/-",
      "File/Paste Clipboard as File|10|Shift+F5",
      "File/Archive to ZIP...|11|Alt+F5",
      "File/Convert To>",
      "File/Resize Images...",
      "File/Size Format>",
      "File/Size Format/Compact (KB / MB / GB)|1",
      "File/Size Format/Exact bytes|2",
      "File/-",
      "File/Shell Menu...|0|Shift+F10",
      "Navigate>",
      "Navigate/Go Up|1|Backspace",
      "Navigate/Refresh|2|Ctrl+R",
      "Navigate/Filter...|3|Alt+F",
      "Navigate/-",
      "Navigate/History Back...|4|Ctrl+Up",
      "Navigate/History Forward...|5|Ctrl+Down",
      "Navigate/-",
      "Navigate/Choose Drive...|0|Alt+F2",
      "Navigate/Bookmarks...|0|Ctrl+D",
      "Navigate/-",
      "Navigate/Compare in Twainer",
      "Navigate/Compare Tables... (hidden)",
      "Navigate/Synchronize Directories...",
      "Search>",
      "Search/Search in File Search...|2|Ctrl+Shift+F",
      "Search/Edit Metadata in File Search...|1|Ctrl+Shift+M",
      "Search/-",
      "Search/Ask AI...|1|Alt+I",
      "Search/Ask AI About Selected File...|2|Ctrl+I",
      "Workspace>",
      "Workspace/New Pane|0|Ctrl+N",
      "Workspace/Task Manager|1",
      "Workspace/Close Pane (disabled)",
      "Workspace/-",
      "Workspace/Open Terminal Here|1|Ctrl+X",
      "Workspace/-",
      "Workspace/System>",
      "Workspace/System/Empty Trash...",
      "Versioning>",
      "Versioning/Create Version...|1",
      "Versioning/View Versions...|2",
      "Versioning/Create Tracked Set from Selection...|3",
      "Versioning/Open in VorrelDesk|4",
      "Versioning/Enable Auto-Versioning|5",
      "Versioning/Disable Auto-Versioning|6",
      "Versioning/Compare Two Selected Items in Twainer|7",
      "Versioning/Compare Current Item with Selected Version|8",
      "Help>",
      "Help/Keyboard Shortcuts...|0|F1",
      "Help/Settings...",
      "Help/-",
      "Help/Pane Color>",
      "Help/Pane Color/Window|-1",
      "Help/Pane Color/Mint",
      "Help/Pane Color/Sky|1",
      "Help/Pane Color/Peach|2",
      "Help/Pane Color/Lavender|3",
      "Help/Pane Color/Powder|4",
      "Help/Pane Color/Sage|5",
      "Help/-",
      "Help/About...",
  };
  // Comparing the whole list catches a missing, added or moved entry as well as a changed tag,
  // shortcut or state.
  EXPECT_EQ(Lines(menu), expected);
  EXPECT_TRUE(FindItem(menu, "File>Size Format>Compact (KB / MB / GB)")->isChecked());

  // A remapped shortcut shows at once, in an open pane's menu; a pane made
  // later shows it too.
  THotkeyBindings table = DefaultHotkeyBindings();
  // A binding's key is one integer with the modifier bits combined into the key code, here K with
  // Ctrl.
  for (THotkeyBinding& b : table)
    if (b.Id == "copy") b.Key = vk::Letter('K') | kHotkeyCtrl;
  // No menu is opened or refreshed between this save and the next check: saving by itself must
  // update the text of items that already exist.
  SaveHotkeyBindings(table);
  EXPECT_EQ(FindItem(menu, "File>Copy")->text().toStdString(), "Copy\tCtrl+K");
  auto second = MakePane(D("dir"));
  EXPECT_EQ(FindItem(*second->PaneMenu(), "File>Copy")->text().toStdString(), "Copy\tCtrl+K");
  second.reset();  // its items leave the registry; the next save must not touch them
  SaveHotkeyBindings(DefaultHotkeyBindings());
  EXPECT_EQ(FindItem(menu, "File>Copy")->text().toStdString(), "Copy\tF5");
  // Another window's save shows as the menu opens: a shortcut it removed
  // and one it gave.
  test::WriteTextFile(HotkeysFile(), "[Hotkeys]\ncopy=0\nmove=" + std::to_string(vk::Letter('J') | kHotkeyCtrl) + "\n");
  // The file was written directly, past SaveHotkeyBindings, so this process has not been told.
  // Emitting the signal does what opening the menu would do and makes it read the file. "copy=0"
  // means no shortcut, so the caption ends up without a tab.
  emit menu.aboutToShow();
  EXPECT_EQ(FindItem(menu, "File>Copy")->text().toStdString(), "Copy");
  EXPECT_EQ(FindItem(menu, "File>Move")->text().toStdString(), "Move\tCtrl+J");
  // The bindings belong to the process and not to this pane, so the defaults are put back before
  // going on.
  SaveHotkeyBindings(DefaultHotkeyBindings());
  ReloadHotkeyBindings();

  // The tags drive the handlers: "Exact bytes" switches the sizes and is kept.
  test::WriteTextFile(D("dir/big.bin"), std::string(2048, 'x'));
  // The file was created behind the pane's back and has to be listed before its size column can be
  // read.
  pane->RefreshCurrentLocation();
  std::vector<TTarvonAppSettings> persisted;
  pane->OnPersistAppSettings = [&](const std::string&, const TTarvonAppSettings& s) { persisted.push_back(s); };
  FindItem(menu, "File>Size Format>Exact bytes")->trigger();
  EXPECT_TRUE(FindItem(menu, "File>Size Format>Exact bytes")->isChecked());
  EXPECT_FALSE(FindItem(menu, "File>Size Format>Compact (KB / MB / GB)")->isChecked());
  // Stops the test if nothing was saved, because the next line reads the first element.
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(persisted[0].FileSizeDisplayMode, TFileSizeDisplayMode::fsdmBytes);
  // Compact form would give these 2048 bytes in KB, so a size text without "KB" shows that the
  // switch reached the list as well as the settings.
  EXPECT_EQ(pane->ListView()->model()->index(1, 2).data().toString().toStdString().find("KB"), std::string::npos);

  // One list for all the callbacks, so the comparison below checks the order of the requests and
  // that no item raised a second one.
  std::vector<std::string> raised;
  // The operation is recorded by its enumerator's number, which differs from the menu tag:
  // "File>Move" has tag 6 but raises "file 1", and "Archive to ZIP..." has tag 11 but raises "file
  // 2".
  pane->OnRequestFileOperation = [&](const std::string&, TPaneFileOperation op) {
    raised.push_back("file " + std::to_string(static_cast<int>(op)));
  };
  pane->OnRequestShowTaskManager = [&](const std::string&) { raised.push_back("tasks"); };
  pane->OnRequestNewPane = [&](const std::string&) { raised.push_back("new"); };
  // The color is the item's tag passed on unchanged: -1 for "Window", 5 for "Sage".
  pane->OnRequestAccentColor = [&](const std::string&, std::int32_t c) { raised.push_back("color " + std::to_string(c)); };
  pane->OnRequestAI = [&](const std::string&, bool file) { raised.push_back(file ? "ai file" : "ai"); };
  // An item treated as unavailable would add its caption to the list and so break the comparison.
  pane->OnRequestUnavailableCommand = [&](const std::string&, const std::string& caption) { raised.push_back(caption); };
  for (const char* item : {"File>Move", "File>Archive to ZIP...", "Workspace>Task Manager", "Workspace>New Pane",
                           "Help>Pane Color>Window", "Help>Pane Color>Sage", "Search>Ask AI About Selected File..."})
    FindItem(menu, item)->trigger();
  EXPECT_EQ(raised, (std::vector<std::string>{"file 1", "file 2", "tasks", "new", "color -1", "color 5", "ai file"}));
  // Pasting the clipboard as a file writes its text into the pane's folder.
  QApplication::clipboard()->setText("pasted from the menu");
  FindItem(menu, "File>Paste Clipboard as File")->trigger();
  QApplication::clipboard()->clear();
  int pasted = 0;
  // The rest of the file name is not known here, so the folder is searched for the prefix. The
  // content check expects a final newline that the clipboard text did not have.
  for (const auto& item : std::filesystem::directory_iterator(D("dir")))
    if (item.path().filename().string().rfind("clipboard_", 0) == 0) {
      ++pasted;
      EXPECT_EQ(test::ReadTextFile(item.path().string()), "pasted from the menu\n");
    }
  // Without the count, a paste that wrote nothing would pass, since the check inside the loop
  // would not run.
  EXPECT_EQ(pasted, 1);
}

TEST_F(PanePopupMenuTest, RemoteSubmenusFollowTheSettingsEachTimeTheMenuOpens) {
  ForceDirectories(D("dir"));
  auto pane = MakePane(D("dir"));
  TPanePopupMenu& menu = *pane->PaneMenu();
  // None configured: the placeholders, and a location handler says what to do.
  menu.PaneMenuPopup();
  EXPECT_EQ(Lines(menu, "Open Remote/S3"),
            (std::vector<std::string>{"Open Remote/S3 Location>",
                                      "Open Remote/S3 Location/Configure in Settings first (disabled)"}));
  // Called directly, because the disabled placeholder cannot be triggered. The argument is the
  // one-based tag of an item; with nothing configured, 1 is already out of range and leads to a
  // message.
  menu.S3LocationMenuClick(1);
  menu.TransferLocationMenuClick(1);
  menu.GoogleDriveMenuClick(1);
  EXPECT_EQ(Prompter.Asked,
            (std::vector<std::string>{
                "S3 Locations: Configure one or more S3-compatible locations in Settings first.",
                "FTP / SFTP Locations: Configure one or more FTP or SFTP locations in Settings first.",
                "Google Drive: Connect Google Drive in Settings first."}));
  std::vector<std::string> sections;
  pane->OnRequestSettings = [&](const std::string&, const std::string& section) { sections.push_back(section); };
  // This item works with no connection configured, and its -1 keeps it apart from the connections,
  // which count from 1.
  FindItem(menu, "Open Remote>Database Connection>Configure Database Connections...")->trigger();
  EXPECT_EQ(sections, std::vector<std::string>{"Databases"});

  // Two S3 locations, two Google accounts and two database connections.
  TTarvonAppSettings settings = DefaultAppSettings();
  // The second account leaves its second field empty, so the menu is expected to fall back on the
  // first one and show "bob".
  settings.GoogleDriveAccounts = {{"ann-example-org", "ann@example.org", "token-1"}, {"bob", "", "token-2"}};
  for (const char* name : {"Backups", "Photos"}) {
    TS3LocationEntry entry;
    entry.LocationKey = ToLowerAscii(name);
    entry.DisplayName = name;
    entry.Endpoint = "http://127.0.0.1:9";
    entry.Bucket = "bucket-" + ToLowerAscii(name);
    settings.S3Locations.push_back(entry);
  }
  for (const char* name : {"Orders", "Stock"}) {
    TDatabaseConnectionEntry connection;
    connection.ConnectionKey = ToLowerAscii(name);
    connection.DisplayName = name;
    settings.DatabaseConnections.push_back(connection);
  }
  pane->ConfigureAppSettings(settings);
  // The submenus are refilled when the menu pops up, so the new settings are followed by a popup
  // before the items are read.
  menu.PaneMenuPopup();
  EXPECT_EQ(Lines(menu, "Open Remote/S3"),
            (std::vector<std::string>{"Open Remote/S3 Location>", "Open Remote/S3 Location/Backups|1",
                                      "Open Remote/S3 Location/Photos|2"}));
  EXPECT_EQ(Lines(menu, "Open Remote/Google"),
            (std::vector<std::string>{"Open Remote/Google Drive>", "Open Remote/Google Drive/ann@example.org|1",
                                      "Open Remote/Google Drive/bob|2"}));
  // The item with tag 2 leads to the second account, and its key "bob" becomes part of the path.
  FindItem(menu, "Open Remote>Google Drive>bob")->trigger();
  // The listing has to end before the next navigation and before the schemes are taken out again.
  WaitForListing(*pane);
  EXPECT_EQ(pane->CurrentPath(), "gdrive:/bob/root");
  EXPECT_EQ(Lines(menu, "Open Remote/Database"),
            (std::vector<std::string>{"Open Remote/Database Connection>",
                                      "Open Remote/Database Connection/Configure Database Connections...|-1",
                                      "Open Remote/Database Connection/-", "Open Remote/Database Connection/Orders|1",
                                      "Open Remote/Database Connection/Stock|2"}));
  // The second item opens the second location.
  FindItem(menu, "Open Remote>S3 Location>Photos")->trigger();
  WaitForListing(*pane);
  // The index here counts from zero and the tags from one: "Photos" has tag 2 and is location 1.
  EXPECT_EQ(pane->CurrentPath(), S3LocationRootPath(settings, 1));
  // The text after << is evaluated just when the check fails, and then the list has a first
  // element.
  EXPECT_TRUE(Errors.empty()) << Errors.front();

  // Back to none: the next showing has the placeholder again.
  pane->ConfigureAppSettings(DefaultAppSettings());
  menu.PaneMenuPopup();
  // The slash at the end leaves out the submenu's own line, so the one line remaining is the
  // placeholder.
  EXPECT_EQ(Lines(menu, "Open Remote/S3 Location/").size(), 1u);
}

TEST_F(PanePopupMenuTest, PatternsSelectAndDeselectRows) {
  for (const char* name : {"a.txt", "B.TXT", "c.md", "d1.txt", "d2.txt", "noext", "[x].txt"})
    test::WriteTextFile(D("dir/") + name, "x");
  test::WriteTextFile(D("dir/\xC3\xA9.txt"), "x");  // é.txt: "?" is one character, not one byte
  ForceDirectories(D("dir/folder.txt"));
  auto pane = MakePane(D("dir"));
  // The rows build on each other: each pattern changes the selection the row before left. "*.txt"
  // also takes "B.TXT", so case does not count. "[ab]*" then drops "a.txt" and "B.TXT" but keeps
  // "[x].txt", as the brackets are a set and not text. After "[!a-c]*", "a.txt" and "B.TXT" are
  // still selected from the "?.txt" row, and "c.md" stays out. "*.*" needs a dot and so spares
  // "noext". Reordering or inserting a row changes the expected names of those after it.
  struct TRow {
    const char* Pattern;
    bool Select;
    std::vector<std::string> Expected;
  } rows[] = {
      {"*.txt", true, {"folder.txt", "[x].txt", "a.txt", "B.TXT", "d1.txt", "d2.txt", "\xC3\xA9.txt"}},
      {"d?.*", false, {"folder.txt", "[x].txt", "a.txt", "B.TXT", "\xC3\xA9.txt"}},
      {"[ab]*", false, {"folder.txt", "[x].txt", "\xC3\xA9.txt"}},
      {"*", false, {}},
      {"?.txt", true, {"a.txt", "B.TXT", "\xC3\xA9.txt"}},
      {"[!a-c]*", true, {"folder.txt", "[x].txt", "a.txt", "B.TXT", "d1.txt", "d2.txt", "noext", "\xC3\xA9.txt"}},
      {"*.*", false, {"noext"}},
      {"zzz", true, {"noext"}},
  };
  // The first row's result counts on an empty selection to start from.
  pane->ClearEntrySelection();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Pattern);
    pane->ApplyPatternSelection(row.Pattern, row.Select);
    EXPECT_EQ(SelectedNames(*pane), row.Expected);
    // The ids are kept beside the entries, so their number must agree with the names even after
    // rows are deselected.
    EXPECT_EQ(pane->SelectedEntryIds().size(), row.Expected.size());
  }
  // An entry's id is its full path. "zzz" matched nothing, so the single entry left by "*.*" is
  // still the selected one.
  EXPECT_EQ(pane->SelectedEntryId(), D("dir/noext"));

  // The plus and minus keys ask first; a cancelled question changes nothing.
  pane->ClearEntrySelection();
  pane->ListView()->setFocus();
  // One answer for one question: the plus key uses it up, and the following minus finds none and
  // counts as cancelled.
  Prompter.Texts = {"*.md"};
  QTest::keyClick(pane->ListView(), Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(SelectedNames(*pane), std::vector<std::string>{"c.md"});
  // Pressed without the keypad modifier, minus still asks, which is why the list of questions
  // below has three entries for three key presses.
  QTest::keyClick(pane->ListView(), Qt::Key_Minus);
  EXPECT_EQ(SelectedNames(*pane), std::vector<std::string>{"c.md"});
  Prompter.Texts = {"c*"};
  QTest::keyClick(pane->ListView(), Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_TRUE(SelectedNames(*pane).empty());
  EXPECT_EQ(Prompter.Asked,
            (std::vector<std::string>{"Select files [*.*]", "Deselect files [*.*]", "Deselect files [*.*]"}));
}

// A terminal that writes where it started and what it was given.
class PaneTerminalTest : public PanePopupMenuTest {
protected:
  void SetUp() override {
    // The base set-up comes first, as it provides the application and the remote schemes that
    // these tests also use.
    PanePopupMenuTest::SetUp();
    // The script prints its working folder, then one "arg:" line per argument. It writes to a
    // temporary name and renames it at the end, so once terminal.log exists it is complete and
    // cannot be read half written.
    test::WriteTextFile(D("bin/fake-terminal"), "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"arg:$a\"; done; } > \"" +
                                                    D("terminal.log.tmp") + "\"\nmv \"" + D("terminal.log.tmp") +
                                                    "\" \"" + D("terminal.log") + "\"\n");
    ::chmod(D("bin/fake-terminal").c_str(), 0755);
  }
  // What the terminal recorded, once it has run.
  std::string Recorded() {
    // Waits for the log, reads it and deletes it, so the next call sees the next launch and not an
    // old record. If no log appears, the text returned cannot equal a folder name, so the caller's
    // comparison fails with a readable reason.
    PumpUntil([&] { return FileExists(D("terminal.log")); });
    if (!FileExists(D("terminal.log"))) return "(the terminal did not run)";
    const std::string text = test::ReadTextFile(D("terminal.log"));
    ::unlink(D("terminal.log").c_str());
    return text;
  }
};

TEST_F(PaneTerminalTest, TheTerminalOpensInThePaneFolderWithNoArguments) {
  test::TScopedEnvironment terminal{{{"TERMINAL", D("bin/fake-terminal")}}};
  // Quotes and a command substitution in the name: if the path went through a shell unquoted, it
  // would break or create a file named "pwned", which is looked for below.
  const std::string folder = D("O'Brien \"$(touch pwned)\"");
  test::WriteTextFile(folder + "/notes.txt", "n");
  auto pane = MakePane(folder);
  FindItem(*pane->PaneMenu(), "Workspace>Open Terminal Here")->trigger();
  // Just the folder's line and no "arg:" line, so the terminal got the folder as its working
  // directory and not as an argument.
  EXPECT_EQ(Recorded(), folder + "\n");
  EXPECT_FALSE(FileExists(folder + "/pwned"));

  // Ctrl+X in the list does the same.
  pane->ListView()->setFocus();
  QTest::keyClick(pane->ListView(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(Recorded(), folder + "\n");

  // In a ZIP view the terminal opens where the archive lies.
  test::WriteTextFile(D("zips/inner/a.txt"), "a");
  // Packs the folder "inner", so the archive has a path of that name to enter. Stops here on
  // failure, since the view below needs the archive.
  ASSERT_TRUE(CreateZipFromPaths({D("zips/inner")}, D("zips/pack.zip")));
  pane->NavigateToPath(BuildArchiveVirtualPath(D("zips/pack.zip"), "inner"));
  ASSERT_TRUE(IsArchiveVirtualPath(pane->CurrentPath())) << pane->CurrentPath();
  // The pane stands in "inner" within the archive, which is no real directory, so the folder that
  // holds pack.zip is expected.
  EXPECT_TRUE(pane->TryOpenLocalShell());
  EXPECT_EQ(Recorded(), D("zips") + "\n");

  // A remote location has no local folder; the drive list none either.
  pane->NavigateToPath("s3:/bucket/photos");
  EXPECT_FALSE(pane->TryOpenLocalShell());
  pane->NavigateToPath("::drives");
  EXPECT_FALSE(pane->TryOpenLocalShell());
  EXPECT_EQ(Prompter.Asked, (std::vector<std::string>{"Open shell: A local directory is required to open a shell here.",
                                                      "Open shell: Choose a local directory or drive first."}));

  // No terminal anywhere: a clear error.
  test::TScopedEnvironment none{{{"TERMINAL", D("bin/missing")}, {"PATH", D("bin")}}};
  pane->NavigateToPath(folder);
  EXPECT_FALSE(pane->TryOpenLocalShell());
  // A failed start goes to the error callback, whereas the two refusals above went through the
  // prompter.
  EXPECT_EQ(Errors, std::vector<std::string>{"Open shell: Could not start a terminal in the selected path."});
  EXPECT_TRUE(Errors.size() == 1 && !FileExists(D("terminal.log")));
}

TEST_F(PaneTerminalTest, TheShellMenuOffersTheDesktopsCommandsForLocalItemsOnly) {
  // The test's own data folders come first, and the usual system ones stay in the list so that the
  // MIME database is still found.
  test::TScopedEnvironment env{{{"TERMINAL", D("bin/fake-terminal")},
                                {"XDG_DATA_HOME", D("data")},
                                {"XDG_DATA_DIRS", D("system") + ":/usr/local/share:/usr/share"}}};
  // Two programs declare text files, one of them only through text/plain; a hidden one does not count.
  test::WriteTextFile(D("bin/fake-editor"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + D("editor.tmp") + "\"\nmv \"" +
                                                D("editor.tmp") + "\" \"" + D("editor.log") + "\"\n");
  ::chmod(D("bin/fake-editor").c_str(), 0755);
  // "%F" in a desktop entry stands for the whole list of files, so one start of the editor
  // receives every path after "--new".
  test::WriteTextFile(D("data/applications/fake-editor.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Fake Editor\nExec=" + D("bin/fake-editor") +
                          " --new %F\nMimeType=text/plain;\n");
  // Lies in a subfolder of "applications", so the search has to go below the top level.
  test::WriteTextFile(D("system/applications/tools/viewer.desktop"),
                      "[Desktop Entry]\nType=Application\nName=A Viewer\nExec=viewer %f\nMimeType=text/markdown;\n");
  test::WriteTextFile(D("system/applications/hidden.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Hidden\nNoDisplay=true\nExec=x\nMimeType=text/plain;\n");
  test::WriteTextFile(D("dir/one.md"), "# one");
  test::WriteTextFile(D("dir/two.txt"), "two");
  ForceDirectories(D("dir/sub"));
  auto pane = MakePane(D("dir"));

  TStringArray openWith, others;
  bool shown = false;
  // Takes the place of showing the menu, which would wait for a user. It sorts the lines, triggers
  // one item and returns, so everything has happened when ShowShellContextMenuForPaths comes back.
  pane->ExecShellMenu = [&](QMenu& menu, const QPoint&) {
    shown = true;
    openWith.clear();
    others.clear();
    // The prefix "Open With/" has 10 characters, which substr removes to leave the program's name.
    // The submenu's own line "Open With>" lacks the slash and goes to the others.
    for (const std::string& line : Lines(menu))
      (StartsWith(line, "Open With/") ? openWith : others).push_back(StartsWith(line, "Open With/") ? line.substr(10) : line);
    FindItem(menu, "Copy Path")->trigger();
    return true;
  };
  // Markdown is a kind of text: both programs; two plain texts: only the one for text/plain.
  pane->ShowShellContextMenuForPaths({D("dir/one.md")}, QPoint(10, 10));
  EXPECT_TRUE(shown);
  // Looks up single names rather than comparing the list, because its full content depends on the
  // machine.
  const auto offers = [&openWith](const char* name) {
    return std::find(openWith.begin(), openWith.end(), name) != openWith.end();
  };
  // The system's own programs (its MIME database lies there too) may join the list.
  EXPECT_TRUE(offers("A Viewer") && offers("Fake Editor") && !offers("Hidden"));
  EXPECT_EQ(others, (TStringArray{"Open", "Open With>", "-", "Open Terminal Here", "Open Containing Folder", "Copy Path",
                                  "-", "Properties"}));
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), D("dir/one.md"));
  pane->ShowShellContextMenuForPaths({D("dir/one.md"), D("dir/two.txt")}, QPoint(10, 10));
  EXPECT_TRUE(offers("Fake Editor") && !offers("A Viewer"));
  EXPECT_EQ(others.back(), "Properties (disabled)");  // the properties dialog shows one item
  // Several paths are joined by newlines, with none after the last.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), D("dir/one.md") + "\n" + D("dir/two.txt"));

  // A chosen program gets each path as an argument of its own.
  pane->ExecShellMenu = [&](QMenu& menu, const QPoint&) {
    FindItem(menu, "Open With>Fake Editor")->trigger();
    return true;
  };
  pane->ShowShellContextMenuForPaths({D("dir/one.md"), D("dir/two.txt")}, QPoint(10, 10));
  PumpUntil([&] { return FileExists(D("editor.log")); });
  // One argument per line in the log, so a path that was split or joined with another would show.
  // The log is renamed into place when complete, like the terminal's.
  EXPECT_EQ(test::ReadTextFile(D("editor.log")), "--new\n" + D("dir/one.md") + "\n" + D("dir/two.txt") + "\n");

  // The terminal of a lone folder opens in it.
  pane->ExecShellMenu = [&](QMenu& menu, const QPoint&) {
    FindItem(menu, "Open Terminal Here")->trigger();
    return true;
  };
  pane->ShowShellContextMenuForPaths({D("dir/sub")}, QPoint(10, 10));
  // For a folder as the one item, the terminal starts inside it and not in the folder that
  // contains it.
  EXPECT_EQ(Recorded(), D("dir/sub") + "\n");

  // Nothing for virtual paths, missing items or items of two folders.
  shown = false;
  // Sets the flag and returns true in one expression. The flag was left true by the first showing,
  // so it is reset before this.
  pane->ExecShellMenu = [&](QMenu&, const QPoint&) { return shown = true; };
  test::WriteTextFile(D("other/two.txt"), "2");
  // Five inputs that must end before the menu callback: a remote path, a missing file, files from
  // two folders, an empty list and a path inside an archive.
  for (const TStringArray& paths : {TStringArray{"s3:/bucket/a.txt"}, TStringArray{D("dir/missing.txt")},
                                    TStringArray{D("dir/one.md"), D("other/two.txt")}, TStringArray{},
                                    TStringArray{BuildArchiveVirtualPath(D("dir/pack.zip"), "a.txt")}})
    pane->ShowShellContextMenuForPaths(paths, QPoint(10, 10));
  EXPECT_FALSE(shown);
}

// A name read from the folder keeps its blanks: the shell menu, the
// terminal and the command box act on "twin " and never on its twin "twin".
TEST_F(PaneTerminalTest, NamesWithBlanksAreNeverTakenForTheirTwins) {
  test::TScopedEnvironment env{{{"TERMINAL", D("bin/fake-terminal")}}};
  // Gives each name a base folder of its own, row1 to row4, so the names do not meet in one
  // listing.
  int row = 0;
  for (const std::string name : {"twin ", " twin", "  ", "twin\n"}) {
    SCOPED_TRACE(name);
    const std::string base = D("row" + std::to_string(++row));
    // The twin is a file and the tested name a folder. Code that trimmed the name would land on an
    // existing but wrong item; for the name of two blanks it would be left with no name at all.
    test::WriteTextFile(base + "/twin", "twin");
    test::WriteTextFile(base + "/" + name + "/inside.txt", "i");
    const std::string folder = base + "/" + name;
    auto pane = MakePane(base);
    pane->ExecShellMenu = [&](QMenu& menu, const QPoint&) {
      FindItem(menu, "Copy Path")->trigger();
      FindItem(menu, "Open Terminal Here")->trigger();
      return true;
    };
    // Emptied so that an earlier path cannot satisfy the check below.
    QApplication::clipboard()->clear();
    pane->ShowShellContextMenuForPaths({folder}, QPoint(10, 10));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), folder);
    EXPECT_EQ(Recorded(), folder + "\n");

    pane->OpenPath(folder);
    // The checks after this act on the current path, so they would mean nothing if the pane had
    // gone elsewhere.
    ASSERT_EQ(pane->CurrentPath(), folder);
    EXPECT_TRUE(pane->TryOpenLocalShell());
    EXPECT_EQ(Recorded(), folder + "\n");
    pane->CommandEdit()->setEditText("ls ");
    // A name that no command line can carry is refused by name, nothing inserted.
    std::string word;
    // Asks ShellWord itself for the outcome, so the pane is held to the same one. If it accepts
    // the name, `word` is the quoted form and must follow "ls ". If it throws, `word` stays empty,
    // the pane must fail with the same message and the box must still read "ls ".
    const std::string refused = test::ErrorOf([&] { word = ShellWord(folder); });
    EXPECT_EQ(test::ErrorOf([&] { pane->AppendCurrentPathToCommand(); }), refused);
    EXPECT_EQ(pane->CommandEdit()->currentText().toStdString(), "ls " + word);
    EXPECT_TRUE(Errors.empty());
  }
}

TEST_F(PanePopupMenuTest, BreadcrumbClicksNavigateOrOfferTheDrives) {
  ForceDirectories(D("dir/sub"));
  auto pane = MakePane(D("dir/sub"));
  int chooserShown = 0;
  // The comma expression counts the call and returns false, meaning no drive was chosen, so the
  // pane has to stay where it is.
  pane->ChooseDrive = [&](std::string&) { return ++chooserShown, false; };
  const auto crumb = [&](const QString& caption) -> QToolButton* {
    // Searches the buttons again at each call, because navigating changes which crumbs there are.
    // A pointer kept from an earlier path might no longer be valid.
    for (QToolButton* button : pane->BreadcrumbBar()->findChildren<QToolButton*>())
      if (button->text() == caption) return button;
    return nullptr;
  };
  // Guards the click on the next line against a null pointer.
  ASSERT_NE(crumb("dir"), nullptr);
  crumb("dir")->click();
  EXPECT_EQ(pane->CurrentPath(), D("dir"));
  crumb("/")->click();  // the root's crumb is the drive root's: it offers the drives
  EXPECT_EQ(chooserShown, 1);
  EXPECT_EQ(pane->CurrentPath(), D("dir"));
  pane->ShowSearchResults("Found", {D("dir/sub")}, "");
  crumb("Found")->click();  // the result set's own crumb does nothing
  EXPECT_TRUE(IsSearchResultsVirtualPath(pane->CurrentPath())) << pane->CurrentPath();
  EXPECT_TRUE(Errors.empty());
}

TEST_F(PaneTerminalTest, TheFileManagerOpensTheSelectedFolderOrThePanesOwn) {
  // The desktop's opener on PATH is a script that records what it was asked to open.
  test::WriteTextFile(D("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + D("terminal.log.tmp") + "\"\nmv \"" +
                                             D("terminal.log.tmp") + "\" \"" + D("terminal.log") + "\"\n");
  ::chmod(D("bin/xdg-open").c_str(), 0755);
  // The folder with the script comes first, so it is found ahead of an installed opener. The
  // system folders stay because the script itself needs mv.
  test::TScopedEnvironment path{{{"PATH", D("bin") + ":/usr/bin:/bin"}}};
  test::WriteTextFile(D("dir/sub/a.txt"), "a");
  test::WriteTextFile(D("dir/b.txt"), "b");
  auto pane = MakePane(D("dir"));
  pane->SelectEntryById(D("dir/sub"));
  pane->ListView()->setFocus();
  QTest::keyClick(pane->ListView(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(Recorded(), D("dir/sub") + "\n");
  // With a file selected there is no folder to enter, so the pane's own folder is opened.
  pane->SelectEntryById(D("dir/b.txt"));
  EXPECT_TRUE(pane->TryOpenExplorerHere());
  EXPECT_EQ(Recorded(), D("dir") + "\n");
  pane->NavigateToPath("s3:/bucket/photos");
  EXPECT_FALSE(pane->TryOpenExplorerHere());
  EXPECT_EQ(Prompter.Asked,
            std::vector<std::string>{"Open in File Manager: The file manager is only available for local folders."});
}

TEST_F(PanePopupMenuTest, TheContextMenuKeyOpensTheShellMenuAndNotThePaneMenu) {
  test::WriteTextFile(D("dir/a.txt"), "a");
  auto pane = MakePane(D("dir"));
  pane->SelectEntryById(D("dir/a.txt"));
  pane->ListView()->setFocus();
  TStringArray shown;
  // Records the first caption, which tells the menus apart: the shell menu starts with "Open", the
  // pane's own menu with "Open Remote".
  pane->ExecShellMenu = [&](QMenu& menu, const QPoint&) {
    shown.push_back(menu.actions().front()->text().toStdString());
    return false;
  };
  // The window system follows the key with a context-menu event of its own.
  QTest::keyClick(pane->ListView(), Qt::Key_Menu);
  // Plays the event a window system sends after the Menu key. Key and event together must count as
  // one showing and Shift+F10 as another, hence two entries for three inputs.
  QContextMenuEvent fromKeyboard(QContextMenuEvent::Keyboard, QPoint(5, 5), pane->ListView()->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(pane->ListView(), &fromKeyboard);
  QTest::keyClick(pane->ListView(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(shown, (TStringArray{"Open", "Open"}));
  EXPECT_FALSE(pane->PaneMenu()->isVisible());
}
