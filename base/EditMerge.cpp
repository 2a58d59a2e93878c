/*
 * Merges one editor's changes into a record that may have changed in the store meanwhile, by
 * comparing the loaded, edited and stored form of each value. MergeEditedMembers and
 * RebaseEditedMembers walk the names found in loaded and edited, pack a member with its Bytes
 * sibling through MemberOf, decide through MergeEditedValue and unpack with SetMember. A merge
 * gathers its conflicts and joins in the caller's TEditConflicts; after AcceptFound, a merge
 * repeated with that object lets the same edits through. A rebase reports nothing and keeps the
 * edit where a merge would conflict.
 */
#include "EditMerge.h"

#include "Strings.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace tarvon {

namespace {

constexpr std::string_view kBytesSuffix = "Bytes";
// A member with its Bytes sibling, compared and stored as one value.
const char* const kPathText = "\x01text";
// Its presence is what marks a packed pair, so both keys open with a control character to stay
// apart from ordinary member names.
const char* const kPathBytes = "\x01bytes";

// "pathBytes" gives "path"; a bare "Bytes" has no owner and gives "", as does a name without the
// suffix.
std::string OwnerOfBytes(const std::string& name) {
  if (name.size() <= kBytesSuffix.size() ||
      name.compare(name.size() - kBytesSuffix.size(), kBytesSuffix.size(), kBytesSuffix) != 0)
    return "";
  return name.substr(0, name.size() - kBytesSuffix.size());
}

// An absent member reads as null, so absent and null compare equal. A Bytes sibling makes a packed
// pair even when the text beside it is missing, and a change in either half then counts as a
// change of the whole.
Json MemberOf(const Json& record, const std::string& name) {
  if (!record.is_object()) return Json();
  const auto it = record.find(name);
  Json value = it == record.end() ? Json() : *it;
  const auto bytes = record.find(name + std::string(kBytesSuffix));
  if (bytes == record.end()) return value;
  return Json {{kPathText, std::move(value)}, {kPathBytes, *bytes}};
}

bool IsPathValue(const Json& value) { return value.is_object() && value.contains(kPathBytes); }

void SetMember(Json& record, const std::string& name, const Json& value) {
  const std::string bytes = name + std::string(kBytesSuffix);
  if (IsPathValue(value)) {
    record[name] = value[kPathText];
    record[bytes] = value[kPathBytes];
    return;
  }
  // A plain value takes the sibling away, or old bytes would stay beside a new text. Null removes
  // the member itself.
  record.erase(bytes);
  if (value.is_null()) record.erase(name);
  else record[name] = value;
}

std::string TextOf(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

bool IsText(const Json& value) { return value.is_string() || value.is_null(); }

// The member names of the records, each once, in the order they first stand,
// a Bytes sibling under its owner.
std::vector<std::string> MemberNames(std::initializer_list<const Json*> records) {
  std::vector<std::string> names;
  for (const Json* record : records) {
    if (!record->is_object()) continue;
    for (const auto& [name, value] : record->items()) {
      const std::string owner = OwnerOfBytes(name);
      // The owner may stand in any of the records, not just this one. With no "size" anywhere,
      // "sizeBytes" is a member in its own right.
      const bool sibling = !owner.empty() && std::any_of(records.begin(), records.end(), [&](const Json* r) {
        return r->is_object() && r->contains(owner);
      });
      const std::string& member = sibling ? owner : name;
      if (std::find(names.begin(), names.end(), member) == names.end()) names.push_back(member);
    }
  }
  return names;
}

}  // namespace

std::string JoinEditedText(const std::string& loaded, const std::string& edited, const std::string& stored) {
  if (stored == loaded) return edited;
  if (edited == loaded || stored == edited) return stored;
  // Where a text stands as a part of another: whole lines, or a line's text
  // after a join's "[name] " mark. A short text that happens to stand inside
  // a word is no part.
  const auto parts = [](const std::string& text, const std::string& part) {
    std::vector<std::size_t> at;
    if (part.empty()) return at;
    // Stepping by one finds overlapping places too: "x\nx" stands twice in "x\nx\nx", so it does
    // not count as a single place.
    for (std::size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1)) {
      const bool opens = i == 0 || text[i - 1] == '\n' || (i >= 2 && text.compare(i - 2, 2, "] ") == 0);
      const std::size_t end = i + part.size();
      if (opens && (end == text.size() || text[end] == '\n' || text[end] == '\r')) at.push_back(i);
    }
    return at;
  };
  // An empty loaded text has no place, and one found twice leaves open which to replace; both go
  // on to the whole-text rules below.
  const std::vector<std::size_t> own = parts(stored, loaded);
  // Loaded "a", edited "a2" and stored "a\nb" give "a2\nb": the edit lands and the other writer's
  // line stays.
  if (own.size() == 1) return stored.substr(0, own[0]) + edited + stored.substr(own[0] + loaded.size());
  if (stored.empty() || !parts(edited, stored).empty()) return edited;
  if (edited.empty() || !parts(stored, edited).empty()) return stored;
  return stored + "\n" + edited;
}

TEditedValue MergeEditedValue(const Json& loaded, const Json& edited, const Json& stored, bool freeText) {
  // Tested before the next line, so three equal values are Unchanged and not TakeEdit.
  if (edited == loaded) return {TEditOutcome::Unchanged, stored};
  if (stored == loaded || stored == edited) return {TEditOutcome::TakeEdit, edited};
  if (freeText && IsText(loaded) && IsText(edited) && IsText(stored)) {
    // Loaded "a", edited "" and stored null join to "", which equals the stored text, so the null
    // is handed back as it stands.
    const std::string joined = JoinEditedText(TextOf(loaded), TextOf(edited), TextOf(stored));
    // Texts that differ only in being absent or empty need no join.
    if (joined == TextOf(stored)) return {TEditOutcome::Joined, stored};
    return {TEditOutcome::Joined, joined};
  }
  return {TEditOutcome::Conflict, stored};
}

