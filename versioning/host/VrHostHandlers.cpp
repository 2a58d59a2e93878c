/*
 * Has two controllers fill one registry in turn; for a command both register, the later call's
 * handler stays.
 */
#include "VrHostHandlers.h"

#include "VrHostRuntimeController.h"
#include "VrHostSnapshotController.h"

namespace tarvon::vr {

void RegisterHostHandlers(TVrHostHandlerRegistry& registry) {
  TVrHostSnapshotController::RegisterHandlers(registry);
  TVrHostRuntimeController::RegisterHandlers(registry);
}

}  // namespace tarvon::vr
