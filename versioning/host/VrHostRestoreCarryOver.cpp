#include "VrHostRestoreCarryOver.h"

#include "VrHostRestoreStaging.h"
#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/FolderHandle.h"
#include "base/SafeFileOps.h"
#include "VrHostNameList.h"

#include <sstream>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <utility>
#include <unistd.h>

namespace tarvon::vr::restore {

namespace {

std::string Below(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// How many times RemoveOld carries what was written after the last look.
constexpr int kNewerPasses = 2;

}  // namespace

TCarryOver::TCarryOver(std::string destination, std::string staged, std::string skipName, bool carryLinks)
    : FRoot(std::move(destination)), FStaged(std::move(staged)), FWork(ExtractFileDir(FStaged)),
      FSkipName(std::move(skipName)), FCarryLinks(carryLinks), FRules(true) {}

void TCarryOver::Run() {
  FPass = TPass::Before;
  Level(FRoot, FStaged, "");
}

bool TCarryOver::Carries(const std::string& from, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return FCarryLinks;
  return !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) || FRules.ShouldExcludePath(FRoot, from);
}

void TCarryOver::Drop(const std::string& relative) {
  if (FDroppedSet.insert(relative).second) FDropped.push_back(relative);
}

void TCarryOver::See(const std::string& relative, const struct stat& st) {
  if (FPass != TPass::Before) FSeen[relative] = ItemIdentityOfStat(st);
}

void TCarryOver::SeeTree(const std::string& path, const std::string& relative, const struct stat& st) {
  See(relative, st);
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntries(path);
  } catch (const std::exception&) {
    return;  // what it holds is not seen, so it stays
  }
  for (const TFolderEntry& entry : entries) {
    struct stat inner {};
    const std::string at = path + "/" + entry.Name;
    // Another file system mounted below is never the folder's to lose.
    if (::lstat(at.c_str(), &inner) == 0 && inner.st_dev == st.st_dev) SeeTree(at, Below(relative, entry.Name), inner);
  }
}

void TCarryOver::Level(const std::string& from, const std::string& into, const std::string& relative) {
  const bool again = FPass != TPass::Before;
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntries(from);
  } catch (const EError&) {
    if (!again) throw;
    if (FPass == TPass::After) {
      FAgainFailed = true;
      Drop(relative);
    }
    return;
  }
  for (const TFolderEntry& entry : entries) {
    const std::string& name = entry.Name;
    if (relative.empty() && !FSkipName.empty() && name == FSkipName) continue;
    const std::string f = from + "/" + name, t = into + "/" + name, r = Below(relative, name);
    // Work folders of restore runs are theirs: neither carried nor the
    // folder's. One whose run has ended goes with the old folder, as the
    // rest of it; a live run's stays.
    if (IsRestoreWorkFolder(f)) {
      struct stat work {};
      if (FPass == TPass::After && IsDeadRestoreWorkFolder(f) && ::lstat(f.c_str(), &work) == 0) SeeTree(f, r, work);
      continue;
    }
    try {
      struct stat fst {}, tst {};
      if (::lstat(f.c_str(), &fst) != 0) continue;
      const auto made = FMade.find(r);
      if (::lstat(t.c_str(), &tst) == 0) {
        // Both real folders (never a link to one): what lies below is judged
        // name by name again.
        if (S_ISDIR(fst.st_mode) && S_ISDIR(tst.st_mode)) {
          See(r, fst);
          Level(f, t, r);
        } else if (again && made != FMade.end() && tst.st_dev == made->second.Device &&
                   tst.st_ino == made->second.Inode &&
                   (fst.st_dev != made->second.OldDevice || fst.st_ino != made->second.OldInode ||
                    fst.st_size != made->second.OldSize || fst.st_mtim.tv_sec != made->second.OldModified.tv_sec ||
                    fst.st_mtim.tv_nsec != made->second.OldModified.tv_nsec)) {
          // Replaced (or, for a copy, written) in the old folder since it was carried.
          Replace(f, t, fst, r);
        } else if (FPass == TPass::After) {
          // The version's own entry of that name takes its place. (What is
          // written under such a name after this look is newer, and stays.)
          SeeTree(f, r, fst);
        }
        continue;
      }
      // A carried entry the restored folder has lost since was removed
      // there by someone: theirs to decide.
      if (again && made != FMade.end()) {
        if (FPass == TPass::After) SeeTree(f, r, fst);
        continue;
      }
      if (Carries(f, fst)) {
        Clone(f, t, fst, r);
      } else if (FPass != TPass::Newer) {
        Drop(r);
        SeeTree(f, r, fst);
      }
    } catch (const std::exception&) {
      if (!again) throw;
      // Not carried, so not seen either: it stays in the old folder.
      if (FPass == TPass::After) {
        FAgainFailed = true;
        Drop(r);
      }
    }
  }
}

