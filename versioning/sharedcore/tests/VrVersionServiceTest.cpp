/*
 * Drives the version service against fakes of its repository and storage, checking which requests
 * are refused, which calls are made and what reaches the record. The fakes log calls as short
 * strings, so a test compares a whole list at once. A request that passes validation has its
 * history settled first, then its files stored, then its version recorded; a failure at the last
 * step discards the stored folder. Targets are real paths in a temporary directory, because the
 * service checks that they exist.
 */
#include "versioning/sharedcore/VrVersionService.h"

#include "base/Errors.h"
#include "base/testsupport/TestSupport.h"
#include "versioning/sharedcore/VrPathUtils.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;

namespace {

// Records what the service asks of the database.
class TFakeRepository : public IVrVersionRepository {
public:
  std::vector<std::string> Calls;
  // Makes CreateSnapshot throw after the call is logged but before Recorded is filled, like a
  // database that fails once the files are stored.
  bool FailCreate = false;
  TVrNewSnapshot Recorded;

  // The three ways to a history answer with different ids, 7 here, 8 for a tracked set and 3 for a
  // load, so a result shows which way was taken.
  TVrHistoryInfo EnsureVersionSet(const std::string& key, const std::string& name) override {
    Calls.push_back("ensure " + key + " " + name);
    return {7, key, name, "c", "u"};
  }
  std::optional<TVrHistoryInfo> EnsureTrackedSetVersionSet(std::int64_t id, const std::string& name) override {
    Calls.push_back("ensure-set " + std::to_string(id) + " " + name);
    return TVrHistoryInfo{8, "tracked-set-" + std::to_string(id), name, "c", "u"};
  }
  TVrHistoryInfo LoadVersionSetById(std::int64_t id) override {
    Calls.push_back("load " + std::to_string(id));
    // Only id 3 exists; another id gets a default-built info, which the service must report as a
    // missing version set.
    return id == 3 ? TVrHistoryInfo{3, "k", "n", "c", "u"} : TVrHistoryInfo{};
  }
  TVrVersionInfo CreateSnapshot(const TVrNewSnapshot& snapshot) override {
    Calls.push_back("create " + snapshot.StorageKind + " " + snapshot.StoragePath);
    if (FailCreate) throw EError("disk I/O error");
    Recorded = snapshot;
    TVrVersionInfo version;
    version.Id = 11;
    version.HistoryId = snapshot.HistoryId;
    version.BranchName = snapshot.BranchName;
    version.VersionNumber = snapshot.VersionNumber;
    return version;
  }
};

class TFakeStorage : public IVrVersionStorage {
public:
  std::vector<std::string> Calls;
  void ConfigureCaptureRules(bool respect) override { Calls.push_back(respect ? "rules on" : "rules off"); }
  std::string GetStorageKind() const override { return "local"; }
  std::string StoreSnapshot(std::vector<TVrVersionTargetInfo>& targets) override {
    // Writes into the caller's vector, counting from 1: the target at index 1 gets "item_2". The
    // service has to pass these paths on in its response.
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i].StoredPath = "item_" + std::to_string(i + 1);
    Calls.push_back("store " + std::to_string(targets.size()));
    return "V1";
  }
  void DiscardSnapshot(const std::string& name) noexcept override { Calls.push_back("discard " + name); }
};

struct TFixture {
  // Declared first and so destroyed last: the files outlive the service and the fakes.
  test::TTempDir Dir;
  std::shared_ptr<TFakeRepository> Repository = std::make_shared<TFakeRepository>();
  std::shared_ptr<TFakeStorage> Storage = std::make_shared<TFakeStorage>();
  TVrVersionService Service{Repository, Storage};
  TVrVersionCreateRequest Request;
  TFixture() {
    test::WriteTextFile(Dir / "a.txt", "a");
    // The spaces are deliberate: the service must trim both values, so that "main" and "2024.1"
    // appear in the record and the message.
    Request.BranchName = " main ";
    Request.VersionNumber = " 2024.1 ";
    // A file and the folder that holds it, two targets in all; the history name built from them is
    // "a.txt +1 more".
    Request.Targets = {Dir / "a.txt", Dir.Path()};
  }
};

}  // namespace

