#include "tarvon3/locations/ArchiveLeftovers.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/MarkedWorkFolders.h"
#include "base/RunMarks.h"
#include "base/SafeFileOps.h"
#include "base/TempFiles.h"
#include "base/TemporarySibling.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

std::string ArchiveTemporaryName(const std::string& path) {
  const std::string name = ExtractFileName(path);
  const std::string ext = ExtractFileExt(path);
  const std::string stem = ext.empty() || ext == name ? name : name.substr(0, name.size() - ext.size());
  return TemporarySiblingLeaf(stem, 7, 255) + ".tmpzip";
}

void RemoveInterruptedArchivePacks(const std::string& zipFileName, const timespec& changedBefore) {
  try {
    // One a kill left before its mark was in is named in its run's journal.
    RemoveDeadRunsJournaledFiles();
    RemoveDeadRunsWorkFolders(ExtractFileDir(LinkedFileOf(ExpandFileName(zipFileName))), kArchivePackPrefix,
                              kArchivePackMarkerName, changedBefore);
  } catch (...) {
  }
}

std::vector<std::string> RemoveInterruptedArchiveUpdates(const std::string& zipFileName,
                                                         const timespec& changedBefore) {
  try {
    return RemoveInterruptedCopies("", LinkedFileOf(ExpandFileName(zipFileName)), changedBefore, false);
  } catch (...) {
    return {};
  }
}

void MarkArchiveStage(const std::string& folder) { MarkWorkFolder(folder, kArchiveStageMarkerName); }

std::string MakeArchiveStage(const std::string& folder, bool marked) {
  // Named in the run's journal until its mark is in: a kill between leaves an
  // empty folder that goes by the journal, never by its name. The mark goes
  // into the folder made, never through a link put at its name since.
  const std::string stage = MakeJournaledFolder(folder, kArchiveStagePrefix);
  MarkJournaledFolder(stage, [&] {
    const TFolderRef held = HoldOwnWorkFolder(stage);
    if (!held)
      throw EError("Cannot write " + JoinPath(stage, kArchiveStageMarkerName) +
                   ": the folder was replaced since it was made");
    if (marked) MarkWorkFolder(held, kArchiveStageMarkerName);
  });
  return stage;
}

TArchiveExtraction::TArchiveExtraction(std::string path, bool stage) : FPath(std::move(path)), FStage(stage) {
  // This run's stage: its own mark, or (left unmarked for an entry of the
  // marker's name) still empty, just made.
  if (FStage) FHeld = HoldOwnWorkFolder(FPath, kArchiveStageMarkerName);
  if (FStage && !FHeld) FHeld = HoldOwnWorkFolder(FPath);
}

TArchiveExtraction::~TArchiveExtraction() {
  if (FPath.empty()) return;
  // A stage among a person's entries goes through the folder held since
  // it was made; one that could not be held stays, marked, for a sweep.
  if (FStage) {
    if (FHeld) RemoveMarkedWorkFolder(FHeld, kArchiveStageMarkerName);
  } else {
    TTempPath removed(FPath);
  }
}

TArchiveExtraction::TArchiveExtraction(TArchiveExtraction&& other) noexcept
    : FPath(std::move(other.FPath)), FStage(other.FStage), FHeld(std::move(other.FHeld)) {
  other.FPath.clear();
}

TArchiveExtraction& TArchiveExtraction::operator=(TArchiveExtraction&& other) noexcept {
  if (this != &other) {
    TArchiveExtraction old(std::move(*this));
    FPath = std::move(other.FPath);
    FStage = other.FStage;
    FHeld = std::move(other.FHeld);
    other.FPath.clear();
  }
  return *this;
}

std::string TArchiveExtraction::Release() {
  FHeld.reset();
  std::string path = std::move(FPath);
  FPath.clear();
  return path;
}

void RemoveInterruptedArchiveStages(const std::string& folder, const timespec& changedBefore) {
  RemoveDeadRunsJournaledFiles();
  RemoveDeadRunsWorkFolders(folder, kArchiveStagePrefix, kArchiveStageMarkerName, changedBefore);
}

}  // namespace tarvon::t3
