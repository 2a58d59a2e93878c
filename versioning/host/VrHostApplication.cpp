/*
 * Carries out one worker command and turns its outcome into an exit code. RunCommand parses,
 * checks the file names and dispatches, reporting trouble by throwing; RunHostApplication is the
 * single place that catches and prints.
 */
#include "VrHostApplication.h"

#include "VrHostBootstrap.h"
#include "base/Errors.h"
#include "base/WorkerCommandLine.h"

#include <exception>

namespace tarvon::vr {

namespace {

// A command without an info entry is not checked.
void CheckFilesNamed(const TVrHostCommandLine& commandLine) {
  const TVrHostCommandInfo* info = FindHostCommandInfo(commandLine.Command);
  if (info)
    CheckWorkerFiles(info->Word, info->NeedsRequest, info->NeedsResponse, commandLine.RequestFileName,
                     commandLine.ResponseFileName);
}

void RunCommand(const std::vector<std::string>& arguments, const TVrHostHandlerRegistry& handlers,
                std::ostream& out) {
  TVrHostCommandLine commandLine;
  if (!ParseHostCommandLine(arguments, commandLine)) throw EError("Unknown host command.");
  CheckFilesNamed(commandLine);
  switch (commandLine.Command) {
    case TVrHostCommand::vhcHelp:
      out << BuildHostUsageText() << '\n';
      return;
    case TVrHostCommand::vhcInitSchema:
      // Opening the database prepares the schema, so it can be closed again at once.
      TVrHostBootstrap::EnsureDatabaseReady(commandLine.DatabasePath).Close();
      return;
    default:
      break;
  }
  // Help and schema setup returned above, so they need no registered handler.
  const TVrHostHandler* handler = handlers.Find(commandLine.Command);
  if (!handler)
    throw EError(FormatMessage("%s is not available in this build of VorrelWorker.",
                               HostCommandWord(commandLine.Command)));
  (*handler)(commandLine);
}

}  // namespace

int RunHostApplication(const std::vector<std::string>& arguments, const TVrHostHandlerRegistry& handlers,
                       std::ostream& out, std::ostream& err) {
  std::string message;
  try {
    RunCommand(arguments, handlers, out);
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    // Covers thrown values that do not derive from std::exception and so carry no text.
    message = "Unknown error.";
  }
  err << WorkerErrorLine("VorrelWorker", message) << '\n';
  err.flush();
  return 1;
}

}  // namespace tarvon::vr
