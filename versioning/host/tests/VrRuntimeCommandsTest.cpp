#include "VrWorkerFixture.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/UtcTime.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrHostContract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

TVrRuntimeStatusResponse Status(TWorker& w, const std::string& command = "runtime-status") {
  const std::string response = w.Home / ("status-" + std::to_string(++w.Runs) + ".json");
  TProcessResult r = test::RunProgram("VorrelWorker", {command, "--response", response, "--db", w.Db}, w.Home.Path());
  EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
  return TVrHostContract::LoadRuntimeStatusResponseFromFile(response);
}

TVrRuntimeEventsResponse Events(TWorker& w, std::int64_t after, int limit) {
  TVrRuntimeEventsRequest request;
  request.AfterEventId = after;
  request.Limit = limit;
  return w.Ask("runtime-events", request, &TVrHostContract::SaveRuntimeEventsRequestToFile,
               &TVrHostContract::LoadRuntimeEventsResponseFromFile);
}

// Asks until the condition holds; the runtime works at its own pace, so this
// waits (up to the ceiling of a hung program) rather than timing anything. A
// runtime that has ended ends the wait, and the test fails saying so.
bool Eventually(const test::TStartedChild& runtime, const std::function<bool()>& condition) {
  return runtime.WaitFor(condition, std::chrono::milliseconds(250));
}

// An automatic tracked set over work/docs that versions as soon as a change is seen.
TVrTrackedSetResponse SaveAutoSet(TWorker& w) {
  File(w.Home / "work/docs/a.txt", "a");
  TVrTrackedSetSaveRequest save;
  save.TrackedSet.Name = "Docs";
  save.TrackedSet.AutoVersionEnabled = true;
  save.TrackedSet.AutoVersionDebounceSec = 0;
  save.TrackedSet.AddMember().OriginalPath = w.Home / "work/docs";
  return w.Ask("tracked-set-save", save, &TVrHostContract::SaveTrackedSetSaveRequestToFile,
               &TVrHostContract::LoadTrackedSetResponseFromFile);
}

std::vector<std::string> Kinds(TWorker& w) {
  std::vector<std::string> kinds;
  for (const TVrRuntimeEventItem& e : Events(w, 0, 200).Events) kinds.push_back(e.EventKind);
  return kinds;
}

// Starts the runtime as its clients do; returns once it watches its sets.
test::TStartedChild StartRuntime(TWorker& w, int sets = 1) {
  test::TStartedChild runtime(test::StartProgram("VorrelWorker", {"runtime-start", "--db", w.Db}, w.Home.Path()));
  EXPECT_TRUE(Eventually(runtime, [&] { return Status(w).WatchedTrackedSetCount == sets; }));
  return runtime;
}

void StopRuntime(TWorker& w, test::TStartedChild& runtime) {
  Status(w, "runtime-stop");
  EXPECT_EQ(runtime.Wait(), 0);
}

// Whether the history's newest version soon holds path (below its first target).
bool NewestVersionHolds(TWorker& w, const test::TStartedChild& runtime, std::int64_t historyId,
                        const std::string& path) {
  return Eventually(runtime, [&] {
    const TVrVersionListResponse list = w.Versions(historyId);
    return !list.Snapshots.empty() && PathExists(w.Store + "/" + list.Snapshots[0].StoragePath + "/item_001/" + path);
  });
}

// Whether the watcher reported a change of root after the event with id after.
bool WatcherSaw(TWorker& w, std::int64_t after, const std::string& root) {
  for (const TVrRuntimeEventItem& e : Events(w, after, 200).Events)
    if (e.EventKind == "watcher_change" && Split(e.DetailsText, '\n') == std::vector<std::string>{root}) return true;
  return false;
}

}  // namespace

