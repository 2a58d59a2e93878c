#pragma once
// The fixture of the task worker's tests: runs a task on the test's thread
// keeping every report, and stands in for a restart after a kill.
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskWorker.h"

#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvon::t3 {

class TaskWorkerTest : public ::testing::Test {
protected:
  // Runs the task on this thread and keeps every report.
  TTaskProgressReport Run(TTaskEntry task) {
    task.Id = "task-1";
    task.TotalItems = static_cast<std::int32_t>(task.ItemPaths.size());
    TTaskWorkerHooks hooks;
    hooks.Report = [this](const TTaskProgressReport& report) { Reports.push_back(report); };
    TBackgroundTaskWorker worker(task, hooks);
    worker.Execute();
    return Reports.back();
  }
  TTaskEntry Files(TTaskKind kind, const TStringArray& items, const std::string& target,
                   const TStringArray& resolved = {}) {
    TTaskEntry task;
    task.Kind = kind;
    task.ItemPaths = items;
    task.TargetPath = target;
    task.ResolvedTargetPaths = resolved;
    return task;
  }
  // The one-item task as a restart finds it stored after a kill: running.
  // Recovery removes its temporaries.
  static TTaskEntry RecoverAfterKill(TTaskEntry task) {
    task.Id = "task-1";
    task.Status = TTaskStatus::tsRunning;
    task.TotalItems = 1;
    const TTaskEntryArray recovered = RecoverLoadedTasks({task});
    EXPECT_EQ(recovered.size(), 1u);
    if (recovered.empty()) return task;
    // A restart comes later than the kill's last write, by more than a tick of the coarse clock.
    ::usleep(20000);
    RemoveTaskLeftovers(recovered[0], Now());
    return recovered[0];
  }
  static timespec Now() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
  }
  std::string D(const std::string& name) const { return FDir / name; }
  static bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  test::TTempDir FDir;
  std::vector<TTaskProgressReport> Reports;
};

}  // namespace tarvon::t3
