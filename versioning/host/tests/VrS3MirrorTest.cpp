#include "VrWorkerFixture.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/SafeFileOps.h"
#include "base/Strings.h"
#include "base/testsupport/S3TestServer.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/host/VrHostLocalStorage.h"
#include "versioning/host/VrHostRunLeftovers.h"
#include "versioning/host/VrHostS3MirrorStorage.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <regex>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace tarvon;
using namespace tarvon::vr;
using namespace tarvon::vrtest;

namespace {

const char* const kBucket = "versions";
test::TS3TestEnvironment* const GS3 = test::AddS3TestEnvironment(new test::TS3TestEnvironment({kBucket}));

// A request that mirrors to the test bucket under prefix.
TVrVersionCreateRequest S3Request(const std::string& number, const std::vector<std::string>& targets,
                                  const std::string& prefix) {
  TVrVersionCreateRequest request = Request(number, targets);
  request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  request.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;
  request.S3Endpoint = GS3->Server().Endpoint() + "//";
  request.S3Bucket = kBucket;
  request.S3Region = GS3->Server().Region();
  request.S3AccessKey = GS3->Server().AccessKey();
  request.S3SecretKey = GS3->Server().SecretKey();
  request.S3KeyPrefix = prefix;
  return request;
}

std::vector<test::TS3TestServer::TRequest> RequestsSince(std::size_t start) {
  std::vector<test::TS3TestServer::TRequest> all = GS3->Server().Requests();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(start, all.size())), all.end()};
}

