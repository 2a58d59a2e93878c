#pragma once
#include <optional>
#include <string>

#include "tarvon3/locations/LocationScheme.h"

// A location taken apart once, at the door: the text a person typed, a
// workspace stored or a listing gave is parsed here into its kind and its
// parts, and everything past the door asks the value instead of testing the
// text again. Cutting a location text at its last "/" is how an entry copied
// out of a ZIP became a ZIP: "/d/a.zip::zip::b.txt" is the entry "b.txt" of
// the archive "/d/a.zip", and "/d/a.zip::zip::" is that archive's root.
//
// The kinds are decided as FileSystemProvider.h tells, by the same tests, in
// the same order; parsing reads no disk (a ZIP file named without "::zip::"
// stays a local path until NamesZipFile asks the disk). Text() gives back
// exactly the text that was parsed, byte for byte (spaces, letter case,
// "\", line breaks and bytes that are not UTF-8 included), so a value
// stored or shown is never another place than the one it was read from.
// A value is immutable and may be used from any thread.
namespace tarvon::t3 {

enum class TLocationKind : int { lkLocal = 0, lkDrives, lkSearchResults, lkArchive, lkRemote };

class TLocation {
public:
  // The empty local path.
  TLocation() = default;
  // Never fails: every text is some kind of location.
  static TLocation Parse(const std::string& text);

  // The parsed text, exactly.
  const std::string& Text() const { return FText; }
  TLocationKind Kind() const { return FKind; }

  // A path that local file operations may touch (no virtual kind; a ZIP file
  // named without "::zip::" is local here).
  bool IsLocal() const { return FKind == TLocationKind::lkLocal; }
  bool IsDrives() const { return FKind == TLocationKind::lkDrives; }
  bool IsSearchResults() const { return FKind == TLocationKind::lkSearchResults; }
  bool IsArchive() const { return FKind == TLocationKind::lkArchive; }
  bool IsRemote() const { return FKind == TLocationKind::lkRemote; }
  // The owner of a remote or database location; nothing for the other kinds.
  std::optional<TLocationSchemeKind> Scheme() const { return FScheme; }
  bool Is(TLocationSchemeKind scheme) const { return FScheme == scheme; }
  bool IsDatabase() const { return Is(TLocationSchemeKind::lskDatabase); }
  // The text holds "::zip::" anywhere, whatever its kind (a remote path may
  // carry one in a name).
  bool HasArchiveMarker() const { return FHasArchiveMarker; }

  // Local: the path's bytes as given.
  const std::string& LocalPath() const { return FText; }
  // Archive: the expanded archive file and the normalised inner path ("" at
  // the archive's root); empty for the other kinds.
  const std::string& ArchiveFile() const { return FArchiveFile; }
  const std::string& InnerPath() const { return FInnerPath; }
  // Remote kinds but the database: the connection (the location or account
  // key: the first segment after "<scheme>:/", empty for the forms that mean
  // the first connection, "…:/root" and "gdrive:/file/…") and the path below
  // it (the kind word and what follows, as written); empty for other kinds.
  // Database: the connection key ("" at "db:/root"), and the database and
  // table names, decoded; empty where the path names none.
  const std::string& Connection() const { return FConnection; }
  const std::string& RemotePath() const { return FRemotePath; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  const std::string& TableName() const { return FTableName; }

  // Local kind only: the trimmed, expanded path names an existing regular
  // file ending in ".zip". Reads the disk.
  bool NamesZipFile() const;
  // "/" (expanded).
  bool IsRoot() const;

  // The normal form (NormalizeDirectoryPath; a ZIP file becomes its archive
  // root, which reads the disk).
  TLocation Normalized() const;
  // The location that holds this one (ParentDirectoryPath).
  TLocation Parent() const;
  // The name a person knows the item by: the last segment of a local path,
  // of an inner path (the archive file's name at its root), the remote
  // owner's display name; empty when there is none ("/", a remote root
  // without a name, the drive list, search results).
  std::string LeafName() const;
  // The location as messages name it to a person: an archive's entry as
  // "<inner path>" in <archive file> (the archive file alone at its root),
  // never by the "::zip::" text; every other kind as Text().
  std::string DisplayText() const;
  // The place as the window tells it to a person (a status line): an
  // archive's as DisplayText, a remote one as its scheme's PlaceText
  // ("/dir on My server"), a local path as it is.
  std::string PlaceText() const;
  // The path of the item named name inside this folder: a local child
  // (refused as LocalChildPath refuses, and for a name holding "::zip::",
  // which would turn the local path into an archive path), an entry of the
  // archive (refused for a name holding "\", RequireNameArchivesCanHold), else the folder's trimmed text + "/" + name. Throws EError.
  std::string Child(const std::string& name) const;

  // Same place as SameLocationPath tells.
  bool SamePlace(const TLocation& other) const;

private:
  std::string FText;
  TLocationKind FKind = TLocationKind::lkLocal;
  std::optional<TLocationSchemeKind> FScheme;
  bool FHasArchiveMarker = false;
  std::string FArchiveFile;
  std::string FInnerPath;
  std::string FConnection;
  std::string FRemotePath;
  std::string FDatabaseName;
  std::string FTableName;
};

}  // namespace tarvon::t3
