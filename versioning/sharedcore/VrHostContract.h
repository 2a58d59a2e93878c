#pragma once
#include <string>

#include "base/Errors.h"
#include "base/Json.h"
#include "VrCredentialProfileTypes.h"
#include "VrDomainTypes.h"
#include "VrHistoryTypes.h"
#include "VrIntegrationTypes.h"
#include "VrProviderHealthTypes.h"
#include "VrRestoreTypes.h"
#include "VrRuntimeEventTypes.h"
#include "VrRuntimeTypes.h"
#include "VrStorageTypes.h"
#include "VrTrackedSetTypes.h"

namespace tarvon::vr {

// The request and response files between VorrelWorker and its clients
// (VorrelDesk, Tarvon3): the only coupling between the programs.
//
// Writers: one JSON object, members in the contract's fixed order, two-space
// indentation, UTF-8, LF line ends; the file is replaced atomically with mode
// 0600 (requests may carry keys in clear). A write failure throws EError.
//
// Local paths (and lists of them) carry their exact bytes beside the text
// when they are not UTF-8: the "<member>Bytes" sibling of base/JsonPaths.h
// ("targetsBytes", "normalizedPathBytes", ...), which readers prefer.
//
// Readers accept any valid JSON object (a UTF-8 byte-order mark and CR LF
// included). Member names match exactly, letter case included. A text that
// is absent, null or of another JSON kind takes the reader's default, as does
// an absent or null number or flag; a number or flag of another JSON kind or
// outside its field's range (2147483648 for a 32-bit field, 1e300, "5")
// throws EVrMemberValue, which the worker answers as a refused request;
// unknown members are ignored. Nested objects and arrays are optional unless stated:
// an absent object stays as constructed and an absent list empty; present
// (null included) they must be of their kind, as must array elements. A file
// that cannot be read, is not JSON, is not an object, or breaks one of these
// kinds throws EError and returns nothing. Validation of values is left to
// the services.
//
// The member names keep the contract's older words: a history is a version
// set ("versionSet", "versionSets") and a version a snapshot ("snapshot",
// "snapshotId"). The worker-side operations carry those words; the client-side
// names that speak of histories and versions forward to them.
// A member whose value its field cannot hold: a number or flag of another
// JSON kind, or a number outside its field's range. A request that means
// another value than the reader's default must not be carried out as if it
// had asked for the default.
class EVrMemberValue : public EError {
public:
  using EError::EError;
};

class TVrHostContract {
public:
  TVrHostContract() = delete;

  // Objects that travel both ways. Readers fill every scalar field (from the
  // file or the default) and replace the members list.
  static Json CreateTrackedSetJson(const TVrTrackedSet& set);
  static void ReadTrackedSetJson(const Json& object, TVrTrackedSet& set);
  static Json CreateTrackedSetMemberJson(const TVrTrackedSetMember& member);
  static void ReadTrackedSetMemberJson(const Json& object, TVrTrackedSetMember& member);
  static Json CreateCredentialProfileJson(const TVrCredentialProfile& profile);
  static void ReadCredentialProfileJson(const Json& object, TVrCredentialProfile& profile);

  // Objects only responses carry.
  static Json CreateTargetJson(const TVrVersionTargetInfo& target);
  static void ReadTargetJson(const Json& object, TVrVersionTargetInfo& target);
  static Json CreateVersionSetJson(const TVrHistoryInfo& history);
  static void ReadVersionSetJson(const Json& object, TVrHistoryInfo& history);
  static Json CreateVersionSetHistoryJson(const TVrHistoryListItem& history);
  static void ReadVersionSetHistoryJson(const Json& object, TVrHistoryListItem& history);
  static Json CreateSnapshotJson(const TVrVersionInfo& version);
  static void ReadSnapshotJson(const Json& object, TVrVersionInfo& version);
  static Json CreateSnapshotHistoryJson(const TVrSnapshotHistoryItem& version);
  static void ReadSnapshotHistoryJson(const Json& object, TVrSnapshotHistoryItem& version);
  static Json CreateStorageSummaryJson(const TVrStorageSummary& summary);
  static void ReadStorageSummaryJson(const Json& object, TVrStorageSummary& summary);
  static Json CreateRestoreTargetResultJson(const TVrRestoreTargetResult& result);
  static void ReadRestoreTargetResultJson(const Json& object, TVrRestoreTargetResult& result);
  static Json CreateRuntimeSetStateJson(const TVrRuntimeSetState& state);
  static void ReadRuntimeSetStateJson(const Json& object, TVrRuntimeSetState& state);
  static Json CreateRuntimeEventJson(const TVrRuntimeEventItem& event);
  static void ReadRuntimeEventJson(const Json& object, TVrRuntimeEventItem& event);

