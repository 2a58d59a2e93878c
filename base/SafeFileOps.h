#pragma once
// Copies, removals and sweeps of local items. What each may act on:
//  - a copy publishes a new target only at a free name (RENAME_NOREPLACE), and
//    replaces an existing one only where its caller passes overwrite (or
//    TCopyTargetRules::Replace): for the item the person agreed to replace;
//  - RemoveInterruptedCopies removes only temporaries that a run which has
//    ended marked, or named in its journal, as its own (RunMarks.h);
//  - SafeRemoveTree removes what stands at path now, never through a link
//    nor into a file system mounted in the tree:
//    for a tree the run made, or an item a person chose to delete just now
//    (a delete of an item read earlier goes through MoveLedger or
//    EntryMoves, which compare first); SafeRemoveBelow the same, only below a
//    folder of the run's own.
#include "FolderHandle.h"
#include "ItemIdentity.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <ctime>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvon {

// True when both paths name one file (same device and inode, links followed).
bool IsSameFile(const std::string& a, const std::string& b);
// True when path is folder itself or lies inside it, judged by device and
// inode of path and each of its parents (so links and "/x/../" tricks count).
bool IsInsideFolder(const std::string& folder, const std::string& path);
// The first folder on the way from root down to path (root and path
// themselves left out) that is there but no real folder: a link (to a folder
// or not) or an entry of another kind. "" when each of them is a real folder
// or not there at all. Paths are compared as written (see ExpandFileName);
// throws EError when path does not lie below root.
std::string FirstFolderThatIsNoFolder(const std::string& root, const std::string& path);

// Copies one regular file's bytes (copy_file_range where the file system
// allows it; holes stay holes), its mode bits and modification time. The bytes go to a hidden
// temporary sibling (named by mkstemp), which is flushed and only then given
// the target's name: a new target by a rename that never replaces (so a file
// that appeared meanwhile is left alone and the copy fails), an existing one
// by a rename over it. A copy that is killed leaves at most the temporary
// sibling, never a partial file under the target's name; RemoveInterruptedCopies
// clears those (on a file system that keeps no extended attributes, by the
// run's journal; see RunMarks.h).
// Throws EError when source and target are the same file, when target exists
// (or appears during the copy) and overwrite is false, when a new target
// appears during the copy, or when reading or writing fails (no partial file
// is left behind then).
// flush false leaves out the flush for a caller that flushes many copies at
// once (FlushFileSystemOf) before anything depends on them.
void SafeCopyFile(const std::string& source, const std::string& target, bool overwrite = true, bool flush = true);
// SafeCopyFile over the item the person chose to overwrite, and only while
// it is still that item (ItemIdentity.h), from the moment the copy begins to
// the moment it takes the name: a file written, replaced or deleted there
// meanwhile stays as it is, and the copy fails with EOverwriteTargetChanged.
void SafeCopyFileInPlaceOf(const std::string& source, const std::string& target, const TItemIdentity& chosen,
                           bool flush = true);
// SafeCopyFile to an entry of a held folder (see FolderHandle.h); with
// overwrite and chosen, as SafeCopyFileInPlaceOf over that item only.
void SafeCopyFileAt(const std::string& source, const TEntryAt& target, bool overwrite = true, bool flush = true,
                    const TItemIdentity* chosen = nullptr);
// SafeCopyFile (replacing target) of a file that someone may be writing
// meanwhile: the source is read only once it has been left alone for a tenth
// of a second, and the copy is kept only when the source's size,
// modification time and change time (to the nanosecond) were the same before
// and after the read; otherwise it is looked at again after a short pause, a
// few times (about a second in all). Throws EError naming source when it
// never holds still, so a torn mix of two generations never takes target's name.
void SafeCopySteadyFile(const std::string& source, const std::string& target, bool flush = true);
// Copies source to target, a name that is still free inside a folder only the
// caller writes to and that takes its real name only once it is complete (a
// staging folder): the bytes go straight to target, without the temporary
// sibling and the rename that SafeCopyFile needs, and a failed copy removes
// what it wrote. Mode and modification time are kept. Not flushed: the
// caller flushes the file system once for all copies (FlushFileSystemOf).
// The source is read in its held folder as source.Follow says (a walk's
// entry is never read through a link that took its place; ELOOP then).
// steady: the source may be written meanwhile and is copied as
// SafeCopySteadyFile copies it. Throws EError as SafeCopyFile does. Returns
// the mode and modification time the copy was given.
struct TCopiedFileStamp {
  mode_t Mode = 0;  // permission bits
  timespec Modified{};
};
TCopiedFileStamp CopyFileIntoStagingAt(const TSourceAt& source, const TEntryAt& target, bool steady);
// Waits until everything written to the file system that holds path is on
// the disk. Throws EError when path cannot be opened or writing failed.
void FlushFileSystemOf(const std::string& path);

