#pragma once
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "VrHostRestoreCarryOver.h"

// Replacing a folder target where it stands, for when the swap beside it
// cannot be made: its parent is not writable for this user (the shape of a
// tracked home folder) or it is the root of a mount (a mounted data disk),
// which can be neither renamed nor replaced.
//
// The staging folder is made inside the folder itself, on its file system,
// and the restored copy is built there. Then the entries are replaced one by
// one: each old entry moves into the staging folder's ".previous", and the
// restored one takes its place; a name the old folder lacked is first noted
// in ".added". Nothing is deleted until every entry is placed, so a failure
// puts every moved entry back (or names those it could not, leaving them in
// ".previous"). A run killed in between leaves its staging folder, from which
// the next restore of that folder (SweepInPlaceLeftovers) puts the old
// entries back first, unless every entry had been placed (".previous" had
// become ".vr-spent"): then it only removes them. Names are moved as the
// folder lists them (bytes). Every move is made between folders held by their
// handles (the folder, its staging folder, and each folder below them opened
// without following a link), as the worker often runs as root over a
// person's folder: a link the person puts in place of a folder on the way is
// never entered, and what would have gone into it stays where it is.
namespace tarvon::vr::restore {

// In-place staging folders are named this prefix + the run's owner part and
// hold their run's marker (VrHostRunLeftovers.h).
inline constexpr const char* kInPlaceStagingPrefix = ".vr-inplace-";
// What ".previous" becomes once every entry is placed: the old entries are
// then only the run's to remove, never to put back.
inline constexpr const char* kInPlaceSpentName = ".vr-spent";

// True when destination is a folder (not a link) whose parent this user
// cannot write to, or that is the root of a mount.
bool NeedsInPlaceReplace(const std::string& destination);

// Puts back what dead runs' in-place staging folders inside folder moved out,
// then removes those folders. What stands at a name to be put back (the dead
// run's entry, and whatever was written into it since) is never removed by
// name: what the run made and nobody changed since goes, what was written
// since stays in the folder (the newer of two files of one name in place,
// the other kept in the staging folder, which then stays). An entry whose
// folder in the person's tree is a link (or no folder) stays in the staging
// folder too, named. Errors are ignored: a leftover stays for the next run.
// Returns sentences for the restore's result naming what is kept and where.
std::vector<std::string> SweepInPlaceLeftovers(const std::string& folder);

class TInPlaceReplace {
public:
  // Sweeps dead runs' leftovers and makes the staging folder inside
  // destination (an own folder without write access gets it for the run).
  // Only the very folder seen (device, inode: as the caller's look found it)
  // is replaced. Throws EError when destination is another folder now, or
  // the staging folder cannot be made.
  TInPlaceReplace(std::string destination, std::pair<dev_t, ino_t> seen);
  // Removes the staging folder, unless entries that could not be put back
  // are kept in it; an own folder's mode is put back unless Finish ran.
  ~TInPlaceReplace();
  TInPlaceReplace(const TInPlaceReplace&) = delete;
  TInPlaceReplace& operator=(const TInPlaceReplace&) = delete;

  // What the sweeps of dead runs' leftovers had to say (SweepInPlaceLeftovers).
  const std::vector<std::string>& Notes() const { return FNotes; }
  // Where the restored copy is built (the staging folder + the target's name).
  const std::string& Staged() const { return FStaged; }
  // The staging folder's own name, which the copy must leave alone.
  std::string StagingName() const;
  // The staging folder, held from its making: every write into it goes
  // through this handle, never through what stands at its name.
  const TFolderRef& StagingFolder() const { return FStagingHeld; }
  // Where Place moved the old entries (by their names), until Finish, and
  // the very folder that is (Place made it), for a look that must not be led
  // elsewhere by a link put at the staging folder's name since.
  std::string PreviousFolder() const;
  std::pair<dev_t, ino_t> PreviousIdentity() const;
  // Replaces the destination's entries with the staged ones. Throws EError
  // ("Destination directory could not be replaced: ...") after putting every
  // moved entry back.
  void Place();
  // Removes the replaced entries (and the staging folder); call after Place
  // and carry's Again over PreviousFolder, and before the destination takes
  // the version's mode and time. Only what that look saw goes, as
  // RemoveReplacedFolder removes it (its record written first): what was
  // written into a replaced entry since (by a program working in it), and
  // what this user may not remove, stays in the staging folder, which keeps
  // its marker: the sentences for the result name it ("" when all went).
  std::string Finish(TCarryOver& carry);

private:
  struct TStep {
    std::string Name;
    bool HadOld = false;  // the old entry is in ".previous"
    bool Placed = false;  // the restored entry is at the destination
  };
  void Undo();

  std::string FDestination;
  std::string FStaging;
  std::string FStaged;
  TFolderRef FHome;         // the destination
  TFolderRef FStagingHeld;  // FStaging
  TFolderRef FStagedHeld;   // FStaged, from Place on
  TFolderRef FPrevious;     // its ".previous", from Place on
  std::vector<TStep> FSteps;
  std::vector<std::string> FNotes;
  mode_t FGrantedMode = 0;  // the destination's own mode when write access was added
  bool FGranted = false;
  bool FKeep = false;
  bool FFinished = false;
};

}  // namespace tarvon::vr::restore
