#include "TarvonFileSearchReturnUnit.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/JsonPaths.h"
#include "base/AppDirs.h"
#include "base/Process.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {
constexpr const char* kInboxFolder = "return-inbox";
constexpr const char* kRuntimeInfoFileName = "tarvon-runtime.json";
constexpr const char* kRequestPrefix = "tarvon-return-";
constexpr const char* kRequestSuffix = ".json";
constexpr const char* kSharedFolder = "Tarvon3/FileSearch";
constexpr const char* kTarvonProgram = "Tarvon3";

std::string LocalTimeStamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

long long MillisecondsSinceBoot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
}  // namespace

std::string ResolveSharedFileSearchDataDirectory() { return JoinPath(LocalAppDataDir(), kSharedFolder); }

std::string TTarvonFileSearchReturnContract::BuildRequestFileName() {
  const std::string inbox = BuildInboxDirectory();
  const std::string stamp = LocalTimeStamp();
  // Two returns within one millisecond would share a name; the tick part is
  // moved on until the name is free, which keeps the order of writing.
  for (long long tick = MillisecondsSinceBoot();; ++tick) {
    std::string name = JoinPath(inbox, kRequestPrefix + stamp + "_" + std::to_string(tick) + kRequestSuffix);
    if (!PathExists(name)) return name;
  }
}

void TTarvonFileSearchReturnContract::SaveToFile(const TTarvonFileSearchReturnRequest& request,
                                                 const std::string& fileName) {
  Json root;
  root["displayLabel"] = request.DisplayLabel;
  SetJsonPathList(root, "paths", request.Paths);
  SetJsonPath(root, "targetPath", request.TargetPath);
  WriteJsonFile(fileName, root);
}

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
  request.Paths = JsonPathList(root, "paths");
  request.TargetPath = JsonPath(root, "targetPath");
  return request;
}

void TTarvonFileSearchReturnContract::SaveRuntimeInfoToFile(const TTarvonRuntimeInfo& info,
                                                            const std::string& fileName) {
  SaveStoredJsonFile(fileName, Json{{"processId", info.ProcessId}});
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

std::optional<bool> SendRequestFileToRunningTarvon(std::uint32_t processId, const std::string& requestFileName) {
  if (Trim(requestFileName).empty()) return std::nullopt;
  const platform::TCopyDataMessage message{TARVON_FILESEARCH_RETURN_COPYDATA_ID, requestFileName + '\0'};
  if (processId != 0)
    return platform::SendCopyData(platform::CopyDataChannelPath(static_cast<pid_t>(processId)), message);
  for (pid_t id : platform::ListCopyDataChannelProcessIds())
    if (auto answer = platform::SendCopyData(platform::CopyDataChannelPath(id), message)) return answer;
  return std::nullopt;
}

std::string ResolveTarvonExecutablePath() {
  const std::string dir = ExecutableDir();
  const std::string candidates[] = {JoinPath(dir, kTarvonProgram),
                                    ExpandFileName(JoinPath(dir, std::string("../bin/") + kTarvonProgram))};
  for (const std::string& candidate : candidates)
    if (FileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  return candidates[std::size(candidates) - 1];
}

bool LaunchTarvonWithRequestFile(const std::string& requestFileName) {
  const std::string program = ResolveTarvonExecutablePath();
  if (!FileExists(program)) return false;
  StartDetachedProcess(program, {TARVON_FILESEARCH_RETURN_SWITCH, requestFileName}, ExtractFileDir(program));
  return true;
}

bool SendOrLaunchTarvonForSearchResults(const std::vector<std::string>& paths, const std::string& displayLabel,
                                        const std::string& targetPath) {
  if (paths.empty() && Trim(targetPath).empty()) return false;
  TTarvonFileSearchReturnRequest request{Trim(displayLabel), paths, targetPath};
  const std::string fileName = TTarvonFileSearchReturnContract::BuildRequestFileName();
  TTarvonFileSearchReturnContract::SaveToFile(request, fileName);

  std::optional<bool> answer;
  try {
    const std::string info = JoinPath(ResolveSharedFileSearchDataDirectory(), kRuntimeInfoFileName);
    if (FileExists(info)) {
      const std::uint32_t id = TTarvonFileSearchReturnContract::LoadRuntimeInfoFromFile(info).ProcessId;
      if (id != 0) answer = SendRequestFileToRunningTarvon(id, fileName);
    }
  } catch (const EError&) {
    answer.reset();
  }
  if (!answer) answer = SendRequestFileToRunningTarvon(0, fileName);
  // A Tarvon3 that answered brings its own window to the front when it opens
  // the request; one that declined still finds it in the inbox.
  if (answer) return true;

  if (!LaunchTarvonWithRequestFile(fileName)) {
    ::unlink(fileName.c_str());
    return false;
  }
  return true;
}

bool SendOrLaunchTarvonForSearchResult(const std::string& targetPath, const std::string& displayLabel) {
  return SendOrLaunchTarvonForSearchResults({targetPath}, displayLabel, targetPath);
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
