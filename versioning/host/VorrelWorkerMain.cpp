/*
 * Hands the process arguments to one command run and returns its result as the exit code, after
 * registering the handlers.
 */
#include "VrHostApplication.h"
#include "VrHostHandlers.h"
#include "base/WorkerTermination.h"

#include <iostream>

int main(int argc, char** argv) {
  tarvon::FinishCommandWhenAskedToEnd();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  tarvon::vr::TVrHostHandlerRegistry handlers;
  tarvon::vr::RegisterHostHandlers(handlers);
  return tarvon::vr::RunHostApplication(arguments, handlers, std::cout, std::cerr);
}
