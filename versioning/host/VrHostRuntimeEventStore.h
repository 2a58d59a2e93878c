#pragma once
#include <cstdint>
#include <string>

#include "base/Sqlite.h"
#include "versioning/sharedcore/VrRuntimeEventTypes.h"

namespace tarvon::vr {

// The runtime's event log in vr_runtime_event: the runtime appends, any
// other run pages through it. Only the newest kKeptEvents remain after an
// append; ids only grow, so a reader's after-id stays valid. Each append is
// its own committed transaction. Does not own the connection or transaction.
class TVrHostRuntimeEventStore {
public:
  static constexpr int kKeptEvents = 500;

  TVrHostRuntimeEventStore(TSqliteDatabase& connection, TSqliteTransaction& transaction);

  // Appends one event (EventId and CreatedUtc are set here) and prunes.
  // Errors propagate after a rollback.
  void AppendEvent(const TVrRuntimeEventItem& event);
  // The events after request.AfterEventId, oldest first, one page. Never
  // throws: a failure is a response with Success false, "Failed to load
  // runtime events." and the reason.
  TVrRuntimeEventsResponse LoadEvents(const TVrRuntimeEventsRequest& request);
  // 0 or less: 100; above 200: 200.
  static int NormalizeLimit(int limit);

private:
  TSqliteDatabase& FConnection;
  TSqliteTransaction& FTransaction;
};

}  // namespace tarvon::vr
