#include "tarvon3/tasks/TaskQueueController.h"
#include "tarvon3/tasks/TaskWorker.h"
#include "tarvon3/tasks/PendingTaskStore.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"
#include "tarvon3/locations/ArchiveLocations.h"

#include "base/EntryMoves.h"
#include "base/FileIo.h"
#include "base/ItemIdentity.h"
#include "base/RunSteps.h"
#include "base/Strings.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/ReadTurn.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <sys/wait.h>
#include <thread>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

// Where a test holds a task's last piece of work while the person cancels:
// the worker waits there until Release.
struct THold {
  std::atomic<bool> Held{false}, Released{false};
  void Wait() {
    Held = true;
    test::WaitUntil([this] { return Released.load(); }, test::kHungAfter, std::chrono::milliseconds(1));
  }
};

// A download that writes the file at once, and then waits at the hold (when
// given) as one whose last bytes are in: a cancel comes too late for it.
class THeldDownloader : public IUrlDownloader {
public:
  THold* Hold = nullptr;
  std::string GuessDownloadFileName(const std::string& url) const override { return ExtractFileName(url); }
  std::string DownloadDomainFromUrl(const std::string&) const override { return "example.test"; }
  TDownloadResult DownloadToFile(const std::string& url, const std::string& file, const std::string&,
                                 const TDownloadCredential&, const TItemIdentity&, const TDownloadCallbacks&) override {
    test::WriteTextFile(file, url);
    if (THold* hold = std::exchange(Hold, nullptr)) hold->Wait();
    return {true, file, "", TDownloadFailureKind::dfkNone};
  }
  TDownloadResult DownloadToDirectory(const std::string& url, const std::string& folder, const std::string& agent,
                                      const std::function<std::string(const std::string&)>& unique,
                                      const TDownloadCredential& credential, const TDownloadCallbacks& callbacks) override {
    return DownloadToFile(url, unique(folder + "/" + ExtractFileName(url)), agent, credential, {}, callbacks);
  }
};

class TaskQueueTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestCoreApplication();
    FWorkspace.MaxParallelTasks = 2;
    FQueue.SetTickSource([this] { return FNow; });
    FQueue.OnTasksChanged = [this] { ++FChanges; };
  }
  void TearDown() override {
    // Workers write into the temporary folder: let them end before it goes.
    if (FQueue.ShuttingDown()) return;
    FQueue.CancelAllTasks();
    PumpUntil([this] { return FQueue.ActiveWorkerCount() == 0; });
  }
  const TTaskEntry& Task(const std::string& id) { return FWorkspace.Tasks[static_cast<std::size_t>(FWorkspace.FindTask(id))]; }
  bool Finished(const std::string& id) {
    const int index = FWorkspace.FindTask(id);
    if (index < 0) return false;
    const TTaskStatus s = FWorkspace.Tasks[static_cast<std::size_t>(index)].Status;
    return (s == TTaskStatus::tsCompleted || s == TTaskStatus::tsFailed || s == TTaskStatus::tsCancelled) &&
           !FQueue.IsTaskActive(id);
  }
  // A copy of src/f.txt into dst that a killed run left failed.
  TTaskEntry FailedCopyIntoDst() const {
    TTaskEntry failed;
    failed.Id = "failed-1";
    failed.Kind = TTaskKind::tkCopy;
    failed.Status = TTaskStatus::tsFailed;
    failed.ItemPaths = {FDir / "src/f.txt"};
    failed.TargetPath = FDir / "dst";
    failed.TotalItems = 1;
    return failed;
  }
  // A conversion whose program waits until the gate file exists.
  std::string GatedTask(const std::string& name) {
    return FQueue.EnqueueConversion(FDir / name, "", "/bin/sh", name,
                                    {"-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done", FDir / "gate"});
  }

  test::TTempDir FDir;
  // The records of what runs set aside are the user's, read by every start
  // of any program of theirs: this test's own, so that another test program
  // running meanwhile neither settles them nor leaves it any.
  test::TScopedEnvironment FData{"LOCALAPPDATA", FDir / "appdata"};
  TWorkspaceState FWorkspace;
  TTaskQueueController FQueue{FWorkspace};
  std::uint64_t FNow = 1000;
  int FChanges = 0;
};

}  // namespace

