/*
 * Runs one host command: the arguments are parsed, their required switches checked, and a single
 * controller called with the file names they gave. Requests and responses travel through those
 * files, so Dispatch has no result to return, and a command that fails does so by throwing.
 * RunHostApplication is the one place where an exception becomes an error line and an exit code.
 */
#include "HostApplication.h"

#include "HostBootstrap.h"
#include "HostCommandLine.h"
#include "HostExtractionController.h"
#include "HostIndexingController.h"
#include "HostMetadataController.h"
#include "HostRuntimeController.h"
#include "HostSearchController.h"
#include "filesearch/sharedcore/FsBuild.h"
#include "filesearch/sharedcore/FsSqliteSupport.h"
#include "base/Errors.h"
#include "base/Sqlite.h"
#include "base/WorkerCommandLine.h"

#include <cstdio>
#include <exception>

namespace tarvon::fs {

namespace {

// Relies on CheckRequiredSwitches having run: the file names are passed on as they are. A command
// without a response file, such as hcScanStart or hcRuntimeStop, reports failure only by throwing.
void Dispatch(const THostCommandLine& c) {
  switch (c.Command) {
    case hcHelp:
      std::fputs((BuildHostUsageText() + "\n").c_str(), stdout);
      return;
    case hcInitSchema:
      // Opening is the whole command: it creates and migrates the index, and the connection
      // returned is dropped, and so closed, at once.
      THostBootstrap::EnsureDatabaseReady(c.DatabasePath);
      return;
    case hcMetadataOpen:
      THostMetadataController::HandleMetadataOpen(c.RequestFileName, c.ResponseFileName, c.DatabasePath);
      return;
    case hcMetadataSave:
      THostMetadataController::HandleMetadataSave(c.RequestFileName, c.ResponseFileName, c.DatabasePath);
      return;
    case hcSearch:
      THostSearchController::HandleSearch(c.RequestFileName, c.ResponseFileName, c.DatabasePath);
      return;
    case hcRootsLoad:
      THostIndexingController::HandleRootsLoad(c.ResponseFileName, c.DatabasePath);
      return;
    case hcRootsSave:
      THostIndexingController::HandleRootsSave(c.RequestFileName, c.ResponseFileName, c.DatabasePath);
      return;
    case hcScanStart:
      THostIndexingController::HandleScanStart(c.RequestFileName, c.DatabasePath);
      return;
    case hcItemDetails:
      THostExtractionController::HandleItemDetails(c.RequestFileName, c.ResponseFileName, c.DatabasePath);
      return;
    case hcScanStatus:
      THostIndexingController::HandleScanStatus(c.ResponseFileName, c.DatabasePath);
      return;
    case hcRuntimeStart:
      THostRuntimeController::HandleRuntimeStart(c.DatabasePath);
      return;
    case hcRuntimeStatus:
      THostRuntimeController::HandleRuntimeStatus(c.ResponseFileName, c.DatabasePath);
      return;
    case hcRuntimeStop:
      THostRuntimeController::HandleRuntimeStop(c.DatabasePath);
      return;
    default:
      // Reached by a command the parser knows but no case above handles. Its word is read from the
      // command table without a null check, so each such command needs an entry there.
      throw EError(std::string("The ") + FindHostCommand(c.Command)->Word +
                   " command is not available in this version of " + kFsWorkerName + ".");
  }
}

}  // namespace

int RunHostApplication(const std::vector<std::string>& arguments) {
  try {
    THostCommandLine commandLine;
    if (!ParseHostCommandLine(arguments, commandLine)) throw EError("Unknown host command.");
    CheckRequiredSwitches(commandLine);
    // A try of its own, inside the outer one, because the full-disk message needs the parsed
    // DatabasePath. Other SQLite errors are rethrown with their own text.
    try {
      Dispatch(commandLine);
    } catch (const ESqliteError& e) {
      // SQLite says "database or disk is full" alike for the index's disk and
      // for its temporary folder: the person is told which is full.
      if (!FsSqliteSupport::IsFullDiskSqliteIssue(e.what())) throw;
      // Thrown from inside a handler, this goes to the outer catch and is printed like any other
      // error.
      throw EError(FsSqliteSupport::DescribeFullDisk(commandLine.DatabasePath, e.what()));
    }
    // Pushes out what the command printed, such as the help text, before success is returned.
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    // Parse errors, missing switches and failures of the controllers all end here, so the caller
    // finds them in one form on standard error.
    std::fprintf(stderr, "%s\n", WorkerErrorLine(kFsWorkerName, e.what()).c_str());
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace tarvon::fs
