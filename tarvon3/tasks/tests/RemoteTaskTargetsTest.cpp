// Copies and syncs whose target is on a server, planned as F5 plans them and
// run by the task worker as the queue runs it, with another writer acting on
// the server during the transfer: the FTP side holds a transfer after its
// first bytes until that writer has acted.
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tasks/PendingTasks.h"
#include "tarvon3/tasks/TaskWorker.h"

#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "base/testsupport/S3TestServer.h"
#include "base/testsupport/TestServers.h"
#include "base/testsupport/TestSupport.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/remote/S3Requests.h"
#include "tarvon3/remote/TarvonFtpLocations.h"
#include "tarvon3/remote/TarvonS3Locations.h"
#include "tarvon3/remote/TransferLocationSettings.h"
#include "tarvon3/sync/DirectorySync.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

// One S3 store and one FTP server for the program, both set up as locations.
class TServersEnvironment : public TS3TestEnvironment {
public:
  TServersEnvironment() : TS3TestEnvironment({"media"}) {}
  void SetUp() override {
    TS3TestEnvironment::SetUp();
    Ftp = std::make_unique<TFtpServer>();
    TTarvonAppSettings settings;
    settings.S3Locations = {{"media", "Media", Server().Endpoint(), "media", Server().Region(), Server().AccessKey(),
                             Server().SecretKey(), "", true}};
    TTransferLocationEntry ftp;
    ftp.LocationKey = "ftp-box";
    ftp.DisplayName = "FTP box";
    ftp.Host = "127.0.0.1";
    ftp.Port = Ftp->Port();
    ftp.UserName = Ftp->User();
    ftp.Password = Ftp->Password();
    ftp.RootPath = "/";
    ftp.AllowInsecure = false;
    settings.TransferLocations = {ftp};
    ConfigureS3Locations(settings);
    ConfigureTransferLocations(settings);
    RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
    RegisterLocationScheme(TLocationSchemeKind::lskTransfer, MakeTransferLocationScheme());
  }
  void TearDown() override {
    Ftp.reset();
    TS3TestEnvironment::TearDown();
  }
  std::unique_ptr<TFtpServer> Ftp;
};
TServersEnvironment* const GServers = static_cast<TServersEnvironment*>(AddS3TestEnvironment(new TServersEnvironment));

std::string FtpFile(const std::string& logical) {
  return BuildTransferFilePath(TTransferLocationProtocol::tlpFTP, "ftp-box", logical);
}
std::string FtpDir(const std::string& logical) {
  return BuildTransferDirPath(TTransferLocationProtocol::tlpFTP, "ftp-box", logical);
}
std::string S3File(const std::string& key) { return "s3:/media/file/" + ReplaceAll(key, "/", "%2f"); }

// A fresh FTP folder (its path below the server's root) whose transfers
// the server holds after their first 64 KiB until ReleaseTransfers.
std::string HeldFtpFolder() {
  static int counter = 0;
  const std::string name = "slow" + std::to_string(++counter);
  ForceDirectories(GServers->Ftp->Root() + "/" + name);
  GServers->Ftp->HoldTransfers(GServers->Ftp->Root() + "/" + name, 64 * 1024);
  return name;
}

// Lets the held transfers of an FTP folder (a path on disk) go on when it
// leaves scope, however the test left it: made after the task's future, so
// that an assertion returning early never waits for a transfer held for ever.
struct TReleaseAtEnd {
  std::string Folder;
  ~TReleaseAtEnd() { GServers->Ftp->ReleaseTransfers(Folder); }
};

std::string ObjectText(const std::string& key) {
  TS3LocationResolved media;
  if (!ResolveS3Location("media", media)) return "(no location)";
  TTempDir down;
  DownloadObjectToFile(media, key, down / "x");
  return ReadFileBytes(down / "x");
}

// Runs the task as a queue's worker runs it, on a thread of its own; its last report.
std::future<TTaskProgressReport> RunTask(const TTaskEntry& task) {
  return std::async(std::launch::async, [task] {
    TTaskProgressReport last;
    TTaskWorkerHooks hooks;
    hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
    TBackgroundTaskWorker(task, hooks).Execute();
    return last;
  });
}