TEST(RuntimeCommands, ARunningRuntimeVersionsAChangedSetOnceItSettles) {
  TWorker w;
  TVrTrackedSetResponse saved = SaveAutoSet(w);
  ASSERT_TRUE(saved.Success) << saved.Message;

  test::TStartedChild runtime(test::StartProgram("VorrelWorker", {"runtime-start", "--db", w.Db}, w.Home.Path()));
  ASSERT_TRUE(Eventually(runtime, [&] { return Status(w).WatchedTrackedSetCount == 1; }));
  TVrRuntimeStatusResponse running = Status(w);
  EXPECT_TRUE(running.IsActive);
  EXPECT_FALSE(running.OwnershipStale);
  EXPECT_EQ(running.OwnerProcessId, runtime.Pid());
  EXPECT_EQ(running.WatcherKind, "windows-notify");

  File(w.Home / "work/docs/b.txt", "new file");
  ASSERT_TRUE(Eventually(runtime, [&] {
    const std::vector<std::string> kinds = Kinds(w);
    return std::find(kinds.begin(), kinds.end(), "auto_snapshot_created") != kinds.end();
  })) << Join(Kinds(w), ", ");
  std::vector<std::string> kinds = Kinds(w);
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 2),
            (std::vector<std::string>{"runtime_started", "watcher_ready"}));
  std::erase(kinds, "watcher_change");
  // Every further change while the set is dirty moves its debounce window again.
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  EXPECT_EQ(std::vector<std::string>(kinds.begin() + 2, kinds.end()),
            (std::vector<std::string>{"tracked_set_dirty", "debounce_scheduled", "auto_snapshot_created"}));
  TVrVersionListResponse versions = w.Versions(saved.TrackedSet.HistoryId);
  ASSERT_EQ(versions.Snapshots.size(), 1u);
  EXPECT_EQ(versions.Snapshots[0].LabelText, "Auto change");
  EXPECT_TRUE(StartsWith(versions.Snapshots[0].VersionNumber, "auto-"));
  EXPECT_EQ(versions.Snapshots[0].DescriptionText,
            "Automatic snapshot after local file changes settled for tracked set \"Docs\".");

  // Busy readers beside it never disturb it, and a second runtime is refused.
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(Status(w).IsActive);
    w.Versions(saved.TrackedSet.HistoryId);
  }
  const std::string refusedFile = w.Home / "refused.json";
  TProcessResult second =
      test::RunProgram("VorrelWorker", {"runtime-start", "--response", refusedFile, "--db", w.Db}, w.Home.Path());
  EXPECT_EQ(second.ExitCode, 1);
  EXPECT_TRUE(StartsWith(TVrHostContract::LoadRuntimeStatusResponseFromFile(refusedFile).Message,
                         "Runtime is already active for this database. Owner="));

  TVrRuntimeStatusResponse stop = Status(w, "runtime-stop");
  EXPECT_EQ(stop.Message, "Runtime stop requested.");
  EXPECT_TRUE(stop.StopRequested);
  EXPECT_EQ(runtime.Wait(), 0);
  TVrRuntimeStatusResponse stopped = Status(w);
  EXPECT_FALSE(stopped.IsActive);
  EXPECT_FALSE(stopped.StopRequested);
  EXPECT_EQ(Kinds(w).back(), "runtime_stopped");
}

// A logout sends the runtime SIGTERM, and SIGHUP right after: it stops
// as a stop request stops it, between two passes (an automatic version
// under way is finished), marks itself inactive and ends by itself.
TEST(RuntimeCommands, ALogoutStopsTheRuntimeAsAStopRequestDoes) {
  TWorker w;
  ASSERT_TRUE(SaveAutoSet(w).Success);
  test::TStartedChild runtime = StartRuntime(w);
  ::kill(runtime.Pid(), SIGTERM);
  ::kill(runtime.Pid(), SIGHUP);
  EXPECT_EQ(runtime.Wait(), 0);
  const TVrRuntimeStatusResponse stopped = Status(w);
  EXPECT_FALSE(stopped.IsActive);
  EXPECT_EQ(stopped.LastRuntimeError, "");
  EXPECT_EQ(Kinds(w).back(), "runtime_stopped");
}

