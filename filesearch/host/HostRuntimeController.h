#pragma once
#include <string>

#include "HostIndexingRepository.h"
#include "base/UtcTime.h"

namespace tarvon::fs {

inline constexpr int STALE_RUNTIME_HEARTBEAT_SECONDS = 15;
// How long a roots save or a starting runtime waits for a runtime that was
// asked to stop, and how often it looks.
inline constexpr int ROOT_EDIT_WAIT_TIMEOUT_MS = 5000;
inline constexpr int ROOT_EDIT_WAIT_STEP_MS = 200;

// The runtime commands. Each opens its own connection and closes it whatever happens.
struct THostRuntimeController {
  // Turns this run into the background runtime until a stop is requested: a
  // request stored before the run began is dropped, one made since (even
  // before the run has taken the lock) ends it.
  // Throws "Runtime is already active." while another runtime holds the
  // runtime lock; one that was asked to stop is given ROOT_EDIT_WAIT_TIMEOUT_MS
  // to end first.
  static void HandleRuntimeStart(const std::string& databasePath);
  // A row marked active whose runtime is dead (IsRuntimeDead) is reported
  // stale and left as stored.
  static void HandleRuntimeStatus(const std::string& responseFile, const std::string& databasePath);
  // Sets the stop flag and commits; neither checks that a runtime runs nor waits for it.
  static void HandleRuntimeStop(const std::string& databasePath);
};

// An active runtime whose last heartbeat is missing, unreadable or more than
// 15 whole seconds away from now is dead.
bool IsRuntimeStatusStale(const TFSRuntimeStatus& status, TUtcSeconds now = UtcNowSeconds());
// Marks a dead runtime's row inactive. A stop request in it stays: whether it
// was meant for the dead runtime or for the one taking over is the starter's
// to say.
void RecoverStaleRuntimeState(THostIndexingRepository& repository, const TFSRuntimeStatus& status);
// Whether the row is marked active while its runtime is gone. The runtime
// lock decides (a runtime deep in a long rescan writes no heartbeat, and one
// killed a moment ago has a fresh one); the heartbeat only when the lock file
// cannot be looked at.
bool IsRuntimeDead(const TFSRuntimeStatus& status, const std::string& databasePath);

}  // namespace tarvon::fs
