#include "RunSteps.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvon {

namespace {
using THook = std::function<void(const char*)>;
std::atomic<THook*> Current{nullptr};
// Every hook set stays for the whole process, so a step on another thread
// never meets one being freed.
std::mutex HooksLock;
std::vector<std::unique_ptr<THook>> Hooks;
}  // namespace

void SetRunStepHook(std::function<void(const char* step)> hook) {
  if (!hook) {
    Current.store(nullptr);
    return;
  }
  std::lock_guard lock(HooksLock);
  Hooks.push_back(std::make_unique<THook>(std::move(hook)));
  Current.store(Hooks.back().get());
}

void RunStep(const char* step) {
  if (THook* hook = Current.load()) (*hook)(step);
}

}  // namespace tarvon