void TCarryOver::Clone(const std::string& from, const std::string& to, const struct stat& st,
                       const std::string& relative) {
  const std::string failure = "Cannot keep " + from + " in the restored folder: ";
  if (S_ISLNK(st.st_mode)) {
    std::string link;
    if (!ReadLinkText(from, link)) throw EError(failure + Reason());
    if (::symlink(link.c_str(), to.c_str()) != 0) throw EError(failure + Reason());
  } else if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) throw EError(failure + Reason());
  } else if (S_ISREG(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) SafeCopyFile(from, to, false);
  } else if (::mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) {
    throw EError(failure + Reason());
  }
  struct stat made {};
  if (::lstat(to.c_str(), &made) != 0) throw EError(failure + Reason());
  FMade[relative] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, made.st_dev, made.st_ino};
  See(relative, st);
  if (!S_ISDIR(st.st_mode)) return;
  for (const TFolderEntry& entry : ReadFolderEntries(from)) {
    struct stat inner {};
    const std::string path = from + "/" + entry.Name;
    if (::lstat(path.c_str(), &inner) == 0) Clone(path, to + "/" + entry.Name, inner, Below(relative, entry.Name));
  }
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) throw EError(failure + Reason());
}

void TCarryOver::Replace(const std::string& from, const std::string& to, const struct stat& st,
                         const std::string& relative) {
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    if (FPass == TPass::After) {
      FAgainFailed = true;
      Drop(relative);
    }
    return;
  }
  // Made in the run's own work folder (link, symlink and the copy never
  // replace what is there) and renamed over the entry, so the name is never
  // missing, and a run killed in between leaves it where its sweep looks.
  const std::string carrying = JoinPath(FWork, kCarryingFolderName);
  if (::mkdir(carrying.c_str(), 0700) != 0 && errno != EEXIST)
    throw EError("Cannot keep " + from + " in the restored folder: " + Reason());
  std::string temporary;
  struct stat taken {};
  for (int n = 0; temporary.empty() || ::lstat(temporary.c_str(), &taken) == 0; ++n)
    temporary = carrying + "/" + std::to_string(n);
  Clone(from, temporary, st, relative);
  if (std::rename(temporary.c_str(), to.c_str()) != 0) {
    const std::string reason = Reason();
    ::unlink(temporary.c_str());
    throw EError("Cannot keep " + from + " in the restored folder: " + reason);
  }
}

std::string TCarryOver::State() const {
  std::string text = std::string("carry ") + (FCarryLinks ? "1" : "0") + "\n";
  for (const auto& [relative, made] : FMade)
    text += std::to_string(made.OldDevice) + " " + std::to_string(made.OldInode) + " " + std::to_string(made.OldSize) +
            " " + std::to_string(made.OldModified.tv_sec) + " " + std::to_string(made.OldModified.tv_nsec) + " " +
            std::to_string(made.Device) + " " + std::to_string(made.Inode) + " " + VrNameListLine(relative) + "\n";
  if (FPass == TPass::Before) return text;
  // "seen <type> <device> <inode> <size> <time> <path>" for each entry
  // Again looked at; "seen" alone when it saw nothing but the folder.
  text += "seen\n";
  for (const auto& [relative, seen] : FSeen)
    text += "seen " + std::string(1, static_cast<char>(seen.Type)) + " " + std::to_string(seen.Device) + " " +
            std::to_string(seen.Inode) + " " + std::to_string(seen.Size) + " " + seen.Time + " " +
            VrNameListLine(relative) + "\n";
  for (const std::string& relative : FDropped) text += "dropped " + VrNameListLine(relative) + "\n";
  return text;
}

