#include "FsHostContract.h"

#include "FsContractSupport.h"

namespace tarvon::fs {


// ---- Nested objects -------------------------------------------------------

Json TFSHostContract::CreateStringSummaryJson(const TFSStringValueSummary& s) {
  Json o = Json::object();
  o["state"] = FsValueStateToString(s.State);
  o["value"] = s.Value;
  return o;
}

Json TFSHostContract::CreateIntegerSummaryJson(const TFSIntegerValueSummary& s) {
  Json o = Json::object();
  o["state"] = FsValueStateToString(s.State);
  o["value"] = s.Value;
  return o;
}

Json TFSHostContract::CreateBooleanSummaryJson(const TFSBooleanValueSummary& s) {
  Json o = Json::object();
  o["state"] = FsValueStateToString(s.State);
  o["value"] = s.Value;
  return o;
}

void TFSHostContract::ReadStringSummaryJson(const Json& o, TFSStringValueSummary& s) {
  s.State = FsValueStateFromString(JsonText(o, "state", "empty"));
  s.Value = JsonText(o, "value");
}

void TFSHostContract::ReadIntegerSummaryJson(const Json& o, TFSIntegerValueSummary& s) {
  s.State = FsValueStateFromString(JsonText(o, "state", "empty"));
  s.Value = JsonInt(o, "value");
}

void TFSHostContract::ReadBooleanSummaryJson(const Json& o, TFSBooleanValueSummary& s) {
  s.State = FsValueStateFromString(JsonText(o, "state", "empty"));
  s.Value = JsonBool(o, "value");
}

Json TFSHostContract::CreateCustomFieldDefinitionJson(const TFSCustomFieldDefinition& d) {
  Json o = Json::object();
  o["fieldId"] = d.FieldId;
  o["fieldName"] = d.FieldName;
  o["displayName"] = d.DisplayName;
  o["fieldKind"] = FsCustomFieldKindToString(d.FieldKind);
  o["choiceOptions"] = JsonFromTextList(d.ChoiceOptions);
  return o;
}

void TFSHostContract::ReadCustomFieldDefinitionJson(const Json& o, TFSCustomFieldDefinition& d) {
  d.FieldId = JsonInt64(o, "fieldId");
  d.FieldName = JsonText(o, "fieldName");
  d.DisplayName = JsonText(o, "displayName");
  d.FieldKind = FsCustomFieldKindFromString(JsonText(o, "fieldKind", "text"));
  d.ChoiceOptions = JsonTextList(o, "choiceOptions");
}

Json TFSHostContract::CreateCustomFieldSummaryJson(const TFSCustomFieldValueSummary& s) {
  Json o = Json::object();
  o["definition"] = CreateCustomFieldDefinitionJson(s.Definition);
  o["state"] = FsValueStateToString(s.State);
  o["value"] = s.Value;
  return o;
}

void TFSHostContract::ReadCustomFieldSummaryJson(const Json& o, TFSCustomFieldValueSummary& s) {
  ReadCustomFieldDefinitionJson(JsonRequiredObject(o, "definition"), s.Definition);
  s.State = FsValueStateFromString(JsonText(o, "state", "empty"));
  s.Value = JsonText(o, "value");
}

Json TFSHostContract::CreateTargetJson(const TFSMetadataTarget& t) {
  Json o = Json::object();
  o["itemId"] = t.ItemId;
  o["originalPath"] = t.OriginalPath;
  o["normalizedPath"] = t.NormalizedPath;
  o["kind"] = FsItemKindToString(t.Kind);
  o["exists"] = t.Exists;
  return o;
}

void TFSHostContract::ReadTargetJson(const Json& o, TFSMetadataTarget& t) {
  t.ItemId = JsonInt64(o, "itemId");
  t.OriginalPath = JsonText(o, "originalPath");
  t.NormalizedPath = JsonText(o, "normalizedPath");
  t.Kind = FsItemKindFromString(JsonText(o, "kind", "unknown"));
  t.Exists = JsonBool(o, "exists");
}

Json TFSHostContract::CreateStringChangeJson(const TFSStringFieldChange& c) {
  Json o = Json::object();
  o["mode"] = FsMutationModeToString(c.Mode);
  o["value"] = c.Value;
  return o;
}

Json TFSHostContract::CreateIntegerChangeJson(const TFSIntegerFieldChange& c) {
  Json o = Json::object();
  o["mode"] = FsMutationModeToString(c.Mode);
  o["value"] = c.Value;
  return o;
}

Json TFSHostContract::CreateBooleanChangeJson(const TFSBooleanFieldChange& c) {
  Json o = Json::object();
  o["mode"] = FsMutationModeToString(c.Mode);
  o["value"] = c.Value;
  return o;
}

void TFSHostContract::ReadStringChangeJson(const Json& o, TFSStringFieldChange& c) {
  c.Mode = FsMutationModeFromString(JsonText(o, "mode", "keep"));
  c.Value = JsonText(o, "value");
}

void TFSHostContract::ReadIntegerChangeJson(const Json& o, TFSIntegerFieldChange& c) {
  c.Mode = FsMutationModeFromString(JsonText(o, "mode", "keep"));
  c.Value = JsonInt(o, "value");
}

void TFSHostContract::ReadBooleanChangeJson(const Json& o, TFSBooleanFieldChange& c) {
  c.Mode = FsMutationModeFromString(JsonText(o, "mode", "keep"));
  c.Value = JsonBool(o, "value");
}

Json TFSHostContract::CreateCustomFieldValueChangeJson(const TFSCustomFieldValueChange& c) {
  Json o = Json::object();
  o["fieldName"] = c.FieldName;
  o["mode"] = FsMutationModeToString(c.Mode);
  o["value"] = c.Value;
  return o;
}

void TFSHostContract::ReadCustomFieldValueChangeJson(const Json& o, TFSCustomFieldValueChange& c) {
  c.FieldName = JsonText(o, "fieldName");
  c.Mode = FsMutationModeFromString(JsonText(o, "mode", "keep"));
  c.Value = JsonText(o, "value");
}

Json TFSHostContract::CreateSearchResultJson(const TFSSearchResultItem& r) {
  Json o = Json::object();
  o["itemId"] = r.ItemId;
  o["displayPath"] = r.DisplayPath;
  o["normalizedPath"] = r.NormalizedPath;
  o["kind"] = FsItemKindToString(r.Kind);
  o["fileName"] = r.FileName;
  o["extension"] = r.Extension;
  o["score"] = r.Score;
  o["matchSummary"] = r.MatchSummary;
  o["category"] = r.Category;
  o["hasImportance"] = r.HasImportance;
  o["importance"] = r.Importance;
  o["hasIsFavorite"] = r.HasIsFavorite;
  o["isFavorite"] = r.IsFavorite;
  o["tags"] = JsonFromTextList(r.Tags);
  return o;
}

void TFSHostContract::ReadSearchResultJson(const Json& o, TFSSearchResultItem& r) {
  r.ItemId = JsonInt64(o, "itemId");
  r.DisplayPath = JsonText(o, "displayPath");
  r.NormalizedPath = JsonText(o, "normalizedPath");
  r.Kind = FsItemKindFromString(JsonText(o, "kind", "unknown"));
  r.FileName = JsonText(o, "fileName");
  r.Extension = JsonText(o, "extension");
  r.Score = JsonInt(o, "score");
  r.MatchSummary = JsonText(o, "matchSummary");
  r.Category = JsonText(o, "category");
  r.HasImportance = JsonBool(o, "hasImportance");
  r.Importance = JsonInt(o, "importance");
  r.HasIsFavorite = JsonBool(o, "hasIsFavorite");
  r.IsFavorite = JsonBool(o, "isFavorite");
  r.Tags = JsonTextList(o, "tags");
}

Json TFSHostContract::CreateExtractionJobJson(const TFSExtractionJob& j) {
  Json o = Json::object();
  o["itemId"] = j.ItemId;
  o["displayPath"] = j.DisplayPath;
  o["state"] = FsExtractionJobStateToString(j.State);
  o["extractorKind"] = FsExtractorKindToString(j.ExtractorKind);
  o["sourceModifiedUtc"] = j.SourceModifiedUtc;
  o["lastExtractedUtc"] = j.LastExtractedUtc;
  o["attemptCount"] = j.AttemptCount;
  o["lastError"] = j.LastError;
  o["nextAttemptUtc"] = j.NextAttemptUtc;
  o["startedUtc"] = j.StartedUtc;
  o["finishedUtc"] = j.FinishedUtc;
  return o;
}

void TFSHostContract::ReadExtractionJobJson(const Json& o, TFSExtractionJob& j) {
  j.ItemId = JsonInt64(o, "itemId");
  j.DisplayPath = JsonText(o, "displayPath");
  j.State = FsExtractionJobStateFromString(JsonText(o, "state", "pending"));
  j.ExtractorKind = FsExtractorKindFromString(JsonText(o, "extractorKind", "none"));
  j.SourceModifiedUtc = JsonText(o, "sourceModifiedUtc");
  j.LastExtractedUtc = JsonText(o, "lastExtractedUtc");
  j.AttemptCount = JsonInt(o, "attemptCount");
  j.LastError = JsonText(o, "lastError");
  j.NextAttemptUtc = JsonText(o, "nextAttemptUtc");
  j.StartedUtc = JsonText(o, "startedUtc");
  j.FinishedUtc = JsonText(o, "finishedUtc");
}

Json TFSHostContract::CreateExtractedMetadataJson(const TFSExtractedMetadata& m) {
  Json o = Json::object();
  o["extractorKind"] = FsExtractorKindToString(m.ExtractorKind);
  o["titleLike"] = m.TitleLike;
  o["textPreview"] = m.TextPreview;
  o["hasImageWidth"] = m.HasImageWidth;
  o["imageWidth"] = m.ImageWidth;
  o["hasImageHeight"] = m.HasImageHeight;
  o["imageHeight"] = m.ImageHeight;
  o["exifDateUtc"] = m.ExifDateUtc;
  o["cameraModel"] = m.CameraModel;
  o["sourceModifiedUtc"] = m.SourceModifiedUtc;
  o["extractedUtc"] = m.ExtractedUtc;
  return o;
}

void TFSHostContract::ReadExtractedMetadataJson(const Json& o, TFSExtractedMetadata& m) {
  m.ExtractorKind = FsExtractorKindFromString(JsonText(o, "extractorKind", "none"));
  m.TitleLike = JsonText(o, "titleLike");
  m.TextPreview = JsonText(o, "textPreview");
  m.HasImageWidth = JsonBool(o, "hasImageWidth");
  m.ImageWidth = JsonInt(o, "imageWidth");
  m.HasImageHeight = JsonBool(o, "hasImageHeight");
  m.ImageHeight = JsonInt(o, "imageHeight");
  m.ExifDateUtc = JsonText(o, "exifDateUtc");
  m.CameraModel = JsonText(o, "cameraModel");
  m.SourceModifiedUtc = JsonText(o, "sourceModifiedUtc");
  m.ExtractedUtc = JsonText(o, "extractedUtc");
}

// ---- Metadata messages ----------------------------------------------------

Json TFSHostContract::CreateMetadataLoadResponseJson(const TFSMetadataLoadResponse& response) {
  Json message = Json::object();
  WriteEnvelope(message, response, false);
  message["schemaVersion"] = response.SchemaVersion;
  message["databasePath"] = response.DatabasePath;
  WriteValidationErrors(message, response);
  message["targets"] = JsonObjectArray(response.Targets, CreateTargetJson);
  Json fields = Json::object();
  fields["description"] = CreateStringSummaryJson(response.DescriptionSummary);
  fields["notes"] = CreateStringSummaryJson(response.NotesSummary);
  fields["keywords"] = CreateStringSummaryJson(response.KeywordsSummary);
  fields["category"] = CreateStringSummaryJson(response.CategorySummary);
  fields["importance"] = CreateIntegerSummaryJson(response.ImportanceSummary);
  fields["isFavorite"] = CreateBooleanSummaryJson(response.IsFavoriteSummary);
  message["fields"] = std::move(fields);
  Json tags = Json::object();
  tags["common"] = JsonFromTextList(response.CommonTags);
  tags["all"] = JsonFromTextList(response.AllTags);
  tags["known"] = JsonFromTextList(response.KnownTags);
  message["tags"] = std::move(tags);
  message["customFields"] = JsonObjectArray(response.CustomFieldSummaries, CreateCustomFieldSummaryJson);
  return message;
}

void TFSHostContract::ReadMetadataLoadResponseJson(const Json& message, TFSMetadataLoadResponse& response) {
  ReadEnvelope(message, response);
  response.SchemaVersion = JsonInt(message, "schemaVersion");
  response.DatabasePath = JsonText(message, "databasePath");
  ReadRequiredObjectArray(message, "targets", response.Targets, ReadTargetJson);
  const Json& fields = JsonRequiredObject(message, "fields");
  ReadStringSummaryJson(JsonRequiredObject(fields, "description"), response.DescriptionSummary);
  ReadStringSummaryJson(JsonRequiredObject(fields, "notes"), response.NotesSummary);
  ReadStringSummaryJson(JsonRequiredObject(fields, "keywords"), response.KeywordsSummary);
  ReadStringSummaryJson(JsonRequiredObject(fields, "category"), response.CategorySummary);
  ReadIntegerSummaryJson(JsonRequiredObject(fields, "importance"), response.ImportanceSummary);
  ReadBooleanSummaryJson(JsonRequiredObject(fields, "isFavorite"), response.IsFavoriteSummary);
  const Json& tags = JsonRequiredObject(message, "tags");
  response.CommonTags = RequiredTextList(tags, "common");
  response.AllTags = RequiredTextList(tags, "all");
  response.KnownTags = RequiredTextList(tags, "known");
  ReadRequiredObjectArray(message, "customFields", response.CustomFieldSummaries, ReadCustomFieldSummaryJson);
}

TFSMetadataLoadRequest TFSHostContract::LoadMetadataLoadRequestFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSMetadataLoadRequest request;
  request.Paths = RequiredTextList(message, "paths");
  return request;
}

