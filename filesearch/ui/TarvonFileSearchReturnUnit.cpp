/*
 * Hands search results to Tarvon3 through JSON request files in a shared inbox folder, and holds
 * the receiving side as well. The sender writes the file first, then passes its name to a running
 * instance over the copy-data channel, or starts the program with the name as an argument. The
 * receiver gets the name from the message or lists the inbox, and takes the file, which reads and
 * removes it. A small runtime-info file holds the process id of the instance that registered last,
 * so the sender can try that one before asking all others.
 */
#include "TarvonFileSearchReturnUnit.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Json.h"
#include "base/JsonPaths.h"
#include "base/AppDirs.h"
#include "base/EntryMoves.h"
#include "base/ItemIdentity.h"
#include "base/Process.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {
constexpr const char* kInboxFolder = "return-inbox";
constexpr const char* kRuntimeInfoFileName = "tarvon-runtime.json";
constexpr const char* kRequestPrefix = "tarvon-return-";
constexpr const char* kRequestSuffix = ".json";
constexpr const char* kSharedFolder = "Tarvon3/FileSearch";
constexpr const char* kTarvonProgram = "Tarvon3";

// Writes the local time with fixed-width, zero-padded parts from year down to millisecond, so that
// sorting names as text also sorts them by time. A time of 14:07:09.042 ends the text with
// "140709042".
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

// Counts time spent suspended too. 12 seconds and 345,678,901 nanoseconds give 12345, as the rest
// below a millisecond is cut off.
long long MillisecondsSinceBoot() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
}  // namespace

std::string ResolveSharedFileSearchDataDirectory() { return JoinPath(LocalAppDataDir(), kSharedFolder); }

// Returns a free name and creates the inbox folder if needed, but not the file; SaveToFile does
// that.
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

// The keys must match those RequestOf reads, as both sides of the exchange depend on them.
void TTarvonFileSearchReturnContract::SaveToFile(const TTarvonFileSearchReturnRequest& request,
                                                 const std::string& fileName) {
  Json root;
  root["displayLabel"] = request.DisplayLabel;
  SetJsonPathList(root, "paths", request.Paths);
  SetJsonPath(root, "targetPath", request.TargetPath);
  WriteJsonFile(fileName, root);
}

// Creates the folder on each call, so sender and receiver can run in either order. Mode 0700 keeps
// a newly made folder to its owner.
std::string TTarvonFileSearchReturnContract::BuildInboxDirectory() {
  std::string inbox = JoinPath(ResolveSharedFileSearchDataDirectory(), kInboxFolder);
  ForceDirectories(inbox, 0700);
  return inbox;
}

// Creates the folder, as its caller is about to write there. Code that only looks for the file
// joins the path itself and so leaves no empty folder behind.
std::string TTarvonFileSearchReturnContract::BuildRuntimeInfoFileName() {
  std::string folder = ResolveSharedFileSearchDataDirectory();
  ForceDirectories(folder, 0700);
  return JoinPath(folder, kRuntimeInfoFileName);
}

// Lists waiting requests in name order, which puts earlier time stamps first. A folder that cannot
// be opened gives an empty list, not an error.
std::vector<std::string> TTarvonFileSearchReturnContract::ListPendingRequestFiles() {
  std::vector<std::string> files;
  const std::string inbox = BuildInboxDirectory();
  DIR* dir = ::opendir(inbox.c_str());
  if (!dir) return files;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!StartsWithIgnoreCase(name, kRequestPrefix) || !EqualsIgnoreCase(ExtractFileExt(name), kRequestSuffix)) continue;
    std::string path = JoinPath(inbox, name);
    // Regular files only: a folder, a FIFO or a link of that name is never opened.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(std::move(path));
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return ToLowerAscii(a) < ToLowerAscii(b); });
  return files;
}

