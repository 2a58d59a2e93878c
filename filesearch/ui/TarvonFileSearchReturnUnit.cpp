#include "TarvonFileSearchReturnUnit.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "filesearch/sharedcore/FsAppPaths.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {
constexpr const char* kInboxFolder = "return-inbox";
constexpr const char* kRuntimeInfoFileName = "tarvon-runtime.json";
constexpr const char* kRequestPrefix = "tarvon-return-";
constexpr const char* kRequestSuffix = ".json";
}  // namespace

std::string ResolveSharedFileSearchDataDirectory() { return TFSAppPaths::ResolveDefaultDataDirectory(); }

std::string TTarvonFileSearchReturnContract::BuildInboxDirectory() {
  std::string inbox = JoinPath(ResolveSharedFileSearchDataDirectory(), kInboxFolder);
  ForceDirectories(inbox, 0700);
  return inbox;
}

std::string TTarvonFileSearchReturnContract::BuildRuntimeInfoFileName() {
  std::string folder = ResolveSharedFileSearchDataDirectory();
  ForceDirectories(folder, 0700);
  return JoinPath(folder, kRuntimeInfoFileName);
}

std::vector<std::string> TTarvonFileSearchReturnContract::ListPendingRequestFiles() {
  std::vector<std::string> files;
  const std::string inbox = BuildInboxDirectory();
  DIR* dir = ::opendir(inbox.c_str());
  if (!dir) return files;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!StartsWithIgnoreCase(name, kRequestPrefix) || !EqualsIgnoreCase(ExtractFileExt(name), kRequestSuffix)) continue;
    std::string path = JoinPath(inbox, name);
    // Regular files only: a folder or a FIFO of that name is never opened.
    if (FileExists(path)) files.push_back(std::move(path));
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return ToLowerAscii(a) < ToLowerAscii(b); });
  return files;
}

TTarvonFileSearchReturnRequest TTarvonFileSearchReturnContract::LoadFromFile(const std::string& fileName) {
  const Json root = ReadJsonObjectFile(fileName);
  TTarvonFileSearchReturnRequest request;
  request.DisplayLabel = JsonText(root, "displayLabel");
  request.Paths = JsonTextList(root, "paths");
  request.TargetPath = JsonText(root, "targetPath");
  return request;
}

void TTarvonFileSearchReturnContract::SaveRuntimeInfoToFile(const TTarvonRuntimeInfo& info,
                                                            const std::string& fileName) {
  WriteJsonFile(fileName, Json{{"processId", info.ProcessId}});
}

TTarvonRuntimeInfo TTarvonFileSearchReturnContract::LoadRuntimeInfoFromFile(const std::string& fileName) {
  const Json root = ReadJsonObjectFile(fileName);
  return {static_cast<std::uint32_t>(JsonInt64(root, "processId", 0) & 0xFFFFFFFF)};
}

bool TryExtractFileSearchReturnRequestFileName(const platform::TCopyDataMessage* message, std::string& fileName) {
  fileName.clear();
  if (!message || message->Tag != TARVON_FILESEARCH_RETURN_COPYDATA_ID || message->Data.empty()) return false;
  std::string name = message->Data;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (Trim(name).empty()) return false;
  fileName = std::move(name);
  return true;
}

void RegisterRunningTarvonInstance() {
  TTarvonFileSearchReturnContract::SaveRuntimeInfoToFile({static_cast<std::uint32_t>(::getpid())},
                                                         TTarvonFileSearchReturnContract::BuildRuntimeInfoFileName());
}

void UnregisterRunningTarvonInstance() {
  try {
    const std::string fileName = JoinPath(ResolveSharedFileSearchDataDirectory(), kRuntimeInfoFileName);
    if (!FileExists(fileName)) return;
    // A file that does not read is ours to clear too: nobody can use it.
    bool ours = true;
    try {
      ours = TTarvonFileSearchReturnContract::LoadRuntimeInfoFromFile(fileName).ProcessId ==
             static_cast<std::uint32_t>(::getpid());
    } catch (const EError&) {
    }
    if (ours) ::unlink(fileName.c_str());
  } catch (...) {
  }
}

}  // namespace tarvon::fs
