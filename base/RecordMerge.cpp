#include "RecordMerge.h"

#include "JsonPaths.h"
#include "Strings.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace tarvon {

Json MergeRecordChanges(const Json& onFile, const Json& before, const Json& after, const std::string& keyMember,
                        TEditConflicts& conflicts, const TEditedMembers& members,
                        const std::function<std::string(const Json&)>& recordName) {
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
    return key.empty() ? "\x01" + record.dump(-1, ' ', false, Json::error_handler_t::replace) : key;
  };
  const auto nameOf = [&](const Json& record) {
    if (recordName) return recordName(record);
    const std::string key = keyOf(record);
    return SanitizeUtf8(key[0] == '\x01' ? DumpCompactJson(record) : key);
  };
  std::map<std::string, const Json*> previous, next;
  for (const Json& record : before) previous.emplace(keyOf(record), &record);
  for (const Json& record : after) next.emplace(keyOf(record), &record);
  Json merged = Json::array();
  for (const Json& record : onFile) {
    const std::string key = keyOf(record);
    const auto changed = next.find(key);
    const auto old = previous.find(key);
    if (changed != next.end()) {
      merged.push_back(old == previous.end() ? *changed->second
                                             : MergeEditedMembers(*old->second, *changed->second, record, members,
                                                                  nameOf(*old->second), conflicts));
      next.erase(changed);
    } else if (old == previous.end()) {
      merged.push_back(record);  // another window's record, or one this window never changed
    } else if (*old->second != record) {
      // Removed here, changed by another writer meanwhile: it goes only
      // where the person allowed it.
      std::vector<std::string> what;
      for (const auto& [name, value] : record.items())
        if (!old->second->contains(name) || (*old->second)[name] != value) {
          const auto rule =
              std::find_if(members.begin(), members.end(), [&](const TEditedMember& m) { return m.Name == name; });
          const bool sibling = name.size() > 5 && name.compare(name.size() - 5, 5, "Bytes") == 0 &&
                               record.contains(name.substr(0, name.size() - 5));
          if (!sibling) what.push_back(rule == members.end() ? name : rule->Label);
        }
      if (!conflicts.Resolve(key + "\x1f-\x1f" + record.dump(-1, ' ', false, Json::error_handler_t::replace),
                             nameOf(*old->second) + " was changed since this was opened (" + Join(what, ", ") +
                                 "), and this removes it"))
        merged.push_back(record);
    }
  }
  for (const Json& record : after) {
    const std::string key = keyOf(record);
    const auto added = next.find(key);
    if (added == next.end()) continue;
    next.erase(added);
    const auto old = previous.find(key);
    // A record this window kept as it was but that is gone from the file was
    // removed by another window; one it changed, too, unless the person
    // allowed it back.
    if (old == previous.end() ||
        (*old->second != record &&
         conflicts.Resolve(key + "\x1f+",
                           nameOf(*old->second) + " was removed since this was opened, and this changes it")))
      merged.push_back(record);
  }
  return merged;
}

}  // namespace tarvon
