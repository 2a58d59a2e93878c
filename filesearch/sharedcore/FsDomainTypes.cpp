/*
 * Turns the domain enumerations into their stored texts and back through one table for each, and
 * holds the text rules and the name=value list that metadata uses. The list's lookups, changes and
 * removals all go through IndexOfName, so they agree on which pair a name means.
 */
#include "FsDomainTypes.h"

#include "base/EnumText.h"
#include "base/Strings.h"

namespace tarvon::fs {

namespace {
// In each table a text's position is its enumerator's value, so both must be changed together and
// in the same order. The first text is also what unknown input becomes.
const char* const kItemKinds[] = {"unknown", "file", "folder"};
const char* const kValueStates[] = {"empty", "single", "mixed"};
const char* const kMutationModes[] = {"keep", "set", "clear"};
const char* const kCustomFieldKinds[] = {"text", "boolean", "single_choice", "date"};
}  // namespace

std::string FsItemKindToString(TFSItemKind value) { return EnumToText(kItemKinds, value); }
TFSItemKind FsItemKindFromString(const std::string& text) { return EnumFromText<TFSItemKind>(kItemKinds, text); }
std::string FsValueStateToString(TFSValueState value) { return EnumToText(kValueStates, value); }
TFSValueState FsValueStateFromString(const std::string& text) {
  return EnumFromText<TFSValueState>(kValueStates, text);
}
std::string FsMutationModeToString(TFSMutationMode value) { return EnumToText(kMutationModes, value); }
TFSMutationMode FsMutationModeFromString(const std::string& text) {
  return EnumFromText<TFSMutationMode>(kMutationModes, text);
}
std::string FsCustomFieldKindToString(TFSCustomFieldKind value) { return EnumToText(kCustomFieldKinds, value); }
TFSCustomFieldKind FsCustomFieldKindFromString(const std::string& text) {
  return EnumFromText<TFSCustomFieldKind>(kCustomFieldKinds, text);
}

bool FsParseBooleanText(const std::string& text, bool& value) {
  std::string lower = ToLowerAscii(text);
  if (lower == "true" || lower == "1" || lower == "yes") {
    value = true;
    return true;
  }
  if (lower == "false" || lower == "0" || lower == "no") {
    value = false;
    return true;
  }
  return false;
}

// Trimming comes first so that a dot after leading spaces is still found: " .TXT " gives "txt",
// while "..gz" keeps its second dot and gives ".gz".
std::string FsNormalizeExtension(const std::string& text) {
  std::string result = ToLowerAscii(Trim(text));
  if (!result.empty() && result[0] == '.') result.erase(0, 1);
  return result;
}

int TFSNameValueList::IndexOfName(const std::string& name) const {
  for (std::size_t i = 0; i < Items.size(); ++i)
    if (EqualsIgnoreCase(Items[i].first, name)) return static_cast<int>(i);
  return -1;
}

std::string TFSNameValueList::Value(const std::string& name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : Items[static_cast<std::size_t>(i)].second;
}

// An existing pair keeps its place and the spelling of its name; only the value changes.
void TFSNameValueList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (i < 0) Items.emplace_back(name, value);
  else Items[static_cast<std::size_t>(i)].second = value;
}

// Removes the first match only; an absent name changes nothing.
void TFSNameValueList::Remove(const std::string& name) {
  int i = IndexOfName(name);
  if (i >= 0) Items.erase(Items.begin() + i);
}

}  // namespace tarvon::fs
