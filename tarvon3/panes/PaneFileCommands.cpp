// The pane's own file commands: creating folders and files, renaming,
// deleting, the properties and the SHA-256 of the selection. Deleting and
// hashing run as operations off the main thread.
#include "tarvon3/panes/PaneDockForm.h"
#include "tarvon3/panes/FolderReplacement.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/SafeFileOps.h"
#include "base/WindowCloseHold.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/database/TarvonDbPaneOperations.h"
#include "tarvon3/database/TarvonDbPaneUi.h"
#include "tarvon3/database/TarvonDbSchemaEditorForm.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/panes/PaneLocationKinds.h"
#include "tarvon3/panes/PaneOperationStrip.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

// File operations ------------------------------------------------------------------

void TPaneDockForm::SetPrompter(IFileOperationPrompter* prompter) {
  FPrompter = prompter ? prompter : FOwnPrompter.get();
}

namespace {
// The typed name, trimmed; a file keeps its extension when the new name gives
// none (a ZIP listed as a folder is renamed as typed).
std::string RenamedName(const TFileEntry& entry, const std::string& oldName, const std::string& typed) {
  std::string name = Trim(typed);
  if (entry.Kind == TItemKind::ikFile && !ExtractFileExt(oldName).empty() && ExtractFileExt(name).empty() &&
      !name.empty())
    name += ExtractFileExt(oldName);
  return Trim(name);
}

// A local item as the question names it: looked at as it is asked, a file
// as the pane listed it (its size and time), so that what another program
// writes or puts under the name meanwhile is not what the person chose.
std::optional<TItemIdentity> LocalItemAsListed(const TFileEntry& entry) {
  std::optional<TItemIdentity> seen;
  try {
    if (TItemIdentity now = LocalItemIdentity(entry.FullPath); now.Exists()) seen = now;
  } catch (const std::exception&) {
    return seen;  // not looked at: the delete says why when it comes to it
  }
  // A link is listed by what it leads to.
  const bool link = std::find(entry.Flags.begin(), entry.Flags.end(), kLinkEntryFlag) != entry.Flags.end();
  if (seen && seen->Type == TItemIdentity::TType::File && entry.Kind == TItemKind::ikFile && !link &&
      entry.SizeBytes >= 0 && entry.ModifiedTimeNs) {
    constexpr std::int64_t kBillion = 1000000000;
    std::int64_t seconds = *entry.ModifiedTimeNs / kBillion, nanoseconds = *entry.ModifiedTimeNs % kBillion;
    if (nanoseconds < 0) {
      nanoseconds += kBillion;
      --seconds;
    }
    seen->Size = entry.SizeBytes;
    seen->Time = std::to_string(seconds) + "." + std::to_string(nanoseconds);
  }
  return seen;
}

const char* const kOperationRunningText =
    "Another file operation is still running in this pane. Wait for it to finish or cancel it first.";

std::string RemotePlaceText(TLocationSchemeKind kind) {
  return std::string(" in ") + RemoteKindTexts(kind).Place + ".";
}
}  // namespace

void TPaneDockForm::PromptCreateDirectory() {
  const std::string current = CurrentPath();
  const TLocation where = TLocation::Parse(current);
  if (where.IsDrives()) {
    FPrompter->ShowInformation("Create directory", "Open a drive or directory before creating a new folder.");
    return;
  }
  if (where.IsDatabase()) {
    const std::shared_ptr<void> hold = TCloseHold::HoldFor(this, "the new database item");
    TFilePrompterDatabaseAdapter prompter(*FPrompter, this);
    std::string created;
    const TDbOperationResult result = CreateDatabaseItem(current, prompter, created);
    if (result.Done) SelectPathEntry(created);
    ShowDatabaseOperationResult(this, result, nullptr);
    std::string key, database, table;
    TDatabasePathKind kind = TDatabasePathKind::dpkUnknown;
    // A new table has only its key column: its fields are set up next.
    if (result.Done && ParseDatabasePath(created, key, kind, database, table) && kind == TDatabasePathKind::dpkTable)
      OpenDatabaseTableSchemaEditor(created);
    return;
  }
  const std::optional<TLocationSchemeKind> remote = RemoteFileKindOfPath(current);
  if (!remote && !IsLocalLocation(current)) {
    FPrompter->ShowInformation("Create directory", "Creating folders here is not available in this version yet.");
    return;
  }
  std::string name;
  if (!FPrompter->PromptForText("Create directory", "New directory name", name)) return;
  name = Trim(name);
  if (name.empty()) return;
  if (remote) {
    // Blocks like the local branch: one request to the server.
    std::string created;
    try {
      if (!LocationSchemeFor(*remote)->CreateFolderAt(current, name, created)) {
        ShowError("Create directory", "Could not create \"" + name + "\"" + RemotePlaceText(*remote));
        return;
      }
    } catch (const std::exception& e) {
      ShowError("Create directory", "Could not create \"" + name + "\": " + e.what());
      return;
    }
    SelectEntryById(created);
    return;
  }
  const std::string target = ExpandFileName((current == "/" ? "" : current) + "/" + name);
  if (DirectoryExists(target)) {
    ShowError("Create directory", "That directory already exists.");
    return;
  }
  if (!ForceDirectories(target)) {
    ShowError("Create directory", "Could not create \"" + target + "\": " + Reason(errno));
    return;
  }
  SelectEntryById(target);
}

