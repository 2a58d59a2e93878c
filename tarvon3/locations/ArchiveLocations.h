#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ItemIdentity.h"
#include "base/SafeFileOps.h"
#include "tarvon3/locations/ArchiveLeftovers.h"
#include "tarvon3/locations/ArchiveUpdates.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// ZIP archives as browsable folders: the archive half of the location router
// (the path grammar "<archive>::zip::<inner>" lives in FileSystemProvider.h).
// Reading and updating go through libzip; new archives (created or rebuilt)
// are streamed by TZipWriter. Both deflate files at level 6.
//
// Promises:
// - An archive being written is never deleted first: a new archive is
//   written beside the old one and renamed over it, so a failure leaves the
//   old archive as it was. Nothing is written under a name a person's file
//   may hold: working names are made fresh by each run.
// - Writers of one archive (copies into it, creating it, replacing an entry)
//   are serialised by a per-archive lock inside this process; readers need
//   none, since the rename swaps the whole file at once.
// - A stored name that would leave the extraction folder (a ".." segment or
//   an absolute path) is never written to disk: extraction and listings
//   leave it out, and extraction counts it.
// - Extraction writes regular files, folders and links (made as links,
//   nothing written through one) into a fresh folder of its own.
// - Every writer writes the archive a link names, never the link's own name,
//   and refuses a name that would leave the archive or that holds "\".
// The sweep after a kill lives in ArchiveLeftovers.h, the in-place updates
// with their second-writer checks in ArchiveUpdates.h (both included here).
// Every function may be called from any thread. Failures of the ZIP reader
// (missing file, not a ZIP archive, damaged directory) throw EError.
namespace tarvon::t3 {

// One child of the archive folder being listed.
struct TArchiveChildInfo {
  std::string Name;          // one path segment
  std::string InternalPath;  // "/" separators, no leading or trailing "/"
  bool IsDirectory = false;
  std::int64_t Size = -1;    // uncompressed size of a file; -1 for a folder
  std::time_t ModifiedAt = 0;  // newest time seen for the child; 0 when none
};

// The children of one archive folder in the order of first appearance; a
// name seen again (ASCII case ignored) merges into the child it names.
class TArchiveChildList {
public:
  // Adds or merges a child and returns its index. Merging: a file becomes a
  // folder when the new one is a folder (size -1); a newer time wins.
  int Add(const std::string& name, const std::string& internalPath, bool isDirectory, std::int64_t size,
          std::time_t modifiedAt);
  const std::vector<TArchiveChildInfo>& Children() const { return FChildren; }

private:
  std::vector<TArchiveChildInfo> FChildren;
  std::unordered_map<std::string, std::size_t> FIndexByName;  // lower-cased name
};

// One folder level of an archive: the parent link first, then the children,
// sorted like every listing; each child carries the flag "zip". An entry
// whose stored name would leave the extraction folder (IsSafeArchiveEntryName)
// is listed under that name whole, flagged kRefusedEntryFlag, with "refused"
// as its size text and a path that no door extracts, in the folder its name
// starts in (the root for one that leads out at once). The archive is read
// anew on every call.
TFileEntryArray BuildArchiveEntries(const std::string& zipFileName, const std::string& internalPath);

// Extracts the entry or folder an archive path names into a fresh folder
// "Tarvon3Zip-*" of the private folder for bulk data (BulkTempDir); tempFileName is the
// extracted item (named as the path names it). False (tempFileName empty)
// when the path has no inner part or names nothing in the archive. The
// caller owns the extraction folder (extractionRoot, when asked for) and
// removes it when done. Throws EError for a location leading out of the
// archive (NormalizeDirectoryPath) or a read failure; nothing is left behind then. The item is made whole in the
// staging folder, so a caller may rename it into place.
// stageFolder: extract into a hidden folder kArchiveStagePrefix + random part
// made there instead (beside a copy's target, on its file system: an entry
// may be larger than the private folder can hold).
// caseTwins, when given, receives the extracted files of entries whose
// names differ from a single file's only in letter case (numbered names
// beside it, "a (2).txt"); without it they are not extracted.
// leftOut, when given, counts and names (by their stored names) the entries
// below the item that did not come out: names that would leave the
// extraction folder (refused), and file or link entries whose name other
// entries use as their folder or that hold a segment longer than a file name
// can be (left out).
// A path whose own name is refused (a refused row of a listing,
// RefusedArchiveEntryName) throws EError with RefusedArchiveEntryText.
// Failures name the archive's entries as a person knows them ("top/dl" in /d/a.zip), never the
// staging folder; a full disk is ENoSpace.
// extraction, when given, takes the extraction folder over as it is owned
// here (a stage held since it was made, removed through that handle).
bool ExtractArchiveEntryToTemp(const std::string& archivePath, std::string& tempFileName,
                               std::string* extractionRoot = nullptr, const std::string& stageFolder = "",
                               std::vector<std::string>* caseTwins = nullptr, TTreeCopyResult* leftOut = nullptr,
                               TArchiveExtraction* extraction = nullptr);

// The top-level name under which a path is stored in a new archive: its last
// segment; "item" when it has none ("/").
std::string SafeArchiveEntryName(const std::string& sourcePath);

// The file an archive named path is read from and written to: path itself
// (a regular file, or nothing yet), or, where path is a link, the regular
// file it finally leads to, so that the link stays a link. Throws EError
// naming path for anything else under the name: a folder, a special file, a
// link to one of those, a link that leads nowhere.
std::string ArchiveFileOf(const std::string& path);

// Creates an archive holding each source under SafeArchiveEntryName. The
// archive is written as "<target without extension>.tmpzip" in a working
// folder of its own beside the target (ArchiveLeftovers.h) and takes the
// target's name only in place of replaces, the file the person chose to
// overwrite there (ArchiveFileOf's, for a link), while it still is that very
// file; without one only while the name is free. No other file beside the
// target is touched. Throws EError with the plain message of each failure (no
// source, a missing source, a target without folder, a folder that cannot be
// created or read, two sources of one name, the write failing); ETargetExists
// for a file that took the free name meanwhile, EOverwriteTargetChanged for
// a file chosen to be overwritten that changed since; an existing target is
// untouched then.
// leftOut, when given, counts the FIFOs, sockets and devices inside folders
// that an archive cannot hold and that were left out.
bool CreateZipFromPaths(const std::vector<std::string>& sourcePaths, const std::string& zipFileName,
                        const TItemIdentity& replaces = {}, TTreeCopyResult* leftOut = nullptr);


// One source of a new archive and the relative name it is stored under
// ("docs/a.txt"; "/" separators).
struct TZipSourceItem {
  std::string SourcePath;
  std::string EntryName;
};

// CreateZipFromPaths with a name of its own for each source. A name that is
// empty, absolute or holds a ".." segment is refused before anything is
// written. skipLinks: links inside folders are left out instead of stored
// as links (and counted in leftOut), and a source that is itself a link is
// refused.
bool CreateZipFromItems(const std::vector<TZipSourceItem>& items, const std::string& zipFileName, bool skipLinks,
                        const TItemIdentity& replaces = {}, TTreeCopyResult* leftOut = nullptr);

// Writes the archive anew so that it holds exactly what the folder holds,
// in place of the archive found when it began (only while it is still that
// file). False when it could not (the old archive is then untouched).
bool RebuildZipFromDirectory(const std::string& sourceDirectory, const std::string& zipFileName);


}  // namespace tarvon::t3
