#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "VrHostHandlerRegistry.h"

namespace tarvon::vr {

// One whole run of VorrelWorker: parses the arguments (program name
// excluded), checks that the command's request and response files are named,
// and runs "help" (usage on out), "init-schema" (database and schema only) or
// the command's handler. Returns 0 when the command ran to its end, whatever
// its response says. Any error ends the run with 1 and exactly one line
// "VorrelWorker error: <message>" on err; nothing else is written to err and
// no response file is written at this level.
int RunHostApplication(const std::vector<std::string>& arguments, const TVrHostHandlerRegistry& handlers,
                       std::ostream& out, std::ostream& err);

}  // namespace tarvon::vr