void TPaneDockForm::PromptCreateFile() {
  const std::string current = CurrentPath();
  const TLocation where = TLocation::Parse(current);
  if (where.IsDrives()) {
    FPrompter->ShowInformation("Create file", "Open a directory before creating a new file.");
    return;
  }
  if (where.HasArchiveMarker()) {
    FPrompter->ShowInformation("Create file", "Create new files in a normal directory, not inside a ZIP view.");
    return;
  }
  if (!IsLocalLocation(current)) {
    FPrompter->ShowInformation("Create file", "Creating files here is not available in this version yet.");
    return;
  }
  std::string name = "newfile.txt";
  if (!FPrompter->PromptForText("Create file", "New file name (include extension, for example notes.txt)", name)) return;
  name = Trim(name);
  if (name.empty()) return;
  if (ExtractFileExt(name).empty()) {
    std::string extension = "txt";
    if (!FPrompter->PromptForText("Create file", "File extension / type (for example txt, pas, json)", extension))
      return;
    extension = Trim(extension);
    if (extension.empty()) return;
    name += (extension.front() == '.' ? "" : ".") + extension;
  }
  const std::string target = ExpandFileName((current == "/" ? "" : current) + "/" + name);
  if (PathExists(target)) {
    ShowError("Create file", "An item with that name already exists.");
    return;
  }
  // O_EXCL: an item that appeared since the check is never truncated.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    ShowError("Create file", "Could not create \"" + target + "\": " + std::strerror(errno));
    return;
  }
  ::close(fd);
  SelectEntryById(target);
  EditFilePaths({target});
}

void TPaneDockForm::ShowSelectedProperties() {
  const TFileEntryArray selected = GetSelectedEntries();
  const std::string unavailable = "Properties are only available for local files and folders.";
  if (selected.size() > 1) {
    FPrompter->ShowInformation("Properties", "Properties currently works on a single local file or folder.");
    return;
  }
  std::string target;
  if (selected.size() == 1) {
    if (selected.front().IsParentLink || selected.front().IsDriveLink) {
      FPrompter->ShowInformation("Properties", unavailable);
      return;
    }
    target = selected.front().FullPath;
  } else {
    const TLocation current = TLocation::Parse(CurrentPath());
    if (current.IsDrives() || current.HasArchiveMarker()) {
      FPrompter->ShowInformation("Properties", unavailable);
      return;
    }
    target = CurrentPath();
  }
  if (target.empty() || !IsLocalLocation(target) || TLocation::Parse(target).HasArchiveMarker() || !PathExists(target)) {
    ShowError("Properties", "The selected item is no longer available on disk.");
    return;
  }
  if (OnShowProperties) OnShowProperties(target);
  else ShowItemPropertiesDialog(this, target);
}

void TPaneDockForm::ShowSelectedSha256() {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.size() != 1) {
    FPrompter->ShowInformation("SHA-256", "Select exactly one local file first.");
    return;
  }
  const TFileEntry& entry = selected.front();
  if (entry.Kind != TItemKind::ikFile || entry.IsParentLink || entry.IsDriveLink || entry.CanEnter ||
      !IsLocalLocation(entry.FullPath) || TLocation::Parse(entry.FullPath).HasArchiveMarker()) {
    FPrompter->ShowInformation("SHA-256", "SHA-256 is currently available for one local file on disk.");
    return;
  }
  if (FOperationRunner->Running()) {
    FPrompter->ShowInformation("SHA-256", kOperationRunningText);
    return;
  }
  StartFileOperation(std::make_shared<TFileSha256Operation>(entry.FullPath), [this](TPaneOperation& done) {
    const auto& hash = static_cast<TFileSha256Operation&>(done);
    if (!hash.Failure().empty()) ShowError("SHA-256", hash.Failure());
    else if (hash.Hex().empty()) return;  // cancelled
    else if (OnShowSha256) OnShowSha256(hash.Path(), hash.Hex());
    else ShowSha256Dialog(this, hash.Path(), hash.Hex());
  });
}