std::vector<std::string> PutPaths(const std::vector<test::TS3TestServer::TRequest>& requests) {
  std::vector<std::string> paths;
  for (const auto& r : requests)
    if (r.Method == "PUT" && r.Status == 200) paths.push_back(r.Path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The objects a version must have: one per manifest line, and the manifest.
std::vector<std::string> ExpectedKeys(const std::string& prefix, const std::string& versionFolder,
                                      const std::string& storeFolder) {
  std::vector<std::string> keys;
  for (const std::string& line : TVrHostLocalStorage::ReadSnapshotFileManifest(storeFolder))
    keys.push_back(prefix + versionFolder + "/" + line);
  keys.push_back(prefix + versionFolder + "/.vr_snapshot_files.txt");
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A tree whose names need percent-encoding and signing care.
void MakeAwkwardTree(const std::string& root) {
  File(root + "/plain.txt", "plain");
  File(root + "/with space & plus+.txt", "space");
  File(root + "/\xC3\xBC" "ber/na\xC3\xAFve \xC3\xA9t\xC3\xA9.txt", "utf-8 names");
  File(root + "/-dash/~tilde_(x)=y;z,a'b.txt", "punctuation");
  File(root + "/empty.bin", "");
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  File(root + "/big.bin", big);
}

TEST(S3Mirror, TheBucketHoldsExactlyTheVersionsFilesEachSignedWithItsHash) {
  TWorker w;
  MakeAwkwardTree(w.Home / "work/tree");
  File(w.Home / "work/single file.txt", "single");
  const std::size_t start = GS3->Server().Requests().size();
  TVrVersionCreateResponse version =
      w.Create(S3Request("1", {w.Home / "work/tree", w.Home / "work/single file.txt"}, " team\\pc1 "));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string folder = version.Snapshot.StoragePath;
  EXPECT_EQ(version.Snapshot.StorageKind, "local-s3-mirror");

  const auto requests = RequestsSince(start);
  const std::vector<std::string> expected = ExpectedKeys("team/pc1/", folder, w.Store + "/" + folder);
  EXPECT_EQ(expected.size(), 9u) << "7 files, the entry list and the manifest";
  EXPECT_EQ(GS3->Server().ListKeys(kBucket, "team/pc1/" + folder + "/"), expected);
  // Every request passed the proxy's signature check and carried the body's
  // own SHA-256; each file went up once.
  std::vector<std::string> puts;
  for (const auto& r : requests) {
    EXPECT_TRUE(r.Status == 200 || (r.Method == "HEAD" && r.Status == 404)) << r.Method << " " << r.Path << " " << r.Status;
    EXPECT_EQ(r.PayloadHash.size(), 64u) << r.Path;
    if (r.Method == "PUT") puts.push_back(r.Path.substr(std::string("/versions/").size()));
  }
  std::sort(puts.begin(), puts.end());
  EXPECT_EQ(puts, expected);
  // The manifest goes last: a bucket with a manifest has every file of it.
  EXPECT_EQ(requests.back().Method, "PUT");
  EXPECT_TRUE(EndsWith(requests.back().Path, "/.vr_snapshot_files.txt"));
}

TEST(S3Mirror, AnotherRunSendsOnlyWhatTheBucketLacks) {
  TWorker w;
  MakeAwkwardTree(w.Home / "work/tree");
  TVrVersionCreateResponse first = w.Create(S3Request("1", {w.Home / "work/tree"}, ""));
  ASSERT_TRUE(first.Success) << first.Message;
  const std::string folder = first.Snapshot.StoragePath;

  // A second version sends its own files once each, nothing of the first.
  std::size_t start = GS3->Server().Requests().size();
  TVrVersionCreateResponse second = w.Create(S3Request("2", {w.Home / "work/tree"}, ""));
  ASSERT_TRUE(second.Success) << second.Message;
  EXPECT_EQ(PutPaths(RequestsSince(start)).size(), 8u) << "6 files, the entry list and the manifest";
  for (const std::string& path : PutPaths(RequestsSince(start)))
    EXPECT_TRUE(StartsWith(path, "/versions/" + second.Snapshot.StoragePath + "/")) << path;

  // Mirroring a version folder again sends nothing; a file whose size
  // differs from its object is sent again, alone.
  const test::TS3TestServer& server = GS3->Server();
  TVrHostS3MirrorStorage storage(w.Store, server.Endpoint(), kBucket, server.Region(), server.AccessKey(),
                                 server.SecretKey(), "");
  start = GS3->Server().Requests().size();
  storage.MirrorSnapshot(folder);
  EXPECT_EQ(PutPaths(RequestsSince(start)), std::vector<std::string>{});
  const std::string changed = w.Store + "/" + folder + "/item_001/tree/plain.txt";
  ::chmod(changed.c_str(), 0600);
  test::WriteTextFile(changed, "plain, longer");
  start = GS3->Server().Requests().size();
  storage.MirrorSnapshot(folder);
  EXPECT_EQ(PutPaths(RequestsSince(start)),
            std::vector<std::string>{"/versions/" + folder + "/item_001/tree/plain.txt"});
}

TEST(S3Mirror, AnUploadRefusedThreeTimesEndsTheRunAndRecordsNothing) {
  struct TCase {
    int Failures;
    bool Succeeds;
  };
  for (const TCase& c : {TCase{2, true}, TCase{3, false}}) {
    SCOPED_TRACE(c.Failures);
    TWorker w;
    File(w.Home / "work/a.txt", "a");
    File(w.Home / "work/refused.txt", "refused");
    File(w.Home / "work/z.txt", "z");
    GS3->Server().InjectFailures("PUT", "/refused.txt", 500, c.Failures);
    std::string response;
    TProcessResult r = w.Run("version-create", S3Request("1", {w.Home / "work"}, "fail" + std::to_string(c.Failures)),
                             &TVrHostContract::SaveVersionCreateRequestToFile, response);
    GS3->Server().InjectFailures("PUT", "-", 500, 0);
    if (c.Succeeds) {
      EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
      EXPECT_EQ(w.Sql("SELECT COUNT(*) FROM vr_version"), "1\n");
      continue;
    }
    EXPECT_EQ(r.ExitCode, 1);
    // One line on standard error: curl's own complaints are not passed on.
    EXPECT_TRUE(std::regex_match(r.StdErr, std::regex("VorrelWorker error: S3-compatible upload failed for " +
                                                      w.Store + "/[0-9]{17}-[0-7][0-9A-F]{7}/item_001/work/refused\\.txt\n")))
        << r.StdErr;
    EXPECT_FALSE(PathExists(response));
    EXPECT_EQ(w.Sql("SELECT COUNT(*) FROM vr_version"), "0\n");
    EXPECT_EQ(w.StoreEntries(), std::vector<std::string>{});
    // The file sent before the refused one was deleted again.
    EXPECT_EQ(GS3->Server().ListKeys(kBucket, "fail3/"), std::vector<std::string>{});
    bool deleted = false;
    for (const auto& request : GS3->Server().Requests())
      deleted = deleted || (request.Method == "DELETE" && EndsWith(request.Path, "/item_001/work/a.txt"));
    EXPECT_TRUE(deleted);
  }
}

// When the deletes of a failed upload are refused as well (or the run is
// killed), the next S3 version to the bucket deletes what that run sent: the
// bucket holds only objects that a recorded version's manifest names.
TEST(S3Mirror, WhatAFailedRunLeftInTheBucketGoesWithTheNextRun) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  File(w.Home / "work/refused.txt", "refused");
  GS3->Server().InjectFailures({{"PUT", "/refused.txt", 500, 3}, {"DELETE", "/orphans/", 500, 100}});
  std::string response;
  TProcessResult failed = w.Run("version-create", S3Request("1", {w.Home / "work"}, "orphans"),
                                &TVrHostContract::SaveVersionCreateRequestToFile, response);
  GS3->Server().InjectFailures("PUT", "-", 500, 0);
  ASSERT_EQ(failed.ExitCode, 1) << failed.StdErr;
  const std::vector<std::string> left = GS3->Server().ListKeys(kBucket, "orphans/");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(EndsWith(left[0], "/.vr_snapshot_entries.txt")) << left[0];
  EXPECT_TRUE(EndsWith(left[1], "/item_001/work/a.txt")) << left[1];

  // A version without S3 leaves them; the next one to the bucket, under any prefix, removes them.
  ASSERT_TRUE(w.Create(Request("local", {w.Home / "work"})).Success);
  EXPECT_EQ(GS3->Server().ListKeys(kBucket, "orphans/"), left);
  TVrVersionCreateResponse next = w.Create(S3Request("2", {w.Home / "work"}, "elsewhere"));
  ASSERT_TRUE(next.Success) << next.Message;
  EXPECT_EQ(GS3->Server().ListKeys(kBucket, "orphans/"), std::vector<std::string>{});
  EXPECT_EQ(GS3->Server().ListKeys(kBucket, "elsewhere/"),
            ExpectedKeys("elsewhere/", next.Snapshot.StoragePath, w.Store + "/" + next.Snapshot.StoragePath));
  for (const std::string& entry : w.StoreEntries()) EXPECT_FALSE(StartsWith(entry, ".")) << entry;
}

// A person's file takes the name of a run's pending-upload file while the
// run captures: the run never writes over it, nor deletes it, nor the keys
// such a file lists; the version fails naming it and nothing is recorded.
TEST(S3Mirror, AFileAtThePendingUploadsNameIsNeverTheRuns) {
  TWorker w;
  for (int i = 0; i < 20; ++i) File(w.Home / ("work/f" + std::to_string(i)), "file " + std::to_string(i));
  const std::string requestFile = w.Home / "held.json";
  TVrHostContract::SaveVersionCreateRequestToFile(S3Request("1", {w.Home / "work"}, "late/"), requestFile);
  // Held once its partial folder is there: its files were just written, and
  // a capture waits until they hold still.
  test::TStartedChild held(test::StartProgram(
      "VorrelWorker", {"version-create", "--request", requestFile, "--response", w.Home / "held-response.json", "--db", w.Db},
      w.Home.Path()));
  std::string late;
  ASSERT_TRUE(test::StopChildWhen(held.Pid(), [&] {
    for (const std::string& name : w.StoreEntries())
      if (VrOwnerOfName(name, TVrHostLocalStorage::kPartialPrefix) == held.Pid())
        late = TVrHostS3MirrorStorage::kPendingPrefix + std::to_string(held.Pid()) + "-" +
               VrRestOfOwnedName(name, TVrHostLocalStorage::kPartialPrefix);
    return !late.empty();
  }));
  const std::string persons = w.Db + "\n" + GS3->Server().Endpoint() + "\n" + kBucket + "\nlate/keep\n";
  File(w.Store + "/" + late, persons);
  test::ContinueChild(held.Pid());
  EXPECT_EQ(held.Wait(), 1);
  EXPECT_TRUE(FileExists(w.Store + "/" + late) && test::ReadTextFile(w.Store + "/" + late) == persons) << late;
  EXPECT_EQ(w.Sql("SELECT COUNT(*) FROM vr_version"), "0\n");
}

TEST(S3Mirror, MissingSettingsAndAMissingCurlStoreNothing) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  TVrVersionCreateRequest blank = S3Request("1", {w.Home / "work/a.txt"}, "");
  blank.S3Region = " \t";
  TVrVersionCreateResponse refused = w.Create(blank);
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.ValidationErrors, std::vector<std::string>{"S3 region is required for S3-compatible mirror storage."});
  // Without curl on PATH.
  TVrVersionCreateRequest request = S3Request("1", {w.Home / "work/a.txt"}, "");
  const std::string requestFile = w.Home / "nocurl-request.json";
  TVrHostContract::SaveVersionCreateRequestToFile(request, requestFile);
  TProcessResult r = test::RunProgram("VorrelWorker",
                                      {"version-create", "--request", requestFile, "--response",
                                       w.Home / "nocurl-response.json", "--db", w.Db},
                                      w.Home.Path(), {{"PATH", w.Home / "empty-bin"}});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.StdErr, "VorrelWorker error: curl.exe is required for S3-compatible storage uploads.\n");
  EXPECT_EQ(w.StoreEntries(), std::vector<std::string>{});
}

