#pragma once
// The fixture of the tests of copies and moves planned as F5 and F6 plan
// them and run by the task queue, on real files: a scripted conflict
// dialog, the plan and the queue.
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskQueueController.h"
#include "tarvon3/tasks/TaskWorker.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include "base/FileIo.h"
#include "base/Process.h"
#include "base/testsupport/QtEventLoop.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tarvon::t3::test_copies {

// The tree below root as "name=content" for files, "name/" for folders and
// "name -> text" for links (never followed).
inline std::vector<std::string> ListingWithLinks(const std::string& root) {
  std::vector<std::string> items;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    const std::string rel = path.substr(root.size() + 1);
    std::string text;
    if (ReadLinkText(path, text)) items.push_back(rel + " -> " + text);
    else if (entry.is_directory()) items.push_back(rel + "/");
    else items.push_back(rel + "=" + test::ReadTextFile(path));
  }
  std::sort(items.begin(), items.end());
  return items;
}

// Answers the conflict dialog from a script.
class TScriptedAnswers : public IFileOperationPrompter {
public:
  std::vector<TConflictResolution> Answers;
  // Runs as each conflict is asked about, before its answer: another writer's turn.
  std::function<void()> WhileAsking;
  bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string&) override {
    return false;
  }
  TConflictResolution PromptForConflictResolution(const std::string&, const std::string&, bool, bool,
                                                  bool&) override {
    if (WhileAsking) WhileAsking();
    if (Answers.empty()) return TConflictResolution::crCancel;
    const TConflictResolution answer = Answers.front();
    Answers.erase(Answers.begin());
    return answer;
  }
  bool PromptForText(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowInformation(const std::string&, const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return false; }
};

// The ways an item goes to its target: a copy, a move within one file system
// (a rename where it can) and a move to another one (a copy, then the source's removal).
struct TMoveKind {
  const char* Case;
  bool Move, Across;
};
inline constexpr TMoveKind kMoveKinds[] = {
    {"copy", false, false}, {"move", true, false}, {"move to another file system", true, true}};

class CopyTargetsTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestCoreApplication();
    FWorkspace.MaxParallelTasks = 2;
  }
  void TearDown() override {
    FQueue.CancelAllTasks();
    PumpUntil([this] { return FQueue.ActiveWorkerCount() == 0; });
  }

  // Plans the copy (or move) of the named entries of folder into target as
  // the main window does for F5 (F6), answering conflicts from answers, and
  // queues it. Returns the task's id.
  std::string Queue(bool move, const std::string& folder, const TStringArray& names, const std::string& target,
                    std::vector<TConflictResolution> answers = {}) {
    TFileEntryArray entries;
    for (const std::string& name : names) entries.push_back(LocalFileEntry(folder, name));
    FAnswers.Answers = std::move(answers);
    const TFileOperationPlan plan =
        PlanCopyOrMove(move, entries, target, FAnswers, ReservedTaskTargets(FWorkspace.Tasks));
    EXPECT_FALSE(plan.Cancelled);
    return FQueue.EnqueueFileOperation(move ? TTaskKind::tkMove : TTaskKind::tkCopy, plan.Items, target,
                                       (move ? "Move " : "Copy ") + std::to_string(names.size()) + " item(s)",
                                       plan.ResolvedTargetPaths, plan.ConflictChoices, plan.OverwriteTargets, plan.ChosenAtNs);
  }
  // Runs the queue until the task has ended; its entry.
  TTaskEntry RunToEnd(const std::string& id) {
    FQueue.PumpQueue();
    EXPECT_TRUE(PumpUntil(
        [&] {
          FQueue.PumpQueue();
          const int index = FWorkspace.FindTask(id);
          const TTaskStatus s = FWorkspace.Tasks[static_cast<std::size_t>(index)].Status;
          return (s == TTaskStatus::tsCompleted || s == TTaskStatus::tsFailed || s == TTaskStatus::tsCancelled) &&
                 !FQueue.IsTaskActive(id);
        }));
    return FWorkspace.Tasks[static_cast<std::size_t>(FWorkspace.FindTask(id))];
  }
  std::string D(const std::string& name) const { return FDir / name; }
  // Writes path as another program would.
  static void WriteAsAnotherProgram(const std::string& path, const std::string& text) {
    const TProcessResult result = RunProcess(
        "/bin/sh", {"-c", "mkdir -p \"$(dirname \"$0\")\" && printf %s \"$1\" > \"$0\"", path, text});
    ASSERT_EQ(result.ExitCode, 0);
  }
  // A file written in place: a temporary sibling would not leave room for
  // the longest names.
  static void WriteFile(const std::string& path, const std::string& text) {
    ForceDirectories(ExtractFileDir(path));
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  static void SetTimes(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  }
  // Every name below root that a copy's temporary would have.
  static std::vector<std::string> Temporaries(const std::string& root) {
    std::vector<std::string> found;
    for (const std::string& entry : test::LocalTreeListing(root))
      if (entry.find(".part-") != std::string::npos) found.push_back(entry);
    return found;
  }

  test::TTempDir FDir;
  TWorkspaceState FWorkspace;
  TTaskQueueController FQueue{FWorkspace};
  TScriptedAnswers FAnswers;
};

}  // namespace tarvon::t3::test_copies
