// The main window's answers to its panes: every request callback of a pane
// wired to its handler, and the handlers that need no task (comparing two
// database tables, the bookmarks dialog).
#include "tarvon3/MainForm.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "tarvon3/MainFormCommon.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbTableCompareForm.h"
#include "tarvon3/dialogs/BookmarkDialog.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/BreadcrumbBar.h"
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/workspace/TarvonHotkeys.h"
#include "platform/FolderWatcher.h"

#include <QMessageBox>

#include <algorithm>

namespace tarvon::t3 {

// Pane requests ----------------------------------------------------------------

void TMainForm::WirePaneEvents(TPaneDockForm* control) {
  // Each callback receives the asking pane's id as an argument instead of capturing it, so a
  // handler works from the id the pane sends with the request. The lambdas capture this, so the
  // window must outlive the panes wired here.
  control->OnRequestNewPane = [this](const std::string& id) {
    Guarded([&] {
      // CreatePaneToRightOf answers with the new pane's id, or with an empty string when no pane
      // came of it. In that case the active pane, the focus and the status text stay as they were.
      const std::string created = CreatePaneToRightOf(id);
      if (created.empty()) return;
      FWorkspace->ActivePaneId = created;
      FocusPaneControl(created);
      // Named as the person sees it: by the folder it shows, not its inner id.
      const TPaneDockForm* origin = FindPaneControl(id);
      // The origin is looked up again by id and may be gone by now, in which case "?" stands for
      // its folder. The shortcut is looked up from the command name at each call, so the text
      // holds no fixed key.
      SetStatusText("Created new pane to the right of the pane showing " +
                    (origin ? LocationDisplayPath(origin->GetSourceSnapshot().Location) : std::string("?")) + " (" +
                    ShortCutToText(MappedKey(DefaultKeyOf("new_pane"))) + ").");
    });
  };
  control->OnRequestShowTaskManager = [this](const std::string& id) { Guarded([&] { ShowTaskManagerNearPane(id); }); };
  control->OnRequestUrlImport = [this](const std::string& id, const TStringArray& urls) {
    Guarded([&] { HandlePaneRequestUrlImport(id, urls); });
  };
  control->OnRequestDroppedFilesCopy = [this](const std::string& id, const TStringArray& paths,
                                              const std::string& target) {
    Guarded([&] { HandlePaneRequestDroppedFilesCopy(id, paths, target); });
  };
  control->OnRequestFileOperation = [this](const std::string& id, TPaneFileOperation operation) {
    Guarded([&] { HandlePaneRequestFileOperation(id, operation); });
  };
  control->OnRequestFocusCycle = [this](const std::string& id, bool across) {
    Guarded([&] { HandlePaneRequestFocusCycle(id, across); });
  };
  control->OnRequestSwapWithPreviousPane = [this](const std::string& id) {
    Guarded([&] { HandlePaneRequestSwapWithPreviousPane(id); });
  };
  control->OnRequestOpenInAdjacentPane = [this](const std::string& id, const std::string& path, bool toRight) {
    Guarded([&] { HandlePaneRequestOpenInAdjacentPane(id, path, toRight); });
  };
  control->OnRequestAccentColor = [this](const std::string& id, std::int32_t color) {
    Guarded([&] { HandlePaneRequestAccentColor(id, color); });
  };
  control->OnRequestSyncDirectories = [this](const std::string& id) {
    Guarded([&] { HandlePaneRequestSyncDirectories(id); });
  };
  control->OnPaneFocused = [this](const std::string& id) { Guarded([&] { HandlePaneFocused(id); }); };
  // This one runs outside Guarded, so an exception from Watch goes back to the pane that was
  // listing. FFolderWatcher must exist before a wired pane lists its first folder. The pane's id
  // is not needed, since the watch is set on the folder alone.
  control->OnListingFolder = [this](const std::string&, const std::string& folder) { FFolderWatcher->Watch(folder); };
  control->OnRequestCompareDatabaseTables = [this](const std::string& id) {
    Guarded([&] { HandlePaneRequestCompareDatabaseTables(id); });
  };
  control->OnRequestBookmarks = [this](const std::string& id) { Guarded([&] { HandlePaneRequestBookmarks(id); }); };
  // The companion tools' refusals are shown as error boxes, not status text.
  const auto boxed = [this](auto fn) {
    // RunGuarded takes the work and a function that reports its failure; here the report is a
    // message box. It is used in place of Guarded, not around it.
    RunGuarded(fn,
               [this](const std::string& message) { ShowMessageBox(this, QMessageBox::Critical, "Tarvon", message); });
  };
  // boxed is captured by copy because this callback lives on after WirePaneEvents returns; a
  // reference to the local would dangle. The flag passed on is what separates this request from
  // the next one, as both end in HandlePaneRequestFileSearch.
  control->OnRequestFileSearchMetadata = [this, boxed](const std::string& id) {
    boxed([&] { HandlePaneRequestFileSearch(id, true); });
  };
  control->OnRequestFileSearchSearch = [this, boxed](const std::string& id) {
    boxed([&] { HandlePaneRequestFileSearch(id, false); });
  };
  control->OnRequestAI = [this](const std::string& id, bool includeSelectedFile) {
    Guarded([&] { HandlePaneRequestAI(id, includeSelectedFile); });
  };
  control->OnRequestCompareInTwainer = [this, boxed](const std::string& id) {
    boxed([&] { HandlePaneRequestCompareInTwainer(id); });
  };
  control->OnRequestConvert = [this](const std::string& id, const std::string& extension) {
    Guarded([&] { HandlePaneRequestConvert(id, extension); });
  };
  control->OnRequestResize = [this](const std::string& id, const std::string& geometry) {
    Guarded([&] { HandlePaneRequestResize(id, geometry); });
  };
  control->OnRequestRemoteConnect = [this](const std::string& id, const std::string& path, bool starting,
                                           const std::string& status, const std::string& error) {
    Guarded([&] { HandlePaneRequestRemoteConnect(id, path, starting, status, error); });
  };
  // The pane's id is dropped, as the section alone decides what the dialog is asked to open.
  control->OnRequestSettings = [this](const std::string&, const std::string& section) {
    Guarded([&] { OpenSettingsDialog(section); });
  };
  control->OnRequestAbout = [this](const std::string& id) { Guarded([&] { HandlePaneRequestAbout(id); }); };
  control->OnRequestUnavailableCommand = [this](const std::string&, const std::string& caption) {
    SetStatusText(caption + " is not available in this version yet.");
  };
}

namespace {

// The path of the one selected database table of a pane, else empty.
std::string SelectedDatabaseTable(TPaneDockForm* pane) {
  // A null pane counts as nothing selected, so callers can pass the result of FindPaneControl
  // without testing it.
  if (!pane) return "";
  const TFileEntryArray selected = pane->GetSelectedEntries();
  // No selection and a selection of two or more entries both give the empty result; a table is
  // never picked out of several.
  if (selected.size() != 1) return "";
  std::string key, database, table;
  TDatabasePathKind kind = TDatabasePathKind::dpkUnknown;
  // The path must parse as a database path and also name a table; a path of another database kind
  // is refused. The key, database and table parts are filled in by the parser but not used here.
  if (!ParseDatabasePath(selected.front().FullPath, key, kind, database, table) || kind != TDatabasePathKind::dpkTable)
    return "";
  // The whole path is returned, not the bare table name, because the comparison is opened from two
  // such paths.
  return selected.front().FullPath;
}

}  // namespace

// The source comes from the asking pane and the target from the other file pane visited last. Each
// missing piece ends the request with its own message, so the comparison opens only when both
// paths are known.
void TMainForm::HandlePaneRequestCompareDatabaseTables(const std::string& paneId) {
  SyncSourceFromControl(paneId);
  const std::string source = SelectedDatabaseTable(FindPaneControl(paneId));
  if (source.empty()) {
    FPrompter->ShowInformation("Compare tables", "Select one database table in the current panel first.");
    return;
  }
  // The other pane is chosen by visit, not by place or selection. If pane A asks and B was visited
  // before C, the target is looked for in C; when C has no single table selected, the person is
  // told so and B is not tried.
  const std::string other = FindMostRecentlyVisitedOtherFilePaneId(paneId);
  if (other.empty()) {
    FPrompter->ShowInformation("Compare tables", "Open or focus another database panel and select the target table first.");
    return;
  }
  SyncSourceFromControl(other);
  const std::string target = SelectedDatabaseTable(FindPaneControl(other));
  if (target.empty()) {
    FPrompter->ShowInformation("Compare tables", "Select one database table in the other panel first.");
    return;
  }
  OpenDatabaseTableComparison(source, target);
  // Set after the call, so a comparison that throws on opening does not leave this text behind;
  // the error goes to the guard around the handler.
  SetStatusText("Opening database table comparison...");
}

// Bookmarks ----------------------------------------------------------------------

void TMainForm::HandlePaneRequestBookmarks(const std::string& paneId) {
  TPaneDockForm* pane = FindPaneControl(paneId);
  if (!pane) return;
  SyncSourceFromControl(paneId);
  // Taken before the dialog opens: adding a bookmark saves this path, wherever the pane may be by
  // the time the dialog closes.
  const std::string current = pane->CurrentPath();
  std::string chosen, name;
  TBookmarkDialogResult action = TBookmarkDialogResult::bdrCancel;
  // Brings in bookmarks stored by other windows before the dialog is given the list, and first
  // saves unsaved changes of this one.
  RefreshWorkspaceBookmarks();
  if (!ExecuteBookmarkDialog(current, FWorkspace->Bookmarks, chosen, name, action, this)) return;
  // A local path must exist as a folder. A path with a scheme passes on its form alone, without a
  // test here that the place behind it answers.
  auto available = [](const std::string& path) {
    return DirectoryExists(path) || TLocation::Parse(path).Scheme().has_value();
  };
  // A reference to the workspace's own list, so the edits below are what SaveWorkspaceBookmarks
  // compares with its base. That save may assign a new list, so match must not be used after it.
  TBookmarkEntryArray& bookmarks = FWorkspace->Bookmarks;
  if (action == TBookmarkDialogResult::bdrNavigate && !chosen.empty()) {
    if (!available(chosen)) {
      ShowMessageBox(this, QMessageBox::Critical, "Bookmarks",
                     "That bookmark no longer points to an available location.\n" + chosen);
      return;
    }
    pane->OpenPath(chosen);
    pane->FocusFileBrowser();
    // Repeated after OpenPath so that the pane's source follows the move; the sync above was made
    // for the old location.
    SyncSourceFromControl(paneId);
    SetStatusText("Opened bookmark: " + TLocation::Parse(chosen).PlaceText());
  } else if (action == TBookmarkDialogResult::bdrAdd) {
    // The test is on the path the pane showed when the dialog opened. The drive list is refused by
    // itself, before the check for availability.
    if (TLocation::Parse(current).IsDrives() || !available(current)) {
      ShowMessageBox(this, QMessageBox::Information, "Bookmarks",
                     "Only real directories, Google Drive folders, S3 locations, FTP/SFTP locations, or "
                     "database locations can be saved as bookmarks.");
      return;
    }
    // The name is matched first, ignoring case, and the exact path second. With "Work" on /a
    // stored, adding "work" for /b moves that entry to /b, while adding "Code" for /a renames it;
    // neither adds a second entry.
    auto match = std::find_if(bookmarks.begin(), bookmarks.end(),
                              [&](const TBookmarkEntry& b) { return EqualsIgnoreCase(b.Name, name); });
    if (match == bookmarks.end())
      match = std::find_if(bookmarks.begin(), bookmarks.end(), [&](const TBookmarkEntry& b) { return b.Path == current; });
    if (match != bookmarks.end()) *match = {name, current};
    else bookmarks.push_back({name, current});
    // The success text is shown only when the save worked and no change of another window won.
    // Otherwise it would overwrite the message the save has just put in the status bar.
    bool keptTheirs = false;
    if (SaveWorkspaceBookmarks(true, &keptTheirs) && !keptTheirs)
      SetStatusText("Bookmarked: " + name + " -> " + TLocation::Parse(current).PlaceText());
  } else if (action == TBookmarkDialogResult::bdrEdit && !chosen.empty()) {
    // Found by path, since the name is what changes. The entry is renamed in place and keeps its
    // position in the list.
    auto match = std::find_if(bookmarks.begin(), bookmarks.end(), [&](const TBookmarkEntry& b) { return b.Path == chosen; });
    if (match == bookmarks.end()) {
      ShowMessageBox(this, QMessageBox::Critical, "Bookmarks", "That bookmark could not be found for editing.");
      return;
    }
    match->Name = name;
    bool keptTheirs = false;
    if (SaveWorkspaceBookmarks(true, &keptTheirs) && !keptTheirs) SetStatusText("Bookmark renamed: " + name);
  }
}

}  // namespace tarvon::t3
