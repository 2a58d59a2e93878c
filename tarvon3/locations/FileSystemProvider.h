#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The location router: every place a pane can show is one path text, and
// these free functions tell its kind, bring it into normal form, give its
// parent, list it as TFileEntry records and copy between any two kinds.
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

inline constexpr const char* kDrivesVirtualPath = "::drives";
inline constexpr const char* kSearchResultsVirtualPath = "::search-results";
inline constexpr const char* kArchiveVirtualSeparator = "::zip::";

bool IsGoogleDriveVirtualPath(const std::string& path);
bool IsS3VirtualPath(const std::string& path);
bool IsTransferVirtualPath(const std::string& path);  // "ftp:/" or "sftp:/"
bool IsDrivesVirtualPath(const std::string& path);
bool IsSearchResultsVirtualPath(const std::string& path);
bool IsArchiveVirtualPath(const std::string& path);   // contains "::zip::"
// The trimmed, expanded path names an existing regular file ending in ".zip".
bool IsZipFilePath(const std::string& path);
// The expanded path is "/".
bool IsRootPath(const std::string& path);
// The kind of a remote or database path; nothing for every other path.
std::optional<TLocationSchemeKind> RemoteSchemeKindOfPath(const std::string& path);
// None of the virtual kinds: a path that local file operations may touch
// (a ZIP file named without "::zip::" is local here).
bool IsLocalFileSystemPath(const std::string& path);

// Trim; "\" becomes "/"; leading and trailing "/" removed.
std::string NormalizeArchiveInternalPath(const std::string& path);
// Expanded, trimmed archive path + "::zip::" + normalised inner path.
std::string BuildArchiveVirtualPath(const std::string& zipFileName, const std::string& internalPath);
// False (both outputs empty) without "::zip::"; else the expanded text before
// its first occurrence and the normalised text after it.
bool TrySplitArchiveVirtualPath(const std::string& path, std::string& zipFileName, std::string& internalPath);

// The normal form of a location path: the scheme owner's form for remote
// kinds; "::drives" and "::search-results" exactly; an archive path rebuilt;
// a ZIP file becomes its archive root; a local path expanded (absolute, "."
// and ".." resolved, no trailing "/" except for "/").
std::string NormalizeDirectoryPath(const std::string& path);
// The parent location: the owner's parent for remote kinds; the drive list
// and search results are their own parents; inside an archive the folder
// above, the archive root's parent is the folder holding the archive; "/"
// has "::drives" as its parent.
std::string ParentDirectoryPath(const std::string& path);
// True when the two location paths or entry ids name the same place: local
// paths (and the archive file part of archive paths, and "drive:" ids)
// exactly, everything virtual without regard to ASCII case.
bool SameLocationPath(const std::string& a, const std::string& b);
// The text two paths or ids share exactly when SameLocationPath holds (for
// hash tables of ids).
std::string LocationPathKey(const std::string& path);

// The flag of a listed entry that is a symbolic link; its other facts are
// those of what it points to.
inline constexpr const char* kLinkEntryFlag = "link";

// One level of a location. Local folders: a parent link first (when the
// folder has a parent), then every entry (hidden and special ones included,
// links flagged kLinkEntryFlag), sorted with CompareEntries; a missing or unreadable folder gives the parent
// link alone. Remote kinds: the owner's listing, unsorted. "::search-results"
// gives nothing and never touches the disk. Throws what the scheme owner or
// the ZIP reader throws.
TFileEntryArray ListDirectoryEntries(const std::string& path);
// A folder-like link entry (parent link, drive, the "Databases" entry): no
// size, enterable, no flags.
TFileEntry FolderLinkEntry(const std::string& id, const std::string& name, const std::string& fullPath,
                           bool isParentLink, bool isDriveLink, const std::string& sizeText);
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

// "yyyy-mm-dd hh:nn" in local time.
std::string FormatModifiedTime(std::time_t time);
// "1023 B", "1.0 KB" .. "1024.0 KB", "1.0 MB", ... "GB" (one decimal, the
// locale's decimal separator).
std::string FormatFileSize(std::int64_t size);
// Parent link first, then folders (ZIP files included), then the rest; by
// name without regard to ASCII case within a group.
int CompareEntries(const TFileEntry& left, const TFileEntry& right);
void SortEntries(TFileEntryArray& entries);

// Copies one local file to target (its folder created when missing),
// replacing an existing file through a temporary sibling. Throws EError with
// the reason: a file copied onto itself is refused.
bool CopyFileWithOverwrite(const std::string& sourcePath, const std::string& targetPath);
// Copies a local file or folder tree to target, merging into existing folders
// and replacing files of the same name. Throws EError with the reason: a
// folder copied into itself or its own subtree is refused, a folder that
// cannot be read fails with the system's error. Links are followed, a linked
// folder at most once; linkedFoldersLeftOut, when given, grows by the number
// of links to folders that were left out for that reason.
bool CopyFileSystemItem(const std::string& sourcePath, const std::string& targetPath,
                        std::size_t* linkedFoldersLeftOut = nullptr);
// Copies one item between any two kinds; targetPath names the item to create.
// An archive entry is extracted first; a local item copied into an archive
// updates the archive in place; remote pairs stage through the private
// temporary folder. Gives false for database paths (their copies are the
// main window's business). Refusals and failures throw EError with the reason
// (a remote source with an archive target, a virtual path on the local side,
// everything the copies above refuse). linkedFoldersLeftOut: as for
// CopyFileSystemItem, counted for local copies.
bool CopyPathToLocation(const std::string& sourcePath, const std::string& targetPath,
                        std::size_t* linkedFoldersLeftOut = nullptr);

}  // namespace tarvon::t3
