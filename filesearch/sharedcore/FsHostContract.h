#pragma once
#include <string>

#include "FsBuild.h"
#include "FsDomainTypes.h"
#include "FsExtractionTypes.h"
#include "FsSearchTypes.h"
#include "base/Json.h"

namespace tarvon::fs {

// The request and response files of "metadata-open", "metadata-save",
// "search" and "item-details", both halves: the worker reads requests and
// writes responses, the desks the opposite. Members are written in a fixed
// order with two-space indentation; 64-bit ids and counts travel exactly.
//
// Every Load throws EError when the file cannot be read, is not one JSON
// object, or lacks a required member (or has one of the wrong type); a
// missing or mistyped optional text, number or flag takes its default and
// never fails. Every Save builds the whole object first and replaces the
// file in one step, so a reader never sees half a message; it throws EError
// when the file cannot be written.
struct TFSHostContract {
  // Worker half.
  static TFSMetadataLoadRequest LoadMetadataLoadRequestFromFile(const std::string& fileName);
  static void SaveMetadataLoadResponseToFile(const TFSMetadataLoadResponse& response, const std::string& fileName);
  static TFSMetadataSaveRequest LoadMetadataSaveRequestFromFile(const std::string& fileName);
  static void SaveMetadataSaveResponseToFile(const TFSMetadataSaveResponse& response, const std::string& fileName);
  static TFSSearchRequest LoadSearchRequestFromFile(const std::string& fileName);
  static void SaveSearchResponseToFile(const TFSSearchResponse& response, const std::string& fileName);
  static TFSItemDetailsRequest LoadItemDetailsRequestFromFile(const std::string& fileName);
  static void SaveItemDetailsResponseToFile(const TFSItemDetailsResponse& response, const std::string& fileName);

  // Desk half.
  static void SaveMetadataLoadRequestToFile(const TFSMetadataLoadRequest& request, const std::string& fileName);
  static TFSMetadataLoadResponse LoadMetadataLoadResponseFromFile(const std::string& fileName);
  static void SaveMetadataSaveRequestToFile(const TFSMetadataSaveRequest& request, const std::string& fileName);
  static TFSMetadataSaveResponse LoadMetadataSaveResponseFromFile(const std::string& fileName);
  static void SaveSearchRequestToFile(const TFSSearchRequest& request, const std::string& fileName);
  static TFSSearchResponse LoadSearchResponseFromFile(const std::string& fileName);
#if FS_DATABASE_ROOTS
  // Only the database build's desk asks for item details.
  static void SaveItemDetailsRequestToFile(const TFSItemDetailsRequest& request, const std::string& fileName);
  static TFSItemDetailsResponse LoadItemDetailsResponseFromFile(const std::string& fileName);
#endif

  // Whole messages as JSON objects. The "metadata-save" response nests a
  // complete "metadata-open" response as "session"; both sides build and read
  // that object in memory, so no copy of a person's metadata is ever left in
  // a file beside the response.
  static Json CreateMetadataLoadResponseJson(const TFSMetadataLoadResponse& response);
  static void ReadMetadataLoadResponseJson(const Json& message, TFSMetadataLoadResponse& response);

  // Nested objects: each Create returns a new object, each Read fills the
  // record it is given from an object (defaults for missing members).
  static Json CreateStringSummaryJson(const TFSStringValueSummary& summary);
  static Json CreateIntegerSummaryJson(const TFSIntegerValueSummary& summary);
  static Json CreateBooleanSummaryJson(const TFSBooleanValueSummary& summary);
  static Json CreateCustomFieldSummaryJson(const TFSCustomFieldValueSummary& summary);
  static Json CreateCustomFieldDefinitionJson(const TFSCustomFieldDefinition& definition);
  static Json CreateTargetJson(const TFSMetadataTarget& target);
  static Json CreateStringChangeJson(const TFSStringFieldChange& change);
  static Json CreateIntegerChangeJson(const TFSIntegerFieldChange& change);
  static Json CreateBooleanChangeJson(const TFSBooleanFieldChange& change);
  static Json CreateCustomFieldValueChangeJson(const TFSCustomFieldValueChange& change);
  static Json CreateSearchResultJson(const TFSSearchResultItem& result);
  static Json CreateExtractionJobJson(const TFSExtractionJob& job);
  static Json CreateExtractedMetadataJson(const TFSExtractedMetadata& metadata);

  static void ReadStringSummaryJson(const Json& object, TFSStringValueSummary& summary);
  static void ReadIntegerSummaryJson(const Json& object, TFSIntegerValueSummary& summary);
  static void ReadBooleanSummaryJson(const Json& object, TFSBooleanValueSummary& summary);
  static void ReadCustomFieldSummaryJson(const Json& object, TFSCustomFieldValueSummary& summary);
  // Empties ChoiceOptions first, so a reused record never keeps old options.
  static void ReadCustomFieldDefinitionJson(const Json& object, TFSCustomFieldDefinition& definition);
  static void ReadTargetJson(const Json& object, TFSMetadataTarget& target);
  static void ReadStringChangeJson(const Json& object, TFSStringFieldChange& change);
  static void ReadIntegerChangeJson(const Json& object, TFSIntegerFieldChange& change);
  static void ReadBooleanChangeJson(const Json& object, TFSBooleanFieldChange& change);
  static void ReadCustomFieldValueChangeJson(const Json& object, TFSCustomFieldValueChange& change);
  static void ReadSearchResultJson(const Json& object, TFSSearchResultItem& result);
  static void ReadExtractionJobJson(const Json& object, TFSExtractionJob& job);
  static void ReadExtractedMetadataJson(const Json& object, TFSExtractedMetadata& metadata);
};

}  // namespace tarvon::fs
