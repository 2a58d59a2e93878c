#pragma once
#include "base/Sqlite.h"

namespace tarvon::vr {

// The only code (apart from the schema) that touches the runtime's rows:
// row 1 of vr_runtime_state (ownership, heartbeat, request flags, counters)
// and vr_runtime_tracked_set_state. Other worker runs reach a running
// runtime only through these rows. Each operation is its own committed
// transaction (joining one the caller has open); values are bound, never
// spliced into the statement. Does not own the connection or transaction.
class TVrHostRuntimeStateStore {
public:
  TVrHostRuntimeStateStore(TSqliteDatabase& connection, TSqliteTransaction& transaction);

  // Asks an active runtime to reload its tracked sets on its next pass; with
  // no active runtime the flag stays as it is.
  void RequestReloadIfActive();

private:
  void Write(const char* sql);

  TSqliteDatabase& FConnection;
  TSqliteTransaction& FTransaction;
};

}  // namespace tarvon::vr