TEST(RuntimeCommands, StatusOfAFreshDatabaseAndOfAStaleOwner) {
  TWorker w;
  TVrRuntimeStatusResponse fresh = Status(w);
  EXPECT_TRUE(fresh.Success);
  EXPECT_EQ(fresh.Message, "Loaded runtime status.");
  EXPECT_FALSE(fresh.IsActive);
  EXPECT_FALSE(fresh.OwnershipStale);
  EXPECT_EQ(fresh.LatestEventId, 0);

  struct TCase {
    const char* Name;
    int HeartbeatAge;
    std::int64_t Pid;
    bool Stale;
  };
  for (const TCase& c : std::vector<TCase>{{"live, fresh", 0, ::getpid(), false},
                                           {"live, 31 s old", 31, ::getpid(), true},
                                           {"dead process", 0, 0x7ffffff0, true}}) {
    SCOPED_TRACE(c.Name);
    w.Sql("UPDATE vr_runtime_state SET is_active = 1, owner_token = 'x''y', owner_process_id = " +
          std::to_string(c.Pid) + ", heartbeat_utc = '" + FormatUtcTimestamp(UtcNowSeconds() - c.HeartbeatAge) + "'");
    EXPECT_EQ(Status(w).OwnershipStale, c.Stale);
  }

  // No runtime: a stop request is recorded all the same.
  TVrRuntimeStatusResponse stop = Status(w, "runtime-stop");
  EXPECT_TRUE(stop.Success);
  EXPECT_TRUE(stop.StopRequested);
}

TEST(RuntimeCommands, EventsArePagedOldestFirst) {
  TWorker w;
  Status(w);  // makes the database
  w.Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) INSERT INTO "
        "vr_runtime_event (created_utc, event_kind, severity, message) SELECT '2026-01-01T00:00:00Z', 'k', 'info', "
        "'it''s ' || i FROM n");
  struct TCase {
    std::int64_t After;
    int Limit;
    std::size_t Count;
    bool HasMore;
    std::int64_t Next;
  };
  for (const TCase& c : std::vector<TCase>{
           {0, 100, 100, true, 100}, {100, 100, 50, false, 150}, {0, 0, 100, true, 100}, {0, -5, 100, true, 100},
           {0, 1000, 150, false, 150}, {150, 10, 0, false, 0}}) {
    SCOPED_TRACE(std::to_string(c.After) + "/" + std::to_string(c.Limit));
    TVrRuntimeEventsResponse page = Events(w, c.After, c.Limit);
    EXPECT_TRUE(page.Success);
    EXPECT_EQ(page.Events.size(), c.Count);
    EXPECT_EQ(page.HasMore, c.HasMore);
    EXPECT_EQ(page.NextAfterEventId, c.Next);
  }
  EXPECT_EQ(Events(w, 0, 1).Events[0].Message, "it's 1");
}

TEST(RuntimeCommands, ARuntimeKilledOutrightIsStaleAndANewOneTakesOver) {
  TWorker w;
  TVrTrackedSetResponse saved = SaveAutoSet(w);
  ASSERT_TRUE(saved.Success) << saved.Message;
  test::TStartedChild first(test::StartProgram("VorrelWorker", {"runtime-start", "--db", w.Db}, w.Home.Path()));
  ASSERT_TRUE(Eventually(first, [&] { return Status(w).WatchedTrackedSetCount == 1; }));
  const pid_t firstPid = first.Pid();
  ASSERT_TRUE(first.Kill());

  // The row still names the dead run; it reads as stale, and does not block a new start.
  TVrRuntimeStatusResponse dead = Status(w);
  EXPECT_TRUE(dead.IsActive);
  EXPECT_TRUE(dead.OwnershipStale);
  EXPECT_EQ(dead.OwnerProcessId, firstPid);
  test::TStartedChild second(test::StartProgram("VorrelWorker", {"runtime-start", "--db", w.Db}, w.Home.Path()));
  ASSERT_TRUE(Eventually(second, [&] {
    const TVrRuntimeStatusResponse s = Status(w);
    return s.OwnerProcessId == second.Pid() && !s.OwnershipStale && s.WatchedTrackedSetCount == 1;
  }));

  File(w.Home / "work/docs/b.txt", "written after the restart");
  ASSERT_TRUE(Eventually(second, [&] { return w.Versions(saved.TrackedSet.HistoryId).Snapshots.size() == 1; }))
      << Join(Kinds(w), ", ");
  EXPECT_EQ(Status(w, "runtime-stop").Message, "Runtime stop requested.");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_FALSE(Status(w).IsActive);
}

