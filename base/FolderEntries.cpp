#include "FolderEntries.h"

#include "Errors.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvon {

std::vector<TFolderEntry> ReadFolderEntries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw EError("Cannot open folder " + folder + ": " + Reason());
  std::vector<TFolderEntry> entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TFolderEntry entry;
    entry.Name = name;
    entry.Kind = S_ISREG(st.st_mode)   ? TFolderEntry::TKind::fkFile
                 : S_ISDIR(st.st_mode) ? TFolderEntry::TKind::fkFolder
                 : S_ISLNK(st.st_mode) ? TFolderEntry::TKind::fkLink
                                       : TFolderEntry::TKind::fkOther;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const TFolderEntry& a, const TFolderEntry& b) { return a.Name < b.Name; });
  return entries;
}

}  // namespace tarvon
