#include "AttributesNotKept.h"

#include "FileIo.h"
#include "FolderEntries.h"
#include "StagedCopy.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tarvon {

namespace {

// Whether the file system of the open folder keeps attributes of that name:
// it says so by an answer other than "not supported" when asked for one.
class TAttributeRoom {
public:
  explicit TAttributeRoom(int folder) : FFolder(folder) {}
  bool Keeps(const std::string& name) {
    const auto found = FKeeps.find(name);
    if (found != FKeeps.end()) return found->second;
    const bool keeps = ::fgetxattr(FFolder, name.c_str(), nullptr, 0) >= 0 || (errno != ENOTSUP && errno != EOPNOTSUPP);
    FKeeps.emplace(name, keeps);
    return keeps;
  }

private:
  int FFolder;
  std::map<std::string, bool> FKeeps;
};

// The carried attributes' names of the entry at path (never followed).
std::vector<std::string> CarriedNames(const std::string& path) {
  std::vector<std::string> carried;
  std::string names(4096, '\0');
  ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
  if (size < 0 && errno == ERANGE) {
    const ssize_t need = ::llistxattr(path.c_str(), nullptr, 0);
    if (need <= 0) return carried;
    names.assign(static_cast<std::size_t>(need), '\0');
    size = ::llistxattr(path.c_str(), names.data(), names.size());
  }
  if (size <= 0) return carried;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (!name.empty() && staged::IsCarriedAttribute(name)) carried.push_back(name);
  }
  return carried;
}

void Count(const std::string& path, bool folder, TAttributeRoom& room, std::size_t& items) {
  for (const std::string& name : CarriedNames(path))
    if (!room.Keeps(name)) {
      ++items;
      break;
    }
  if (!folder) return;
  try {
    for (const TFolderEntry& entry : ReadFolderEntries(path))
      if (entry.Kind == TFolderEntry::TKind::fkFile || entry.Kind == TFolderEntry::TKind::fkFolder)
        Count(JoinPath(path, entry.Name), entry.Kind == TFolderEntry::TKind::fkFolder, room, items);
  } catch (const std::exception&) {
  }
}

// The topmost folder on the way up from path that is on path's file system.
std::string MountedAt(const std::string& path, dev_t device) {
  std::string at = path;
  for (;;) {
    const std::string up = ExtractFileDir(at);
    struct stat st {};
    if (up.empty() || up == at || ::stat(up.c_str(), &st) != 0 || st.st_dev != device) return at;
    at = up;
  }
}

}  // namespace

TAttributesNotKept AttributesNotKept(const std::string& source, const std::string& targetFolder) {
  TAttributesNotKept result;
  const int folder = ::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return result;
  TAttributeRoom room(folder);
  // Every kind a copy carries, kept there: nothing to count.
  bool keepsAll = true;
  for (const char* name : {"user.tarvon.probe", "system.posix_acl_access", "system.posix_acl_default"})
    keepsAll = keepsAll && room.Keeps(name);
  struct stat st {}, at {};
  if (!keepsAll && ::lstat(source.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    Count(source, S_ISDIR(st.st_mode), room, result.Items);
  if (result.Items > 0 && ::fstat(folder, &at) == 0) result.On = MountedAt(StripTrailingSlash(targetFolder), at.st_dev);
  ::close(folder);
  return result;
}

}  // namespace tarvon
