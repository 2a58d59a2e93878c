/*
 * Maps each command to at most one handler, filled by Register and read by Find.
 */
#include "VrHostHandlerRegistry.h"

namespace tarvon::vr {

void TVrHostHandlerRegistry::Register(TVrHostCommand command, TVrHostHandler handler) {
  FHandlers[command] = std::move(handler);
}

const TVrHostHandler* TVrHostHandlerRegistry::Find(TVrHostCommand command) const {
  auto it = FHandlers.find(command);
  // Points into the map, so registering the same command again replaces the handler behind it.
  return it == FHandlers.end() ? nullptr : &it->second;
}

}  // namespace tarvon::vr
