#include "VrHostRestoreInPlace.h"

#include "VrHostRestoreStaging.h"
#include "VrHostRunLeftovers.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::vr::restore {

namespace {

const char* const kPrevious = ".previous";
const char* const kAdded = ".added";

// A folder moves into another folder only with write access to itself (for
// its ".."): an own folder without it gets it for the move and its mode back
// afterwards. Throws EError naming the entry.
void MoveEntry(const std::string& from, const std::string& to) {
  struct stat st {};
  const bool grant = ::lstat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::geteuid() != 0 &&
                     st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR) &&
                     ::chmod(from.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (grant) ::chmod(from.c_str(), st.st_mode & 07777);
    throw EError("Cannot move " + from + " to " + to + ": " + Reason(error));
  }
  if (grant) ::chmod(to.c_str(), st.st_mode & 07777);
}

bool IsMountRoot(const std::string& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Kernels before 5.8: another device than the parent's.
  struct stat own {}, parent {};
  return ::lstat(path.c_str(), &own) == 0 && ::stat(ExtractFileDir(path).c_str(), &parent) == 0 &&
         own.st_dev != parent.st_dev;
}

// Puts back what one dead run's staging folder moved out of folder.
void RollBack(const std::string& folder, const std::string& staging) {
  const std::string previous = JoinPath(staging, kPrevious);
  const std::string added = JoinPath(staging, kAdded);
  // A name noted as added whose restored entry left the staged copy is the
  // restored one: it goes. One that moved its old entry out is put back.
  std::string staged;
  for (const TFolderEntry& entry : ReadFolderEntries(staging))
    if (entry.Name != kPrevious && entry.Name != kAdded && entry.Name != kVrRunMarkerName)
      staged = JoinPath(staging, entry.Name);
  if (PathExists(added))
    for (const TFolderEntry& entry : ReadFolderEntries(added))
      if (!staged.empty() && !PathExists(JoinPath(staged, entry.Name)) && PathExists(JoinPath(folder, entry.Name)))
        VrRemoveTree(JoinPath(folder, entry.Name));
  if (PathExists(previous))
    for (const TFolderEntry& entry : ReadFolderEntries(previous)) {
      const std::string& name = entry.Name;
      const std::string home = JoinPath(folder, name);
      if (PathExists(home)) VrRemoveTree(home);
      MoveEntry(JoinPath(previous, name), home);
    }
}

}  // namespace

bool NeedsInPlaceReplace(const std::string& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, ExtractFileDir(destination).c_str(), W_OK | X_OK, AT_EACCESS) != 0 ||
         IsMountRoot(destination);
}

void SweepInPlaceLeftovers(const std::string& folder) {
  std::vector<TFolderEntry> entries;
  try {
    entries = ReadFolderEntries(folder);
  } catch (const std::exception&) {
    return;
  }
  for (const TFolderEntry& entry : entries) {
    const std::string staging = JoinPath(folder, entry.Name);
    if (VrOwnerOfName(entry.Name, kInPlaceStagingPrefix) == 0) continue;
    VrRemoveEmptyDeadRunsFolder(staging, kInPlaceStagingPrefix);
    if (!VrIsDeadRunsFolder(staging, kInPlaceStagingPrefix)) continue;
    try {
      RollBack(folder, staging);
      VrRemoveTree(staging);
    } catch (const std::exception&) {
      // Left for the next run; nothing in it is removed before it is back.
    }
  }
}

TInPlaceReplace::TInPlaceReplace(std::string destination) : FDestination(std::move(destination)) {
  struct stat st {};
  if (::lstat(FDestination.c_str(), &st) != 0) throw EError("Cannot read " + FDestination + ": " + Reason());
  if (::geteuid() != 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR) &&
      ::chmod(FDestination.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
    FGranted = true;
    FGrantedMode = st.st_mode & 07777;
  }
  SweepInPlaceLeftovers(FDestination);
  SweepRestoreLeftovers(FDestination);
  try {
    FStaging = VrMakeRunFolder(FDestination, kInPlaceStagingPrefix);
  } catch (...) {
    if (FGranted) ::chmod(FDestination.c_str(), FGrantedMode);
    throw;
  }
  FStaged = JoinPath(FStaging, ExtractFileName(FDestination));
}

TInPlaceReplace::~TInPlaceReplace() {
  if (!FKeep) {
    try {
      VrRemoveTree(FStaging);
    } catch (const std::exception&) {
      // Left for the sweep of a later run.
    }
  }
  if (FGranted && !FFinished) ::chmod(FDestination.c_str(), FGrantedMode);
}

std::string TInPlaceReplace::StagingName() const { return ExtractFileName(FStaging); }

std::string TInPlaceReplace::PreviousFolder() const { return JoinPath(FStaging, kPrevious); }

void TInPlaceReplace::Place() {
  const std::string previous = JoinPath(FStaging, kPrevious);
  const std::string added = JoinPath(FStaging, kAdded);
  const std::string stagingName = StagingName();
  try {
    if (::mkdir(previous.c_str(), 0700) != 0 || ::mkdir(added.c_str(), 0700) != 0)
      throw EError("Cannot create a temporary folder in " + FStaging + ": " + Reason());
    // In byte order, so that a name is looked up by binary search.
    std::vector<std::string> restored;
    for (const TFolderEntry& entry : ReadFolderEntries(FStaged)) restored.push_back(entry.Name);
    // Old entries the version does not have leave first, then each restored
    // entry takes its place.
    for (const TFolderEntry& entry : ReadFolderEntries(FDestination)) {
      const std::string& name = entry.Name;
      // Work folders of other runs (a restore staging beside an entry of
      // this folder) are theirs, live or dead: never moved away.
      if (name == stagingName || std::binary_search(restored.begin(), restored.end(), name) ||
          IsRestoreWorkFolder(JoinPath(FDestination, name)))
        continue;
      MoveEntry(JoinPath(FDestination, name), JoinPath(previous, name));
      FSteps.push_back({name, true, false});
    }
    for (const std::string& name : restored) {
      const std::string target = JoinPath(FDestination, name);
      TStep step{name, PathExists(target), false};
      if (step.HadOld) {
        MoveEntry(target, JoinPath(previous, name));
      } else {
        const int marker = ::open(JoinPath(added, name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (marker < 0) throw EError("Cannot note " + target + " in " + added + ": " + Reason());
        ::close(marker);
      }
      FSteps.push_back(step);
      MoveEntry(JoinPath(FStaged, name), target);
      FSteps.back().Placed = true;
    }
  } catch (const EError& error) {
    Undo();
    throw EError("Destination directory could not be replaced: " + FDestination + " (" + error.what() + ")");
  }
}

void TInPlaceReplace::Undo() {
  std::vector<std::string> stuck;
  for (auto step = FSteps.rbegin(); step != FSteps.rend(); ++step) {
    const std::string target = JoinPath(FDestination, step->Name);
    try {
      if (step->Placed) MoveEntry(target, JoinPath(FStaged, step->Name));
      if (step->HadOld) MoveEntry(JoinPath(FStaging, std::string(kPrevious) + "/" + step->Name), target);
    } catch (const EError&) {
      stuck.push_back(step->Name);
    }
  }
  FSteps.clear();
  if (stuck.empty()) return;
  FKeep = true;
  throw EError("Destination directory could not be put back as it was: " + FDestination + "; the entries " +
               Join(stuck, ", ") + " are kept in " + JoinPath(FStaging, kPrevious));
}

void TInPlaceReplace::Finish() {
  VrRemoveTree(FStaging);
  FFinished = true;
}

}  // namespace tarvon::vr::restore
