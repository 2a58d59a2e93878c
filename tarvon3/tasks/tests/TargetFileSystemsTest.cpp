// Tasks whose target lies on a file system that keeps times less finely than
// the source's (whole seconds, FAT's two), or keeps no birth times: what a
// run a kill ended made there is still told from another program's item.
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskWorker.h"

#include "base/FileIo.h"
#include "base/testsupport/LoopDisk.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/tasks/tests/TaskWorkerFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {
// Gives path a modification time with a fraction of a second, as most
// files carry, which a coarse file system cannot hold.
void SetFineTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 123456789}, {seconds + 1, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}
}  // namespace

// A copy or move onto each kind of disk is killed once it has copied its
// item (or all but one file of a folder) and before a move removed its
// source; the next start runs it again. The copies the killed run made are
// its own: the task completes, every file stands once at the target, and a
// move's source is gone. Before, a disk that keeps whole seconds made the
// killed run's copies look like another program's, and every file ended up
// twice.
TEST_F(TaskWorkerTest, ACopyOrMoveKilledOntoADiskWithCoarseTimesFinishesAtTheNextStart) {
  std::vector<std::string> kinds{"ext4", "ext4-128", "exfat", "tmpfs"};
  if (test::KernelMounts("vfat")) kinds.push_back("vfat");
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    test::TLoopDisk disk(kind);
    ASSERT_EQ(disk.Problem(), "");
    int n = 0;
    for (const TTaskKind task : {TTaskKind::tkCopy, TTaskKind::tkMove})
      for (const bool folder : {false, true}) {
        SCOPED_TRACE(std::string(task == TTaskKind::tkMove ? "move" : "copy") + (folder ? " of a folder" : " of a file"));
        const std::string src = D(kind + "-src" + std::to_string(n)), dst = disk / ("dst" + std::to_string(n));
        ++n;
        ForceDirectories(dst);
        const std::string item = src + (folder ? "/tree" : "/a.txt");
        if (folder) {
          for (int i = 0; i < 4; ++i) test::WriteTextFile(src + "/tree/f" + std::to_string(i) + ".txt", std::string(i + 1, 'x'));
          test::WriteTextFile(src + "/tree/sub/g.txt", "g");
        } else {
          test::WriteTextFile(item, "ours");
        }
        for (const std::string& file : test::LocalTreeListing(src))
          if (file.back() != '/') SetFineTime(src + "/" + file.substr(0, file.find('=')), 1700000001);
        const std::vector<std::string> whole = test::LocalTreeListing(src);
        // What the killed run had done: the item copied as the task copies it.
        ASSERT_EQ(Run(Files(TTaskKind::tkCopy, {item}, dst)).Status, TTaskStatus::tsCompleted);
        if (folder) ASSERT_EQ(::unlink((dst + "/tree/f3.txt").c_str()), 0);

        const TTaskProgressReport last = Run(RecoverAfterKill(Files(task, {item}, dst)));
        EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
        EXPECT_EQ(test::LocalTreeListing(dst), whole);
        EXPECT_EQ(PathExists(item), task == TTaskKind::tkCopy);
      }
  }
}