// Removes the temporary siblings that a copy of source to target (by
// SafeCopyFile or SafeCopyTree), killed part-way, can have left: those of
// target beside it and, when source is a folder, in each folder below target
// that answers to a folder below source, those of the files that source
// folder holds (links followed as a copy follows them, each linked folder
// once, when followLinks). Only regular files named as those copies name
// them, and last changed before changedBefore, are touched: a file of that
// shape with another name, and the temporary of a copy that runs now, stay.
// Nothing fails; a missing source or target leaves less to look at. First
// puts back what replacements of runs that have ended set aside
// (RestoreDeadRunsAsides): returns where each item it had to keep aside is,
// for the person to be told, as the journal that named it is settled.
std::vector<std::string> RemoveInterruptedCopies(const std::string& source, const std::string& target,
                                                 const timespec& changedBefore, bool followLinks = true);

// The entries a copy left out because they are no files, folders or links
// to them.
struct TSkippedEntries {
  std::size_t DanglingLinks = 0;
  std::size_t Fifos = 0;
  std::size_t Sockets = 0;
  std::size_t Devices = 0;
  TSkippedEntries& operator+=(const TSkippedEntries& other);
  // Counts an entry of that mode when it is a FIFO, a socket or a device.
  void Count(mode_t mode);
};

// What a copy may do with what it finds at its target.
struct TCopyTargetRules {
  // False: no file or link found at a target is replaced (the copy fails
  // there with ETargetExists, naming it); folders found are merged into.
  bool Replace = true;
  // With Replace false: a target file that has its source's size and
  // modification time (to the nanosecond) is taken as the copy an earlier,
  // interrupted run made; it stays as it is and counts as copied.
  bool KeepEarlierCopies = false;
  // True only where a person chose to overwrite what the target holds: a
  // link there on a server, which no copy writes through, is replaced itself.
  bool ReplaceServerLink = false;
  // With Replace: the item the person chose to overwrite at the target
  // itself, as they saw it; a file or link copied there replaces only it,
  // and a folder is merged into only while it is that very folder.
  // Without an item, whatever a copy finds at each target when it begins
  // there is the only item it may replace.
  TItemIdentity Chosen;
};

// Whether target is a regular file with source's size and modification time.
bool IsEarlierCopy(const std::string& source, const std::string& target);
bool IsEarlierCopyAt(const TSourceAt& source, const TEntryAt& target);

