/*
 * Lists one level of a folder, opened by path or through a held descriptor; both ways end in one
 * loop that classifies, sorts and closes the stream.
 */
#include "FolderEntries.h"

#include "Errors.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon {

namespace {

// Lists dir and closes it.
std::vector<TFolderEntry> ReadOpenFolder(DIR* dir) {
  std::vector<TFolderEntry> entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looked up relative to the open stream, so renaming the folder meanwhile does not misdirect
    // it.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TFolderEntry entry;
    entry.Name = name;
    // FIFOs, sockets and devices end up as fkOther.
    entry.Kind = S_ISREG(st.st_mode)   ? TFolderEntry::TKind::fkFile
                 : S_ISDIR(st.st_mode) ? TFolderEntry::TKind::fkFolder
                 : S_ISLNK(st.st_mode) ? TFolderEntry::TKind::fkLink
                                       : TFolderEntry::TKind::fkOther;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // readdir gives no useful order; bytes compare unsigned, so "B" precedes "a" and UTF-8 letters
  // follow ASCII.
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return a.Name < b.Name; });
  return entries;
}

}  // namespace

std::vector<TFolderEntry> ReadFolderEntries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw EError("Cannot open folder " + folder + ": " + Reason());
  return ReadOpenFolder(dir);
}

std::vector<TFolderEntry> ReadFolderEntriesAt(int folderFd, const std::string& shownPath) {
  // A descriptor of its own: the listing's position is its, and closedir
  // leaves the caller's handle open.
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the stream owns fd and closedir releases it; on failure fd is still ours to close.
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    // Taken before close, which may overwrite errno.
    const std::string reason = Reason();
    if (fd >= 0) ::close(fd);
    throw EError("Cannot open folder " + shownPath + ": " + reason);
  }
  return ReadOpenFolder(dir);
}

}  // namespace tarvon
