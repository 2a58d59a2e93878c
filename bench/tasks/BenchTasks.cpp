// bench_tasks copy|move <source folder> <target folder>: runs the copy or move
// of every entry of the source folder as one queued task, with the pending
// task list stored the way the main window stores it (at most once per
// 500 ms timer tick, only when it changed). Prints the wall time in ms and
// the number of times the task file was written.
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskQueueController.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <string>

using namespace tarvon::t3;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_tasks copy|move <source> <target>\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const std::string source = argv[2], target = argv[3];
  TStringArray items;
  if (DIR* dir = ::opendir(source.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") items.push_back(source + "/" + name);
    }
    ::closedir(dir);
  }
  TWorkspaceState workspace;
  workspace.MaxParallelTasks = 2;
  TTaskQueueController queue(workspace);
  bool dirty = true, done = false;
  int writes = 0;
  std::string lastSignature;
  auto persist = [&] {
    if (!dirty) return;
    dirty = false;
    std::string signature = BuildPendingTaskSignature(workspace.Tasks);
    if (signature == lastSignature) return;
    TTarvonWorkspaceStorage::SaveTasks(TasksToPersist(workspace.Tasks));
    lastSignature = std::move(signature);
    ++writes;
  };
  queue.OnTasksChanged = [&] { dirty = true; };
  queue.OnTaskFinished = [&](const TTaskEntry& task) {
    persist();
    done = true;
    if (task.Status != TTaskStatus::tsCompleted) std::fprintf(stderr, "bench_tasks: %s\n", task.LastError.c_str());
    app.quit();
  };
  const auto start = std::chrono::steady_clock::now();
  queue.EnqueueFileOperation(std::string(argv[1]) == "move" ? TTaskKind::tkMove : TTaskKind::tkCopy, items, target,
                             "bench");
  persist();
  queue.PumpQueue();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { persist(); });
  tick.start(500);
  if (!done) app.exec();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f %d\n", ms, writes);
  return 0;
}
