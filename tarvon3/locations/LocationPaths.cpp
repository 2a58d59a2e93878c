/*
 * Classifies location texts, brings them to a normal form and derives parents and comparison keys
 * from that. Most work starts in NormalizeDirectoryPath, which picks the kind by prefix or marker,
 * hands remote paths to the registered scheme and rebuilds archive paths from their two halves.
 * ParentDirectoryPath normalises first and then cuts one level. LocationPathKey does not normalise
 * as a whole, so callers compare texts that are already in normal form. The ZIP tests and the
 * typed-path helper read the disk, so their answers can change between calls.
 */
#include "tarvon3/locations/LocationPaths.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/Strings.h"
#include "tarvon3/database/TarvonDbConnections.h"

#include <cctype>
#include <cstring>

namespace tarvon::t3 {

// The extension from the name's last "." is ".zip" (any case): "zip" holds
// neither "." nor "/", so that is the text ending in ".zip".
bool HasZipExtension(std::string_view name) {
  // The length test comes first because size() - 4 would wrap around for a shorter name and substr
  // would throw.
  return name.size() >= 4 && EqualsIgnoreCase(name.substr(name.size() - 4), ".zip");
}

// The local normal form: expanded, one trailing "/" dropped ("/" keeps its own).
std::string NormalizeLocalPath(const std::string& path) { return ExpandFileName(path); }

// The kind tests run for every entry of a listing: they look at the trimmed
// text without copying it.
bool IsGoogleDriveVirtualPath(const std::string& path) { return StartsWithIgnoreCase(TrimmedView(path), "gdrive:"); }
bool IsS3VirtualPath(const std::string& path) { return StartsWithIgnoreCase(TrimmedView(path), "s3:"); }
bool IsTransferVirtualPath(const std::string& path) {
  const std::string_view p = TrimmedView(path);
  return StartsWithIgnoreCase(p, "ftp:/") || StartsWithIgnoreCase(p, "sftp:/");
}
bool IsDrivesVirtualPath(const std::string& path) { return EqualsIgnoreCase(TrimmedView(path), kDrivesVirtualPath); }
bool IsSearchResultsVirtualPath(const std::string& path) {
  return EqualsIgnoreCase(TrimmedView(path), kSearchResultsVirtualPath);
}
// The marker counts wherever it stands, even in a remote path, so code that must tell the two
// apart tests for the remote kinds first.
bool IsArchiveVirtualPath(const std::string& path) { return path.find(kArchiveVirtualSeparator) != std::string::npos; }

bool IsZipFilePath(const std::string& path) {
  const std::string trimmed = Trim(path);
  // Virtual paths are turned away before expansion, which would treat their text as a local file
  // name, and before the disk is asked.
  if (trimmed.empty() || RemoteSchemeKindOfPath(trimmed) || IsArchiveVirtualPath(trimmed)) return false;
  const std::string expanded = ExpandFileName(trimmed);
  // The name is tested first, so the disk is read only for names that end in ".zip".
  return HasZipExtension(expanded) && FileExists(expanded);
}

bool IsRootPath(const std::string& path) { return ExpandFileName(path) == "/"; }

std::optional<TLocationSchemeKind> RemoteSchemeKindOfPath(const std::string& path) {
  if (IsGoogleDriveVirtualPath(path)) return TLocationSchemeKind::lskGoogleDrive;
  if (IsS3VirtualPath(path)) return TLocationSchemeKind::lskS3;
  if (IsTransferVirtualPath(path)) return TLocationSchemeKind::lskTransfer;
  if (IsDatabaseVirtualPath(path)) return TLocationSchemeKind::lskDatabase;
  return std::nullopt;
}

bool IsLocalFileSystemPath(const std::string& path) {
  return !RemoteSchemeKindOfPath(path) && !IsDrivesVirtualPath(path) && !IsSearchResultsVirtualPath(path) &&
         !IsArchiveVirtualPath(path);
}

std::string NormalizeArchiveInternalPath(const std::string& path) {
  // Empty and "." segments name no entry: "./a//b/" is the entry "a/b",
  // never one stored under a name that holds them.
  std::string inner;
  // Backslashes are turned into "/" before the split, so "a\b" yields the two segments "a" and
  // "b". A ".." segment passes through unchanged.
  for (const std::string& segment : Split(ReplaceAll(path, "\\", "/"), '/')) {
    if (segment.empty() || segment == ".") continue;
    if (!inner.empty()) inner += '/';
    inner += segment;
  }
  return inner;
}

bool IsSafeArchiveEntryName(const std::string& storedName) {
  const std::string name = ReplaceAll(storedName, "\\", "/");
  if (StartsWith(name, "/")) return false;
  // Only a whole segment counts: "a..b" passes, while "a/../b" is refused even though it would
  // resolve to a place inside.
  for (const std::string& segment : Split(name, '/'))
    if (segment == "..") return false;
  return true;
}

std::string RefusedArchiveEntryName(const std::string& path) {
  const std::size_t marker = path.find(kArchiveVirtualSeparator);
  if (marker == std::string::npos) return "";
  // The inner text is taken raw, because normalising would drop a leading "/" and a refused
  // absolute name would no longer be recognised.
  const std::string inner = path.substr(marker + std::strlen(kArchiveVirtualSeparator));
  return IsSafeArchiveEntryName(inner) ? "" : inner;
}

std::string ArchiveFileOfPath(const std::string& path) {
  const std::size_t marker = path.find(kArchiveVirtualSeparator);
  return marker == std::string::npos ? "" : ExpandFileName(Trim(path.substr(0, marker)));
}

std::string ShownArchiveEntryName(const std::string& storedName) {
  return SanitizeUtf8(ReplaceControlCharacters(storedName));
}

std::string RefusedArchiveEntryText(const std::string& zipFileName, const std::string& storedName) {
  return "The ZIP entry \"" + ShownArchiveEntryName(storedName) + "\" in " + zipFileName +
         " is refused: its name leads out of the folder it would be extracted into, so nothing is extracted from it.";
}

void RequireNameArchivesCanHold(const std::string& name) {
  if (name.find('\\') != std::string::npos)
    throw EError("The name \"" + name + "\" cannot be stored in a ZIP archive: it holds \"\\\", which an archive "
                 "reads as a folder separator.");
}

void RequireInsideArchive(const std::string& path) {
  // A typed inner path is where a copy writes: one leading out of the
  // archive would be stored as a name that escapes whoever extracts it.
  const std::size_t marker = path.find(kArchiveVirtualSeparator);
  if (marker == std::string::npos) return;
  const std::string inner = path.substr(marker + std::strlen(kArchiveVirtualSeparator));
  // Tested on the raw inner text for the same reason: "::zip::/x" must fail here, and after
  // normalising it would read as plain "x".
  if (!IsSafeArchiveEntryName(inner))
    throw EError("The archive location \"" + path +
                 "\" leads out of the archive: a \"..\" segment or a leading \"/\" cannot name a place inside it.");
  // "C:/x", and "C:x" (x in the current folder of drive C), would be stored
  // as a name that extracts to a drive elsewhere; "x::zip::" is the marker
  // of an archive inside the archive, no drive.
  const std::string first = NormalizeArchiveInternalPath(inner).substr(0, 3);
  // Normalising beforehand means "./C:/x" is caught as well as "C:/x". The first three characters
  // decide: "C:/" and a bare "C:" are refused, "x::" passes. The cast is needed because isalpha is
  // undefined for negative char values, which bytes beyond ASCII may have.
  if (first.size() >= 2 && std::isalpha(static_cast<unsigned char>(first[0])) && first[1] == ':' &&
      (first.size() == 2 || first[2] != ':'))
    throw EError("The archive location \"" + path +
                 "\" leads out of the archive: a drive such as \"" + first.substr(0, 2) +
                 "\" cannot name a place inside it.");
}

std::string TypedPathThroughArchive(const std::string& typed) {
  // An existing item wins over any reading through an archive, so a real folder named "x.zip" and
  // its content keep their plain paths.
  if (!StartsWith(typed, "/") || !IsLocalFileSystemPath(typed) || PathExists(typed)) return typed;
  // Tries ever longer prefixes. For "/d/thesis.zip/Docs" the first is "/d", a folder, so the walk
  // goes on; the second is "/d/thesis.zip", a ZIP file, and "Docs" becomes the inner path. Whether
  // the archive holds "Docs" is not checked here.
  for (std::size_t slash = typed.find('/', 1); slash != std::string::npos; slash = typed.find('/', slash + 1)) {
    const std::string before = typed.substr(0, slash);
    if (IsZipFilePath(before)) return BuildArchiveVirtualPath(before, typed.substr(slash + 1));
    // Nothing can exist below a prefix that is no folder, so longer prefixes need no look.
    if (!DirectoryExists(before)) break;
  }
  return typed;
}

std::string BuildArchiveVirtualPath(const std::string& zipFileName, const std::string& internalPath) {
  return ExpandFileName(Trim(zipFileName)) + kArchiveVirtualSeparator + NormalizeArchiveInternalPath(internalPath);
}

bool TrySplitArchiveVirtualPath(const std::string& path, std::string& zipFileName, std::string& internalPath) {
  // The outputs are cleared before path is read, so neither may be the string passed as path.
  zipFileName.clear();
  internalPath.clear();
  const std::size_t at = path.find(kArchiveVirtualSeparator);
  if (at == std::string::npos) return false;
  zipFileName = ExpandFileName(path.substr(0, at));
  // Only the first marker splits; a second one, as in "/d/a.zip::zip::b.zip::zip::c", stays in the
  // inner text.
  internalPath = NormalizeArchiveInternalPath(path.substr(at + std::strlen(kArchiveVirtualSeparator)));
  return true;
}

std::string NormalizeDirectoryPath(const std::string& path) {
  // The remote test must come first: a remote path holding "::zip::" would otherwise be cut and
  // expanded as a local archive.
  if (auto kind = RemoteSchemeKindOfPath(path)) return LocationSchemeFor(*kind)->NormalizePath(path);
  if (IsDrivesVirtualPath(path)) return kDrivesVirtualPath;
  if (IsSearchResultsVirtualPath(path)) return kSearchResultsVirtualPath;
  if (IsArchiveVirtualPath(path)) {
    // Must run before the split, which normalises the inner part and so loses the leading "/" that
    // this check looks for.
    RequireInsideArchive(path);
    std::string archive, inner;
    return TrySplitArchiveVirtualPath(path, archive, inner) ? BuildArchiveVirtualPath(archive, inner) : Trim(path);
  }
  // This depends on the disk: "/d/a.zip" becomes "/d/a.zip::zip::" while it is a regular file, and
  // stays a plain local path when it is a folder or missing.
  if (IsZipFilePath(path)) return BuildArchiveVirtualPath(path, "");
  return NormalizeLocalPath(path);
}

std::string ParentDirectoryPath(const std::string& path) {
  const std::string n = NormalizeDirectoryPath(path);
  if (auto kind = RemoteSchemeKindOfPath(n)) return LocationSchemeFor(*kind)->ParentPath(n);
  if (IsDrivesVirtualPath(n) || IsSearchResultsVirtualPath(n)) return n;
  std::string archive, inner;
  if (TrySplitArchiveVirtualPath(n, archive, inner)) {
    // At the archive root the step up leaves the archive. ExtractFileDir is applied to the archive
    // file itself, so "/d/a.zip::zip::" leads to "/d".
    if (inner.empty()) return NormalizeDirectoryPath(ExtractFileDir(archive));
    const std::size_t slash = inner.rfind('/');
    // An inner path without "/" is at the top level, so its parent is the archive root: "a/b"
    // gives "a", and "a" gives the empty inner path.
    return BuildArchiveVirtualPath(archive, slash == std::string::npos ? "" : inner.substr(0, slash));
  }
  if (IsRootPath(n)) return kDrivesVirtualPath;
  const std::string folder = ExtractFileDir(n);
  // An empty folder text falls back to the path itself, so the result is not an empty location.
  return NormalizeDirectoryPath(folder.empty() ? n : folder);
}

std::string LocationPathKey(const std::string& path) {
  std::string archive, inner;
  // The archive file keeps its case, as local names are case-sensitive, while the inner part is
  // folded. The split also expands the file part, so differently written archive paths can share a
  // key.
  if (TrySplitArchiveVirtualPath(path, archive, inner)) return archive + kArchiveVirtualSeparator + ToLowerAscii(inner);
  if (StartsWith(path, "/") || StartsWith(path, "drive:/")) return path;
  const auto kind = RemoteSchemeKindOfPath(path);
  if (!kind || *kind == TLocationSchemeKind::lskDatabase) return ToLowerAscii(path);
  // "Case/" and "case/" are two folders of a store: a key that merged them
  // would select, and so delete, both when one was chosen.
  const std::size_t scheme = path.find(":/");
  // Points just past ":/", where the location key begins. Without ":/" it is the end of the text,
  // so the loop is skipped and the whole text is folded.
  std::size_t end = scheme == std::string::npos ? path.size() : scheme + 2;
  // Folds the location key, then a kind word if one follows. "S3:/Bucket/Prefix/Case/" becomes
  // "s3:/bucket/prefix/Case/"; in "S3:/Bucket/Photos/A" the second segment is no kind word, so the
  // loop stops and "Photos/A" keeps its case.
  for (int segment = 0; segment < 2 && end < path.size(); ++segment) {
    std::size_t next = path.find('/', end);
    if (next == std::string::npos) next = path.size();
    const std::string word = ToLowerAscii(path.substr(end, next - end));
    const bool kindWord = word == "root" || word == "dir" || word == "file" || word == "prefix";
    if (segment == 1 && !kindWord) break;
    end = next == path.size() ? next : next + 1;
  }
  return ToLowerAscii(path.substr(0, end)) + path.substr(end);
}

bool SameLocationPath(const std::string& a, const std::string& b) { return LocationPathKey(a) == LocationPathKey(b); }

}  // namespace tarvon::t3
