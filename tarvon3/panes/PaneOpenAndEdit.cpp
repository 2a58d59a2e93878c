// Opening what the pane shows: entering folders, opening files with the
// desktop's default application, viewing them in Pagelume and editing them,
// archive entries and remote files through temporary copies.
#include "tarvon3/panes/PaneDockForm.h"

#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "platform/DesktopOpen.h"
#include "tarvon3/database/TarvonDbTableViewerForm.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/FileListModel.h"
#include "tarvon3/panes/PaneLocationKinds.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTreeView>

namespace tarvon::t3 {

// Opens the row under the cursor, which need not be part of a wider selection. With no current row
// Qt gives row -1, and a null entry is ignored without a message.
void TPaneDockForm::OpenSelectedEntry() {
  const TFileEntry* entry = FListModel->EntryAt(FListView->currentIndex().row());
  if (entry) ExecuteEntry(*entry);
}

// Decides by kind, and the order of the tests matters: the configure command, then folders, then
// refused archive names, archive entries, scheme locations and last plain files. Only the branches
// that fetch a copy change local; a plain file reaches the end with local still equal to path.
// Each failure shows its own message and returns, so the default application is not started on
// something that was not fetched.
void TPaneDockForm::ExecuteEntry(const TFileEntry& entry) {
  // This entry is a command and not a place, so it is caught before the CanEnter test could
  // navigate to it.
  if (EqualsIgnoreCase(entry.FullPath, "db:/configure")) {
    TriggerSettings("Databases");
    RefreshCurrentLocation();
    return;
  }
  if (entry.CanEnter) {
    if (entry.IsParentLink) NavigateUpAndSelectCurrent();
    else NavigateToPath(entry.FullPath);
    return;
  }
  const std::string path = entry.FullPath;
  const TLocation where = TLocation::Parse(path);
  std::string local = path;
  // The name is checked before anything is extracted, so a refused entry leaves no temporary copy
  // behind.
  if (const std::string refused = RefusedArchiveEntryName(path); !refused.empty()) {
    ShowError("Open failed", RefusedArchiveEntryText(ArchiveFileOfPath(path), refused));
    return;
  }
  if (where.HasArchiveMarker()) {
    // The extracted copy stays in the private temporary folder for the program opened on it.
    bool extracted = false;
    std::string reason;
    // Extraction can fail in two ways, by returning false or by throwing. Both end in the same
    // message, and only the second adds a reason to it.
    try {
      extracted = ExtractArchiveEntryToTemp(path, local);
    } catch (const std::exception& e) {
      extracted = false;
      reason = e.what();  // a full disk, a damaged archive: the person learns which
    }
    if (!extracted) {
      ShowError("Open failed",
                "Could not extract " + where.DisplayText() + " from the ZIP archive." + (reason.empty() ? "" : "\n" + reason));
      return;
    }
  } else if (auto kind = where.Scheme()) {
    // A table has no file to download, so it goes to the table viewer and returns before the
    // download step below.
    if (*kind == TLocationSchemeKind::lskDatabase) {
      try {
        OpenDatabaseTableViewer(path);
      } catch (const std::exception& e) {
        ShowError("Open table failed", e.what());
      }
      return;
    }
    try {
      local = LocationSchemeFor(*kind)->DownloadPathToTemp(path);
    } catch (const std::exception&) {
      ShowError("Open failed",
                "Could not download \"" + entry.Name + "\" from " + RemoteKindTexts(*kind).Place + ".");
      return;
    }
  }
  try {
    platform::OpenWithDefaultApplication(local);
  } catch (const std::exception&) {
    // The wording follows from where local came from: unchanged means the person's own file,
    // otherwise an archive marker in the path means an extracted copy, and what remains is a
    // download. The path shown is the one handed to the desktop, which for copies is the temporary
    // one.
    const char* what = local == path                ? "Could not open \""
                       : where.HasArchiveMarker()       ? "Could not open extracted file \""
                                                    : "Could not open downloaded file \"";
    ShowError("Open failed", what + local + "\" with the default application.");
  }
}

// A copy in the application's own folder wins over one on the PATH. findExecutable returns an
// empty string when it finds nothing, and the caller tests for that.
std::string TPaneDockForm::ViewerExecutablePath() {
  const QString besideUs = QCoreApplication::applicationDirPath() + "/Pagelume";
  if (FileExists(besideUs.toStdString())) return besideUs.toStdString();
  return QStandardPaths::findExecutable("Pagelume").toStdString();
}

// Builds the callbacks an edit or view session uses to talk to the person. A session can outlast
// the pane it was started from, so the callbacks hold a QPointer, which turns null when the pane
// is destroyed, and fall back to dialogs without a parent. Capturing this instead would leave them
// with a dangling pointer.
TEditSessionQuestions TPaneDockForm::EditSessionQuestions() {
  QPointer<TPaneDockForm> pane(this);
  TEditSessionQuestions questions;
  questions.Confirm = [pane](const std::string& caption, const std::string& text) {
    if (pane) return pane->FPrompter->Confirm(caption, text);
    return TQtFileOperationPrompter(nullptr).Confirm(caption, text);
  };
  questions.ShowError = [pane](const std::string& caption, const std::string& text) {
    if (pane) pane->ShowError(caption, text);
    else
      ShowMessageBox(nullptr, QMessageBox::Critical, caption, text);
  };
  return questions;
}

// Gathers one local path for each file that can be viewed, then starts the viewer once with all of
// them. Folders and unavailable files are passed over, so three files and a folder give three
// arguments. This is more lenient than EditSelectedEntries, where one unsuitable entry stops the
// whole action.
void TPaneDockForm::ViewSelectedEntries() {
  const std::string viewer = ViewerExecutablePath();
  if (viewer.empty()) {
    ShowError("Viewer unavailable", "Could not find \"Pagelume\" next to the application or on the PATH.");
    return;
  }
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.empty()) {
    FPrompter->ShowInformation("Nothing to view", "Select one or more files, then press F3 to open them in Pagelume.");
    return;
  }
  // The lists are separate because they can differ in length: local files need no cleanup, and a
  // fetched copy may need removal even if it never becomes an argument.
  TStringArray arguments, cleanupRoots, refused;
  for (const TFileEntry& entry : selected) {
    if (entry.CanEnter || entry.IsParentLink || entry.IsDriveLink) continue;
    std::string local = entry.FullPath;
    // Told, not left out in silence: the person chose it.
    if (const std::string name = RefusedArchiveEntryName(entry.FullPath); !name.empty()) {
      refused.push_back(RefusedArchiveEntryText(ArchiveFileOfPath(entry.FullPath), name));
      continue;
    }
    try {
      if (TLocation::Parse(entry.FullPath).HasArchiveMarker()) {
        if (!ExtractArchiveEntryToTemp(entry.FullPath, local)) continue;
        // For an archive entry the folder made for the extraction is removed, not just the file in
        // it. An empty root means no such folder was recognised, and it must not reach
        // SafeRemoveTree.
        const std::string root = TempArchiveRootForExtractedPath(local);
        if (!root.empty()) cleanupRoots.push_back(root);
      } else if (auto kind = RemoteFileKindOfPath(entry.FullPath)) {
        local = LocationSchemeFor(*kind)->DownloadPathToTemp(entry.FullPath);
        // Viewed copies are of no use once the viewer is closed.
        if (!local.empty()) cleanupRoots.push_back(local);
      } else if (!IsLocalLocation(entry.FullPath)) {
        continue;
      }
    } catch (const std::exception&) {
      continue;  // an entry that cannot be fetched is left out
    }
    if (!local.empty() && FileExists(local)) arguments.push_back(local);
  }
  if (!refused.empty()) FPrompter->ShowInformation("View refused", Join(refused, "\n"));
  if (arguments.empty()) {
    // No session is started on this path, so nobody else would remove what was already fetched.
    for (const std::string& root : cleanupRoots) SafeRemoveTree(root);
    // When entries were refused, the person has just been told why, and a second message would add
    // nothing.
    if (refused.empty())
      FPrompter->ShowInformation("Nothing to view", "The current selection only contains directories or unavailable files.");
    return;
  }
  // From here the temporary copies are the session's concern, so they must not be removed in this
  // method.
  TTempCleanupProcessThread::Start(viewer, arguments, cleanupRoots, EditSessionQuestions());
}