TEST_F(TaskQueueTest, TheLimitPauseCancelAndPurge) {
  const std::string a = GatedTask("a"), b = GatedTask("b"), c = GatedTask("c");
  EXPECT_EQ(FChanges, 3);
  EXPECT_EQ(Task(c).DetailText, "Waiting for a worker");
  FQueue.PumpQueue();
  EXPECT_EQ(FQueue.ActiveWorkerCount(), 2);
  EXPECT_TRUE(FQueue.IsTaskActive(a) && FQueue.IsTaskActive(b) && !FQueue.IsTaskActive(c));
  ASSERT_TRUE(PumpUntil(
      [&] { return Task(a).Status == TTaskStatus::tsRunning && Task(b).Status == TTaskStatus::tsRunning; }));

  // Pausing touches only the queued task; a paused task is not started.
  EXPECT_TRUE(FQueue.TogglePauseAllTasks());
  EXPECT_EQ(Task(c).Status, TTaskStatus::tsPaused);
  EXPECT_EQ(Task(c).DetailText, "Paused before start");
  EXPECT_EQ(Task(a).Status, TTaskStatus::tsRunning);
  test::WriteTextFile(FDir / "gate", "");
  ASSERT_TRUE(PumpUntil([&] { return Finished(a) && Finished(b); }));
  FQueue.PumpQueue();
  EXPECT_EQ(FQueue.ActiveWorkerCount(), 0);
  EXPECT_EQ(Task(a).Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(Task(a).FinishedAtTick, 1000u);
  EXPECT_TRUE(FQueue.TogglePauseAllTasks());
  EXPECT_EQ(Task(c).Status, TTaskStatus::tsQueued);
  EXPECT_EQ(Task(c).DetailText, "Waiting for a worker");

  // A queued task cancels at once; it and the finished ones leave once
  // their rows have been in view for 10 s.
  EXPECT_TRUE(FQueue.CancelTask(c));
  EXPECT_EQ(Task(c).DetailText, "Cancelled");
  EXPECT_FALSE(FQueue.CancelTask(c));
  FQueue.CountFinishedRowsInView(true);
  FNow = 10999;
  FQueue.CountFinishedRowsInView(true);
  FQueue.PurgeCompletedTasks(10000);
  EXPECT_EQ(FWorkspace.Tasks.size(), 3u);
  FNow = 11000;
  FQueue.CountFinishedRowsInView(true);
  FQueue.PurgeCompletedTasks(10000);
  EXPECT_TRUE(FWorkspace.Tasks.empty());
}

// One rule for every finished row, fresh or from before a restart: a
// completed or cancelled one leaves once it has been in view (the Task
// Manager shown, the window in front) for 10 s, counted only while it is;
// a failed one, and one whose row tells what was left out, stay until
// deleted; a row whose run has not ended yet does not count.
TEST_F(TaskQueueTest, FinishedRowsLeaveOnceTheyHaveBeenInViewForTenSeconds) {
  const auto entry = [&](const std::string& id, TTaskStatus status) {
    TTaskEntry task;
    task.Id = id;
    task.Kind = TTaskKind::tkCopy;
    task.Status = status;
    task.ItemPaths = {FDir / ("src/" + id)};
    task.TargetPath = FDir / "dst";
    task.TotalItems = 1;
    task.LeftoversCleared = true;
    task.FinishedAtTick = status == TTaskStatus::tsCompleted || status == TTaskStatus::tsCancelled ? FNow : 0;
    return task;
  };
  FWorkspace.Tasks = {entry("completed", TTaskStatus::tsCompleted), entry("cancelled", TTaskStatus::tsCancelled),
                      entry("failed", TTaskStatus::tsFailed), entry("kept", TTaskStatus::tsCompleted)};
  FWorkspace.Tasks[3].KeepUntilDismissed = true;
  // Stored cancelled before a restart: finished once its killed run's
  // temporaries are looked for and gone.
  TTaskEntryArray stored{entry("restored", TTaskStatus::tsCancelled)};
  stored[0].LeftoversCleared = false;
  FWorkspace.Tasks.push_back(RecoverLoadedTasks(stored).at(0));
  EXPECT_EQ(Task("restored").DetailText, "Cancelled before shutdown");
  const auto listed = [&] {
    std::vector<std::string> ids;
    for (const TTaskEntry& task : FWorkspace.Tasks) ids.push_back(task.Id);
    return ids;
  };
  const auto tick = [&](std::uint64_t ms, bool inView) {
    FNow += ms;
    FQueue.CountFinishedRowsInView(inView);
    FQueue.PurgeCompletedTasks(10000);
  };
  tick(0, false);
  tick(60000, false);  // a minute out of view counts nothing
  tick(500, true);     // the first look: nothing yet
  EXPECT_EQ(listed().size(), 5u);
  for (int i = 0; i < 19; ++i) tick(500, true);
  tick(300, false);
  tick(200, true);
  EXPECT_EQ(listed(), (std::vector<std::string>{"completed", "cancelled", "failed", "kept", "restored"}));
  tick(500, true);  // 10 s in view
  EXPECT_EQ(listed(), (std::vector<std::string>{"failed", "kept", "restored"}));
  FQueue.RemoveLeftoversInBackground();
  ASSERT_TRUE(PumpUntil([&] { return Task("restored").LeftoversCleared; }));
  for (int i = 0; i < 20; ++i) tick(500, true);
  EXPECT_EQ(listed(), (std::vector<std::string>{"failed", "kept"}));
  tick(3600000, true);
  EXPECT_EQ(listed(), (std::vector<std::string>{"failed", "kept"}));
  EXPECT_EQ(TTaskQueueController::RowLeavesText(Task("failed")), "Stays until you delete it.");
  EXPECT_EQ(TTaskQueueController::RowLeavesText(Task("kept")),
            "Stays until you delete it: its details tell what was left out.");
  EXPECT_EQ(TTaskQueueController::RowLeavesText(entry("c", TTaskStatus::tsCancelled)),
            "Leaves the list once it has been shown here for 10 seconds (the window in front).");
}

TEST_F(TaskQueueTest, CancellingARunningTaskEndsItCancelled) {
  // The first of two items waits, once it has looked at its target, until the person has cancelled.
  THold hold;
  RunOnceAfterTheTargetCheck([&hold] { hold.Wait(); });
  test::WriteTextFile(FDir / "src/a.txt", "a");
  test::WriteTextFile(FDir / "src/b.txt", "b");
  ForceDirectories(FDir / "dst");
  const std::string a =
      FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {FDir / "src/a.txt", FDir / "src/b.txt"}, FDir / "dst", "copy");
  FQueue.PumpQueue();
  ASSERT_TRUE(PumpUntil([&] { return hold.Held.load(); }));
  EXPECT_TRUE(FQueue.CancelTask(a));
  EXPECT_EQ(Task(a).DetailText, "Cancelling...");
  EXPECT_EQ(Task(a).FinishedAtTick, 0u);
  // Not deleted while its worker runs (the Delete key asks as the row's
  // action does not): its row leads a start after a kill to its temporaries.
  EXPECT_FALSE(FQueue.DeleteTask(a));
  hold.Released = true;
  // The item under way arrives; the one after it is left.
  ASSERT_TRUE(PumpUntil([&] { return Finished(a); }));
  EXPECT_EQ(Task(a).Status, TTaskStatus::tsCancelled);
  EXPECT_EQ(Task(a).DetailText, "Cancelled");
  EXPECT_EQ(Task(a).CompletedItems, 1);
  EXPECT_FALSE(PathExists(FDir / "dst/b.txt"));
  EXPECT_NE(Task(a).FinishedAtTick, 0u);
  EXPECT_TRUE(FQueue.DeleteTask(a));
  EXPECT_TRUE(FWorkspace.Tasks.empty());
}

