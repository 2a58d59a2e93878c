#pragma once
#include <memory>
#include <string>
#include <vector>

#include "VrCredentialProfileTypes.h"
#include "base/EditMerge.h"
#include "VrProviderHealthTypes.h"
#include "VrRepoIntf.h"

namespace tarvon::vr {

// The fields of a credential profile an editor saves, by the names a person
// knows them by; the notes are free text (base/EditMerge).
const TEditedMembers& VrCredentialProfileEditedMembers();

// The rules of credential profiles (named S3 keys, stored protected or read
// from environment variables): the list, load, save, delete and health
// commands. Refusals are responses with Success false and their messages;
// database errors propagate. Responses never carry a key.
class TVrCredentialProfileService {
public:
  explicit TVrCredentialProfileService(std::shared_ptr<IVrCredentialProfileRepository> repository);

  TVrCredentialProfileListResponse ListCredentialProfiles(const TVrCredentialProfileListRequest& request);
  TVrCredentialProfileResponse LoadCredentialProfile(const TVrCredentialProfileLoadRequest& request);
  TVrCredentialProfileResponse SaveCredentialProfile(const TVrCredentialProfileSaveRequest& request);
  TVrCredentialProfileResponse DeleteCredentialProfile(const TVrCredentialProfileDeleteRequest& request);
  TVrCredentialProfileHealthResponse CheckCredentialProfileHealth(const TVrCredentialProfileHealthRequest& request);
  static void ValidateCredentialProfile(const TVrCredentialProfile& profile, std::vector<std::string>& errors);

private:
  std::shared_ptr<IVrCredentialProfileRepository> FRepository;
};

}  // namespace tarvon::vr
