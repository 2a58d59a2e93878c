#include "SafeFileOps.h"

#include "EntryMoves.h"
#include "Errors.h"
#include "FileIo.h"
#include "FolderHandle.h"
#include "StagedCopy.h"
#include "TreeFileCopier.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvon {

using namespace staged;

namespace {

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsInsideFolder(const std::string& folder, const std::string& path) {
  struct stat sf {};
  if (::stat(folder.c_str(), &sf) != 0) return false;
  const auto isFolder = [&](const struct stat& st) { return st.st_dev == sf.st_dev && st.st_ino == sf.st_ino; };
  // Climb from the deepest existing ancestor of path up to the root, by
  // the path's text...
  std::string current = ExpandFileName(path);
  std::string deepest;
  for (;;) {
    struct stat sc {};
    if (::stat(current.c_str(), &sc) == 0) {
      if (isFolder(sc)) return true;
      if (deepest.empty() && S_ISDIR(sc.st_mode)) deepest = current;
    }
    if (current == "/" || current.empty()) break;
    current = ExtractFileDir(current);
  }
  if (deepest.empty()) return false;
  // ...and by the folders that really hold it: a link on the way leads into
  // another tree, whose folders the text never names (a copy into a link to
  // its own subfolder would fill the source with copies of itself).
  TFd at(::open(deepest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (int depth = 0; at.Fd >= 0 && depth < 4096; ++depth) {
    struct stat here {}, parent {};
    if (::fstat(at.Fd, &here) != 0) return false;
    if (isFolder(here)) return true;
    TFd up(::openat(at.Fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (up.Fd < 0 || ::fstat(up.Fd, &parent) != 0) return false;
    if (parent.st_dev == here.st_dev && parent.st_ino == here.st_ino) return false;  // the root
    std::swap(at.Fd, up.Fd);
  }
  return false;
}

std::string FirstFolderThatIsNoFolder(const std::string& root, const std::string& path) {
  const std::string top = ExpandFileName(root);
  const std::string item = ExpandFileName(path);
  const std::string prefix = top == "/" ? "/" : top + "/";
  if (item.size() <= prefix.size() || item.compare(0, prefix.size(), prefix) != 0)
    throw EError(item + " does not lie inside " + top + ".");
  for (std::size_t slash = item.find('/', prefix.size()); slash != std::string::npos;
       slash = item.find('/', slash + 1)) {
    const std::string folder = item.substr(0, slash);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      if (errno == ENOENT) return "";  // nothing below it is there either
      throw EError("Cannot look at " + folder + ": " + Reason());
    }
    if (!S_ISDIR(st.st_mode)) return folder;
  }
  return "";
}

void SafeCopyFile(const std::string& source, const std::string& target, bool overwrite, bool flush) {
  TStagedCopy staged = StageCopy(source, target, overwrite, false);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

void SafeCopyFileInPlaceOf(const std::string& source, const std::string& target, const TItemIdentity& chosen,
                           bool flush) {
  TStagedCopy staged = StageCopy(source, target, true, false, false, false, &chosen);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

void SafeCopyFileAt(const std::string& source, const TEntryAt& target, bool overwrite, bool flush,
                    const TItemIdentity* chosen) {
  TStagedCopy staged = StageCopyAt({nullptr, source, true}, target, overwrite, false, false, false, chosen);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

void SafeCopySteadyFile(const std::string& source, const std::string& target, bool flush) {
  TStagedCopy staged = StageCopy(source, target, true, true);
  CloseStaged(staged, !flush);
  NameStaged(staged);
}

TCopiedFileStamp CopyFileIntoStagingAt(const TSourceAt& source, const TEntryAt& target, bool steady) {
  TStagedCopy staged = StageCopyAt(source, target, false, steady, true);
  CloseStaged(staged, true);
  return {staged.Mode, staged.Modified};
}

void FlushFileSystemOf(const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Fd < 0 || ::syncfs(fd.Fd) != 0) throw EError("Cannot write " + path + ": " + Reason());
}

TTreeCopyResult& TTreeCopyResult::operator+=(const TTreeCopyResult& other) {
  LinkedFoldersLeftOut += other.LinkedFoldersLeftOut;
  LinksLeftOut += other.LinksLeftOut;
  for (const std::string& named : other.LinksLeftOutNamed)
    if (LinksLeftOutNamed.size() < kNamedLinks) LinksLeftOutNamed.push_back(named);
  EntriesLeftOut += other.EntriesLeftOut;
  for (const std::string& named : other.EntriesLeftOutNamed)
    if (EntriesLeftOutNamed.size() < kNamedLinks) EntriesLeftOutNamed.push_back(named);
  EntriesRefused += other.EntriesRefused;
  for (const std::string& named : other.EntriesRefusedNamed)
    if (EntriesRefusedNamed.size() < kNamedLinks) EntriesRefusedNamed.push_back(named);
  Skipped += other.Skipped;
  AttributesNotKept += other.AttributesNotKept;
  if (AttributesNotKeptOn.empty()) AttributesNotKeptOn = other.AttributesNotKeptOn;
  return *this;
}

void TTreeCopyResult::LeaveOutLink(const std::string& path) {
  ++LinksLeftOut;
  if (LinksLeftOutNamed.size() < kNamedLinks) LinksLeftOutNamed.push_back(path);
}

void TTreeCopyResult::LeaveOutEntry(const std::string& name) {
  ++EntriesLeftOut;
  if (EntriesLeftOutNamed.size() < kNamedLinks) EntriesLeftOutNamed.push_back(name);
}

void TTreeCopyResult::RefuseEntry(const std::string& name) {
  ++EntriesRefused;
  if (EntriesRefusedNamed.size() < kNamedLinks) EntriesRefusedNamed.push_back(name);
}

namespace {
// Makes to a hard link of first, a file this copy made. Where no link can be
// made (another file system below the target, a file system without them),
// to becomes a copy of first instead. unchangedSince: to lies in a folder
// merged into, and what stands there goes only as it was then, as the first
// name's did.
void LinkCopiedFile(const TEntryAt& first, const TEntryAt& to, const TCopyTargetRules& rules,
                    const std::optional<std::int64_t>& unchangedSince) {
  const int from = first.Folder->Fd(), at = to.Folder->Fd();
  if (::linkat(from, first.Name.c_str(), at, to.Name.c_str(), 0) == 0) return;
  if (errno == EEXIST) {
    struct stat a {}, b {};
    if (::fstatat(from, first.Name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(at, to.Name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return;
    if (!rules.Replace) throw ETargetExists(to.Path());
    if (S_ISDIR(b.st_mode)) throw EError("Cannot replace the folder " + to.Path() + " with a file.");
    // Under a temporary name beside the target first, then in place of the
    // item found there, as every replacement goes. Its stamps are looked at
    // after it was found: a change in between is seen there, one after it
    // when the link takes its place.
    const TItemIdentity found = ItemIdentityAt(at, to.Name);
    if (unchangedSince) RequireUnchangedSinceAt(to, *unchangedSince);
    std::string temporary;
    TFd reserved(MakePartAt(to, temporary));
    ::unlinkat(at, temporary.c_str(), 0);
    if (::linkat(from, first.Name.c_str(), at, temporary.c_str(), 0) != 0)
      throw EError("Cannot create " + to.Path() + ": " + Reason());
    std::string why;
    try {
      why = PublishInPlaceOf(*to.Folder, temporary, to.Name, found);
    } catch (...) {
      ::unlinkat(at, temporary.c_str(), 0);
      throw;
    }
    if (why.empty()) return;
    ::unlinkat(at, temporary.c_str(), 0);
    throw EOverwriteTargetChanged(to.Path(), why);
  }
  if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
    throw EError("Cannot create " + to.Path() + ": " + Reason());
  TStagedCopy staged = StageCopyAt({first.Folder, first.Name, false}, to, rules.Replace, false, false, false, nullptr,
                                   unchangedSince ? &*unchangedSince : nullptr);
  CloseStaged(staged, true);
  NameStaged(staged);
}
}  // namespace

namespace {

// A folder a copy made, in its parent: taken back, only while it is that
// very folder and empty, when a move's copy fails.
struct TMadeFolder {
  TFolderRef Parent;
  std::string Name;
  std::pair<dev_t, ino_t> Identity;
};

TTreeCopyResult CopyTreeOnce(const std::string& source, const std::string& target, const TTreeCopyProgress& progress,
                             std::vector<TMadeFolder>& made);

}  // namespace

TTreeCopyResult SafeCopyTree(const std::string& source, const std::string& target, const TTreeCopyProgress& progress) {
  std::vector<TMadeFolder> made;
  try {
    return CopyTreeOnce(source, target, progress, made);
  } catch (...) {
    // Deepest first, once the copy's own temporaries are gone.
    if (progress.ForMove)
      for (auto it = made.rbegin(); it != made.rend(); ++it)
        RemoveIfStillAt(it->Parent->Fd(), it->Name, it->Identity.first, it->Identity.second);
    throw;
  }
}

namespace {

// The entries of a folder merged into that a copy left as they are, as
// they changed after the person chose (paths): the item fails naming them,
// once everything else has arrived.
void ThrowIfLeftChanged(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (paths.size() == 1) throw EOverwriteTargetChanged(paths.front(), "it changed");
  constexpr std::size_t kNamed = 5;
  const std::size_t more = paths.size() - 1;
  std::string text = "\"" + ShownItemName(paths.front()) + "\" and " + std::to_string(more) +
                     (more == 1 ? " more item" : " more items") +
                     " changed after you chose to overwrite them; they were left as they are: ";
  for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) text += (i == 0 ? "" : ", ") + paths[i];
  if (paths.size() > kNamed) text += " and " + std::to_string(paths.size() - kNamed) + " more";
  throw EError(text);
}

TTreeCopyResult CopyTreeOnce(const std::string& source, const std::string& target, const TTreeCopyProgress& progress,
                             std::vector<TMadeFolder>& made) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EError("Cannot open folder " + source + ".");
  if (IsInsideFolder(source, target))
    throw EError("Cannot copy a folder into itself: " + source + " -> " + target);
  const TCopyTargetRules& rules = progress.Target;
  // A folder the person chose to merge into: what it holds is replaced only
  // as it was when they chose.
  std::optional<std::int64_t> unchangedSince;
  if (rules.Replace && rules.Chosen.Type == TItemIdentity::TType::Folder) unchangedSince = rules.ChosenAtNs;
  TCopyBatch batch(progress.OnFile, progress.Durable);
  // A copy goes on past what changed there since, leaving it as it is, and
  // names it once the rest has arrived; a move fails there and keeps its
  // source whole.
  std::vector<std::string> linksChanged;
  TTreeFileCopier copier(batch, !progress.ForMove, rules.Replace, unchangedSince, !progress.ForMove);
  TTreeCopyWalk walk;
  walk.FinishExistingFolders = progress.FinishExistingFolders;
  walk.ReplaceLinks = rules.Replace;
  walk.KeepEarlierLinks = rules.KeepEarlierCopies;
  // A folder that was free when the copy was planned and is taken now is
  // someone else's (perhaps a link to elsewhere): never merged into.
  walk.RootMayExist = rules.Replace || rules.KeepEarlierCopies;
  if (rules.Replace && rules.Chosen.Type == TItemIdentity::TType::Folder)
    walk.TargetIdentity = std::pair<dev_t, ino_t>{rules.Chosen.Device, rules.Chosen.Inode};
  walk.Links = progress.Links;
  walk.UnchangedSince = unchangedSince;
  if (!progress.ForMove) walk.OnTargetChanged = [&](const std::string& path) { linksChanged.push_back(path); };
  walk.SpecialsFail = progress.ForMove;
  walk.SkipVanished = !progress.ForMove;
  walk.TargetRoot = progress.TargetRoot;
  if (progress.ForMove)
    walk.OnFolderMade = [&](const TFolderRef& parent, const std::string& name, const TFolderRef& folder) {
      made.push_back({parent, name, folder->Identity()});
    };
  walk.Cancelled = [&] {
    if (!progress.Cancelled || !progress.Cancelled()) return false;
    // What was copied before the cancel stays.
    copier.StopAndFinish();
    batch.Flush();
    return true;
  };
  // Hard links: the first name of a file is copied, the others become links
  // to that copy once it has its name.
  std::map<std::pair<dev_t, ino_t>, TEntryAt> firstCopies;
  std::vector<std::pair<TEntryAt, TEntryAt>> links;
  walk.OnFileAt = [&](const TSourceAt& from, const TEntryAt& to, const std::string&, bool newFolder) {
    if (progress.KeepHardLinks) {
      struct stat file {};
      if (::fstatat(from.Folder->Fd(), from.Name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode) &&
          file.st_nlink > 1) {
        const auto [first, isFirst] = firstCopies.emplace(StatIdentity(file), to);
        if (!isFirst) {
          links.emplace_back(first->second, to);
          return;
        }
      }
    }
    // What a killed run of the task copied whole stays, in a folder merged into too.
    if (!newFolder && (!rules.Replace || unchangedSince) && rules.KeepEarlierCopies && IsEarlierCopyAt(from, to)) return;
    copier.Add(from, to, newFolder);
  };
  TTreeCopyWalkResult walked;
  try {
    walked = WalkTreeForCopy(source, target, walk);
  } catch (const EError&) {
    // The files met before the walk failed are copied as they would have
    // been one by one, and one of them that fails is the failure to report.
    copier.Finish();
    throw;
  }
  copier.Finish();
  batch.Flush();
  for (const auto& [first, to] : links) LinkCopiedFile(first, to, rules, unchangedSince);
  if (!links.empty() && progress.Durable) FlushFileSystemOf(target);
  // A folder whose attributes the target could not take fails the copy, so
  // a move keeps its source.
  if (const std::string failure = FinishCopiedFolders(walked.Folders); !failure.empty()) throw EError(failure);
  std::vector<std::string> changed = copier.LeftChanged();
  changed.insert(changed.end(), linksChanged.begin(), linksChanged.end());
  ThrowIfLeftChanged(changed);
  TTreeCopyResult result;
  result.LinkedFoldersLeftOut = walked.LinkedFoldersLeftOut;
  result.LinksLeftOut = walked.LinksLeftOut;
  result.Skipped = walked.Skipped;
  return result;
}

}  // namespace

}  // namespace tarvon
