/*
 * Checks two sets of functions by value, with no window or file involved. The task tests build
 * entries with Task, alter single fields, and pass them through recovery after a load, the filter
 * that picks what is stored, and the signature that tells whether stored content changed. The
 * placement tests give monitor and window rectangles as left, top, right, bottom and check when a
 * window counts as visible and where it is put otherwise.
 */
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/workspace/WindowPlacement.h"

#include <gtest/gtest.h>

using namespace tarvon::t3;

namespace {
// Fills progress, counts, finish tick and detail with values other than zero or empty, so a test
// can tell a field that was kept from one that was reset.
TTaskEntry Task(const char* id, TTaskStatus status) {
  TTaskEntry task;
  task.Id = id;
  task.Status = status;
  task.ProgressPercent = 60;
  task.CompletedItems = 3;
  task.TotalItems = 5;
  task.FinishedAtTick = 99;
  task.DetailText = "Copying";
  return task;
}
}  // namespace

TEST(PendingTasks, RecoveryByStatus) {
  TTaskEntry sync = Task("running-sync", TTaskStatus::tsRunning);
  sync.Kind = TTaskKind::tkSync;
  TTaskEntry failedBefore = Task("running-with-error", TTaskStatus::tsRunning);
  // An error already recorded must survive recovery; the general recovery text is only for tasks
  // that have none.
  failedBefore.LastError = "Disk full.";
  // A copy that left links out keeps its row until the person dismisses it.
  TTaskEntry kept = Task("completed-kept", TTaskStatus::tsCompleted);
  kept.KeepUntilDismissed = true;
  // Nine tasks go in and eight come out in the same order: only the plain completed one is
  // dropped, so the rows below follow this list without it.
  TTaskEntryArray recovered = RecoverLoadedTasks({Task("running", TTaskStatus::tsRunning),
                                                  Task("paused", TTaskStatus::tsPaused), failedBefore,
                                                  Task("cancelled", TTaskStatus::tsCancelled),
                                                  Task("queued", TTaskStatus::tsQueued),
                                                  Task("failed", TTaskStatus::tsFailed),
                                                  Task("completed", TTaskStatus::tsCompleted), kept, sync});
  struct Row {
    const char* id;
    TTaskStatus status;
    int progress, completed;
    const char* detail;
    const char* error;
  };
  const Row rows[] = {
      {"running", TTaskStatus::tsQueued, 60, 3, kRecoveredDetail, kRecoveredError},  // goes on after item 3
      {"paused", TTaskStatus::tsQueued, 60, 3, kRecoveredDetail, kRecoveredError},
      {"running-with-error", TTaskStatus::tsQueued, 60, 3, kRecoveredDetail, "Disk full."},
      {"cancelled", TTaskStatus::tsCancelled, 60, 3, kCancelledDetail, ""},  // what arrived stays counted
      {"queued", TTaskStatus::tsQueued, 60, 3, "Copying", ""},
      {"failed", TTaskStatus::tsFailed, 60, 3, "Copying", ""},
      {"completed-kept", TTaskStatus::tsCompleted, 60, 3, "Copying", ""},  // never runs again
      {"running-sync", TTaskStatus::tsQueued, 60, 3, kRecoveredDetail, kRecoveredError},  // as a copy
  };
  // Must stop the test on a mismatch, since the loop indexes rows by the size of recovered.
  ASSERT_EQ(recovered.size(), std::size(rows));  // the completed task never runs again, nor shows
  for (std::size_t i = 0; i < recovered.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(recovered[i].Id, rows[i].id);
    EXPECT_EQ(recovered[i].Status, rows[i].status);
    EXPECT_EQ(recovered[i].ProgressPercent, rows[i].progress);
    EXPECT_EQ(recovered[i].CompletedItems, rows[i].completed);
    EXPECT_EQ(recovered[i].DetailText, rows[i].detail);
    EXPECT_EQ(recovered[i].LastError, rows[i].error);
    EXPECT_EQ(recovered[i].TotalItems, 5);
  }
  // Index 0 was running and index 3 cancelled; both came in with tick 99, which recovery clears.
  EXPECT_EQ(recovered[0].FinishedAtTick, 0u);
  EXPECT_EQ(recovered[3].FinishedAtTick, 0u);
}

TEST(PendingTasks, OnlyUnfinishedTasksAreStoredAndSigned) {
  TTaskEntry cancelled = Task("c", TTaskStatus::tsCancelled);
  // This flag alone separates "c", which is dropped, from the cancelled "e", which is kept.
  cancelled.LeftoversCleared = true;
  // Cancelled while it ran, its worker not ended yet: stored until then.
  const TTaskEntry cancelling = Task("e", TTaskStatus::tsCancelled);
  // A completed row that tells what its run left out stays until dismissed.
  TTaskEntry leftOut = Task("f", TTaskStatus::tsCompleted);
  leftOut.KeepUntilDismissed = true;
  const TTaskEntryArray tasks = {Task("a", TTaskStatus::tsQueued), Task("b", TTaskStatus::tsCompleted), cancelled,
                                 Task("d", TTaskStatus::tsFailed), cancelling, leftOut};
  TTaskEntryArray kept = TasksToPersist(tasks);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].Id, "a");
  EXPECT_EQ(kept[1].Id, "d");
  EXPECT_EQ(kept[2].Id, "e");
  EXPECT_EQ(kept[3].Id, "f");
  // The signature skips the same tasks the filter drops, so the full list and the stored list
  // compare equal. With nothing to store it is the empty string, as the next two checks show.
  EXPECT_EQ(BuildPendingTaskSignature(tasks), BuildPendingTaskSignature(kept));
  EXPECT_EQ(BuildPendingTaskSignature({}), "");
  EXPECT_EQ(BuildPendingTaskSignature({Task("b", TTaskStatus::tsCompleted)}), "");
}

