/*
 * Builds the drive list from the text of the system's mount tables and answers which mount a path
 * lies on. ParseMountInfo splits each line, drops pseudo file systems and has ClassifyMount pick a
 * kind; ParseFstabNetworkMounts does the like for network entries of fstab. ListMountPoints joins
 * the two, marking as Disconnected what only fstab knows. IsNetworkDirectoryPath reads mountinfo
 * afresh and lets FindMountForPath choose the mount. No state is kept between calls.
 */
#include "Mounts.h"

#include "base/FileIo.h"
#include "base/Strings.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/statvfs.h>

namespace tarvon::platform {

namespace {

bool IsOneOf(const std::string& value, std::initializer_list<const char*> list) {
  return std::any_of(list.begin(), list.end(), [&](const char* item) { return value == item; });
}

bool IsNetworkFileSystem(const std::string& type) {
  if (IsOneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "davfs",
                     "coda", "lustre", "gfs2", "ocfs2", "beegfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs",
                     "fuse.gvfsd-fuse", "fuse.glusterfs", "fuse.davfs2"}))
    return true;
  // Catches FUSE helpers the list above does not name: "fuse.curlftpfs" counts as network because
  // it contains "ftp".
  return StartsWith(type, "fuse.") && (ContainsIgnoreCase(type, "ssh") || ContainsIgnoreCase(type, "smb") ||
                                       ContainsIgnoreCase(type, "nfs") || ContainsIgnoreCase(type, "ftp"));
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// A file that cannot be opened reads as empty text, which the parsers turn into an empty list.
std::string ReadSmallFile(const char* path) {
  std::ifstream in(path);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The added slash keeps "/run/mediafoo" from counting as under "/run/media". The root needs its
// own case, as "/" plus a slash would match no ordinary path.
bool IsUnder(const std::string& path, const std::string& folder) {
  if (folder == "/") return StartsWith(path, "/");
  return path == folder || StartsWith(path, folder + "/");
}

}  // namespace

std::string MountKindToString(TMountKind kind) {
  switch (kind) {
    case TMountKind::mkNetwork: return "network";
    case TMountKind::mkRemovable: return "removable";
    case TMountKind::mkOptical: return "optical";
    case TMountKind::mkRam: return "ram";
    case TMountKind::mkFixed: break;
  }
  return "fixed";
}

TMountKind MountKindFromString(const std::string& text) {
  // Fixed is left out of the list because it is the answer for every word not matched here.
  for (TMountKind kind : {TMountKind::mkNetwork, TMountKind::mkRemovable, TMountKind::mkOptical, TMountKind::mkRam})
    if (EqualsIgnoreCase(Trim(text), MountKindToString(kind))) return kind;
  return TMountKind::mkFixed;
}

// Looks up the name itself first, then once more with its partition number cut off. For
// "/dev/sdb1", sdb1 has no flag file, so the second round reads the one of sdb.
bool IsRemovableBlockDevice(const std::string& devicePath) {
  if (!StartsWith(devicePath, "/dev/")) return false;
  std::string name = ExtractFileName(devicePath);
  // A partition's own folder in /sys/class/block has no "removable"; its disk's has.
  for (int attempt = 0; attempt < 2 && !name.empty(); ++attempt) {
    std::ifstream in("/sys/class/block/" + name + "/removable");
    char flag = 0;
    if (in >> flag) return flag == '1';
    // sdb1 -> sdb, mmcblk0p1 -> mmcblk0, nvme0n1p2 -> nvme0n1
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
    // Without trailing digits there is no partition number to cut, so no disk name is left to try.
    if (end == name.size()) return false;
    // The "p" is a separator only after a digit: "nvme0n1p2" becomes "nvme0n1", while "sdp1"
    // becomes "sdp" and keeps its letter.
    if (end > 0 && name[end - 1] == 'p' && end > 1 && name[end - 2] >= '0' && name[end - 2] <= '9') --end;
    name = name.substr(0, end);
  }
  return false;
}

TMountKind ClassifyMount(const std::string& fileSystemType, const std::string& source,
                         TRemovableDeviceQuery isRemovable) {
  if (IsNetworkFileSystem(fileSystemType)) return TMountKind::mkNetwork;
  if (IsOneOf(fileSystemType, {"tmpfs", "ramfs"})) return TMountKind::mkRam;
  // Tested before the removable query, since optical drives commonly report themselves as
  // removable too.
  if (IsOneOf(fileSystemType, {"iso9660", "udf"}) || StartsWith(source, "/dev/sr") || StartsWith(source, "/dev/cdrom"))
    return TMountKind::mkOptical;
  if (isRemovable && isRemovable(source)) return TMountKind::mkRemovable;
  return TMountKind::mkFixed;
}

bool IsPseudoMount(const std::string& type, const std::string& path) {
  if (IsOneOf(type, {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore", "bpf",
                     "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs", "binfmt_misc",
                     "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs", "nfsd", "fuse.portal", "squashfs"}))
    return true;
  // Must come before the "/run" test below, which would drop these mounts. The type test above
  // still wins, so a squashfs under /run/media stays hidden.
  if (IsUnder(path, "/run/media")) return false;
  return IsUnder(path, "/proc") || IsUnder(path, "/sys") || IsUnder(path, "/dev") || IsUnder(path, "/run") ||
         IsUnder(path, "/snap") || IsUnder(path, "/var/snap");
}

TMountPointArray ParseMountInfo(const std::string& mountInfoText, TRemovableDeviceQuery isRemovable) {
  TMountPointArray mounts;
  std::istringstream in(mountInfoText);
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    const std::vector<std::string> words = Words(line);
    const auto dash = std::find(words.begin(), words.end(), "-");
    // The number of optional fields varies, so the type and source are found from the dash. In "41
    // 28 8:17 / /data rw - ext4 /dev/sdb1 rw" the dash is word 6, the smallest index accepted, and
    // the type and source are words 7 and 8.
    if (words.size() < 6 || dash == words.end() || words.end() - dash < 3 || dash - words.begin() < 6) continue;
    TMountPoint mount;
    // Decoded only after the split, so that a blank in a path does not break it into two words.
    mount.Path = DecodeMountTableField(words[4]);
    mount.FileSystemType = DecodeMountTableField(*(dash + 1));
    mount.Source = DecodeMountTableField(*(dash + 2));
    if (!StartsWith(mount.Path, "/") || IsPseudoMount(mount.FileSystemType, mount.Path)) continue;
    mount.Kind = ClassifyMount(mount.FileSystemType, mount.Source, isRemovable);
    auto same = std::find_if(mounts.begin(), mounts.end(), [&](const TMountPoint& m) { return m.Path == mount.Path; });
    // The later mount takes over the earlier one's place in the list, so the order of paths does
    // not change.
    if (same != mounts.end()) *same = mount;
    else mounts.push_back(mount);
  }
  // Stable, so the mounts after "/" stay in the table's order. ListMountPoints relies on "/" being
  // in front.
  std::stable_partition(mounts.begin(), mounts.end(), [](const TMountPoint& m) { return m.Path == "/"; });
  return mounts;
}

