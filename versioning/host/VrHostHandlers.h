#pragma once
#include "VrHostHandlerRegistry.h"

namespace tarvon::vr {

// Registers every handler of this build; each command group adds its own
// registration call here. Kept apart from the registry, which the command
// groups use to register themselves.
void RegisterHostHandlers(TVrHostHandlerRegistry& registry);

}  // namespace tarvon::vr