void TPaneDockForm::StartFileOperation(std::shared_ptr<TPaneOperation> operation,
                                       std::function<void(TPaneOperation&)> done) {
  FOperationRunner->Start(
      std::move(operation),
      [this](TPaneOperation& asking) {
        bool yes = false;
        Guarded([&] { yes = FPrompter->Confirm(asking.Caption(), asking.Question()); });
        return yes;
      },
      [this, done = std::move(done)](TPaneOperation& finished) { Guarded([&] { done(finished); }); });
  FOperationStrip->Follow();
}

void TPaneDockForm::PromptRenameSelectedEntry() {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.empty()) {
    FPrompter->ShowInformation("Rename", "Select a file or directory to rename first.");
    return;
  }
  if (selected.size() > 1) {
    FPrompter->ShowInformation("Rename", "Rename currently works on a single selected item.");
    return;
  }
  if (selected.front().IsParentLink || selected.front().IsDriveLink) return;
  // Remote paths end in ids or encoded keys; the listed name is the one to edit.
  std::string name = RemoteFileKindOfPath(selected.front().FullPath) ? selected.front().Name
                                                                      : ExtractFileName(selected.front().FullPath);
  if (!FPrompter->PromptForText("Rename", "New name", name)) return;
  RenameSelectedEntryToName(name);
}

