#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "tarvon3/workspace/WorkspaceModel.h"

// The entries of a listing, whatever kind of location it shows: link
// entries, the texts of their facts and their order. Any thread.
namespace tarvon::t3 {

// A folder-like link entry (parent link, drive, the "Databases" entry): no
// size, enterable, no flags.
TFileEntry FolderLinkEntry(const std::string& id, const std::string& name, const std::string& fullPath,
                           bool isParentLink, bool isDriveLink, const std::string& sizeText);
// "yyyy-mm-dd hh:nn" in local time.
std::string FormatModifiedTime(std::time_t time);
// "1023 B", "1.0 KB" .. "1024.0 KB", "1.0 MB", ... "GB" (one decimal, the
// locale's decimal separator).
std::string FormatFileSize(std::int64_t size);
// Parent link first, then folders (ZIP files included), then the rest; by
// name without regard to ASCII case within a group.
int CompareEntries(const TFileEntry& left, const TFileEntry& right);
void SortEntries(TFileEntryArray& entries);

}  // namespace tarvon::t3
