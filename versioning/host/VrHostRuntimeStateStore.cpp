#include "VrHostRuntimeStateStore.h"

#include "base/UtcTime.h"

namespace tarvon::vr {

TVrHostRuntimeStateStore::TVrHostRuntimeStateStore(TSqliteDatabase& connection, TSqliteTransaction& transaction)
    : FConnection(connection), FTransaction(transaction) {}

void TVrHostRuntimeStateStore::Write(const char* sql) {
  const bool owned = !FTransaction.Active();
  if (owned) FTransaction.Start();
  try {
    TSqliteStatement statement = FConnection.Prepare(sql);
    statement.Bind(":now", BuildUtcTimestamp());
    statement.Execute();
    FTransaction.Commit();
  } catch (...) {
    if (owned && FTransaction.Active()) FTransaction.Rollback();
    throw;
  }
}

void TVrHostRuntimeStateStore::RequestReloadIfActive() {
  Write(
      "UPDATE vr_runtime_state SET reload_requested = CASE WHEN is_active = 1 THEN 1 ELSE reload_requested END, "
      "updated_utc = :now WHERE id = 1");
}

}  // namespace tarvon::vr
