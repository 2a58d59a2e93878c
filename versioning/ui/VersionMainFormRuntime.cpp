// The automatic-versioning runtime: start, stop, and its status and events,
// refreshed in the background and polled while it runs.
#include "VersionMainForm.h"

#include <QPlainTextEdit>
#include <QTimer>

#include "base/Strings.h"
#include "platform/BackgroundRun.h"
#include "VrUiText.h"

namespace tarvon::vr {

using namespace vrui;
using platform::RunInBackground;

// Carries one refresh from the background work to NotifyRuntimeRefreshCompleted. A null Status or
// Events means that request did not finish; Status is filled first, so it can be present beside an
// ErrorMessage when the events request failed.
struct TVersionMainForm::TRuntimeResult {
  bool ResetEvents = false;
  std::int64_t AfterEventId = 0;
  std::unique_ptr<TVrRuntimeStatusResponse> Status;
  std::unique_ptr<TVrRuntimeEventsResponse> Events;
  std::string ErrorMessage;
};

// Sets the cursor back to 0 before the start, so the first poll asks for events from the
// beginning. The timer is started without waiting for a status; the first completed refresh
// decides whether it keeps running.
void TVersionMainForm::HandleRuntimeStart() {
  FRuntimeEventsCursor = 0;
  FRuntimeEventMemo->setPlainText("Waiting for runtime events...");
  Flow().StartRuntime();
  FRuntimePollTimer->start();
  SetStatus("Background version monitoring start requested.");
}

// Works directly through Flow() and not in the background, so the final status and the last events
// are on screen before polling ends.
void TVersionMainForm::HandleRuntimeStop() {
  const TVrRuntimeStatusResponse status = Flow().StopRuntime();
  RenderRuntimeStatus(status);
  // A latest id below the cursor means the event numbering is behind what was already read. With a
  // cursor of 40 and a latest id of 12, asking for events after 40 would miss them, so the list is
  // reloaded from 0.
  LoadRuntimeEvents(FRuntimeEventsCursor == 0 || status.LatestEventId < FRuntimeEventsCursor);
  FRuntimePollTimer->stop();
  SetStatus(status.Message);
}

// A cursor of 0 means no events have been taken in yet, so this refresh replaces the text in the
// events memo. Later ones append to it.
void TVersionMainForm::HandleRuntimeRefresh() {
  BeginRuntimeRefresh(FRuntimeEventsCursor == 0, "Refreshing runtime status in the background...");
}

void TVersionMainForm::HandleRuntimePollTimer() {
  // A hidden form skips the request but leaves the timer running, so polling picks up again with
  // the first tick after it is shown.
  if (isVisible()) BeginRuntimeRefresh(false, "Polling runtime status in the background...");
}

void TVersionMainForm::BeginRuntimeRefresh(bool resetEvents, const std::string& statusText) {
  // One refresh at a time: two running together would start from the same cursor and append the
  // same events twice. The request is dropped, not queued.
  if (FRuntimeRefreshInFlight) return;
  FRuntimeRefreshInFlight = true;
  SetStatus(statusText);
  // The serial comes from a counter shared with the version details load, so no two background
  // jobs have the same number. The completion handler compares it to recognise its own job.
  const int serial = ++FThreadSerial;
  FRuntimeRefreshThread = serial;
  const std::int64_t cursor = FRuntimeEventsCursor;
  RunInBackground<TRuntimeResult>(
      this,
      [options = FWorkerOptions, resetEvents, cursor](TRuntimeResult& result) {
        result.ResetEvents = resetEvents;
        result.AfterEventId = cursor;
        RunGuarded(
            [&] {
              // Builds its own flow from the copied options, so the background work does not share
              // the form's Flow() object.
              TVrUiSnapshotFlow flow(options);
              result.Status = std::make_unique<TVrRuntimeStatusResponse>(flow.GetRuntimeStatus());
              TVrRuntimeEventsRequest request;
              request.AfterEventId = resetEvents ? 0 : cursor;
              request.Limit = 100;
              result.Events = std::make_unique<TVrRuntimeEventsResponse>(flow.GetRuntimeEvents(request));
            },
            [&](const std::string& message) { result.ErrorMessage = message; });
      },
      [this, serial](const TRuntimeResult& result) {
        Guard([&] { NotifyRuntimeRefreshCompleted(serial, result); });
      });
}

void TVersionMainForm::NotifyRuntimeRefreshCompleted(int serial, const TRuntimeResult& result) {
  // Accepts only the job that was started last; a result with another serial changes nothing, not
  // even the in-flight flag.
  if (serial != FRuntimeRefreshThread) return;
  FRuntimeRefreshThread = 0;
  FRuntimeRefreshInFlight = false;
  if (!result.ErrorMessage.empty()) {
    // Polling stops on a failure, so the same error is not raised again every four seconds. Start
    // RT, or a manual refresh that finds the runtime active, sets it going again.
    FRuntimePollTimer->stop();
    SetStatus("Runtime refresh failed: " + result.ErrorMessage);
    return;
  }
  if (!result.Status) return;
  RenderRuntimeStatus(*result.Status);
  const bool reset = result.ResetEvents || result.Status->LatestEventId < FRuntimeEventsCursor;
  if (result.Events) RenderRuntimeEvents(*result.Events, reset);
  // The timer follows the reported state, so a refresh also picks up a runtime that was already
  // active and lets polling end when it is not. Calling start on a running timer restarts its four
  // seconds, so the next poll counts from this completion.
  if (result.Status->IsActive) FRuntimePollTimer->start();
  else FRuntimePollTimer->stop();
  SetStatus("Runtime status refreshed.");
}

// The cursor is cleared before the request is built, because the request reads it. The flag then
// goes on to RenderRuntimeEvents, which clears the memo for the same reload.
void TVersionMainForm::LoadRuntimeEvents(bool resetEvents) {
  if (resetEvents) FRuntimeEventsCursor = 0;
  TVrRuntimeEventsRequest request;
  request.AfterEventId = FRuntimeEventsCursor;
  request.Limit = 100;
  RenderRuntimeEvents(Flow().GetRuntimeEvents(request), resetEvents);
}

void TVersionMainForm::RenderRuntimeStatus(const TVrRuntimeStatusResponse& s) {
  std::vector<std::string> lines = ResponseLines(s);
  lines.push_back("Active=" + TrueFalse(s.IsActive) + " StopRequested=" + TrueFalse(s.StopRequested) +
                  " Watched=" + Num(s.WatchedTrackedSetCount) + " Dirty=" + Num(s.DirtyTrackedSetCount) +
                  " Pending=" + Num(s.PendingTrackedSetCount));
  lines.insert(lines.end(), {"Started: " + s.StartedUtc, "Updated: " + s.UpdatedUtc,
                             "Next debounce: " + s.NextDebounceUtc, "Last version: " + s.LastVersionUtc,
                             "Latest event id: " + Num(s.LatestEventId), "Owner: " + s.OwnerToken,
                             "Owner PID: " + Num(s.OwnerProcessId), "Owner path: " + s.OwnerProcessPath,
                             "Heartbeat: " + s.HeartbeatUtc, "Watcher: " + s.WatcherKind,
                             "Last event: " + s.LastEventUtc, "Event count: " + Num(s.ChangeEventCount),
                             "Reload requested: " + TrueFalse(s.ReloadRequested),
                             "Ownership stale: " + TrueFalse(s.OwnershipStale)});
  if (!s.LastRuntimeError.empty()) lines.push_back("Last error: " + s.LastRuntimeError);
  for (const auto& set : s.Sets) {
    lines.push_back(Num(set.TrackedSetId) + " " + set.TrackedSetName + " watched=" + TrueFalse(set.IsWatched) +
                    " dirty=" + TrueFalse(set.IsDirty) + " debounce=" + set.DebounceUntilUtc +
                    " version=" + set.LastVersionUtc + " error=" + set.LastError);
    if (!set.WatchedPathSummary.empty())
      lines.push_back("  watched: " + ReplaceAll(ReplaceAll(set.WatchedPathSummary, "\r\n", " | "), "\n", " | "));
  }
  SetLines(FRuntimeStatusMemo, lines);
}

// Appends one batch, at most the 100 events requested, to what the memo already shows, or starts
// the memo afresh on a reset. Optional parts of an event get a line of their own only when they
// are set, so one event can take up to seven lines.
void TVersionMainForm::RenderRuntimeEvents(const TVrRuntimeEventsResponse& events, bool resetEvents) {
  if (resetEvents) FRuntimeEventMemo->clear();
  for (const auto& error : events.ValidationErrors) AppendLine(FRuntimeEventMemo, error);
  for (const auto& e : events.Events) {
    AppendLine(FRuntimeEventMemo,
               e.CreatedUtc + " [" + ToUpperAscii(e.Severity) + "] " + e.EventKind + ": " + e.Message);
    if (e.PathCount > 0) AppendLine(FRuntimeEventMemo, "  paths=" + Num(e.PathCount));
    if (!e.PrimaryPath.empty()) AppendLine(FRuntimeEventMemo, "  primary=" + e.PrimaryPath);
    if (!e.TrackedSetName.empty())
      AppendLine(FRuntimeEventMemo, "  set=" + Num(e.TrackedSetId) + " " + e.TrackedSetName);
    if (e.VersionId > 0)
      AppendLine(FRuntimeEventMemo, "  version-id=" + Num(e.VersionId) + " version=" + e.VersionNumber);
    if (e.TargetCount > 0) AppendLine(FRuntimeEventMemo, "  targets=" + Num(e.TargetCount));
    if (!e.DetailsText.empty())
      AppendLine(FRuntimeEventMemo, "  details=" + ReplaceAll(ReplaceAll(e.DetailsText, "\r\n", " | "), "\n", " | "));
  }
  // Only a reset writes this text. An ordinary poll that brings nothing leaves the earlier events
  // as they are.
  if (resetEvents && FRuntimeEventMemo->document()->isEmpty())
    FRuntimeEventMemo->setPlainText("No runtime events loaded.");
  // The next request continues from the position the response gives and not from the last event
  // drawn.
  FRuntimeEventsCursor = events.NextAfterEventId;
  std::vector<std::string> lines = MemoLines(FRuntimeEventMemo);
  // Keeps the newest 250 lines so that a long run does not grow the memo without end. With 260
  // lines the first 10 go. Lines are counted, not events, so the oldest event left may have lost
  // its first lines.
  if (lines.size() > 250) {
    lines.erase(lines.begin(), lines.end() - 250);
    SetLines(FRuntimeEventMemo, lines);
  }
}

}  // namespace tarvon::vr
