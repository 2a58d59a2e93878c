#include "MarkedWorkFolders.h"

#include "EntryMoves.h"
#include "Errors.h"
#include "FileIo.h"
#include "FolderEntries.h"
#include "RunMarks.h"
#include "RunSteps.h"
#include "SafeFileOps.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvon {

namespace {

// The folder that holds path, as chosen ("." for a bare name).
TFolderRef ParentOf(const std::string& path) {
  const std::string parent = ExtractFileDir(path);
  return TFolderHandle::OpenChosen(parent.empty() ? "." : parent);
}

void RemoveHeld(const TFolderRef& held, const std::string& markerName) {
  TTreeRemoveProgress progress;
  // An extraction gives its folders the modes the archive stored.
  progress.GrantOwnerAccess = true;
  const std::vector<TFolderEntry> entries = ReadFolderEntriesAt(held->Fd(), held->Path());
  RunStep("work folder: read");
  for (const TFolderEntry& entry : entries)
    if (entry.Name != markerName) SafeRemoveTreeAt(held, entry.Name, progress);
  RunStep("work folder: emptied");
  // Moved away from its name (and something else perhaps put there):
  // emptied, it keeps its mark where it now is, still the run's by its looks.
  if (!held->StandsAtItsPath()) return;
  // Once its mark goes the folder is nobody's by its looks: the journal
  // names it (by device, inode and birth time) until it is gone, and the
  // sweep removes it only while it is that folder and empty.
  const std::string& path = held->Path();
  const bool journaled = JournalRunsFolder(path, held->Identity());
  SafeRemoveTreeAt(held, markerName, progress);
  RunStep("work folder: unmarked");
  const auto [device, inode] = held->Identity();
  if (RemoveIfStillAt(ParentOf(path)->Fd(), ExtractFileName(path), device, inode) || errno == ENOENT ||
      errno == ESTALE)
    if (journaled) StrikeRunsFolder(path);
}

}  // namespace

TFolderRef HoldOwnWorkFolder(const std::string& path, const std::string& markerName) {
  try {
    const TFolderRef held = ParentOf(path)->Child(ExtractFileName(path));
    // Another's folder put at its name holds what is theirs (or their mark):
    // never held as the run's, so nothing of it is ever removed.
    if (markerName.empty() ? !ReadFolderEntriesAt(held->Fd(), held->Path()).empty()
                           : !IsOwnRunsMark(held->Fd(), markerName))
      return nullptr;
    return held;
  } catch (const std::exception&) {
    return nullptr;
  }
}

TMarkedWorkFolder::TMarkedWorkFolder(const std::string& folder, const std::string& prefix,
                                     const std::string& markerName) {
  // Named in the run's journal until its mark is in: a kill between leaves
  // an empty folder that goes by the journal. Held from here on: the mark
  // goes into the folder made, and everything later acts in it.
  const std::string path = MakeJournaledFolder(folder, prefix);
  MarkJournaledFolder(path, [&] {
    FHeld = HoldOwnWorkFolder(path);
    if (!FHeld)
      throw EError("Cannot write " + JoinPath(path, markerName) + ": the folder was replaced since it was made");
    MarkWorkFolder(FHeld, markerName);
  });
  FPath = path;
  FMarkerName = markerName;
}

TMarkedWorkFolder::~TMarkedWorkFolder() {
  if (FHeld) RemoveMarkedWorkFolder(FHeld, FMarkerName);
}

std::string TMarkedWorkFolder::Release() {
  FHeld.reset();
  return std::exchange(FPath, std::string());
}

void RemoveMarkedWorkFolder(const TFolderRef& held, const std::string& markerName) {
  try {
    RemoveHeld(held, markerName);
  } catch (...) {
    // What is left keeps its mark, for a later sweep.
  }
}

void RemoveDeadRunsWorkFolders(const std::string& folder, const std::string& prefix, const std::string& markerName,
                               const timespec& changedBefore) {
  try {
    const TFolderRef parent = TFolderHandle::OpenChosen(folder);
    for (const std::string& candidate : RandomlyNamedEntries(folder, prefix, true, changedBefore)) {
      try {
        // Proven the dead run's through the very handle it is emptied
        // through: a link or a person's folder put at its name since the
        // listing is never read as the run's, nor removed.
        const TFolderRef held = parent->Child(ExtractFileName(candidate));
        struct stat st {};
        if (::fstat(held->Fd(), &st) != 0 ||
            !(st.st_ctim.tv_sec < changedBefore.tv_sec ||
              (st.st_ctim.tv_sec == changedBefore.tv_sec && st.st_ctim.tv_nsec < changedBefore.tv_nsec)) ||
            !IsDeadRunsMark(held->Fd(), markerName))
          continue;
        RemoveHeld(held, markerName);
      } catch (const std::exception&) {
        // Left for a later sweep.
      }
    }
  } catch (...) {
  }
}

}  // namespace tarvon
