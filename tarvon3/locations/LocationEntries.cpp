/*
 * Supplies the rows of a listing with their display texts and their order. The two formatters turn
 * a raw time or byte count into text, FolderLinkEntry fills a row that acts as a folder, and
 * SortEntries reorders a finished array in place by asking CompareEntries about pairs.
 */
#include "tarvon3/locations/LocationEntries.h"

#include "base/Strings.h"

#include <algorithm>
#include <cstdio>

namespace tarvon::t3 {

std::string FormatModifiedTime(std::time_t time) {
  std::tm local{};
  // The conversion fails when the year does not fit the calendar fields; the text is then empty.
  if (!::localtime_r(&time, &local)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}

std::string FormatFileSize(std::int64_t size) {
  char text[64];
  // The unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575 is still below the MB
  // limit and prints as "1024.0 KB".
  if (size < 1024) std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(size));
  else if (size < 1048576) std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(size) / 1024.0);
  else if (size < 1073741824) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(size) / 1048576.0);
  else std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(size) / 1073741824.0);
  return text;
}

TFileEntry FolderLinkEntry(const std::string& id, const std::string& name, const std::string& fullPath,
                           bool isParentLink, bool isDriveLink, const std::string& sizeText) {
  TFileEntry link;
  link.Id = id;
  link.Name = name;
  link.FullPath = fullPath;
  link.Kind = TItemKind::ikFolder;
  link.SizeBytes = -1;
  link.SizeText = sizeText;
  link.IsParentLink = isParentLink;
  link.IsDriveLink = isDriveLink;
  link.CanEnter = true;
  return link;
}

int CompareEntries(const TFileEntry& left, const TFileEntry& right) {
  if (left.IsParentLink != right.IsParentLink) return left.IsParentLink ? -1 : 1;
  const bool leftFolder = left.Kind == TItemKind::ikFolder, rightFolder = right.Kind == TItemKind::ikFolder;
  if (leftFolder != rightFolder) return leftFolder ? -1 : 1;
  return CompareIgnoreCase(left.Name, right.Name);
}

void SortEntries(TFileEntryArray& entries) {
  // The sort is not stable, so entries that compare equal may come out in either order.
  std::sort(entries.begin(), entries.end(),
            [](const TFileEntry& a, const TFileEntry& b) { return CompareEntries(a, b) < 0; });
}

}  // namespace tarvon::t3
