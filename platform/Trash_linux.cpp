#include "Trash.h"

#include "base/AppDirs.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/LocalNames.h"
#include "base/EntryMoves.h"
#include "base/SafeFileOps.h"
#include "platform/Mounts.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::platform {

namespace {

std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return xdg;
  return HomeDir() + "/.local/share";
}

// The original path as the trash info file wants it: percent-encoded bytes
// outside the unreserved set, "/" kept.
std::string EncodePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

}  // namespace

std::string HomeTrashDirectory() { return DataHome() + "/Trash"; }

namespace {

// A folder of ours that is no link: what every trash folder we write into
// must be, since a planted link or someone else's folder would receive the
// person's files.
bool IsOwnFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// An administrator's shared ".Trash" at the top of a mount counts only when
// it is a real folder with the sticky bit, so no other user can have planted
// it or take our folder out of it.
bool IsSharedTrashUsable(const std::string& top) {
  struct stat shared {};
  return ::lstat((top + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX);
}

bool MakeOwnFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsOwnFolder(path);
}

// A trash folder with its "files" and "info", created when missing.
bool PrepareTrashFolder(const std::string& trash) {
  return MakeOwnFolder(trash) && MakeOwnFolder(trash + "/files") && MakeOwnFolder(trash + "/info");
}

// The identity of the mount a path lies on: the mount id where the kernel
// gives one (bind mounts of one device differ there), else the device.
bool MountIdentity(const std::string& path, std::uint64_t& device, std::uint64_t& mount) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0) return false;
  device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  mount = (st.stx_mask & STATX_MNT_ID) ? st.stx_mnt_id : 0;
  return true;
}

constexpr std::string_view kInfoExtension = ".trashinfo";

// Claims a free name in trash (its info file, exclusively), writes the info
// and moves source in. Returns the new path; on failure returns "" with the
// rename's errno in error (the claimed info file is removed again).
std::string MoveInto(const std::string& trash, const std::string& source, const std::string& recordedPath,
                     int& error) {
  const std::string base = ExtractFileName(source);
  std::string name = base;
  int infoFd = -1;
  for (int n = 1; infoFd < 0; ++n) {
    // The info file adds ".trashinfo" to the name, so a name of 246 bytes or
    // more is shortened in the trash; its Path= keeps the original.
    const std::string number = n > 1 ? "." + std::to_string(n) : "";
    name = FitLocalName(base, kMaxLocalNameBytes - kInfoExtension.size() - number.size()) + number;
    const std::string info = trash + "/info/" + name + std::string(kInfoExtension);
    // The info file is claimed first and exclusively: it reserves the name.
    infoFd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (infoFd < 0 && errno != EEXIST) throw EError("Cannot write " + info + ": " + std::strerror(errno));
    struct stat taken {};
    if (infoFd >= 0 && ::lstat((trash + "/files/" + name).c_str(), &taken) == 0) {
      ::close(infoFd);
      ::unlink(info.c_str());
      infoFd = -1;
    }
    if (n > 10000) throw EError("Cannot find a free name in the trash for " + source + ".");
  }
  const std::string info = trash + "/info/" + name + std::string(kInfoExtension);
  const std::string text = "[Trash Info]\nPath=" + EncodePath(recordedPath) + "\nDeletionDate=" + LocalTimestamp() + "\n";
  const bool written = ::write(infoFd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(infoFd);
  const std::string target = trash + "/files/" + name;
  // The info file reserves the name among our kind, not against every
  // program: one that put an entry at files/<name> meanwhile keeps it.
  if (written && MoveToFreeNameAt(AT_FDCWD, source, AT_FDCWD, target)) return target;
  error = written ? errno : EIO;
  ::unlink(info.c_str());
  return "";
}

}  // namespace

std::string MountRootOf(const std::string& folder) {
  std::string current = StripTrailingSlash(folder);
  std::uint64_t device = 0, mount = 0;
  if (!MountIdentity(current, device, mount)) return "";
  while (current != "/") {
    const std::string parent = ExtractFileDir(current);
    std::uint64_t parentDevice = 0, parentMount = 0;
    if (!MountIdentity(parent, parentDevice, parentMount) || parentDevice != device || parentMount != mount) break;
    current = parent;
  }
  return current;
}

std::string TopDirTrashDirectory(const std::string& topDir) {
  const std::string top = topDir == "/" ? "" : StripTrailingSlash(topDir);
  const std::string uid = std::to_string(::getuid());
  if (IsSharedTrashUsable(top) && PrepareTrashFolder(top + "/.Trash/" + uid))
    return top + "/.Trash/" + uid;
  if (PrepareTrashFolder(top + "/.Trash-" + uid)) return top + "/.Trash-" + uid;
  return "";
}

