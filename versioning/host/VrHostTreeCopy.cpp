/*
 * Turns copy requests into work for one shared queue. A single file is queued directly, while a
 * folder is walked on the calling thread, which queues files as it meets them and records links
 * and created folders in members. These records build up over calls, and Finish hands back only
 * the queue's files.
 */
#include "VrHostTreeCopy.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/SafeFileOps.h"

#include <sys/stat.h>

namespace tarvon::vr {

// On failure identity keeps its earlier value, so the result must be checked first.
bool VrFolderIdentityOf(const std::string& path, TVrFolderIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity = {st.st_dev, st.st_ino};
  return true;
}

// FQueue must read FOptions, not options, which has been moved from by then; FOptions is declared
// first and so is ready.
TVrHostTreeCopy::TVrHostTreeCopy(TVrTreeCopyOptions options)
    : FOptions(std::move(options)), FQueue(0, FOptions.LiveSources, FOptions.Durable) {
  // A value of false still builds the rules; only an absent value leaves FRules empty.
  if (FOptions.CaptureRespectGitIgnore) FRules.emplace(*FOptions.CaptureRespectGitIgnore);
}

void TVrHostTreeCopy::CopyFile(const std::string& source, const std::string& target, const std::string& tag) {
  // A bare target such as "a.txt" has no folder part, so it goes to the current folder.
  const std::string folder = ExtractFileDir(target).empty() ? "." : ExtractFileDir(target);
  FQueue.Add({nullptr, source, true},
             {FOptions.TargetRoot ? OpenFolderBelow(FOptions.TargetRoot, folder, false) : TFolderHandle::OpenChosen(folder),
              ExtractFileName(target)},
             tag);
}

void TVrHostTreeCopy::CopyFolder(const std::string& source, const std::string& target, const std::string& tag,
                                 std::optional<TVrFolderIdentity> identity) {
  TTreeCopyWalk walk;
  walk.SourceIdentity = identity;
  walk.SkipVanished = FOptions.LiveSources;
  walk.Links = TTreeCopyWalk::TLinks::tlKeep;
  walk.ExcludedFolders = FOptions.ExcludedFolders;
  walk.TargetRoot = FOptions.TargetRoot;
  walk.Excluded = [&](const std::string& path) {
    return (FRules && FRules->ShouldExcludePath(source, path)) || (FOptions.LeftOut && FOptions.LeftOut(path));
  };
  // Each file is read in the folder the walk opened, not by its path again.
  walk.OnFileAt = [&](const TSourceAt& from, const TEntryAt& to, const std::string& relative, bool) {
    // Tag "1" with relative "d0/f1.txt" gives "1/d0/f1.txt".
    FQueue.Add(from, to, tag + "/" + relative);
  };
  walk.OnLinkMade = [&](const TEntryAt& made, const struct stat& info, const std::string& relative) {
    TCopiedLink link{tag + "/" + relative, "", info.st_mtim};
    if (!ReadLinkAt(made.Folder->Fd(), made.Name, link.Text))
      throw EError("Cannot read the link " + made.Path() + ": " + Reason());
    FLinks.push_back(std::move(link));
  };
  TTreeCopyWalkResult walked = WalkTreeForCopy(source, target, walk);
  // Reached only if the walk did not throw; links recorded before a throw stay in FLinks.
  FFolders.insert(FFolders.end(), walked.Folders.begin(), walked.Folders.end());
}

std::vector<TVrCopiedFile> TVrHostTreeCopy::Finish() { return FQueue.Finish(); }

}  // namespace tarvon::vr
