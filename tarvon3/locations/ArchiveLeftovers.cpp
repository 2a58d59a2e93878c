#include "tarvon3/locations/ArchiveLeftovers.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/RunMarks.h"
#include "base/StagedCopy.h"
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
    RemoveDeadRunsWorkFolders(ExtractFileDir(LinkedFileOf(ExpandFileName(zipFileName))), kArchivePackPrefix,
                              kArchivePackMarkerName, changedBefore);
  } catch (...) {
  }
}

namespace {
bool Before(const timespec& a, const timespec& b) { return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec); }

// The start of the name of an update's mark beside archive.
std::string UpdateMarkPrefix(const std::string& archive) {
  return "." + TemporarySiblingLeaf(ExtractFileName(archive), 23, staged::FolderNameMax(ExtractFileDir(archive))) +
         ".tarvon-update-";
}
}  // namespace

std::string MarkArchiveUpdate(const std::string& zipFileName) {
  return CreateRunMarkFile(ExtractFileDir(zipFileName), UpdateMarkPrefix(zipFileName));
}

void RemoveInterruptedArchiveUpdates(const std::string& zipFileName, const timespec& changedBefore) {
  try {
    const std::string archive = LinkedFileOf(ExpandFileName(zipFileName));
    const std::string folder = ExtractFileDir(archive);
    const TFolderRef held = TFolderHandle::OpenChosen(folder);
    for (const std::string& mark : RandomlyNamedEntries(folder, UpdateMarkPrefix(archive), false, changedBefore)) {
      struct stat marked {};
      // A mark of a run still going, or a person's file of that shape of name, stays.
      if (!IsDeadRunsMark(held->Fd(), ExtractFileName(mark)) ||
          ::fstatat(held->Fd(), ExtractFileName(mark).c_str(), &marked, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      for (const std::string& leftover :
           RandomlyNamedEntries(folder, ExtractFileName(archive) + ".", false, changedBefore)) {
        struct stat st {};
        if (::lstat(leftover.c_str(), &st) == 0 && !Before(st.st_ctim, marked.st_ctim)) ::unlink(leftover.c_str());
      }
      ::unlinkat(held->Fd(), ExtractFileName(mark).c_str(), 0);
    }
  } catch (...) {
  }
}

void MarkArchiveStage(const std::string& folder) { MarkWorkFolder(folder, kArchiveStageMarkerName); }

void RemoveInterruptedArchiveStages(const std::string& folder, const timespec& changedBefore) {
  RemoveDeadRunsWorkFolders(folder, kArchiveStagePrefix, kArchiveStageMarkerName, changedBefore);
}

}  // namespace tarvon::t3
