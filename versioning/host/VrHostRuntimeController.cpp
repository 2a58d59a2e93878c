/*
 * Turns runtime commands from the command line into database work and answers them through a
 * response file. Stop, status and events share one shape: open the database, fill a response
 * through a store, replace it with a failure if anything threw, then save whichever resulted.
 * Start instead blocks inside Run and writes a file only when it fails. Nothing is kept between
 * calls, so a stop reaches a running runtime only through the database.
 */
#include "VrHostRuntimeController.h"

#include "VrHostAutoVersionRuntime.h"
#include "VrHostBootstrap.h"
#include "VrHostRuntimeEventStore.h"
#include "VrHostRuntimeStateStore.h"
#include "base/Strings.h"
#include "versioning/sharedcore/VrHostContract.h"

namespace tarvon::vr {

namespace {

// Works for each response type with Message and ValidationErrors. Success is not set here, so the
// failure relies on the type's initial value.
template <class TResponse>
TResponse Failed(const std::string& message, const std::exception& error) {
  TResponse response;
  response.Message = message;
  response.ValidationErrors.push_back(error.what());
  return response;
}

}  // namespace

void TVrHostRuntimeController::HandleRuntimeStart(const TVrHostCommandLine& commandLine) {
  try {
    TVrHostAutoVersionRuntime(commandLine.DatabasePath).Run();
  } catch (const std::exception& error) {
    // A path of blanks counts as none, so the save is skipped and the error still goes on to the
    // caller.
    if (!Trim(commandLine.ResponseFileName).empty()) {
      TVrRuntimeStatusResponse response;
      response.Message = error.what();
      response.ValidationErrors.push_back(error.what());
      TVrHostContract::SaveRuntimeStatusResponseToFile(response, commandLine.ResponseFileName);
    }
    throw;
  }
}

void TVrHostRuntimeController::HandleRuntimeStop(const TVrHostCommandLine& commandLine) {
  TVrRuntimeStatusResponse response;
  try {
    TVrHostDatabase database = TVrHostBootstrap::EnsureDatabaseReady(commandLine.DatabasePath);
    TVrHostRuntimeStateStore store(database.Connection(), database.Transaction());
    store.RequestStop();
    response = store.LoadStatus();
    // Set after LoadStatus, whose result replaces the whole response and would overwrite an
    // earlier message.
    response.Message = "Runtime stop requested.";
  } catch (const std::exception& error) {
    response = Failed<TVrRuntimeStatusResponse>("Failed to request runtime stop.", error);
  }
  // Outside the try: an error while saving reaches the caller, since there is no file left to
  // report it in.
  TVrHostContract::SaveRuntimeStatusResponseToFile(response, commandLine.ResponseFileName);
}

void TVrHostRuntimeController::HandleRuntimeStatus(const TVrHostCommandLine& commandLine) {
  TVrRuntimeStatusResponse response;
  try {
    TVrHostDatabase database = TVrHostBootstrap::EnsureDatabaseReady(commandLine.DatabasePath);
    response = TVrHostRuntimeStateStore(database.Connection(), database.Transaction()).LoadStatus();
  } catch (const std::exception& error) {
    response = Failed<TVrRuntimeStatusResponse>("Failed to load runtime status.", error);
  }
  TVrHostContract::SaveRuntimeStatusResponseToFile(response, commandLine.ResponseFileName);
}

void TVrHostRuntimeController::HandleRuntimeEvents(const TVrHostCommandLine& commandLine) {
  TVrRuntimeEventsResponse response;
  try {
    TVrHostDatabase database = TVrHostBootstrap::EnsureDatabaseReady(commandLine.DatabasePath);
    // Read after the database is opened, so when both would fail the database error is the one
    // reported.
    const TVrRuntimeEventsRequest request = TVrHostContract::LoadRuntimeEventsRequestFromFile(commandLine.RequestFileName);
    response = TVrHostRuntimeEventStore(database.Connection(), database.Transaction()).LoadEvents(request);
  } catch (const std::exception& error) {
    response = Failed<TVrRuntimeEventsResponse>("Failed to load runtime events.", error);
  }
  TVrHostContract::SaveRuntimeEventsResponseToFile(response, commandLine.ResponseFileName);
}

void TVrHostRuntimeController::RegisterHandlers(TVrHostHandlerRegistry& registry) {
  // The handlers are static, so registering them needs no controller object, which the deleted
  // constructor rules out.
  registry.Register(TVrHostCommand::vhcRuntimeStart, HandleRuntimeStart);
  registry.Register(TVrHostCommand::vhcRuntimeStop, HandleRuntimeStop);
  registry.Register(TVrHostCommand::vhcRuntimeStatus, HandleRuntimeStatus);
  registry.Register(TVrHostCommand::vhcRuntimeEvents, HandleRuntimeEvents);
}

}  // namespace tarvon::vr
