#include "ViewerFileList.h"

#include "ViewerMode.h"

#include <cstdint>

namespace tarvon::viewer {

void TViewerFileList::Assign(std::vector<std::string> files) {
  FFiles = std::move(files);
  FCurrentIndex = FFiles.empty() ? -1 : 0;
}

std::string TViewerFileList::CurrentFile() const {
  if (FCurrentIndex < 0 || FCurrentIndex >= Count()) return "";
  return FFiles[static_cast<std::size_t>(FCurrentIndex)];
}

bool TViewerFileList::Advance(int delta) {
  if (FFiles.empty()) return false;
  const std::int64_t count = Count();
  std::int64_t index = (static_cast<std::int64_t>(FCurrentIndex) + delta) % count;
  if (index < 0) index += count;
  FCurrentIndex = static_cast<int>(index);
  return true;
}

bool TViewerFileList::VisualPlaylist() const {
  // Detection goes by extension first and only image and video extensions
  // give those modes, so no file needs to be opened here.
  if (FFiles.size() < 2) return false;
  for (const std::string& file : FFiles)
    if (!HasExtension(file, kImageExtensions) && !HasExtension(file, kVideoExtensions)) return false;
  return true;
}

}  // namespace tarvon::viewer
