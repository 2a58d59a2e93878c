/*
 * Turns the request and response records into JSON and back. Each record has one generic lambda
 * that lists its members, where m is the writer or the reader and x the record, so a change to a
 * name or type reaches both directions at once. Lists for nested records stand before the messages
 * that use them, because a lambda can only name a constant declared above it. The macros at the
 * end bind each list to a record type and define the member functions from it.
 */
#include "FsHostContract.h"

#include "FsContractSupport.h"

namespace tarvon::fs {

namespace {

constexpr TJsonEnumText<TFSValueState> kValueStateText{FsValueStateToString, FsValueStateFromString, "empty"};
constexpr TJsonEnumText<TFSMutationMode> kMutationModeText{FsMutationModeToString, FsMutationModeFromString, "keep"};
constexpr TJsonEnumText<TFSItemKind> kItemKindText{FsItemKindToString, FsItemKindFromString, "unknown"};
constexpr TJsonEnumText<TFSCustomFieldKind> kCustomFieldKindText{FsCustomFieldKindToString,
                                                                 FsCustomFieldKindFromString, "text"};
constexpr TJsonEnumText<TFSExtractionJobState> kExtractionJobStateText{
    FsExtractionJobStateToString, FsExtractionJobStateFromString, "pending"};
constexpr TJsonEnumText<TFSExtractorKind> kExtractorKindText{FsExtractorKindToString, FsExtractorKindFromString,
                                                             "none"};

// ---- Nested objects: each record's members, once for its writer and its reader.

// The state of one field over the selected items, whatever the field's type.
constexpr auto kValueSummaryFields = [](auto& m, auto& x) {
  m.Enum("state", x.State, kValueStateText);
  // Value works from the C++ type of x.Value, which lets the string, integer and boolean summaries
  // share this list.
  m.Value("value", x.Value);
};

constexpr auto kCustomFieldDefinitionFields = [](auto& m, auto& x) {
  m.Int64("fieldId", x.FieldId);
  m.Text("fieldName", x.FieldName);
  m.Text("displayName", x.DisplayName);
  m.Enum("fieldKind", x.FieldKind, kCustomFieldKindText);
  m.Texts("choiceOptions", x.ChoiceOptions);
};

// A summary without its definition is rejected on reading, since the field's name and kind stand
// only there. The value is text whatever fieldKind says, unlike the typed values of the built-in
// fields.
constexpr auto kCustomFieldSummaryFields = [](auto& m, auto& x) {
  m.RequiredObject("definition", x.Definition, kCustomFieldDefinitionFields);
  m.Enum("state", x.State, kValueStateText);
  m.Text("value", x.Value);
};

constexpr auto kTargetFields = [](auto& m, auto& x) {
  m.Int64("itemId", x.ItemId);
  m.Path("originalPath", x.OriginalPath);
  m.Path("normalizedPath", x.NormalizedPath);
  m.Enum("kind", x.Kind, kItemKindText);
  m.Bool("exists", x.Exists);
};

// What a save does to one field, whatever the field's type.
// "loaded": the field as the editor opened it, which the worker compares
// with what the item holds at the save; older desks do not send it.
constexpr auto kFieldChangeFields = [](auto& m, auto& x) {
  m.Enum("mode", x.Mode, kMutationModeText);
  m.Value("value", x.Value);
  m.OptionalObject("loaded", x.Loaded, kValueSummaryFields);
};

// The entry names its field by fieldName alone and carries no id, so the name has to match the
// definition it is meant for.
constexpr auto kCustomFieldValueChangeFields = [](auto& m, auto& x) {
  m.Text("fieldName", x.FieldName);
  m.Enum("mode", x.Mode, kMutationModeText);
  m.Text("value", x.Value);
  m.OptionalObject("loaded", x.Loaded, kValueSummaryFields);
};

constexpr auto kSearchResultFields = [](auto& m, auto& x) {
  m.Int64("itemId", x.ItemId);
  m.Path("displayPath", x.DisplayPath);
  m.Path("normalizedPath", x.NormalizedPath);
  m.Enum("kind", x.Kind, kItemKindText);
  m.Path("fileName", x.FileName);
  m.Text("extension", x.Extension);
  m.Int("score", x.Score);
  m.Text("matchSummary", x.MatchSummary);
  m.Text("category", x.Category);
  // The has flags tell an absent value from a real 0 or false. importance and isFavorite are
  // listed whatever the flags say, so code that uses them must test the flag first: hasImportance
  // false beside importance 0 means that there is no importance, not a low one.
  m.Bool("hasImportance", x.HasImportance);
  m.Int("importance", x.Importance);
  m.Bool("hasIsFavorite", x.HasIsFavorite);
  m.Bool("isFavorite", x.IsFavorite);
  m.Texts("tags", x.Tags);
};

constexpr auto kExtractionJobFields = [](auto& m, auto& x) {
  m.Int64("itemId", x.ItemId);
  m.Path("displayPath", x.DisplayPath);
  // State and extractor kind travel as the words of the tables in FsExtractionTypes.cpp, such as
  // "running" or "image"; changing a word there changes the message format.
  m.Enum("state", x.State, kExtractionJobStateText);
  m.Enum("extractorKind", x.ExtractorKind, kExtractorKindText);
  m.Text("sourceModifiedUtc", x.SourceModifiedUtc);
  m.Text("sourceChangeKey", x.SourceChangeKey);
  m.Text("lastExtractedUtc", x.LastExtractedUtc);
  m.Int("attemptCount", x.AttemptCount);
  m.Text("lastError", x.LastError);
  m.Text("nextAttemptUtc", x.NextAttemptUtc);
  m.Text("startedUtc", x.StartedUtc);
  m.Text("finishedUtc", x.FinishedUtc);
};

constexpr auto kExtractedMetadataFields = [](auto& m, auto& x) {
  m.Enum("extractorKind", x.ExtractorKind, kExtractorKindText);
  m.Text("titleLike", x.TitleLike);
  m.Text("textPreview", x.TextPreview);
  // Width and height each have their own flag, so one can be known without the other.
  m.Bool("hasImageWidth", x.HasImageWidth);
  m.Int("imageWidth", x.ImageWidth);
  m.Bool("hasImageHeight", x.HasImageHeight);
  m.Int("imageHeight", x.ImageHeight);
  m.Text("exifDateUtc", x.ExifDateUtc);
  m.Text("cameraModel", x.CameraModel);
  m.Text("sourceModifiedUtc", x.SourceModifiedUtc);
  m.Text("extractedUtc", x.ExtractedUtc);
};

// ---- Messages ---------------------------------------------------------------

constexpr auto kMetadataLoadRequestFields = [](auto& m, auto& x) { m.RequiredPaths("paths", x.Paths); };

// success and message are optional on reading, but targets, the summaries, the tag lists and
// customFields are required. A reply that reports a failure must therefore still carry them, empty
// where there is nothing to tell, or loading it throws.
constexpr auto kMetadataLoadResponseFields = [](auto& m, auto& x) {
  m.Bool("success", x.Success);
  m.Text("message", x.Message);
  m.Int("schemaVersion", x.SchemaVersion);
  m.Text("databasePath", x.DatabasePath);
  m.Texts("validationErrors", x.ValidationErrors);
  m.RequiredObjects("targets", x.Targets, kTargetFields);
  // Group nests the JSON one level deeper while the record stays flat: x.DescriptionSummary is
  // found at fields.description. Calls in here go to the inner object; one made on m would put its
  // member at the top level.
  m.Group("fields", [&](auto& fields) {
    fields.RequiredObject("description", x.DescriptionSummary, kValueSummaryFields);
    fields.RequiredObject("notes", x.NotesSummary, kValueSummaryFields);
    fields.RequiredObject("keywords", x.KeywordsSummary, kValueSummaryFields);
    fields.RequiredObject("category", x.CategorySummary, kValueSummaryFields);
    fields.RequiredObject("importance", x.ImportanceSummary, kValueSummaryFields);
    fields.RequiredObject("isFavorite", x.IsFavoriteSummary, kValueSummaryFields);
  });
  m.Group("tags", [&](auto& tags) {
    tags.RequiredTexts("common", x.CommonTags);
    tags.RequiredTexts("all", x.AllTags);
    tags.RequiredTexts("known", x.KnownTags);
  });
  m.RequiredObjects("customFields", x.CustomFieldSummaries, kCustomFieldSummaryFields);
};

// A save names each built-in field, even one it leaves alone: the change record is required, and
// its mode says what to do. Leaving one out makes the load of the whole request fail.
constexpr auto kMetadataSaveRequestFields = [](auto& m, auto& x) {
  m.RequiredPaths("paths", x.Paths);
  m.Group("fields", [&](auto& fields) {
    fields.RequiredObject("description", x.DescriptionChange, kFieldChangeFields);
    fields.RequiredObject("notes", x.NotesChange, kFieldChangeFields);
    fields.RequiredObject("keywords", x.KeywordsChange, kFieldChangeFields);
    fields.RequiredObject("category", x.CategoryChange, kFieldChangeFields);
    fields.RequiredObject("importance", x.ImportanceChange, kFieldChangeFields);
    fields.RequiredObject("isFavorite", x.IsFavoriteChange, kFieldChangeFields);
  });
  m.Group("tags", [&](auto& tags) {
    // replace is an optional flag, but set, add and remove must be there whatever it says: a
    // request that only adds the tag "urgent" still carries empty arrays for set and remove.
    tags.Bool("replace", x.ReplaceTags);
    tags.RequiredTexts("set", x.TagsToSet);
    tags.RequiredTexts("add", x.TagsToAdd);
    tags.RequiredTexts("remove", x.TagsToRemove);
  });
  m.RequiredObjects("newCustomFields", x.NewCustomFields, kCustomFieldDefinitionFields);
  m.RequiredObjects("customFieldChanges", x.CustomFieldChanges, kCustomFieldValueChangeFields);
};

// The session is a whole "metadata-open" response, built and read in memory.
constexpr auto kMetadataSaveResponseFields = [](auto& m, auto& x) {
  kEnvelopeFields(m, x);
  // session is listed with Object and not RequiredObject, so its absence does not count as a
  // missing required member. When present, it is read with the same list as a "metadata-open"
  // response.
  m.Object("session", x.Session, kMetadataLoadResponseFields);
};

constexpr auto kSearchRequestFields = [](auto& m, auto& x) {
  // The second name is the older one; it lets a message that has only queryText still deliver its
  // name query.
  m.TextWithOlderName("nameQueryText", "queryText", x.NameQueryText);
  m.Text("contentQueryText", x.ContentQueryText);
  m.Path("basePath", x.BasePath);
  // 100 is the limit for a request that leaves the member out.
  m.Int("limit", x.Limit, 100);
};

constexpr auto kSearchResponseFields = [](auto& m, auto& x) {
  m.Bool("success", x.Success);
  m.Text("message", x.Message);
  m.TextWithOlderName("parsedNameQueryText", "parsedQueryText", x.ParsedNameQueryText);
  m.Text("parsedContentQueryText", x.ParsedContentQueryText);
  m.Texts("validationErrors", x.ValidationErrors);
  // results is required, so a search that finds nothing, or fails, must answer with an empty array
  // rather than leave it out.
  m.RequiredObjects("results", x.Results, kSearchResultFields);
};

constexpr auto kItemDetailsRequestFields = [](auto& m, auto& x) { m.Int64("itemId", x.ItemId); };

constexpr auto kItemDetailsResponseFields = [](auto& m, auto& x) {
  m.Bool("success", x.Success);
  m.Text("message", x.Message);
  m.Path("displayPath", x.DisplayPath);
  m.Enum("kind", x.Kind, kItemKindText);
  m.Texts("validationErrors", x.ValidationErrors);
  // job and extraction are not marked as required, so a reply about an item without them is not
  // turned away for that.
  m.Object("job", x.Job, kExtractionJobFields);
  m.Object("extraction", x.Extraction, kExtractedMetadataFields);
};

}  // namespace

// One use defines a writer and a reader from the same list: StringSummary gives
// CreateStringSummaryJson and ReadStringSummaryJson. Both must be declared in TFSHostContract with
// these parameter types, or the definition does not compile.
#define FS_CONTRACT_RECORD(Name, Type, Fields)                                                              \
  Json TFSHostContract::Create##Name##Json(const Type& value) { return WriteJsonMembers(value, Fields); } \
  void TFSHostContract::Read##Name##Json(const Json& object, Type& value) { ReadJsonMembers(object, value, Fields); }

// Three summary records share kValueSummaryFields and three change records share
// kFieldChangeFields; the generic list is compiled anew for each type. A member added to such a
// list must exist in all three of its records.
FS_CONTRACT_RECORD(StringSummary, TFSStringValueSummary, kValueSummaryFields)
FS_CONTRACT_RECORD(IntegerSummary, TFSIntegerValueSummary, kValueSummaryFields)
FS_CONTRACT_RECORD(BooleanSummary, TFSBooleanValueSummary, kValueSummaryFields)
FS_CONTRACT_RECORD(CustomFieldSummary, TFSCustomFieldValueSummary, kCustomFieldSummaryFields)
FS_CONTRACT_RECORD(CustomFieldDefinition, TFSCustomFieldDefinition, kCustomFieldDefinitionFields)
FS_CONTRACT_RECORD(Target, TFSMetadataTarget, kTargetFields)
FS_CONTRACT_RECORD(StringChange, TFSStringFieldChange, kFieldChangeFields)
FS_CONTRACT_RECORD(IntegerChange, TFSIntegerFieldChange, kFieldChangeFields)
FS_CONTRACT_RECORD(BooleanChange, TFSBooleanFieldChange, kFieldChangeFields)
FS_CONTRACT_RECORD(CustomFieldValueChange, TFSCustomFieldValueChange, kCustomFieldValueChangeFields)
FS_CONTRACT_RECORD(SearchResult, TFSSearchResultItem, kSearchResultFields)
FS_CONTRACT_RECORD(ExtractionJob, TFSExtractionJob, kExtractionJobFields)
FS_CONTRACT_RECORD(ExtractedMetadata, TFSExtractedMetadata, kExtractedMetadataFields)
FS_CONTRACT_RECORD(MetadataLoadResponse, TFSMetadataLoadResponse, kMetadataLoadResponseFields)

#undef FS_CONTRACT_RECORD

// The file operations: the pairing of name, type and members is the contract.
#define FS_CONTRACT_SAVE(Name, Type, Fields)                                                 \
  void TFSHostContract::Save##Name##ToFile(const Type& value, const std::string& fileName) { \
    SaveMessage(fileName, value, Fields);                                                    \
  }
