#pragma once
// A ramfs mounted for the object's life: a real file system that keeps no
// extended attributes, where a run's temporaries carry no mark and its
// journal names them instead. Mounting needs root; without it Problem says
// why, and the test fails with it rather than passing without the case.

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>

namespace tarvon::test {

struct TRamfs {
  std::string Path, Problem;
  explicit TRamfs(const std::string& path) : Path(path) {
    ::mkdir(path.c_str(), 0700);
    if (::mount("ramfs", path.c_str(), "ramfs", 0, "mode=0700") != 0)
      Problem = "cannot mount a ramfs at " + path + ": " + std::strerror(errno);
  }
  ~TRamfs() {
    if (Problem.empty()) ::umount2(Path.c_str(), MNT_DETACH);
  }
  TRamfs(const TRamfs&) = delete;
  TRamfs& operator=(const TRamfs&) = delete;
};

}  // namespace tarvon::test
