#include "TreeCopyWalk.h"

#include "Errors.h"
#include "FileIo.h"
#include "FolderHandle.h"
#include "FileTimes.h"
#include "StagedCopy.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvon {

using namespace staged;

namespace {

bool Contains(const std::vector<std::pair<dev_t, ino_t>>& list, const std::pair<dev_t, ino_t>& identity) {
  return std::find(list.begin(), list.end(), identity) != list.end();
}

// The mode a copied folder is created with: never more open to others
// than the source while the copy fills it, and writable by its owner until
// FinishCopiedFolders gives it the exact mode.
mode_t FillingMode(mode_t mode) { return (mode & 0777) | S_IRWXU; }

struct TWalkState {
  std::vector<std::pair<dev_t, ino_t>> Path;  // the folders from the walk's source down to here
  std::set<std::pair<dev_t, ino_t>> Linked;   // the folders entered through a link so far
  TFolderRef Root;                            // the walk's target folder
  TTreeCopyWalkResult Result;
};

std::vector<std::pair<std::string, unsigned char>> ListFolder(const TFolderHandle& folder) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  const int fd = ::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    if (fd >= 0) ::close(fd);
    throw EError("Cannot open folder " + folder.Path() + ": " + Reason());
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(std::move(name), entry->d_type);
  }
  ::closedir(dir);
  return entries;
}

// Copies the folder source (whose attributes sourceInfo holds) into target,
// both held; created: the walk made target.
void WalkLevel(const TFolderRef& source, const TFolderRef& target, const std::string& relative,
               const struct stat& sourceInfo, bool created, const TTreeCopyWalk& options, TWalkState& state) {
  using TLinks = TTreeCopyWalk::TLinks;
  if (created || options.FinishExistingFolders) {
    std::string unread;
    TAttributes attributes = CarriedAttributes(source->Fd(), &unread);
    if (!unread.empty()) throw EError("Cannot copy the folder " + source->Path() + ": " + unread + ".");
    state.Result.Folders.push_back({target->Path(), sourceInfo.st_mode & 07777, sourceInfo.st_atim,
                                    sourceInfo.st_mtim, state.Root, relative, std::move(attributes),
                                    sourceInfo.st_uid, sourceInfo.st_gid});
  }
  state.Path.push_back(StatIdentity(sourceInfo));
  const auto entries = ListFolder(*source);
  const int from = source->Fd();
  for (const auto& [name, type] : entries) {
    if (options.Cancelled && options.Cancelled()) throw EError("Operation cancelled.");
    if (options.Excluded && options.Excluded(source->PathOf(name))) continue;
    const std::string below = relative.empty() ? name : relative + "/" + name;
    const bool follow = options.Links == TLinks::tlFollow;
    const auto onFile = [&] {
      if (options.OnFileAt) options.OnFileAt({source, name, follow}, {target, name}, below, created);
      else if (options.OnFile) options.OnFile(source->PathOf(name), target->PathOf(name), below, created);
    };
    // The listing's type spares a stat for the plain files that most trees are made of.
    if (type == DT_REG) {
      onFile();
      continue;
    }
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && options.SkipVanished) continue;
      throw EError("Cannot read " + source->PathOf(name) + ": " + Reason());
    }
    bool linked = false;
    if (S_ISLNK(st.st_mode)) {
      if (options.Links == TLinks::tlKeep) {
        // In a folder merged into, what stands under the name goes only as
        // it was when the person chose, and only that very item; a killed
        // run's own link of the same text stays (MakeLinkAt).
        TItemIdentity found;
        std::string text, there;
        try {
          if (options.UnchangedSince && !created && (found = ItemIdentityAt(target->Fd(), name)).Exists() &&
              !(options.KeepEarlierLinks && ReadLinkAt(from, name, text) && ReadLinkAt(target->Fd(), name, there) &&
                text == there))
            RequireUnchangedSinceAt({target, name}, *options.UnchangedSince);
          CopyLinkAt({source, name}, {target, name}, options.ReplaceLinks, options.KeepEarlierLinks,
                     found.Exists() ? &found : nullptr);
        } catch (const EOverwriteTargetChanged& changed) {
          if (!options.UnchangedSince || !options.OnTargetChanged) throw;
          options.OnTargetChanged(changed.Path);
          continue;
        }
        if (options.OnLinkMade) options.OnLinkMade({target, name}, st, below);
        continue;
      }
      if (options.Links == TLinks::tlSkip) {
        ++state.Result.LinksLeftOut;
        continue;
      }
      if (::fstatat(from, name.c_str(), &st, 0) != 0) {
        ++state.Result.Skipped.DanglingLinks;
        continue;
      }
      linked = true;
    }
    if (S_ISDIR(st.st_mode)) {
      // The copy itself, where the target lies inside the source (reached
      // through a link): entering it would copy the copy without end.
      if (Contains(options.ExcludedFolders, StatIdentity(st)) || StatIdentity(st) == state.Root->Identity()) continue;
      // A linked folder is entered once per walk: links that lead to it again
      // (a loop, or a second route) would copy it again and again, doubling
      // with every level of such links.
      if (Contains(state.Path, StatIdentity(st)) || (linked && state.Linked.count(StatIdentity(st)) > 0)) {
        if (linked) ++state.Result.LinkedFoldersLeftOut;
        continue;
      }
      if (linked) state.Linked.insert(StatIdentity(st));
      TFolderRef sourceChild;
      try {
        sourceChild = linked ? source->FollowedChild(name) : source->Child(name);
      } catch (const EError&) {
        struct stat gone {};
        if (options.SkipVanished && ::fstatat(from, name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
          continue;
        throw;
      }
      bool made = false;
      TFolderRef targetChild = target->MakeChild(name, FillingMode(st.st_mode), &made);
      if (made && options.OnFolderMade) options.OnFolderMade(target, name, targetChild);
      WalkLevel(sourceChild, targetChild, below, st, made, options, state);
    } else if (S_ISREG(st.st_mode)) {
      onFile();
    } else if (options.SpecialsFail) {
      throw EError("Cannot copy the special file " + source->PathOf(name) + ".");
    } else {
      state.Result.Skipped.Count(st.st_mode);
    }
  }
  state.Path.pop_back();
}

}  // namespace