#define FS_CONTRACT_LOAD(Name, Type, Fields)                                \
  Type TFSHostContract::Load##Name##FromFile(const std::string& fileName) { \
    return LoadMessage<Type>(fileName, Fields);                             \
  }
// The worker's side: a request's numbers must be what they say (LoadRequest).
#define FS_CONTRACT_LOAD_REQUEST(Name, Type, Fields)                        \
  Type TFSHostContract::Load##Name##FromFile(const std::string& fileName) { \
    return LoadRequest<Type>(fileName, Fields);                             \
  }

FS_CONTRACT_LOAD_REQUEST(MetadataLoadRequest, TFSMetadataLoadRequest, kMetadataLoadRequestFields)
FS_CONTRACT_SAVE(MetadataLoadRequest, TFSMetadataLoadRequest, kMetadataLoadRequestFields)
FS_CONTRACT_SAVE(MetadataLoadResponse, TFSMetadataLoadResponse, kMetadataLoadResponseFields)
FS_CONTRACT_LOAD(MetadataLoadResponse, TFSMetadataLoadResponse, kMetadataLoadResponseFields)
FS_CONTRACT_LOAD_REQUEST(MetadataSaveRequest, TFSMetadataSaveRequest, kMetadataSaveRequestFields)
FS_CONTRACT_SAVE(MetadataSaveRequest, TFSMetadataSaveRequest, kMetadataSaveRequestFields)
FS_CONTRACT_SAVE(MetadataSaveResponse, TFSMetadataSaveResponse, kMetadataSaveResponseFields)
FS_CONTRACT_LOAD(MetadataSaveResponse, TFSMetadataSaveResponse, kMetadataSaveResponseFields)
FS_CONTRACT_LOAD_REQUEST(SearchRequest, TFSSearchRequest, kSearchRequestFields)
FS_CONTRACT_SAVE(SearchRequest, TFSSearchRequest, kSearchRequestFields)
FS_CONTRACT_SAVE(SearchResponse, TFSSearchResponse, kSearchResponseFields)
FS_CONTRACT_LOAD(SearchResponse, TFSSearchResponse, kSearchResponseFields)
FS_CONTRACT_LOAD_REQUEST(ItemDetailsRequest, TFSItemDetailsRequest, kItemDetailsRequestFields)
FS_CONTRACT_SAVE(ItemDetailsResponse, TFSItemDetailsResponse, kItemDetailsResponseFields)
#if FS_DATABASE_ROOTS
FS_CONTRACT_SAVE(ItemDetailsRequest, TFSItemDetailsRequest, kItemDetailsRequestFields)
FS_CONTRACT_LOAD(ItemDetailsResponse, TFSItemDetailsResponse, kItemDetailsResponseFields)
#endif

#undef FS_CONTRACT_SAVE
#undef FS_CONTRACT_LOAD
#undef FS_CONTRACT_LOAD_REQUEST

}  // namespace tarvon::fs
