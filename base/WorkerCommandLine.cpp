#include "WorkerCommandLine.h"

#include "Errors.h"
#include "Strings.h"

namespace tarvon {

std::string ReadValueAfterSwitch(const std::vector<std::string>& arguments, std::size_t& position) {
  if (position + 1 >= arguments.size()) throw EError(FormatMessage("Missing value for %s.", arguments[position]));
  ++position;
  return arguments[position];
}

void ParseWorkerSwitches(const std::vector<std::string>& arguments, std::string& databasePath,
                         std::string& requestFileName, std::string& responseFileName) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string option = ToLowerAscii(arguments[i]);
    if (option == "--db") databasePath = ReadValueAfterSwitch(arguments, i);
    else if (option == "--request") requestFileName = ReadValueAfterSwitch(arguments, i);
    else if (option == "--response") responseFileName = ReadValueAfterSwitch(arguments, i);
    else throw EError(FormatMessage("Unknown switch %s.", arguments[i]));
  }
}

void CheckWorkerFiles(const std::string& word, bool needsRequest, bool needsResponse,
                      const std::string& requestFileName, const std::string& responseFileName) {
  if (needsRequest && requestFileName.empty()) throw EError(word + " requires --request.");
  if (needsResponse && responseFileName.empty()) throw EError(word + " requires --response.");
}

std::string WorkerErrorLine(const std::string& workerName, const std::string& message) {
  std::string line = workerName + " error: " + message;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

}  // namespace tarvon
