// bench_tasks copy|move <source folder> <target folder>: runs the copy or move
// of every entry of the source folder as one queued task, with the pending
// task list stored by the main window's own store (changes at most once per
// 500 ms timer tick, a task's start and end at once). Prints the wall time in ms and
// the number of times the task file was written.
#include "tarvon3/tasks/PendingTaskStore.h"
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
  TPendingTaskStore store(workspace.Tasks);
  bool done = false;
  int writes = 0;
  TPendingTaskStore::THooks hooks;
  hooks.Stored = [&] { ++writes; };
  hooks.TaskFinished = [&](const TTaskEntry& task) {
    done = true;
    if (task.Status != TTaskStatus::tsCompleted) std::fprintf(stderr, "bench_tasks: %s\n", task.LastError.c_str());
    app.quit();
  };
  hooks.StoreFailed = [](const std::string& reason) { std::fprintf(stderr, "bench_tasks: %s\n", reason.c_str()); };
  store.Attach(queue, hooks);
  const auto start = std::chrono::steady_clock::now();
  queue.EnqueueFileOperation(std::string(argv[1]) == "move" ? TTaskKind::tkMove : TTaskKind::tkCopy, items, target,
                             "bench");
  store.StoreIfChanged();
  queue.PumpQueue();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { store.StoreIfChanged(); });
  tick.start(500);
  if (!done) app.exec();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.1f %d\n", ms, writes);
  return 0;
}
