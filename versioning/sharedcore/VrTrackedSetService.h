#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VrDomainTypes.h"
#include "base/EditMerge.h"
#include "VrRepoIntf.h"
#include "VrTrackedSetTypes.h"

namespace tarvon::vr {

// The fields of a tracked set an editor saves, by the names a person knows
// them by; the description is free text (base/EditMerge).
const TEditedMembers& VrTrackedSetEditedMembers();

// The rules of tracked sets: validation before a save, the list, load, save,
// delete and automatic-versioning commands, and the version request built
// from a stored set (for "tracked-set-version-create" and the runtime).
// Refusals are responses with Success false and their messages; database
// errors propagate. Responses never carry a key.
class TVrTrackedSetService {
public:
  // credentials may be null: a set that uses a credential profile then fails
  // validation with "Credential profile support is unavailable.".
  TVrTrackedSetService(std::shared_ptr<IVrTrackedSetRepository> repository,
                       std::shared_ptr<IVrCredentialProfileRepository> credentials);

  TVrTrackedSetListResponse ListTrackedSets(const TVrTrackedSetListRequest& request);
  TVrTrackedSetResponse LoadTrackedSet(const TVrTrackedSetLoadRequest& request);
  TVrTrackedSetResponse SaveTrackedSet(const TVrTrackedSetSaveRequest& request);
  TVrTrackedSetResponse DeleteTrackedSet(const TVrTrackedSetDeleteRequest& request);
  TVrTrackedSetResponse SetTrackedSetAutoVersion(const TVrTrackedSetAutoVersionRequest& request);
  // The version request of a stored, active, valid set with its keys in
  // clear (the profile's when it has one); nothing, with messages in errors,
  // otherwise. Any message means failure.
  std::optional<TVrVersionCreateRequest> BuildSnapshotRequest(const TVrTrackedSetVersionRequest& request,
                                                              std::vector<std::string>& errors);
  // Appends the set's validation messages in their fixed order; fills each
  // member's NormalizedPath and SourceKind on the way.
  void ValidateTrackedSet(TVrTrackedSet& set, std::vector<std::string>& errors) const;

private:
  std::shared_ptr<IVrTrackedSetRepository> FRepository;
  std::shared_ptr<IVrCredentialProfileRepository> FCredentialRepository;
};

}  // namespace tarvon::vr
