/*
 * Runs the client against the real worker program inside a temporary home and checks whole round
 * trips, the search for the executable and the errors of failed runs. The tests create TClientHome
 * first, because its environment variables decide where the client's database and temporary files
 * go. They end by checking that the private temporary folder holds no leftovers.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/Errors.h"
#include "base/Process.h"
#include "VrClientTestEnv.h"
#include "versioning/client/VrWorkerClient.h"

namespace tarvon::vrtest {
namespace {

using namespace tarvon::vr;
namespace fs = std::filesystem;

// With the folder of the built programs the first candidate matches; the search test uses the
// later ones.
TVrWorkerClientOptions Options(const std::string& programDir) {
  return {"Host executable not found: %s",
          {"VorrelWorker", "../vorrel-worker/VorrelWorker", "../host/VorrelWorker",
           "../../versioning/host/VorrelWorker"},
          programDir};
}

TEST(VrWorkerClient, VersionsAFolderListsItAndRestoresItElsewhereLeavingNoFiles) {
  TClientHome home;
  home.WriteFile("work/a.txt", "alpha");
  home.WriteFile("work/sub/b.txt", "beta");
  TVrWorkerClient client(Options(TClientHome::BinDir()));
  // The path follows the LOCALAPPDATA set by the home, which shows that the person's own database
  // is not used.
  EXPECT_EQ(client.DatabasePath(), home / "data/Tarvon3/Versioning/versioning.db");

  TVrVersionCreateRequest create;
  create.BranchName = "main";
  create.VersionNumber = "v1";
  create.Targets = {home / "work"};
  TVrVersionCreateResponse created = client.CreateSnapshot(create);
  ASSERT_TRUE(created.Success) << created.Message;

  TVrHistoryListResponse histories = client.LoadVersionSets({});
  // The home is new, so the version just created accounts for the single history.
  ASSERT_EQ(histories.VersionSets.size(), 1u);
  TVrVersionListRequest list;
  list.HistoryId = histories.VersionSets[0].Id;
  TVrVersionListResponse versions = client.LoadSnapshots(list);
  ASSERT_EQ(versions.Snapshots.size(), 1u);
  EXPECT_EQ(versions.Snapshots[0].Id, created.Snapshot.Id);

  TVrRestoreRequest restore;
  restore.SnapshotId = created.Snapshot.Id;
  restore.AlternateDestinationRoot = home / "restored";
  TVrRestoreResponse restored = client.ExecuteRestore(restore);
  ASSERT_TRUE(restored.Success) << restored.Message;
  ASSERT_EQ(restored.Results.size(), 1u);
  // With -r, diff exits with 0 only when both trees have the same files and contents.
  TProcessResult diff = RunProcess("/usr/bin/diff", {"-r", home / "work", restored.Results[0].DestinationPath});
  EXPECT_EQ(diff.ExitCode, 0) << diff.StdOut;

  // A refusal is a response, not an error.
  TVrVersionCreateResponse refused = client.CreateSnapshot({});
  EXPECT_FALSE(refused.Success);
  EXPECT_FALSE(refused.ValidationErrors.empty());

  EXPECT_TRUE(home.TempFiles().empty());
}

TEST(VrWorkerClient, FindsTheWorkerByTheSearchListAndNamesTheLastCandidateWhenMissing) {
  TClientHome home;
  const std::string desk = home / "app/bin";
  ForceDirectories(desk);
  // Nothing exists yet, so the last candidate is returned: two levels up from app/bin is the home
  // itself.
  EXPECT_EQ(TVrWorkerClient::ResolveHostExecutablePath(Options(desk)), home / "versioning/host/VorrelWorker");
  TVrWorkerClient missing(Options(desk));
  // Run reserves its temporary files before the executable is checked, so this failure also
  // exercises their removal.
  EXPECT_EQ(test::ErrorOf([&] { missing.LoadVersionSets({}); }),
            "Host executable not found: " + home / "versioning/host/VorrelWorker");
  EXPECT_EQ(test::ErrorOf([&] { missing.StartRuntime(); }),
            "Host executable not found: " + home / "versioning/host/VorrelWorker");

  ForceDirectories(home / "app/vorrel-worker");
  fs::create_symlink(test::ProgramPath("VorrelWorker"), home / "app/vorrel-worker/VorrelWorker");
  // A new client is needed, since the earlier one keeps the path it resolved at construction.
  TVrWorkerClient found(Options(desk));
  // The path of the link is kept, not that of the program it points to.
  EXPECT_EQ(found.HostExecutablePath(), home / "app/vorrel-worker/VorrelWorker");
  EXPECT_TRUE(found.LoadVersionSets({}).Success);
  EXPECT_TRUE(home.TempFiles().empty());
}

TEST(VrWorkerClient, AFailedRunNamesTheActionAndLeavesNoFiles) {
  TClientHome home;
  // A data folder that is a file: the worker cannot open its database.
  home.WriteFile("data/Tarvon3", "not a folder");
  TVrWorkerClient client(Options(TClientHome::BinDir()));
  EXPECT_EQ(test::ErrorOf([&] { client.LoadVersionSets({}); }),
            "Host returned a non-zero exit code while loading histories.");
  // A second command shows that the phrase in the error changes with the command.
  TVrVersionDetailsRequest details;
  details.SnapshotId = 1;
  EXPECT_EQ(test::ErrorOf([&] { client.LoadSnapshotDetails(details); }),
            "Host returned a non-zero exit code while loading version details.");
  EXPECT_TRUE(home.TempFiles().empty());
}

}  // namespace
}  // namespace tarvon::vrtest