TVrRestoreRequest RestoreTo(std::int64_t versionId, const std::string& alternateRoot, const std::string& single = "") {
  TVrRestoreRequest request;
  request.SnapshotId = versionId;
  request.ConflictPolicy = TVrRestoreConflictPolicy::vrcpRename;
  request.DestinationMode = TVrRestoreDestinationMode::vrdmAlternateLocation;
  request.AlternateDestinationRoot = alternateRoot;
  request.Scope = single.empty() ? TVrRestoreScope::vrrsSnapshot : TVrRestoreScope::vrrsSingleTarget;
  request.TargetStoredPath = single;
  return request;
}

std::string Diff(const std::string& a, const std::string& b) {
  TProcessResult r = RunProcess("diff", {"-r", "--no-dereference", a, b});
  return r.ExitCode == 0 ? "" : r.StdOut + r.StdErr;
}

// A key prefix with "." or ".." segments would send objects to other keys,
// or to a bucket of the segment's name: it is refused before a version is
// stored, and a stored one (a row edited since) before any request is sent.
TEST(S3Mirror, AKeyPrefixWithDotSegmentsNeverReachesTheStore) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  const std::size_t start = GS3->Server().Requests().size();
  for (const char* prefix : {"../escape", "a/../b", "a/./b"}) {
    SCOPED_TRACE(prefix);
    TVrVersionCreateResponse refused = w.Create(S3Request("1", {w.Home / "work/a.txt"}, prefix));
    EXPECT_FALSE(refused.Success);
    EXPECT_EQ(refused.ValidationErrors,
              std::vector<std::string>{"S3 key prefix must not hold \".\" or \"..\" segments: " + std::string(prefix)});
  }
  EXPECT_EQ(w.StoreEntries(), std::vector<std::string>{});
  EXPECT_TRUE(RequestsSince(start).empty());

  TVrVersionCreateResponse version = w.Create(S3Request("2", {w.Home / "work/a.txt"}, "team"));
  ASSERT_TRUE(version.Success) << version.Message;
  w.Sql("UPDATE vr_version_remote_storage SET s3_key_prefix = '../escape'");
  SafeRemoveTree(w.Store);
  const std::size_t beforeRestore = GS3->Server().Requests().size();
  TVrRestoreResponse restore = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "restored"));
  ASSERT_EQ(restore.Results.size(), 1u);
  EXPECT_EQ(restore.Results[0].Message, "S3 key prefix must not hold \".\" or \"..\" segments: ../escape");
  EXPECT_TRUE(RequestsSince(beforeRestore).empty());
  EXPECT_FALSE(PathExists(w.Home / "restored"));
}

TEST(S3Mirror, AVersionWhoseLocalCopyIsGoneComesBackFromTheBucketByteForByte) {
  TWorker w;
  MakeAwkwardTree(w.Home / "work/tree");
  File(w.Home / "work/single file.txt", "single");
  TVrVersionCreateResponse version =
      w.Create(S3Request("1", {w.Home / "work/tree", w.Home / "work/single file.txt"}, "restore"));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string folder = w.Store + "/" + version.Snapshot.StoragePath;
  ASSERT_EQ(RunProcess("rm", {"-rf", folder}).ExitCode, 0);

  TVrRestoreResponse restored = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "back"));
  ASSERT_EQ(restored.Results.size(), 2u);
  for (const auto& result : restored.Results) EXPECT_EQ(result.Message, "Restored.") << result.StoredPath;
  EXPECT_EQ(restored.RestoredCount, 2);
  EXPECT_EQ(Diff(w.Home / "work/tree", w.Home / "back/tree"), "");
  EXPECT_EQ(Diff(w.Home / "work/single file.txt", w.Home / "back/single file.txt"), "");
  // The manifest and the entry list were fetched into the store, where the
  // next restore reads them.
  EXPECT_EQ(Contents(folder),
            (std::map<std::string, std::string>{
                {".vr_snapshot_entries.txt", ReadFileBytes(folder + "/.vr_snapshot_entries.txt")},
                {".vr_snapshot_files.txt", ReadFileBytes(folder + "/.vr_snapshot_files.txt")}}));

  // One target, the manifest now local.
  const std::size_t start = GS3->Server().Requests().size();
  restored = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "again", "ITEM_002/single file.txt"));
  ASSERT_EQ(restored.Results.size(), 1u);
  EXPECT_EQ(restored.Results[0].Message, "Restored.");
  EXPECT_EQ(test::ReadTextFile(w.Home / "again/single file.txt"), "single");
  const auto requests = RequestsSince(start);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
}

TEST(S3Mirror, AManifestFromTheBucketCannotLeadOutsideTheTarget) {
  TWorker w;
  File(w.Home / "work/docs/a.txt", "a");
  TVrVersionCreateResponse version = w.Create(S3Request("1", {w.Home / "work/docs"}, "hostile"));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string name = version.Snapshot.StoragePath;
  ASSERT_EQ(RunProcess("rm", {"-rf", w.Store + "/" + name}).ExitCode, 0);
  GS3->Server().PutObject(kBucket, "hostile/" + name + "/.vr_snapshot_files.txt",
                     "item_001/docs/a.txt\nitem_001/docs/../../../escape.txt\n");

  TVrRestoreResponse restored = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "back"));
  ASSERT_EQ(restored.Results.size(), 1u);
  EXPECT_EQ(restored.Results[0].Message,
            "The file manifest of this version names a path outside its target: item_001/docs/../../../escape.txt");
  EXPECT_FALSE(PathExists(w.Home / "back/docs"));
  EXPECT_FALSE(PathExists(w.Home / "escape.txt"));
  EXPECT_FALSE(PathExists(w.Home / "back/escape.txt"));
}