std::string EditedValueText(const Json& value) {
  constexpr std::size_t kMost = 160;
  const auto cut = [](const std::string& text) {
    // Cleaned before it is measured, so the limit applies to the bytes shown; the dots come on top
    // of it.
    const std::string shown = SanitizeUtf8(text);
    return shown.size() > kMost ? TruncateUtf8(shown, kMost) + "..." : shown;
  };
  // Only the text half is shown, so two pairs that differ in their bytes alone read the same here.
  if (IsPathValue(value)) return EditedValueText(value[kPathText]);
  if (value.is_null()) return "none";
  if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
  if (value.is_string())
    return value.get<std::string>().empty() ? "empty" : "\"" + cut(value.get<std::string>()) + "\"";
  if (value.is_array() && value.empty()) return "empty";
  if (value.is_number()) return value.dump();
  return cut(DumpCompactJson(value));
}

bool TEditConflicts::Resolve(const std::string& id, const std::string& text) {
  if (Accepted.count(id)) return true;
  // The same Id is recorded once, so merging again with this object does not repeat a line in the
  // message.
  if (std::none_of(Found.begin(), Found.end(), [&](const TEditConflict& c) { return c.Id == id; }))
    Found.push_back({id, text});
  return false;
}

std::string TEditConflicts::Text() const {
  std::vector<std::string> lines;
  for (const TEditConflict& conflict : Found) lines.push_back(conflict.Text);
  return Join(lines, "\n");
}

void TEditConflicts::AcceptFound() {
  // Ids add up over the rounds: those accepted earlier still hold when a later save meets new
  // conflicts.
  for (const TEditConflict& conflict : Found) Accepted.insert(conflict.Id);
  Found.clear();
}

Json MergeEditedMember(const Json& loaded, const Json& edited, const Json& stored, bool freeText,
                       const std::string& record, const std::string& member, const std::string& label,
                       TEditConflicts& conflicts, bool secret) {
  const std::string named = record.empty() ? label : record + ": " + label;
  // A secret marked as free text is still not joined; changed on both sides, it becomes a
  // conflict.
  TEditedValue value = MergeEditedValue(loaded, edited, stored, freeText && !secret);
  if (value.Outcome == TEditOutcome::Joined) conflicts.Joined.push_back(named);
  // A secret's Id carries a digest of the value met, never the value.
  const std::string met = stored.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Resolve records what it is given, so the outcome must be tested first. When it returns true
  // the edit wins over the stored value that MergeEditedValue chose.
  if (value.Outcome == TEditOutcome::Conflict &&
      conflicts.Resolve(
          record + "\x1f" + member + "\x1f" + (secret ? std::to_string(std::hash<std::string>{}(met)) : met),
          secret ? named + " was changed too (its value is not shown)"
                 : named + " is now " + EditedValueText(stored) + " (it was " + EditedValueText(loaded) +
                       " when this was opened)"))
    return edited;
  return std::move(value.Value);
}

Json MergeEditedMembers(const Json& loaded, const Json& edited, const Json& stored, const TEditedMembers& members,
                        const std::string& record, TEditConflicts& conflicts) {
  if (!edited.is_object()) return stored;
  // Without a stored object each member reads as null, so a number changed from 1 to 2 conflicts
  // with that null instead of quietly coming back.
  Json merged = stored.is_object() ? stored : Json::object();
  // Loaded is walked as well, so a member the editor deleted is met as a null edit and can be
  // erased.
  for (const std::string& name : MemberNames({&loaded, &edited})) {
    const auto rule =
        std::find_if(members.begin(), members.end(), [&](const TEditedMember& m) { return m.Name == name; });
    const Json now = MemberOf(stored, name);
    const bool listed = rule != members.end();
    const Json value = MergeEditedMember(MemberOf(loaded, name), MemberOf(edited, name), now, listed && rule->FreeText,
                                         record, name, listed ? rule->Label : name, conflicts, listed && rule->Secret);
    // An untouched member is not written back: SetMember would erase a null that the store holds
    // explicitly.
    if (value != now) SetMember(merged, name, value);
  }
  return merged;
}

Json RebaseEditedMembers(const Json& loaded, const Json& edited, const Json& stored, const TEditedMembers& members) {
  if (!edited.is_object() || !stored.is_object()) return edited;
  Json rebased = stored;
  for (const std::string& name : MemberNames({&loaded, &edited})) {
    const Json edit = MemberOf(edited, name);
    const Json was = MemberOf(loaded, name);
    // Skipped members keep the stored value that rebased started from.
    if (edit == was) continue;
    const auto rule =
        std::find_if(members.begin(), members.end(), [&](const TEditedMember& m) { return m.Name == name; });
    const TEditedValue value =
        MergeEditedValue(was, edit, MemberOf(stored, name), rule != members.end() && rule->FreeText);
    // A conflict carries the stored value, so the edit is taken by name here. Loaded 1, edited 2
    // and stored 3 show 2; saved again with 3 as the loaded value, that 2 is a plain TakeEdit.
    SetMember(rebased, name, value.Outcome == TEditOutcome::Joined ? value.Value : edit);
  }
  return rebased;
}

}  // namespace tarvon