  // Requests.
  static void SaveSnapshotCreateRequestToFile(const TVrVersionCreateRequest& request, const std::string& fileName);
  static TVrVersionCreateRequest LoadSnapshotCreateRequestFromFile(const std::string& fileName);  // "targets" required
  static void SaveVersionSetListRequestToFile(const TVrHistoryListRequest& request, const std::string& fileName);
  static TVrHistoryListRequest LoadVersionSetListRequestFromFile(const std::string& fileName);
  static void SaveSnapshotListRequestToFile(const TVrVersionListRequest& request, const std::string& fileName);
  static TVrVersionListRequest LoadSnapshotListRequestFromFile(const std::string& fileName);
  static void SaveSnapshotDetailsRequestToFile(const TVrVersionDetailsRequest& request, const std::string& fileName);
  static TVrVersionDetailsRequest LoadSnapshotDetailsRequestFromFile(const std::string& fileName);
  static void SaveRestoreRequestToFile(const TVrRestoreRequest& request, const std::string& fileName);
  static TVrRestoreRequest LoadRestoreRequestFromFile(const std::string& fileName);
  static void SaveTrackedSetListRequestToFile(const TVrTrackedSetListRequest& request, const std::string& fileName);
  static TVrTrackedSetListRequest LoadTrackedSetListRequestFromFile(const std::string& fileName);
  static void SaveTrackedSetLoadRequestToFile(const TVrTrackedSetLoadRequest& request, const std::string& fileName);
  static TVrTrackedSetLoadRequest LoadTrackedSetLoadRequestFromFile(const std::string& fileName);
  static void SaveTrackedSetSaveRequestToFile(const TVrTrackedSetSaveRequest& request, const std::string& fileName);
  static TVrTrackedSetSaveRequest LoadTrackedSetSaveRequestFromFile(const std::string& fileName);
  static void SaveTrackedSetDeleteRequestToFile(const TVrTrackedSetDeleteRequest& request, const std::string& fileName);
  static TVrTrackedSetDeleteRequest LoadTrackedSetDeleteRequestFromFile(const std::string& fileName);
  static void SaveTrackedSetAutoVersionRequestToFile(const TVrTrackedSetAutoVersionRequest& request,
                                                     const std::string& fileName);
  static TVrTrackedSetAutoVersionRequest LoadTrackedSetAutoVersionRequestFromFile(const std::string& fileName);
  static void SaveTrackedSetSnapshotRequestToFile(const TVrTrackedSetVersionRequest& request,
                                                  const std::string& fileName);
  static TVrTrackedSetVersionRequest LoadTrackedSetSnapshotRequestFromFile(const std::string& fileName);
  static void SaveCredentialProfileListRequestToFile(const TVrCredentialProfileListRequest& request,
                                                     const std::string& fileName);
  static TVrCredentialProfileListRequest LoadCredentialProfileListRequestFromFile(const std::string& fileName);
  static void SaveCredentialProfileLoadRequestToFile(const TVrCredentialProfileLoadRequest& request,
                                                     const std::string& fileName);
  static TVrCredentialProfileLoadRequest LoadCredentialProfileLoadRequestFromFile(const std::string& fileName);
  static void SaveCredentialProfileSaveRequestToFile(const TVrCredentialProfileSaveRequest& request,
                                                     const std::string& fileName);
  static TVrCredentialProfileSaveRequest LoadCredentialProfileSaveRequestFromFile(const std::string& fileName);
  static void SaveCredentialProfileDeleteRequestToFile(const TVrCredentialProfileDeleteRequest& request,
                                                       const std::string& fileName);
  static TVrCredentialProfileDeleteRequest LoadCredentialProfileDeleteRequestFromFile(const std::string& fileName);
  static void SaveCredentialProfileHealthRequestToFile(const TVrCredentialProfileHealthRequest& request,
                                                       const std::string& fileName);
  static TVrCredentialProfileHealthRequest LoadCredentialProfileHealthRequestFromFile(const std::string& fileName);
  static void SaveSelectionResolveRequestToFile(const TVrSelectionResolveRequest& request, const std::string& fileName);
  static TVrSelectionResolveRequest LoadSelectionResolveRequestFromFile(const std::string& fileName);
  static void SaveRuntimeEventsRequestToFile(const TVrRuntimeEventsRequest& request, const std::string& fileName);
  static TVrRuntimeEventsRequest LoadRuntimeEventsRequestFromFile(const std::string& fileName);