TCarryOver TCarryOver::FromState(const std::string& state, const std::string& root, const std::string& restored) {
  std::istringstream lines(state);
  std::string line;
  if (!std::getline(lines, line) || (line != "carry 0" && line != "carry 1"))
    throw EError("A restore's record of what it carried cannot be read.");
  TCarryOver carry(root, "", "", line == "carry 1");
  carry.FStaged = restored;
  carry.FWork = ExtractFileDir(root);
  const auto unreadable = [](const std::string& line) {
    return EError("A restore's record of what it carried cannot be read: " + line);
  };
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line == "seen") {
      carry.FPass = TPass::After;
      continue;
    }
    std::istringstream fields(line);
    if (line.rfind("seen ", 0) == 0) {
      std::string word, rest;
      char type = 0;
      unsigned long long device = 0, inode = 0;
      long long size = 0;
      TItemIdentity seen;
      if (!(fields >> word >> type >> device >> inode >> size >> seen.Time) || fields.get() != ' ')
        throw unreadable(line);
      std::getline(fields, rest);
      seen.Type = static_cast<TItemIdentity::TType>(type);
      seen.Device = static_cast<dev_t>(device);
      seen.Inode = static_cast<ino_t>(inode);
      seen.Size = size;
      carry.FSeen[VrNameOfListLine(rest)] = seen;
      carry.FPass = TPass::After;
      continue;
    }
    if (line.rfind("dropped ", 0) == 0) {
      carry.Drop(VrNameOfListLine(line.substr(8)));
      continue;
    }
    unsigned long long oldDevice = 0, oldInode = 0, device = 0, inode = 0;
    long long oldSize = 0, seconds = 0, nanoseconds = 0;
    if (!(fields >> oldDevice >> oldInode >> oldSize >> seconds >> nanoseconds >> device >> inode) ||
        fields.get() != ' ')
      throw unreadable(line);
    std::string rest;
    std::getline(fields, rest);
    TMade made;
    made.OldDevice = static_cast<dev_t>(oldDevice);
    made.OldInode = static_cast<ino_t>(oldInode);
    made.OldSize = static_cast<off_t>(oldSize);
    made.OldModified = {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
    made.Device = static_cast<dev_t>(device);
    made.Inode = static_cast<ino_t>(inode);
    carry.FMade[VrNameOfListLine(rest)] = made;
  }
  return carry;
}

void TCarryOver::Again(const std::string& oldFolder, const std::string& restored) noexcept {
  FRoot = oldFolder;
  FStaged = restored;
  FPass = TPass::After;
  struct stat root {};
  if (::lstat(FRoot.c_str(), &root) == 0) See("", root);
  Level(FRoot, FStaged, "");
  // What was carried and has left the old folder since goes from the
  // restored one too (children before their folders), while it is still
  // the entry carried there.
  for (auto it = FMade.rbegin(); it != FMade.rend(); ++it) {
    const std::string old = FRoot + "/" + it->first, made = FStaged + "/" + it->first;
    struct stat ost {}, mst {};
    if (::lstat(old.c_str(), &ost) == 0 || errno != ENOENT) continue;
    if (::lstat(made.c_str(), &mst) != 0 || mst.st_dev != it->second.Device || mst.st_ino != it->second.Inode)
      continue;
    if (S_ISDIR(mst.st_mode)) ::rmdir(made.c_str());
    else ::unlink(made.c_str());
  }
}