// Local files are collected and opened together at the end, while an archive entry or remote file
// must be the only selection and gets a session of its own. Nothing is launched until the loop has
// accepted the whole selection: with two local files and one archive entry, the person gets a
// message and no editor opens.
void TPaneDockForm::EditSelectedEntries(bool forceChooseEditor) {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.empty()) {
    FPrompter->ShowInformation("Nothing to edit", "Select one or more files first.");
    return;
  }
  TStringArray paths;
  for (const TFileEntry& entry : selected) {
    if (entry.CanEnter || entry.IsParentLink || entry.IsDriveLink) {
      FPrompter->ShowInformation("Edit unavailable", "Folders and ZIP entries cannot be opened for editing here.");
      return;
    }
    if (TLocation::Parse(entry.FullPath).HasArchiveMarker()) {
      if (selected.size() > 1) {
        FPrompter->ShowInformation("Edit unavailable",
                                   "Editing inside ZIP archives currently supports one file at a time.");
        return;
      }
      std::string temp, reason;
      try {
        if (!ExtractArchiveEntryToTemp(entry.FullPath, temp)) temp.clear();
      } catch (const std::exception& e) {
        // The call may have filled temp before it threw. Clearing it makes an empty temp the
        // single sign of failure for the test below.
        temp.clear();
        reason = std::string("\n") + e.what();
      }
      if (temp.empty()) {
        ShowError("Edit unavailable", "The ZIP entry could not be extracted to a temporary file." + reason);
        return;
      }
      const std::string root = TempArchiveRootForExtractedPath(temp);
      std::string editor;
      // The editor is resolved on the extracted copy. If the person cancels the choice no session
      // starts, so the copy is removed here; otherwise it is passed on together with the entry's
      // path in the archive.
      if (ResolveEditorExecutable(temp, forceChooseEditor, editor))
        TArchiveEditSessionThread::Start(entry.FullPath, temp, root, editor, EditSessionQuestions());
      else if (!root.empty())
        SafeRemoveTree(root);
      return;
    }
    if (const std::optional<TLocationSchemeKind> kind = RemoteFileKindOfPath(entry.FullPath)) {
      if (selected.size() > 1) {
        FPrompter->ShowInformation("Edit unavailable", "Editing remote files currently supports one file at a time.");
        return;
      }
      std::string temp, reason;
      try {
        temp = LocationSchemeFor(*kind)->DownloadPathToTemp(entry.FullPath);
      } catch (const std::exception& e) {
        temp.clear();
        reason = std::string("\n") + e.what();
      }
      // A returned path is not enough: the file must also exist before an editor is started on it.
      if (temp.empty() || !FileExists(temp)) {
        ShowError("Edit unavailable",
                  RemoteKindTexts(*kind).File + std::string(" could not be downloaded to a temporary file.") + reason);
        return;
      }
      std::string editor;
      if (ResolveEditorExecutable(temp, forceChooseEditor, editor))
        TStagedEditSessionThread::Start(entry.FullPath, entry.Name, temp, editor, EditSessionQuestions());
      else
        SafeRemoveTree(temp);
      return;
    }
    if (!IsLocalLocation(entry.FullPath)) {
      FPrompter->ShowInformation("Edit unavailable", "Editing here is not available in this version yet.");
      return;
    }
    if (!FileExists(entry.FullPath)) {
      FPrompter->ShowInformation("Edit unavailable", "One or more selected files no longer exist on disk.");
      return;
    }
    // Reached only by existing local files, since the other kinds have returned by now.
    paths.push_back(entry.FullPath);
  }
  EditFilePaths(paths, forceChooseEditor);
}