// A download reports its bytes while an item is under way; a cancel lets
// that item finish, which can take longer than the purge's ten seconds after
// the last report. The entry stays until its worker has ended and counts
// every item that arrived.
TEST_F(TaskQueueTest, ACancelledTaskStaysListedUntilItsWorkerEndsAndCountsItsLastItem) {
  const std::string a = GatedTask("a");
  FQueue.PumpQueue();
  ASSERT_TRUE(PumpUntil([&] { return Task(a).Status == TTaskStatus::tsRunning; }));
  ASSERT_TRUE(FQueue.CancelTask(a));
  TTaskProgressReport bytes;
  bytes.TaskId = a;
  bytes.CompletedItems = 1;
  bytes.TotalItems = 4;
  bytes.ProgressPercent = 40;
  bytes.DetailText = "Downloading b";
  FQueue.HandleWorkerProgress(bytes);
  EXPECT_EQ(Task(a).Status, TTaskStatus::tsCancelled);
  EXPECT_EQ(Task(a).DetailText, "Cancelling...");
  EXPECT_EQ(Task(a).FinishedAtTick, 0u);
  FQueue.CountFinishedRowsInView(true);
  FNow += 60000;
  FQueue.CountFinishedRowsInView(true);
  FQueue.PurgeCompletedTasks(10000);
  ASSERT_GE(FWorkspace.FindTask(a), 0);
  TTaskProgressReport arrived = bytes;
  arrived.CompletedItems = 2;
  arrived.ProgressPercent = 50;
  FQueue.HandleWorkerProgress(arrived);
  EXPECT_EQ(Task(a).CompletedItems, 2);
  EXPECT_EQ(Task(a).FinishedAtTick, 0u);
  test::WriteTextFile(FDir / "gate", "");
  ASSERT_TRUE(PumpUntil([&] { return Finished(a); }));
  // The program ran to its end before the cancel could stop it.
  EXPECT_EQ(Task(a).DetailText, CompletedBeforeTheCancelText("Completed"));
  EXPECT_EQ(Task(a).FinishedAtTick, FNow);
}

