#include "VrHostRunLeftovers.h"

#include "base/FileIo.h"
#include "base/ProcessTree.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <vector>

namespace tarvon::vr {

std::string VrOwnedName(const std::string& prefix, const std::string& rest) {
  return prefix + std::to_string(::getpid()) + "-" + rest;
}

pid_t VrOwnerOfName(const std::string& name, const std::string& prefix) {
  if (!StartsWith(name, prefix)) return 0;
  std::size_t i = prefix.size();
  long long pid = 0;
  std::size_t digits = 0;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i, ++digits) {
    if (digits >= 10) return 0;  // a version name, not a process id
    pid = pid * 10 + (name[i] - '0');
  }
  if (digits == 0 || i + 1 >= name.size() || name[i] != '-' || pid < 1 || pid > 0x7fffffff) return 0;
  return static_cast<pid_t>(pid);
}

std::string VrRestOfOwnedName(const std::string& name, const std::string& prefix) {
  if (VrOwnerOfName(name, prefix) == 0) return "";
  return name.substr(name.find('-', prefix.size()) + 1);
}

bool VrIsDeadRunsName(const std::string& name, const std::string& prefix) {
  const pid_t owner = VrOwnerOfName(name, prefix);
  // A killed run's curl gets its own kill a moment later and may still be
  // writing; a second is plenty for it to end.
  return owner > 0 && ProcessTreeEnded(owner, 1000);
}

void VrRemoveTree(const std::string& path) {
  TTreeRemoveProgress progress;
  progress.GrantOwnerAccess = true;
  SafeRemoveTree(path, progress);
}

void VrSweepDeadRunsEntries(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir))
    if (VrIsDeadRunsName(entry->d_name, prefix)) dead.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : dead) {
    try {
      VrRemoveTree(JoinPath(folder, name));
    } catch (const std::exception&) {
      // Tried again by the next run; a leftover never stops this one.
    }
  }
}

}  // namespace tarvon::vr
