#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/CopyDataChannel.h"

// How a search desk hands chosen results back to Tarvon3, Tarvon3's side: the
// return inbox that desks write request files into, the request file itself,
// the runtime-info file through which desks find the running Tarvon3, and the
// check of a message that arrives on Tarvon3's message channel.
//
// Everything lives in the Sorvane build's data folder
// (LocalAppDataDir()/Tarvon3/FileSearch), where both sides look. Every
// operation runs on the caller's main thread.
namespace tarvon::fs {

// The four characters "TFSR", read from the most significant byte down.
inline constexpr std::uint32_t TARVON_FILESEARCH_RETURN_COPYDATA_ID = 0x54465352;
inline constexpr const char* TARVON_FILESEARCH_RETURN_SWITCH = "--filesearch-return";

struct TTarvonFileSearchReturnRequest {
  std::string DisplayLabel;        // title of the result list; "" lets Tarvon3 choose
  std::vector<std::string> Paths;  // in the desk's order
  std::string TargetPath;          // what Tarvon3 selects or opens
};

struct TTarvonRuntimeInfo {
  std::uint32_t ProcessId = 0;
};

// The shared data folder (not created).
std::string ResolveSharedFileSearchDataDirectory();

class TTarvonFileSearchReturnContract {
public:
  TTarvonFileSearchReturnContract() = delete;

  // The inbox folder, created with its parents when missing (a failure to
  // create shows later, when the folder is used).
  static std::string BuildInboxDirectory();
  // The runtime-info file's path; creates the shared folder.
  static std::string BuildRuntimeInfoFileName();

  // Full paths of the regular files named "tarvon-return-*.json" in the inbox,
  // sorted by name without regard to case, which is the order they were
  // written in. Empty when there are none. Never throws.
  static std::vector<std::string> ListPendingRequestFiles();
  // Reads a request ("displayLabel", "paths", "targetPath"; each may be
  // missing). Throws EError when the file cannot be read or holds no JSON
  // object. Leaves the file in place.
  static TTarvonFileSearchReturnRequest LoadFromFile(const std::string& fileName);

  // {"processId": id}, written atomically over any older file. Throws EError.
  static void SaveRuntimeInfoToFile(const TTarvonRuntimeInfo& info, const std::string& fileName);
  // The id's low 32 bits; 0 when missing. Throws EError when unreadable.
  static TTarvonRuntimeInfo LoadRuntimeInfoFromFile(const std::string& fileName);
};

// Accepts only a message with the return tag and data that, with trailing zero
// bytes dropped, is not blank; fileName is then that data (UTF-8, untrimmed).
// On false fileName is empty. Never throws.
bool TryExtractFileSearchReturnRequestFileName(const platform::TCopyDataMessage* message, std::string& fileName);

// Writes the runtime-info file with this process's id; errors reach the caller.
void RegisterRunningTarvonInstance();
// Deletes the runtime-info file when it names this process. A file that a later
// Tarvon3 wrote is left to it; a failed deletion is ignored.
void UnregisterRunningTarvonInstance();

}  // namespace tarvon::fs