TEST_F(TaskQueueTest, AFailingConversionRunsFourTimes) {
  FWorkspace.MaxParallelTasks = 1;
  const std::string first =
      FQueue.EnqueueConversion(FDir / "in.png", FDir / "out.webp", "/bin/sh", "Convert", {"-c", "exit 3"});
  std::vector<std::string> ids;
  for (int run = 0; run < 4; ++run) {
    ASSERT_EQ(FWorkspace.Tasks.size(), 1u);
    const std::string id = FWorkspace.Tasks.front().Id;
    ids.push_back(id);
    FQueue.PumpQueue();
    ASSERT_TRUE(PumpUntil([&] {
      return !FQueue.IsTaskActive(id) && (FWorkspace.FindTask(id) < 0 || Finished(id));
    }));
    if (run < 3) {
      EXPECT_EQ(FWorkspace.Tasks.front().DetailText, "Retrying after failure (" + std::to_string(run + 1) + "/3)");
      EXPECT_EQ(FWorkspace.Tasks.front().LastError, "The conversion process exited with code 3.");
    }
  }
  EXPECT_EQ(ids.front(), first);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4u);
  const TTaskEntry& last = FWorkspace.Tasks.front();
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.DetailText, "Failed after 3 retries");
  EXPECT_EQ(last.RetryCount, 3);
  EXPECT_EQ(last.FinishedAtTick, 0u);
}

TEST_F(TaskQueueTest, ReportsAfterShutdownAreDropped) {
  const std::string a = GatedTask("a");
  FQueue.PumpQueue();
  FQueue.BeginShutdown();
  test::WriteTextFile(FDir / "gate", "");
  const TTaskEntry before = Task(a);
  PumpFor(300);
  EXPECT_EQ(Task(a).Status, before.Status);
  EXPECT_EQ(FChanges, 1);
  FQueue.PumpQueue();  // starts nothing any more
}

// The list is stored the moment a task starts, not at the owner's next tick:
// a kill right after the start finds a task whose temporaries are looked for.
// Its end is stored at once too, so it never runs again.
TEST_F(TaskQueueTest, TheStoreWritesAStartAndAnEndAtOnce) {
  test::TScopedEnvironment workspace("TARVON_WORKSPACE_DIR", FDir / "ws");
  TPendingTaskStore store(FWorkspace.Tasks);
  int writes = 0;
  TPendingTaskStore::THooks hooks;
  hooks.Stored = [&] { ++writes; };
  store.Attach(FQueue, hooks);
  test::WriteTextFile(FDir / "src/a.txt", "a");
  const std::string id = FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {FDir / "src/a.txt"}, FDir / "dst", "copy");
  store.StoreIfChanged();
  ASSERT_EQ(writes, 1);
  ASSERT_TRUE(TTarvonWorkspaceStorage::LoadTasks().at(0).LeftoversCleared);  // nothing of it ran yet

  FQueue.PumpQueue();  // no tick of the owner follows
  const TTaskEntryArray afterStart = TTarvonWorkspaceStorage::LoadTasks();
  ASSERT_EQ(afterStart.size(), 1u);
  EXPECT_FALSE(afterStart[0].LeftoversCleared);
  EXPECT_TRUE(NeedsLeftoverRemoval(RecoverLoadedTasks(afterStart).at(0)));

  ASSERT_TRUE(PumpUntil([&] { return Finished(id); }));
  EXPECT_EQ(Task(id).Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(TTarvonWorkspaceStorage::LoadTasks().size(), 0u);
}

