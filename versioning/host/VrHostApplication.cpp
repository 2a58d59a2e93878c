#include "VrHostApplication.h"

#include "VrHostBootstrap.h"
#include "base/Errors.h"

#include <exception>

namespace tarvon::vr {

namespace {

void CheckFilesNamed(const TVrHostCommandLine& commandLine) {
  const TVrHostCommandInfo* info = FindHostCommandInfo(commandLine.Command);
  if (!info) return;
  if (info->NeedsRequest && commandLine.RequestFileName.empty())
    throw EError(std::string(info->Word) + " requires --request.");
  if (info->NeedsResponse && commandLine.ResponseFileName.empty())
    throw EError(std::string(info->Word) + " requires --response.");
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
      TVrHostBootstrap::EnsureDatabaseReady(commandLine.DatabasePath).Close();
      return;
    default:
      break;
  }
  const TVrHostHandler* handler = handlers.Find(commandLine.Command);
  if (!handler)
    throw EError(FormatMessage("%s is not available in this build of VorrelWorker.",
                               HostCommandWord(commandLine.Command)));
  (*handler)(commandLine);
}

// Callers read the error as one line; a message with line breaks (a path, a
// peer's text) must not split it.
std::string OneLine(std::string message) {
  for (char& c : message)
    if (c == '\r' || c == '\n') c = ' ';
  return message;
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
    message = "Unknown error.";
  }
  err << "VorrelWorker error: " << OneLine(message) << '\n';
  err.flush();
  return 1;
}

}  // namespace tarvon::vr
