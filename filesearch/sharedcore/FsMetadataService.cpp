/*
 * Loads and saves the metadata of one or more files or folders as a single editor session. Loading
 * resolves the paths to targets, reads each target's metadata and folds the values into summaries
 * that tell a shared value from a mixed one. Saving resolves the paths again, validates the whole
 * request, merges the changes with what is stored now, and writes only when no error and no
 * conflict came up; it then loads the session anew for the response. The helpers report through
 * error and conflict lists passed along, so one answer can name several problems at once.
 */
#include "FsMetadataService.h"

#include "base/EditMerge.h"
#include "base/Strings.h"

#include <algorithm>
#include <set>

namespace tarvon::fs {

namespace {

bool HasValue(const std::string& text) { return !Trim(text).empty(); }

bool ListHasIgnoreCase(const std::vector<std::string>& list, const std::string& value) {
  return IndexOfIgnoreCase(list, value) >= 0;
}

// Keeps the spelling that came first: adding "work" to a list holding "Work" changes nothing.
void AppendUnique(std::vector<std::string>& list, const std::string& value) {
  if (!ListHasIgnoreCase(list, value)) list.push_back(value);
}

using TTextField = std::string TFSItemMetadata::*;

// Compares the texts exactly, case and blanks included, and stops at the first one that differs
// from the first item's. When all are equal but blank, the summary stays in its default state,
// which the save side reads as "no value was loaded".
TFSStringValueSummary AggregateStringValues(const std::vector<TFSItemMetadata>& items, TTextField field) {
  TFSStringValueSummary summary;
  if (items.empty()) return summary;
  const std::string& first = items.front().*field;
  for (const TFSItemMetadata& item : items)
    if (item.*field != first) {
      summary.State = fsvsMixed;
      return summary;
    }
  if (HasValue(first)) {
    summary.State = fsvsSingle;
    summary.Value = first;
  }
  return summary;
}

// Having a value and having none count as different, so importance 3, 3 and none is mixed, while 3
// and 3 is single. The value itself is compared only when it is present, as it has no meaning
// otherwise.
template <typename TSummary, typename TValue>
TSummary AggregateOptional(const std::vector<TFSItemMetadata>& items, bool TFSItemMetadata::*has,
                           TValue TFSItemMetadata::*value) {
  TSummary summary;
  if (items.empty()) return summary;
  const TFSItemMetadata& first = items.front();
  bool anyValue = false;
  for (const TFSItemMetadata& item : items) {
    if (item.*has != first.*has || (item.*has && item.*value != first.*value)) {
      summary.State = fsvsMixed;
      return summary;
    }
    anyValue = anyValue || item.*has;
  }
  if (anyValue) {
    summary.State = fsvsSingle;
    // All items agree once the loop has ended, so the first one speaks for the rest.
    summary.Value = first.*value;
  }
  return summary;
}

// AllTags is the union in order of first appearance, CommonTags the part that every item has.
// Items tagged {a, b} and {B, c} give the union a, b, c and the common tag b, in the first item's
// spelling.
void AggregateTagSummaries(const std::vector<TFSItemMetadata>& items, TFSMetadataLoadResponse& response) {
  response.CommonTags.clear();
  response.AllTags.clear();
  if (items.empty()) return;
  for (const TFSItemMetadata& item : items)
    for (const std::string& tag : item.Tags) AppendUnique(response.AllTags, tag);
  // A tag common to all must be among the first item's, so no other list needs to be searched for
  // candidates.
  for (const std::string& tag : items.front().Tags) {
    const bool everywhere = std::all_of(items.begin(), items.end(), [&](const TFSItemMetadata& item) {
      return ListHasIgnoreCase(item.Tags, tag);
    });
    if (everywhere) response.CommonTags.push_back(tag);
  }
}

// The definition is filled in even when no item has a value, so the editor can still offer the
// field.
TFSCustomFieldValueSummary AggregateCustomField(const std::vector<TFSItemMetadata>& items,
                                                const TFSCustomFieldDefinition& definition) {
  TFSCustomFieldValueSummary summary;
  summary.Definition = definition;
  // Counts the items that have the field, because a value shared by some of them is not shared by
  // all: "x", "x" and none gives 2 of 3 and hence mixed, although the values found do not differ.
  std::size_t withValue = 0;
  bool differ = false;
  std::string value;
  for (const TFSItemMetadata& item : items) {
    if (!item.CustomValues.Contains(definition.FieldName)) continue;
    const std::string itemValue = item.CustomValues.Value(definition.FieldName);
    if (withValue == 0) value = itemValue;
    else if (itemValue != value) differ = true;
    ++withValue;
  }
  if (withValue == 0) return summary;
  if (withValue == items.size() && !differ) {
    summary.State = fsvsSingle;
    summary.Value = value;
  } else {
    summary.State = fsvsMixed;
  }
  return summary;
}

// The result points into the given vector and is valid only until that vector changes; null means
// the name is unknown.
const TFSCustomFieldDefinition* FindDefinition(const std::vector<TFSCustomFieldDefinition>& definitions,
                                               const std::string& fieldName) {
  for (const TFSCustomFieldDefinition& d : definitions)
    if (EqualsIgnoreCase(d.FieldName, fieldName)) return &d;
  return nullptr;
}

// Gives the definitions as they would stand after the save, without storing them, so that the same
// request can define a field and set its value. A name already present with the same type keeps
// its existing definition, and the added one's display name and options are not taken over.
std::vector<TFSCustomFieldDefinition> BuildCombinedDefinitions(const std::vector<TFSCustomFieldDefinition>& existing,
                                                               const std::vector<TFSCustomFieldDefinition>& added,
                                                               std::vector<std::string>& errors) {
  std::vector<TFSCustomFieldDefinition> combined = existing;
  for (const TFSCustomFieldDefinition& d : added) {
    // Searches the growing list and not just the existing one, so two new fields of the same name
    // are compared with each other too.
    const TFSCustomFieldDefinition* found = FindDefinition(combined, d.FieldName);
    if (!found) combined.push_back(d);
    else if (found->FieldKind != d.FieldKind)
      errors.push_back("Custom field already exists with a different type: " + d.FieldName);
  }
  return combined;
}

bool IsValidFieldName(const std::string& name) {
  // The empty check is needed because all_of is true for an empty text.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// These names belong to the built-in fields and the tags. The comparison ignores case, so "Tags"
// is reported as reserved besides failing the rule on lower-case letters.
bool HasReservedFieldName(const std::string& name) {
  static const char* const kReserved[] = {"description", "notes", "keywords", "category",
                                          "importance",  "is_favorite", "tags"};
  return std::any_of(std::begin(kReserved), std::end(kReserved),
                     [&](const char* reserved) { return EqualsIgnoreCase(name, reserved); });
}

// Checks go on after a failure, so one field can collect several messages.
void ValidateNewCustomFields(const TFSMetadataSaveRequest& request,
                             const std::vector<TFSCustomFieldDefinition>& definitions,
                             std::vector<std::string>& errors) {
  for (std::size_t i = 0; i < request.NewCustomFields.size(); ++i) {
    const TFSCustomFieldDefinition& field = request.NewCustomFields[i];
    const std::string& name = field.FieldName;
    if (!IsValidFieldName(name))
      errors.push_back("Custom field names must use lowercase letters, numbers, and underscores: " + name);
    if (HasReservedFieldName(name)) errors.push_back("Custom field name is reserved: " + name);
    if (!HasValue(field.DisplayName)) errors.push_back("Custom field display name is required for " + name);
    // Looks only at earlier entries: of two equal names the second is reported and the first is
    // not. The break keeps a third one from being reported twice.
    for (std::size_t j = 0; j < i; ++j)
      if (EqualsIgnoreCase(request.NewCustomFields[j].FieldName, name)) {
        errors.push_back("Duplicate custom field definition in save request: " + name);
        break;
      }
    // Options are checked for this type alone; other types may carry some without an error.
    if (field.FieldKind == fscfkSingleChoice) {
      if (field.ChoiceOptions.empty()) errors.push_back("Single-choice fields must define at least one option: " + name);
      for (const std::string& option : field.ChoiceOptions)
        if (!HasValue(option)) errors.push_back("Single-choice fields cannot contain blank options: " + name);
    }
    for (const TFSCustomFieldDefinition& d : definitions)
      if (EqualsIgnoreCase(d.FieldName, name) && d.FieldKind != field.FieldKind) {
        errors.push_back("Custom field already exists with a different type: " + name);
        break;
      }
  }
}

// Definitions must be the combined list, or a value for a field created by the same request would
// be refused as unknown. A change that removes a value still needs a known field.
void ValidateCustomFieldChange(const TFSCustomFieldValueChange& change,
                               const std::vector<TFSCustomFieldDefinition>& definitions,
                               std::vector<std::string>& errors) {
  if (change.Mode == fsmmKeep) return;
  const TFSCustomFieldDefinition* d = FindDefinition(definitions, change.FieldName);
  if (!d) {
    errors.push_back("Unknown custom field: " + change.FieldName);
    return;
  }
  // Only a set carries a value to check; past this line the value is known to be invalid and the
  // switch just picks the message.
  if (change.Mode != fsmmSet || FsIsValidCustomFieldValue(*d, change.Value)) return;
  switch (d->FieldKind) {
    case fscfkBoolean:
      errors.push_back("Boolean custom field requires true or false: " + d->DisplayName);
      break;
    case fscfkSingleChoice:
      errors.push_back("Single-choice value is not allowed for " + d->DisplayName + ": " + change.Value);
      break;
    case fscfkDate:
      errors.push_back("Date custom field requires YYYY-MM-DD: " + d->DisplayName);
      break;
    // Not reached, since any text is valid for a text field; the case keeps the switch complete.
    case fscfkText:
      break;
  }
}

void ValidateSaveRequest(const TFSMetadataSaveRequest& request, const std::vector<TFSMetadataTarget>& targets,
                         const std::vector<TFSCustomFieldDefinition>& definitions, std::vector<std::string>& errors) {
  // Metadata is stored by item id, so a target without one cannot be saved even if its path
  // exists.
  for (const TFSMetadataTarget& target : targets)
    if (!target.Exists || target.ItemId == 0)
      errors.push_back("Cannot save metadata for missing path: " + target.DisplayPath());
  // Both ends are allowed, so 0 and 5 pass while -1 and 6 fail. In the other modes the value is
  // not used and not checked.
  if (request.ImportanceChange.Mode == fsmmSet &&
      (request.ImportanceChange.Value < 0 || request.ImportanceChange.Value > 5))
    errors.push_back("Importance must be between 0 and 5.");
  ValidateNewCustomFields(request, definitions, errors);
  for (const TFSCustomFieldValueChange& change : request.CustomFieldChanges)
    ValidateCustomFieldChange(change, definitions, errors);
}

// A field's value as the editor opened it, for one target whose value is
// now stored (base/EditMerge); nothing where the save is applied as sent:
// an older editor sends no loaded state, and over a mix of values the
// person chose to replace values the editor never showed. An empty summary
// stands for a blank text or none (a custom field without a value).
template <class T>
std::optional<Json> LoadedValue(const std::optional<TFSValueSummary<T>>& loaded, const Json& stored) {
  // Two kinds of nothing are kept apart here: nullopt means there is no loaded state to compare
  // with, while a null Json, returned further down, means the editor saw that no value was set.
  if (!loaded || loaded->State == fsvsMixed) return std::nullopt;
  if (loaded->State == fsvsSingle) return Json(loaded->Value);
  // The summary does not tell which blank was loaded. If the stored text is blank or absent now,
  // it is returned itself, so the comparison finds no change by others. If it is "Draft" by now,
  // the empty text is returned, and the merge sees that somebody filled the field meanwhile.
  if constexpr (std::is_same_v<T, std::string>)
    return stored.is_null() || (stored.is_string() && !HasValue(stored.get<std::string>())) ? stored : Json("");
  return Json();
}

// One field of one target by what the editor loaded: the value to store
// (a joined text, or the stored one where the change met another save's).
template <class T>
Json MergedFieldValue(const std::optional<TFSValueSummary<T>>& loaded, const Json& edited, const Json& stored,
                      bool freeText, const TFSMetadataTarget& target, const std::string& label,
                      TEditConflicts& conflicts) {
  const std::optional<Json> was = LoadedValue(loaded, stored);
  if (!was) return edited;
  // Label and target path both go into the names handed over, so a conflict in the same field of
  // two targets stays two conflicts.
  return MergeEditedMember(*was, edited, stored, freeText, "", label + "\x1f" + target.DisplayPath(),
                           label + " of " + target.DisplayPath(), conflicts);
}

// Any mode other than keep and set stores an empty text, since these fields have no separate "no
// value" state.
void ApplyStringChange(const TFSStringFieldChange& change, std::string& value, const char* label, bool freeText,
                       const TFSMetadataTarget& target, TEditConflicts& conflicts) {
  // Leaving before the merge matters: a field the person did not touch cannot cause a conflict,
  // whatever another save did to it.
  if (change.Mode == fsmmKeep) return;
  const Json merged = MergedFieldValue(change.Loaded, Json(change.Mode == fsmmSet ? change.Value : ""), Json(value),
                                       freeText, target, label, conflicts);
  value = merged.is_string() ? merged.get<std::string>() : "";
}

// Importance and favourite: a value, or none (Has... false).
template <class T>
void ApplyOptionalChange(const TFSFieldChange<T>& change, bool& has, T& value, const char* label,
                         const TFSMetadataTarget& target, TEditConflicts& conflicts) {
  if (change.Mode == fsmmKeep) return;
  // Null stands for "no value" on the edited and the stored side alike, so clearing a value is
  // merged by the same rules as setting one.
  const Json merged = MergedFieldValue(change.Loaded, change.Mode == fsmmSet ? Json(change.Value) : Json(),
                                       has ? Json(value) : Json(), false, target, label, conflicts);
  has = !merged.is_null();
  // The value is reset together with its flag, so no old number stays behind a false flag.
  value = has ? merged.get<T>() : T {};
}

// Works on the tags stored now and takes no part in the conflict check. Adding and removing leave
// other tags alone, including ones another save added, whereas replacing drops whatever is not in
// the request.
void ApplyTagChanges(const TFSMetadataSaveRequest& request, std::vector<std::string>& tags) {
  auto addAll = [&](const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      // Names are trimmed before the comparison, so " a " and "a" are one tag; blank names are
      // skipped.
      const std::string tag = Trim(name);
      if (!tag.empty()) AppendUnique(tags, tag);
    }
  };
  if (request.ReplaceTags) {
    tags.clear();
    addAll(request.TagsToSet);
    return;
  }
  // Adding comes before removing, so a tag named in both lists ends up removed: stored {a, b} with
  // c added and {B, c} removed leaves {a}.
  addAll(request.TagsToAdd);
  for (const std::string& name : request.TagsToRemove) {
    const std::string tag = Trim(name);
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](const std::string& t) { return EqualsIgnoreCase(t, tag); }),
               tags.end());
  }
}