void TCarryOver::RemoveSeen(const TFolderRef& folder, const std::string& relative, TLeft& left) {
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntriesAt(folder->Fd(), folder->Path());
  } catch (const std::exception& error) {
    left.Stuck.push_back(relative.empty() ? "." : relative);
    if (left.Error.empty()) left.Error = error.what();
    return;
  }
  const int fd = folder->Fd();
  for (const TFolderEntry& entry : entries) {
    const std::string& name = entry.Name;
    const std::string r = Below(relative, name);
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const TItemIdentity now = ItemIdentityOfStat(st);
    const auto seen = FSeen.find(r);
    const bool isFolder = now.Type == TItemIdentity::TType::Folder;
    // Only the very entry the last look saw; never a file system mounted
    // here since.
    if (seen == FSeen.end() || seen->second.Type != now.Type || seen->second.Device != now.Device ||
        seen->second.Inode != now.Inode ||
        (!isFolder && (seen->second.Size != now.Size || seen->second.Time != now.Time)) ||
        st.st_dev != folder->Identity().first || (isFolder && IsMountRootAt(fd, name))) {
      left.Newer.push_back(r);
      continue;
    }
    const auto stuck = [&](int error) {
      left.Stuck.push_back(r);
      if (left.Error.empty()) left.Error = "Cannot delete " + folder->PathOf(name) + ": " + Reason(error);
    };
    if (!isFolder) {
      if (RemoveIfStillAt(fd, name, now.Device, now.Inode) || errno == ENOENT) continue;
      if (errno == ESTALE) left.Newer.push_back(r);
      else stuck(errno);
      continue;
    }
    // Entered by handle, never through a link put in its place since.
    TFolderRef child;
    try {
      child = folder->Child(name);
    } catch (const std::exception&) {
      left.Newer.push_back(r);
      continue;
    }
    if (child->Identity() != std::make_pair(now.Device, now.Inode)) {
      left.Newer.push_back(r);
      continue;
    }
    // An own folder without write access gets it to be emptied, and its
    // mode back when it has to stay.
    const bool grant = ::geteuid() != 0 && st.st_uid == ::geteuid() && (st.st_mode & 0700) != 0700 &&
                       ::fchmod(child->Fd(), (st.st_mode & 07777) | 0700) == 0;
    const std::size_t before = left.Newer.size() + left.Stuck.size();
    RemoveSeen(child, r, left);
    if (RemoveIfStillAt(fd, name, now.Device, now.Inode)) continue;
    const int error = errno;
    if (grant) ::fchmod(child->Fd(), st.st_mode & 07777);
    if (error == ENOENT || left.Newer.size() + left.Stuck.size() > before) continue;  // named by what it holds
    if (error == ENOTEMPTY || error == EEXIST || error == ESTALE) left.Newer.push_back(r);  // written since its listing
    else stuck(error);
  }
}

TCarryOver::TLeft TCarryOver::RemoveOld(bool carryNewer) noexcept {
  TLeft left;
  try {
    const auto root = FSeen.find("");
    TFolderRef held;
    if (root != FSeen.end()) {
      try {
        held = TFolderHandle::OpenSame(FRoot, {root->second.Device, root->second.Inode});
      } catch (const std::exception&) {
      }
    }
    if (!held) {
      // Not the folder the last look saw (or none): nothing of it is known.
      if (PathExists(FRoot)) left.Newer.push_back(".");
      FDropped.clear();
      return left;
    }
    for (int pass = 0;; ++pass) {
      left = {};
      RemoveSeen(held, "", left);
      if (left.Newer.empty() || !carryNewer || FStaged.empty() || pass == kNewerPasses) break;
      // Written there after the last look: what Again would carry is
      // carried now, and goes from the old folder once it is in the
      // restored one.
      FPass = TPass::Newer;
      Level(FRoot, FStaged, "");
    }
    if (left.Empty() && !RemoveIfStill(FRoot, held->Identity().first, held->Identity().second) && errno != ENOENT) {
      if (errno == ENOTEMPTY || errno == EEXIST) {
        for (const TFolderEntry& entry : ReadFolderEntriesAt(held->Fd(), FRoot)) left.Newer.push_back(entry.Name);
      } else {
        left.Stuck.push_back(".");
        left.Error = "Cannot delete " + FRoot + ": " + Reason();
      }
    }
  } catch (const std::exception& error) {
    left.Stuck.push_back(".");
    if (left.Error.empty()) left.Error = error.what();
  }
  // Only what went is said to have gone.
  std::erase_if(FDropped, [&](const std::string& relative) {
    struct stat st {};
    return ::lstat((FRoot + "/" + relative).c_str(), &st) == 0;
  });
  return left;
}

}  // namespace tarvon::vr::restore
