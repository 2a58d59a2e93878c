/*
 * Gathers what the worker client needs: its not-found message, the relative paths to try in order,
 * and programDir.
 */
#include "VrUiHostClient.h"

namespace tarvon::vr {

TVrWorkerClientOptions DeskWorkerClientOptions(const std::string& programDir) {
  return {"Host executable not found: %s",
          {"VorrelWorker", "../vorrel-worker/VorrelWorker", "../host/VorrelWorker",
           "../../versioning/host/VorrelWorker"},
          programDir};
}

}  // namespace tarvon::vr
