// The pane's commands that reach the desktop: the terminal and the file
// manager in the pane's folder, the desktop's context menu of the selection
// and emptying the trash.
#include "tarvon3/panes/PaneDockForm.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "platform/DesktopOpen.h"
#include "platform/Terminal.h"
#include "platform/Trash.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/FileListModel.h"
#include "tarvon3/panes/ShellContextMenu.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>

namespace tarvon::t3 {

namespace {

// The archive file of a ZIP view ("/a/b.zip::zip::x" -> "/a/b.zip").
std::string WithoutArchiveInside(const TLocation& path) {
  // For a location that is not an archive, the text comes back unchanged.
  return path.IsArchive() ? path.ArchiveFile() : path.Text();
}

}  // namespace

// Returns an empty string when no shell can be opened; the caller then does nothing more. In an
// archive view the shell belongs in the folder that holds the archive: "/a/b.zip::zip::x" gives
// "/a/b.zip", which exists as a file, so the result is "/a".
std::string TPaneDockForm::ResolveShellLaunchDirectory() {
  const TLocation shown = TLocation::Parse(CurrentPath());
  std::string path = WithoutArchiveInside(shown);
  // Checked before path[0] is read below; an empty location ends quietly, without a message.
  if (path.empty()) return "";
  if (shown.IsDrives()) {
    FPrompter->ShowInformation("Open shell", "Choose a local directory or drive first.");
    return "";
  }
  // The path is parsed again because it can differ from the shown location once the part inside
  // the archive is gone.
  const bool local = path[0] == '/' && TLocation::Parse(path).IsLocal();
  if (local && FileExists(path)) path = ExtractFileDir(path);
  if (!local || !DirectoryExists(path)) {
    FPrompter->ShowInformation("Open shell", "A local directory is required to open a shell here.");
    return "";
  }
  return ExpandFileName(path);
}

bool TPaneDockForm::TryOpenLocalShell() {
  const std::string folder = ResolveShellLaunchDirectory();
  return !folder.empty() && OpenTerminalAt(folder);
}

// Failure is reported here, so callers need no message of their own; the context menu's terminal
// hook drops the result.
bool TPaneDockForm::OpenTerminalAt(const std::string& folder) {
  try {
    platform::OpenTerminalIn(folder);
  } catch (const std::exception&) {
    ShowError("Open shell", "Could not start a terminal in the selected path.");
    return false;
  }
  return true;
}

bool TPaneDockForm::TryOpenExplorerHere() {
  std::string folder = CurrentPath();
  const TFileEntryArray selected = GetSelectedEntries();
  // A single selected local folder replaces the pane's folder. Several entries, a parent or drive
  // link, a file or a path inside an archive leave the pane's own folder in place.
  if (selected.size() == 1 && !selected.front().IsParentLink && !selected.front().IsDriveLink &&
      selected.front().FullPath.starts_with('/') && !TLocation::Parse(selected.front().FullPath).HasArchiveMarker() &&
      DirectoryExists(selected.front().FullPath))
    folder = selected.front().FullPath;
  const TLocation chosen = TLocation::Parse(Trim(folder));
  folder = chosen.Text();
  // A file manager cannot show the inside of an archive, so both an archive view and a ZIP file
  // itself lead to the folder around the file.
  if (chosen.HasArchiveMarker() || (chosen.NamesZipFile() && FileExists(folder)))
    folder = ExtractFileDir(WithoutArchiveInside(chosen));
  if (folder.empty() || folder[0] != '/' || !TLocation::Parse(folder).IsLocal()) {
    FPrompter->ShowInformation("Open in File Manager", "The file manager is only available for local folders.");
    return false;
  }
  if (!DirectoryExists(folder)) {
    FPrompter->ShowInformation("Open in File Manager", "A local folder is required to open the file manager here.");
    return false;
  }
  try {
    platform::OpenWithDefaultApplication(ExpandFileName(folder));
  } catch (const std::exception&) {
    ShowError("Open in File Manager", "Could not start the file manager for that folder.");
    return false;
  }
  return true;
}

QPoint TPaneDockForm::ShellContextAnchorPoint() const {
  QWidget* viewport = FListView->viewport();
  QPoint point(viewport->width() / 2, viewport->height() / 2);
  const QModelIndex current = FListView->currentIndex();
  // The current row can be unselected; the menu then opens in the middle of the list.
  if (current.isValid() && FListView->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
    const QRect row = FListView->visualRect(current);
    point = QPoint(row.left() + 24, row.center().y());
  }
  // Both points are in viewport coordinates, as visualRect gives them, so the viewport does the
  // mapping.
  return viewport->mapToGlobal(point);
}

void TPaneDockForm::ShowShellContextMenuAt(const QPoint& screenPoint) {
  TStringArray paths = StringArrayFromEntryPaths(GetSelectedEntries());
  // With nothing selected the menu is for the pane's folder; the drives list has no such folder
  // and shows no menu.
  if (paths.empty()) {
    if (TLocation::Parse(CurrentPath()).IsDrives()) return;
    paths.push_back(CurrentPath());
  }
  ShowShellContextMenuForPaths(paths, screenPoint);
}

void TPaneDockForm::ShowShellContextMenuForPaths(const TStringArray& paths, const QPoint& screenPoint) {
  TShellMenuHooks hooks;
  hooks.OpenTerminal = [this](const std::string& folder) { OpenTerminalAt(folder); };
  hooks.ShowProperties = [this](const std::string& path) {
    if (OnShowProperties) OnShowProperties(path);
    else ShowItemPropertiesDialog(this, path);
  };
  hooks.ShowError = [this](const std::string& caption, const std::string& text) { ShowError(caption, text); };
  const std::unique_ptr<QMenu> menu = BuildShellContextMenu(paths, hooks, this);
  if (!menu) return;
  // ExecShellMenu, when set, takes the place of the modal exec and must likewise tell whether an
  // item was chosen.
  const bool chosen = ExecShellMenu ? ExecShellMenu(*menu, screenPoint) : menu->exec(screenPoint) != nullptr;
  // A chosen command may have changed the folder's files, so the listing is read again; a
  // dismissed menu costs no refresh.
  if (chosen) RefreshCurrentLocation();
}

void TPaneDockForm::ClearRecycleBin() {
  if (!FPrompter->Confirm("Empty Trash", "Permanently remove all items from the trash?")) return;
  try {
    platform::EmptyTrash();
  } catch (const std::exception& e) {
    ShowError("Empty Trash", std::string("The trash could not be emptied: ") + e.what());
  }
}

}  // namespace tarvon::t3
