#pragma once
#include <string>
#include <vector>

namespace tarvon::fs {

enum THostCommand : int {
  hcUnknown,
  hcHelp,
  hcInitSchema,
  hcMetadataOpen,
  hcMetadataSave,
  hcSearch,
  hcRootsLoad,
  hcRootsSave,
  hcScanStart,
  hcScanStatus,
  hcRuntimeStart,
  hcRuntimeStatus,
  hcRuntimeStop,
  hcItemDetails,
};

struct THostCommandLine {
  THostCommand Command = hcUnknown;
  std::string DatabasePath;      // --db, else the build's default database
  std::string RequestFileName;   // --request
  std::string ResponseFileName;  // --response
};

// One row of the command table.
struct THostCommandInfo {
  const char* Word;
  THostCommand Command;
  bool NeedsRequest;
  bool NeedsResponse;
};
const std::vector<THostCommandInfo>& HostCommandTable();
const THostCommandInfo* FindHostCommand(THostCommand command);

// Fills the record from the arguments after the program name. Returns false
// when the first argument is no command word (the rest is then not looked
// at). Throws EError "Unknown switch %s." and "Missing value for %s.".
bool ParseHostCommandLine(const std::vector<std::string>& arguments, THostCommandLine& commandLine);
// Throws "<word> requires --request." / "<word> requires --response." when a
// switch the command needs is empty (the request switch is tested first).
void CheckRequiredSwitches(const THostCommandLine& commandLine);
// The usage text, lines joined by LF, no line end after the last line.
std::string BuildHostUsageText();

}  // namespace tarvon::fs