TSkippedEntries& TSkippedEntries::operator+=(const TSkippedEntries& other) {
  DanglingLinks += other.DanglingLinks;
  Fifos += other.Fifos;
  Sockets += other.Sockets;
  Devices += other.Devices;
  return *this;
}

void TSkippedEntries::Count(mode_t mode) {
  if (S_ISFIFO(mode)) ++Fifos;
  else if (S_ISSOCK(mode)) ++Sockets;
  else if (S_ISCHR(mode) || S_ISBLK(mode)) ++Devices;
}

bool IsEarlierCopy(const std::string& source, const std::string& target) {
  const std::string folder = ExtractFileDir(target);
  try {
    return IsEarlierCopyAt({nullptr, source, true},
                           {TFolderHandle::OpenChosen(folder.empty() ? "." : folder), ExtractFileName(target)});
  } catch (const EError&) {
    return false;  // no folder there, so no copy either
  }
}

bool IsEarlierCopyAt(const TSourceAt& source, const TEntryAt& target) {
  struct stat from {}, to {};
  if (::fstatat(target.Folder->Fd(), target.Name.c_str(), &to, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(to.st_mode) ||
      ::fstatat(source.Folder ? source.Folder->Fd() : AT_FDCWD, source.Name.c_str(), &from,
                source.Follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0 ||
      from.st_size != to.st_size)
    return false;
  // The copy was given the source's time; the target's file system keeps it
  // as finely as it can (whole seconds, FAT's two).
  timespec born {};
  const bool hasBirth = BirthTimeAt(target.Folder->Fd(), target.Name, born);
  return KeepsTimeAs(TimeKeepingOf(target.Folder->Fd(), hasBirth), to.st_mtim, from.st_mtim);
}

TTreeCopyWalkResult WalkTreeForCopy(const std::string& source, const std::string& target, const TTreeCopyWalk& walk) {
  struct stat st {};
  const bool vanished = ::stat(source.c_str(), &st) != 0;
  if (vanished && (errno != ENOENT || !walk.SkipVanished))
    throw EError("Cannot open folder " + source + ": " + Reason());
  // The target's folder is the one the person chose, or lies below it.
  const std::string path = StripTrailingSlash(target);
  const std::string parent = ExtractFileDir(path).empty() ? "." : ExtractFileDir(path);
  // The target may be TargetRoot itself (a run's own folder it holds, which
  // others may rename and replace by a link): the copy goes into that very
  // folder, never by its name.
  const bool intoRoot = walk.TargetRoot && path == StripTrailingSlash(walk.TargetRoot->Path());
  TFolderRef folder;
  if (intoRoot) {
    if (!walk.RootMayExist) throw ETargetExists(path);
  } else if (walk.TargetRoot) {
    folder = OpenFolderBelow(walk.TargetRoot, parent, true);
  } else {
    if (!ForceDirectories(parent)) throw EError("Cannot create folder " + parent + ": " + Reason());
    folder = TFolderHandle::OpenChosen(parent);
  }
  const std::string leaf = ExtractFileName(path);
  if (vanished) {  // an empty copy
    if (folder) folder->MakeChild(leaf, 0755);
    return {};
  }
  TFolderRef from = walk.SourceIdentity ? TFolderHandle::OpenSame(source, *walk.SourceIdentity)
                                        : TFolderHandle::OpenChosen(source);
  if (walk.SourceIdentity && ::fstat(from->Fd(), &st) != 0)
    throw EError("Cannot open folder " + source + ": " + Reason());
  bool made = false;
  TFolderRef to;
  if (intoRoot) {
    to = walk.TargetRoot;
    if (walk.TargetIdentity && to->Identity() != *walk.TargetIdentity)
      throw EOverwriteTargetChanged(path, "another item took its name");
  } else if (walk.TargetIdentity) {
    // Only the folder the person chose: one put under its name since (a
    // folder moved away and another made) is someone else's.
    TItemIdentity chosen;
    chosen.Type = TItemIdentity::TType::Folder;
    std::tie(chosen.Device, chosen.Inode) = *walk.TargetIdentity;
    TItemIdentity now = ItemIdentityAt(folder->Fd(), leaf);
    if (now.Type == chosen.Type && now.Device == chosen.Device && now.Inode == chosen.Inode) {
      to = folder->Child(leaf);
      now = ItemIdentityAt(folder->Fd(), leaf);
    }
    if (!to || to->Identity() != *walk.TargetIdentity) throw EOverwriteTargetChanged(path, IdentityChange(chosen, now));
  } else if (walk.RootMayExist) {
    to = folder->MakeChild(leaf, FillingMode(st.st_mode), &made);
  } else {
    if (::mkdirat(folder->Fd(), leaf.c_str(), FillingMode(st.st_mode)) != 0) {
      if (errno == EEXIST) throw ETargetExists(path);
      throw EError("Cannot create folder " + path + ": " + Reason());
    }
    made = true;
    to = folder->Child(leaf);
  }
  if (made && walk.OnFolderMade) walk.OnFolderMade(folder, leaf, to);
  TWalkState state;
  state.Root = to;
  WalkLevel(from, to, "", st, made, walk, state);
  return std::move(state.Result);
}

std::string FinishCopiedFolders(const std::vector<TCopiedFolder>& folders) {
  std::string failure;
  const auto put = [&](int fd, const TCopiedFolder& folder) {
    const std::string why = PutAttributes(fd, folder.Attributes);
    if (!why.empty() && failure.empty()) failure = "Cannot copy the folder " + folder.Target + ": " + why + ".";
  };
  // The folders from a walk's root down to the last one finished, reused
  // by its siblings and parents.
  std::vector<std::pair<std::string, TFolderRef>> chain;
  const TFolderHandle* chainRoot = nullptr;
  // Deepest first: a folder's own times are set after nothing changes in it any more.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const timespec times[2] = {it->Accessed, it->Modified};
    if (!it->Root) {
      // Never through a link: one swapped in since the walk leads elsewhere.
      struct stat st {};
      if (::lstat(it->Target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      const TFd folder(::open(it->Target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (folder.Fd >= 0) {
        if (it->Owner != static_cast<uid_t>(-1)) KeepOwner(folder.Fd, it->Owner, it->Group);
        put(folder.Fd, *it);
      }
      ::fchmodat(AT_FDCWD, it->Target.c_str(), it->Mode, AT_SYMLINK_NOFOLLOW);
      ::utimensat(AT_FDCWD, it->Target.c_str(), times, AT_SYMLINK_NOFOLLOW);
      continue;
    }
    if (chainRoot != it->Root.get()) {
      chain.assign(1, {"", it->Root});
      chainRoot = it->Root.get();
    }
    // Keep the part of the chain that leads to this folder, then open the rest.
    while (chain.size() > 1) {
      const std::string& known = chain.back().first;
      if (it->Relative.size() >= known.size() && it->Relative.compare(0, known.size(), known) == 0 &&
          (it->Relative.size() == known.size() || it->Relative[known.size()] == '/'))
        break;
      chain.pop_back();
    }
    try {
      while (chain.back().first.size() < it->Relative.size()) {
        const std::string& known = chain.back().first;
        const std::size_t begin = known.empty() ? 0 : known.size() + 1;
        std::size_t end = it->Relative.find('/', begin);
        if (end == std::string::npos) end = it->Relative.size();
        TFolderRef next = chain.back().second->Child(it->Relative.substr(begin, end - begin));
        chain.emplace_back(it->Relative.substr(0, end), std::move(next));
      }
    } catch (const EError&) {
      continue;  // no longer a folder of this copy's: left alone
    }
    const int fd = chain.back().second->Fd();
    if (it->Owner != static_cast<uid_t>(-1)) KeepOwner(fd, it->Owner, it->Group);
    put(fd, *it);
    ::fchmod(fd, it->Mode);
    ::futimens(fd, times);
  }
  return failure;
}

}  // namespace tarvon
