#include "VrHostRunLeftovers.h"

#include "base/EntryMoves.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/FolderHandle.h"
#include "base/HeldFolderFiles.h"
#include "base/ProcessTree.h"
#include "base/RunLocks.h"
#include "base/RunMarks.h"
#include "base/RunSteps.h"
#include "base/RunsTemporary.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "VrHostNameList.h"
#include "base/Errors.h"

#include <cstdio>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvon::vr {

std::string VrOwnedName(const std::string& prefix, const std::string& rest) {
  return prefix + std::to_string(::getpid()) + "-" + rest;
}

pid_t VrOwnerOfName(const std::string& name, const std::string& prefix) {
  if (!StartsWith(name, prefix)) return 0;
  std::size_t i = prefix.size();
  long long pid = 0;
  std::size_t digits = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) {
    if (digits >= 10) return 0;  // a version name, not a process id
    pid = pid * 10 + (name[i] - '0');
  }
  if (digits == 0 || i + 1 >= name.size() || name[i] != '-' || pid < 1 || pid > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

std::string VrRestOfOwnedName(const std::string& name, const std::string& prefix) {
  if (VrOwnerOfName(name, prefix) == 0) return "";
  return name.substr(name.find('-', prefix.size()) + 1);
}

bool VrIsDeadRunsName(const std::string& name, const std::string& prefix) {
  const pid_t owner = VrOwnerOfName(name, prefix);
  // A killed run's curl gets its own kill a moment later and may still be
  // writing; a second is plenty for it to end.
  return owner > 0 && ProcessTreeEnded(owner, 1000);
}

bool VrIsDeadRunsEntry(const std::string& folder, const std::string& name, const std::string& prefix) {
  return VrOwnerOfName(name, prefix) > 0 && ProbeRunsLockAt(JoinPath(folder, name)) != TRunsLock::Held &&
         VrIsDeadRunsName(name, prefix);
}

namespace {

std::string RunMarkerText(pid_t owner, uid_t user, const std::string& folderName) {
  return VrNameListText({"vr-run", std::to_string(owner), std::to_string(user), folderName});
}

// VrWriteWholeNewFile into the folder open as folder (name there; path
// names it in messages).
void WriteWholeNewFileAt(int folder, const std::string& name, const std::string& path, const std::string& text,
                         bool locked) {
  // Written nameless and then named, where the file system allows it.
  int fd = OpenUnnamedFileAt(folder, O_WRONLY);
  const bool nameless = fd >= 0;
  struct stat made {};
  if (!nameless) {
    // Named first: it stands in the run's journal from before it exists
    // until it is whole, so a kill before leaves an empty or torn file that
    // the next sweep removes by its journal (only while it is that file),
    // not one nobody's.
    JournalRunsNewFile(folder, name);
    fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) RunStep("whole new file: made");
    if (fd >= 0 && ::fstat(fd, &made) == 0) JournalRunsFile(fd, folder, name);
    StrikeRunsNewFile(folder, name);
  }
  if (fd < 0) throw EError("Cannot write " + path + ": " + Reason());
  // Locked before it says whose it is, and kept so until it is removed.
  locked = locked && TakeRunsLock(fd);
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (written && nameless)
    written = ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), folder, name.c_str(),
                       AT_SYMLINK_FOLLOW) == 0;
  const int error = errno;
  if (written && locked) KeepRunsLock(fd);
  ::close(fd);
  if (!written && !nameless) RemoveIfStillAt(folder, name, made.st_dev, made.st_ino);
  if (!nameless) StrikeRunsItem(made.st_dev, made.st_ino);
  if (!written) throw EError("Cannot write " + path + ": " + Reason(error));
}

