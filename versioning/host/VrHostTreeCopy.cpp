#include "VrHostTreeCopy.h"

#include "base/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace tarvon::vr {

namespace {

std::string Reason() { return std::strerror(errno); }

bool Contains(const std::vector<TVrFolderIdentity>& list, const TVrFolderIdentity& identity) {
  return std::find(list.begin(), list.end(), identity) != list.end();
}

}  // namespace

bool VrFolderIdentityOf(const std::string& path, TVrFolderIdentity& identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  identity = {st.st_dev, st.st_ino};
  return true;
}

TVrHostTreeCopy::TVrHostTreeCopy(TVrTreeCopyOptions options)
    : FOptions(std::move(options)), FQueue(0, FOptions.SkipVanishedSources) {
  if (FOptions.CaptureRespectGitIgnore) FRules.emplace(*FOptions.CaptureRespectGitIgnore);
}

void TVrHostTreeCopy::CopyFile(const std::string& source, const std::string& target, const std::string& tag) {
  FQueue.Add(source, target, tag);
}

void TVrHostTreeCopy::CopyFolder(const std::string& source, const std::string& target, const std::string& tag) {
  std::vector<TVrFolderIdentity> walk;
  TVrFolderIdentity identity;
  if (VrFolderIdentityOf(source, identity)) walk.push_back(identity);
  CopyFolderLevel(source, source, target, tag, walk);
}

std::vector<std::string> TVrHostTreeCopy::Finish() { return FQueue.Finish(); }

void TVrHostTreeCopy::CopyFolderLevel(const std::string& captureRoot, const std::string& source,
                                      const std::string& target, const std::string& tag,
                                      std::vector<TVrFolderIdentity>& walk) {
  if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)
    throw EError("Cannot create folder " + target + ": " + Reason());
  DIR* dir = ::opendir(source.c_str());
  if (!dir) {
    if (errno == ENOENT && FOptions.SkipVanishedSources) return;
    throw EError("Cannot open folder " + source + ": " + Reason());
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.emplace_back(entry->d_name, entry->d_type);
  }
  ::closedir(dir);

  for (const auto& [name, type] : entries) {
    const std::string from = source + "/" + name;
    if (FRules && FRules->ShouldExcludePath(captureRoot, from)) continue;
    const std::string to = target + "/" + name;
    const std::string entryTag = tag + "/" + name;
    if (type == DT_REG) {
      FQueue.Add(from, to, entryTag);
      continue;
    }
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;  // FIFO, socket, device
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) {
      // A dangling link is skipped in any case; an entry gone since the
      // listing only where vanishing sources are expected.
      if (type == DT_LNK || FOptions.SkipVanishedSources) continue;
      throw EError("Cannot open " + from + ": " + Reason());
    }
    if (S_ISREG(st.st_mode)) {
      FQueue.Add(from, to, entryTag);
    } else if (S_ISDIR(st.st_mode)) {
      const TVrFolderIdentity identity{st.st_dev, st.st_ino};
      if (Contains(FOptions.ExcludedFolders, identity) || Contains(walk, identity)) continue;
      walk.push_back(identity);
      CopyFolderLevel(captureRoot, from, to, entryTag, walk);
      walk.pop_back();
    }
  }
}

}  // namespace tarvon::vr