// The mode of every folder below root, by its path below root.
std::map<std::string, mode_t> FolderModes(const std::string& root) {
  std::map<std::string, mode_t> modes;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (entry.is_directory() && ::stat(entry.path().c_str(), &st) == 0)
      modes[fs::relative(entry.path(), root).string()] = st.st_mode & 07777;
  }
  return modes;
}

TEST(S3Mirror, ARestoreFromTheBucketMakesFoldersAsTheStoreDoesAndAFailedOneLeavesNone) {
  TWorker w;
  File(w.Home / "work/tree/top.txt", "top");
  File(w.Home / "work/tree/sub/deeper/f.txt", "f");
  TVrVersionCreateResponse version = w.Create(S3Request("1", {w.Home / "work/tree"}, "modes"));
  ASSERT_TRUE(version.Success) << version.Message;
  ASSERT_EQ(w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "from-store")).RestoredCount, 1);
  ASSERT_EQ(RunProcess("rm", {"-rf", w.Store + "/" + version.Snapshot.StoragePath}).ExitCode, 0);

  TVrRestoreResponse restored = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "from-bucket"));
  ASSERT_EQ(restored.RestoredCount, 1) << restored.Results.at(0).Message;
  EXPECT_EQ(Diff(w.Home / "from-store", w.Home / "from-bucket"), "");
  const std::map<std::string, mode_t> modes = FolderModes(w.Home / "from-store");
  EXPECT_EQ(modes.size(), 3u);
  EXPECT_EQ(FolderModes(w.Home / "from-bucket"), modes);

  // A target whose objects cannot be fetched leaves no folder made for it.
  GS3->Server().InjectFailures("GET", "/top.txt", 500, 100);
  TVrRestoreResponse failed = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "new/deeper"));
  GS3->Server().InjectFailures("GET", "-", 500, 0);
  ASSERT_EQ(failed.FailedCount, 1);
  EXPECT_TRUE(StartsWith(failed.Results[0].Message, "S3-compatible download failed for object modes/"))
      << failed.Results[0].Message;
  EXPECT_FALSE(PathExists(w.Home / "new"));
}

// The bucket keeps what objects cannot: modes, times, folders and empty
// folders come back from it as the store would give them, in a new folder
// and in place, and names with line breaks too.
TEST(S3Mirror, ARestoreFromTheBucketKeepsModesTimesEmptyFoldersAndEveryName) {
  TWorker w;
  const std::string tree = w.Home / "work/tree";
  MakeModesTree(tree);
  File(w.Home / "work/script", "#!/bin/sh\n");
  ::chmod((w.Home / "work/script").c_str(), 0750);
  const std::map<std::string, std::string> original = Attributes(tree);
  const std::map<std::string, std::string> script = Attributes(w.Home / "work/script");
  ASSERT_EQ(RunProcess("cp", {"-a", tree, w.Home / "reference"}).ExitCode, 0);
  TVrVersionCreateResponse version = w.Create(S3Request("1", {tree, w.Home / "work/script"}, "faithful"));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string local = w.Store + "/" + version.Snapshot.StoragePath;

  struct TCase {
    const char* Name;
    std::string Root;  // "" restores in place
  };
  for (const TCase& c : {TCase{"new folder", w.Home / "back"}, TCase{"in place", ""}}) {
    SCOPED_TRACE(c.Name);
    if (c.Root.empty()) {
      ::chmod((tree + "/ro").c_str(), 0755);
      File(tree + "/ro/added.txt", "added");
      ::chmod((tree + "/private").c_str(), 0755);
      SafeRemoveTree(tree + "/empty");
      ::chmod((w.Home / "work/script").c_str(), 0644);
    }
    ASSERT_EQ(RunProcess("rm", {"-rf", local}).ExitCode, 0);
    TVrRestoreRequest request = RestoreTo(version.Snapshot.Id, c.Root);
    if (c.Root.empty()) {
      request.DestinationMode = TVrRestoreDestinationMode::vrdmOriginalLocation;
      request.ConflictPolicy = TVrRestoreConflictPolicy::vrcpOverwrite;
    }
    TVrRestoreResponse restored = w.Restore(request);
    ASSERT_EQ(restored.RestoredCount, 2) << restored.Results.at(0).Message << " " << restored.Results.at(1).Message;
    const std::string root = c.Root.empty() ? w.Home / "work" : c.Root;
    EXPECT_EQ(Attributes(root + "/tree"), original);
    EXPECT_EQ(Attributes(root + "/script"), script);
    EXPECT_EQ(Diff(w.Home / "reference", root + "/tree"), "");
  }
}

// Links have no objects: the entry list carries each with its text, and a
// restore from the bucket makes them again as links, whatever their shape
// (inside, outside, relative, absolute, dangling, a loop, to an ancestor,
// names and texts that are not UTF-8 or hold a line break), in a new folder
// and in place over a destination whose links have changed since; what they
// point to is never written.
TEST(S3Mirror, LinksComeBackFromTheBucketAsLinks) {
  TWorker w;
  const std::string tree = w.Home / "work/tree";
  File(tree + "/src/a.c", "a");
  File(w.Home / "outside.txt", "outside");
  const std::vector<std::pair<std::string, std::string>> links = {
      {"latest", "src/a.c"},        {"src/up", ".."},
      {"abs-outside", w.Home / "outside.txt"}, {"dangling", "nowhere"},
      {"loop", "loop"},             {"src/line\nbreak \xff", "odd\ntext \xfe"}};
  for (const auto& [name, text] : links) ASSERT_EQ(::symlink(text.c_str(), (tree + "/" + name).c_str()), 0) << name;
  ASSERT_EQ(RunProcess("cp", {"-a", tree, w.Home / "reference"}).ExitCode, 0);
  TVrVersionCreateResponse version = w.Create(S3Request("1", {tree}, "links"));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string local = w.Store + "/" + version.Snapshot.StoragePath;

  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "over the changed original" : "new folder");
    ASSERT_EQ(RunProcess("rm", {"-rf", local}).ExitCode, 0);
    TVrRestoreRequest request = RestoreTo(version.Snapshot.Id, inPlace ? "" : w.Home / "back");
    if (inPlace) {
      request.DestinationMode = TVrRestoreDestinationMode::vrdmOriginalLocation;
      request.ConflictPolicy = TVrRestoreConflictPolicy::vrcpOverwrite;
      ::unlink((tree + "/latest").c_str());
      ::unlink((tree + "/dangling").c_str());
      ::symlink((w.Home / "outside.txt").c_str(), (tree + "/latest").c_str());
      File(tree + "/dangling", "a file now");
      ::unlink((tree + "/src/a.c").c_str());
      ::symlink("../latest", (tree + "/src/a.c").c_str());
    }
    TVrRestoreResponse restored = w.Restore(request);
    ASSERT_EQ(restored.RestoredCount, 1) << restored.Results.at(0).Message;
    EXPECT_EQ(restored.Results.at(0).Message, "Restored.");
    EXPECT_EQ(Diff(w.Home / "reference", inPlace ? tree : w.Home / "back/tree"), "");
    EXPECT_EQ(test::ReadTextFile(w.Home / "outside.txt"), "outside");
  }
}