// One walk of a folder tree for a copy, the frame of every tree copier.
// It works on folder handles (see FolderHandle.h): the source folder and
// the target's folder (or TargetRoot) are opened as chosen, and every
// folder below them is read, created and entered relative to its parent's
// handle, never through a link. Each folder's target is created when the
// walk reaches it (with the source folder's mode, plus write access for its
// owner until FinishCopiedFolders; a folder that exists already is merged
// into as it is, unless RootMayExist forbids that for the walk's own
// target). A link, or any entry but a folder, standing where a target
// folder is to be is never entered: the walk fails there with EError naming
// it ("... is a link, not a folder"), so a link swapped in after the plan
// cannot redirect a write. Each file below source is handed to OnFileAt
// (else OnFile). A folder is never entered from inside itself (so loops
// end), nor when it is in ExcludedFolders, and through links (tlFollow) at
// most once per walk (by device and inode). FIFOs, sockets, devices (and,
// followed, dangling links) are skipped and counted, unless SpecialsFail.
struct TTreeCopyWalk {
  enum class TLinks {
    tlFollow,  // links in the source are followed; dangling ones are skipped
    tlKeep,    // links are created as links with their text as it is,
               // dangling ones too (what they point to is never read); one
               // found at the target is replaced only when ReplaceLinks
               // allows, and kept when it has the same text and
               // KeepEarlierLinks says so
    tlSkip,    // links are left out (and counted in LinksLeftOut)
  };
  TLinks Links = TLinks::tlFollow;
  // True: an entry that is no file, folder or link fails the walk (a move
  // must lose nothing); false: it is skipped and counted.
  bool SpecialsFail = false;
  // True: a folder or entry that vanished between its listing and its
  // reading is skipped (the sources are live files). False: that fails the walk.
  bool SkipVanished = true;
  std::vector<std::pair<dev_t, ino_t>> ExcludedFolders;
  // tlKeep: whether a link may replace a file or link found at its target.
  bool ReplaceLinks = true;
  // tlKeep: a link found at its target with the same text is an earlier copy.
  bool KeepEarlierLinks = false;
  // False: the walk's target itself must not exist (ETargetExists naming
  // it); true: a folder there is merged into.
  bool RootMayExist = true;
  // The folder the person chose (or a run holds), at or above the target's folder, or the target
  // itself (then the walk copies into that very folder): the folders between are opened (and
  // created) without following links. Null: the target's folder is the chosen one.
  TFolderRef TargetRoot;
  // True: folders that exist already are listed in the result as well, to
  // take the source's mode and times like the ones created.
  bool FinishExistingFolders = false;
  // With a value: the source must still be the folder of this device and
  // inode (as its caller found and locked it), else the walk fails with
  // EError (TFolderHandle::OpenSame).
  std::optional<std::pair<dev_t, ino_t>> SourceIdentity;
  // With a value: the walk's target itself must be the folder of this
  // device and inode, the one a person chose to merge into; another item
  // under its name, or none, fails the walk with EOverwriteTargetChanged
  // before anything is written.
  std::optional<std::pair<dev_t, ino_t>> TargetIdentity;
  // True for an entry (its source path) that is left out, folder or file.
  std::function<bool(const std::string& sourcePath)> Excluded;
  // Asked before each entry; true stops the walk with EError("Operation cancelled.").
  std::function<bool()> Cancelled;
  // Source file, target file, the file's path below the walk's source
  // ("a/b.txt"), and whether the walk created the target's folder (so that
  // nothing was under the target's name when the walk came to it).
  std::function<void(const std::string& from, const std::string& to, const std::string& relative, bool newFolder)>
      OnFile;
  // As OnFile, with the entries in their held folders (the source's followed
  // when a link only with tlFollow).
  std::function<void(const TSourceAt& from, const TEntryAt& to, const std::string& relative, bool newFolder)>
      OnFileAt;
  // Called after the walk has made a folder at the target (the walk's
  // target itself included), with the folder it was made in and its name
  // there, and the new folder.
  std::function<void(const TFolderRef& parent, const std::string& name, const TFolderRef& made)> OnFolderMade;
  // tlKeep: called after each link is made at its target, with the source
  // link's status (whose times the new link took) and its path below the
  // walk's source, so that a caller can record links without listing the
  // copy again.
  std::function<void(const TEntryAt& made, const struct stat& source, const std::string& relative)> OnLinkMade;
};
// A folder the walk created, and its source folder's attributes. With Root,
// the folder is found again from Root by Relative without following links.
struct TCopiedFolder {
  std::string Target;
  mode_t Mode = 0;
  timespec Accessed{}, Modified{};
  TFolderRef Root;
  std::string Relative;
  // The source folder's extended attributes a copy carries (an access list,
  // a default one for what is made in it later): given with the mode, once
  // the folder's content is written.
  std::vector<std::pair<std::string, std::string>> Attributes;
  // The source folder's owner and group, kept as a copied file's are
  // (KeepOwner); -1: left as made.
  uid_t Owner = static_cast<uid_t>(-1);
  gid_t Group = static_cast<gid_t>(-1);
};
struct TTreeCopyWalkResult {
  std::vector<TCopiedFolder> Folders;  // in the order created, each parent before its children
  std::size_t LinkedFoldersLeftOut = 0;
  std::size_t LinksLeftOut = 0;  // tlSkip
  TSkippedEntries Skipped;
};
// Throws EError when a folder cannot be created, entered or read (see
// SkipVanished), ETargetExists (see RootMayExist, ReplaceLinks), and what
// OnFile throws.
TTreeCopyWalkResult WalkTreeForCopy(const std::string& source, const std::string& target, const TTreeCopyWalk& walk);
// Gives each folder its source's mode and times, deepest first; call once
// nothing more is written into them (a new name in a folder changes its
// time). A folder that has become a link meanwhile is left alone (its link
// is never followed). A file system that keeps no modes or times refuses
// them silently. Returns "" when each took its attributes; else the words
// of the first that could not (PutAttributes), every folder finished all
// the same.
std::string FinishCopiedFolders(const std::vector<TCopiedFolder>& folders);

