#include "InterruptedCopies.h"

#include "AsideFolders.h"
#include "EntryMoves.h"
#include "Errors.h"
#include "FileIo.h"
#include "FolderHandle.h"
#include "ItemIdentity.h"
#include "RunMarks.h"
#include "RunSteps.h"
#include "StagedCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarvon {

using namespace staged;

namespace {

bool ChangedBefore(const struct stat& st, const timespec& limit) {
  return st.st_ctim.tv_sec < limit.tv_sec ||
         (st.st_ctim.tv_sec == limit.tv_sec && st.st_ctim.tv_nsec < limit.tv_nsec);
}

// Removes the temporary siblings in folder of the targets named leaves (as
// bytes), changed before limit.
void RemovePartsIn(const std::string& folder, const std::set<std::string>& leaves, const timespec& limit) {
  if (leaves.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (IsPartName(name)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  if (names.empty()) return;
  const std::size_t nameMax = FolderNameMax(folder);
  std::set<std::string> parts;
  for (const std::string& leaf : leaves) parts.insert(PartLeaf(leaf, nameMax));
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held < 0) return;
  for (const std::string& name : names) {
    if (!parts.count(PartNameLeaf(name))) continue;
    struct stat st {};
    // Only a temporary that a run which has ended marked as its own: a
    // person's file of the same name stays, whatever its age, and so does
    // one another program puts at the name once the mark is read.
    if (::fstatat(held, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && ChangedBefore(st, limit) &&
        IsDeadRunsFile(held, name)) {
      RunStep("sweep: temporary proven");
      // Its type, size and time as well: a new item given the freed number
      // at that very name is not it.
      try {
        RemoveEntryIfStillAt(held, name, ItemIdentityOfStat(st), JoinPath(folder, name));
      } catch (const EError&) {
        // Left for a later sweep.
      }
    }
  }
  ::close(held);
}

// The temporaries below target of the copy of the source folder: in each
// target folder those of the files its source folder holds.
void RemovePartsBelow(const std::string& source, const std::string& target, const timespec& limit, bool followLinks,
                      std::set<std::pair<dev_t, ino_t>>& entered) {
  DIR* dir = ::opendir(source.c_str());
  if (!dir) return;
  std::set<std::string> files;
  std::vector<std::pair<std::string, unsigned char>> others;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type == DT_REG) files.insert(std::move(name));
    else if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
      others.emplace_back(std::move(name), entry->d_type);
  }
  ::closedir(dir);
  std::vector<std::string> folders;
  for (const auto& [name, type] : others) {
    struct stat st {};
    const std::string from = JoinPath(source, name);
    if ((followLinks ? ::stat(from.c_str(), &st) : ::lstat(from.c_str(), &st)) != 0) continue;
    if (S_ISREG(st.st_mode)) files.insert(name);
    else if (S_ISDIR(st.st_mode) && entered.insert(StatIdentity(st)).second) folders.push_back(name);
  }
  RemovePartsIn(target, files, limit);
  for (const std::string& name : folders) {
    const std::string to = JoinPath(target, name);
    // Nothing was copied below a target folder that does not exist, nor
    // through one that is a link (a copy never enters one).
    struct stat own {};
    if (::lstat(to.c_str(), &own) == 0 && S_ISDIR(own.st_mode))
      RemovePartsBelow(JoinPath(source, name), to, limit, followLinks, entered);
  }
}

}  // namespace

std::vector<std::string> RemoveInterruptedCopies(const std::string& source, const std::string& target,
                                                 const timespec& changedBefore, bool followLinks) {
  // Temporaries on file systems that keep no mark are named by their runs' journals.
  RemoveDeadRunsJournaledFiles();
  // What a killed replacement had set aside goes back first, before anything
  // below looks at the name it had. Its record is gone once settled: an item
  // kept aside is named by no one but the caller.
  std::vector<std::string> kept = RestoreDeadRunsAsides();
  const std::string path = StripTrailingSlash(target);
  if (path.empty()) return kept;
  const std::string folder = ExtractFileDir(path);
  RemovePartsIn(folder.empty() ? "." : folder, {ExtractFileName(path)}, changedBefore);
  struct stat st {};
  if ((followLinks ? ::stat(source.c_str(), &st) : ::lstat(source.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode))
    return kept;
  std::set<std::pair<dev_t, ino_t>> entered{StatIdentity(st)};
  struct stat own {};
  if (::lstat(path.c_str(), &own) == 0 && S_ISDIR(own.st_mode))
    RemovePartsBelow(source, path, changedBefore, followLinks, entered);
  return kept;
}

}  // namespace tarvon
