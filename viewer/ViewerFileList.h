#pragma once
#include <string>
#include <vector>

namespace tarvon::viewer {

// The viewer's list of files and which of them is current. Moving wraps
// around at both ends.
class TViewerFileList {
public:
  // Takes the list as it is (callers pass filtered, duplicate-free paths);
  // the first file becomes current, or none when the list is empty.
  void Assign(std::vector<std::string> files);
  void Clear() { Assign({}); }

  const std::vector<std::string>& Files() const { return FFiles; }
  int Count() const { return static_cast<int>(FFiles.size()); }
  bool Empty() const { return FFiles.empty(); }
  // -1 when the list is empty.
  int CurrentIndex() const { return FCurrentIndex; }
  // "" when the index lies outside the list.
  std::string CurrentFile() const;
  // Moves by delta with wrap-around ("Back" on the first file goes to the
  // last). False, and nothing changes, when the list is empty.
  bool Advance(int delta);

  // At least two files, and every one an image or a video by its extension.
  bool VisualPlaylist() const;

private:
  std::vector<std::string> FFiles;
  int FCurrentIndex = -1;
};

}  // namespace tarvon::viewer