TTaskEntry CopyTask(const std::string& item, const std::string& target, TConflictChoice choice = TConflictChoice::ccNoConflict,
                    const TItemIdentity& chosen = {}) {
  TTaskEntry task;
  task.Id = "copy";
  task.Kind = TTaskKind::tkCopy;
  task.ItemPaths = {item};
  task.SourcePath = item;
  task.TargetPath = TLocation::Parse(target).Parent().Text();
  task.ResolvedTargetPaths = {target};
  task.ConflictChoices = {choice};
  task.OverwriteTargets = {chosen};
  task.TotalItems = 1;
  return task;
}

// Answers every conflict question with Overwrite.
class TOverwriteAll : public IFileOperationPrompter {
public:
  bool PromptForTargetPath(const std::string&, const TStringArray&, const TStringArray&, std::string&) override {
    return false;
  }
  TConflictResolution PromptForConflictResolution(const std::string&, const std::string&, bool, bool, bool&) override {
    return TConflictResolution::crOverwrite;
  }
  bool PromptForText(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowInformation(const std::string&, const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return false; }
};

}  // namespace

// A copy between a server and a store, in each direction: the target was
// free when the task was planned, and another writer creates it while the
// transfer runs; it is left as that writer made it and the task fails
// naming it, where it said "Completed" over the replaced target.
TEST(RemoteTaskTargets, ACopyBetweenAServerAndAStoreLeavesATargetThatAppearedDuringTheTransfer) {
  ASSERT_TRUE(GServers->Running()) << "the test servers did not start";
  const std::string ours(192 * 1024, 'o');
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  for (const bool toStore : {true, false}) {
    SCOPED_TRACE(toStore ? "FTP to S3" : "S3 to FTP");
    const std::string slow = HeldFtpFolder(), slowDisk = GServers->Ftp->Root() + "/" + slow;
    const std::string key = "r2r/" + slow + ".bin";
    if (toStore) {
      WriteTextFile(slowDisk + "/a.bin", ours);
    } else {
      TTempDir up;
      WriteTextFile(up / "a.bin", ours);
      UploadFileToObject(media, up / "a.bin", key);
    }
    const std::string from = toStore ? FtpFile(slow + "/a.bin") : S3File(key);
    const std::string to = toStore ? S3File(key) : FtpFile(slow + "/b.bin");
    auto run = RunTask(CopyTask(from, to));
    const TReleaseAtEnd release{slowDisk};
    ASSERT_TRUE(toStore ? WaitForBytesBelow(BulkTempDir(), "Tarvon3TransferStage-") : WaitForBytesBelow(slowDisk, "/"));
    ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the transfer ended too soon";
    if (toStore) GServers->Server().PutObject("media", key, "the second writer's");
    else WriteTextFile(slowDisk + "/b.bin", "the second writer's");
    GServers->Ftp->ReleaseTransfers(slowDisk);
    const TTaskProgressReport report = run.get();
    EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
    EXPECT_NE(report.LastError.find("appeared in the target folder after the task was queued"), std::string::npos)
        << report.LastError;
    EXPECT_EQ(toStore ? ObjectText(key) : ReadFileBytes(slowDisk + "/b.bin"), "the second writer's");
  }
}