TEST(PendingTasks, SignatureFollowsStoredFieldsOnly) {
  const TTaskEntry base = Task("a", TTaskStatus::tsRunning);
  const std::string signature = BuildPendingTaskSignature({base});
  TTaskEntry titled = base;
  // Neither field counts towards the signature, so a change in them alone does not make the list
  // look different.
  titled.Title = "Another title";
  titled.FinishedAtTick = 5;
  EXPECT_EQ(BuildPendingTaskSignature({titled}), signature);
  const std::function<void(TTaskEntry&)> changes[] = {
      [](TTaskEntry& t) { t.ProgressPercent = 61; },
      [](TTaskEntry& t) { t.Status = TTaskStatus::tsPaused; },
      [](TTaskEntry& t) { t.ItemPaths = {"/a"}; },
      [](TTaskEntry& t) { t.ItemPaths = {"/a", ""}; },
      [](TTaskEntry& t) { t.CommandArguments = {"-y"}; },
      [](TTaskEntry& t) { t.LastError = "x"; },
      [](TTaskEntry& t) { t.ExpectedOutputPath = "/o"; },
  };
  // Each change starts from a fresh copy of base, so one field at a time has to alter the
  // signature; the changes are not compared with each other.
  for (const auto& change : changes) {
    TTaskEntry changed = base;
    change(changed);
    EXPECT_NE(BuildPendingTaskSignature({changed}), signature);
  }
  // Items and arguments are kept apart: moving a text from one list to the other changes it.
  TTaskEntry items = base, arguments = base;
  items.ItemPaths = {"x"};
  arguments.CommandArguments = {"x"};
  EXPECT_NE(BuildPendingTaskSignature({items}), BuildPendingTaskSignature({arguments}));
}

TEST(WindowPlacement, Visibility) {
  // Each monitor is its whole rectangle, then its work area. The first one's work area ends at
  // 1040, 40 short of the screen, which lets the rows below tell the two apart.
  const std::vector<TMonitor> monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}},
                                          {{1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}}};
  struct Row {
    TRect rect;
    bool visible;
  };
  // The limits are 160 wide and 120 high, both inclusive. The row from 960 to 1080 passes only
  // because the whole monitor counts: within the work area it would show just 80.
  const Row rows[] = {
      {{100, 100, 900, 700}, true},
      {{1761, 100, 2561, 700}, true},    // 159 on the first, 641 on the second
      {{-640, 100, 159, 700}, false},    // 159 wide on screen
      {{-640, 100, 160, 700}, true},     // 160 wide
      {{100, 960, 900, 1080}, true},     // 120 high
      {{100, 961, 900, 1080}, false},    // 119 high
      {{5000, 5000, 6000, 6000}, false}, // a monitor that is gone
      {{100, 100, 100, 700}, false},     // no width
  };
  for (const Row& r : rows) EXPECT_EQ(IsWindowPlacementVisible(r.rect, monitors), r.visible) << r.rect.Left;
  // With no monitors even an ordinary rectangle is not visible.
  EXPECT_FALSE(IsWindowPlacementVisible({0, 0, 800, 600}, {}));
}

TEST(WindowPlacement, FitToVisibleScreens) {
  // The work area starts at 40 here, so a centred top edge must include that offset.
  const std::vector<TMonitor> monitors = {{{0, 0, 1920, 1080}, {0, 40, 1920, 1080}}};
  const TRect fallback{0, 0, 1024, 768};
  struct Row {
    TRect rect;
    TRect expected;
  };
  // Centring takes half the spare room on each side: for 800 x 600 the left is (1920 - 800) / 2 =
  // 560 and the top 40 + (1040 - 600) / 2 = 260. Width and height are defaulted separately, so the
  // row without a width keeps its height of 600.
  const Row rows[] = {
      {{100, 100, 900, 700}, {100, 100, 900, 700}},                 // visible: unchanged
      {{5000, 5000, 5800, 5600}, {560, 260, 1360, 860}},            // centred in the work area
      {{5000, 5000, 5000, 5000}, {410, 180, 1510, 940}},            // no size: 1100 x 760
      {{5000, 5000, 5000, 5600}, {410, 260, 1510, 860}},            // no width: 1100 wide
      {{5000, 5000, 9000, 9000}, {0, 40, 1920, 1080}},              // cut to the area
  };
  for (const Row& r : rows) EXPECT_EQ(FitWindowPlacementToVisibleScreens(r.rect, monitors, fallback), r.expected);
  // No monitor: the fallback area; a tiny area still gives at least 320 x 240.
  EXPECT_EQ(FitWindowPlacementToVisibleScreens({0, 0, 0, 0}, {}, fallback), (TRect{0, 4, 1024, 764}));
  const std::vector<TMonitor> tiny = {{{0, 0, 200, 100}, {0, 0, 200, 100}}};
  // The minimum wins over the cut to the area: 320 x 240 centred on 200 x 100 starts at (200 -
  // 320) / 2 = -60 and (100 - 240) / 2 = -70, so it overhangs on all sides.
  EXPECT_EQ(FitWindowPlacementToVisibleScreens({900, 900, 1700, 1500}, tiny, fallback), (TRect{-60, -70, 260, 170}));
}