  // Responses. The version-create response also answers tracked-set-version-create;
  // the tracked-set response answers load, save, delete and auto-version-set;
  // the credential-profile response answers load, save and delete; the runtime
  // status response answers runtime-status and runtime-stop.
  static void SaveSnapshotCreateResponseToFile(const TVrVersionCreateResponse& response, const std::string& fileName);
  static TVrVersionCreateResponse LoadSnapshotCreateResponseFromFile(const std::string& fileName);
  static void SaveVersionSetListResponseToFile(const TVrHistoryListResponse& response, const std::string& fileName);
  static TVrHistoryListResponse LoadVersionSetListResponseFromFile(const std::string& fileName);
  static void SaveSnapshotListResponseToFile(const TVrVersionListResponse& response, const std::string& fileName);
  static TVrVersionListResponse LoadSnapshotListResponseFromFile(const std::string& fileName);
  static void SaveSnapshotDetailsResponseToFile(const TVrVersionDetailsResponse& response, const std::string& fileName);
  static TVrVersionDetailsResponse LoadSnapshotDetailsResponseFromFile(const std::string& fileName);
  static void SaveRestoreResponseToFile(const TVrRestoreResponse& response, const std::string& fileName);
  static TVrRestoreResponse LoadRestoreResponseFromFile(const std::string& fileName);
  static void SaveTrackedSetListResponseToFile(const TVrTrackedSetListResponse& response, const std::string& fileName);
  static TVrTrackedSetListResponse LoadTrackedSetListResponseFromFile(const std::string& fileName);
  static void SaveTrackedSetResponseToFile(const TVrTrackedSetResponse& response, const std::string& fileName);
  static TVrTrackedSetResponse LoadTrackedSetResponseFromFile(const std::string& fileName);
  static void SaveCredentialProfileListResponseToFile(const TVrCredentialProfileListResponse& response,
                                                      const std::string& fileName);
  static TVrCredentialProfileListResponse LoadCredentialProfileListResponseFromFile(const std::string& fileName);
  static void SaveCredentialProfileResponseToFile(const TVrCredentialProfileResponse& response,
                                                  const std::string& fileName);
  static TVrCredentialProfileResponse LoadCredentialProfileResponseFromFile(const std::string& fileName);
  static void SaveCredentialProfileHealthResponseToFile(const TVrCredentialProfileHealthResponse& response,
                                                        const std::string& fileName);
  static TVrCredentialProfileHealthResponse LoadCredentialProfileHealthResponseFromFile(const std::string& fileName);
  static void SaveSelectionResolveResponseToFile(const TVrSelectionResolveResponse& response,
                                                 const std::string& fileName);
  static TVrSelectionResolveResponse LoadSelectionResolveResponseFromFile(const std::string& fileName);
  static void SaveRuntimeEventsResponseToFile(const TVrRuntimeEventsResponse& response, const std::string& fileName);
  static TVrRuntimeEventsResponse LoadRuntimeEventsResponseFromFile(const std::string& fileName);
  static void SaveRuntimeStatusResponseToFile(const TVrRuntimeStatusResponse& response, const std::string& fileName);
  static TVrRuntimeStatusResponse LoadRuntimeStatusResponseFromFile(const std::string& fileName);

  // The clients' names for the operations above.
  static void SaveVersionCreateRequestToFile(const TVrVersionCreateRequest& request, const std::string& fileName) {
    SaveSnapshotCreateRequestToFile(request, fileName);
  }
  static void SaveHistoryListRequestToFile(const TVrHistoryListRequest& request, const std::string& fileName) {
    SaveVersionSetListRequestToFile(request, fileName);
  }
  static void SaveVersionListRequestToFile(const TVrVersionListRequest& request, const std::string& fileName) {
    SaveSnapshotListRequestToFile(request, fileName);
  }
  static void SaveVersionDetailsRequestToFile(const TVrVersionDetailsRequest& request, const std::string& fileName) {
    SaveSnapshotDetailsRequestToFile(request, fileName);
  }
  static void SaveTrackedSetVersionRequestToFile(const TVrTrackedSetVersionRequest& request,
                                                 const std::string& fileName) {
    SaveTrackedSetSnapshotRequestToFile(request, fileName);
  }
  static TVrVersionCreateResponse LoadVersionCreateResponseFromFile(const std::string& fileName) {
    return LoadSnapshotCreateResponseFromFile(fileName);
  }
  static TVrHistoryListResponse LoadHistoryListResponseFromFile(const std::string& fileName) {
    return LoadVersionSetListResponseFromFile(fileName);
  }
  static TVrVersionListResponse LoadVersionListResponseFromFile(const std::string& fileName) {
    return LoadSnapshotListResponseFromFile(fileName);
  }
  static TVrVersionDetailsResponse LoadVersionDetailsResponseFromFile(const std::string& fileName) {
    return LoadSnapshotDetailsResponseFromFile(fileName);
  }
};

}  // namespace tarvon::vr
