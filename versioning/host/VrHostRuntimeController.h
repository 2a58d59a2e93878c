#pragma once
#include "VrHostCommandLine.h"
#include "VrHostHandlerRegistry.h"

namespace tarvon::vr {

// The four runtime commands. "runtime-start" runs the automatic-versioning
// runtime in this worker run until "runtime-stop" asks it to end; on any
// error it writes, when a response file was named, a status response with
// "success" false and the error, then fails (exit code 1). "runtime-stop",
// "runtime-status" and "runtime-events" turn every error, the opening of the
// database included, into a failure response with exit code 0.
class TVrHostRuntimeController {
public:
  TVrHostRuntimeController() = delete;

  static void HandleRuntimeStart(const TVrHostCommandLine& commandLine);
  static void HandleRuntimeStop(const TVrHostCommandLine& commandLine);
  static void HandleRuntimeStatus(const TVrHostCommandLine& commandLine);
  static void HandleRuntimeEvents(const TVrHostCommandLine& commandLine);

  static void RegisterHandlers(TVrHostHandlerRegistry& registry);
};

}  // namespace tarvon::vr
