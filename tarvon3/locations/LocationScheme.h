#pragma once
#include <map>
#include <memory>
#include <string>

#include "base/ItemIdentity.h"
#include "base/SafeFileOps.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The one interface through which the location router reaches the kinds of
// location that another subsystem owns: Google Drive ("gdrive:"), S3-compatible
// stores ("s3:"), FTP/SFTP servers ("ftp:/", "sftp:/") and database
// connections ("db:"). The router decides which kind a path is by its fixed
// prefix tests; the registered scheme object of that kind then does the work.
// Until a kind's subsystem registers its scheme, the kind answers with a scheme
// that keeps the path as typed and fails every listing and copy with a clear
// message.
namespace tarvon {
class TMarkedWorkFolder;
}

namespace tarvon::t3 {

enum class TLocationSchemeKind : int { lskGoogleDrive = 0, lskS3 = 1, lskTransfer = 2, lskDatabase = 3 };

// "gdrive", "s3", "transfer", "db"; reading: the same words in any case,
// anything else is the database kind.
std::string LocationSchemeKindToString(TLocationSchemeKind kind);
TLocationSchemeKind LocationSchemeKindFromString(const std::string& text);

class ILocationScheme {
public:
  virtual ~ILocationScheme() = default;

  // The path's normal form at its level; it keeps the kind's prefix, so the
  // router still recognises it. Never fails; a text the scheme cannot parse
  // comes back trimmed.
  virtual std::string NormalizePath(const std::string& path) const = 0;
  // The parent location of a normalised path; a root is its own parent.
  // Never fails.
  virtual std::string ParentPath(const std::string& normalizedPath) const = 0;
  // The last segment a person would call the item by; may be empty.
  virtual std::string DisplayName(const std::string& path) const = 0;
  // Whether the text is a path of this kind at all (a typed "ftp://host/"
  // names no configured location): a pane stores no location that fails
  // here. Reads no network; never fails; any thread.
  virtual bool IsWellFormed(const std::string& path) const;
  // The place as a person knows it, for what the window tells them: the
  // location by the name it was given and the path below it, never by its
  // key or its "<scheme>:/" form. Reads no network; never fails; any
  // thread. A kind that has no better text keeps the path.
  virtual std::string PlaceText(const std::string& path) const;