TEST(VrVersionService, ValidationMessagesComeInTheirOrderAndNothingIsTouched) {
  struct TCase {
    // Edits a request that is valid as the fixture builds it, so the errors come from this change
    // alone.
    std::function<void(TVrVersionCreateRequest&)> Change;
    std::vector<std::string> Errors;
  };
  const std::vector<TCase> cases = {
      {[](TVrVersionCreateRequest& r) { r.BranchName = " "; r.VersionNumber = ""; },
       {"Branch is required.", "Version number is required."}},
      {[](TVrVersionCreateRequest& r) {
         // The backend kind keeps its default here, and the expected message shows that default is
         // the filesystem mirror.
         r.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
         r.RemoteMirrorRoot = "  ";
       },
       {"Remote mirror root is required for filesystem mirror storage."}},
      {[](TVrVersionCreateRequest& r) {
         r.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
         r.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;
         r.S3Endpoint = "https://s3";
         r.S3Bucket = "b";
         r.S3Region = "r";
         r.S3AccessKey = "AK";
         // The one S3 field left unusable, so exactly one error is due; a value of spaces counts
         // as empty.
         r.S3SecretKey = "  ";
       },
       {"S3 secret key is required for S3-compatible mirror storage."}},
      {[](TVrVersionCreateRequest& r) {
         r.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
         r.RemoteBackendKind = TVrRemoteBackendKind::vrbkNone;
       },
       {"A remote backend kind is required for local mirror storage."}},
      {[](TVrVersionCreateRequest& r) {
         r.RemoteBackendKind = TVrRemoteBackendKind::vrbkS3Compatible;  // policy local: mirror fields unchecked
         r.Targets = {};
       },
       {"At least one file or folder must be selected."}},
      {[](TVrVersionCreateRequest& r) { r.Targets.push_back("/no/such/file"); }, {"Path not found: /no/such/file"}},
  };
  for (const TCase& c : cases) {
    TFixture f;
    c.Change(f.Request);
    TVrVersionCreateResponse response = f.Service.CreateSnapshot(f.Request);
    EXPECT_FALSE(response.Success);
    EXPECT_EQ(response.Message, "Version request failed validation.");
    EXPECT_EQ(response.ValidationErrors, c.Errors);
    // Refusal comes before any side effect: not even the capture rules are set.
    EXPECT_TRUE(f.Repository->Calls.empty());
    EXPECT_TRUE(f.Storage->Calls.empty());
  }
}

TEST(VrVersionService, AVersionOfLoosePathsLandsInTheHistoryOfItsKey) {
  TFixture f;
  f.Request.RespectGitIgnore = true;
  f.Request.LabelText = " label ";
  f.Request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
  f.Request.RemoteMirrorRoot = " /mirror ";
  TVrVersionCreateResponse response = f.Service.CreateSnapshot(f.Request);
  ASSERT_TRUE(response.Success) << response.Message;
  EXPECT_EQ(response.Message, "Created version 2024.1 on branch main for 2 target(s).");

  std::vector<std::string> errors;
  // The key is worked out with the path helpers because the temporary directory, and so the
  // targets' full paths, are not known beforehand.
  auto targets = TVrPathUtils::PrepareTargets(f.Request.Targets, errors);
  const std::string key = TVrPathUtils::BuildVersionHistoryKey(targets);
  // "create local V1" contains the name that storing returned, so although the two fakes keep
  // separate logs, this entry proves the files were stored before the version was recorded.
  EXPECT_EQ(f.Repository->Calls,
            (std::vector<std::string>{"ensure " + key + " a.txt +1 more", "create local V1"}));
  EXPECT_EQ(f.Storage->Calls, (std::vector<std::string>{"rules on", "store 2"}));
  EXPECT_EQ(f.Repository->Recorded.BranchName, "main");
  EXPECT_EQ(f.Repository->Recorded.LabelText, "label");
  EXPECT_EQ(f.Repository->Recorded.RemoteMirrorRoot, "/mirror");
  // The request did not name a backend, so this checks that the default reaches the record.
  EXPECT_EQ(f.Repository->Recorded.RemoteBackendKind, TVrRemoteBackendKind::vrbkFilesystem);
  EXPECT_EQ(response.VersionSet.Id, 7);
  EXPECT_EQ(response.Snapshot.Id, 11);
  ASSERT_EQ(response.Targets.size(), 2u);
  EXPECT_EQ(response.Targets[1].StoredPath, "item_2");
}

TEST(VrVersionService, TrackedSetAndHistoryIdChooseTheHistory) {
  TFixture f;
  f.Request.TrackedSetId = 5;
  // With both ids set the tracked set has priority: the first repository call is "ensure-set 5",
  // not "load 3".
  f.Request.HistoryId = 3;
  ASSERT_TRUE(f.Service.CreateSnapshot(f.Request).Success);
  EXPECT_EQ(f.Repository->Calls.front(), "ensure-set 5 a.txt +1 more");

  TFixture g;
  g.Request.HistoryId = 4;
  // The missing history only shows up in a repository lookup, yet it is reported like a validation
  // error, as a response and not an exception.
  TVrVersionCreateResponse missing = g.Service.CreateSnapshot(g.Request);
  EXPECT_FALSE(missing.Success);
  EXPECT_EQ(missing.Message, "Version request failed validation.");
  EXPECT_EQ(missing.ValidationErrors, std::vector<std::string>{"Version set was not found."});
  EXPECT_TRUE(g.Storage->Calls.empty()) << "nothing is copied for a history that does not exist";
}

TEST(VrVersionService, AStoredFolderThatCannotBeRecordedIsRemovedAgain) {
  TFixture f;
  f.Repository->FailCreate = true;
  // A database error is not turned into a response; it reaches the caller.
  EXPECT_THROW(f.Service.CreateSnapshot(f.Request), EError);
  // Without a record nothing would point to the folder, so V1 must be discarded by the name
  // storing returned. The rules are off because the request leaves RespectGitIgnore at its
  // default.
  EXPECT_EQ(f.Storage->Calls, (std::vector<std::string>{"rules off", "store 2", "discard V1"}));
}
