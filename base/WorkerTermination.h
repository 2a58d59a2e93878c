#pragma once

// A worker runs one command and ends by itself. A request to end it before
// then (SIGTERM from a logout or a shutdown, the SIGHUP that follows it or
// that a closed terminal sends, SIGINT) must not cut the command short: the
// window that started it waits through the same logout, saying it closes
// once the work has finished, and a restore ended on the spot leaves a
// person's folder half placed until some later run settles it. So the first
// request of each kind lets the command run to its end (whoever sent it
// ends the process for good with SIGKILL when it cannot wait: a logout after
// 90 s, a person with kill -9), and work that goes on until asked to stop
// (a runtime) takes it as that request, at its next safe point. The same
// signal again ends the worker at once, as its default action does: a
// person at a terminal who presses Ctrl+C twice means it.
namespace tarvon {

// Installs the handlers; called once, first thing in a worker's main. Never throws.
void FinishCommandWhenAskedToEnd() noexcept;
// True once such a request has come (any thread).
bool EndAsked() noexcept;

}  // namespace tarvon
