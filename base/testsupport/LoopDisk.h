#pragma once
// A small ext4 file system made with 128-byte inodes and mounted from an
// image file for the object's life: a real disk that keeps no birth times
// and times to the second only (as ext3 does), and that gives a freed inode
// number to the next item made at once. Making and mounting it needs root;
// without it Problem says why, and the test fails with it rather than
// passing without the case.

#include "base/FileIo.h"
#include "base/Process.h"

#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace tarvon::test {

struct TLoopDisk {
  std::string Path, Problem;
  // image: the file that holds the file system (beside the mount point, on
  // another disk); path: the folder it is mounted on (made here).
  TLoopDisk(const std::string& image, const std::string& path, const std::string& size = "8M") : Path(path) {
    ForceDirectories(path);
    const auto run = [&](const std::string& program, const std::vector<std::string>& arguments) {
      const TProcessResult ran = RunProcess(program, arguments, {.MergeStdErr = true, .TimeoutMs = 60000});
      if (ran.ExitCode != 0 && Problem.empty()) Problem = program + " failed: " + ran.StdOut;
      return ran.ExitCode == 0;
    };
    FMounted = run("/usr/bin/truncate", {"-s", size, image}) &&
               run("/usr/sbin/mkfs.ext4", {"-q", "-F", "-I", "128", "-O", "^metadata_csum", image}) &&
               run("/usr/bin/mount", {"-o", "loop", image, path});
  }
  ~TLoopDisk() {
    // Detached: the loop device goes with the last user of the mount.
    if (FMounted) ::umount2(Path.c_str(), MNT_DETACH);
  }
  TLoopDisk(const TLoopDisk&) = delete;
  TLoopDisk& operator=(const TLoopDisk&) = delete;

private:
  bool FMounted = false;
};

}  // namespace tarvon::test