// A copy cancelled while its second item is under way counts every item that
// arrived whole at the target, the one in flight too when it finished.
TEST_F(TaskQueueTest, ACancelCountsEveryItemThatArrivedWhole) {
  std::string data(8 << 20, '\0');
  std::uint32_t seed = 3;
  for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  TStringArray items;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
    test::WriteTextFile(FDir / ("src/" + std::string(name)), data);
    items.push_back(FDir / ("src/" + std::string(name)));
  }
  ForceDirectories(FDir / "dst");
  const std::string id = FQueue.EnqueueFileOperation(TTaskKind::tkCopy, items, FDir / "dst", "copy");
  FQueue.PumpQueue();
  const auto secondUnderWay = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(FDir / "dst"))
      if (StartsWith(entry.path().filename().string(), ".b.bin.part-") || entry.path().filename() == "b.bin")
        return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil(secondUnderWay));
  EXPECT_TRUE(FQueue.CancelTask(id));
  ASSERT_TRUE(PumpUntil([&] { return Finished(id); }));
  int whole = 0;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
    if (FileExists(FDir / ("dst/" + std::string(name))) && test::ReadTextFile(FDir / ("dst/" + std::string(name))) == data) ++whole;
  EXPECT_EQ(Task(id).Status, TTaskStatus::tsCancelled);
  EXPECT_EQ(Task(id).CompletedItems, whole);
  EXPECT_EQ(Task(id).ProgressPercent, whole * 25);
}

// A cancel takes effect between items: an item that fails after the person
// cancelled (a move that ended short names what had left its source) is
// still told in the cancelled task's row, where the cancel hid it.
TEST_F(TaskQueueTest, ACancelledTaskKeepsTheReasonOfAnItemThatFailedMeanwhile) {
  std::atomic<bool> cancelled{false};
  // The item waits, once it has looked at its target, until the person has
  // cancelled (only a hung test reaches the ceiling), and then fails: its
  // source is gone.
  RunOnceAfterTheTargetCheck([&] {
    test::WaitUntil([&] { return cancelled.load(); }, test::kHungAfter, std::chrono::milliseconds(1));
  });
  ForceDirectories(FDir / "dst");
  test::WriteTextFile(FDir / "src/next.txt", "next");
  const std::string id =
      FQueue.EnqueueFileOperation(TTaskKind::tkMove, {FDir / "src/gone.txt", FDir / "src/next.txt"}, FDir / "dst", "move");
  FQueue.PumpQueue();
  ASSERT_TRUE(PumpUntil([&] { return Task(id).Status == TTaskStatus::tsRunning; }));
  EXPECT_TRUE(FQueue.CancelTask(id));
  cancelled = true;
  ASSERT_TRUE(PumpUntil([&] { return Finished(id); }));
  EXPECT_EQ(Task(id).Status, TTaskStatus::tsCancelled);
  EXPECT_EQ(Task(id).DetailText, "Cancelled");
  EXPECT_NE(Task(id).LastError.find("gone.txt"), std::string::npos) << Task(id).LastError;
}

// A task cancelled while it runs stays stored until its worker has ended, so
// a kill in between still leads the next start to the temporary of the item
// under way; then it is stored no more.
TEST_F(TaskQueueTest, ACancelledTaskIsStoredUntilItsWorkerEnds) {
  test::TScopedEnvironment workspace("TARVON_WORKSPACE_DIR", FDir / "ws");
  TPendingTaskStore store(FWorkspace.Tasks);
  store.Attach(FQueue, {});
  const std::string id = GatedTask("a");
  FQueue.PumpQueue();
  ASSERT_TRUE(PumpUntil([&] { return Task(id).Status == TTaskStatus::tsRunning; }));
  ASSERT_TRUE(FQueue.CancelTask(id));
  store.StoreIfChanged();
  const TTaskEntryArray stored = TTarvonWorkspaceStorage::LoadTasks();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].Status, TTaskStatus::tsCancelled);
  EXPECT_FALSE(stored[0].LeftoversCleared);
  TTaskEntry copy = stored[0];
  copy.Kind = TTaskKind::tkCopy;
  EXPECT_TRUE(NeedsLeftoverRemoval(RecoverLoadedTasks({copy}).at(0)));

  test::WriteTextFile(FDir / "gate", "");
  ASSERT_TRUE(PumpUntil([&] { return Finished(id); }));
  store.StoreIfChanged();
  EXPECT_TRUE(TTarvonWorkspaceStorage::LoadTasks().empty());
}