// A bucket copy made before versions kept links there (an entry list with
// no "l" or "t" lines, or none at all) cannot bring links back: the restore
// says so instead of a bare "Restored.".
TEST(S3Mirror, ABucketCopyMadeBeforeLinksWereKeptSaysItsLinksAreNotRestored) {
  TWorker w;
  const std::string tree = w.Home / "work/tree";
  File(tree + "/src/a.c", "a");
  ASSERT_EQ(::symlink("src/a.c", (tree + "/latest").c_str()), 0);
  TVrVersionCreateResponse version = w.Create(S3Request("1", {tree}, "older"));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string name = version.Snapshot.StoragePath;
  const std::string key = "older/" + name + "/.vr_snapshot_entries.txt";
  std::string older;
  for (const std::string& line : Split(ReadFileBytes(w.Store + "/" + name + "/.vr_snapshot_entries.txt"), '\n'))
    if (!line.empty() && line[0] != 'l' && line[0] != 't') older += line + "\n";
  std::string manifest;  // one that names no entry list
  for (const std::string& line : Split(ReadFileBytes(w.Store + "/" + name + "/.vr_snapshot_files.txt"), '\n'))
    if (!line.empty() && line != ".vr_snapshot_entries.txt") manifest += line + "\n";
  for (const bool withList : {true, false}) {
    SCOPED_TRACE(withList ? "entry list without links" : "no entry list");
    ASSERT_EQ(RunProcess("rm", {"-rf", w.Store + "/" + name}).ExitCode, 0);
    if (withList) {
      GS3->Server().PutObject(kBucket, key, older);
    } else {
      GS3->Server().PutObject(kBucket, "older/" + name + "/.vr_snapshot_files.txt", manifest);
    }
    const std::string back = w.Home / (withList ? "back1" : "back2");
    TVrRestoreResponse restored = w.Restore(RestoreTo(version.Snapshot.Id, back));
    ASSERT_EQ(restored.RestoredCount, 1) << restored.Results.at(0).Message;
    EXPECT_EQ(restored.Results.at(0).Message,
              "Restored. The bucket's copy of this version was made before versions kept links there: links the "
              "folder held then are not restored.");
    EXPECT_EQ(test::ReadTextFile(back + "/tree/src/a.c"), "a");
    EXPECT_FALSE(PathExists(back + "/tree/latest"));
  }
}

// A run killed while it asks the bucket which objects it has leaves curl's
// header file in the private temporary folder; the next run that reaches a
// bucket removes it.
TEST(S3Mirror, AKilledRunsHeaderFileGoesWithTheNextRun) {
  TWorker w;
  for (int i = 0; i < 300; ++i) File(w.Home / ("work/many/f" + std::to_string(i)), std::to_string(i));
  File(w.Home / "work/one.txt", "one");
  const std::string temp = w.Home / ("tarvon-" + std::to_string(::getuid()));
  const auto headerFiles = [&temp] {
    std::vector<std::string> names;
    if (DirectoryExists(temp))
      for (const auto& entry : fs::directory_iterator(temp))
        if (StartsWith(entry.path().filename().string(), "vr-s3-head-")) names.push_back(entry.path().filename());
    return names;
  };
  const std::string requestFile = w.Home / "killed-request.json";
  TVrHostContract::SaveVersionCreateRequestToFile(S3Request("1", {w.Home / "work/many"}, "killed"), requestFile);
  const pid_t run = test::StartProgram(
      "VorrelWorker", {"version-create", "--request", requestFile, "--response", w.Home / "killed.json", "--db", w.Db},
      w.Home.Path());
  ASSERT_TRUE(test::StopChildWhen(run, [&] { return !headerFiles().empty(); })) << "the run never asked for sizes";
  test::KillProgram(run);
  ASSERT_EQ(headerFiles().size(), 1u);

  TVrVersionCreateResponse next = w.Create(S3Request("2", {w.Home / "work/one.txt"}, "next"));
  ASSERT_TRUE(next.Success) << next.Message;
  EXPECT_EQ(headerFiles(), std::vector<std::string>{});
}

// The curl of a run killed mid-transfer ends with it, even one that could
// not go on by itself: nothing of the run is left to finish an upload or
// write a header file behind the next run's back.
TEST(S3Mirror, AKilledRunLeavesNoProcessBehind) {
  TWorker w;
  File(w.Home / "work/big/big.bin", std::string(8 << 20, 'b'));
  const std::string requestFile = w.Home / "killed-request.json";
  TVrHostContract::SaveVersionCreateRequestToFile(S3Request("1", {w.Home / "work/big"}, "killed"), requestFile);
  const pid_t run = test::StartProgram(
      "VorrelWorker", {"version-create", "--request", requestFile, "--response", w.Home / "killed.json", "--db", w.Db},
      w.Home.Path());
  // Each curl is frozen as soon as it is seen, so its transfer stays under way.
  std::set<pid_t> frozen;
  ASSERT_TRUE(test::StopChildWhen(run, [&] {
    bool stopped = false;
    for (const auto& [pid, state] : test::ChildProcesses(run, "curl")) {
      if (frozen.insert(pid).second) ::kill(pid, SIGSTOP);
      stopped = stopped || state == 'T';
    }
    return stopped;
  })) << "the run never started curl";
  test::KillProgram(run);
  std::vector<pid_t> left(frozen.begin(), frozen.end());
  test::WaitUntil([&] {
    std::erase_if(left, [](pid_t pid) { return !ProcessIsAlive(pid); });
    return left.empty();
  });
  for (pid_t curl : left) ::kill(curl, SIGKILL);
  EXPECT_EQ(left, std::vector<pid_t>{}) << "curl outlived the killed run";
}

