#pragma once
// Acts on: a work folder this run made and holds (or, in a sweep, one that
// bears the mark of a run that has ended, proven through the very handle it
// is then emptied through), never through a link or another folder put at
// its name since: see RemoveMarkedWorkFolder.
//
// Working folders a run makes among a person's entries (the unpack stage
// beside a copy's target, a pack's folder beside the new archive, a
// conversion's folder beside its output, a remote transfer's stage), marked
// as the run's (RunMarks.h) so that a sweep after a kill can tell them from a
// person's folder of that shape of name. The person may rename such a folder
// and put a link (to their home, say) at its name at any moment: so a folder
// is held by its handle from its making, read and emptied through it, entry
// by entry by handle (SafeRemoveTreeAt), and removed from its parent only
// while it is still that very folder.
#include "FolderHandle.h"

#include <ctime>
#include <string>

namespace tarvon {

class TMarkedWorkFolder {
public:
  // Creates "<folder>/<prefix>XXXXXX" (mode 0700), holds it (never through a
  // link put at its name since) and marks it as this process's with a file
  // markerName in it. Throws EError with the reason (ENoSpace when the file
  // system is full); nothing is left behind then.
  TMarkedWorkFolder(const std::string& folder, const std::string& prefix, const std::string& markerName);
  // Removes the folder held with whatever it still holds
  // (RemoveMarkedWorkFolder), unless released.
  ~TMarkedWorkFolder();
  TMarkedWorkFolder(const TMarkedWorkFolder&) = delete;
  TMarkedWorkFolder& operator=(const TMarkedWorkFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // Leaves the folder and its mark to the caller.
  std::string Release();

private:
  std::string FPath;
  TFolderRef FHeld;
  std::string FMarkerName;
};

// The work folder at path that this run has just made, held by its handle:
// its parent as chosen, the folder itself never through a link; only while
// it bears this process's own mark markerName, or, without one, is still
// empty (made an instant ago). Null when something else stands there.
TFolderRef HoldOwnWorkFolder(const std::string& path, const std::string& markerName = "");

// Removes the folder held, one this run made and marked (markerName in it),
// with what it holds: its content first, each entry through the folder's
// handle (SafeRemoveTreeAt), then its mark, then the emptied folder from its
// parent, only while that very folder still stands at its path. From before
// its mark goes until it is gone the folder is named in the run's journal
// (JournalRunsFolder), so a kill at any instant leaves it marked, or empty
// and journaled, never nobody's. An item of the marker's name that is no
// mark (a folder) goes with the rest. A folder moved away from its path is
// emptied where it now is and keeps its mark; a link or a person's folder put
// at its name is never read, entered or removed. Never throws: what cannot
// be removed stays, marked, for a later sweep.
void RemoveMarkedWorkFolder(const TFolderRef& held, const std::string& markerName);

// Removes the working folders prefix + six letters or digits in folder that
// bear the mark of a run that has ended and whose status changed before
// changedBefore, with their content: each held first, proven the dead run's
// through its handle, and removed through that same handle as
// RemoveMarkedWorkFolder removes (links never followed). Never throws.
void RemoveDeadRunsWorkFolders(const std::string& folder, const std::string& prefix, const std::string& markerName,
                               const timespec& changedBefore);

}  // namespace tarvon
