#include "tarvon3/locations/ArchiveLeftovers.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/RunMarks.h"
#include "base/SafeFileOps.h"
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

void RemoveInterruptedArchiveUpdates(const std::string& zipFileName, const timespec& changedBefore) {
  try {
    RemoveInterruptedCopies("", LinkedFileOf(ExpandFileName(zipFileName)), changedBefore, false);
  } catch (...) {
  }
}

void MarkArchiveStage(const std::string& folder) { MarkWorkFolder(folder, kArchiveStageMarkerName); }

std::string MakeArchiveStage(const std::string& folder, bool marked) {
  // Named in the run's journal until its mark is in: a kill between leaves an
  // empty folder that goes by the journal, never by its name.
  const std::string stage = MakeJournaledFolder(folder, kArchiveStagePrefix);
  MarkJournaledFolder(stage, [&] {
    if (marked) MarkArchiveStage(stage);
  });
  return stage;
}

void RemoveInterruptedArchiveStages(const std::string& folder, const timespec& changedBefore) {
  RemoveDeadRunsJournaledFiles();
  RemoveDeadRunsWorkFolders(folder, kArchiveStagePrefix, kArchiveStageMarkerName, changedBefore);
}

}  // namespace tarvon::t3
