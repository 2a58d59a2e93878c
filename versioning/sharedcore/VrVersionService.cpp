/*
 * Turns a version request into a recorded version: validate, resolve the targets, settle the
 * history, copy the files, record the result. Until the history is settled, a refusal is a
 * response carrying messages; after that a failure surfaces only as an exception. The path
 * returned by StoreSnapshot ties storage and repository together: it goes into the record, and the
 * storage is then told to keep it or to discard it.
 */
#include "VrVersionService.h"

#include "VrPathUtils.h"
#include "base/FileIo.h"
#include "base/RunSteps.h"
#include "VrServiceRules.h"
#include "base/Strings.h"

namespace tarvon::vr {

namespace {
const char* const kValidationFailed = "Version request failed validation.";

}  // namespace

TVrVersionService::TVrVersionService(std::shared_ptr<IVrVersionRepository> repository,
                                     std::shared_ptr<IVrVersionStorage> storage)
    : FRepository(std::move(repository)), FStorage(std::move(storage)) {}

// Appends without clearing and does not stop at the first problem, so one answer can list several.
// Mirror fields are looked at only under the local-mirror policy; a plain local request may carry
// a blank or relative mirror root and still pass.
void TVrVersionService::ValidateRequest(const TVrVersionCreateRequest& request, std::vector<std::string>& errors) {
  if (VrIsBlank(request.BranchName)) errors.push_back("Branch is required.");
  if (VrIsBlank(request.VersionNumber)) errors.push_back("Version number is required.");
  if (request.StoragePolicy == TVrStoragePolicy::vrspLocalMirror) {
    switch (request.RemoteBackendKind) {
      case TVrRemoteBackendKind::vrbkFilesystem:
        if (VrIsBlank(request.RemoteMirrorRoot))
          errors.push_back("Remote mirror root is required for filesystem mirror storage.");
        else if (!VrIsAbsoluteRoot(request.RemoteMirrorRoot))
          errors.push_back("Remote mirror root must be an absolute path: " + Trim(request.RemoteMirrorRoot));
        break;
      case TVrRemoteBackendKind::vrbkS3Compatible:
        if (VrIsBlank(request.S3Endpoint)) errors.push_back("S3 endpoint is required for S3-compatible mirror storage.");
        if (VrIsBlank(request.S3Bucket)) errors.push_back("S3 bucket is required for S3-compatible mirror storage.");
        if (VrIsBlank(request.S3Region)) errors.push_back("S3 region is required for S3-compatible mirror storage.");
        VrCheckS3Place(request.S3Bucket, request.S3KeyPrefix, errors);
        if (VrIsBlank(request.S3AccessKey))
          errors.push_back("S3 access key is required for S3-compatible mirror storage.");
        if (VrIsBlank(request.S3SecretKey))
          errors.push_back("S3 secret key is required for S3-compatible mirror storage.");
        break;
      case TVrRemoteBackendKind::vrbkNone:
        errors.push_back("A remote backend kind is required for local mirror storage.");
        break;
    }
  }
  if (request.Targets.empty()) errors.push_back("At least one file or folder must be selected.");
}

TVrVersionCreateResponse TVrVersionService::CreateSnapshot(const TVrVersionCreateRequest& request) {
  TVrVersionCreateResponse response;
  ValidateRequest(request, response.ValidationErrors);
  // PrepareTargets adds to the same list, so field problems and path problems come back together.
  // The separate test for no targets stops a request that produced neither a target nor a message.
  std::vector<TVrVersionTargetInfo> targets = TVrPathUtils::PrepareTargets(request.Targets, response.ValidationErrors);
  if (!response.ValidationErrors.empty() || targets.empty()) {
    response.Message = kValidationFailed;
    return response;
  }

  TVrHistoryInfo history;
  // Ids count from 1, and a tracked set wins over a history id: with TrackedSetId 4 and HistoryId
  // 9, the 9 is ignored. With neither, the key built from the targets picks the history.
  if (request.TrackedSetId >= 1) {
    std::string name = TVrPathUtils::BuildVersionSetDisplayName(targets, request.HistoryName);
    // An absent result becomes a default history, so all the branches are judged by the one id
    // check below.
    history = FRepository->EnsureTrackedSetVersionSet(request.TrackedSetId, name).value_or(TVrHistoryInfo{});
  } else if (request.HistoryId >= 1) {
    history = FRepository->LoadVersionSetById(request.HistoryId);
  } else {
    history = FRepository->EnsureVersionSet(TVrPathUtils::BuildVersionHistoryKey(targets),
                                            TVrPathUtils::BuildVersionSetDisplayName(targets, request.HistoryName));
  }
  if (history.Id < 1) {
    response.Message = kValidationFailed;
    response.ValidationErrors.push_back("Version set was not found.");
    return response;
  }

  // Must come before StoreSnapshot, so that the copy runs under this request's choice.
  FStorage->ConfigureCaptureRules(request.RespectGitIgnore);
  TVrNewSnapshot snapshot;
  snapshot.StoragePath = FStorage->StoreSnapshot(targets);
  snapshot.StorageKind = FStorage->GetStorageKind();
  snapshot.HistoryId = history.Id;
  snapshot.BranchName = Trim(request.BranchName);
  snapshot.VersionNumber = Trim(request.VersionNumber);
  snapshot.LabelText = Trim(request.LabelText);
  snapshot.DescriptionText = Trim(request.DescriptionText);
  snapshot.Targets = targets;
  snapshot.TrackedSetId = request.TrackedSetId;
  snapshot.RemoteBackendKind = request.RemoteBackendKind;
  // A relative mirror root would only be found again from the same working folder.
  snapshot.RemoteMirrorRoot = Trim(request.RemoteMirrorRoot);
  // ValidateRequest demands an absolute root only for a filesystem mirror, so a relative one can
  // still arrive here with other settings. An empty root skips the expansion and is recorded as
  // empty.
  if (!snapshot.RemoteMirrorRoot.empty()) snapshot.RemoteMirrorRoot = ExpandFileName(snapshot.RemoteMirrorRoot);
  snapshot.S3Endpoint = Trim(request.S3Endpoint);
  snapshot.S3Bucket = Trim(request.S3Bucket);
  snapshot.S3Region = Trim(request.S3Region);
  snapshot.S3AccessKey = Trim(request.S3AccessKey);
  snapshot.S3SecretKey = Trim(request.S3SecretKey);
  snapshot.S3KeyPrefix = Trim(request.S3KeyPrefix);
  TVrVersionInfo version;
  // The try starts only once StoragePath is known, since a failed copy returns no path to discard.
  // The step call is inside it, so an exception from there removes the folder too.
  try {
    RunStep("version: recording");
    version = FRepository->CreateSnapshot(snapshot);
  } catch (...) {
    FStorage->DiscardSnapshot(snapshot.StoragePath);
    throw;
  }
  // Outside the try on purpose: the record now exists, and discarding the folder here would leave
  // a version without its files.
  RunStep("version: recorded");
  FStorage->SnapshotRecorded(snapshot.StoragePath);

  response.Success = true;
  // The count has to be read before targets is moved into the response below.
  response.Message = "Created version " + version.VersionNumber + " on branch " + version.BranchName + " for " +
                     std::to_string(targets.size()) + " target(s).";
  response.VersionSet = history;
  response.Snapshot = version;
  response.Targets = std::move(targets);
  return response;
}

}  // namespace tarvon::vr
