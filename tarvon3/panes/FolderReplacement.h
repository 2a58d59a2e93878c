#pragma once
#include <ctime>
#include <string>
#include <sys/types.h>

// A rename that puts an item where a folder stands, or a folder where an
// item stands, takes three steps: the old target steps aside beside it as
// ".tarvon-replaced-<pid>-<name>", the item takes the name, the aside goes.
// A kill between two steps leaves the aside, which nothing in its folder
// tells apart from a person's file. So before the first step a note naming
// the target is written into a folder of the workspace, and it goes only
// once the aside is gone; at start, the notes of processes that have ended
// say which asides to put back or remove.
namespace tarvon::t3 {

// The aside of target while process pid replaces it.
std::string ReplacedAsidePath(const std::string& target, pid_t pid);

// The note of one replacement by this process.
class TFolderReplacement {
public:
  // Writes the note for target. A note that cannot be written leaves the
  // replacement unguarded, as it was before notes existed; nothing fails.
  explicit TFolderReplacement(const std::string& target);
  const std::string& Aside() const { return FAside; }
  // Removes the note once the aside is gone; with the aside still there the
  // note stays for the recovery at the next start.
  void Finish();
  // The aside is not the target's old item but another one that took the
  // name first, kept under the aside's name and named to the person: the
  // note goes now, so no start removes it.
  void Keep();

private:
  std::string FAside;
  std::string FNote;
};

// Finishes what replacements of ended processes left, for each note written
// before startedAt whose process has ended (or whose process id now belongs
// to a process started after the note): an aside whose target name is free
// goes back under it (the item never took the name), an aside beside a
// target that is there goes (the item took the name, as the person asked);
// then the note goes. Only the exact aside a note names is touched, and only
// while it is the item that stepped aside (the device and inode the note
// records): a person's file of the aside's name stays. Walks
// and removes trees: call it off the main thread. Never throws.
void RecoverInterruptedReplacements(const timespec& startedAt);

}  // namespace tarvon::t3
