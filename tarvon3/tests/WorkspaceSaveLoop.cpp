// Saves the bookmarks of the workspace file over and over, alternating between
// two lists of different sizes, until it is killed. The crash test kills it in
// the middle of a save and then reads the file.
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include <string>

int main() {
  using namespace tarvon::t3;
  TBookmarkEntryArray small, large;
  for (int i = 0; i < 20; ++i) small.push_back({"small " + std::to_string(i), "/small/" + std::to_string(i)});
  for (int i = 0; i < 20000; ++i)
    large.push_back({"large bookmark " + std::to_string(i), "/a/rather/long/path/to/folder/" + std::to_string(i)});
  for (long round = 0;; ++round) TTarvonWorkspaceStorage::SaveBookmarks(round % 2 ? small : large);
}