void ApplyCustomFieldChanges(const TFSMetadataSaveRequest& request,
                             const std::vector<TFSCustomFieldDefinition>& definitions, TFSItemMetadata& metadata,
                             const TFSMetadataTarget& target, std::vector<std::string>& errors,
                             TEditConflicts& conflicts) {
  for (const TFSCustomFieldValueChange& change : request.CustomFieldChanges) {
    if (change.Mode == fsmmKeep) continue;
    const TFSCustomFieldDefinition* d = FindDefinition(definitions, change.FieldName);
    // SaveEditorSession has already refused unknown names against the same definitions, so this
    // guards callers that skip that validation.
    if (!d) {
      errors.push_back("Unknown custom field in save request: " + change.FieldName);
      continue;
    }
    // Uses the definition's spelling of the name for reading and writing, not the request's, which
    // may differ in case.
    const Json stored = metadata.CustomValues.Contains(d->FieldName) ? Json(metadata.CustomValues.Value(d->FieldName))
                                                                      : Json();
    // A typed value (a flag, a date, a choice) is never joined as text.
    const Json value = MergedFieldValue(change.Loaded, change.Mode == fsmmSet ? Json(change.Value) : Json(), stored,
                                        d->FieldKind == fscfkText, target, d->DisplayName, conflicts);
    // A null result removes the entry instead of storing an empty text, because
    // AggregateCustomField counts an entry by its presence.
    if (value.is_null()) metadata.CustomValues.Remove(d->FieldName);
    else metadata.CustomValues.SetValue(d->FieldName, value.get<std::string>());
  }
}

