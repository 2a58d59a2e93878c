#pragma once
#include <functional>

// The places where a run has done one thing and not yet the next (a folder
// made and not yet marked, an old folder swapped out and not yet removed)
// are where a kill -9, or another program acting just then, finds its work
// half done. Such a place calls RunStep with a short name of its own
// ("mirror: copied"); a test can act there (end the process at the n-th
// step, let another program write, wait) instead of racing for the moment.
// Without a hook RunStep does nothing.
namespace tarvon {

// For tests: hook is called at every RunStep of this process from now on
// (empty: none). Set it before the run starts threads; steps are named on the
// thread that runs the work, which the hook may block.
void SetRunStepHook(std::function<void(const char* step)> hook);

// Names the place between two steps of a run; calls the test's hook, if any.
void RunStep(const char* step);

}  // namespace tarvon
