#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tarvon {

// What every command-line worker of the suite shares: after the command word
// come only "--db", "--request" and "--response" (any letter case), each
// followed by its value as typed, and a failed run ends with one error line.

// The argument after the switch at position; advances position to it.
// Throws EError "Missing value for %s." naming the switch as typed.
std::string ReadValueAfterSwitch(const std::vector<std::string>& arguments, std::size_t& position);

// Reads arguments[1..] into the three values (a repeated switch overwrites;
// a value is taken whatever it looks like, "--x" included). Throws EError
// "Unknown switch %s." for any other argument.
void ParseWorkerSwitches(const std::vector<std::string>& arguments, std::string& databasePath,
                         std::string& requestFileName, std::string& responseFileName);

// Throws "<word> requires --request." or "<word> requires --response." when
// the command needs a file that was not named (the request is tested first).
void CheckWorkerFiles(const std::string& word, bool needsRequest, bool needsResponse,
                      const std::string& requestFileName, const std::string& responseFileName);

// "<worker> error: <message>" on one line: line breaks inside the message
// (a path, a peer's text) become blanks, since callers read one line.
std::string WorkerErrorLine(const std::string& workerName, const std::string& message);

}  // namespace tarvon
