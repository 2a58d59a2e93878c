#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "base/Sqlite.h"
#include "versioning/sharedcore/VrRuntimeTypes.h"

namespace tarvon::vr {

// The only code (apart from the schema) that touches the runtime's rows:
// row 1 of vr_runtime_state (ownership, heartbeat, request flags, counters)
// and vr_runtime_tracked_set_state. Other worker runs reach a running
// runtime only through these rows. Each operation is its own committed
// transaction (it commits one the caller has open too); values are bound,
// never spliced into the statement. Errors propagate, except in LoadStatus.
// Does not own the connection or transaction; used from one thread.
class TVrHostRuntimeStateStore {
public:
  static constexpr int kStaleAfterSeconds = 30;

  TVrHostRuntimeStateStore(TSqliteDatabase& connection, TSqliteTransaction& transaction);

  // Takes row 1 for the runtime with this token unless a live owner with a
  // heartbeat newer than staleAfterSeconds holds it. message: the refusal
  // ("Runtime is already active for this database. Owner=...") or how
  // ownership was taken. Taking the row clears pending stop and reload requests.
  bool TryAcquireRuntime(const std::string& ownerToken, pid_t ownerProcessId, int staleAfterSeconds,
                         std::string& message);
  void MarkRuntimeActive(const std::string& ownerToken, const std::string& startedUtc, int watchedCount,
                         pid_t ownerProcessId, const std::string& ownerProcessPath, const std::string& watcherKind);
  // Frees the row unless another runtime has taken it since.
  void MarkRuntimeInactive(const std::string& ownerToken, const std::string& errorText);
  // False when the row no longer belongs to this token: another run took it over.
  bool UpdateHeartbeat(const std::string& ownerToken);
  void UpdateSummary(int watchedCount, int dirtyCount, int pendingCount, const std::string& nextDebounceUtc,
                     const std::string& lastVersionUtc, const std::string& lastError, const std::string& lastEventUtc,
                     int changeEventCount, const std::string& watcherKind);
  bool IsStopRequested();
  bool IsReloadRequested();
  // Sets the stop flag whether or not a runtime is active.
  void RequestStop();
  // Asks an active runtime to reload its tracked sets on its next pass; with
  // no active runtime the flag stays as it is.
  void RequestReloadIfActive();
  void ClearReloadRequested();
  void ClearSetStates();
  void UpsertSetState(const TVrRuntimeSetState& state);
  // Never throws: a failure is a response with Success false, "Failed to
  // load runtime status." and the reason.
  TVrRuntimeStatusResponse LoadStatus();

  // A fresh owner token: "<yyyymmddhhnnsszzz local time>-<8 upper-case hex digits>".
  static std::string CreateOwnerToken();

private:
  // Runs one writing statement (":now" bound to the current time) as its own
  // committed transaction; returns the number of rows it changed.
  int Write(const char* sql, const std::function<void(TSqliteStatement&)>& bind = {});

  TSqliteDatabase& FConnection;
  TSqliteTransaction& FTransaction;
};

}  // namespace tarvon::vr
