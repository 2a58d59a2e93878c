#pragma once
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

// A rename that puts an item where a folder stands, or a folder where an
// item stands, takes three steps: the old target steps aside beside it as
// ".tarvon-replaced-<pid>-<name>", the item takes the name, the aside goes.
// A kill between two steps leaves the aside, which nothing in its folder
// tells apart from a person's file. So before the first step a note naming
// the target, the item standing there and the item coming in is written
// into a folder of the workspace, and it goes only once the aside is gone;
// at start, the notes of processes that have ended say which asides to put
// back, remove or keep.
namespace tarvon::t3 {

// The aside of target while process pid replaces it (a name too long for
// that shortened, as a copy's temporary's is).
std::string ReplacedAsidePath(const std::string& target, pid_t pid);

// The note of one replacement by this process.
class TFolderReplacement {
public:
  // Writes the note for the item incoming about to take target's place.
  // Throws EError with the reason when it cannot (a full disk, a workspace
  // that cannot be written): a replacement that a kill could cut short with
  // nothing to tell the next start what stood there must not begin.
  TFolderReplacement(const std::string& target, const std::string& incoming);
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
// goes back under it (the item never took the name); an aside beside the
// very item the note says was coming in (its device and inode) goes, as the
// person asked; an aside beside anything else under the name (another
// program's item, taken while the target stood aside) is kept under its
// name, and its path is returned for the person to be told. Then the note
// goes. Only the exact aside a note names is touched, and only while it is
// the item that stepped aside (the device and inode the note records): a
// person's file of the aside's name stays. Walks and removes trees: call it
// off the main thread. Never throws.
std::vector<std::string> RecoverInterruptedReplacements(const timespec& startedAt);

}  // namespace tarvon::t3