// Marks the folder this run has just made at path as its own: the marker
// goes into that folder, never through a link or into another user's folder
// put at its name since it was made (it lies among a person's entries, or in
// a store they own).
void MarkMadeRunFolder(const std::string& path) {
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  struct stat st {};
  if (folder < 0 || ::fstat(folder, &st) != 0 || st.st_uid != ::geteuid()) {
    if (folder >= 0) ::close(folder);
    throw EError("Cannot write " + JoinPath(path, kVrRunMarkerName) + ": " +
                 (folder < 0 && error != ELOOP && error != ENOTDIR ? Reason(error)
                                                                   : "the folder was replaced since it was made"));
  }
  try {
    WriteWholeNewFileAt(folder, kVrRunMarkerName, JoinPath(path, kVrRunMarkerName),
                        RunMarkerText(::getpid(), ::geteuid(), ExtractFileName(path)), true);
  } catch (...) {
    ::close(folder);
    throw;
  }
  ::close(folder);
}

}  // namespace

std::string VrMakeRunFolder(const std::string& parent, const std::string& prefix) {
  // Named in the run's journal before it exists: a kill before its marker is
  // in leaves an empty folder that the journal, not its name, gives away.
  std::string folder;
  try {
    folder = MakeJournaledFolder(parent, VrOwnedName(prefix, ""));
  } catch (const std::exception& e) {
    // The system's reason, after "Cannot create a working folder in <parent>: ".
    const std::string what = e.what(), lead = "Cannot create a working folder in " + parent + ": ";
    throw EError("Cannot create a temporary folder in " + parent + ": " +
                 (StartsWith(what, lead) ? what.substr(lead.size()) : what));
  }
  MarkJournaledFolder(folder, [&] { MarkMadeRunFolder(folder); });
  return folder;
}

TFolderRef VrHoldRunFolder(const std::string& folder, const char* during) {
  const std::string parent = ExtractFileDir(folder).empty() ? "." : ExtractFileDir(folder);
  TFolderRef home;
  try {
    home = TFolderHandle::OpenChosen(parent);
  } catch (const std::exception&) {
    throw EError(folder + " was replaced " + during + ".");
  }
  return VrHoldRunFolder(home, ExtractFileName(folder), during);
}

TFolderRef VrHoldRunFolder(const TFolderRef& parent, const std::string& name, const char* during) {
  TFolderRef held;
  struct stat st {};
  try {
    held = parent->Child(name);
  } catch (const std::exception&) {
  }
  // Only this run's own folder holds its own marker: no other user can write
  // one, and no other run names this process. A folder of another user's
  // put at the name before the marker went in is theirs, whatever it holds.
  if (!held || ::fstat(held->Fd(), &st) != 0 || st.st_uid != ::geteuid() ||
      VrReadOwnSmallFileAt(held->Fd(), kVrRunMarkerName) != RunMarkerText(::getpid(), ::geteuid(), name))
    throw EError(parent->PathOf(name) + " was replaced " + during + ".");
  return held;
}

void VrCheckRunFolderStands(const TFolderRef& held, const char* during) {
  if (!held->StandsAtItsPath()) throw EError(held->Path() + " was replaced " + during + ".");
}

bool VrMakeMarkedFolder(const std::string& path, mode_t mode) {
  if (!MakeJournaledFolderNamed(path, mode)) return false;
  MarkJournaledFolder(path, [&] { MarkMadeRunFolder(path); });
  return true;
}

void VrWriteRunMarker(const std::string& folder, pid_t owner, uid_t user) {
  VrWriteWholeNewFile(JoinPath(folder, kVrRunMarkerName), RunMarkerText(owner, user, ExtractFileName(folder)),
                      owner == ::getpid());
}

