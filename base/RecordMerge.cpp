#include "RecordMerge.h"

#include "JsonPaths.h"

#include <cstdint>
#include <map>
#include <string_view>

namespace tarvon {

namespace {

// A record as onFile holds it, with the members that changed from before to
// after set: two windows that change two fields of one location both keep
// their change. A member and its Bytes sibling (base/JsonPaths) are one
// value: a path edited into UTF-8 has no sibling, and keeping the stored
// one would bring the old path back, since readers prefer the bytes.
Json MergeMembers(const Json& onFile, const Json& before, const Json& after) {
  if (!onFile.is_object() || !before.is_object() || !after.is_object()) return after;
  const auto isSibling = [&](const std::string& name) {
    constexpr std::string_view suffix = "Bytes";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
    const std::string owner = name.substr(0, name.size() - suffix.size());
    return after.contains(owner) || before.contains(owner);
  };
  const auto member = [](const Json& record, const std::string& name) {
    const auto it = record.find(name);
    return it == record.end() ? Json() : *it;
  };
  Json merged = onFile;
  for (const auto& [name, value] : after.items()) {
    if (isSibling(name)) continue;
    const std::string bytes = name + "Bytes";
    const bool changed = !before.contains(name) || before[name] != value || member(before, bytes) != member(after, bytes);
    if (!changed) continue;
    merged[name] = value;
    if (after.contains(bytes)) merged[bytes] = after[bytes];
    else merged.erase(bytes);
  }
  return merged;
}

}  // namespace

Json MergeRecordChanges(const Json& onFile, const Json& before, const Json& after, const std::string& keyMember) {
  const auto keyOf = [&](const Json& record) {
    // A path key is its exact bytes (the member's Bytes sibling, never
    // trimmed): two paths that are not UTF-8 can share one display text, and
    // "a" and "a " are two folders. A number key is an id, 0 none yet.
    std::string key;
    if (record.is_object()) {
      const auto id = record.find(keyMember);
      if (id != record.end() && id->is_number_integer()) key = id->get<std::int64_t>() != 0 ? "#" + id->dump() : "";
      else key = JsonPath(record, keyMember);
    }
    return key.empty() ? "\x01" + record.dump() : key;
  };
  std::map<std::string, const Json*> previous, next;
  for (const Json& record : before) previous.emplace(keyOf(record), &record);
  for (const Json& record : after) next.emplace(keyOf(record), &record);
  Json merged = Json::array();
  for (const Json& record : onFile) {
    const std::string key = keyOf(record);
    const auto changed = next.find(key);
    if (changed != next.end()) {
      const auto old = previous.find(key);
      merged.push_back(old == previous.end() ? *changed->second : MergeMembers(record, *old->second, *changed->second));
      next.erase(changed);
    } else if (!previous.count(key)) {
      merged.push_back(record);  // another window's record, or one this window never changed
    }
  }
  for (const Json& record : after) {
    const std::string key = keyOf(record);
    const auto added = next.find(key);
    if (added == next.end()) continue;
    const auto old = previous.find(key);
    // A record this window kept as it was but that is gone from the file was
    // removed by another window.
    if (old == previous.end() || *old->second != record) merged.push_back(record);
    next.erase(added);
  }
  return merged;
}

}  // namespace tarvon