// A manifest fetched from the bucket and kept in the store does not keep
// failing restores once the bucket's own is mended.
TEST(S3Mirror, ADamagedManifestIsFetchedAgainOnceTheBucketIsMended) {
  struct TCase {
    const char* Name;
    const char* Damage;  // lines the damaged manifest adds
    const char* Message;
  };
  for (const TCase& c : {TCase{"outside", "item_001/docs/../../../escape.txt\n",
                               "The file manifest of this version names a path outside its target: "
                               "item_001/docs/../../../escape.txt"},
                         TCase{"missing object", "item_001/docs/ghost.txt\n", "S3-compatible download failed for object "}}) {
    SCOPED_TRACE(c.Name);
    TWorker w;
    File(w.Home / "work/docs/a.txt", "a");
    TVrVersionCreateResponse version = w.Create(S3Request("1", {w.Home / "work/docs"}, "mended"));
    ASSERT_TRUE(version.Success) << version.Message;
    const std::string name = version.Snapshot.StoragePath;
    const std::string key = "mended/" + name + "/.vr_snapshot_files.txt";
    const std::string good = ReadFileBytes(w.Store + "/" + name + "/.vr_snapshot_files.txt");
    ASSERT_EQ(RunProcess("rm", {"-rf", w.Store + "/" + name}).ExitCode, 0);

    GS3->Server().PutObject(kBucket, key, good + c.Damage);
    TVrRestoreResponse damaged = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "first"));
    ASSERT_EQ(damaged.FailedCount, 1);
    EXPECT_TRUE(StartsWith(damaged.Results[0].Message, c.Message)) << damaged.Results[0].Message;

    GS3->Server().PutObject(kBucket, key, good);
    TVrRestoreResponse mended = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "second"));
    ASSERT_EQ(mended.RestoredCount, 1) << mended.Results.at(0).Message;
    EXPECT_EQ(Diff(w.Home / "work/docs", w.Home / "second/docs"), "");
    EXPECT_EQ(ReadFileBytes(w.Store + "/" + name + "/.vr_snapshot_files.txt"), good);
  }
}