void VrWriteWholeNewFile(const std::string& path, const std::string& text, bool locked) {
  const int folder = ::open(ExtractFileDir(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) throw EError("Cannot write " + path + ": " + Reason());
  try {
    WriteWholeNewFileAt(folder, ExtractFileName(path), path, text, locked);
  } catch (...) {
    ::close(folder);
    throw;
  }
  ::close(folder);
}

std::string VrReadOwnSmallFile(const std::string& path) { return VrReadOwnSmallFileAt(AT_FDCWD, path); }

std::string VrReadOwnSmallFileAt(int folderFd, const std::string& name, struct stat* found, off_t most) {
  const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < most) {
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != text.size()) text.clear();
    if (found) *found = st;
  }
  ::close(fd);
  return text;
}

void VrPendingFileKept(const std::string& path) {
  std::fprintf(stderr, "%s was left as it is: it is not the pending file that a version run wrote there.\n",
               path.c_str());
}

void VrRemoveReadPendingFile(const TFolderRef& store, const std::string& name, const struct stat& seen) {
  if (RemoveIfStillAt(store->Fd(), name, seen.st_dev, seen.st_ino) || errno == ENOENT) return;
  VrPendingFileKept(store->PathOf(name));
}

bool VrIsRunFolder(const std::string& folder, const std::string& prefix) {
  const std::string name = ExtractFileName(folder);
  const pid_t owner = VrOwnerOfName(name, prefix);
  if (owner == 0) return false;
  // A link at a run folder's name is nobody's work folder, whatever it leads to.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const std::string text = VrReadOwnSmallFile(JoinPath(folder, kVrRunMarkerName));
  return !text.empty() && text == RunMarkerText(owner, ::geteuid(), name);
}

bool VrIsDeadRunsFolder(const std::string& folder, const std::string& prefix) {
  return VrIsRunFolder(folder, prefix) && ProbeRunsLockAt(JoinPath(folder, kVrRunMarkerName)) != TRunsLock::Held &&
         ProcessTreeEnded(VrOwnerOfName(ExtractFileName(folder), prefix), 1000);
}