// A killed run's temporary written just before the sweep starts, in the
// same clock tick, goes; one written just after it starts is a running
// copy's and stays.
TEST_F(TaskQueueTest, TheSweepTellsAKilledRunsTemporaryFromOneWrittenAfterIt) {
  FWorkspace.Tasks = {FailedCopyIntoDst()};
  test::WriteTextFile(FDir / "dst/.f.txt.part-Ab12Cd", "killed run");
  test::MarkAsLeftByEndedRun({FDir / "dst/.f.txt.part-Ab12Cd"});
  FQueue.RemoveLeftoversInBackground();
  test::WriteTextFile(FDir / "dst/.f.txt.part-Cd34Ef", "running copy");
  ASSERT_TRUE(PumpUntil([&] { return Task("failed-1").LeftoversCleared; }));
  EXPECT_FALSE(PathExists(FDir / "dst/.f.txt.part-Ab12Cd"));
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/.f.txt.part-Cd34Ef"), "running copy");
}

namespace {
// A rename of incoming over item on a file system that cannot exchange two
// names, killed -9 once it has moved item into its folder beside the name.
void KillAReplacementWhenSetAside(const std::string& incoming, const std::string& item) {
  const TItemIdentity kept = LocalItemIdentity(item);
  EXPECT_EQ(test::WaitProgram(test::StartChild([&] {
              PretendFileSystemLacks(RENAME_EXCHANGE);
              RunOnceWhenSetAside([] { ::kill(::getpid(), SIGKILL); });
              ReplaceEntryIfStill(incoming, item, kept);
              return 0;
            })),
            -1);
}

// The same replacement stopped at that moment instead: its run still lives.
test::TStartedChild StopAReplacementWhenSetAside(const std::string& incoming, const std::string& item) {
  const TItemIdentity kept = LocalItemIdentity(item);
  test::TStartedChild child(test::StartChild([&] {
    PretendFileSystemLacks(RENAME_EXCHANGE);
    RunOnceWhenSetAside([] { ::raise(SIGSTOP); });
    ReplaceEntryIfStill(incoming, item, kept);
    return 0;
  }));
  int status = 0;
  EXPECT_EQ(::waitpid(child.Pid(), &status, WUNTRACED), child.Pid());
  EXPECT_TRUE(WIFSTOPPED(status));
  return child;
}

struct TRunStepHookScope {
  ~TRunStepHookScope() { SetRunStepHook({}); }
};
}  // namespace

// A rename over a file, outside any task, on a file system that cannot
// exchange two names, killed -9 once it had moved the file into its folder
// beside the name: the start puts the file back though no task is stored.
TEST_F(TaskQueueTest, TheStartPutsBackAFileAKilledReplacementSetAside) {
  const std::string item = FDir / "dst/f.txt", incoming = FDir / "dst/g.txt";
  test::WriteTextFile(item, "the person's");
  test::WriteTextFile(incoming, "renamed");
  KillAReplacementWhenSetAside(incoming, item);
  ASSERT_FALSE(PathExists(item));
  FWorkspace.Tasks.clear();
  FQueue.RemoveLeftoversInBackground();
  ASSERT_TRUE(PumpUntil([&] { return PathExists(item); }));
  EXPECT_EQ(test::ReadTextFile(item), "the person's");
  EXPECT_EQ(test::ReadTextFile(incoming), "renamed");
}