void TFSHostContract::SaveMetadataLoadRequestToFile(const TFSMetadataLoadRequest& request,
                                                    const std::string& fileName) {
  Json message = Json::object();
  message["paths"] = JsonFromTextList(request.Paths);
  SaveMessageObject(fileName, message);
}

void TFSHostContract::SaveMetadataLoadResponseToFile(const TFSMetadataLoadResponse& response,
                                                     const std::string& fileName) {
  SaveMessageObject(fileName, CreateMetadataLoadResponseJson(response));
}

TFSMetadataLoadResponse TFSHostContract::LoadMetadataLoadResponseFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSMetadataLoadResponse response;
  ReadMetadataLoadResponseJson(message, response);
  return response;
}

TFSMetadataSaveRequest TFSHostContract::LoadMetadataSaveRequestFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSMetadataSaveRequest request;
  request.Paths = RequiredTextList(message, "paths");
  const Json& fields = JsonRequiredObject(message, "fields");
  ReadStringChangeJson(JsonRequiredObject(fields, "description"), request.DescriptionChange);
  ReadStringChangeJson(JsonRequiredObject(fields, "notes"), request.NotesChange);
  ReadStringChangeJson(JsonRequiredObject(fields, "keywords"), request.KeywordsChange);
  ReadStringChangeJson(JsonRequiredObject(fields, "category"), request.CategoryChange);
  ReadIntegerChangeJson(JsonRequiredObject(fields, "importance"), request.ImportanceChange);
  ReadBooleanChangeJson(JsonRequiredObject(fields, "isFavorite"), request.IsFavoriteChange);
  const Json& tags = JsonRequiredObject(message, "tags");
  request.ReplaceTags = JsonBool(tags, "replace", false);
  request.TagsToSet = RequiredTextList(tags, "set");
  request.TagsToAdd = RequiredTextList(tags, "add");
  request.TagsToRemove = RequiredTextList(tags, "remove");
  ReadRequiredObjectArray(message, "newCustomFields", request.NewCustomFields, ReadCustomFieldDefinitionJson);
  ReadRequiredObjectArray(message, "customFieldChanges", request.CustomFieldChanges,
                          ReadCustomFieldValueChangeJson);
  return request;
}

