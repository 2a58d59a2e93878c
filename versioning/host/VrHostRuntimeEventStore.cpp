/*
 * Keeps a bounded event log in one table and reads it forward in pages. Appending inserts a row
 * and trims the oldest in a single transaction, so readers never see one committed without the
 * other. Reading opens no transaction of its own and walks ids upward from the caller's position.
 * Both use the connection passed in, which must outlive the store.
 */
#include "VrHostRuntimeEventStore.h"

#include "base/UtcTime.h"

namespace tarvon::vr {

TVrHostRuntimeEventStore::TVrHostRuntimeEventStore(TSqliteDatabase& connection, TSqliteTransaction& transaction)
    : FConnection(connection), FTransaction(transaction) {}

int TVrHostRuntimeEventStore::NormalizeLimit(int limit) {
  if (limit <= 0) return 100;
  return limit > 200 ? 200 : limit;
}

void TVrHostRuntimeEventStore::AppendEvent(const TVrRuntimeEventItem& e) {
  FTransaction.Start();
  // Insert and prune stand or fall together: an error in either undoes both, and the caller still
  // gets the original exception.
  try {
    {
      TSqliteStatement insert = FConnection.Prepare(
          "INSERT INTO vr_runtime_event (created_utc, event_kind, severity, message, primary_path, path_count, "
          "tracked_set_id, tracked_set_name, version_id, version_number, target_count, details_text) VALUES "
          "(:created_utc, :event_kind, :severity, :message, :primary_path, :path_count, :tracked_set_id, "
          ":tracked_set_name, :version_id, :version_number, :target_count, :details_text)");
      insert.Bind(":created_utc", BuildUtcTimestamp()).Bind(":event_kind", e.EventKind).Bind(":severity", e.Severity);
      insert.Bind(":message", e.Message).Bind(":primary_path", e.PrimaryPath).Bind(":path_count", e.PathCount);
      insert.Bind(":tracked_set_id", e.TrackedSetId).Bind(":tracked_set_name", e.TrackedSetName);
      insert.Bind(":version_id", e.VersionId).Bind(":version_number", e.VersionNumber);
      insert.Bind(":target_count", e.TargetCount).Bind(":details_text", e.DetailsText);
      insert.Execute();
    }
    // Keeps by count of rows, not by id arithmetic, so gaps in the ids don't matter. With ids 1 to
    // 501 present, the newest 500 are 2 to 501 and only row 1 goes.
    TSqliteStatement prune = FConnection.Prepare(
        "DELETE FROM vr_runtime_event WHERE id NOT IN (SELECT id FROM vr_runtime_event ORDER BY id DESC LIMIT :kept)");
    prune.Bind(":kept", kKeptEvents);
    prune.Execute();
    FTransaction.Commit();
  } catch (...) {
    FTransaction.Rollback();
    throw;
  }
}

TVrRuntimeEventsResponse TVrHostRuntimeEventStore::LoadEvents(const TVrRuntimeEventsRequest& request) {
  TVrRuntimeEventsResponse response;
  const int pageSize = NormalizeLimit(request.Limit);
  try {
    TSqliteStatement query = FConnection.Prepare(
        "SELECT id, created_utc, event_kind, severity, message, primary_path, path_count, tracked_set_id, "
        "tracked_set_name, version_id, version_number, target_count, details_text FROM vr_runtime_event WHERE id > "
        ":after_event_id ORDER BY id ASC LIMIT :limit_plus_one");
    // Asks for one row beyond the page to learn whether more follow without a second count query.
    // A limit of 0 becomes 100, so up to 101 rows are read. A reader whose position was already
    // pruned simply continues at the oldest row left.
    query.Bind(":after_event_id", request.AfterEventId).Bind(":limit_plus_one", pageSize + 1);
    while (query.Step()) {
      // The extra row only sets HasMore and is not stored, so the next page begins with it.
      if (static_cast<int>(response.Events.size()) >= pageSize) {
        response.HasMore = true;
        break;
      }
      TVrRuntimeEventItem& e = response.Events.emplace_back();
      // Column numbers follow the order of the SELECT list, so a change there must be matched
      // here.
      e.EventId = query.Int64(0);
      e.CreatedUtc = query.Text(1);
      e.EventKind = query.Text(2);
      e.Severity = query.Text(3);
      e.Message = query.Text(4);
      e.PrimaryPath = query.Text(5);
      e.PathCount = query.Int(6);
      e.TrackedSetId = query.Int64(7);
      e.TrackedSetName = query.Text(8);
      e.VersionId = query.Int64(9);
      e.VersionNumber = query.Text(10);
      e.TargetCount = query.Int(11);
      e.DetailsText = query.Text(12);
      // Ends up as the id of the last stored event, the position to send for the next page. An
      // empty page leaves it at its initial value.
      response.NextAfterEventId = e.EventId;
    }
    response.Success = true;
    response.Message = "Loaded runtime events.";
  } catch (const std::exception& error) {
    // A fresh response, so events read before the error are dropped and no partial page looks
    // complete.
    TVrRuntimeEventsResponse failed;
    failed.Message = "Failed to load runtime events.";
    failed.ValidationErrors.push_back(error.what());
    return failed;
  }
  return response;
}

}  // namespace tarvon::vr