TEST(RuntimeCommands, TheLogKeepsTheNewest500Events) {
  TWorker w;
  Status(w);  // makes the database
  w.Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) INSERT INTO "
        "vr_runtime_event (created_utc, event_kind, severity, message) SELECT '2026-01-01T00:00:00Z', 'old', 'info', "
        "'old ' || i FROM n");
  test::TStartedChild runtime(test::StartProgram("VorrelWorker", {"runtime-start", "--db", w.Db}, w.Home.Path()));
  ASSERT_TRUE(Eventually(runtime, [&] { return Status(w).IsActive; }));
  Status(w, "runtime-stop");
  EXPECT_EQ(runtime.Wait(), 0);
  // The runtime's own events (at least "runtime_started" and
  // "runtime_stopped") pushed out exactly as many of the oldest.
  const std::string added = w.Sql("SELECT COUNT(*) FROM vr_runtime_event WHERE event_kind <> 'old'");
  ASSERT_GE(std::stoi(added), 2);
  EXPECT_EQ(w.Sql("SELECT COUNT(*), MAX(id) - MIN(id) FROM vr_runtime_event"), "500|499\n");
  EXPECT_EQ(w.Sql("SELECT MIN(id), MAX(id) FROM vr_runtime_event WHERE event_kind = 'old'"),
            std::to_string(std::stoi(added) + 1) + "|500\n");
}

// Readers running side by side with the runtime never end it (the long run
// of this is bench/autoversion).
TEST(RuntimeCommands, ConcurrentReadersNeverDisturbTheRuntime) {
  TWorker w;
  TVrTrackedSetResponse saved = SaveAutoSet(w);
  ASSERT_TRUE(saved.Success) << saved.Message;
  test::TStartedChild runtime(test::StartProgram("VorrelWorker", {"runtime-start", "--db", w.Db}, w.Home.Path()));
  ASSERT_TRUE(Eventually(runtime, [&] { return Status(w).WatchedTrackedSetCount == 1; }));

  std::atomic<int> failures{0}, runs{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      // Three runs each at least, however slowly the machine runs them.
      for (int i = 0; i < 3 || std::chrono::steady_clock::now() < until; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        std::vector<std::string> arguments;
        if (t % 2 == 0) {
          arguments = {"runtime-status", "--response", w.Home / ("c-status-" + tag + ".json"), "--db", w.Db};
        } else {
          TVrVersionListRequest request;
          request.HistoryId = saved.TrackedSet.HistoryId;
          const std::string requestFile = w.Home / ("c-list-" + tag + ".json");
          TVrHostContract::SaveVersionListRequestToFile(request, requestFile);
          arguments = {"versions-list", "--request", requestFile, "--response", w.Home / ("c-out-" + tag + ".json"),
                       "--db", w.Db};
        }
        if (test::RunProgram("VorrelWorker", arguments, w.Home.Path()).ExitCode != 0) ++failures;
        ++runs;
      }
    });
  File(w.Home / "work/docs/b.txt", "changed while readers run");
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(failures.load(), 0) << runs.load() << " runs";
  EXPECT_GT(runs.load(), 4);
  EXPECT_TRUE(ProcessIsAlive(runtime.Pid()));
  ASSERT_TRUE(Eventually(runtime, [&] { return w.Versions(saved.TrackedSet.HistoryId).Snapshots.size() == 1; }))
      << Join(Kinds(w), ", ");
  const TVrRuntimeStatusResponse status = Status(w);
  EXPECT_EQ(status.OwnerProcessId, runtime.Pid());
  EXPECT_FALSE(status.OwnershipStale);
  Status(w, "runtime-stop");
  EXPECT_EQ(runtime.Wait(), 0);
  const std::vector<std::string> kinds = Kinds(w);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "runtime_failed"), 0);
}