// Every command line of the machine, read while a mirror and a restore run.
TEST(S3Mirror, NoKeyIsEverOnACommandLine) {
  TWorker w;
  for (int i = 0; i < 120; ++i) File(w.Home / ("work/many/f" + std::to_string(i) + ".txt"), std::to_string(i));
  std::atomic<bool> done{false};
  std::atomic<int> curlSeen{0};
  std::set<std::string> leaks;
  std::thread watcher([&] {
    while (!done) {
      DIR* proc = ::opendir("/proc");
      while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::string cmdline;
        try {
          cmdline = ReadFileBytes(std::string("/proc/") + entry->d_name + "/cmdline");
        } catch (const EError&) {
          continue;
        }
        if (cmdline.find("curl") != std::string::npos) ++curlSeen;
        if (cmdline.find(GS3->Server().SecretKey()) != std::string::npos ||
            cmdline.find(GS3->Server().AccessKey() + ":") != std::string::npos)
          leaks.insert(cmdline);
      }
      ::closedir(proc);
    }
  });
  TVrVersionCreateResponse version = w.Create(S3Request("1", {w.Home / "work/many"}, "proc"));
  if (version.Success) {
    RunProcess("rm", {"-rf", w.Store + "/" + version.Snapshot.StoragePath});
    w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "back"));
  }
  done = true;
  watcher.join();
  ASSERT_TRUE(version.Success) << version.Message;
  EXPECT_EQ(Diff(w.Home / "work/many", w.Home / "back/many"), "");
  EXPECT_GT(curlSeen.load(), 0);
  EXPECT_EQ(leaks, std::set<std::string>{});
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {
std::vector<std::string> EntryNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// An S3-mirrored version-create killed -9 at each step of its run in turn,
// then a run to its end: the store holds the recorded versions and nothing
// else, the bucket exactly their objects, and no run's journal is left.
TEST(S3Mirror, AVersionKilledAtEachStepLeavesNothingInTheStoreOrTheBucket) {
  TWorker w;
  File(w.Home / "work/a.txt", "a");
  File(w.Home / "work/d/b.txt", "b");
  const std::vector<std::string> arguments = CreateArguments(w, S3Request("1", {w.Home / "work"}, "stepped"));
  int step = 1;
  for (;; ++step) {
    const TStepRun killed = RunKilledAt(w, arguments, AtStep(step));
    if (!killed.Killed) {
      ASSERT_EQ(killed.ExitCode, 0);
      break;
    }
    SCOPED_TRACE("killed at step " + std::to_string(step) + " (" + killed.Step + ")");
    const TProcessResult next = test::RunProgram("VorrelWorker", arguments, w.Home.Path());
    ASSERT_EQ(next.ExitCode, 0) << next.StdErr;
    std::vector<std::string> recorded, keys;
    for (const std::string& line : Split(w.Sql("SELECT storage_path FROM vr_version"), '\n'))
      if (!line.empty()) recorded.push_back(line);
    for (const std::string& version : recorded)
      for (const std::string& key : ExpectedKeys("stepped/", version, w.Store + "/" + version)) keys.push_back(key);
    std::sort(recorded.begin(), recorded.end());
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> store = w.StoreEntries();
    std::sort(store.begin(), store.end());
    EXPECT_EQ(store, recorded) << "no partial folder, marker or unrecorded version in the store";
    EXPECT_EQ(GS3->Server().ListKeys(kBucket, "stepped/"), keys) << "nor an object of one in the bucket";
    EXPECT_TRUE(!DirectoryExists(w.Home / "appdata/Tarvon/run-journals") ||
                fs::is_empty(w.Home / "appdata/Tarvon/run-journals"))
        << "nor a run's journal";
    if (HasFailure()) return;
  }
  EXPECT_GE(step - 1, 9) << "the run has that many steps";
}

// A restore from the bucket killed once the version's list is fetched into
// the store, before it takes the list's name: the download is the run's,
// and the next run removes it; the store's version folder then holds the
// lists and nothing else.
TEST(S3Mirror, AListFetchedByARunKilledBeforeItTookItsNameGoesWithTheNextRun) {
  TWorker w;
  File(w.Home / "work/tree/a.txt", "a");
  TVrVersionCreateResponse version = w.Create(S3Request("1", {w.Home / "work/tree"}, "fetched"));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string folder = w.Store + "/" + version.Snapshot.StoragePath;
  ASSERT_EQ(RunProcess("rm", {"-rf", folder}).ExitCode, 0);
  TVrRestoreRequest request = RestoreTo(version.Snapshot.Id, w.Home / "back");
  TVrHostContract::SaveRestoreRequestToFile(request, w.Home / "restore.json");
  const TStepRun killed = RunKilledAt(w,
                                      {"restore-execute", "--request", w.Home / "restore.json", "--response",
                                       w.Home / "restore-response.json", "--db", w.Db},
                                      AtStep("restore: list fetched"));
  ASSERT_TRUE(killed.Killed);
  ASSERT_EQ(EntryNames(folder).size(), 1u) << "the fetched list, not yet named";

  TVrRestoreResponse restored = w.Restore(RestoreTo(version.Snapshot.Id, w.Home / "again"));
  ASSERT_EQ(restored.RestoredCount, 1) << Statuses(restored).at(0);
  EXPECT_EQ(EntryNames(folder), (std::vector<std::string>{".vr_snapshot_entries.txt", ".vr_snapshot_files.txt"}));
}

namespace {
// The way to w's home opened to the person (the bucket's test environment
// keeps its temporary folder private) until the result goes.
std::shared_ptr<void> OpenWayToHome(const TWorker& w) {
  const std::string above = ExtractFileDir(w.Home.Path());
  EXPECT_EQ(::chmod(above.c_str(), 0711), 0);
  return std::shared_ptr<void>(nullptr, [above](void*) { ::chmod(above.c_str(), 0700); });
}
}  // namespace

// Root makes an S3-mirrored version of a person's folder in a store the
// person owns. Once the version is given to the person, and before its
// files are sent, the person puts a link in it to root's secret file (or
// folder), or rewrites its manifest to name a file outside it. Nothing is
// sent at all: the run fails, naming the path in the store, and the secret
// is neither sent nor quoted. With nothing changed, the version goes up
// whole, run by root or by the person on their own folder.
TEST(S3Mirror, NothingOutsideTheVersionIsSentWhereThePersonPutALinkInIt) {
  enum class TAct { Nothing, LinkToFile, LinkToFolder, LineOutside };
  const char* const kManifest = ".vr_snapshot_files.txt";
  const struct {
    const char* Case;
    const char* Step;
    TAct Act;
    const char* At;    // in the version folder
    const char* Says;  // after the path in the store
  } rows[] = {
      {"a link at the manifest", "s3: stored", TAct::LinkToFile, kManifest, " is not a file of the version"},
      {"a link at a file, before it is looked at", "s3: stored", TAct::LinkToFile, "item_001/proj/a.txt",
       " is not a file of the version"},
      {"a link at a folder, once listed", "s3: pending uploads recorded", TAct::LinkToFolder, "item_001/proj/sub",
       " is not a folder of the version"},
      {"a link at a file, as it is sent", "s3: files seen", TAct::LinkToFile, "item_001/proj/a.txt",
       " is not a file of the version"},
      {"a manifest line outside the version", "s3: stored", TAct::LineOutside, kManifest, " names a path outside the version"},
      {"nothing changed", "s3: files seen", TAct::Nothing, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::shared_ptr<void> open = OpenWayToHome(w);
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}, {"sub/b.txt", "b"}});
    File(w.Home / "secret/s.txt", "SECRET-LINE-ONE\n");
    File(w.Home / "secret/sub/b.txt", "SECRET-LINE-TWO\n");
    ASSERT_EQ(::chmod((w.Home / "secret").c_str(), 0700), 0);
    const std::string prefix = std::string("held") + std::to_string(&row - rows);
    const std::size_t start = GS3->Server().Requests().size();
    TSteppedRun run(w, CreateArguments(w, S3Request("1", {work}, prefix)), PauseAt({row.Step}));
    std::string version;
    for (std::string step; !(step = run.Paused()).empty(); run.Resume()) {
      version = OnlyVersionFolder(w.Store);
      ASSERT_FALSE(version.empty());
      const std::string at = version + "/" + row.At;
      AsPerson([&] {
        switch (row.Act) {
          case TAct::Nothing:
            return;
          case TAct::LineOutside: {
            const std::string lines = test::ReadTextFile(at) + "../../../secret/s.txt\n";
            Check(::rename(at.c_str(), (version + "/moved").c_str()) == 0, "rename");
            test::WriteTextFile(at, lines);
            return;
          }
          case TAct::LinkToFile:
          case TAct::LinkToFolder:
            break;
        }
        // The person's own item folder in place of root's copy, with the
        // link where the row puts it.
        if (StartsWith(row.At, "item_001/")) {
          Check(::rename((version + "/item_001").c_str(), (version + "/moved").c_str()) == 0, "rename");
          test::WriteTextFile(version + "/item_001/proj/a.txt", "a");
          test::WriteTextFile(version + "/item_001/proj/sub/b.txt", "b");
          fs::remove_all(at);
        } else {
          Check(::rename(at.c_str(), (version + "/moved").c_str()) == 0, "rename");
        }
        const std::string secret = w.Home / (row.Act == TAct::LinkToFolder ? "secret/sub" : "secret/s.txt");
        Check(::symlink(secret.c_str(), at.c_str()) == 0, "symlink");
      });
    }
    const TStepRun ended = run.Finish();
    ASSERT_FALSE(version.empty()) << "the run paused at " << row.Step;
    const std::vector<std::string> puts = PutPaths(RequestsSince(start));
    if (row.Act == TAct::Nothing) {
      EXPECT_EQ(ended.ExitCode, 0) << ended.Error;
      EXPECT_EQ(puts.size(), 4u) << "two files, the entry list and the manifest";
      EXPECT_EQ(GS3->Server().ListKeys(kBucket, prefix + "/"),
                ExpectedKeys(prefix + "/", ExtractFileName(version), version));
      if (HasFailure()) return;
      // The person's own run on their own folder sends it whole as well.
      test::GiveTo(w.Home.Path(), kPerson);
      const std::vector<std::string> own = CreateArguments(w, S3Request("2", {work}, prefix + "own"));
      const TProcessResult r = test::RunProgramAs(kPerson, "VorrelWorker", own, w.Home.Path());
      EXPECT_EQ(r.ExitCode, 0) << r.StdErr;
      EXPECT_EQ(GS3->Server().ListKeys(kBucket, prefix + "own/").size(), 4u);
      continue;
    }
    EXPECT_EQ(ended.ExitCode, 1) << ended.Error;
    EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_version"), "0\n");
    EXPECT_EQ(puts, std::vector<std::string>{}) << "nothing of the version was sent";
    EXPECT_NE(ended.Error.find(version + "/" + row.At + row.Says), std::string::npos) << ended.Error;
    for (const std::string& said : {ended.Error, ended.StdErr})
      EXPECT_EQ(said.find("SECRET-LINE"), std::string::npos) << said;
    if (HasFailure()) return;
  }
}