void TFSHostContract::SaveMetadataSaveRequestToFile(const TFSMetadataSaveRequest& request,
                                                    const std::string& fileName) {
  Json message = Json::object();
  message["paths"] = JsonFromTextList(request.Paths);
  Json fields = Json::object();
  fields["description"] = CreateStringChangeJson(request.DescriptionChange);
  fields["notes"] = CreateStringChangeJson(request.NotesChange);
  fields["keywords"] = CreateStringChangeJson(request.KeywordsChange);
  fields["category"] = CreateStringChangeJson(request.CategoryChange);
  fields["importance"] = CreateIntegerChangeJson(request.ImportanceChange);
  fields["isFavorite"] = CreateBooleanChangeJson(request.IsFavoriteChange);
  message["fields"] = std::move(fields);
  Json tags = Json::object();
  tags["replace"] = request.ReplaceTags;
  tags["set"] = JsonFromTextList(request.TagsToSet);
  tags["add"] = JsonFromTextList(request.TagsToAdd);
  tags["remove"] = JsonFromTextList(request.TagsToRemove);
  message["tags"] = std::move(tags);
  message["newCustomFields"] = JsonObjectArray(request.NewCustomFields, CreateCustomFieldDefinitionJson);
  message["customFieldChanges"] =
      JsonObjectArray(request.CustomFieldChanges, CreateCustomFieldValueChangeJson);
  SaveMessageObject(fileName, message);
}

