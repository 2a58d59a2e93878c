#pragma once
#include <functional>
#include <map>

#include "VrHostCommandLine.h"

namespace tarvon::vr {

// A command handler gets the parsed command line of the run (request file,
// response file, database path; the shell has already checked that the files
// its command needs are named). It opens the database itself
// (TVrHostBootstrap), reads the request, writes the response, and lets every
// error through: the shell turns it into the one error line and exit code 1.
// Validation failures are not errors; they go into the response.
using TVrHostHandler = std::function<void(const TVrHostCommandLine&)>;

// Which handler runs which command. "help" and "init-schema" belong to the
// shell and are never looked up here.
class TVrHostHandlerRegistry {
public:
  // Sets the handler of a command, replacing an earlier one.
  void Register(TVrHostCommand command, TVrHostHandler handler);
  // The handler of a command, or nullptr when this build has none.
  const TVrHostHandler* Find(TVrHostCommand command) const;

private:
  std::map<TVrHostCommand, TVrHostHandler> FHandlers;
};

}  // namespace tarvon::vr