std::string MoveToTrash(const std::string& path) {
  std::string source = path;
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  struct stat st {};
  if (source.empty() || source[0] != '/' || ::lstat(source.c_str(), &st) != 0)
    throw EError("Cannot move " + path + " to the trash: it does not exist.");
  const std::string trash = HomeTrashDirectory();
  // The data home and the trash are created private when missing.
  if (!ForceDirectories(trash + "/files", 0700) || !ForceDirectories(trash + "/info", 0700))
    throw EError("Cannot create the trash folder " + trash + ".");
  struct stat home {};
  int error = EXDEV;
  if (::stat(trash.c_str(), &home) == 0 && home.st_dev == st.st_dev) {
    const std::string moved = MoveInto(trash, source, source, error);
    if (!moved.empty()) return moved;
  }
  if (error == EXDEV) {
    // Another file system: its own trash at the top of its mount, which
    // records the path relative to that top.
    char* resolved = ::realpath(ExtractFileDir(source).c_str(), nullptr);
    const std::string folder = resolved ? resolved : "";
    std::free(resolved);
    const std::string top = folder.empty() ? "" : MountRootOf(folder);
    const std::string mountTrash = top.empty() ? "" : TopDirTrashDirectory(top);
    if (mountTrash.empty())
      throw EError("Cannot move " + path +
                   " to the trash: it lies on another file system than the trash, and that file system has no "
                   "trash folder that can be used.");
    const std::string full = JoinPath(folder, ExtractFileName(source));
    const std::string relative = top == "/" ? full.substr(1) : full.substr(top.size() + 1);
    const std::string moved = MoveInto(mountTrash, source, relative, error);
    if (!moved.empty()) return moved;
  }
  if (error == EXDEV)
    throw EError("Cannot move " + path + " to the trash: it lies on another file system than the trash.");
  throw EError("Cannot move " + path + " to the trash: " + std::strerror(error));
}

namespace {

bool IsTrashDirectoryName(const std::string& path) {
  const std::string uid = std::to_string(::getuid());
  const std::string name = ExtractFileName(path);
  if (name == "Trash" || name == ".Trash-" + uid) return true;
  return name == uid && ExtractFileName(ExtractFileDir(path)) == ".Trash";
}

std::vector<std::string> FolderChildren(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw EError("Cannot read the trash folder " + folder + ": " + std::strerror(errno));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

std::vector<std::string> TrashDirectories() {
  std::vector<std::string> folders;
  const std::string home = HomeTrashDirectory();
  if (IsOwnFolder(home)) folders.push_back(home);
  const std::string uid = std::to_string(::getuid());
  for (const TMountPoint& mount : ListMountPoints()) {
    if (mount.Kind == TMountKind::mkNetwork || mount.Disconnected) continue;
    const std::string top = mount.Path == "/" ? "" : mount.Path;
    if (IsSharedTrashUsable(top) && IsOwnFolder(top + "/.Trash/" + uid))
      folders.push_back(top + "/.Trash/" + uid);
    if (IsOwnFolder(top + "/.Trash-" + uid)) folders.push_back(top + "/.Trash-" + uid);
  }
  for (std::size_t i = 1; i < folders.size(); ++i)
    if (folders[i] == home) folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(i--));
  return folders;
}

void EmptyTrashDirectory(const std::string& trashDirectory) {
  std::string trash = trashDirectory;
  while (trash.size() > 1 && trash.back() == '/') trash.pop_back();
  if (trash.empty() || trash[0] != '/' || !IsTrashDirectoryName(trash) || !IsOwnFolder(trash))
    throw EError("Refusing to empty " + trashDirectory + ": it is no trash folder.");
  for (const char* part : {"/files", "/info"}) {
    const std::string folder = trash + part;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) throw EError("Refusing to empty " + folder + ": it is no folder.");
    for (const std::string& name : FolderChildren(folder)) SafeRemoveTree(folder + "/" + name);
  }
  struct stat cache {};
  const std::string sizes = trash + "/directorysizes";
  if (::lstat(sizes.c_str(), &cache) == 0 && !S_ISDIR(cache.st_mode)) ::unlink(sizes.c_str());
}

void EmptyTrash() {
  std::string firstFailure;
  for (const std::string& folder : TrashDirectories()) {
    try {
      EmptyTrashDirectory(folder);
    } catch (const std::exception& e) {
      if (firstFailure.empty()) firstFailure = e.what();
    }
  }
  if (!firstFailure.empty()) throw EError(firstFailure);
}

}  // namespace tarvon::platform