void TFSHostContract::SaveMetadataSaveResponseToFile(const TFSMetadataSaveResponse& response,
                                                     const std::string& fileName) {
  Json message = Json::object();
  WriteEnvelope(message, response);
  message["session"] = CreateMetadataLoadResponseJson(response.Session);
  SaveMessageObject(fileName, message);
}

TFSMetadataSaveResponse TFSHostContract::LoadMetadataSaveResponseFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSMetadataSaveResponse response;
  ReadEnvelope(message, response);
  if (const Json* session = JsonOptionalObject(message, "session"))
    ReadMetadataLoadResponseJson(*session, response.Session);
  return response;
}

// ---- Search messages ------------------------------------------------------

TFSSearchRequest TFSHostContract::LoadSearchRequestFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSSearchRequest request;
  // "queryText" is the older name of the name query and only its default.
  request.NameQueryText = JsonText(message, "nameQueryText", JsonText(message, "queryText"));
  request.ContentQueryText = JsonText(message, "contentQueryText");
  request.BasePath = JsonText(message, "basePath");
  request.Limit = JsonInt(message, "limit", 100);
  return request;
}

void TFSHostContract::SaveSearchRequestToFile(const TFSSearchRequest& request, const std::string& fileName) {
  Json message = Json::object();
  message["nameQueryText"] = request.NameQueryText;
  message["contentQueryText"] = request.ContentQueryText;
  message["basePath"] = request.BasePath;
  message["limit"] = request.Limit;
  SaveMessageObject(fileName, message);
}

