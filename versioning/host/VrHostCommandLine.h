#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tarvon::vr {

// One value per command word of VorrelWorker; the order is fixed (ordinals
// are positions from 0).
enum class TVrHostCommand {
  vhcUnknown,
  vhcHelp,
  vhcInitSchema,
  vhcSelectionResolve,
  vhcSnapshotCreate,
  vhcVersionSetsList,
  vhcSnapshotsList,
  vhcSnapshotDetails,
  vhcRestoreExecute,
  vhcTrackedSetsList,
  vhcTrackedSetLoad,
  vhcTrackedSetSave,
  vhcTrackedSetDelete,
  vhcTrackedSetAutoVersion,
  vhcTrackedSetSnapshotCreate,
  vhcCredentialProfilesList,
  vhcCredentialProfileLoad,
  vhcCredentialProfileSave,
  vhcCredentialProfileDelete,
  vhcCredentialProfileHealth,
  vhcRuntimeStart,
  vhcRuntimeStop,
  vhcRuntimeStatus,
  vhcRuntimeEvents,
};

// One row of the command table.
struct TVrHostCommandInfo {
  TVrHostCommand Command;
  const char* Word;                // the primary word; every message and the usage use it
  std::vector<const char*> Aliases;  // also accepted, in any letter case
  bool NeedsRequest;
  bool NeedsResponse;
};

// The whole table, in command order (vhcUnknown excluded).
const std::vector<TVrHostCommandInfo>& HostCommandTable();
// The row of a command; vhcUnknown has none and gives nullptr.
const TVrHostCommandInfo* FindHostCommandInfo(TVrHostCommand command);
// The primary word of a command ("" for vhcUnknown).
std::string HostCommandWord(TVrHostCommand command);

// The parsed command line of one run (a plain value).
struct TVrHostCommandLine {
  TVrHostCommand Command = TVrHostCommand::vhcUnknown;
  std::string DatabasePath;      // the default database unless --db was given
  std::string RequestFileName;   // "" when absent
  std::string ResponseFileName;  // "" when absent
};

// Fills the record from the arguments (program name excluded). No argument at
// all means help. Returns false, looking at nothing else, when the first
// argument is not a command word. Switches (--db, --request, --response, in
// any letter case and order) take the next argument verbatim, even one that
// begins with "--"; a repeated switch keeps its last value. Throws EError
// "Unknown switch %s." or "Missing value for %s." (as typed).
bool ParseHostCommandLine(const std::vector<std::string>& arguments, TVrHostCommandLine& commandLine);
// "VorrelWorker usage:" and one line per command from init-schema on; lines
// separated by "\n", no line end after the last.
std::string BuildHostUsageText();

}  // namespace tarvon::vr
