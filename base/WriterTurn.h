#pragma once
#include <string>

namespace tarvon {

// Writers of a file that is replaced whole (a new copy written beside it and
// renamed over it: a ZIP archive, the workspace file) take turns through an
// advisory lock that every process sees. A writer holds its turn from reading
// the file to renaming its new copy over it, so no writer's change is lost to
// another that started from an older copy.
//
// The lock is on the file the name names; a writer that waited while the file
// was replaced takes the new file's lock instead. While there is no file, the
// turn is its folder's. A lock belongs to one open file: two turns in one
// process exclude each other as two processes do, so a thread never nests
// turns of one file. The system frees the lock however its holder ends.
class TWriterTurn {
public:
  // Waits for the turn. Throws EError when the file exists but cannot be
  // opened, or when there is none and its folder cannot be opened.
  explicit TWriterTurn(const std::string& path);
  ~TWriterTurn();
  TWriterTurn(const TWriterTurn&) = delete;
  TWriterTurn& operator=(const TWriterTurn&) = delete;

private:
  int FFd = -1;
};

}  // namespace tarvon
