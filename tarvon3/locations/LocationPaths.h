#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "tarvon3/locations/LocationScheme.h"

// The path texts of the locations a pane can show: which kind a path is, its
// normal form and its parent, and when two paths name one place. The kinds
// and their order are told in FileSystemProvider.h. No function keeps state;
// all may be called from any thread.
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

// "\" becomes "/"; leading and trailing "/" removed. Nothing is trimmed: a
// blank at either end of an entry name is part of the name. ".." segments
// stay (the text is data here); the doors that take an inner path to write
// or to open refuse them (NormalizeDirectoryPath, IsSafeArchiveEntryName).
std::string NormalizeArchiveInternalPath(const std::string& path);
// True when a stored or typed inner name (after "\" became "/") stays inside
// the folder it is extracted into: not absolute, no ".." segment.
bool IsSafeArchiveEntryName(const std::string& storedName);
// The flag of a listed archive entry whose stored name is refused (it would
// leave the folder it is extracted into): listed so that a person sees it,
// never extracted.
inline constexpr const char* kRefusedEntryFlag = "refused";
// An archive path whose text after "::zip::" is such a refused name: the path
// a listing gives an entry it shows refused (the stored name as it stands).
// The stored name then; "" for every other path.
std::string RefusedArchiveEntryName(const std::string& path);
// The archive file such a path names (expanded); "" without "::zip::".
std::string ArchiveFileOfPath(const std::string& path);
// A stored name as task rows and messages show it: control characters as "_",
// bytes that are no UTF-8 replaced.
std::string ShownArchiveEntryName(const std::string& storedName);
// What a person is told of a refused entry, naming it and its archive.
std::string RefusedArchiveEntryText(const std::string& zipFileName, const std::string& storedName);
// Throws EError naming the item when a local name cannot be carried into an
// archive: a "\" in it, which every reader of an archive's inner paths
// takes for a folder separator (so it would land on another entry).
void RequireNameArchivesCanHold(const std::string& name);
// Throws EError naming the path when the part after "::zip::" leads out of
// the archive (IsSafeArchiveEntryName fails for it): a place a person typed
// is refused, never normalised into another one.
void RequireInsideArchive(const std::string& path);
// A path a person typed that runs through a ZIP file as through a folder
// ("/d/thesis.zip/Docs"): the place inside the archive it means
// ("/d/thesis.zip::zip::Docs"). Any other text (an existing item, a
// virtual path, a path through no ZIP file) comes back as it is. Reads the
// disk. For typed text only: a name read from a folder is never cut again.
std::string TypedPathThroughArchive(const std::string& typed);
// Expanded, trimmed archive path + "::zip::" + normalised inner path.
std::string BuildArchiveVirtualPath(const std::string& zipFileName, const std::string& internalPath);
// False (both outputs empty) without "::zip::"; else the expanded text before
// its first occurrence and the normalised text after it.
bool TrySplitArchiveVirtualPath(const std::string& path, std::string& zipFileName, std::string& internalPath);

// The normal form of a location path: the scheme owner's form for remote
// kinds; "::drives" and "::search-results" exactly; an archive path rebuilt
// (one whose inner part leaves the archive, a ".." segment or a leading "/",
// is refused with EError);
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
// exactly; S3, FTP/SFTP and Google Drive paths with their scheme, location
// key and kind word ("root", "dir", "file", "prefix") without regard to ASCII
// case and the rest (object keys, server paths, Drive ids, which are
// case-sensitive) exactly; everything else virtual without regard to case.
bool SameLocationPath(const std::string& a, const std::string& b);
// The text two paths or ids share exactly when SameLocationPath holds (for
// hash tables of ids).
std::string LocationPathKey(const std::string& path);
// The extension from the name's last "." is ".zip" (any case).
bool HasZipExtension(std::string_view name);
// The local normal form: expanded, one trailing "/" dropped ("/" keeps its own).
std::string NormalizeLocalPath(const std::string& path);

}  // namespace tarvon::t3