// An Overwrite the person chose replaces only the server item the question
// showed: on a store (a rewrite of one size: the ETag tells) and on an FTP
// server, one another writer wrote after the answer is left and named; the
// one the question showed is replaced.
TEST(RemoteTaskTargets, AnOverwriteReplacesOnlyTheServerItemTheQuestionShowed) {
  ASSERT_TRUE(GServers->Running()) << "the test servers did not start";
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  TTempDir local;
  WriteTextFile(local / "x.txt", "ours");
  WriteTextFile(local / "old", "12345");
  static int counter = 0;
  for (const bool store : {true, false}) {
    for (const bool rewritten : {false, true}) {
      SCOPED_TRACE(std::string(store ? "S3" : "FTP") + (rewritten ? ", rewritten after the answer" : ", as shown"));
      const std::string folder = "ow" + std::to_string(++counter);
      const std::string ftpDisk = GServers->Ftp->Root() + "/" + folder;
      if (store) UploadFileToObject(media, local / "old", folder + "/x.txt");
      else WriteTextFile(ftpDisk + "/x.txt", "12345");
      const std::string target = store ? "s3:/media/prefix/" + folder + "%2f" : FtpDir(folder);
      TOverwriteAll prompter;
      const TFileOperationPlan plan = PlanCopyOrMove(false, {LocalFileEntry(local.Path(), "x.txt")}, target, prompter, {});
      ASSERT_EQ(plan.ConflictChoices, TConflictChoiceArray{TConflictChoice::ccOverwrite});
      ASSERT_TRUE(plan.OverwriteTargets.at(0).Exists());
      if (rewritten) {
        if (store) GServers->Server().PutObject("media", folder + "/x.txt", "54321");
        else WriteTextFile(ftpDisk + "/x.txt", "the second writer's");
      }
      const TTaskProgressReport report =
          RunTask(CopyTask(plan.Items[0], plan.ResolvedTargetPaths[0], plan.ConflictChoices[0], plan.OverwriteTargets[0])).get();
      const std::string now = store ? ObjectText(folder + "/x.txt") : ReadFileBytes(ftpDisk + "/x.txt");
      if (!rewritten) {
        EXPECT_EQ(report.Status, TTaskStatus::tsCompleted) << report.LastError;
        EXPECT_EQ(now, "ours");
        continue;
      }
      EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
      EXPECT_NE(report.LastError.find("changed after you chose to overwrite it; it was left as it is"), std::string::npos)
          << report.LastError;
      EXPECT_EQ(now, store ? "54321" : "the second writer's");
    }
  }
}

// A download from the store or the FTP server onto a local file the person
// chose to overwrite replaces only that file: one another program put under
// its name after the worker looked at it and before the transfer began is
// left as that program made it, and the item fails naming it.
TEST(RemoteTaskTargets, ADownloadReplacesOnlyTheLocalFileThePersonChose) {
  ASSERT_TRUE(GServers->Running()) << "the test servers did not start";
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  TTempDir local;
  WriteTextFile(local / "up.bin", "the server's");
  UploadFileToObject(media, local / "up.bin", "down/src.bin");
  WriteTextFile(GServers->Ftp->Root() + "/down/src.bin", "the server's");
  for (const bool store : {true, false}) {
    SCOPED_TRACE(store ? "from the store" : "from the FTP server");
    const std::string target = local / (store ? "t/f[1-2] " : "t/line\nbreak");
    WriteTextFile(target, "mine");
    const TItemIdentity chosen = LocalItemIdentity(target);
    RunOnceAfterTheTargetCheck([target] {
      WriteTextFile(target + ".new", "another program's");
      ::rename((target + ".new").c_str(), target.c_str());
    });
    const TTaskProgressReport report =
        RunTask(CopyTask(store ? S3File("down/src.bin") : FtpFile("down/src.bin"), target, TConflictChoice::ccOverwrite,
                         chosen))
            .get();
    RunOnceAfterTheTargetCheck(nullptr);
    EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
    EXPECT_EQ(report.LastError, EOverwriteTargetChanged(target, "").what());
    EXPECT_EQ(ReadFileBytes(target), "another program's");
  }
}

