#pragma once
#include <string>
#include <vector>

namespace tarvon::test {

// A request file a worker must refuse as malformed, without crashing and
// without quoting it, and the message it must give (the file name follows).
struct THostileRequest {
  std::string Text;
  std::string Message;
};

// Arrays nested 100,000 deep in arrayMember, objects nested 60,000 deep in
// objectMember, and a request cut inside the value of secretMember (whose
// text "wJalrEXAMPLESECRET" must never be echoed).
inline std::vector<THostileRequest> HostileRequests(const std::string& arrayMember, const std::string& objectMember,
                                                    const std::string& secretMember) {
  const std::string deepArrays =
      "{\"" + arrayMember + "\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::string deepObjects = "{\"" + objectMember + "\": ";
  for (int i = 0; i < 60000; ++i) deepObjects += "{\"a\":";
  deepObjects += "1" + std::string(60000, '}') + "}";
  const std::string cut = "{\"" + objectMember + "\": {\"" + secretMember + "\": \"wJalrEXAMPLESECRET";
  const std::string deep = "Invalid JSON: nested deeper than 512 levels.";
  return {{deepArrays, deep},
          {deepObjects, deep},
          {cut, "Invalid JSON: parse error at line 1, column " + std::to_string(cut.size() + 1) + "."}};
}

}  // namespace tarvon::test