// The same killed replacement, where another item has taken the name since:
// the start keeps the person's file in its folder beside the name and tells
// where, once, with a task stored and without, and where the run ended only
// after the start's first look at what was set aside (another window of the
// person's killed while the start goes through its tasks).
TEST_F(TaskQueueTest, TheStartNamesAFileAKilledReplacementSetAsideWhoseNameIsTaken) {
  // Each start's first look counts; a run stopped at the moment ends just after it.
  struct TLooks {
    std::atomic<int> Count{0};
    std::atomic<pid_t> EndAfter{0};
  };
  const auto looks = std::make_shared<TLooks>();
  const TRunStepHookScope unhook;
  SetRunStepHook([looks](const char* step) {
    if (std::string_view(step) != "sweep: asides restored") return;
    if (const pid_t pid = looks->EndAfter.exchange(0)) {
      ::kill(pid, SIGKILL);
      // Ended, its lock let go; the test reaps it.
      siginfo_t info {};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
    }
    ++looks->Count;
  });
  std::vector<std::string> named;
  FQueue.OnAsidesKept = [&](const std::vector<std::string>& kept) { named.insert(named.end(), kept.begin(), kept.end()); };
  const struct {
    const char* Case;
    bool WithTask;
    bool EndedAfterTheFirstLook;
  } cases[] = {
      {"no task stored", false, false},
      {"a task stored", true, false},
      {"ended after the first look", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    const std::string folder = FDir / c.Case;
    const std::string item = folder + "/f.txt", incoming = folder + "/g.txt";
    test::WriteTextFile(item, "the person's");
    test::WriteTextFile(incoming, "renamed");
    std::optional<test::TStartedChild> stopped;
    if (c.EndedAfterTheFirstLook) stopped.emplace(StopAReplacementWhenSetAside(incoming, item));
    else KillAReplacementWhenSetAside(incoming, item);
    test::WriteTextFile(item, "written since");
    FWorkspace.Tasks.clear();
    if (c.WithTask) FWorkspace.Tasks = {FailedCopyIntoDst()};
    named.clear();
    const int looked = looks->Count;
    if (stopped) looks->EndAfter = stopped->Pid();
    FQueue.RemoveLeftoversInBackground();
    // Done once it has looked and, with a task, cleared it: nothing is named after that.
    ASSERT_TRUE(PumpUntil([&] {
      return looks->Count > looked && (!c.WithTask || Task("failed-1").LeftoversCleared);
    }));
    ASSERT_TRUE(PumpUntil([&] { return !named.empty(); }));
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(test::ReadTextFile(named[0]), "the person's");
    EXPECT_EQ(ExtractFileDir(ExtractFileDir(named[0])), folder);
    EXPECT_EQ(ExtractFileName(named[0]), "f.txt");
    EXPECT_EQ(test::ReadTextFile(item), "written since");
    const auto [caption, text] = AsidesKeptMessage(named);
    EXPECT_EQ(caption, "Items Kept Aside");
    EXPECT_NE(text.find(named[0]), std::string::npos) << text;
  }
}

// Each kind of task cancelled while its last piece of work is under way (an
// item copied, moved or synced, a pack, a conversion, a download): that
// piece runs to its end, and the row says what it came to, "Completed
// before the cancel could take effect" or the failure (a conversion is then
// not tried again), never "Cancelled" over work that was all done.
// Cancelled with work left, the task ends cancelled counting what arrived;
// once it has ended, a cancel changes nothing.
TEST_F(TaskQueueTest, ACancelEndsTheRowWithWhatItCameTo) {
  const std::string kBefore = "Completed before the cancel could take effect";
  auto downloader = std::make_shared<THeldDownloader>();
  RegisterUrlDownloader(downloader);
  struct TUnregister {
    ~TUnregister() { RegisterUrlDownloader(nullptr); }
  } unregister;
  ForceDirectories(FDir / "dst");
  struct TRow {
    const char* Case;
    // Queues the task and arms the hold at its last piece (or at the first
    // of two, with work left).
    std::function<std::string(THold& hold, std::optional<test::TFirstReadTurn>& turn)> Queue;
    TTaskStatus Ends;
    std::string Detail;
    std::int32_t Completed, Total;
  };
  const auto atTheTargetCheck = [](THold& hold) { RunOnceAfterTheTargetCheck([&hold] { hold.Wait(); }); };
  int n = 0;
  const auto source = [&](const std::string& content = "data") {
    const std::string path = FDir / ("src/f" + std::to_string(++n) + ".txt");
    test::WriteTextFile(path, content);
    return path;
  };
  const std::vector<TRow> rows = {
      {"copy, work left",
       [&](THold& hold, auto&) {
         atTheTargetCheck(hold);
         return FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {source(), source()}, FDir / "dst", "copy");
       },
       TTaskStatus::tsCancelled, "Cancelled", 1, 2},
      {"copy",
       [&](THold& hold, auto&) {
         atTheTargetCheck(hold);
         return FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {source()}, FDir / "dst", "copy");
       },
       TTaskStatus::tsCompleted, kBefore, 1, 1},
      {"copy whose item fails meanwhile",
       [&](THold& hold, auto&) {
         const std::string item = source();
         RunOnceAfterTheTargetCheck([&hold, item] {
           ::unlink(item.c_str());
           hold.Wait();
         });
         return FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {item}, FDir / "dst", "copy");
       },
       TTaskStatus::tsFailed, "Copying f4.txt", 0, 1},
      {"move",
       [&](THold& hold, auto&) {
         atTheTargetCheck(hold);
         return FQueue.EnqueueFileOperation(TTaskKind::tkMove, {source()}, FDir / "dst", "move");
       },
       TTaskStatus::tsCompleted, kBefore, 1, 1},
      {"sync",
       [&](THold& hold, auto&) {
         atTheTargetCheck(hold);
         const std::string item = source();
         return FQueue.EnqueueFileOperation(TTaskKind::tkSync, {item}, FDir / "dst", "sync",
                                            {FDir / ("dst/synced-" + ExtractFileName(item))});
       },
       TTaskStatus::tsCompleted, kBefore, 1, 1},
      {"copy into a ZIP",
       [&](THold& hold, auto&) {
         atTheTargetCheck(hold);
         return FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {source()}, FDir / "dst/thesis.zip::zip::", "copy");
       },
       TTaskStatus::tsCompleted, kBefore, 1, 1},
      {"pack",
       [&](THold& hold, std::optional<test::TFirstReadTurn>& turn) {
         const std::string item = source(std::string(1 << 16, 'p'));
         turn.emplace(item, [&hold] { hold.Wait(); });
         return FQueue.EnqueueArchiveCreation({item}, FDir / "dst/p.zip", "pack");
       },
       TTaskStatus::tsCompleted, kBefore, 1, 1},
      {"conversion",
       [&](THold&, auto&) {
         return FQueue.EnqueueConversion(source(), "", "/bin/sh", "convert",
                                         {"-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done", FDir / "gate"});
       },
       TTaskStatus::tsCompleted, kBefore, 1, 1},
      {"conversion that fails",
       [&](THold&, auto&) {
         return FQueue.EnqueueConversion(source(), "", "/bin/sh", "convert",
                                         {"-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done; exit 1", FDir / "gate"});
       },
       TTaskStatus::tsFailed, "Converting f10.txt", 0, 1},
      {"download, work left",
       [&](THold& hold, auto&) {
         downloader->Hold = &hold;
         return FQueue.EnqueueUrlDownload({"http://example.test/a1", "http://example.test/a2"}, FDir / "dst", "download");
       },
       TTaskStatus::tsCancelled, "Cancelled", 1, 2},
      {"download",
       [&](THold& hold, auto&) {
         downloader->Hold = &hold;
         return FQueue.EnqueueUrlDownload({"http://example.test/b1"}, FDir / "dst", "download");
       },
       TTaskStatus::tsCompleted, kBefore, 1, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    std::remove((FDir / "gate").c_str());
    THold hold;
    std::optional<test::TFirstReadTurn> turn;
    const std::string id = row.Queue(hold, turn);
    if (turn) ASSERT_EQ(turn->Problem(), "");
    FQueue.PumpQueue();
    const bool gated = Task(id).Kind == TTaskKind::tkConvert;
    ASSERT_TRUE(PumpUntil([&] { return gated ? Task(id).Status == TTaskStatus::tsRunning : hold.Held.load(); }));
    ASSERT_TRUE(FQueue.CancelTask(id));
    EXPECT_EQ(Task(id).DetailText, "Cancelling...");
    hold.Released = true;
    test::WriteTextFile(FDir / "gate", "");
    ASSERT_TRUE(PumpUntil([&] { return Finished(id); }));
    const TTaskEntry& task = Task(id);
    EXPECT_EQ(task.Status, row.Ends) << task.LastError;
    EXPECT_EQ(task.DetailText, row.Detail);
    EXPECT_EQ(task.CompletedItems, row.Completed);
    EXPECT_EQ(task.TotalItems, row.Total);
    EXPECT_EQ(task.RetryCount, 0);
    EXPECT_EQ(task.FinishedAtTick != 0, row.Ends != TTaskStatus::tsFailed);
    if (row.Ends == TTaskStatus::tsFailed) EXPECT_FALSE(Trim(task.LastError).empty());
    RunOnceAfterTheTargetCheck(nullptr);
  }
  EXPECT_EQ(test::ReadTextFile(FDir / "dst/f3.txt"), "data") << "the item under way arrived";
  EXPECT_FALSE(PathExists(FDir / "src/f5.txt")) << "the move's source went";
  std::vector<std::string> zipped;
  for (const TFileEntry& entry : BuildArchiveEntries(FDir / "dst/thesis.zip", ""))
    if (!entry.IsParentLink) zipped.push_back(entry.Name);
  EXPECT_EQ(zipped, std::vector<std::string>{"f7.txt"}) << "the ZIP holds the copy";
  EXPECT_TRUE(FileExists(FDir / "dst/b1"));
  EXPECT_FALSE(FileExists(FDir / "dst/a2"));

  // Once a task has ended, a cancel changes nothing.
  const std::string done = FQueue.EnqueueFileOperation(TTaskKind::tkCopy, {source()}, FDir / "dst", "copy");
  FQueue.PumpQueue();
  ASSERT_TRUE(PumpUntil([&] { return Finished(done); }));
  EXPECT_FALSE(FQueue.CancelTask(done));
  EXPECT_EQ(Task(done).Status, TTaskStatus::tsCompleted);
  EXPECT_EQ(Task(done).DetailText, "Completed");
}