// A task that comes back from the stored list after a kill, downloading from
// the store or the FTP server to a local target that was free when it was
// queued: another program's file standing there now, or in the folder a
// folder goes to, is left as that program made it and the item fails naming
// it, where it was replaced; a whole copy the killed run made there (the
// very bytes) stays and counts as done. The task's other item goes on.
TEST(RemoteTaskTargets, ARecoveredDownloadReplacesNothingThatWasFreeWhenItWasQueued) {
  ASSERT_TRUE(GServers->Running()) << "the test servers did not start";
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  TTempDir local;
  WriteTextFile(local / "up.bin", "the server's");
  WriteTextFile(local / "next.txt", "next");
  for (const char* key : {"rec/a.bin", "rec/tree/f.bin"}) {
    UploadFileToObject(media, local / "up.bin", key);
    WriteTextFile(GServers->Ftp->Root() + "/" + key, "the server's");
  }
  const struct {
    const char* Name;
    bool Store, Folder;
    const char* There;  // what stands at the target when the recovered task runs
  } rows[] = {
      {"a file from the store", true, false, "another program's"},
      {"a file from the FTP server", false, false, "another program's"},
      {"a folder from the store", true, true, "another program's"},
      {"a folder from the FTP server", false, true, "another program's"},
      {"a file from the store, the killed run's own copy", true, false, "the server's"},
      {"a folder from the FTP server, the killed run's own copy", false, true, "the server's"},
  };
  int counter = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string folder = local / ("dst" + std::to_string(++counter));
    const std::string target = folder + (row.Folder ? "/tree" : "/a.bin");
    const std::string there = row.Folder ? target + "/f.bin" : target;
    WriteTextFile(there, row.There);
    TTaskEntry task;
    task.Id = "recovered-download";
    task.Kind = TTaskKind::tkCopy;
    task.ItemPaths = {row.Store ? (row.Folder ? "s3:/media/prefix/rec%2ftree%2f" : S3File("rec/a.bin"))
                                : (row.Folder ? FtpDir("rec/tree") : FtpFile("rec/a.bin")),
                      local / "next.txt"};
    task.SourcePath = task.ItemPaths[0];
    task.TargetPath = folder;
    task.ResolvedTargetPaths = {target, folder + "/next.txt"};
    task.ConflictChoices = {TConflictChoice::ccNoConflict, TConflictChoice::ccNoConflict};
    task.OverwriteTargets = {{}, {}};
    task.TotalItems = 2;
    task.Status = TTaskStatus::tsRunning;
    const TTaskEntryArray recovered = RecoverLoadedTasks({task});
    ASSERT_EQ(recovered.size(), 1u);
    ASSERT_TRUE(recovered[0].Recovered);
    const TTaskProgressReport report = RunTask(recovered[0]).get();
    EXPECT_EQ(ReadFileBytes(folder + "/next.txt"), "next") << "the task went on";
    EXPECT_EQ(ReadFileBytes(there), row.There);
    if (std::string(row.There) == "the server's") {
      EXPECT_EQ(report.Status, TTaskStatus::tsCompleted) << report.LastError;
      continue;
    }
    EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
    EXPECT_NE(report.LastError.find(AppearedAfterQueuedText(there)), std::string::npos) << report.LastError;
  }
}

namespace {
TTaskEntry SyncTask(const TSyncPreviewItemArray& items, const std::string& target) {
  TTaskEntry task;
  task.Id = "sync";
  task.Kind = TTaskKind::tkSync;
  task.TargetPath = target;
  for (const TSyncPreviewItem& item : items) {
    task.ItemPaths.push_back(item.SourcePath);
    task.ResolvedTargetPaths.push_back(item.TargetPath);
    task.SyncTargetChecks.push_back(item.TargetCheck);
  }
  task.TotalItems = static_cast<std::int32_t>(items.size());
  return task;
}

TSyncPreviewItemArray Preview(const std::string& source, const std::string& target) {
  return TDirectorySyncComparer(TTarvonDirectorySyncOptions{}).Collect(source, target);
}
}  // namespace

