#include "VrHostLocalStorage.h"

#include "VrHostTreeCopy.h"

#include "versioning/sharedcore/VrPathUtils.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <sys/stat.h>
#include <utility>

namespace tarvon::vr {

namespace {

std::string Reason() { return std::strerror(errno); }

}  // namespace

const char* const TVrHostLocalStorage::kManifestFileName = ".vr_snapshot_files.txt";
const char* const TVrHostLocalStorage::kPartialPrefix = ".partial-";

TVrHostLocalStorage::TVrHostLocalStorage(const std::string& storageRoot)
    : FStorageRoot(ExpandFileName(Trim(storageRoot))) {}

std::string TVrHostLocalStorage::CreateSnapshotFolderName() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local {};
  ::localtime_r(&seconds, &local);
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<long> random(0, 2147483646);
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d%03d-%08lX", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis),
                random(generator));
  return name;
}

std::string TVrHostLocalStorage::BuildItemFolderName(std::size_t position) {
  char name[32];
  std::snprintf(name, sizeof name, "item_%03zu", position);
  return name;
}

std::string TVrHostLocalStorage::DeriveLeafName(const std::string& path, const std::string& fallback) {
  std::string trimmed = StripTrailingSlash(path);
  std::size_t slash = trimmed.rfind('/');
  std::string leaf = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  return leaf.empty() ? fallback : leaf;
}

void TVrHostLocalStorage::WriteSnapshotFileManifest(const std::string& versionFolder, std::vector<std::string> files) {
  std::sort(files.begin(), files.end(), TVrPathUtils::PathTextLess);
  std::string text;
  for (const std::string& file : files) text += file + "\n";
  WriteFileAtomic(JoinPath(versionFolder, kManifestFileName), text, 0644);
}

std::vector<std::string> TVrHostLocalStorage::ReadSnapshotFileManifest(const std::string& versionFolder) {
  const std::string path = JoinPath(versionFolder, kManifestFileName);
  if (!FileExists(path)) throw EError("Snapshot file manifest was not found: " + path);
  std::vector<std::string> lines;
  for (std::string line : Split(ReadFileBytes(path), '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string TVrHostLocalStorage::StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) {
  if (!ForceDirectories(FStorageRoot, 0700))
    throw EError("Cannot create the snapshot store " + FStorageRoot + ": " + Reason());

  std::string name, staging;
  // Two runs may store at once: a name taken by either the finished or the
  // partial folder of another run is drawn again.
  for (int attempt = 1;; ++attempt) {
    name = CreateSnapshotFolderName();
    staging = JoinPath(FStorageRoot, kPartialPrefix + name);
    errno = EEXIST;
    if (!PathExists(JoinPath(FStorageRoot, name)) && ::mkdir(staging.c_str(), 0755) == 0) break;
    if (errno != EEXIST || attempt >= 100)
      throw EError("Cannot create a version folder in " + FStorageRoot + ": " + Reason());
  }

  try {
    TVrTreeCopyOptions options;
    options.CaptureRespectGitIgnore = FRespectGitIgnore;
    TVrFolderIdentity identity;
    for (const std::string& folder : {FStorageRoot, staging})
      if (VrFolderIdentityOf(folder, identity)) options.ExcludedFolders.push_back(identity);
    for (const std::string& folder : FExcludedFolders)
      if (VrFolderIdentityOf(folder, identity)) options.ExcludedFolders.push_back(identity);

    TVrHostTreeCopy capture(std::move(options));
    for (std::size_t i = 0; i < targets.size(); ++i) {
      TVrVersionTargetInfo& target = targets[i];
      const std::string item = BuildItemFolderName(i + 1);
      const std::string relative = item + "/" + DeriveLeafName(target.NormalizedPath, "root");
      const std::string itemFolder = JoinPath(staging, item);
      if (::mkdir(itemFolder.c_str(), 0755) != 0 && errno != EEXIST)
        throw EError("Cannot create folder " + itemFolder + ": " + Reason());
      if (target.SourceKind == TVrSourceKind::vrskFile)
        capture.CopyFile(target.NormalizedPath, JoinPath(staging, relative), relative);
      else
        capture.CopyFolder(target.NormalizedPath, JoinPath(staging, relative), relative);
      target.StoredPath = relative;
    }
    WriteSnapshotFileManifest(staging, capture.Finish());
    if (::rename(staging.c_str(), JoinPath(FStorageRoot, name).c_str()) != 0)
      throw EError("Cannot complete the version folder " + JoinPath(FStorageRoot, name) + ": " + Reason());
  } catch (...) {
    try {
      SafeRemoveTree(staging);
    } catch (const std::exception&) {
      // The original failure is what the person needs to see.
    }
    throw;
  }
  return name;
}

void TVrHostLocalStorage::DiscardSnapshot(const std::string& folderName) noexcept {
  // Only a plain name of this store's own folders is ever removed.
  if (Trim(folderName).empty() || folderName == "." || folderName == ".." ||
      folderName.find('/') != std::string::npos)
    return;
  try {
    SafeRemoveTree(JoinPath(FStorageRoot, folderName));
  } catch (const std::exception&) {
  }
}

}  // namespace tarvon::vr
