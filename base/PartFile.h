#pragma once
#include <string>

namespace tarvon {

// A download's bytes land in a fresh hidden sibling of the target (named by
// mkstemp) and take the target's name only when complete: an existing link
// at the target is replaced, never written through, and a failed or broken
// transfer leaves the old file as it was. The sibling gets the mode a new
// file of the target would have, or the mode of the file it replaces. The
// destructor removes a sibling that was never committed; one a kill left is
// named in the run's journal (RunMarks.h) and swept by exact name and inode.
//
// Acts on: its own sibling; and, at Commit, on whatever stands at the target:
// only for a target its caller may replace (free when the transfer was
// planned, or the person chose to overwrite it).
class TPartFile {
public:
  // Creates the sibling; the target's folder must exist. Throws EError with
  // the system's reason.
  explicit TPartFile(const std::string& target);
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;
  const std::string& Path() const { return FPath; }
  // Renames the sibling over the target. Throws EError with the system's reason.
  void Commit();

private:
  std::string FTarget;
  std::string FPath;
};

}  // namespace tarvon