// Only a count of 1 takes the singular; 0 gives "0 paths."
std::string CountText(const char* verb, std::size_t count) {
  return std::string(verb) + " metadata for " + std::to_string(count) + (count == 1 ? " path." : " paths.");
}

// The digit check comes first, so signs and blanks are refused before the arithmetic relies on
// digits.
bool ParseWord(const std::string& text, int& value) {
  if (!AllDigits(text)) return false;
  value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    // Checked after every digit, so the value is at most 65535 before the next multiplication and
    // cannot overflow however long the text is.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

// A choice matches its option regardless of case. The value is only checked and not rewritten, so
// it is stored in the spelling that was sent.
bool FsIsValidCustomFieldValue(const TFSCustomFieldDefinition& field, const std::string& value) {
  bool flag = false;
  switch (field.FieldKind) {
    case fscfkBoolean: return FsParseBooleanText(value, flag);
    case fscfkSingleChoice: return ListHasIgnoreCase(field.ChoiceOptions, value);
    case fscfkDate: return FsIsValidDateText(value);
    case fscfkText: return true;
  }
  // Reached only by a type value outside the enum, which is let through like a text.
  return true;
}

// Takes exactly YYYY-MM-DD with leading zeros; "2024-5-1" fails on its length.
bool FsIsValidDateText(const std::string& text) {
  // The length test must come first, as the fixed positions used here and below rely on ten
  // characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int year = 0, month = 0, day = 0;
  if (!ParseWord(text.substr(0, 4), year) || !ParseWord(text.substr(5, 2), month) ||
      !ParseWord(text.substr(8, 2), day))
    return false;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when divisible by 400: 2000-02-29 and 2024-02-29 are valid,
  // 1900-02-29 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Keeps the order of the paths and drops repeated ones, so an item is neither counted nor saved
// twice. Paths without a key are skipped silently; an error arises only if no target is left at
// all.
std::vector<TFSMetadataTarget> TFSMetadataService::CollectTargets(const std::vector<std::string>& paths,
                                                                  std::vector<std::string>& errors) {
  std::vector<TFSMetadataTarget> targets;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    TFSMetadataTarget target = FRepository.LoadOrCreateTarget(path);
    // The key form already folds what names one item (database keys are
    // lower-cased); local paths that differ in case are two files.
    if (target.NormalizedPath.empty() || !seen.insert(target.NormalizedPath).second) continue;
    // A missing path is reported but stays in the list, so a loaded session can still show it.
    if (!target.Exists) errors.push_back("Path does not exist: " + target.DisplayPath());
    targets.push_back(std::move(target));
  }
  if (targets.empty()) errors.push_back("At least one file or folder path is required.");
  return targets;
}

// Errors do not stop the load: summaries are filled in all cases and Success tells whether the
// paths were in order. Errors are added to those already in the response.
void TFSMetadataService::LoadEditorSession(const TFSMetadataLoadRequest& request, TFSMetadataLoadResponse& response) {
  response.Targets = CollectTargets(request.Paths, response.ValidationErrors);
  // One entry per target. A target without an item id gets empty metadata, so beside a target with
  // a description it makes that summary mixed.
  std::vector<TFSItemMetadata> items;
  items.reserve(response.Targets.size());
  for (const TFSMetadataTarget& target : response.Targets)
    items.push_back(target.ItemId < 1 ? TFSItemMetadata {} : FRepository.LoadItemMetadata(target.ItemId));
  const std::vector<TFSCustomFieldDefinition> definitions = FRepository.LoadCustomFieldDefinitions();
  response.DescriptionSummary = AggregateStringValues(items, &TFSItemMetadata::Description);
  response.NotesSummary = AggregateStringValues(items, &TFSItemMetadata::Notes);
  response.KeywordsSummary = AggregateStringValues(items, &TFSItemMetadata::Keywords);
  response.CategorySummary = AggregateStringValues(items, &TFSItemMetadata::Category);
  response.ImportanceSummary = AggregateOptional<TFSIntegerValueSummary>(items, &TFSItemMetadata::HasImportance,
                                                                         &TFSItemMetadata::Importance);
  response.IsFavoriteSummary = AggregateOptional<TFSBooleanValueSummary>(items, &TFSItemMetadata::HasIsFavorite,
                                                                         &TFSItemMetadata::IsFavorite);
  AggregateTagSummaries(items, response);
  response.KnownTags = FRepository.LoadKnownTags();
  // Adds tags in use on these items that the repository did not list, without doubling those that
  // differ only in case.
  for (const std::string& tag : response.AllTags) AppendUnique(response.KnownTags, tag);
  response.CustomFieldSummaries.clear();
  for (const TFSCustomFieldDefinition& d : definitions) response.CustomFieldSummaries.push_back(AggregateCustomField(items, d));
  response.Success = response.ValidationErrors.empty();
  response.Message = CountText("Loaded", response.Targets.size());
}

// The order of the steps is the guarantee: validation, then merging in memory for all targets,
// then writing. A failure in either of the first two returns before any metadata is written.
void TFSMetadataService::SaveEditorSession(const TFSMetadataSaveRequest& request, TFSMetadataSaveResponse& response) {
  const std::vector<TFSMetadataTarget> targets = CollectTargets(request.Paths, response.ValidationErrors);
  // Existing and new definitions together; they are not stored until the request has passed
  // validation and merging.
  const std::vector<TFSCustomFieldDefinition> combined =
      BuildCombinedDefinitions(FRepository.LoadCustomFieldDefinitions(), request.NewCustomFields,
                               response.ValidationErrors);
  ValidateSaveRequest(request, targets, combined, response.ValidationErrors);
  if (!response.ValidationErrors.empty()) {
    response.Success = false;
    response.Message = "Metadata save failed validation.";
    return;
  }
  // Every target's new metadata first: a field that another save changed
  // since the editor opened it (another desk, a scan that joined two
  // items' texts into this one) is merged, or refuses the whole save.
  TEditConflicts conflicts;
  // Filled in the order of targets, one entry each, since the write loop pairs the two by index.
  // Holding the results back keeps a conflict on the last target from leaving earlier ones already
  // saved.
  std::vector<TFSItemMetadata> merged;
  for (const TFSMetadataTarget& target : targets) {
    TFSItemMetadata metadata = FRepository.LoadItemMetadata(target.ItemId);
    ApplyStringChange(request.DescriptionChange, metadata.Description, "Description", true, target, conflicts);
    ApplyStringChange(request.NotesChange, metadata.Notes, "Notes", true, target, conflicts);
    ApplyStringChange(request.KeywordsChange, metadata.Keywords, "Keywords", true, target, conflicts);
    // Category is not free text like the three fields above, so two differing changes to it are
    // not joined.
    ApplyStringChange(request.CategoryChange, metadata.Category, "Category", false, target, conflicts);
    ApplyOptionalChange(request.ImportanceChange, metadata.HasImportance, metadata.Importance, "Importance", target,
                        conflicts);
    ApplyOptionalChange(request.IsFavoriteChange, metadata.HasIsFavorite, metadata.IsFavorite, "Favorite", target,
                        conflicts);
    ApplyTagChanges(request, metadata.Tags);
    ApplyCustomFieldChanges(request, combined, metadata, target, response.ValidationErrors, conflicts);
    merged.push_back(std::move(metadata));
  }
  // Both ways out load the session again from the request's paths, one after a refusal and one
  // after the save.
  TFSMetadataLoadRequest reload;
  reload.Paths = request.Paths;
  if (conflicts.Any()) {
    // The stored state comes back with the refusal: the editor keeps the
    // person's input and takes it as what it loaded, so Save again
    // replaces what was named, knowingly.
    for (const TEditConflict& conflict : conflicts.Found) response.ValidationErrors.push_back(conflict.Text);
    response.Success = false;
    response.Message = "Metadata was changed by another save since the editor opened it; nothing was saved.";
    // Fills only the nested session, whose own Success may be true while the save's stays false.
    LoadEditorSession(reload, response.Session);
    return;
  }
  // New definitions go in before the values that refer to them.
  FRepository.EnsureCustomFieldDefinitions(request.NewCustomFields);
  for (std::size_t i = 0; i < targets.size(); ++i) FRepository.SaveItemMetadata(targets[i].ItemId, merged[i]);
  // Read back from the repository, so the editor gets the stored values, including texts that were
  // joined with another save's.
  LoadEditorSession(reload, response.Session);
  response.Success = response.Session.Success;
  response.Message = CountText("Saved", targets.size());
  // Joined texts are not an error: the save went through, but the person is told that a field now
  // holds more than was typed.
  if (!conflicts.Joined.empty())
    response.Message += " Changed by another save since the editor opened it, both texts kept: " +
                        Join(conflicts.Joined, "; ") + ".";
}

}  // namespace tarvon::fs
