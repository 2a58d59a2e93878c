#pragma once
// A disk image of a given file system mounted for the object's life, for
// tests of what a file system keeps (whole-second times, no birth times, no
// extended attributes): "ext4", "ext4-128" (128-byte inodes: times to the
// second, no birth times), "exfat" (through FUSE: times to the second),
// "vfat" (the kernel's: times to two seconds) or "tmpfs". Mounting needs
// root; when the disk cannot be had, Problem() says why and the test fails
// with it rather than passing without the case.
#include <string>

namespace tarvon::test {

// Whether the running kernel mounts a file system of that type itself
// (/proc/filesystems). Some kernels are built without vfat; its FUSE driver
// loses a file's time when the file is renamed, so no copy made there could
// be told by its time, and a test of times leaves it out.
bool KernelMounts(const std::string& type);

class TLoopDisk {
public:
  // at: a folder to mount the disk on (its owner and mode pass to the disk's
  // root; what it held shows again afterwards) in place of one of its own,
  // such as a folder a server serves: an ext4 disk keeps no time before 13
  // December 1901, a tmpfs any.
  explicit TLoopDisk(const std::string& kind, const std::string& at = "");
  ~TLoopDisk();
  TLoopDisk(const TLoopDisk&) = delete;
  TLoopDisk& operator=(const TLoopDisk&) = delete;
  // The mounted file system's root.
  const std::string& Path() const { return FMountPoint; }
  const std::string& Problem() const { return FProblem; }
  std::string operator/(const std::string& name) const { return FMountPoint + "/" + name; }

private:
  std::string FFolder;      // holds the image and the mount point
  std::string FMountPoint;  // empty until mounted
  std::string FLoopDevice;  // a FUSE disk's, detached afterwards
  std::string FProblem;
};

}  // namespace tarvon::test