// Fills executable and returns true only for an editor that passed IsEditorExecutable; on false it
// is left empty. The stored association is used without asking unless it is missing, no longer
// valid, or the caller forces a choice. A dialog that is not set up counts the same as one that
// was cancelled, and neither shows a message.
bool TPaneDockForm::ResolveEditorExecutable(const std::string& filePath, bool forceChooseEditor,
                                            std::string& executable) {
  executable.clear();
  std::string chosen = Trim(FindEditorAssociation(FAppSettings, filePath));
  if (forceChooseEditor || !IsEditorExecutable(chosen)) {
    std::string picked;
    bool remember = false;
    if (!ChooseEditor || !ChooseEditor(filePath, chosen, DetectEditorCandidates(filePath), picked, remember))
      return false;
    chosen = Trim(picked);
    if (remember) {
      StoreEditorAssociation(FAppSettings, filePath, chosen);
      PersistAppSettings();
    }
  }
  // Checks the final choice whatever its source, because a path picked in the dialog has not been
  // tested yet.
  if (!IsEditorExecutable(chosen)) {
    FPrompter->ShowInformation("Editor unavailable", "Choose a valid editor executable first.");
    return false;
  }
  executable = chosen;
  return true;
}

// The first file decides the editor for all of them. The arguments of each file are appended in
// order to one list, so two files lead to one launch that carries both, not to two processes.
void TPaneDockForm::EditFilePaths(const TStringArray& filePaths, bool forceChooseEditor) {
  if (filePaths.empty()) return;
  std::string editor;
  if (!ResolveEditorExecutable(filePaths.front(), forceChooseEditor, editor)) return;
  TStringArray arguments;
  for (const std::string& path : filePaths)
    for (const std::string& argument : BuildEditorLaunchArguments(editor, path, false)) arguments.push_back(argument);
  try {
    StartDetachedProcess(editor, arguments);
  } catch (const std::exception& e) {
    ShowError("Editor launch failed", e.what());
  }
}

}  // namespace tarvon::t3
