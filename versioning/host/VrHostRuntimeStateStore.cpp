/*
 * Keeps the runtime's state in one database row, through which separate worker processes settle
 * who runs and pass on requests. A run claims the row with TryAcquireRuntime, fills in its details
 * with MarkRuntimeActive, shows that it is alive through UpdateHeartbeat and frees the row with
 * MarkRuntimeInactive. Ownership rests on a token in the row, backed by the heartbeat's age and by
 * whether the owner's process exists. Stop and reload requests are flags in the same row that stay
 * set until a later write resets them. LoadStatus gathers the row and the per-set rows into one
 * response.
 */
#include "VrHostRuntimeStateStore.h"

#include "VrHostLocalStorage.h"
#include "base/Process.h"
#include "base/UtcTime.h"

#include <cstring>

namespace tarvon::vr {

namespace {

// Replaces the whole row rather than updating it, so nothing of an earlier owner survives:
// counters go to 0, the last error and event times to empty, both request flags to 0.
// TryAcquireRuntime and MarkRuntimeActive share it and must bind every parameter named here.
const char* const kReplaceRow =
    "INSERT OR REPLACE INTO vr_runtime_state (id, is_active, stop_requested, started_utc, updated_utc, "
    "watched_tracked_set_count, dirty_tracked_set_count, pending_tracked_set_count, next_debounce_utc, "
    "last_version_utc, last_runtime_error, owner_token, owner_process_id, owner_process_path, heartbeat_utc, "
    "watcher_kind, last_event_utc, change_event_count, reload_requested) VALUES (1, 1, 0, :started_utc, :now, "
    ":watched, 0, 0, '', '', '', :owner_token, :owner_process_id, :owner_process_path, :now, :watcher_kind, '', 0, "
    "0)";

// Heartbeats are compared with this as plain strings, which works only while both are written in
// one format whose text order is time order.
std::string CutoffText(int staleAfterSeconds) { return FormatUtcTimestamp(UtcNowSeconds() - staleAfterSeconds); }

}  // namespace

// Only references are kept, so both objects must outlive the store.
TVrHostRuntimeStateStore::TVrHostRuntimeStateStore(TSqliteDatabase& connection, TSqliteTransaction& transaction)
    : FConnection(connection), FTransaction(transaction) {}

// Ownership checks compare nothing but this text, so two runs must not use the same token.
std::string TVrHostRuntimeStateStore::CreateOwnerToken() { return TVrHostLocalStorage::CreateSnapshotFolderName(); }

int TVrHostRuntimeStateStore::Write(const char* sql, const std::function<void(TSqliteStatement&)>& bind) {
  FTransaction.Start();
  try {
    TSqliteStatement statement = FConnection.Prepare(sql);
    // Not every statement has ":now" (UpsertSetState's has none), so the text is searched before
    // the time is bound.
    if (std::strstr(sql, ":now")) statement.Bind(":now", BuildUtcTimestamp());
    if (bind) bind(statement);
    statement.Execute();
    // SQLite counts a row that an UPDATE matched even if its values stay the same, so 0 means that
    // no row met the condition. UpdateHeartbeat relies on this.
    const int changed = FConnection.Changes();
    FTransaction.Commit();
    return changed;
  } catch (...) {
    // The statement was destroyed as the try block was left, so it is no longer open when the
    // rollback runs. The error then goes on to the caller.
    FTransaction.Rollback();
    throw;
  }
}

bool TVrHostRuntimeStateStore::TryAcquireRuntime(const std::string& ownerToken, pid_t ownerProcessId,
                                                 int staleAfterSeconds, std::string& message) {
  // Taken before the transaction starts: a wait there only makes the cutoff older, which favours
  // the present owner and not the newcomer.
  const std::string cutoff = CutoffText(staleAfterSeconds);
  FTransaction.Start();
  try {
    // These values stand when there is no row yet, which then counts as a free one.
    bool active = false;
    std::string token, heartbeat;
    std::int64_t pid = 0;
    {
      TSqliteStatement query = FConnection.Prepare(
          "SELECT is_active, owner_token, owner_process_id, heartbeat_utc FROM vr_runtime_state WHERE id = 1");
      if (query.Step()) {
        active = query.Bool(0);
        token = query.Text(1);
        pid = query.Int64(2);
        heartbeat = query.Text(3);
      }
    }
    // A freed row stores process id 0, which is not looked up. An id that the system has since
    // given to another process still tests as alive; the heartbeat's age covers that case.
    const bool alive = pid > 0 && ProcessIsAlive(static_cast<pid_t>(pid));
    // All four conditions are needed to refuse. With 30 seconds allowed at 10:00:45 the cutoff is
    // 10:00:15: a heartbeat of 10:00:20 from a living process refuses the newcomer, but if that
    // process is dead the row is taken at once. A heartbeat exactly at the cutoff is already too
    // old.
    if (active && !heartbeat.empty() && heartbeat > cutoff && alive) {
      message = "Runtime is already active for this database. Owner=" + token + ", process=" + std::to_string(pid) +
                ", heartbeat=" + heartbeat + ".";
      // Nothing was written; the commit just ends the transaction before the early return.
      FTransaction.Commit();
      return false;
    }
    {
      TSqliteStatement replace = FConnection.Prepare(kReplaceRow);
      // One reading of the clock serves both parameters, so the start, update and heartbeat times
      // of a new owner are equal.
      const std::string now = BuildUtcTimestamp();
      replace.Bind(":started_utc", now).Bind(":now", now).Bind(":watched", 0);
      replace.Bind(":owner_token", ownerToken).Bind(":owner_process_id", static_cast<std::int64_t>(ownerProcessId));
      // The path, the watcher kind and the watched count are placeholders until MarkRuntimeActive
      // writes the row again.
      replace.Bind(":owner_process_path", "").Bind(":watcher_kind", "");
      replace.Execute();
    }
    FTransaction.Commit();
    // Judged by what was read before the replacement. An inactive row counts as a plain
    // acquisition even if its process is gone; the last case is a living process whose heartbeat
    // is missing or too old.
    message = !active   ? "Runtime ownership acquired."
              : !alive ? "Recovered runtime ownership after detecting a dead owner process."
                       : "Recovered stale runtime ownership.";
    return true;
  } catch (...) {
    FTransaction.Rollback();
    throw;
  }
}

// Replaces the row without looking at who holds it, so it belongs after a successful
// TryAcquireRuntime with the same token. The start time is the caller's, while the heartbeat is
// set to the current time.
void TVrHostRuntimeStateStore::MarkRuntimeActive(const std::string& ownerToken, const std::string& startedUtc,
                                                 int watchedCount, pid_t ownerProcessId,
                                                 const std::string& ownerProcessPath, const std::string& watcherKind) {
  Write(kReplaceRow, [&](TSqliteStatement& s) {
    s.Bind(":started_utc", startedUtc).Bind(":watched", watchedCount).Bind(":owner_token", ownerToken);
    s.Bind(":owner_process_id", static_cast<std::int64_t>(ownerProcessId));
    s.Bind(":owner_process_path", ownerProcessPath).Bind(":watcher_kind", watcherKind);
  });
}

// The empty token in the condition lets an error be recorded on a row that is already free. If
// another token holds the row, nothing changes and the error text is not stored. The counters and
// the start time are left as they were, so a status read afterwards still shows the last run's
// figures.
void TVrHostRuntimeStateStore::MarkRuntimeInactive(const std::string& ownerToken, const std::string& errorText) {
  Write(
      "UPDATE vr_runtime_state SET is_active = 0, stop_requested = 0, updated_utc = :now, last_runtime_error = "
      ":error, owner_token = '', owner_process_id = 0, owner_process_path = '', heartbeat_utc = '', "
      "reload_requested = 0 WHERE id = 1 AND (owner_token = :owner_token OR owner_token = '')",
      [&](TSqliteStatement& s) { s.Bind(":error", errorText).Bind(":owner_token", ownerToken); });
}

// Freeing the row blanks its token, so a heartbeat sent after MarkRuntimeInactive returns false
// too.
bool TVrHostRuntimeStateStore::UpdateHeartbeat(const std::string& ownerToken) {
  return Write("UPDATE vr_runtime_state SET heartbeat_utc = :now, updated_utc = :now WHERE id = 1 AND owner_token = "
               ":owner_token",
               [&](TSqliteStatement& s) { s.Bind(":owner_token", ownerToken); }) > 0;
}

// Leaves heartbeat_utc alone: summaries do not keep ownership fresh, so UpdateHeartbeat has to be
// called as well. Every value overwrites the stored one, and an empty lastError clears the
// previous error.
void TVrHostRuntimeStateStore::UpdateSummary(int watchedCount, int dirtyCount, int pendingCount,
                                             const std::string& nextDebounceUtc, const std::string& lastVersionUtc,
                                             const std::string& lastError, const std::string& lastEventUtc,
                                             int changeEventCount, const std::string& watcherKind) {
  Write(
      "UPDATE vr_runtime_state SET updated_utc = :now, watched_tracked_set_count = :watched, "
      "dirty_tracked_set_count = :dirty, pending_tracked_set_count = :pending, next_debounce_utc = :next_debounce, "
      "last_version_utc = :last_version, last_runtime_error = :error, last_event_utc = :last_event, "
      "change_event_count = :changes, watcher_kind = :watcher_kind WHERE id = 1",
      [&](TSqliteStatement& s) {
        s.Bind(":watched", watchedCount).Bind(":dirty", dirtyCount).Bind(":pending", pendingCount);
        s.Bind(":next_debounce", nextDebounceUtc).Bind(":last_version", lastVersionUtc).Bind(":error", lastError);
        s.Bind(":last_event", lastEventUtc).Bind(":changes", changeEventCount).Bind(":watcher_kind", watcherKind);
      });
}

// A missing row reads as no request.
bool TVrHostRuntimeStateStore::IsStopRequested() {
  TSqliteStatement query = FConnection.Prepare("SELECT stop_requested FROM vr_runtime_state WHERE id = 1");
  return query.Step() && query.Bool(0);
}

// Reading does not reset the flag; it stays true until ClearReloadRequested or a change of
// ownership.
bool TVrHostRuntimeStateStore::IsReloadRequested() {
  TSqliteStatement query = FConnection.Prepare("SELECT reload_requested FROM vr_runtime_state WHERE id = 1");
  return query.Step() && query.Bool(0);
}

// Inserts an inactive row if there is none, so the request is stored even before the first run. On
// an existing row only the flag and the update time change, and the owner's fields stay intact.
void TVrHostRuntimeStateStore::RequestStop() {
  Write(
      "INSERT INTO vr_runtime_state (id, is_active, stop_requested, updated_utc) VALUES (1, 0, 1, :now) ON "
      "CONFLICT(id) DO UPDATE SET stop_requested = 1, updated_utc = excluded.updated_utc");
}

// The update time moves even when no runtime is active; without a row nothing happens.
void TVrHostRuntimeStateStore::RequestReloadIfActive() {
  Write(
      "UPDATE vr_runtime_state SET reload_requested = CASE WHEN is_active = 1 THEN 1 ELSE reload_requested END, "
      "updated_utc = :now WHERE id = 1");
}

// The flag keeps no count, so one call answers all the requests made before it.
void TVrHostRuntimeStateStore::ClearReloadRequested() {
  Write("UPDATE vr_runtime_state SET reload_requested = 0, updated_utc = :now WHERE id = 1");
}

void TVrHostRuntimeStateStore::ClearSetStates() {
  FTransaction.Start();
  try {
    FConnection.Execute("DELETE FROM vr_runtime_tracked_set_state");
    FTransaction.Commit();
  } catch (...) {
    FTransaction.Rollback();
    throw;
  }
}

// The tracked set's id decides between insert and update, so a renamed set keeps its row. Every
// other column is overwritten, so the state passed in must be complete. Rows of sets that are no
// longer reported stay until ClearSetStates.
void TVrHostRuntimeStateStore::UpsertSetState(const TVrRuntimeSetState& state) {
  Write(
      "INSERT INTO vr_runtime_tracked_set_state (tracked_set_id, tracked_set_name, is_watched, is_dirty, "
      "debounce_until_utc, last_change_utc, last_version_utc, last_error, watched_path_summary) VALUES (:id, :name, "
      ":watched, :dirty, :debounce, :change, :version, :error, :summary) ON CONFLICT(tracked_set_id) DO UPDATE SET "
      "tracked_set_name = excluded.tracked_set_name, is_watched = excluded.is_watched, is_dirty = excluded.is_dirty, "
      "debounce_until_utc = excluded.debounce_until_utc, last_change_utc = excluded.last_change_utc, "
      "last_version_utc = excluded.last_version_utc, last_error = excluded.last_error, watched_path_summary = "
      "excluded.watched_path_summary",
      [&](TSqliteStatement& s) {
        s.Bind(":id", state.TrackedSetId).Bind(":name", state.TrackedSetName);
        s.Bind(":watched", state.IsWatched ? 1 : 0).Bind(":dirty", state.IsDirty ? 1 : 0);
        s.Bind(":debounce", state.DebounceUntilUtc).Bind(":change", state.LastChangeUtc);
        s.Bind(":version", state.LastVersionUtc).Bind(":error", state.LastError);
        s.Bind(":summary", state.WatchedPathSummary);
      });
}

TVrRuntimeStatusResponse TVrHostRuntimeStateStore::LoadStatus() {
  TVrRuntimeStatusResponse response;
  try {
    {
      TSqliteStatement query = FConnection.Prepare("SELECT * FROM vr_runtime_state WHERE id = 1");
      // Without a row the response keeps its defaults and the load still succeeds.
      if (query.Step()) {
        response.IsActive = query.Bool("is_active");
        response.StopRequested = query.Bool("stop_requested");
        response.StartedUtc = query.Text("started_utc");
        response.UpdatedUtc = query.Text("updated_utc");
        response.WatchedTrackedSetCount = query.Int("watched_tracked_set_count");
        response.DirtyTrackedSetCount = query.Int("dirty_tracked_set_count");
        response.PendingTrackedSetCount = query.Int("pending_tracked_set_count");
        response.NextDebounceUtc = query.Text("next_debounce_utc");
        response.LastVersionUtc = query.Text("last_version_utc");
        response.LastRuntimeError = query.Text("last_runtime_error");
        response.OwnerToken = query.Text("owner_token");
        response.OwnerProcessId = query.Int64("owner_process_id");
        response.OwnerProcessPath = query.Text("owner_process_path");
        response.HeartbeatUtc = query.Text("heartbeat_utc");
        response.WatcherKind = query.Text("watcher_kind");
        response.LastEventUtc = query.Text("last_event_utc");
        response.ChangeEventCount = query.Int("change_event_count");
        response.ReloadRequested = query.Bool("reload_requested");
      }
    }
    // Either sign is enough: a heartbeat 40 seconds old is stale even if the process lives, and
    // one 5 seconds old is stale if the process is dead. An empty heartbeat or a process id of 0
    // proves nothing and is passed over.
    response.OwnershipStale =
        response.IsActive &&
        ((!response.HeartbeatUtc.empty() && response.HeartbeatUtc < CutoffText(kStaleAfterSeconds)) ||
         (response.OwnerProcessId > 0 && !ProcessIsAlive(static_cast<pid_t>(response.OwnerProcessId))));
    {
      // MAX over an empty table gives NULL, which COALESCE turns into 0.
      TSqliteStatement query =
          FConnection.Prepare("SELECT COALESCE(MAX(id), 0) AS latest_event_id FROM vr_runtime_event");
      if (query.Step()) response.LatestEventId = query.Int64(0);
    }
    {
      // The id settles the order of names that differ only in ASCII case: "Docs" with id 7 comes
      // after "docs" with id 3.
      TSqliteStatement query = FConnection.Prepare(
          "SELECT * FROM vr_runtime_tracked_set_state ORDER BY tracked_set_name COLLATE NOCASE ASC, tracked_set_id "
          "ASC");
      while (query.Step()) {
        TVrRuntimeSetState state;
        state.TrackedSetId = query.Int64("tracked_set_id");
        state.TrackedSetName = query.Text("tracked_set_name");
        state.IsWatched = query.Bool("is_watched");
        state.IsDirty = query.Bool("is_dirty");
        state.DebounceUntilUtc = query.Text("debounce_until_utc");
        state.LastChangeUtc = query.Text("last_change_utc");
        state.LastVersionUtc = query.Text("last_version_utc");
        state.LastError = query.Text("last_error");
        state.WatchedPathSummary = query.Text("watched_path_summary");
        response.Sets.push_back(std::move(state));
      }
    }
    response.Success = true;
    response.Message = "Loaded runtime status.";
  } catch (const std::exception& error) {
    // A new response is returned so that fields filled before the failure do not reach the caller.
    TVrRuntimeStatusResponse failed;
    failed.Message = "Failed to load runtime status.";
    failed.ValidationErrors.push_back(error.what());
    return failed;
  }
  return response;
}

}  // namespace tarvon::vr
