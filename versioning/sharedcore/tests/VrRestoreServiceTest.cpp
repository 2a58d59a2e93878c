/*
 * Checks how the restore service validates a request, hands it to its executor and words the
 * answer, with no database or files involved. A fixture gives the service a fake repository that
 * holds one manifest and a fake executor that replays scripted statuses. Both fakes record their
 * calls, so a test can tell a request refused early from one that went through. Tests set up the
 * fakes through the fixture's pointers before they call the service.
 */
#include "versioning/sharedcore/VrRestoreService.h"

#include <gtest/gtest.h>

using namespace tarvon::vr;

namespace {

// Knows a single version: an id other than the manifest's own gets a default-built manifest, which
// the service has to recognise as a missing snapshot.
struct TFakeRestoreRepository : IVrRestoreRepository {
  TVrVersionRestoreManifest Manifest;
  // Ids asked for, in order; empty means the service refused before any lookup.
  std::vector<std::int64_t> Loaded;
  TVrVersionRestoreManifest LoadRestoreManifest(std::int64_t versionId) override {
    Loaded.push_back(versionId);
    return versionId == Manifest.Snapshot.Id ? Manifest : TVrVersionRestoreManifest{};
  }
};

// Reports the given statuses, one result per selected target.
struct TFakeExecutor : IVrRestoreExecutor {
  std::vector<TVrRestoreTargetStatus> Statuses;
  int Calls = 0;
  void ExecuteRestore(const TVrRestoreRequest&, const TVrVersionRestoreManifest&,
                      TVrRestoreResponse& response) override {
    ++Calls;
    // Each status adds a result and raises the matching counter, so skipped, restored, skipped
    // gives three results, RestoredCount 1 and SkippedCount 2. The number of results follows
    // Statuses, not the manifest's targets.
    for (TVrRestoreTargetStatus status : Statuses) {
      TVrRestoreTargetResult& result = response.Results.emplace_back();
      result.Status = status;
      if (status == TVrRestoreTargetStatus::vrtsRestored) ++response.RestoredCount;
      if (status == TVrRestoreTargetStatus::vrtsSkipped) ++response.SkippedCount;
      if (status == TVrRestoreTargetStatus::vrtsFailed) ++response.FailedCount;
    }
  }
};

struct TServiceFixture {
  std::shared_ptr<TFakeRestoreRepository> Repository = std::make_shared<TFakeRestoreRepository>();
  std::shared_ptr<TFakeExecutor> Executor = std::make_shared<TFakeExecutor>();
  // Must stay below the two pointers: members are built in declaration order, and the service
  // takes both.
  TVrRestoreService Service{Repository, Executor};

  TServiceFixture() {
    // The cases rely on these values: 7 is the one id that exists, and single-target requests are
    // matched against the two stored paths.
    Repository->Manifest.Snapshot.Id = 7;
    Repository->Manifest.Targets.resize(2);
    Repository->Manifest.Targets[0].StoredPath = "item_001/report.docx";
    Repository->Manifest.Targets[1].StoredPath = "item_002/Docs";
  }
};

TVrRestoreRequest Request(std::int64_t id, TVrRestoreScope scope, const std::string& stored,
                          TVrRestoreDestinationMode mode, const std::string& root) {
  TVrRestoreRequest request;
  request.SnapshotId = id;
  request.Scope = scope;
  request.TargetStoredPath = stored;
  request.DestinationMode = mode;
  request.AlternateDestinationRoot = root;
  return request;
}

}  // namespace

