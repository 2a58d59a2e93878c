/*
 * Builds a disk in a fresh folder (a 64 MB image made and formatted by system tools, or a tmpfs),
 * mounts it, and undoes that in the destructor. Failures of these steps do not throw: their words
 * go to FProblem, and the later steps run only while it is empty. FFolder, FLoopDevice and
 * FMountPoint are set as soon as each exists, so the destructor knows how far the constructor
 * came.
 */
#include "LoopDisk.h"

#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::test {

bool KernelMounts(const std::string& type) {
  std::ifstream known("/proc/filesystems");
  std::string line;
  // Lines look like "nodev\ttmpfs" or "\text4", so the type is matched at the line's end, and the
  // character before it must be a separator: "fat" does not match "vfat".
  while (std::getline(known, line))
    if (line.size() > type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0 &&
        (line[line.size() - type.size() - 1] == '\t' || line[line.size() - type.size() - 1] == ' '))
      return true;
  return false;
}

namespace {
// "" when the program ran and ended with 0; else its words.
std::string Ran(const std::string& program, const std::vector<std::string>& arguments) {
  try {
    const TProcessResult result = RunProcess(program, arguments);
    if (result.ExitCode == 0) return "";
    return program + " ended with " + std::to_string(result.ExitCode) + ": " + result.StdErr + result.StdOut;
  } catch (const std::exception& e) {
    // A program that could not be run gives words too, so callers test only for an empty string.
    return program + ": " + e.what();
  }
}
}  // namespace

TLoopDisk::TLoopDisk(const std::string& kind, const std::string& at) {
  if (::geteuid() != 0) {
    FProblem = "mounting a " + kind + " disk needs root";
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvon-disk-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    FProblem = "cannot create a folder for a " + kind + " disk: " + std::strerror(errno);
    return;
  }
  FFolder = folder;
  const std::string image = folder + "/disk.img", point = at.empty() ? folder + "/mnt" : at;
  struct stat given {};
  // Read before the mount: afterwards the same path names the disk's own root, and the folder's
  // owner and mode would be hidden.
  if (!at.empty() && ::stat(at.c_str(), &given) != 0) {
    FProblem = "cannot mount a " + kind + " disk on " + at + ": " + std::strerror(errno);
    return;
  }
  if (at.empty()) ::mkdir(point.c_str(), 0700);
  if (kind == "tmpfs") {
    if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0)
      FProblem = "cannot mount a tmpfs at " + point + ": " + std::strerror(errno);
  } else {
    FProblem = Ran("truncate", {"-s", "64M", image});
    if (FProblem.empty()) {
      // -F lets mkfs.ext4 format a plain file, which is no block device.
      if (kind == "ext4") FProblem = Ran("mkfs.ext4", {"-q", "-F", image});
      else if (kind == "ext4-128") FProblem = Ran("mkfs.ext4", {"-q", "-F", "-I", "128", image});
      else if (kind == "vfat") FProblem = Ran("mkfs.vfat", {image});
      else if (kind == "exfat") FProblem = Ran("mkfs.exfat", {image});
      else FProblem = "no disk of the kind " + kind;
    }
    if (FProblem.empty() && kind == "exfat") {
      // The FUSE driver mounts a block device only.
      try {
        const TProcessResult made = RunProcess("losetup", {"--find", "--show", image});
        // Kept before the exit code is checked, so that the destructor detaches whatever device
        // was named.
        FLoopDevice = Trim(made.StdOut);
        if (made.ExitCode != 0 || FLoopDevice.empty()) FProblem = "losetup: " + made.StdErr;
      } catch (const std::exception& e) {
        FProblem = std::string("losetup: ") + e.what();
      }
      if (FProblem.empty()) FProblem = Ran("mount.exfat-fuse", {FLoopDevice, point});
    } else if (FProblem.empty()) {
      FProblem = KernelMounts(kind == "vfat" ? "vfat" : "ext4") ? Ran("mount", {"-o", "loop", image, point})
                                                                 : "this kernel mounts no " + kind;
    }
  }
  if (FProblem.empty()) FMountPoint = point;
  else FProblem = "cannot mount a " + kind + " disk: " + FProblem;
  // FMountPoint is already set here, so a disk that fails this step is still unmounted. The mask
  // drops the file type bits: 040755 becomes 0755.
  if (FProblem.empty() && !at.empty() &&
      (::chown(point.c_str(), given.st_uid, given.st_gid) != 0 || ::chmod(point.c_str(), given.st_mode & 07777) != 0))
    FProblem = "cannot give the disk on " + at + " its folder's owner: " + std::strerror(errno);
}

TLoopDisk::~TLoopDisk() {
  // The order matters: unmount, then detach the device below it, then remove the folder with the
  // image. MNT_DETACH takes the disk out of the tree even while something still uses it.
  if (!FMountPoint.empty()) ::umount2(FMountPoint.c_str(), MNT_DETACH);
  if (!FLoopDevice.empty()) (void)Ran("losetup", {"--detach", FLoopDevice});
  if (FFolder.empty()) return;
  try {
    SafeRemoveTree(FFolder);
  } catch (...) {
  }
}

}  // namespace tarvon::test
