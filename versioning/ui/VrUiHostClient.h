#pragma once
#include <string>

#include "versioning/client/VrWorkerClient.h"

namespace tarvon::vr {

// VorrelDesk's words and search list for the shared worker client: the worker
// beside the desk first, then the places the build and install layouts put it.
// programDir empty: the desk's own folder.
TVrWorkerClientOptions DeskWorkerClientOptions(const std::string& programDir = "");

// The desk's link to VorrelWorker; the operation facade is its only user.
class TVrUiHostClient : public TVrWorkerClient {
public:
  explicit TVrUiHostClient(const TVrWorkerClientOptions& options = DeskWorkerClientOptions())
      : TVrWorkerClient(options) {}
};

}  // namespace tarvon::vr