void TFSHostContract::SaveSearchResponseToFile(const TFSSearchResponse& response, const std::string& fileName) {
  Json message = Json::object();
  WriteEnvelope(message, response, false);
  message["parsedNameQueryText"] = response.ParsedNameQueryText;
  message["parsedContentQueryText"] = response.ParsedContentQueryText;
  WriteValidationErrors(message, response);
  message["results"] = JsonObjectArray(response.Results, CreateSearchResultJson);
  SaveMessageObject(fileName, message);
}

TFSSearchResponse TFSHostContract::LoadSearchResponseFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSSearchResponse response;
  ReadEnvelope(message, response);
  // "parsedQueryText" is the older name of the parsed name query and only its default.
  response.ParsedNameQueryText = JsonText(message, "parsedNameQueryText", JsonText(message, "parsedQueryText"));
  response.ParsedContentQueryText = JsonText(message, "parsedContentQueryText");
  ReadRequiredObjectArray(message, "results", response.Results, ReadSearchResultJson);
  return response;
}

// ---- Item-details messages ------------------------------------------------

TFSItemDetailsRequest TFSHostContract::LoadItemDetailsRequestFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSItemDetailsRequest request;
  request.ItemId = JsonInt64(message, "itemId");
  return request;
}

void TFSHostContract::SaveItemDetailsResponseToFile(const TFSItemDetailsResponse& response,
                                                    const std::string& fileName) {
  Json message = Json::object();
  WriteEnvelope(message, response, false);
  message["displayPath"] = response.DisplayPath;
  message["kind"] = FsItemKindToString(response.Kind);
  WriteValidationErrors(message, response);
  message["job"] = CreateExtractionJobJson(response.Job);
  message["extraction"] = CreateExtractedMetadataJson(response.Extraction);
  SaveMessageObject(fileName, message);
}

#if FS_DATABASE_ROOTS
void TFSHostContract::SaveItemDetailsRequestToFile(const TFSItemDetailsRequest& request,
                                                   const std::string& fileName) {
  Json message = Json::object();
  message["itemId"] = request.ItemId;
  SaveMessageObject(fileName, message);
}

TFSItemDetailsResponse TFSHostContract::LoadItemDetailsResponseFromFile(const std::string& fileName) {
  Json message = LoadMessageObject(fileName);
  TFSItemDetailsResponse response;
  ReadEnvelope(message, response);
  response.DisplayPath = JsonText(message, "displayPath");
  response.Kind = FsItemKindFromString(JsonText(message, "kind", "unknown"));
  if (const Json* job = JsonOptionalObject(message, "job")) ReadExtractionJobJson(*job, response.Job);
  if (const Json* extraction = JsonOptionalObject(message, "extraction"))
    ReadExtractedMetadataJson(*extraction, response.Extraction);
  return response;
}
#endif

}  // namespace tarvon::fs