// Root restores, from the bucket, a version whose folder in the store (a
// person's) is gone. Once the run has made the version's folder again to
// fetch its list into, the person moves it away and puts a link at its name
// to a folder of root's. The list is fetched into the folder the run holds:
// nothing is written where the link leads.
TEST(S3Mirror, AListFetchedFromTheBucketIsWrittenOnlyIntoTheFolderTheRunHolds) {
  TWorker w;
  const std::shared_ptr<void> open = OpenWayToHome(w);
  const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
  TVrVersionCreateResponse version = w.Create(S3Request("1", {work}, "fetchheld"));
  ASSERT_TRUE(version.Success) << version.Message;
  const std::string folder = w.Store + "/" + version.Snapshot.StoragePath;
  ASSERT_EQ(RunProcess("rm", {"-rf", folder}).ExitCode, 0);
  const std::string elsewhere = w.Home / "elsewhere";
  ASSERT_TRUE(ForceDirectories(elsewhere));
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);

  TVrHostContract::SaveRestoreRequestToFile(RestoreTo(version.Snapshot.Id, w.Home / "back"), w.Home / "restore.json");
  TSteppedRun run(w,
                  {"restore-execute", "--request", w.Home / "restore.json", "--response", w.Home / "restore-response.json",
                   "--db", w.Db},
                  PauseAt({"restore: list folder held"}));
  bool swapped = false;
  for (std::string step; !(step = run.Paused()).empty(); run.Resume()) {
    if (swapped) continue;
    swapped = true;
    AsPerson([&] {
      Check(::rename(folder.c_str(), (w.Store + "/moved").c_str()) == 0, "rename");
      Check(::symlink(elsewhere.c_str(), folder.c_str()) == 0, "symlink");
    });
  }
  run.Finish();
  ASSERT_TRUE(swapped) << "the run paused once it held the version's folder";
  EXPECT_EQ(Contents(elsewhere), (std::map<std::string, std::string>{})) << "the list went where the link leads";
  EXPECT_TRUE(FileExists(w.Store + "/moved/.vr_snapshot_files.txt")) << "the list is in the folder the run held";
}

// Root's S3-mirrored version run in a store the person owns writes its
// pending-upload file ".s3-pending-<pid>-<name>" there until the version is
// recorded. The person renames it away and puts a file of their own (or a
// link) at its name: before the run's end, before its failure, or before the
// next run's sweep settles a killed run's. What the person put there stays
// (named on standard error by the run that wrote the name); root's own stays
// where the person moved it. Where nothing was put there, the run's own goes.
TEST(S3Mirror, APendingUploadsFileAPersonPutAtARunsNameStays) {
  enum class TPut { Nothing, File, Link };
  const struct {
    const char* Case;
    std::string KilledAt;  // a run killed there first, the person's file put before the next ("" none)
    std::string SwapAt;    // "" none
    std::string FailAt;    // "" none
    TPut Put;
    int ExitCode;
    const char* Versions;
  } rows[] = {
      {"a file, at the run's end", "", "s3: pending uploads recorded", "", TPut::File, 0, "1\n"},
      {"a link, at the run's end", "", "s3: uploaded", "", TPut::Link, 0, "1\n"},
      {"a file, at the run's failure", "", "s3: pending uploads recorded", "s3: files seen", TPut::File, 1, "0\n"},
      {"a link, at the run's failure", "", "s3: pending uploads recorded", "s3: files seen", TPut::Link, 1, "0\n"},
      {"a file, at the sweep of a killed run", "s3: pending uploads recorded", "", "", TPut::File, 0, "1\n"},
      {"nothing put there", "", "s3: pending uploads recorded", "", TPut::Nothing, 0, "1\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TWorker w;
    const std::shared_ptr<void> open = OpenWayToHome(w);
    const std::string work = PersonsFolderStoreAndMirror(w, {{"a.txt", "a"}});
    const std::string prefix = std::string("pending") + std::to_string(&row - rows);
    const std::vector<std::string> arguments = CreateArguments(w, S3Request("1", {work}, prefix));
    // Names this store's database, endpoint and bucket, as a run's would.
    const std::string persons = w.Db + "\n" + GS3->Server().Endpoint() + "\n" + kBucket + "\n" + prefix + "/keep\n";
    std::string pending;
    const auto put = [&] {
      for (const std::string& name : w.StoreEntries())
        if (StartsWith(name, TVrHostS3MirrorStorage::kPendingPrefix) && pending.empty()) pending = w.Store + "/" + name;
      ASSERT_FALSE(pending.empty()) << "the run's pending-upload file is in the store";
      AsPerson([&] {
        if (row.Put == TPut::Nothing) return;
        Check(::rename(pending.c_str(), (w.Store + "/moved").c_str()) == 0, "rename");
        if (row.Put == TPut::Link)
          Check(::symlink("moved", pending.c_str()) == 0, "symlink");
        else
          test::WriteTextFile(pending, persons);
      });
    };
    if (!row.KilledAt.empty()) {
      ASSERT_TRUE(RunKilledAt(w, arguments, AtStep(row.KilledAt)).Killed);
      put();
      if (HasFailure()) return;
    }
    TSteppedRun run(w, arguments, [&](const char* step) {
      return step == row.FailAt ? TStepAct::Fail : step == row.SwapAt ? TStepAct::Pause : TStepAct::Go;
    });
    for (std::string step; !(step = run.Paused()).empty(); run.Resume()) put();
    const TStepRun ended = run.Finish();
    EXPECT_EQ(ended.ExitCode, row.ExitCode) << ended.Error;
    EXPECT_EQ(w.Sql("SELECT count(*) FROM vr_version"), row.Versions);
    ASSERT_FALSE(pending.empty()) << "the run paused where its pending-upload file stood";
    if (row.Put == TPut::Nothing) {
      for (const std::string& name : w.StoreEntries())
        EXPECT_FALSE(StartsWith(name, TVrHostS3MirrorStorage::kPendingPrefix)) << name;
      EXPECT_EQ(ended.StdErr.find("was left as it is"), std::string::npos) << ended.StdErr;
      if (HasFailure()) return;
      continue;
    }
    struct stat st {};
    EXPECT_EQ(::lstat(pending.c_str(), &st), 0) << "what the person put at the pending-upload file's name was removed";
    if (row.Put == TPut::Link) {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the person's link stays a link";
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode) && test::ReadTextFile(pending) == persons) << "the person's file is unchanged";
    }
    if (row.KilledAt.empty()) {
      EXPECT_NE(ended.StdErr.find(pending + " was left as it is"), std::string::npos) << ended.StdErr;
    }
    EXPECT_TRUE(FileExists(w.Store + "/moved"));
    if (HasFailure()) return;
  }
}
