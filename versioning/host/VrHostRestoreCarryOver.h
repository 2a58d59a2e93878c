#pragma once
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "versioning/sharedcore/VrCaptureRules.h"

// What a restore keeps of a folder it replaces. The version holds only what
// its capture took from the folder: Git internals, entries the root
// ".gitignore" left out and entries that are not files, folders or links
// were never in it (nor links, in versions whose capture did not keep them),
// so replacing the folder must not delete them. They are put into the
// restored copy before it takes the folder's place: files as hard links (a
// copy where the file system refuses one), links and special entries made
// again as they are. Only names the version has no entry for are carried:
// what the version holds under a name is what comes back, so a link that has
// since taken the place of one of its files or folders gives way to the
// version's own entry. Nothing at the old folder is moved or changed, so a
// run that dies before the swap leaves it whole.
//
// Another program (Git) may go on writing in the old folder while the copy
// is made and swapped: Again, after the swap, carries what it made or
// replaced there since, and takes back what it carried that the old folder
// no longer holds (a lock file Git has removed since), never touching an
// entry of the restored folder that is not the very one it carried.
namespace tarvon::vr::restore {

class TCarryOver {
public:
  // destination: the folder being replaced; staged: its restored copy.
  // skipName: an entry of destination left out (a staging folder inside
  // it). carryLinks: links the version has no entry for are carried too,
  // for a version that cannot say whether its capture kept links; false
  // treats them as what was made since the version (dropped).
  TCarryOver(std::string destination, std::string staged, std::string skipName, bool carryLinks);

  // Before the swap. Throws EError naming an entry it cannot carry.
  void Run();
  // After the swap: the old folder is now at oldFolder (its entries, by
  // their names), the restored one at restored. Never throws: what it
  // cannot carry is added to Dropped.
  void Again(const std::string& oldFolder, const std::string& restored) noexcept;
  // What of the old folder goes with it: entries the version does not hold
  // and that were not carried (made since the version), and what Again
  // could not carry; "/"-separated paths relative to the folder, as found.
  const std::vector<std::string>& Dropped() const { return FDropped; }
  // True when Again met an entry it could not carry (one of Dropped).
  bool AgainFailed() const { return FAgainFailed; }

  // What Run carried, as text for the run's work folder, so that a later run
  // can carry again (Again) for this one when it is killed after the swap.
  std::string State() const;
  // A carry that Run made in a run now gone, for Again; root is the folder
  // restored, as Run saw it. Throws EError for a text that is not a State.
  static TCarryOver FromState(const std::string& state, const std::string& root);

private:
  struct TMade {
    dev_t OldDevice = 0;
    ino_t OldInode = 0;
    off_t OldSize = 0;
    timespec OldModified{};
    dev_t Device = 0;  // of the entry made in the restored copy
    ino_t Inode = 0;
  };
  bool Carries(const std::string& from, const struct stat& st);
  void Level(const std::string& from, const std::string& into, const std::string& relative, bool again);
  void Clone(const std::string& from, const std::string& to, const struct stat& st, const std::string& relative);
  void Replace(const std::string& from, const std::string& to, const struct stat& st, const std::string& relative);
  void Drop(const std::string& relative);

  std::string FRoot;  // where the old folder is now
  std::string FStaged;
  std::string FSkipName;
  bool FCarryLinks;
  TVrCaptureRules FRules;
  std::map<std::string, TMade> FMade;  // by relative path
  std::vector<std::string> FDropped;
  std::set<std::string> FDroppedSet;
  bool FAgainFailed = false;
};

}  // namespace tarvon::vr::restore
