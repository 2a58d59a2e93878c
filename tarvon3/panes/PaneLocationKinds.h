#pragma once
#include <optional>
#include <string>

#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// How the pane's commands tell the kinds of location apart. Pure apart from
// FileExists; any thread.
namespace tarvon::t3 {

// A real file on disk: not the parent link, a folder, a ZIP shown as a folder
// or an archive entry, and it exists. Conversions and resizing take only these.
bool IsRealLocalFileEntry(const TFileEntry& entry);

// A path of the local file system that is neither the drive list nor a
// search-result set.
bool IsLocalLocation(const std::string& path);

// The remote kinds whose folders a pane creates, renames and deletes in
// through their location scheme (database paths have operations of their own).
std::optional<TLocationSchemeKind> RemoteFileKindOfPath(const std::string& path);

// How the messages of a remote kind name the place and one of its files.
struct TRemoteKindTexts {
  const char* Place;
  const char* File;
};
TRemoteKindTexts RemoteKindTexts(TLocationSchemeKind kind);

}  // namespace tarvon::t3
