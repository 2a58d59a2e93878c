#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/CopyDataChannel.h"

// How a search desk hands chosen results back to Tarvon3, both sides: the
// return inbox that desks write request files into, the request file itself,
// the runtime-info file through which desks find the running Tarvon3, the
// message on Tarvon3's message channel, and the start of Tarvon3 when none
// runs.
//
// Everything lives in one shared folder (LocalAppDataDir()/Tarvon3/FileSearch)
// where Tarvon3 and both desks look: a desk of the database build writes there
// too, so a request that Tarvon3 did not take at once is still found by its
// poll of the inbox. Every operation runs on the caller's main thread.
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

  // A new request file's full name in the inbox (created when missing):
  // "tarvon-return-" + local time as yyyymmddhhnnsszzz + "_" + milliseconds
  // since boot + ".json", made unique against files already there.
  static std::string BuildRequestFileName();
  // Writes the request ("displayLabel", "paths", "targetPath"), under a
  // hidden temporary name first and then renamed, so the inbox poll never
  // reads half a request. Throws EError.
  static void SaveToFile(const TTarvonFileSearchReturnRequest& request, const std::string& fileName);

  // The inbox folder, created with its parents when missing (a failure to
  // create shows later, when the folder is used).
  static std::string BuildInboxDirectory();
  // The runtime-info file's path; creates the shared folder.
  static std::string BuildRuntimeInfoFileName();

  // Full paths of the regular files (not links) named "tarvon-return-*.json" in the inbox,
  // sorted by name without regard to case, which is the order they were
  // written in. Empty when there are none. Never throws.
  static std::vector<std::string> ListPendingRequestFiles();
  // Reads a request ("displayLabel", "paths", "targetPath"; each may be
  // missing). Throws EError when the file cannot be read or holds no JSON
  // object. Leaves the file in place.
  static TTarvonFileSearchReturnRequest LoadFromFile(const std::string& fileName);
  // Tarvon3's reading of a request handed to it (by a message, on its
  // command line, or found in the inbox): reads it as LoadFromFile does and
  // removes it, but only while the name still holds the very file read
  // (device, inode, size and time): a file written or put at the name
  // meanwhile stays for a later look. A link at the name is never followed,
  // and a link, folder, FIFO or device there is refused (EError "... is not
  // a regular file") and stays. A file that reads but holds no request is
  // removed all the same (no later reading can use it), then its error is
  // thrown.
  static TTarvonFileSearchReturnRequest TakeRequestFile(const std::string& fileName);

  // {"processId": id}, written atomically over any older file. Throws EError.
  static void SaveRuntimeInfoToFile(const TTarvonRuntimeInfo& info, const std::string& fileName);
  // The id's low 32 bits; 0 when missing. Throws EError when unreadable.
  static TTarvonRuntimeInfo LoadRuntimeInfoFromFile(const std::string& fileName);
};

// Accepts only a message with the return tag and data that, with trailing zero
// bytes dropped, is not blank; fileName is then that data (UTF-8, untrimmed).
// On false fileName is empty. Never throws.
bool TryExtractFileSearchReturnRequestFileName(const platform::TCopyDataMessage* message, std::string& fileName);

// Desk side ------------------------------------------------------------------

// The whole hand-over. False, writing nothing, when there are no paths and the
// target is blank. Otherwise writes a request into the inbox and offers it to
// the Tarvon3 named by the runtime-info file, else to any running Tarvon3 (its
// message channel); a Tarvon3 that answers at all counts as found and the
// result is true, also when it declined (the request then waits in the inbox
// for its poll). With none running, starts Tarvon3 with
// "--filesearch-return <file>" and returns true; when no Tarvon3 program is
// found, deletes the request and returns false. A failure to write the
// request or to start the program throws EError (the request then stays).
bool SendOrLaunchTarvonForSearchResults(const std::vector<std::string>& paths, const std::string& displayLabel,
                                        const std::string& targetPath);
// One result: the path is the list and the target; label "File Search Result"
// (Sorvane build) or "Ordane Result" (database build), passed by the caller.
bool SendOrLaunchTarvonForSearchResult(const std::string& targetPath, const std::string& displayLabel);

// Offers the request file to one running Tarvon3: the process of that id, or
// (0) the first that answers. Nothing when none answered; else whether the
// receiver accepted.
std::optional<bool> SendRequestFileToRunningTarvon(std::uint32_t processId, const std::string& requestFileName);
// Tarvon3 beside the running program, else in the build layout's bin/ next to
// it; the last candidate when none exists (the caller then finds it missing).
std::string ResolveTarvonExecutablePath();
// Starts Tarvon3 left running with the request; false when the program is missing.
bool LaunchTarvonWithRequestFile(const std::string& requestFileName);

// Tarvon3 side ---------------------------------------------------------------

// Writes the runtime-info file with this process's id; errors reach the caller.
void RegisterRunningTarvonInstance();
// Deletes the runtime-info file when it names this process (or reads as no
// runtime-info at all), only while it is still the file read; a link there is
// never followed or removed. A file that a later Tarvon3 wrote is left to it;
// a failed deletion is ignored.
void UnregisterRunningTarvonInstance();

}  // namespace tarvon::fs
