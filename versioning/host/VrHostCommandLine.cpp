/*
 * Turns the worker's argument list into a command with its file names, and builds the usage text,
 * both from one static table. Parsing matches the first argument against the table's words and
 * aliases, and only then hands the list to ParseWorkerSwitches. The NeedsRequest and NeedsResponse
 * flags shape the usage text here; parsing does not compare them with the switches given, so a
 * command can come back with empty file names.
 */
#include "VrHostCommandLine.h"

#include "versioning/sharedcore/VrAppPaths.h"
#include "base/Errors.h"
#include "base/Strings.h"
#include "base/WorkerCommandLine.h"

namespace tarvon::vr {

const std::vector<TVrHostCommandInfo>& HostCommandTable() {
  using C = TVrHostCommand;
  // Built on the first call and kept until the program ends, so the row pointers from
  // FindHostCommandInfo stay valid. Words and aliases must be lower case, because parsing lowers
  // only what was typed.
  static const std::vector<TVrHostCommandInfo> table = {
      {C::vhcHelp, "help", {"--help", "-h"}, false, false},
      {C::vhcInitSchema, "init-schema", {}, false, false},
      {C::vhcSelectionResolve, "selection-resolve", {}, true, true},
      {C::vhcSnapshotCreate, "version-create", {"snapshot-create"}, true, true},
      {C::vhcVersionSetsList, "histories-list", {"version-sets-list"}, true, true},
      {C::vhcSnapshotsList, "versions-list", {"snapshots-list"}, true, true},
      {C::vhcSnapshotDetails, "version-details", {"snapshot-details"}, true, true},
      {C::vhcRestoreExecute, "restore-execute", {}, true, true},
      {C::vhcTrackedSetsList, "tracked-sets-list", {}, true, true},
      {C::vhcTrackedSetLoad, "tracked-set-load", {}, true, true},
      {C::vhcTrackedSetSave, "tracked-set-save", {}, true, true},
      {C::vhcTrackedSetDelete, "tracked-set-delete", {}, true, true},
      {C::vhcTrackedSetAutoVersion, "tracked-set-auto-version-set", {}, true, true},
      {C::vhcTrackedSetSnapshotCreate, "tracked-set-version-create", {"tracked-set-snapshot-create"}, true, true},
      {C::vhcCredentialProfilesList, "credential-profiles-list", {}, true, true},
      {C::vhcCredentialProfileLoad, "credential-profile-load", {}, true, true},
      {C::vhcCredentialProfileSave, "credential-profile-save", {}, true, true},
      {C::vhcCredentialProfileDelete, "credential-profile-delete", {}, true, true},
      {C::vhcCredentialProfileHealth, "credential-profile-health", {}, true, true},
      {C::vhcRuntimeStart, "runtime-start", {}, false, false},
      {C::vhcRuntimeStop, "runtime-stop", {}, false, true},
      {C::vhcRuntimeStatus, "runtime-status", {}, false, true},
      {C::vhcRuntimeEvents, "runtime-events", {}, true, true},
  };
  return table;
}

const TVrHostCommandInfo* FindHostCommandInfo(TVrHostCommand command) {
  for (const TVrHostCommandInfo& info : HostCommandTable())
    if (info.Command == command) return &info;
  return nullptr;
}

std::string HostCommandWord(TVrHostCommand command) {
  const TVrHostCommandInfo* info = FindHostCommandInfo(command);
  return info ? info->Word : "";
}

bool ParseHostCommandLine(const std::vector<std::string>& arguments, TVrHostCommandLine& commandLine) {
  // Clears what an earlier parse left in the record. The default path goes in before the switches
  // are read, so that --db can replace it.
  commandLine = TVrHostCommandLine{};
  commandLine.DatabasePath = TVrAppPaths::ResolveDefaultDatabasePath();
  if (arguments.empty()) {
    commandLine.Command = TVrHostCommand::vhcHelp;
    return true;
  }
  // "Snapshot-Create" becomes "snapshot-create", which matches an alias in the version-create row
  // and gives vhcSnapshotCreate.
  const std::string word = ToLowerAscii(arguments[0]);
  for (const TVrHostCommandInfo& info : HostCommandTable()) {
    bool matches = word == info.Word;
    for (const char* alias : info.Aliases) matches = matches || word == alias;
    // The loop does not stop at a match, so a word entered in two rows would select the later one;
    // keep each word and alias unique.
    if (matches) commandLine.Command = info.Command;
  }
  if (commandLine.Command == TVrHostCommand::vhcUnknown) return false;
  ParseWorkerSwitches(arguments, commandLine.DatabasePath, commandLine.RequestFileName,
                      commandLine.ResponseFileName);
  return true;
}

std::string BuildHostUsageText() {
  std::vector<std::string> lines = {"VorrelWorker usage:"};
  for (const TVrHostCommandInfo& info : HostCommandTable()) {
    if (info.Command == TVrHostCommand::vhcHelp) continue;
    // Aliases are left out. The runtime-stop row, which needs only a response, gives "
    // VorrelWorker runtime-stop --response <json> [--db <path>]".
    std::string line = std::string("  VorrelWorker ") + info.Word;
    if (info.NeedsRequest) line += " --request <json>";
    if (info.NeedsResponse) line += " --response <json>";
    lines.push_back(line + " [--db <path>]");
  }
  return Join(lines, "\n");
}

}  // namespace tarvon::vr
