#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "base/SafeFileOps.h"
#include "tarvon3/locations/Location.h"
#include "tarvon3/locations/LocationEntries.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The location router: every place a pane can show is one location
// (TLocation, parsed once from its text), and these free functions list it
// as TFileEntry records and copy between any two kinds. The overloads that
// take texts are the door for callers that hold a text: they parse it and
// do the same.
//
// Kinds, tested in this fixed order (the first that holds decides):
//   "gdrive:", "s3:", "ftp:/" or "sftp:/", "db:" (trimmed, any letter case):
//       served by the registered ILocationScheme of their kind;
//   "::drives" (trimmed, any case): the drive list;
//   "::search-results" (trimmed, any case): a result set the pane holds;
//   "<archive>::zip::<inner>" ("::zip::" in exactly that case): a folder
//       inside a ZIP archive;
//   an existing file whose name ends in ".zip" (any case): the archive's root;
//   anything else: a local POSIX path.
// Local paths compare exactly (Linux names are case-sensitive); the inner
// path of an archive, the virtual markers and the remote kinds compare
// without regard to ASCII case. A virtual path never reaches a local file
// operation: colons are legal in Linux names, so "a.zip::zip::x" must not be
// taken for a file of that name.
//
// No function keeps state; all may be called from any thread.
namespace tarvon::t3 {

// The flag of a listed entry that is a symbolic link; its other facts are
// those of what it points to.
inline constexpr const char* kLinkEntryFlag = "link";

// One level of a location. Local folders: a parent link first (when the
// folder has a parent), then every entry (hidden and special ones included,
// links flagged kLinkEntryFlag), sorted with CompareEntries; a missing or unreadable folder gives the parent
// link alone. Remote kinds: the owner's listing, unsorted. "::search-results"
// gives nothing and never touches the disk. Throws what the scheme owner or
// the ZIP reader throws. namesLeftOut, when given, grows by the number of
// remote items left out for their names (ILocationScheme::ListEntries).
TFileEntryArray ListDirectoryEntries(const TLocation& path, std::size_t* namesLeftOut = nullptr);
TFileEntryArray ListDirectoryEntries(const std::string& path, std::size_t* namesLeftOut = nullptr);
// "/" and the browsable mounts (see platform/Mounts.h), in the mount table's
// order, then the "Databases" entry. Unsorted; no parent link.
TFileEntryArray ListDriveEntries();
// The entry of one name in a local folder, from the file system's facts
// (links followed; a broken link is listed as a file).
TFileEntry LocalFileEntry(const std::string& folder, const std::string& name);

// Total bytes of the files below a local folder, links followed but a linked
// folder entered once per walk path; -1 when the path is not a folder or a
// folder below it cannot be read. Touches every entry: call it on request.
std::int64_t CalculateFolderSize(const std::string& path);

// Copies one local file to target (its folder created when missing),
// replacing an existing file through a temporary sibling. Throws EError with
// the reason: a file copied onto itself is refused.
bool CopyFileWithOverwrite(const std::string& sourcePath, const std::string& targetPath,
                           const TItemIdentity& chosen = {});
// Copies a local file, link or folder tree to target, merging into existing
// folders where rules allow it (a folder that appeared at a target that was
// free is ETargetExists) and replacing files of the same name where rules
// allow (else ETargetExists names the first one found). Links, the selected
// one and those inside the tree, are copied as links with their text as it
// is (dangling ones too); what they point to is never read, and a link at
// the target is never written through (see SafeCopyTree). Throws EError
// with the reason: a folder copied into itself or its own subtree is
// refused, a folder that cannot be read fails with the system's error,
// ENoSpace when the target is full. tally, when given, adds up the entries
// skipped (FIFOs, sockets, devices).
bool CopyFileSystemItem(const std::string& sourcePath, const std::string& targetPath,
                        TTreeCopyResult* tally = nullptr, const TCopyTargetRules& rules = {});
// Copies one item between any two kinds; targetPath names the item to create.
// An archive entry is extracted first; a local item copied into an archive
// updates the archive in place; remote pairs stage through the private
// temporary folder. Gives false for database paths (their copies are the
// main window's business). Refusals and failures throw EError with the reason
// (a remote source with an archive target, a virtual path on the local side,
// everything the copies above refuse). tally and rules: as for
// CopyFileSystemItem, for local targets; a remote source refuses (at its
// start) a local target that exists unless rules allow replacing it or
// keeping an earlier copy.
bool CopyPathToLocation(const TLocation& sourcePath, const TLocation& targetPath, TTreeCopyResult* tally = nullptr,
                        const TCopyTargetRules& rules = {});
bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath,
                        TTreeCopyResult* tally = nullptr, const TCopyTargetRules& rules = {});
// A move task's item that is not local on both sides: the copy above, then
// the source deleted. From a remote kind to a local path the kind moves it
// itself (ILocationScheme::MovePathToLocal), deleting only what arrived.
// tally and rules: as for the copy.
bool MovePathToLocation(const TLocation& sourcePath, const TLocation& targetPath, TTreeCopyResult* tally = nullptr,
                        const TCopyTargetRules& rules = {});
bool MovePathToLocation(const std::string& sourcePath, const std::string& targetPath,
                        TTreeCopyResult* tally = nullptr, const TCopyTargetRules& rules = {});

}  // namespace tarvon::t3