// A watched folder that is moved away or deleted and made again is watched
// again: its changes are versioned at once, not after a late re-check.
TEST(RuntimeCommands, AFolderThatGoesAndComesBackIsWatchedAgain) {
  TWorker w;
  TVrTrackedSetResponse saved = SaveAutoSet(w);
  ASSERT_TRUE(saved.Success) << saved.Message;
  const std::string docs = w.Home / "work/docs";
  test::TStartedChild runtime = StartRuntime(w);
  const auto versioned = [&](const std::string& name) {
    return NewestVersionHolds(w, runtime, saved.TrackedSet.HistoryId, "docs/" + name);
  };

  struct TCase {
    const char* Name;
    const char* Away;  // what takes the folder from its path
  };
  for (const TCase& c : {TCase{"moved away", "mv"}, TCase{"deleted", "rm"}}) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Away) == "mv")
      ASSERT_EQ(std::rename(docs.c_str(), (docs + ".gone").c_str()), 0);
    else
      SafeRemoveTree(docs);
    File(docs + "/new-" + c.Away + ".txt", "new");
    ASSERT_TRUE(versioned("new-" + std::string(c.Away) + ".txt")) << Join(Kinds(w), ", ");
    // Its watch is on the new folder: the next change is reported as it happens.
    const std::int64_t after = Status(w).LatestEventId;
    File(docs + "/later-" + c.Away + ".txt", "later");
    ASSERT_TRUE(versioned("later-" + std::string(c.Away) + ".txt")) << Join(Kinds(w), ", ");
    EXPECT_TRUE(WatcherSaw(w, after, docs));
  }
  EXPECT_EQ(Status(w).WatcherKind, "windows-notify");
  StopRuntime(w, runtime);
}

// A watch follows its folder: after a sub-folder is renamed, folders made in
// it under its new name are watched, and their changes are versioned as they
// happen rather than at the next full re-check minutes later.
TEST(RuntimeCommands, FoldersMadeInARenamedSubFolderAreWatched) {
  TWorker w;
  TVrTrackedSetResponse saved = SaveAutoSet(w);
  ASSERT_TRUE(saved.Success) << saved.Message;
  const std::string docs = w.Home / "work/docs";
  File(docs + "/sub/s.txt", "s");
  File(docs + "/sub/deeper/d.txt", "d");
  test::TStartedChild runtime = StartRuntime(w);
  const auto versioned = [&](const std::string& path) {
    return NewestVersionHolds(w, runtime, saved.TrackedSet.HistoryId, "docs/" + path);
  };

  struct TCase {
    const char* From;
    const char* To;    // then a folder is made in it, and a file in that folder
    const char* Kept;  // a file the moved folder holds
  };
  for (const TCase& c : {TCase{"sub", "renamed", "s.txt"}, TCase{"renamed/deeper", "moved-deeper", "d.txt"}}) {
    SCOPED_TRACE(c.To);
    const std::string to = docs + "/" + c.To;
    ASSERT_EQ(std::rename((docs + "/" + c.From).c_str(), to.c_str()), 0);
    ASSERT_TRUE(versioned(std::string(c.To) + "/" + c.Kept)) << Join(Kinds(w), ", ");
    // The new folder is seen (and, with the mend, watched) before anything is put in it.
    const std::int64_t before = Status(w).LatestEventId;
    ForceDirectories(to + "/new");
    ASSERT_TRUE(Eventually(runtime, [&] { return WatcherSaw(w, before, docs); }));
    File(to + "/new/file.txt", "in a folder made after the rename");
    ASSERT_TRUE(versioned(std::string(c.To) + "/new/file.txt")) << Join(Kinds(w), ", ");
  }
  StopRuntime(w, runtime);
}

// A tracked folder reached through a link is watched where the link leads;
// it does not drop every set to the slow polling watcher.
TEST(RuntimeCommands, ATrackedFolderThatIsALinkIsWatchedWhereItLeads) {
  TWorker w;
  File(w.Home / "real/docs/a.txt", "a");
  ASSERT_EQ(::symlink((w.Home / "real/docs").c_str(), (w.Home / "docs-link").c_str()), 0);
  TVrTrackedSetSaveRequest save;
  save.TrackedSet.Name = "Linked";
  save.TrackedSet.AutoVersionEnabled = true;
  save.TrackedSet.AutoVersionDebounceSec = 0;
  save.TrackedSet.AddMember().OriginalPath = w.Home / "docs-link";
  TVrTrackedSetResponse saved = w.Ask("tracked-set-save", save, &TVrHostContract::SaveTrackedSetSaveRequestToFile,
                                      &TVrHostContract::LoadTrackedSetResponseFromFile);
  ASSERT_TRUE(saved.Success) << saved.Message;
  test::TStartedChild runtime = StartRuntime(w);
  EXPECT_EQ(Status(w).WatcherKind, "windows-notify");

  const std::int64_t after = Status(w).LatestEventId;
  File(w.Home / "real/docs/sub/b.txt", "b");
  ASSERT_TRUE(NewestVersionHolds(w, runtime, saved.TrackedSet.HistoryId, "docs-link/sub/b.txt")) << Join(Kinds(w), ", ");
  EXPECT_TRUE(WatcherSaw(w, after, w.Home / "docs-link")) << "seen as it happened, under the tracked path";
  StopRuntime(w, runtime);
}