struct TTreeCopyProgress {
  // Called after each file with its path and the bytes copied so far in all.
  std::function<void(const std::string& file, std::uint64_t totalBytes)> OnFile;
  // Asked before each entry; true stops the copy with EError("Operation cancelled.").
  std::function<bool()> Cancelled;
  // What becomes of the links inside the tree (see TTreeCopyWalk): a copy
  // and a move make them as links, a copy that must not reach outside the
  // source tree leaves them out; followed only where a caller says so.
  TTreeCopyWalk::TLinks Links = TTreeCopyWalk::TLinks::tlFollow;
  // For a move: an entry that is no file, folder or link fails the copy
  // instead of being skipped, and an entry that vanishes meanwhile too, so
  // deleting the source afterwards loses nothing; and a copy that fails
  // takes back the folders it made that are still empty, so a move that
  // stops leaves no empty folders of its own at the target.
  bool ForMove = false;
  // True: the copies are on the disk before they take their names, so a
  // power loss never leaves an empty or partial file under a target's name.
  // Needed wherever the source goes away afterwards (a move) or the copy is
  // the only other copy (a version); a plain copy, whose source stays, may
  // leave it out and run at the speed of an ordinary copy. A kill leaves no
  // partial target either way.
  bool Durable = true;
  // True: folders that existed already take their source's mode and times
  // as well, as a copy that merges into them, or goes on after an
  // interrupted run of its own, expects. False: they keep their own.
  bool FinishExistingFolders = false;
  // What may happen to files and links found at the target. With neither
  // Replace nor KeepEarlierCopies, the target folder itself must be free
  // (a folder or link that appeared there is ETargetExists).
  TCopyTargetRules Target;
  // True: files that are hard links of one another in source are so in
  // the copy too (as a move must leave them).
  bool KeepHardLinks = false;
  // The folder the person chose (or a run holds) at or above target (see TTreeCopyWalk).
  TFolderRef TargetRoot;
};

struct TTreeCopyResult {
  // Links to folders that were not followed: the folder was on the way to
  // them, or a link had led the walk into it before.
  std::size_t LinkedFoldersLeftOut = 0;
  // Links left out where the target cannot hold them (or the copy must not
  // take them).
  std::size_t LinksLeftOut = 0;
  // The first kNamedLinks of them by the path a person knows them by, where
  // the copy names them (LeaveOutLink).
  static constexpr std::size_t kNamedLinks = 5;
  std::vector<std::string> LinksLeftOutNamed;
  // Counts one link left out, and names it while fewer than kNamedLinks are.
  void LeaveOutLink(const std::string& path);
  // Archive entries that could not come out beside the others: a file or
  // link entry whose name other entries use as their folder, one whose name
  // no file can take (a segment over 255 bytes). Named by their
  // stored names, as links are (the first kNamedLinks).
  std::size_t EntriesLeftOut = 0;
  std::vector<std::string> EntriesLeftOutNamed;
  void LeaveOutEntry(const std::string& name);
  // Archive entries refused: their stored names would leave the folder they
  // are extracted into (a ".." segment, an absolute name). Never written;
  // named as above.
  std::size_t EntriesRefused = 0;
  std::vector<std::string> EntriesRefusedNamed;
  void RefuseEntry(const std::string& name);
  TSkippedEntries Skipped;
  // Files and folders whose tags and access lists the target's file system
  // keeps none of (AttributesNotKept.h), and where that file system is
  // mounted (the first one named).
  std::size_t AttributesNotKept = 0;
  std::string AttributesNotKeptOn;
  TTreeCopyResult& operator+=(const TTreeCopyResult& other);
};