TEST(RestoreService, RefusedRequestsRestoreNothingAndSayWhy) {
  using S = TVrRestoreScope;
  using M = TVrRestoreDestinationMode;
  // EmptyVersion drops the manifest's targets but keeps id 7, so the snapshot exists with nothing
  // in it. Errors is compared whole, so both wording and order count.
  struct TCase {
    TVrRestoreRequest Request;
    bool EmptyVersion;
    std::vector<std::string> Errors;
  };
  // Errors add up where the checks are independent: "item_003/x" without a root reports the target
  // first, then the destination. An unknown snapshot ends the checks sooner: id 8 has an empty
  // root too, yet only the snapshot is reported. Roots are trimmed, so two spaces count as missing
  // and " ~/x " is quoted as "~/x"; a tilde does not make a path absolute.
  const std::vector<TCase> cases = {
      {Request(0, S::vrrsSnapshot, "", M::vrdmOriginalLocation, ""), false,
       {"A valid snapshot id is required.", "Snapshot was not found."}},
      {Request(-3, S::vrrsSnapshot, "", M::vrdmAlternateLocation, ""), false,
       {"A valid snapshot id is required.", "Snapshot was not found."}},
      {Request(8, S::vrrsSnapshot, "", M::vrdmAlternateLocation, ""), false, {"Snapshot was not found."}},
      {Request(7, S::vrrsSnapshot, "", M::vrdmAlternateLocation, "  "), false,
       {"Alternate destination root is required."}},
      {Request(7, S::vrrsSingleTarget, " ", M::vrdmOriginalLocation, ""), false,
       {"A target stored path is required for single-target restore."}},
      {Request(7, S::vrrsSingleTarget, "item_003/x", M::vrdmAlternateLocation, ""), false,
       {"Selected target was not found in the snapshot.", "Alternate destination root is required."}},
      {Request(7, S::vrrsSnapshot, "", M::vrdmOriginalLocation, ""), true, {"Snapshot has no captured targets."}},
      {Request(7, S::vrrsSnapshot, "", M::vrdmAlternateLocation, "my-restore"), false,
       {"Alternate destination root must be an absolute path: my-restore"}},
      {Request(7, S::vrrsSnapshot, "", M::vrdmAlternateLocation, " ~/x "), false,
       {"Alternate destination root must be an absolute path: ~/x"}},
      {Request(7, S::vrrsSnapshot, "", M::vrdmAlternateLocation, "../x"), false,
       {"Alternate destination root must be an absolute path: ../x"}},
  };
  for (const TCase& c : cases) {
    // A fresh fixture for each case starts the call records at zero and keeps cleared targets from
    // reaching the next case.
    TServiceFixture f;
    if (c.EmptyVersion) f.Repository->Manifest.Targets.clear();
    TVrRestoreResponse response = f.Service.ExecuteRestore(c.Request);
    SCOPED_TRACE(c.Request.SnapshotId);
    EXPECT_FALSE(response.Success);
    EXPECT_EQ(response.Message, "Restore request failed validation.");
    EXPECT_EQ(response.ValidationErrors, c.Errors);
    EXPECT_EQ(f.Executor->Calls, 0);
    // Comparing two booleans tests both directions: ids 0 and -3 must leave Loaded empty, while 7
    // and 8 must have been looked up.
    EXPECT_EQ(f.Repository->Loaded.empty(), c.Request.SnapshotId < 1) << "no lookup for an id below 1";
  }
}

TEST(RestoreService, OneTargetIsFoundWhateverTheCaseOfItsStoredPath) {
  TServiceFixture f;
  f.Executor->Statuses = {TVrRestoreTargetStatus::vrtsRestored};
  // The manifest holds "item_002/Docs"; both parts differ in case here, so an exact comparison
  // would refuse the request and the executor would not run.
  TVrRestoreResponse response = f.Service.ExecuteRestore(
      Request(7, TVrRestoreScope::vrrsSingleTarget, "ITEM_002/docs", TVrRestoreDestinationMode::vrdmOriginalLocation, ""));
  EXPECT_TRUE(response.Success);
  EXPECT_TRUE(response.ValidationErrors.empty());
  EXPECT_EQ(f.Executor->Calls, 1);
}

TEST(RestoreService, TheMessageCountsWhatTheExecutorReported) {
  using St = TVrRestoreTargetStatus;
  struct TCase {
    std::vector<St> Statuses;
    bool Success;
    std::string Message;
  };
  // One failure is enough to clear Success and switch to the wording with a third count, even
  // beside two restored targets. No results at all still counts as success.
  const std::vector<TCase> cases = {
      {{St::vrtsRestored, St::vrtsRestored}, true, "Restore completed: 2 restored, 0 skipped."},
      {{St::vrtsSkipped, St::vrtsRestored, St::vrtsSkipped}, true, "Restore completed: 1 restored, 2 skipped."},
      {{St::vrtsRestored, St::vrtsFailed, St::vrtsRestored}, false,
       "Restore completed with failures: 2 restored, 0 skipped, 1 failed."},
      {{}, true, "Restore completed: 0 restored, 0 skipped."},
  };
  for (const TCase& c : cases) {
    TServiceFixture f;
    f.Executor->Statuses = c.Statuses;
    // The root has to be absolute to pass validation; nothing is written there, as the fake only
    // fills the response.
    TVrRestoreResponse response = f.Service.ExecuteRestore(
        Request(7, TVrRestoreScope::vrrsSnapshot, "", TVrRestoreDestinationMode::vrdmAlternateLocation, "/r"));
    EXPECT_EQ(response.Success, c.Success);
    EXPECT_EQ(response.Message, c.Message);
    EXPECT_EQ(response.Results.size(), c.Statuses.size());
  }
}
