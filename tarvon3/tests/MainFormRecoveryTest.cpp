// The start after a kill -9: what it goes on with is shown, in the Task
// Manager and the status line, and each task's row tells how it ended.
#include "tarvon3/MainForm.h"
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/remote/TarvonDownloadSupport.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskManagerForm.h"
#include "tarvon3/tasks/UrlDownloads.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/HttpTestServer.h"
#include "base/testsupport/TestSupport.h"

#include "MainFormFixture.h"

#include <QDockWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::t3::mainform;

// Every kind of task, as a kill -9 leaves it stored at each step: killed
// under way (stored running, a move after one of its items), before it
// started (queued), after the person cancelled it (cancelled), and one
// whose item is gone since. The next start opens the Task Manager with a
// row for each and says in the status line what it resumed; each resumed
// row says so while it runs and once it ended, with how it ended
// (completed, or failed and why). Before, such tasks ran to their end with
// the Task Manager closed and no word.
TEST_F(MainFormTest, TheStartShowsEachTaskItResumesAndHowItEnded) {
  test::THttpTestServer server;
  RegisterUrlDownloader(MakeUrlDownloader());
  struct TUnregister {
    ~TUnregister() { RegisterUrlDownloader(nullptr); }
  } unregister;
  const std::string src = FDir / "src", dst = FDir / "dst";
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "in.txt", "q.txt"})
    test::WriteTextFile(src + "/" + name, name);
  test::WriteTextFile(src + "/tree/f.txt", "f");
  ASSERT_TRUE(CreateZipFromPaths({src + "/a.txt"}, FDir / "z.zip"));
  ForceDirectories(dst);
  // The move's first item had left its source before the kill.
  test::WriteTextFile(dst + "/m1.txt", "m1");

  const auto task = [&](const std::string& id, TTaskKind kind, TTaskStatus status, const std::string& title,
                        const TStringArray& items, const std::string& target) {
    TTaskEntry t;
    t.Id = id;
    t.Kind = kind;
    t.Status = status;
    t.Title = title;
    t.ItemPaths = items;
    t.TargetPath = target;
    t.TotalItems = static_cast<std::int32_t>(items.size());
    t.DetailText = status == TTaskStatus::tsRunning ? "Copying" : "Waiting for a worker";
    return t;
  };
  TTaskEntryArray stored = {
      task("copy", TTaskKind::tkCopy, TTaskStatus::tsRunning, "Copy 1 item(s)", {src + "/b.txt"}, dst),
      task("move", TTaskKind::tkMove, TTaskStatus::tsRunning, "Move 2 item(s)", {src + "/m1.txt", src + "/c.txt"}, dst),
      task("unpack", TTaskKind::tkCopy, TTaskStatus::tsRunning, "Copy 1 item(s)", {FDir / "z.zip::zip::a.txt"}, dst),
      task("pack", TTaskKind::tkArchive, TTaskStatus::tsRunning, "Pack 1 item(s) to p.zip", {src + "/tree"}, dst + "/p.zip"),
      task("convert", TTaskKind::tkConvert, TTaskStatus::tsRunning, "Convert in.txt", {src + "/in.txt"}, dst + "/out.txt"),
      task("sync", TTaskKind::tkSync, TTaskStatus::tsRunning, "Sync 1 item(s)", {src + "/d.txt"}, dst),
      task("download", TTaskKind::tkDownload, TTaskStatus::tsRunning, "Download 1 URL(s)", {server.Url("/origin/dl.txt")}, dst),
      task("gone", TTaskKind::tkCopy, TTaskStatus::tsRunning, "Copy gone.txt", {src + "/gone.txt"}, dst),
      task("queued", TTaskKind::tkCopy, TTaskStatus::tsQueued, "Copy q.txt", {src + "/q.txt"}, dst),
      task("cancelled", TTaskKind::tkCopy, TTaskStatus::tsCancelled, "Copy e.txt", {src + "/e.txt"}, dst),
  };
  stored[1].CompletedItems = 0;  // stored before its first item was counted
  stored[4].CommandExecutable = "/bin/sh";
  stored[4].CommandArguments = {"-c", "cp \"$0\" \"$1\"", src + "/in.txt", dst + "/out.txt"};
  stored[4].ExpectedOutputPath = dst + "/out.txt";
  stored[4].TotalItems = 1;
  stored[5].ResolvedTargetPaths = {dst + "/d.txt"};
  TTarvonWorkspaceStorage::SaveTasks(stored);

  auto form = Start();
  std::uint64_t now = 1000;
  form->TaskQueue().SetTickSource([&] { return now; });  // rows stay while the test reads them
  TTaskManagerForm* manager = form->TaskManagerForm();
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return manager->isVisible(); })) << "the start opened the Task Manager";
  EXPECT_EQ(form->StatusText().toStdString(),
            "Resumed 8 tasks that an unexpected shutdown had stopped: \"Copy 1 item(s)\", \"Move 2 item(s)\", "
            "\"Copy 1 item(s)\", \"Pack 1 item(s) to p.zip\", \"Convert in.txt\", \"Sync 1 item(s)\", "
            "\"Download 1 URL(s)\", \"Copy gone.txt\". 1 queued task goes on. 1 task cancelled before the shutdown "
            "is listed.");
  QTreeWidget* list = manager->ListView();
  ASSERT_EQ(list->topLevelItemCount(), 10);
  for (int row = 0; row < 8; ++row)
    EXPECT_TRUE(list->topLevelItem(row)->text(6).contains("Recovered after an unexpected shutdown")) << row;

  ASSERT_TRUE(PumpUntil([&] {
    for (const TTaskEntry& t : form->Workspace().Tasks)
      if (t.Status == TTaskStatus::tsQueued || t.Status == TTaskStatus::tsRunning || form->TaskQueue().IsTaskActive(t.Id))
        return false;
    return true;
  }));
  ASSERT_EQ(list->topLevelItemCount(), 10);
  const struct {
    const char* Status;
    const char* Details;
  } ends[] = {
      {"Completed", "Completed | Recovered after an unexpected shutdown."},
      {"Completed", "Completed | Recovered after an unexpected shutdown."},
      {"Completed", "Completed | Recovered after an unexpected shutdown."},
      {"Completed", "Completed | Recovered after an unexpected shutdown."},
      {"Completed", "Completed | Recovered after an unexpected shutdown."},
      {"Completed", "Completed | Recovered after an unexpected shutdown."},
      {"Completed", "Completed | Recovered after an unexpected shutdown."},
      {"Failed", "Recovered after an unexpected shutdown."},
      {"Completed", "Completed"},
      {"Cancelled", "Cancelled before shutdown"},
  };
  for (int row = 0; row < 10; ++row) {
    SCOPED_TRACE(form->Workspace().Tasks[static_cast<std::size_t>(row)].Id);
    EXPECT_EQ(list->topLevelItem(row)->text(1).toStdString(), ends[row].Status);
    const std::string details = list->topLevelItem(row)->text(6).toStdString();
    if (row == 7) {
      EXPECT_TRUE(StartsWith(details, "Copying gone.txt | ")) << details;
      EXPECT_NE(details.find("gone.txt"), std::string::npos) << details;
      EXPECT_TRUE(EndsWith(details, ends[row].Details)) << details;
    } else {
      EXPECT_EQ(details, ends[row].Details);
    }
  }
  for (const char* name : {"b.txt", "m1.txt", "c.txt", "a.txt", "p.zip", "out.txt", "d.txt", "dl.txt", "q.txt"})
    EXPECT_TRUE(FileExists(dst + "/" + name)) << name;
  EXPECT_FALSE(PathExists(dst + "/e.txt")) << "a task cancelled before the shutdown stays cancelled";
  Finish(*form);
}