// Copies a folder with its content to target (created when missing; existing
// files are overwritten as progress.Target allows), each file as
// SafeCopyFile does (holes, modes and times kept), flushed in batches unless
// progress.Durable is false; every folder it created then takes its source's
// mode and times. The walk (WalkTreeForCopy: folder handles, no link
// entered at the target), its decisions and the reports run on the calling
// thread; the files' bytes are copied on a few threads of its own (up to
// eight, no more than the cores). The files take their names and are
// reported in the walk's order, so at a failure or a cancel the named files
// are the first ones the walk met, the failure thrown is the first one in
// that order, and no temporary is left. Throws EError when target lies
// inside source, when a folder cannot be read or entered or a file cannot be
// copied; ETargetExists where progress.Target forbids a replacement;
// ENoSpace when the target's file system is full.
TTreeCopyResult SafeCopyTree(const std::string& source, const std::string& target,
                             const TTreeCopyProgress& progress = {});

struct TTreeRemoveProgress {
  // Called after each entry (file, link or emptied folder) is gone.
  std::function<void(const std::string& path)> OnRemoved;
  // Asked before each entry; true stops the delete with EError("Operation
  // cancelled."), leaving what was not reached yet in place.
  std::function<bool()> Cancelled;
  // True: a folder of the caller's own that it may not list or empty (a
  // read-only copy of a read-only source, say) first gets read, write and
  // search access for its owner. For trees a program made or replaced
  // itself; a person's own delete leaves such a folder alone and fails.
  bool GrantOwnerAccess = false;
  // More than 1: the entries are deleted on up to that many threads (the
  // folders near the top are listed first, then each file and each folder
  // below them is deleted whole on a thread, and the listed folders last,
  // deepest first). A delete of many files waits mostly for the disk, and the
  // threads overlap those waits. OnRemoved and Cancelled are then called on
  // those threads, one call at a time.
  unsigned Threads = 1;
  // Set: the item is deleted only while the entry under its name, looked at
  // through the parent folder the delete holds, is still this item (see
  // RequireUnchangedForDelete); else EItemChanged names it and nothing goes.
  // A folder on the way swapped for a link leads to another item, never
  // this one. A missing item is not an error, as without it.
  std::optional<TItemIdentity> Expected;
};

// Deletes a file, a link (never what it points to) or a folder with its
// content, never following links, and never entering a file system mounted
// on a folder of the tree (nor one mounted at path): it stops there with an
// EError naming that folder, nothing on that file system deleted. A missing
// path is not an error. Throws EError naming the first entry that could not
// be deleted.
void SafeRemoveTree(const std::string& path, const TTreeRemoveProgress& progress = {});
// SafeRemoveTree for the entry name of the held folder, reached through its
// handle, whatever stands at the folder's path now: what a run made in a
// folder of its own that lies among a person's entries (who may rename it and
// put a link at its name) goes from that very folder, never from where a
// link leads. Messages name the entry as folder->PathOf(name). Throws EError
// for a name that is empty, ".", ".." or holds "/", and as SafeRemoveTree does.
void SafeRemoveTreeAt(const TFolderRef& folder, const std::string& name, const TTreeRemoveProgress& progress = {});
// SafeRemoveTree for a path that must lie strictly below folder (a private
// temporary folder, say). folder is opened as chosen; every folder below it
// on the way to path is entered by handle without following a link, so a
// link planted on the way can never lead the delete outside. False (nothing
// touched) when path's text does not lie below folder or names "." or "..".
// Throws EError naming a folder on the way that is a link, no folder or
// missing, and as SafeRemoveTree does.
bool SafeRemoveBelow(const std::string& folder, const std::string& path, const TTreeRemoveProgress& progress = {});

}  // namespace tarvon
