#include "VrHostHandlerRegistry.h"

#include "VrHostRuntimeController.h"
#include "VrHostSnapshotController.h"

namespace tarvon::vr {

void TVrHostHandlerRegistry::Register(TVrHostCommand command, TVrHostHandler handler) {
  FHandlers[command] = std::move(handler);
}

const TVrHostHandler* TVrHostHandlerRegistry::Find(TVrHostCommand command) const {
  auto it = FHandlers.find(command);
  return it == FHandlers.end() ? nullptr : &it->second;
}

void RegisterHostHandlers(TVrHostHandlerRegistry& registry) {
  TVrHostSnapshotController::RegisterHandlers(registry);
  TVrHostRuntimeController::RegisterHandlers(registry);
}

}  // namespace tarvon::vr
