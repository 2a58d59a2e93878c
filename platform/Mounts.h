#pragma once
#include "base/FileIo.h"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The mounted file systems a person can browse, as the drive list shows them.
// Everything here is read from the system's mount tables (mountinfo, fstab,
// the block-device attributes in /sys), never from the mounted file systems
// themselves: a dead network mount must not hang the caller. Free space is
// the one exception and says so. Every function may be called from any thread.
namespace tarvon::platform {

enum class TMountKind : int { mkFixed = 0, mkNetwork = 1, mkRemovable = 2, mkOptical = 3, mkRam = 4 };

// "fixed", "network", "removable", "optical", "ram"; reading: the same words
// in any letter case, anything else is fixed.
std::string MountKindToString(TMountKind kind);
TMountKind MountKindFromString(const std::string& text);

struct TMountPoint {
  std::string Path;            // where it is mounted ("/" for the root)
  std::string Source;          // device or remote ("/dev/sdb1", "server:/export")
  std::string FileSystemType;  // "ext4", "nfs4", "fuse.sshfs"
  TMountKind Kind = TMountKind::mkFixed;
  bool Disconnected = false;   // a network mount of fstab that is not mounted now
};
using TMountPointArray = std::vector<TMountPoint>;

// Tells whether the whole block device behind a partition is removable.
// Answers false for anything it cannot find out.
using TRemovableDeviceQuery = bool (*)(const std::string& devicePath);
bool IsRemovableBlockDevice(const std::string& devicePath);

// Classifies one mount from its tables' words alone.
TMountKind ClassifyMount(const std::string& fileSystemType, const std::string& source,
                         TRemovableDeviceQuery isRemovable = &IsRemovableBlockDevice);

// True for kernel and system file systems that hold no person's files
// (proc, sysfs, cgroup, devpts, ...), and for mounts below /proc, /sys, /dev
// and /run (except /run/media, where desktops mount removable media).
bool IsPseudoMount(const std::string& fileSystemType, const std::string& mountPath);

// The browsable mounts of a mountinfo text, in its order: "/" first when
// present, pseudo file systems dropped, a path mounted over several times
// listed once (the last mount wins, as the kernel shows it). Octal escapes of
// the tables ("\040" for a blank) are decoded. Malformed lines are skipped.
TMountPointArray ParseMountInfo(const std::string& mountInfoText,
                                TRemovableDeviceQuery isRemovable = &IsRemovableBlockDevice);
// The network mounts of an fstab text (comments and other kinds skipped).
TMountPointArray ParseFstabNetworkMounts(const std::string& fstabText);

// The drive list: "/" first, then the browsable mounts of this process's
// mountinfo, then the network mounts of /etc/fstab that are not mounted now
// (Disconnected). "/" is listed even when the tables cannot be read.
TMountPointArray ListMountPoints();

// The mount that holds the path: the longest mount path that is the path or
// one of its folders (judged on the text, links not resolved). Nothing when
// no mount table could be read.
std::optional<TMountPoint> FindMountForPath(const std::string& path, const TMountPointArray& mounts);
// True when the folder lies on a network file system (mountinfo only).
bool IsNetworkDirectoryPath(const std::string& path);

// Free bytes of the volume (base/FileIo).
using tarvon::FreeSpaceBytes;

}  // namespace tarvon::platform
