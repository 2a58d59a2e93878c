#pragma once
#include <string>
#include <vector>

#include "filesearch/sharedcore/FsBuild.h"
#include "base/testsupport/TestSupport.h"

namespace tarvon::fs::test {

// Runs this build's worker program with its data folders inside home.
inline TProcessResult RunWorker(const std::vector<std::string>& arguments, const std::string& home) {
  return tarvon::test::RunProgram(kFsWorkerName, arguments, home);
}

inline std::string ErrorLine(const std::string& message) {
  return std::string(kFsWorkerName) + " error: " + message + "\n";
}

}  // namespace tarvon::fs::test
