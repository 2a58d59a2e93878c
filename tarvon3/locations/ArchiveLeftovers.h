#pragma once
#include "base/FolderHandle.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// What a killed writer of an archive leaves behind, and the sweep that
// removes it on the next start: kept apart from the writers because the
// sweep must tell our own leftovers from a person's files of the same shape
// of name, and only the markers written here can tell them apart.
// Every function may be called from any thread.
namespace tarvon::t3 {

// A new archive is written in a working folder of its own beside its
// target (kArchivePackPrefix + six random characters, marked as the run's:
// see base/RunMarks.h), as "<target's name without extension>.tmpzip",
// and renamed from there over the target; a person's file of any name
// beside the target is never written, replaced or removed.
inline constexpr const char* kArchivePackPrefix = ".tarvon-zip-pack-";
inline constexpr const char* kArchivePackMarkerName = "owner";
// The name of the new archive inside that folder.
std::string ArchiveTemporaryName(const std::string& zipFileName);
// Removes the working folders that killed writers of a new archive (a pack,
// a rebuild) left beside zipFileName: only those marked by a process that
// has ended, changed before changedBefore. Never throws.
void RemoveInterruptedArchivePacks(const std::string& zipFileName, const timespec& changedBefore);

// The name a staged extraction beside a target begins with.
inline constexpr const char* kArchiveStagePrefix = ".tarvon-zip-stage-";
// Writes the mark that makes a staging folder, just made, one of ours for
// the sweep (RemoveInterruptedArchiveStages): a file of its own in the
// folder naming this process. Throws EError when it cannot be written.
void MarkArchiveStage(const std::string& folder);
// Makes a staging folder (kArchiveStagePrefix + six random characters, 0700)
// in folder and, when marked, marks it (MarkArchiveStage); named in the run's
// journal until then, so a kill before the mark leaves nothing the sweeps
// cannot tell as the run's. Throws EError; nothing is left then.
std::string MakeArchiveStage(const std::string& folder, bool marked);
// The marker's own name inside a staging folder; an item of that name is
// never marked over.
inline constexpr const char* kArchiveStageMarkerName = ".tarvon-zip-stage-owner";

// Owns an extraction folder and removes it with what it holds when
// destroyed, unless released: a staging folder (stage) as a marked work
// folder goes (RemoveMarkedWorkFolder: never nobody's at a kill, mark or
// journal), through the folder held from when it is owned, never through a
// link put at its name; any other folder (in the private temporary folder)
// at once.
class TArchiveExtraction {
public:
  TArchiveExtraction() = default;
  // stage: path is a staging folder this run has made (MakeArchiveStage),
  // marked, or just made and still empty; held from here.
  TArchiveExtraction(std::string path, bool stage);
  ~TArchiveExtraction();
  TArchiveExtraction(TArchiveExtraction&& other) noexcept;
  TArchiveExtraction& operator=(TArchiveExtraction&& other) noexcept;
  TArchiveExtraction(const TArchiveExtraction&) = delete;
  TArchiveExtraction& operator=(const TArchiveExtraction&) = delete;

  const std::string& Path() const { return FPath; }
  std::string Release();

private:
  std::string FPath;
  bool FStage = false;
  TFolderRef FHeld;  // the stage, held
};

// Removes what a killed update of the archive (AddPathToArchive) left beside
// it: the new archive it was writing under a hidden temporary name of its own
// (TArchiveUpdate), only one that bears the mark of a run that has ended and
// changed before changedBefore. A person's file of any name beside the
// archive stays, "<archive>.<six letters>" included. The archive a link names
// is the one looked at. Never throws. Returns, as RemoveInterruptedCopies
// does, where each item a replacement of an ended run set aside is kept.
std::vector<std::string> RemoveInterruptedArchiveUpdates(const std::string& zipFileName,
                                                         const timespec& changedBefore);

// Removes the empty staging folders dead runs' journals name, and the staged
// extractions (kArchiveStagePrefix + six random characters, folders holding
// MarkArchiveStage's mark of a process that has ended) that killed copies
// out of an archive left in folder, those whose
// status changed before changedBefore. A folder of that name without the
// mark is someone's own and stays. Never throws.
void RemoveInterruptedArchiveStages(const std::string& folder, const timespec& changedBefore);

}  // namespace tarvon::t3
