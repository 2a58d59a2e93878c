// Sync with an S3 prefix on either side, through the router and the real
// S3 location against a loopback store: nothing in the sync knows S3.
#include "tarvon3/sync/DirectorySync.h"

#include "base/FileIo.h"
#include "base/TempFiles.h"
#include "base/testsupport/S3TestServer.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/LocationScheme.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/tasks/TaskWorker.h"

#include <QCoreApplication>
#include <algorithm>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// The sync reaches the store through the registered S3 scheme, set up once.
class TSyncS3Environment : public TS3TestEnvironment {
public:
  TSyncS3Environment() : TS3TestEnvironment({"media"}) {}
  void SetUp() override {
    TS3TestEnvironment::SetUp();
    TTarvonAppSettings settings;
    settings.S3Locations = {{"media", "Media", Server().Endpoint(), "media", Server().Region(),
                             Server().AccessKey(), Server().SecretKey(), "", true}};
    ConfigureS3Locations(settings);
    RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  }
};
TS3TestEnvironment* const GS3 = AddS3TestEnvironment(new TSyncS3Environment);

TSyncPreviewItemArray Preview(const std::string& source, const std::string& target, bool changed) {
  TTarvonDirectorySyncOptions options;
  options.IncludeChanged = changed;
  return TDirectorySyncComparer(options).Collect(source, target);
}

std::vector<std::string> Rows(const TSyncPreviewItemArray& items) {
  std::vector<std::string> rows;
  for (const TSyncPreviewItem& item : items) rows.push_back(item.ActionText + ": " + item.TargetPath);
  return rows;
}

TTaskProgressReport Commit(const TSyncPreviewItemArray& items, const std::string& target) {
  TTaskEntry task;
  task.Id = "sync-s3";
  task.Kind = TTaskKind::tkSync;
  task.TargetPath = target;
  for (const TSyncPreviewItem& item : items) {
    task.ItemPaths.push_back(item.SourcePath);
    task.ResolvedTargetPaths.push_back(item.TargetPath);
    task.SyncTargetChecks.push_back(item.TargetCheck);
  }
  TTaskProgressReport last;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
  TBackgroundTaskWorker(task, hooks).Execute();
  return last;
}

}  // namespace

TEST(DirectorySyncS3, ALocalTreeAndAnS3PrefixSyncBothWays) {
  ASSERT_TRUE(GS3->Running()) << "the S3 test server did not start";
  TTempDir dir;
  WriteTextFile(dir / "local/a.txt", "a");
  WriteTextFile(dir / "local/docs/b.txt", "b");
  const std::string remote = "s3:/media/prefix/sync%2f";
  ASSERT_TRUE(CopyPathToLocation(dir / "local/a.txt", "s3:/media/file/sync%2fa.txt"));
  ASSERT_TRUE(CopyPathToLocation(dir / "local/a.txt", "s3:/media/file/sync%2fonly-remote.txt"));
  ASSERT_TRUE(CopyPathToLocation(dir / "local/a.txt", "s3:/media/file/sync%2fpics%2fp.txt"));
  ASSERT_EQ(::symlink((dir / "local/a.txt").c_str(), (dir / "local/docs/link.txt").c_str()), 0);
  RequireSeparateSyncRoots(dir / "local", remote);
  EXPECT_NE(ErrorOf([&] { RequireSeparateSyncRoots(remote, "s3:/media/prefix/sync%2fdocs%2f"); }), "");

  // Local -> S3, missing items only: the folder and nothing else.
  const TSyncPreviewItemArray up = Preview(dir / "local", remote, false);
  EXPECT_EQ(Rows(up), (std::vector<std::string>{"Copy missing folder: s3:/media/prefix/sync%2Fdocs"}));
  const TTaskProgressReport upload = Commit(up, remote);
  ASSERT_EQ(upload.Status, TTaskStatus::tsCompleted) << upload.LastError;
  // The link a store cannot hold is shown as left out, never as nothing to do.
  const TSyncPreviewItemArray again = Preview(dir / "local", remote, false);
  EXPECT_EQ(Rows(again), (std::vector<std::string>{std::string(kSyncLinkLeftOut) +
                                                   ": s3:/media/file/sync%2Fdocs%2Flink.txt"}));
  EXPECT_TRUE(std::all_of(again.begin(), again.end(), IsSyncConflict));
  // The folder arrived as itself, without the link.
  std::vector<std::string> names;
  for (const TFileEntry& entry : ListDirectoryEntries("s3:/media/prefix/sync%2fdocs%2f"))
    if (!entry.IsParentLink) names.push_back(entry.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"b.txt"}));
  // The two sides write their times in different forms: same-named files compare as changed.
  EXPECT_FALSE(Preview(dir / "local", remote, true).empty());

  // S3 -> local.
  const TSyncPreviewItemArray down = Preview(remote, dir / "local", false);
  std::vector<std::string> rows = Rows(down);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"Copy missing file: " + dir / "local/only-remote.txt",
                                            "Copy missing folder: " + dir / "local/pics"}));
  const TTaskProgressReport download = Commit(down, dir / "local");
  ASSERT_EQ(download.Status, TTaskStatus::tsCompleted) << download.LastError;
  EXPECT_EQ(ReadTextFile(dir / "local/only-remote.txt"), "a");
  EXPECT_EQ(ReadTextFile(dir / "local/pics/p.txt"), "a");
  EXPECT_TRUE(Preview(remote, dir / "local", false).empty());
}

// A sync writes its items one after the other: an object another program
// rewrites while an earlier item of its folder is on its way is still looked
// at as the preview saw it, and left.
TEST(DirectorySyncS3, AnObjectRewrittenWhileAnEarlierItemIsCopiedIsLeft) {
  ASSERT_TRUE(GS3->Running()) << "the S3 test server did not start";
  TTempDir dir;
  const std::string remote = "s3:/media/prefix/late%2f";
  WriteTextFile(dir / "old.txt", "old");
  for (const char* name : {"a.txt", "b.txt"}) {
    WriteTextFile(dir / (std::string("local/") + name), std::string("new ") + name);
    ASSERT_TRUE(CopyPathToLocation(dir / "old.txt", std::string("s3:/media/file/late%2f") + name));
  }
  const TSyncPreviewItemArray plan = Preview(dir / "local", remote, true);
  ASSERT_EQ(plan.size(), 2u);
  for (const TSyncPreviewItem& item : plan) ASSERT_EQ(item.ActionText, kSyncOverwriteChangedFile);
  // After the first item's look, another program rewrites the second object.
  WriteTextFile(dir / "theirs.txt", "another program's text");
  const std::string later = plan[1].TargetPath;
  RunOnceAfterTheTargetCheck([&] { ASSERT_TRUE(CopyPathToLocation(dir / "theirs.txt", later)); });
  const TTaskProgressReport run = Commit(plan, remote);
  RunOnceAfterTheTargetCheck(nullptr);
  EXPECT_EQ(run.Status, TTaskStatus::tsFailed) << run.LastError;
  EXPECT_NE(run.LastError.find("late/" + LeafName(plan[1].SourcePath)), std::string::npos) << run.LastError;
  TTempPath first(LocationSchemeFor(TLocationSchemeKind::lskS3)->DownloadPathToTemp(plan[0].TargetPath));
  TTempPath second(LocationSchemeFor(TLocationSchemeKind::lskS3)->DownloadPathToTemp(later));
  EXPECT_EQ(ReadTextFile(first.Path()), ReadTextFile(plan[0].SourcePath));
  EXPECT_EQ(ReadTextFile(second.Path()), "another program's text");
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
