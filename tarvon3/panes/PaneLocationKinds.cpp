/*
 * Tells kinds of location apart by parsing the path afresh on each call, and picks the message
 * wording for a remote kind.
 */
#include "tarvon3/panes/PaneLocationKinds.h"

#include "base/FileIo.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"

namespace tarvon::t3 {

bool IsRealLocalFileEntry(const TFileEntry& entry) {
  // The entry's own flags are tested first, so the disk is asked last.
  return !entry.IsParentLink && !entry.CanEnter && entry.Kind == TItemKind::ikFile &&
         TLocation::Parse(entry.FullPath).IsLocal() && FileExists(entry.FullPath);
}

bool IsLocalLocation(const std::string& path) {
  return TLocation::Parse(path).IsLocal();
}

std::optional<TLocationSchemeKind> RemoteFileKindOfPath(const std::string& path) {
  const std::optional<TLocationSchemeKind> kind = TLocation::Parse(path).Scheme();
  // Callers get the same empty answer for a database path as for a path without a scheme.
  if (kind && *kind == TLocationSchemeKind::lskDatabase) return std::nullopt;
  return kind;
}

TRemoteKindTexts RemoteKindTexts(TLocationSchemeKind kind) {
  switch (kind) {
    case TLocationSchemeKind::lskGoogleDrive: return {"Google Drive", "The Google Drive file"};
    case TLocationSchemeKind::lskS3: return {"the S3 location", "The S3 file"};
    default: break;
  }
  return {"the remote location", "The remote file"};
}

}  // namespace tarvon::t3