  // One level of the location, in the scheme's own order (the router does not
  // sort). May block on the network; called from a pane's listing thread or a
  // task worker as well as from the main thread, so it keeps no state that two
  // threads could change at once. Throws EError whose message names the
  // operation first ("Could not list S3 location: ...").
  // Items whose names a path cannot carry safely ("..", "a/b", a name that a
  // line break split in the listing) are left out; namesLeftOut, when not
  // null, grows by their number.
  virtual TFileEntryArray ListEntries(const std::string& normalizedPath, std::size_t* namesLeftOut) = 0;
  // Copies one file or folder between this scheme and a local path, in either
  // direction: targetPath names the item to create. True on success; a
  // failure with a reason throws EError. Any thread.
  virtual bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath) = 0;
  // Downloads one file into a fresh file of the private temporary folder and
  // returns its path; the caller owns the file. Throws EError. Any thread.
  virtual std::string DownloadPathToTemp(const std::string& path) = 0;
  // The item at path as the kind lists it now (ListedItemIdentity: type,
  // size, time as listed, ETag where there is one, a server file's time to
  // the second where the server tells it), or an identity of type
  // None when nothing stands there. A task takes this look when it reads an
  // item, and again immediately before it replaces, renames over or deletes
  // it (RequireUnchanged). Throws EError when the look fails, and a kind that
  // cannot look keeps this refusal. May block on the network; any thread.
  virtual TItemIdentity LookAt(const std::string& path);
  // Deletes one file or folder with its content (a move's source after its
  // copy). Throws EError with the reason; a kind that cannot delete keeps
  // this refusal. Any thread.
  virtual void DeletePath(const std::string& path);
  // A move's source read before its copy, and deleted after it: ReadItems
  // gives every item of the file or folder tree at path as the kind lists it
  // now (keyed as the kind chooses); DeleteAsRead deletes, each looked at
  // again just before, only the items still as read, and throws EError
  // naming what stayed (one that changed: "\"a.txt\" changed during the
  // move; left where it was."). A kind that cannot look reads nothing and
  // deletes the whole item (DeletePath). during names the step in what
  // stayed ("the move", a pane's "the delete"). Any thread.
  using TItemsAsRead = std::map<std::string, TItemIdentity>;
  virtual TItemsAsRead ReadItems(const std::string& path);
  // An item of this kind copied to a local path (targetPath names the item
  // to create) as CopyPathToLocation copies it. read, when given (a move's
  // source), receives each item as it was read just before its bytes were,
  // and, where the kind can tell, what its content was (a server file's
  // digest of the bytes that arrived), for DeleteAsRead; the default reads
  // (ReadItems) before the copy. tally, when given, counts what a kind
  // leaves out (server links). rules say what the local target may lose
  // (SafeFileOps.h): a file downloaded to it replaces only the item the
  // person chose to overwrite, and only while it is still as they saw it,
  // else nothing (DownloadFolders.h); a local link where a folder goes is
  // never written through. Throws as CopyPathToLocation.
  virtual bool CopyPathToLocalAsRead(const std::string& sourcePath, const std::string& targetPath, TItemsAsRead* read,
                                     TTreeCopyResult* tally, const TCopyTargetRules& rules = {});
  virtual void DeleteAsRead(const std::string& path, const TItemsAsRead& read, const std::string& during = "the move");
  // A pane's delete to the trash: as DeleteAsRead, into the kind's own trash
  // where it has one (Drive's), where each item then stays; a kind without
  // one deletes for good (DeleteAsRead).
  virtual void TrashAsRead(const std::string& path, const TItemsAsRead& read, const std::string& during);
  // Moves one file or folder of this kind to a local path (targetPath names
  // the item to create). A kind that can tell what arrived deletes only that,
  // so an item it could not copy, or one that appeared meanwhile, stays; the
  // default copies the whole item and then deletes it. rules as for
  // CopyPathToLocalAsRead. True on success; a failure throws EError. Any
  // thread.
  virtual bool MovePathToLocal(const std::string& sourcePath, const std::string& targetPath,
                               const TCopyTargetRules& rules = {});
  // Creates the folder name inside parentPath and sets createdPath to the new
  // folder's path. False when parentPath is no valid path of the kind; a
  // failure with a reason throws EError, as does a kind that cannot create.
  // Any thread.
  virtual bool CreateFolderAt(const std::string& parentPath, const std::string& name, std::string& createdPath);
  // Gives one file or folder a new name in its folder and sets newPath to
  // its new path. False when path is no valid path of the kind; a failure
  // with a reason throws EError, as does a kind that cannot rename. Any thread.
  virtual bool RenamePath(const std::string& path, const std::string& newName, std::string& newPath);
};

// A working folder for remote items on their way (a copy between two kinds,
// a server file fetched again to compare its content, names learnt from a
// server): a fresh folder of the bulk temporary folder, marked as this run's
// and removed with what it holds when the value goes. A run killed meanwhile
// leaves it to RemoveDeadRemoteStages, which the start calls, and which
// removes only such folders of runs that have ended. Throws EError.
class TRemoteStage {
public:
  TRemoteStage();
  const std::string& Path() const;

private:
  std::shared_ptr<TMarkedWorkFolder> FFolder;
};
void RemoveDeadRemoteStages();

// The ".." entry a remote listing below its root starts with: its id is the
// listed folder, it leads to parentPath and carries the kind's flag.
TFileEntry MakeParentLinkEntry(const std::string& listedPath, const std::string& parentPath, const std::string& flag);

// Makes the scheme the one that serves its kind from now on (a null pointer
// puts the unavailable scheme back). Call on the main thread; listings already
// running keep the scheme they started with.
void RegisterLocationScheme(TLocationSchemeKind kind, std::shared_ptr<ILocationScheme> scheme);
// The scheme of the kind now; never null. Any thread.
std::shared_ptr<ILocationScheme> LocationSchemeFor(TLocationSchemeKind kind);

}  // namespace tarvon::t3
