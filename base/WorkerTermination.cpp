#include "WorkerTermination.h"

#include <csignal>
#include <initializer_list>

namespace tarvon {

namespace {
volatile std::sig_atomic_t gEndAsked = 0;

void OnEndRequest(int) { gEndAsked = 1; }
}  // namespace

void FinishCommandWhenAskedToEnd() noexcept {
  struct sigaction action {};
  action.sa_handler = OnEndRequest;
  sigemptyset(&action.sa_mask);
  // Once per signal: the handler gives way to the default action again, so
  // a second request of the same kind ends the worker. Calls it interrupts
  // go on as if nothing had come.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

bool EndAsked() noexcept { return gEndAsked != 0; }

}  // namespace tarvon
