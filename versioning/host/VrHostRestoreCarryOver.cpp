#include "VrHostRestoreCarryOver.h"

#include "VrHostRestoreStaging.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/SafeFileOps.h"
#include "VrHostNameList.h"

#include <sstream>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace tarvon::vr::restore {

namespace {

std::string Below(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

}  // namespace

TCarryOver::TCarryOver(std::string destination, std::string staged, std::string skipName, bool carryLinks)
    : FRoot(std::move(destination)), FStaged(std::move(staged)), FSkipName(std::move(skipName)),
      FCarryLinks(carryLinks), FRules(true) {}

void TCarryOver::Run() { Level(FRoot, FStaged, "", false); }

bool TCarryOver::Carries(const std::string& from, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return FCarryLinks;
  return !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) || FRules.ShouldExcludePath(FRoot, from);
}

void TCarryOver::Drop(const std::string& relative) {
  if (FDroppedSet.insert(relative).second) FDropped.push_back(relative);
}

void TCarryOver::Level(const std::string& from, const std::string& into, const std::string& relative, bool again) {
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntries(from);
  } catch (const EError&) {
    if (!again) throw;
    FAgainFailed = true;
    return Drop(relative);
  }
  for (const TFolderEntry& entry : entries) {
    const std::string& name = entry.Name;
    if (relative.empty() && !FSkipName.empty() && name == FSkipName) continue;
    const std::string f = from + "/" + name, t = into + "/" + name, r = Below(relative, name);
    // Work folders of restore runs are theirs: neither carried nor the folder's.
    if (IsRestoreWorkFolder(f)) continue;
    try {
      struct stat fst {}, tst {};
      if (::lstat(f.c_str(), &fst) != 0) continue;
      const auto made = FMade.find(r);
      if (::lstat(t.c_str(), &tst) == 0) {
        // Both real folders (never a link to one): what lies below is judged
        // name by name again.
        if (S_ISDIR(fst.st_mode) && S_ISDIR(tst.st_mode)) {
          Level(f, t, r, again);
        } else if (again && made != FMade.end() && tst.st_dev == made->second.Device &&
                   tst.st_ino == made->second.Inode &&
                   (fst.st_dev != made->second.OldDevice || fst.st_ino != made->second.OldInode ||
                    fst.st_size != made->second.OldSize || fst.st_mtim.tv_sec != made->second.OldModified.tv_sec ||
                    fst.st_mtim.tv_nsec != made->second.OldModified.tv_nsec)) {
          // Replaced (or, for a copy, written) in the old folder since it was carried.
          Replace(f, t, fst, r);
        }
        continue;
      }
      // A carried entry the restored folder has lost since was removed
      // there by someone: theirs to decide.
      if (again && made != FMade.end()) continue;
      if (Carries(f, fst))
        Clone(f, t, fst, r);
      else
        Drop(r);
    } catch (const std::exception&) {
      if (!again) throw;
      FAgainFailed = true;
      Drop(r);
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
    FAgainFailed = true;
    return Drop(relative);
  }
  // Made beside it under a free name (link, symlink and the copy never
  // replace what is there) and renamed over it, so the name is never missing.
  std::string temporary;
  struct stat taken {};
  for (int n = 0; temporary.empty() || ::lstat(temporary.c_str(), &taken) == 0; ++n)
    temporary = ExtractFileDir(to) + "/.vr-carry-" + std::to_string(::getpid()) + "-" + std::to_string(n);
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
  return text;
}

TCarryOver TCarryOver::FromState(const std::string& state, const std::string& root) {
  std::istringstream lines(state);
  std::string line;
  if (!std::getline(lines, line) || (line != "carry 0" && line != "carry 1"))
    throw EError("A restore's record of what it carried cannot be read.");
  TCarryOver carry(root, "", "", line == "carry 1");
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    unsigned long long oldDevice = 0, oldInode = 0, device = 0, inode = 0;
    long long oldSize = 0, seconds = 0, nanoseconds = 0;
    if (!(fields >> oldDevice >> oldInode >> oldSize >> seconds >> nanoseconds >> device >> inode) ||
        fields.get() != ' ')
      throw EError("A restore's record of what it carried cannot be read: " + line);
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
  Level(FRoot, FStaged, "", true);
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

}  // namespace tarvon::vr::restore