// A set that cannot be versioned (its folder is gone) is tried again on every
// pass, but its failure is logged once per change of state, not once a second.
TEST(RuntimeCommands, ASetThatKeepsFailingIsLoggedOncePerChange) {
  TWorker w;
  TVrTrackedSetResponse saved = SaveAutoSet(w);
  ASSERT_TRUE(saved.Success) << saved.Message;
  const std::string docs = w.Home / "work/docs";
  test::TStartedChild runtime = StartRuntime(w);
  const auto count = [&](const std::string& kind) {
    const std::vector<std::string> kinds = Kinds(w);
    return std::count(kinds.begin(), kinds.end(), kind);
  };
  // Several passes of the runtime: its heartbeat moves on once a pass.
  const auto passes = [&](int n) {
    std::set<std::string> beats{Status(w).HeartbeatUtc};
    return Eventually(runtime, [&] {
      beats.insert(Status(w).HeartbeatUtc);
      return static_cast<int>(beats.size()) > n;
    });
  };

  ASSERT_EQ(std::rename(docs.c_str(), (docs + ".away").c_str()), 0);
  ASSERT_TRUE(Eventually(runtime, [&] { return count("auto_snapshot_failed") == 1; })) << Join(Kinds(w), ", ");
  ASSERT_TRUE(passes(3));
  EXPECT_EQ(count("auto_snapshot_failed"), 1) << Join(Kinds(w), ", ");
  EXPECT_EQ(count("tracked_set_error"), 0);
  ASSERT_EQ(Status(w).Sets.size(), 1u);
  EXPECT_NE(Status(w).Sets[0].LastError.find("Member path was not found: " + docs), std::string::npos)
      << Status(w).Sets[0].LastError;

  // Back, then gone again: each change of state is logged once more.
  ASSERT_EQ(std::rename((docs + ".away").c_str(), docs.c_str()), 0);
  ASSERT_TRUE(Eventually(runtime, [&] { return count("auto_snapshot_created") == 1; })) << Join(Kinds(w), ", ");
  SafeRemoveTree(docs);
  ASSERT_TRUE(Eventually(runtime, [&] { return count("auto_snapshot_failed") == 2; })) << Join(Kinds(w), ", ");
  ASSERT_TRUE(passes(3));
  EXPECT_EQ(count("auto_snapshot_failed"), 2) << Join(Kinds(w), ", ");
  StopRuntime(w, runtime);
}

// A version-create killed half-way leaves its partial copy in the store; a
// runtime that starts afterwards removes it at once, before any version.
TEST(RuntimeCommands, TheRuntimeRemovesWhatAKilledVersionLeftWhenItStarts) {
  TWorker w;
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 400; ++i) File(w.Home / ("work/big/f" + std::to_string(i)), block);
  const std::string requestFile = w.Home / "killed-request.json";
  TVrHostContract::SaveVersionCreateRequestToFile(Request("1", {w.Home / "work/big"}), requestFile);
  const auto partials = [&] {
    std::vector<std::string> names;
    for (const std::string& name : w.StoreEntries())
      if (StartsWith(name, ".partial-")) names.push_back(name);
    return names;
  };
  test::TStartedChild killed(test::StartProgram(
      "VorrelWorker", {"version-create", "--request", requestFile, "--response", w.Home / "killed.json", "--db", w.Db},
      w.Home.Path()));
  ASSERT_TRUE(test::StopChildWhen(killed.Pid(), [&] { return !partials().empty(); }));
  killed.Kill();
  ASSERT_EQ(partials().size(), 1u);

  test::TStartedChild runtime(test::StartProgram("VorrelWorker", {"runtime-start", "--db", w.Db}, w.Home.Path()));
  ASSERT_TRUE(Eventually(runtime, [&] { return !Status(w).WatcherKind.empty(); }));
  EXPECT_EQ(partials(), std::vector<std::string>{});
  EXPECT_EQ(w.Sql("SELECT COUNT(*) FROM vr_version"), "0\n");
  StopRuntime(w, runtime);
}
