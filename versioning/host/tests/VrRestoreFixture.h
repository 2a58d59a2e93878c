/*
 * Builds a worker holding one finished version whose source files have changed since, so a test
 * starts where a restore has something to undo.
 */
#pragma once
#include "VrWorkerFixture.h"

#include <string>

namespace tarvon::vrtest {

// A version of work/report.docx and work/docs (files, a sub-folder, an
// empty folder), after which the work folder changes.
struct TRestoreFixture {
  TWorker W;
  // Initialized from W.Home, so W must stay declared above it.
  std::string Work = W.Home / "work";
  TVrVersionCreateResponse Version;

  explicit TRestoreFixture(const std::string& mirrorRoot = "") {
    File(Work + "/report.docx", "report v1");
    File(Work + "/docs/a.txt", "a v1");
    File(Work + "/docs/sub/b.txt", "b v1");
    ForceDirectories(Work + "/docs/empty");
    TVrVersionCreateRequest request = Request("1", {Work + "/report.docx", Work + "/docs"});
    // With an empty mirrorRoot the storage settings stay as Request made them.
    if (!mirrorRoot.empty()) {
      request.StoragePolicy = TVrStoragePolicy::vrspLocalMirror;
      request.RemoteBackendKind = TVrRemoteBackendKind::vrbkFilesystem;
      request.RemoteMirrorRoot = mirrorRoot;
    }
    Version = W.Create(request);
    // A constructor cannot use gtest's ASSERT macros, so a failure throws; past this line
    // Stored(0) and Stored(1) are in range.
    if (!Version.Success || Version.Targets.size() != 2) throw EError("fixture version: " + Version.Message);
    ChangeWork();
  }

  // Leaves docs/sub/b.txt and docs/empty as versioned, so a restore meets changed, added and
  // untouched entries.
  void ChangeWork() {
    File(Work + "/report.docx", "report v2");
    File(Work + "/docs/a.txt", "a v2");
    File(Work + "/docs/added.txt", "added after the version");
  }
  std::string VersionFolder() const { return W.Store + "/" + Version.Snapshot.StoragePath; }
  std::string Stored(std::size_t target) const { return VersionFolder() + "/" + Version.Targets[target].StoredPath; }

  TVrRestoreResponse Restore(TVrRestoreConflictPolicy policy, const std::string& alternateRoot = "",
                             const std::string& singleTarget = "") {
    return W.Restore(RestoreRequest(Version.Snapshot.Id, policy, alternateRoot, singleTarget));
  }
};


}  // namespace tarvon::vrtest