bool TPaneDockForm::RenameSelectedEntryToName(const std::string& newName) {
  const TFileEntryArray selected = GetSelectedEntries();
  if (selected.size() != 1 || selected.front().IsParentLink || selected.front().IsDriveLink) return false;
  const TFileEntry& entry = selected.front();
  const std::optional<TLocationSchemeKind> remote = RemoteFileKindOfPath(entry.FullPath);
  if (remote) return RenameRemoteEntry(*remote, entry, newName);
  if (!IsLocalLocation(entry.FullPath) || !IsLocalLocation(CurrentPath())) {
    FPrompter->ShowInformation("Rename", "Renaming here is not available in this version yet.");
    return false;
  }
  const std::string oldName = ExtractFileName(entry.FullPath);
  // The prompt offers the name as read: given back as it stands it is no
  // rename, though trimming would make it "twin" of "twin ".
  if (newName == oldName) return false;
  const std::string name = RenamedName(entry, oldName, newName);
  if (name.empty() || name == oldName) return false;  // Linux names differ by case: "A" to "a" is a rename
  // The prompt showed a name that is not UTF-8 as text, its bad bytes as
  // U+FFFD: given back unchanged it is still the same name, and a new name
  // that keeps such a character would name a file nobody meant.
  if (!IsValidUtf8(oldName)) {
    if (name == QString::fromStdString(oldName).toStdString()) return false;
    if (name.find("\xEF\xBF\xBD") != std::string::npos) {
      ShowError("Rename", "The new name still holds \xEF\xBF\xBD, which stands for bytes of \"" +
                              QString::fromStdString(oldName).toStdString() +
                              "\" that cannot be shown: type the name without it.");
      return false;
    }
  }
  if (name.find('/') != std::string::npos || name == "." || name == "..") {
    ShowError("Rename", "A name cannot contain \"/\" or be \".\" or \"..\".");
    return false;
  }
  const std::string folder = ExtractFileDir(entry.FullPath);
  const std::string target = (folder == "/" ? "" : folder) + "/" + name;
  struct stat targetStat {}, sourceStat {};
  const bool exists = ::lstat(target.c_str(), &targetStat) == 0;
  // What the person is asked about: only that very item is replaced.
  const TItemIdentity asked = exists ? LocalItemIdentity(target) : TItemIdentity{};
  if (::lstat(entry.FullPath.c_str(), &sourceStat) != 0) {
    ShowError("Rename", "Could not rename \"" + oldName + "\".");
    return false;
  }
  if (exists) {
    bool applyToAll = false;
    if (FPrompter->PromptForConflictResolution("Rename conflict",
                                               "An item named \"" + name + "\" already exists.\nDo you want to overwrite it?",
                                               false, false, applyToAll) != TConflictResolution::crOverwrite)
      return false;
  }
  if (!exists || (!S_ISDIR(targetStat.st_mode) && !S_ISDIR(sourceStat.st_mode))) {
    // A file replaces in one step, and only the item the person agreed to
    // replace: one written or put there since the question stays.
    bool moved = false;
    try {
      moved = exists ? ReplaceEntryIfStill(entry.FullPath, target, asked)
                     : ::renameat2(AT_FDCWD, entry.FullPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
    } catch (const EError& e) {
      ShowError("Rename", e.what());
      return false;
    }
    if (!moved && errno == ESTALE) {
      ShowError("Rename", "\"" + name + "\" changed after you were asked; it was left as it is.");
      return false;
    }
    if (!moved) {
      ShowError("Rename", "Could not rename \"" + oldName + "\": " + std::strerror(errno));
      return false;
    }
  } else {
    // A folder is involved: the old target steps aside first and is removed
    // only after the rename succeeded; otherwise it comes back.
    // A note of the replacement outlives a kill between the steps, so the
    // next start puts the old target back or finishes its removal.
    // Only the item the person was asked about goes (a folder with what it
    // holds when it steps aside, as a delete's folder): one another program
    // put under the name meanwhile, or a file written since, stays.
    const auto stillAsked = [&](const std::string& path) {
      try {
        const TItemIdentity now = LocalItemIdentity(path);
        return now.Type == asked.Type && now.Device == asked.Device && now.Inode == asked.Inode &&
               (asked.Type == TItemIdentity::TType::Folder || now == asked);
      } catch (const EError&) {
        return false;
      }
    };
    const std::string changed = "\"" + name + "\" changed after you were asked; it was left as it is.";
    if (!stillAsked(target)) {
      ShowError("Rename", changed);
      return false;
    }
    std::shared_ptr<TFolderReplacement> replacement;
    try {
      replacement = std::make_shared<TFolderReplacement>(target, entry.FullPath);
    } catch (const EError& e) {
      ShowError("Rename", "Could not rename \"" + oldName + "\": what it replaces could not be noted first, so "
                          "nothing was changed (" + e.what() + ").");
      return false;
    }
    const std::string& aside = replacement->Aside();
    if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      const int error = errno;
      replacement->Finish();
      ShowError("Rename", "Could not remove the existing target \"" + name + "\": " + Reason(error));
      return false;
    }
    AfterSettingAside();
    if (!stillAsked(aside)) {
      // It took the name in the instant before the step aside.
      const bool back = MoveToFreeNameAt(AT_FDCWD, aside, AT_FDCWD, target);
      if (!back) replacement->Keep();
      replacement->Finish();
      ShowError("Rename", back ? changed : "\"" + name + "\" changed after you were asked; it is kept as " + aside + ".");
      return false;
    }
    // The name was freed a moment ago: what another program put there in
    // that moment stays, and the folder set aside comes back only to a free
    // name; where it cannot, it is kept beside it and named, never removed.
    const TItemIdentity setAside = LocalItemIdentity(aside);
    if (!MoveToFreeNameAt(AT_FDCWD, entry.FullPath, AT_FDCWD, target)) {
      const int error = errno;
      if (!MoveToFreeNameAt(AT_FDCWD, aside, AT_FDCWD, target)) {
        replacement->Keep();
        ShowError("Rename", "Could not rename \"" + oldName + "\": another item took the name \"" + name +
                                "\" while it was being replaced; what stood there before is kept as " + aside + ".");
        return false;
      }
      replacement->Finish();
      ShowError("Rename", "Could not rename \"" + oldName + "\": " + std::strerror(error));
      return false;
    }
    // The replaced tree may be large: it goes off the main thread unless the
    // pane is busy with another operation.
    // Only the item set aside, as it stood there a moment ago.
    if (FOperationRunner->Running()) {
      TTreeRemoveProgress asSetAside;
      asSetAside.Expected = setAside;
      try {
        SafeRemoveTree(aside, asSetAside);
      } catch (const EError& e) {
        ShowError("Rename", e.what());
      }
      replacement->Finish();
    } else {
      StartFileOperation(std::make_shared<TPaneDeleteOperation>("Rename", TStringArray{aside},
                                                                std::vector<TPaneDeleteOperation::TRemoteItem>{}, true,
                                                                std::vector<std::optional<TItemIdentity>>{setAside}),
                         [this, replacement](TPaneOperation& done) {
                           replacement->Finish();
                           RefreshCurrentLocation();
                           if (!done.Failure().empty()) ShowError(done.Caption(), done.Failure());
                         });
    }
  }
  SelectEntryById(target);
  return true;
}

