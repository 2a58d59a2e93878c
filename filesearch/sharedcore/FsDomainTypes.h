#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvon::fs {

// Enumerations travel as their text forms in the JSON files and text columns.
// From-text functions compare the whole text ignoring ASCII case, without
// trimming, and give the first member for any other text.

enum TFSItemKind : int { fsikUnknown = 0, fsikFile = 1, fsikFolder = 2 };
std::string FsItemKindToString(TFSItemKind value);
TFSItemKind FsItemKindFromString(const std::string& text);

enum TFSValueState : int { fsvsEmpty, fsvsSingle, fsvsMixed };
std::string FsValueStateToString(TFSValueState value);
TFSValueState FsValueStateFromString(const std::string& text);

enum TFSMutationMode : int { fsmmKeep, fsmmSet, fsmmClear };
std::string FsMutationModeToString(TFSMutationMode value);
TFSMutationMode FsMutationModeFromString(const std::string& text);

enum TFSCustomFieldKind : int { fscfkText, fscfkBoolean, fscfkSingleChoice, fscfkDate };
std::string FsCustomFieldKindToString(TFSCustomFieldKind value);
TFSCustomFieldKind FsCustomFieldKindFromString(const std::string& text);

// "true", "1", "yes" / "false", "0", "no", any letter case, no trimming.
// Returns false and leaves value unchanged for any other text.
bool FsParseBooleanText(const std::string& text, bool& value);
// Trimmed, ASCII lower case, one leading "." removed.
std::string FsNormalizeExtension(const std::string& text);

// An ordered list of name=value pairs, looked up by name ignoring ASCII case.
struct TFSNameValueList {
  std::vector<std::pair<std::string, std::string>> Items;

  int IndexOfName(const std::string& name) const;
  bool Contains(const std::string& name) const { return IndexOfName(name) >= 0; }
  // The value of the first pair with that name, or the empty text.
  std::string Value(const std::string& name) const;
  // Replaces the value of an existing pair, or appends a new one.
  void SetValue(const std::string& name, const std::string& value);
  void Remove(const std::string& name);
  bool Empty() const { return Items.empty(); }
  std::size_t Size() const { return Items.size(); }
  bool operator==(const TFSNameValueList&) const = default;
};

// Every response carries the envelope "success", "message", "validationErrors".
struct TFSResponseEnvelope {
  bool Success = false;
  std::string Message;
  std::vector<std::string> ValidationErrors;
};

struct TFSMetadataTarget {
  bool Exists = false;
  std::int64_t ItemId = 0;
  TFSItemKind Kind = fsikUnknown;
  std::string NormalizedPath;
  std::string OriginalPath;

  std::string DisplayPath() const { return OriginalPath.empty() ? NormalizedPath : OriginalPath; }
};

// What the selected items hold in one field: nothing, one value, or several.
template <class TValue>
struct TFSValueSummary {
  TFSValueState State = fsvsEmpty;
  TValue Value{};
};
using TFSStringValueSummary = TFSValueSummary<std::string>;
using TFSIntegerValueSummary = TFSValueSummary<std::int32_t>;
using TFSBooleanValueSummary = TFSValueSummary<bool>;

struct TFSItemMetadata {
  std::string Category;
  TFSNameValueList CustomValues;
  std::string Description;
  bool HasImportance = false;
  bool HasIsFavorite = false;
  std::int32_t Importance = 0;
  bool IsFavorite = false;
  std::string Keywords;
  std::string Notes;
  std::vector<std::string> Tags;
};

struct TFSCustomFieldDefinition {
  std::vector<std::string> ChoiceOptions;
  std::string DisplayName;
  std::int64_t FieldId = 0;
  TFSCustomFieldKind FieldKind = fscfkText;
  std::string FieldName;
};

struct TFSCustomFieldValueSummary {
  TFSCustomFieldDefinition Definition;
  TFSValueState State = fsvsEmpty;
  std::string Value;
};

struct TFSMetadataLoadRequest {
  std::vector<std::string> Paths;
};

struct TFSMetadataLoadResponse : TFSResponseEnvelope {
  std::vector<std::string> AllTags;
  TFSStringValueSummary CategorySummary;
  std::vector<std::string> CommonTags;
  std::vector<TFSCustomFieldValueSummary> CustomFieldSummaries;
  std::string DatabasePath;
  TFSStringValueSummary DescriptionSummary;
  TFSIntegerValueSummary ImportanceSummary;
  TFSBooleanValueSummary IsFavoriteSummary;
  std::vector<std::string> KnownTags;
  TFSStringValueSummary KeywordsSummary;
  TFSStringValueSummary NotesSummary;
  std::int32_t SchemaVersion = 0;
  std::vector<TFSMetadataTarget> Targets;

  TFSCustomFieldValueSummary& AddCustomFieldSummary() { return CustomFieldSummaries.emplace_back(); }
  TFSMetadataTarget& AddTarget() { return Targets.emplace_back(); }
};

// What a save does to one field of every selected item.
template <class TValue>
struct TFSFieldChange {
  TFSMutationMode Mode = fsmmKeep;
  TValue Value{};
  // The field as the editor opened it; a save compares it with what the
  // item holds by then (none: an older editor's save, applied as sent).
  std::optional<TFSValueSummary<TValue>> Loaded;
};
using TFSStringFieldChange = TFSFieldChange<std::string>;
using TFSIntegerFieldChange = TFSFieldChange<std::int32_t>;
using TFSBooleanFieldChange = TFSFieldChange<bool>;

struct TFSCustomFieldValueChange {
  std::string FieldName;
  TFSMutationMode Mode = fsmmKeep;
  std::string Value;
  std::optional<TFSStringValueSummary> Loaded;  // as in TFSFieldChange
};

struct TFSMetadataSaveRequest {
  TFSStringFieldChange CategoryChange;
  std::vector<TFSCustomFieldValueChange> CustomFieldChanges;
  TFSStringFieldChange DescriptionChange;
  TFSIntegerFieldChange ImportanceChange;
  TFSBooleanFieldChange IsFavoriteChange;
  TFSStringFieldChange KeywordsChange;
  std::vector<TFSCustomFieldDefinition> NewCustomFields;
  TFSStringFieldChange NotesChange;
  std::vector<std::string> Paths;
  bool ReplaceTags = false;
  std::vector<std::string> TagsToAdd;
  std::vector<std::string> TagsToRemove;
  std::vector<std::string> TagsToSet;

  TFSCustomFieldValueChange& AddCustomFieldChange() { return CustomFieldChanges.emplace_back(); }
  TFSCustomFieldDefinition& AddNewCustomField() { return NewCustomFields.emplace_back(); }
};

struct TFSMetadataSaveResponse : TFSResponseEnvelope {
  TFSMetadataLoadResponse Session;
};

}  // namespace tarvon::fs
