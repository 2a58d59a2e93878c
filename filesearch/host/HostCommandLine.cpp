/*
 * Turns the program's arguments into a THostCommandLine in two steps that share one table.
 * ParseHostCommandLine looks up the command word and reads the switches; CheckRequiredSwitches
 * then holds the filled record against the command's row. The first step does not test for missing
 * request or response names, so the second has to run before a command uses them. The usage text
 * is a separate list: a new command needs a table row to be recognised and a usage line to be
 * shown.
 */
#include "HostCommandLine.h"

#include "filesearch/sharedcore/FsAppPaths.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "base/Errors.h"
#include "base/WorkerCommandLine.h"
#include "base/Strings.h"

namespace tarvon::fs {

// Built at the first call and kept until the program ends, so the row pointers FindHostCommand
// hands out stay valid. A false flag means the switch is not required, not that it is refused:
// scan-start has false for the request, yet takes an optional one.
const std::vector<THostCommandInfo>& HostCommandTable() {
  static const std::vector<THostCommandInfo> table = {
      {"help", hcHelp, false, false},
      {"--help", hcHelp, false, false},
      {"-h", hcHelp, false, false},
      {"init-schema", hcInitSchema, false, false},
      {"metadata-open", hcMetadataOpen, true, true},
      {"metadata-save", hcMetadataSave, true, true},
      {"search", hcSearch, true, true},
      {"roots-load", hcRootsLoad, false, true},
      {"roots-save", hcRootsSave, true, true},
      {"scan-start", hcScanStart, false, false},
      {"scan-status", hcScanStatus, false, true},
      {"runtime-start", hcRuntimeStart, false, false},
      {"runtime-status", hcRuntimeStatus, false, true},
      {"runtime-stop", hcRuntimeStop, false, false},
      {"item-details", hcItemDetails, true, true},
  };
  return table;
}

// The first row of a command wins: hcHelp has three rows and gives the one with "help". hcUnknown
// has no row and gives nullptr.
const THostCommandInfo* FindHostCommand(THostCommand command) {
  for (const THostCommandInfo& info : HostCommandTable())
    if (info.Command == command) return &info;
  return nullptr;
}

bool ParseHostCommandLine(const std::vector<std::string>& arguments, THostCommandLine& commandLine) {
  // A record used before keeps nothing of its earlier content. The default path goes in ahead of
  // the switches, so that --db can replace it.
  commandLine = THostCommandLine {};
  commandLine.DatabasePath = TFSAppPaths::ResolveDefaultDatabasePath();
  if (arguments.empty()) {
    commandLine.Command = hcHelp;
    return true;
  }
  // The word is compared exactly after lower-casing: no trimming.
  const std::string word = ToLowerAscii(arguments[0]);
  // "SEARCH" finds the search row, " search" finds none and leaves hcUnknown.
  for (const THostCommandInfo& info : HostCommandTable())
    if (word == info.Word) commandLine.Command = info.Command;
  if (commandLine.Command == hcUnknown) return false;

  ParseWorkerSwitches(arguments, commandLine.DatabasePath, commandLine.RequestFileName,
                      commandLine.ResponseFileName);
  // An empty name would open a throwaway database and lose the command's work.
  if (commandLine.DatabasePath.empty()) throw EError("Missing value for --db.");
  return true;
}

// A command without a table row passes with nothing checked.
void CheckRequiredSwitches(const THostCommandLine& commandLine) {
  const THostCommandInfo* info = FindHostCommand(commandLine.Command);
  if (info)
    CheckWorkerFiles(info->Word, info->NeedsRequest, info->NeedsResponse, commandLine.RequestFileName,
                     commandLine.ResponseFileName);
}

std::string BuildHostUsageText() {
  const std::string name = kFsWorkerName;
  const std::vector<std::string> lines = {
      name + " usage:",
      "  " + name + " init-schema [--db <path>]",
      "  " + name + " metadata-open --request <json> --response <json> [--db <path>]",
      "  " + name + " metadata-save --request <json> --response <json> [--db <path>]",
      "  " + name + " search --request <json> --response <json> [--db <path>]",
      "  " + name + " roots-load --response <json> [--db <path>]",
      "  " + name + " roots-save --request <json> --response <json> [--db <path>]",
      "  " + name + " scan-start [--request <json>] [--db <path>]",
      "  " + name + " scan-status --response <json> [--db <path>]",
      "  " + name + " runtime-start [--db <path>]",
      "  " + name + " runtime-status --response <json> [--db <path>]",
      "  " + name + " runtime-stop [--db <path>]",
      "  " + name + " item-details --request <json> --response <json> [--db <path>]",
  };
  return Join(lines, "\n");
}

}  // namespace tarvon::fs
