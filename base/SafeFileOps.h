#pragma once
#include <cstdint>
#include <functional>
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
// clears those.
// Throws EError when source and target are the same file, when target exists
// (or appears during the copy) and overwrite is false, when a new target
// appears during the copy, or when reading or writing fails (no partial file
// is left behind then).
// flush false leaves out the flush for a caller that flushes many copies at
// once (FlushFileSystemOf) before anything depends on them.
void SafeCopyFile(const std::string& source, const std::string& target, bool overwrite = true, bool flush = true);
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
// steady: the source may be written meanwhile and is copied as
// SafeCopySteadyFile copies it. Throws EError as SafeCopyFile does. Returns
// the mode and modification time the copy was given.
struct TCopiedFileStamp {
  mode_t Mode = 0;  // permission bits
  timespec Modified{};
};
TCopiedFileStamp CopyFileIntoStaging(const std::string& source, const std::string& target, bool steady);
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
// Nothing fails; a missing source or target leaves less to look at.
void RemoveInterruptedCopies(const std::string& source, const std::string& target, const timespec& changedBefore,
                             bool followLinks = true);

// The entries a copy left out because they are no files, folders or links
// to them.
struct TSkippedEntries {
  std::size_t DanglingLinks = 0;
  std::size_t Fifos = 0;
  std::size_t Sockets = 0;
  std::size_t Devices = 0;
  TSkippedEntries& operator+=(const TSkippedEntries& other);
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
};

// Whether target is a regular file with source's size and modification time.
bool IsEarlierCopy(const std::string& source, const std::string& target);

// One walk of a folder tree for a copy, the frame of every tree copier:
// each folder's target is created when the walk reaches it (its parents
// 0755, itself with the source folder's mode, plus write access for its
// owner until FinishCopiedFolders; a folder that exists already is used as
// it is), and each file below source is handed to OnFile. A folder is never
// entered from inside itself (so loops end), nor when it is in
// ExcludedFolders, and through links at most once per walk (by device and
// inode), so several routes to one folder do not copy it again and again.
// FIFOs, sockets, devices and dangling links are skipped and counted.
struct TTreeCopyWalk {
  enum class TLinks {
    tlFollow,  // links are followed; dangling ones are skipped
    tlKeep,    // links are created as links (what they point to is not entered;
               // one found at the target is replaced only when ReplaceLinks
               // allows); an entry that is no file, folder or link fails the walk
    tlSkip,    // links are left out
  };
  TLinks Links = TLinks::tlFollow;
  // True: a folder or entry that vanished between its listing and its
  // reading is skipped (the sources are live files). False: that fails the walk.
  bool SkipVanished = true;
  std::vector<std::pair<dev_t, ino_t>> ExcludedFolders;
  // tlKeep: whether a link may replace a file or link found at its target.
  bool ReplaceLinks = true;
  // True: folders that exist already are listed in the result as well, to
  // take the source's mode and times like the ones created, unless the walk
  // reached them through a link (a linked folder, or one below it, is
  // someone else's: only what the copy creates there is its own).
  bool FinishExistingFolders = false;
  // True for an entry (its source path) that is left out, folder or file.
  std::function<bool(const std::string& sourcePath)> Excluded;
  // Asked before each entry; true stops the walk with EError("Operation cancelled.").
  std::function<bool()> Cancelled;
  // Source file, target file, the file's path below the walk's source
  // ("a/b.txt"), and whether the walk created the target's folder (so that
  // nothing was under the target's name when the walk came to it).
  std::function<void(const std::string& from, const std::string& to, const std::string& relative, bool newFolder)>
      OnFile;
};
// A folder the walk created, and its source folder's attributes.
struct TCopiedFolder {
  std::string Target;
  mode_t Mode = 0;
  timespec Accessed{}, Modified{};
};
struct TTreeCopyWalkResult {
  std::vector<TCopiedFolder> Folders;  // in the order created, each parent before its children
  std::size_t LinkedFoldersLeftOut = 0;
  TSkippedEntries Skipped;
};
// Throws EError when a folder cannot be created or read (see SkipVanished),
// and what OnFile throws.
TTreeCopyWalkResult WalkTreeForCopy(const std::string& source, const std::string& target, const TTreeCopyWalk& walk);
// Gives each folder its source's mode and times, deepest first; call once
// nothing more is written into them (a new name in a folder changes its
// time). A folder that has become a link meanwhile is left alone (its link
// is never followed). A file system that keeps no modes or times refuses
// them silently.
void FinishCopiedFolders(const std::vector<TCopiedFolder>& folders);

struct TTreeCopyProgress {
  // Called after each file with its path and the bytes copied so far in all.
  std::function<void(const std::string& file, std::uint64_t totalBytes)> OnFile;
  // Asked before each entry; true stops the copy with EError("Operation cancelled.").
  std::function<bool()> Cancelled;
  // For a move: links are copied as links (what they point to is not
  // entered), and an entry that is no file, folder or link fails the copy
  // instead of being skipped, so deleting the source afterwards loses nothing.
  bool KeepLinks = false;
  // For a copy that must not reach outside the source tree: links are left
  // out (neither entered nor copied).
  bool SkipLinks = false;
  // True: the copies are on the disk before they take their names, so a
  // power loss never leaves an empty or partial file under a target's name.
  // Needed wherever the source goes away afterwards (a move) or the copy is
  // the only other copy (a version); a plain copy, whose source stays, may
  // leave it out and run at the speed of an ordinary copy. A kill leaves no
  // partial target either way.
  bool Durable = true;
  // True: folders that existed already take their source's mode and times
  // as well, as a copy that merges into them, or goes on after an
  // interrupted run of its own, expects. False: they keep their own. Never
  // one reached through a link (see TTreeCopyWalk).
  bool FinishExistingFolders = false;
  // What may happen to files and links found at the target.
  TCopyTargetRules Target;
  // True: files that are hard links of one another in source are so in
  // the copy too (as a move must leave them).
  bool KeepHardLinks = false;
};

struct TTreeCopyResult {
  // Links to folders that were not followed: the folder was on the way to
  // them, or a link had led the walk into it before.
  std::size_t LinkedFoldersLeftOut = 0;
  TSkippedEntries Skipped;
  TTreeCopyResult& operator+=(const TTreeCopyResult& other);
};

// Copies a folder with its content to target (created when missing; existing
// files are overwritten), each file as SafeCopyFile does (holes, modes and
// times kept), flushed in batches unless progress.Durable is false; every
// folder it created then takes its source's mode and times. The walk, its
// decisions and the reports run on the calling thread; the files' bytes are
// copied on a few threads of its own (up to eight, no more than the cores).
// The files take their names and are reported in the walk's order, so at a
// failure or a cancel the named files are the first ones the walk met, the
// failure thrown is the first one in that order, and no temporary is left. Links are followed unless
// progress says otherwise; a linked folder is entered at most once (see
// WalkTreeForCopy). Entries that are not files, folders or links to them
// (FIFOs, sockets, devices, dangling links) are skipped and counted. Throws
// EError when target lies inside source, when a folder cannot be read or a
// file cannot be copied; ETargetExists where progress.Target forbids a
// replacement; ENoSpace when the target's file system is full.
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
};

// Deletes a file, a link (never what it points to) or a folder with its
// content, never following links. A missing path is not an error. Throws
// EError naming the first entry that could not be deleted.
void SafeRemoveTree(const std::string& path, const TTreeRemoveProgress& progress = {});

}  // namespace tarvon
