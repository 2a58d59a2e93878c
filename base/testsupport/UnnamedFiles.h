#pragma once
// What a process holds open without a name, for tests that stop or kill a
// copy while its small files wait for their names.

#include <cstddef>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvon::test {

// How many files the process pid holds open that were made in folder
// without a name (O_TMPFILE) and have none yet: a small file's copy before
// it takes its name.
inline std::size_t UnnamedFilesOpenIn(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::size_t count = 0;
  DIR* dir = ::opendir(fds.c_str());
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    char link[4096];
    const ssize_t size = ::readlink((fds + "/" + entry->d_name).c_str(), link, sizeof link);
    if (size <= 0) continue;
    // The link reads as the folder's "#<inode> (deleted)" even once the
    // file has a name; its count of names tells.
    struct stat st {};
    count += std::string(link, static_cast<std::size_t>(size)).rfind(folder + "/#", 0) == 0 &&
             ::stat((fds + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0;
  }
  if (dir) ::closedir(dir);
  return count;
}

}  // namespace tarvon::test