TMountPointArray ParseFstabNetworkMounts(const std::string& fstabText) {
  TMountPointArray mounts;
  std::istringstream in(fstabText);
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::vector<std::string> words = Words(trimmed);
    if (words.size() < 3) continue;
    // The trailing slash goes so that "/mnt/nas/" in fstab equals the "/mnt/nas" of mountinfo when
    // ListMountPoints compares paths.
    TMountPoint mount{StripTrailingSlash(DecodeMountTableField(words[1])), DecodeMountTableField(words[0]),
                      DecodeMountTableField(words[2]), TMountKind::mkNetwork, false};
    if (StartsWith(mount.Path, "/") && IsNetworkFileSystem(mount.FileSystemType)) mounts.push_back(mount);
  }
  return mounts;
}

TMountPointArray ListMountPoints() {
  TMountPointArray mounts = ParseMountInfo(ReadSmallFile("/proc/self/mountinfo"));
  // Looking at the front is enough, as ParseMountInfo moves "/" there whenever it is present.
  if (mounts.empty() || mounts.front().Path != "/") mounts.insert(mounts.begin(), TMountPoint{"/", "", "", TMountKind::mkFixed, false});
  for (TMountPoint remembered : ParseFstabNetworkMounts(ReadSmallFile("/etc/fstab"))) {
    // The list grows during this loop, so a second fstab line for the same path is skipped as
    // well.
    const bool mounted = std::any_of(mounts.begin(), mounts.end(), [&](const TMountPoint& m) { return m.Path == remembered.Path; });
    if (mounted) continue;
    remembered.Disconnected = true;
    mounts.push_back(remembered);
  }
  return mounts;
}

// For "/mnt/nas/a" both "/" and "/mnt/nas" match, and the longer one wins. Disconnected mounts are
// passed over, because a path there lies on whatever is mounted beneath. The result is a copy,
// independent of the caller's list.
std::optional<TMountPoint> FindMountForPath(const std::string& path, const TMountPointArray& mounts) {
  const TMountPoint* best = nullptr;
  for (const TMountPoint& mount : mounts)
    if (!mount.Disconnected && IsUnder(path, mount.Path) && (!best || mount.Path.size() > best->Path.size())) best = &mount;
  if (!best) return std::nullopt;
  return *best;
}

// A relative path answers false. The null query spares the lookups in /sys: removable disks then
// come out as fixed, which makes no difference to a test for network mounts.
bool IsNetworkDirectoryPath(const std::string& path) {
  if (!StartsWith(path, "/")) return false;
  const std::optional<TMountPoint> mount =
      FindMountForPath(ExpandFileName(path), ParseMountInfo(ReadSmallFile("/proc/self/mountinfo"), nullptr));
  return mount && mount->Kind == TMountKind::mkNetwork;
}

}  // namespace tarvon::platform
