#include "tarvon3/locations/ArchiveLeftovers.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/TempFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvon::t3 {

std::string ArchiveTemporaryPath(const std::string& path) {
  const std::string ext = ExtractFileExt(path);
  const std::string name = ExtractFileName(path);
  const std::string stem = ext.empty() || ext == name ? path : path.substr(0, path.size() - ext.size());
  return stem + ".tmpzip";
}

namespace {
// The entries of folder named prefix + six letters or digits, of the type
// wanted (regular files, or folders), whose status changed before changedBefore.
std::vector<std::string> RandomSuffixLeftovers(const std::string& folder, const std::string& prefix, bool folders,
                                               const timespec& changedBefore) {
  std::vector<std::string> leftovers;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return leftovers;
  while (dirent* entry = ::readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (candidate.size() != prefix.size() + 6 || candidate.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(candidate.begin() + static_cast<std::ptrdiff_t>(prefix.size()), candidate.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
    if (st.st_ctim.tv_sec < changedBefore.tv_sec ||
        (st.st_ctim.tv_sec == changedBefore.tv_sec && st.st_ctim.tv_nsec < changedBefore.tv_nsec))
      leftovers.push_back(JoinPath(folder, candidate));
  }
  ::closedir(dir);
  return leftovers;
}
}  // namespace

namespace {
const std::string kUpdateMarkerText = "An update of this ZIP archive by Tarvon3 is under way.\n";

std::string UpdateMarkerPath(const std::string& archive) {
  return JoinPath(ExtractFileDir(archive), "." + ExtractFileName(archive) + ".tarvon-update");
}

bool Before(const timespec& a, const timespec& b) { return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec); }
}  // namespace

std::string MarkArchiveUpdate(const std::string& zipFileName) {
  const std::string marker = UpdateMarkerPath(zipFileName);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EError("Cannot write " + marker + ": " + Reason());
  const bool written = ::write(fd, kUpdateMarkerText.data(), kUpdateMarkerText.size()) ==
                       static_cast<ssize_t>(kUpdateMarkerText.size());
  const int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(marker.c_str());
    throw EError("Cannot write " + marker + ": " + Reason(error));
  }
  return marker;
}

void RemoveInterruptedArchiveUpdates(const std::string& zipFileName, const timespec& changedBefore) {
  try {
    const std::string archive = LinkedFileOf(ExpandFileName(zipFileName));
    const std::string marker = UpdateMarkerPath(archive);
    struct stat mark {};
    if (::lstat(marker.c_str(), &mark) != 0 || !S_ISREG(mark.st_mode) || mark.st_uid != ::geteuid() ||
        mark.st_size != static_cast<off_t>(kUpdateMarkerText.size()) || !Before(mark.st_ctim, changedBefore) ||
        ReadFileBytes(marker) != kUpdateMarkerText)
      return;  // no killed update of ours: whatever has that shape of name is someone's
    for (const std::string& leftover :
         RandomSuffixLeftovers(ExtractFileDir(archive), ExtractFileName(archive) + ".", false, changedBefore)) {
      struct stat st {};
      if (::lstat(leftover.c_str(), &st) == 0 && !Before(st.st_ctim, mark.st_ctim)) ::unlink(leftover.c_str());
    }
    ::unlink(marker.c_str());
  } catch (...) {
  }
}

namespace {
const std::string kStageMarkerText = "Staging of a copy out of a ZIP archive by Tarvon3.\n";

bool HoldsStageMarker(const std::string& folder) {
  const TFolderRef held = TFolderHandle::OpenChosen(folder);
  struct stat st {};
  if (::fstatat(held->Fd(), kArchiveStageMarkerName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(kStageMarkerText.size()))
    return false;
  const int fd = ::openat(held->Fd(), kArchiveStageMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text(kStageMarkerText.size(), '\0');
  const ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  return n == static_cast<ssize_t>(text.size()) && text == kStageMarkerText;
}
}  // namespace

void MarkArchiveStage(const std::string& folder) {
  const TFolderRef held = TFolderHandle::OpenChosen(folder);
  const int fd = ::openat(held->Fd(), kArchiveStageMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw EError("Cannot write " + JoinPath(folder, kArchiveStageMarkerName) + ": " + Reason());
  const bool written = ::write(fd, kStageMarkerText.data(), kStageMarkerText.size()) ==
                       static_cast<ssize_t>(kStageMarkerText.size());
  const int error = errno;
  ::close(fd);
  if (!written) throw EError("Cannot write " + JoinPath(folder, kArchiveStageMarkerName) + ": " + Reason(error));
}

void RemoveInterruptedArchiveStages(const std::string& folder, const timespec& changedBefore) {
  for (const std::string& leftover : RandomSuffixLeftovers(folder, kArchiveStagePrefix, true, changedBefore)) {
    try {
      // Only a staging folder a copy of ours made: a person's folder of
      // that shape of name holds no marker.
      if (!HoldsStageMarker(leftover)) continue;
      TTempPath stage(leftover);  // removed as a staged extraction is, read-only folders too
    } catch (...) {
    }
  }
}

}  // namespace tarvon::t3