bool TPaneDockForm::RenameRemoteEntry(TLocationSchemeKind kind, const TFileEntry& entry, const std::string& newName) {
  if (newName == entry.Name) return false;
  const std::string name = RenamedName(entry, entry.Name, newName);
  if (name.empty() || name == entry.Name) return false;
  std::string renamed;
  try {
    if (!LocationSchemeFor(kind)->RenamePath(entry.FullPath, name, renamed)) return false;
  } catch (const std::exception& e) {
    ShowError("Rename", e.what());
    return false;
  }
  SelectEntryById(renamed);
  return true;
}

void TPaneDockForm::DeleteSelectedEntries(bool permanent) {
  TFileEntryArray selected;
  for (const TFileEntry& entry : GetSelectedEntries())
    if (!entry.IsParentLink && !entry.IsDriveLink) selected.push_back(entry);
  if (selected.empty()) {
    FPrompter->ShowInformation("Delete", "Select one or more files or directories to delete first.");
    return;
  }
  for (const TFileEntry& entry : selected) {
    if (!TLocation::Parse(entry.FullPath).IsDatabase()) continue;
    const std::shared_ptr<void> hold = TCloseHold::HoldFor(this, "the removal of the tables");
    TFilePrompterDatabaseAdapter prompter(*FPrompter, this);
    const TDbOperationResult result = DropDatabaseTables(selected, prompter);
    if (result.Done) RefreshCurrentLocation();
    ShowDatabaseOperationResult(this, result, nullptr);
    return;
  }
  TStringArray local;
  std::vector<std::optional<TItemIdentity>> localChosen;
  std::vector<TPaneDeleteOperation::TRemoteItem> remote;
  for (const TFileEntry& entry : selected) {
    if (const std::optional<TLocationSchemeKind> kind = RemoteFileKindOfPath(entry.FullPath)) {
      remote.push_back(RemoteItemAsListed(*kind, entry));
      continue;
    }
    if (!IsLocalLocation(entry.FullPath) || TLocation::Parse(entry.FullPath).HasArchiveMarker()) {
      FPrompter->ShowInformation(permanent ? "Delete permanently" : "Delete to Trash",
                                 "Deleting here is not available in this version yet.");
      return;
    }
    local.push_back(entry.FullPath);
    localChosen.push_back(LocalItemAsListed(entry));
  }
  // Google Drive has a trash of its own, where its items go; the other
  // remote locations have none: their items go for good, and the question
  // says so.
  const std::size_t trashless =
      static_cast<std::size_t>(std::count_if(remote.begin(), remote.end(), [](const auto& item) {
        return item.Kind != TLocationSchemeKind::lskGoogleDrive;
      }));
  const bool toTrash = !permanent && (!local.empty() || trashless < remote.size());
  const std::string caption = toTrash ? "Delete to Trash" : "Delete permanently";
  const std::string verb = toTrash ? "move to the trash" : "permanently delete";
  std::string question = selected.size() == 1
                             ? "Do you want to " + verb + " \"" + selected.front().Name + "\"?"
                             : "Do you want to " + verb + " " + std::to_string(selected.size()) + " selected items?";
  if (!permanent && trashless > 0)
    question += toTrash ? "\n" + std::to_string(trashless) +
                              " of them are on remote locations, which have no trash: those are deleted permanently."
                        : "\nRemote locations have no trash: this cannot be undone.";
  if (FOperationRunner->Running()) {
    FPrompter->ShowInformation(caption, kOperationRunningText);
    return;
  }
  if (!FPrompter->Confirm(caption, question)) return;
  StartFileOperation(std::make_shared<TPaneDeleteOperation>(caption, local, remote, permanent, localChosen),
                     [this](TPaneOperation& done) {
                       RefreshCurrentLocation();
                       if (!done.Failure().empty()) ShowError(done.Caption(), done.Failure());
                     });
}

}  // namespace tarvon::t3