namespace {
// Shared by LoadFromFile and TakeRequestFile, so both read the same keys in the same way.
TTarvonFileSearchReturnRequest RequestOf(const Json& root) {
  TTarvonFileSearchReturnRequest request;
  request.DisplayLabel = JsonText(root, "displayLabel");
  request.Paths = JsonPathList(root, "paths");
  request.TargetPath = JsonPath(root, "targetPath");
  return request;
}

// Far above any list of results a desk returns; a larger file is no request.
constexpr std::int64_t kMostRequestBytes = std::int64_t{256} << 20;

// A small file's bytes (a request, the runtime-info file), and the entry at
// its name as it stood before and after the reading; Steady when that was the
// file read, unchanged throughout.
struct TFileAsItStood {
  TItemIdentity Identity;
  std::string Bytes;
  bool Steady = false;
};

TFileAsItStood ReadFileAsItStood(const std::string& fileName) {
  TFileAsItStood read;
  // Taken before the file is opened, to be compared with the opened file and with the name again
  // after reading.
  read.Identity = LocalItemIdentity(fileName);
  if (!read.Identity.Exists()) throw EError("Cannot open file " + fileName + ": " + Reason(ENOENT));
  if (read.Identity.Type != TItemIdentity::TType::File)
    throw EError("Cannot open file " + fileName + ": not a regular file");
  // The entry may change between the check above and this call. O_NOFOLLOW refuses a link put
  // there, and O_NONBLOCK keeps the open from waiting on a FIFO.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EError("Cannot open file " + fileName + ": " + Reason());
  struct stat st {};
  try {
    // Asks the open descriptor, not the name, so the answer is about the very file that will be
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      throw EError("Cannot open file " + fileName + ": not a regular file");
    // The limit is 256 shifted by 20 bits, which is 268,435,456 bytes.
    const TBoundedFileRead bytes = ReadOpenFileIfAtMost(fd, st.st_size, fileName, kMostRequestBytes);
    if (!bytes.Read) throw EError("Cannot read file " + fileName + ": too large for a search-result request");
    read.Bytes = bytes.Bytes;
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  // Device and inode tie the opened file to the first look, and the second look shows that the
  // name still leads to it unchanged. If another file was renamed into place in between, the bytes
  // are still returned but Steady stays false.
  read.Steady = st.st_dev == read.Identity.Device && st.st_ino == read.Identity.Inode &&
                LocalItemIdentity(fileName) == read.Identity;
  return read;
}
}  // namespace

// Reads a request and leaves the file in place, unlike TakeRequestFile.
TTarvonFileSearchReturnRequest TTarvonFileSearchReturnContract::LoadFromFile(const std::string& fileName) {
  return RequestOf(ReadJsonObjectFile(fileName));
}

TTarvonFileSearchReturnRequest TTarvonFileSearchReturnContract::TakeRequestFile(const std::string& fileName) {
  // Reading throws before the removal below, so a file that cannot be read stays where it is.
  // Parsing comes after it, so a steady file with broken content is removed and does not turn up
  // in the inbox again.
  const TFileAsItStood read = ReadFileAsItStood(fileName);
  // Removed only as the file read: one rewritten or replaced meanwhile is
  // somebody's newer request (or somebody's file) and is left to be read.
  if (read.Steady) RemoveEntryIfStill(fileName, read.Identity);
  Json root;
  try {
    root = ParseJson(read.Bytes);
  } catch (const EError& e) {
    // The parser sees only bytes, so the file name is added here for the message.
    throw EError(std::string(e.what()) + " (" + fileName + ")");
  }
  if (!root.is_object()) throw EError("JSON file must hold an object: " + fileName);
  return RequestOf(root);
}

void TTarvonFileSearchReturnContract::SaveRuntimeInfoToFile(const TTarvonRuntimeInfo& info,
                                                            const std::string& fileName) {
  SaveStoredJsonFile(fileName, Json{{"processId", info.ProcessId}});
}

namespace {
TTarvonRuntimeInfo RuntimeInfoOf(const Json& root) {
  // A missing id becomes 0, which callers treat as no known instance. The mask keeps the low 32
  // bits, so 4294967297 would become 1.
  return {static_cast<std::uint32_t>(JsonInt64(root, "processId", 0) & 0xFFFFFFFF)};
}
}  // namespace

TTarvonRuntimeInfo TTarvonFileSearchReturnContract::LoadRuntimeInfoFromFile(const std::string& fileName) {
  return RuntimeInfoOf(ReadJsonObjectFile(fileName));
}

bool TryExtractFileSearchReturnRequestFileName(const platform::TCopyDataMessage* message, std::string& fileName) {
  // Cleared first, so the name is empty whenever the result is false. The sender ends the name
  // with a NUL, which is stripped below; a name of only spaces is refused, but an accepted one is
  // returned untrimmed.
  fileName.clear();
  if (!message || message->Tag != TARVON_FILESEARCH_RETURN_COPYDATA_ID || message->Data.empty()) return false;
  std::string name = message->Data;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (Trim(name).empty()) return false;
  fileName = std::move(name);
  return true;
}

// An empty result means nobody answered, while true or false is an instance's own answer. A given
// id asks only that process; 0 asks each listed channel in turn and stops at the first answer,
// even if it declines.
std::optional<bool> SendRequestFileToRunningTarvon(std::uint32_t processId, const std::string& requestFileName) {
  if (Trim(requestFileName).empty()) return std::nullopt;
  const platform::TCopyDataMessage message{TARVON_FILESEARCH_RETURN_COPYDATA_ID, requestFileName + '\0'};
  if (processId != 0)
    return platform::SendCopyData(platform::CopyDataChannelPath(static_cast<pid_t>(processId)), message);
  for (pid_t id : platform::ListCopyDataChannelProcessIds())
    if (auto answer = platform::SendCopyData(platform::CopyDataChannelPath(id), message)) return answer;
  return std::nullopt;
}

// Looks beside the running program first, then in the neighbouring bin folder. If neither holds an
// executable file the last candidate is returned anyway, so a caller must check that it exists.
std::string ResolveTarvonExecutablePath() {
  const std::string dir = ExecutableDir();
  const std::string candidates[] = {JoinPath(dir, kTarvonProgram),
                                    ExpandFileName(JoinPath(dir, std::string("../bin/") + kTarvonProgram))};
  for (const std::string& candidate : candidates)
    if (FileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  return candidates[std::size(candidates) - 1];
}

// True means the start was made, not that the request has been read. The program's own folder
// becomes its working directory.
bool LaunchTarvonWithRequestFile(const std::string& requestFileName) {
  const std::string program = ResolveTarvonExecutablePath();
  if (!FileExists(program)) return false;
  StartDetachedProcess(program, {TARVON_FILESEARCH_RETURN_SWITCH, requestFileName}, ExtractFileDir(program));
  return true;
}

bool SendOrLaunchTarvonForSearchResults(const std::vector<std::string>& paths, const std::string& displayLabel,
                                        const std::string& targetPath) {
  // Without paths and without a target there is nothing to return, and no file is written.
  if (paths.empty() && Trim(targetPath).empty()) return false;
  TTarvonFileSearchReturnRequest request{Trim(displayLabel), paths, targetPath};
  const std::string fileName = TTarvonFileSearchReturnContract::BuildRequestFileName();
  // The file must be complete before anybody is told of it, since the message and the launch
  // argument carry only its name.
  TTarvonFileSearchReturnContract::SaveToFile(request, fileName);
  // Remembered so that the cleanup after a failed launch removes this file only if it is still the
  // one written here.
  const TItemIdentity written = LocalItemIdentity(fileName);

  std::optional<bool> answer;
  try {
    const std::string info = JoinPath(ResolveSharedFileSearchDataDirectory(), kRuntimeInfoFileName);
    if (FileExists(info)) {
      const std::uint32_t id = TTarvonFileSearchReturnContract::LoadRuntimeInfoFromFile(info).ProcessId;
      if (id != 0) answer = SendRequestFileToRunningTarvon(id, fileName);
    }
  } catch (const EError&) {
    // Runtime info that cannot be read only costs the shortcut: the answer is emptied and all
    // channels are asked next.
    answer.reset();
  }
  // Also reached when the registered process is gone and did not answer. A decline counts as an
  // answer, so no second instance is asked or started.
  if (!answer) answer = SendRequestFileToRunningTarvon(0, fileName);
  // A Tarvon3 that answered brings its own window to the front when it opens
  // the request; one that declined still finds it in the inbox.
  if (answer) return true;

  if (!LaunchTarvonWithRequestFile(fileName)) {
    RemoveEntryIfStill(fileName, written);
    return false;
  }
  return true;
}

// The one path serves both as the whole result list and as the target.
bool SendOrLaunchTarvonForSearchResult(const std::string& targetPath, const std::string& displayLabel) {
  return SendOrLaunchTarvonForSearchResults({targetPath}, displayLabel, targetPath);
}

// Overwrites the id of an earlier instance, so the one registered last is the first to be asked.
void RegisterRunningTarvonInstance() {
  TTarvonFileSearchReturnContract::SaveRuntimeInfoToFile({static_cast<std::uint32_t>(::getpid())},
                                                         TTarvonFileSearchReturnContract::BuildRuntimeInfoFileName());
}

// Clears the registration only if it is this process's own. If process 100 registered and 200 did
// so later, 100 finds 200 in the file and leaves it. Errors are swallowed, so a missing file
// passes quietly.
void UnregisterRunningTarvonInstance() {
  try {
    const std::string fileName = JoinPath(ResolveSharedFileSearchDataDirectory(), kRuntimeInfoFileName);
    // Nothing there, or no file (a link is not followed): nothing of ours.
    const TFileAsItStood read = ReadFileAsItStood(fileName);
    // A file that does not read is ours to clear too: nobody can use it.
    bool ours = true;
    try {
      const Json root = ParseJson(read.Bytes);
      // Broken JSON throws before this assignment, so ours stays true and the file is cleared.
      ours = !root.is_object() || RuntimeInfoOf(root).ProcessId == static_cast<std::uint32_t>(::getpid());
    } catch (const EError&) {
    }
    // Only the file read: one a later Tarvon3 wrote meanwhile is its own.
    if (ours && read.Steady) RemoveEntryIfStill(fileName, read.Identity);
  } catch (...) {
  }
}

}  // namespace tarvon::fs
