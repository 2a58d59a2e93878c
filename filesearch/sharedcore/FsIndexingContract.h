#pragma once
#include <string>

#include "FsIndexingTypes.h"
#include "base/Json.h"

namespace tarvon::fs {

// The request and response files of the indexing commands ("roots-load",
// "roots-save", "scan-start", "scan-status", "runtime-status"), both halves:
// the worker reads requests and writes responses, the desks the opposite.
// Every operation throws EError when a file cannot be read or written, is not
// a JSON object, or lacks a required member; optional scalar members that are
// missing or mistyped take their defaults.
struct TFSIndexingContract {
  // Worker half.
  static TFSIndexedRootsSaveRequest LoadIndexedRootsSaveRequestFromFile(const std::string& fileName);
  static void SaveIndexedRootsResponseToFile(const TFSIndexedRootsResponse& response, const std::string& fileName);
  static TFSScanRequest LoadScanRequestFromFile(const std::string& fileName);
  static void SaveScanResponseToFile(const TFSScanResponse& response, const std::string& fileName);
  static void SaveRuntimeStatusResponseToFile(const TFSRuntimeStatusResponse& response, const std::string& fileName);

  // Desk half.
  static void SaveIndexedRootsSaveRequestToFile(const TFSIndexedRootsSaveRequest& request, const std::string& fileName);
  static TFSIndexedRootsResponse LoadIndexedRootsResponseFromFile(const std::string& fileName);
  static void SaveScanRequestToFile(const TFSScanRequest& request, const std::string& fileName);
  static TFSScanResponse LoadScanResponseFromFile(const std::string& fileName);
  static TFSRuntimeStatusResponse LoadRuntimeStatusResponseFromFile(const std::string& fileName);

  // Nested objects (both halves use the root object).
  static Json CreateRootJson(const TFSIndexedRoot& root);
  static void ReadRootJson(const Json& object, TFSIndexedRoot& root);
  static Json CreateScanStatusJson(const TFSScanStatus& status);
  static void ReadScanStatusJson(const Json& object, TFSScanStatus& status);
  static Json CreateRuntimeStatusJson(const TFSRuntimeStatus& status);
  static void ReadRuntimeStatusJson(const Json& object, TFSRuntimeStatus& status);
};

}  // namespace tarvon::fs