// A sync to a server or a store copies under the preview's rules: a file
// the preview saw missing that another writer creates while the sync runs
// (during the file's own upload to the FTP server; during the upload of the
// file before it in a new folder on the store) is left and named, where the
// store's was replaced.
TEST(RemoteTaskTargets, ASyncLeavesATargetThatAppearedWhileItRan) {
  ASSERT_TRUE(GServers->Running()) << "the test servers did not start";
  TTempDir local;
  WriteTextFile(local / "src/big.bin", std::string(192 * 1024, 'o'));
  const std::string slow = HeldFtpFolder(), slowDisk = GServers->Ftp->Root() + "/" + slow;
  const TSyncPreviewItemArray items = Preview(local / "src", FtpDir(slow));
  ASSERT_EQ(items.size(), 1u);
  auto run = RunTask(SyncTask(items, FtpDir(slow)));
  const TReleaseAtEnd release{slowDisk};
  ASSERT_TRUE(WaitForBytesBelow(slowDisk, "/"));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the upload ended too soon";
  WriteTextFile(slowDisk + "/big.bin", "the second writer's");
  GServers->Ftp->ReleaseTransfers(slowDisk);
  TTaskProgressReport report = run.get();
  EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
  EXPECT_NE(report.LastError.find("appeared in the target folder after the task was queued"), std::string::npos)
      << report.LastError;
  EXPECT_EQ(ReadFileBytes(slowDisk + "/big.bin"), "the second writer's");

  // The store holds the upload of a "held-put" key until it is let go.
  for (const char* name : {"src2/docs/a.txt", "src2/docs/b-held-put.txt", "src2/docs/z.txt"}) WriteTextFile(local / name, "ours");
  const std::string store = "s3:/media/prefix/sync2%2f";
  const TSyncPreviewItemArray docs = Preview(local / "src2", store);
  ASSERT_EQ(docs.size(), 1u);
  const auto putsOf = [](const std::string& part) {
    std::size_t n = 0;
    for (const auto& request : GServers->Server().Requests())
      if (request.Method == "PUT" && request.Path.find(part) != std::string::npos) ++n;
    return n;
  };
  run = RunTask(SyncTask(docs, store));
  ASSERT_TRUE(WaitUntil([&] { return putsOf("sync2/docs/a.txt") > 0; }));
  ASSERT_EQ(putsOf("sync2/docs/a.txt"), 1u);
  GServers->Server().PutObject("media", "sync2/docs/z.txt", "the second writer's");
  ASSERT_EQ(putsOf("sync2/docs/b-held-put.txt"), 0u) << "the upload ended too soon";
  GServers->Server().ReleaseHeldTransfer();
  report = run.get();
  EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
  EXPECT_NE(report.LastError.find("appeared in the target folder after the task was queued"), std::string::npos)
      << report.LastError;
  EXPECT_EQ(ObjectText("sync2/docs/z.txt"), "the second writer's");
  EXPECT_EQ(ObjectText("sync2/docs/b-held-put.txt"), "ours");
}

// A new folder synced to a store goes on past a file the store refuses, and
// the task counts what arrived and names the first failure, where it stopped
// at that file naming only the folder.
TEST(RemoteTaskTargets, ANewFolderSyncedToAStoreGoesOnPastAFailingFile) {
  ASSERT_TRUE(GServers->Running()) << "the test servers did not start";
  TTempDir local;
  for (const char* name : {"src/docs/a.txt", "src/docs/b.txt", "src/docs/c.txt"}) WriteTextFile(local / name, name);
  const TSyncPreviewItemArray items = Preview(local / "src", "s3:/media/prefix/sync3%2f");
  ASSERT_EQ(items.size(), 1u);
  GServers->Server().InjectFailures("PUT", "sync3/docs/b.txt", 500, 1000);
  const TTaskProgressReport report = RunTask(SyncTask(items, "s3:/media/prefix/sync3%2f")).get();
  GServers->Server().InjectFailures("PUT", "", 500, 0);
  EXPECT_EQ(report.Status, TTaskStatus::tsFailed);
  EXPECT_NE(report.LastError.find("1 of 3 files of " + local / "src/docs"), std::string::npos) << report.LastError;
  EXPECT_NE(report.LastError.find("(2 arrived)"), std::string::npos) << report.LastError;
  std::vector<std::string> files;
  for (const std::string& key : GServers->Server().ListKeys("media", "sync3/docs/"))
    if (!EndsWith(key, "/")) files.push_back(key);
  EXPECT_EQ(files, (std::vector<std::string>{"sync3/docs/a.txt", "sync3/docs/c.txt"}));
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