TFolderRef VrHoldDeadRunsFolder(const TFolderRef& parent, const std::string& name, const std::string& prefix) {
  const pid_t owner = VrOwnerOfName(name, prefix);
  if (owner == 0) return nullptr;
  TFolderRef held;
  try {
    held = parent->Child(name);
  } catch (const std::exception&) {
    return nullptr;  // a link there, or nothing
  }
  struct stat marker {};
  if (VrReadOwnSmallFileAt(held->Fd(), kVrRunMarkerName, &marker) != RunMarkerText(owner, ::geteuid(), name))
    return nullptr;
  const int fd = ::openat(held->Fd(), kVrRunMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == marker.st_dev && st.st_ino == marker.st_ino;
  const bool free = same && ProbeRunsLock(fd) != TRunsLock::Held;
  ::close(fd);
  if (!free || !ProcessTreeEnded(owner, 1000)) return nullptr;
  return held;
}

namespace {

TTreeRemoveProgress RemoveProgress() {
  TTreeRemoveProgress progress;
  progress.GrantOwnerAccess = true;
  // Mostly waits for the disk to free the blocks: several deletes at once
  // overlap those waits (the old copy a restore replaced goes in a fraction
  // of the time of one after another).
  progress.Threads = 8;
  return progress;
}

}  // namespace

void VrRemoveTree(const std::string& path) { SafeRemoveTree(path, RemoveProgress()); }

void VrRemoveTreeAt(const TFolderRef& folder, const std::string& name) {
  SafeRemoveTreeAt(folder, name, RemoveProgress());
}

namespace {

// Empties the run folder held, its marker last, and removes it (see VrRemoveRunFolder).
void RemoveHeldRunFolder(const TFolderRef& held) {
  const std::string& folder = held->Path();
  // Its entries are reached through the handle, whatever stands at its name,
  // and named by the path the person knows.
  for (const TFolderEntry& entry : ReadFolderEntriesAt(held->Fd(), held->Path()))
    if (entry.Name != kVrRunMarkerName) SafeRemoveTreeAt(held, entry.Name, RemoveProgress());
  RunStep("run folder: emptied");
  // Moved away from its name (and something else put there): emptied, it
  // keeps its marker where it now is, still the run's by its looks.
  try {
    VrCheckRunFolderStands(held);
  } catch (const EError&) {
    return;
  }
  // Once its marker goes the folder is nobody's by its looks: from then
  // until it is gone it is named in this run's journal (by device and
  // inode), so a kill between leaves it to the next sweep, which removes it
  // only while it is that folder and empty.
  const bool journaled = JournalRunsFolder(folder, held->Identity());
  SafeRemoveTreeAt(held, kVrRunMarkerName, RemoveProgress());
  RunStep("run folder: unmarked");
  // The emptied folder goes from its parent only while it is this one: a
  // link or a person's folder put at its name since stays as it is.
  const std::string parent = ExtractFileDir(folder).empty() ? "." : ExtractFileDir(folder);
  const std::pair<dev_t, ino_t> identity = held->Identity();
  if (!RemoveIfStillAt(TFolderHandle::OpenChosen(parent)->Fd(), ExtractFileName(folder), identity.first,
                       identity.second) &&
      errno != ENOENT && errno != ESTALE)
    throw EError("Cannot delete " + folder + ": " + Reason());
  if (journaled) StrikeRunsFolder(folder);
}

}  // namespace

bool VrRemoveHeldFolder(const TFolderRef& parent, const std::string& name, const TFolderRef& held,
                        const std::string& lastEntry) {
  bool holdsLast = false;
  for (const TFolderEntry& entry : ReadFolderEntriesAt(held->Fd(), held->Path())) {
    if (!lastEntry.empty() && entry.Name == lastEntry)
      holdsLast = true;
    else
      SafeRemoveTreeAt(held, entry.Name, RemoveProgress());
  }
  if (holdsLast) SafeRemoveTreeAt(held, lastEntry, RemoveProgress());
  const std::pair<dev_t, ino_t> identity = held->Identity();
  if (RemoveIfStillAt(parent->Fd(), name, identity.first, identity.second)) return true;
  if (errno == ENOENT || errno == ESTALE) return false;
  throw EError("Cannot delete " + parent->PathOf(name) + ": " + Reason());
}

void VrRemoveRunFolder(const TFolderRef& held) {
  RunStep("run folder: removing");
  RemoveHeldRunFolder(held);
}

namespace {

void SweepDead(const std::string& folder, const std::function<void(const std::string&)>& removeEntry,
               const std::function<bool(const std::string&)>& isDead) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir))
    if (isDead(entry->d_name)) dead.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : dead) {
    try {
      removeEntry(JoinPath(folder, name));
    } catch (const std::exception&) {
      // Tried again by the next run; a leftover never stops this one.
    }
  }
}

}  // namespace

void VrSweepDeadRunsEntries(const std::string& folder, const std::string& prefix) {
  SweepDead(folder, VrRemoveTree, [&](const std::string& name) { return VrIsDeadRunsEntry(folder, name, prefix); });
}

void VrSweepDeadRunsFolders(const std::string& folder, const std::string& prefix) {
  // A run killed before its folder's marker was in left that folder empty,
  // named in its journal: that goes by the journal, never by its name.
  RemoveDeadRunsJournaledFiles();
  SweepDead(
      folder,
      [&](const std::string& path) {
        RunStep("run folder: removing");
        // Held, and proven the dead run's through that very handle, before
        // anything of it goes: a folder or link put at its name since the
        // look is never read or emptied as the run's.
        const TFolderRef held = VrHoldDeadRunsFolder(TFolderHandle::OpenChosen(folder), ExtractFileName(path), prefix);
        if (held) RemoveHeldRunFolder(held);
      },
      [&](const std::string& name) {
        return VrOwnerOfName(name, prefix) != 0 && VrIsDeadRunsFolder(JoinPath(folder, name), prefix);
      });
}

}  // namespace tarvon::vr
