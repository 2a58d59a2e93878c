#pragma once
// Copies, removals and sweeps of local items (the removal of a tree, the
// walk of a copy and the sweep of interrupted copies in units of their own,
// TreeRemoval.h, TreeCopyWalk.h and InterruptedCopies.h, which this header
// brings along). What each may act on:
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
#include "InterruptedCopies.h"
#include "ItemIdentity.h"
#include "TreeCopyWalk.h"
#include "TreeRemoval.h"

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

// What a copy may do with what it finds at its target.
struct TCopyTargetRules {
  // False: no file or link found at a target is replaced (the copy fails
  // there with ETargetExists, naming it); folders found are merged into.
  bool Replace = true;
  // With Replace false: a target file that has its source's size and
  // modification time (as finely as the target's file system keeps times:
  // IsEarlierCopyAt) is taken as the copy an earlier, interrupted run made;
  // it stays as it is and counts as copied.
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
  // With Replace and a folder Chosen (merged into): when the person chose,
  // as ChangeMomentNow read it (FileTimes.h). A file or link found inside
  // the folder is replaced only while it is as it was then
  // (RequireUnchangedSinceAt); 0, a moment not known, replaces none.
  std::int64_t ChosenAtNs = 0;
};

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

}  // namespace tarvon
