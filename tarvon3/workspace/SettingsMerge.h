#pragma once

#include "base/Json.h"
#include "base/RecordMerge.h"
#include "base/Strings.h"
#include "tarvon3/workspace/WorkspaceModel.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace tarvon::t3 {

// The stored "appSettings" member with one window's changes put on it: each
// member that differs between before (what the window read) and after (what
// it holds now) is taken from after. In the lists of records that a key
// member tells apart (locations, accounts, connections...), only the records
// the window added, changed or removed are, and of a changed record only
// the fields it changed, so two windows that change two records, or two
// fields of one record, both keep their change. Members the window left
// alone stay as stored, whatever another window wrote there. A member (or a
// record's field) that another window changed meanwhile to another value
// than this one's is a conflict (base/EditMerge): it keeps the stored value
// unless conflicts.Accepted names it, and conflicts.Found names it.
Json MergeSettingsChanges(const Json& stored, const Json& before, const Json& after, TEditConflicts& conflicts);

// The stored list with what one window added to it since before (what the
// window read or last wrote) put on: for a list that grows at its front
// (newestFirst: a command history, each entry once), the entries after
// holds ahead of before's first one go in front of the stored entries; for
// one that grows at its end (an output log), the entries after holds past
// those of before it still holds go after them. At most `most` entries
// stay, the newest. A list the window emptied, or started afresh (a log it
// cleared), takes the window's list.
std::vector<std::string> MergeListAdditions(const std::vector<std::string>& stored,
                                            const std::vector<std::string>& before,
                                            const std::vector<std::string>& after, bool newestFirst,
                                            std::size_t most);

// Pane lists merged pane by pane: a pane this window neither had nor has
// stays as stored.
template <class T>
std::vector<T> MergePaneLists(const std::vector<T>& stored, const std::vector<T>& before, const std::vector<T>& after,
                              TStringArray T::*entries, bool newestFirst, std::size_t most) {
  const auto find = [](const std::vector<T>& list, const std::string& id) -> const T* {
    for (const T& item : list)
      if (EqualsIgnoreCase(Trim(item.PaneId), Trim(id))) return &item;
    return nullptr;
  };
  std::vector<std::string> ids;
  for (const std::vector<T>* list : {&stored, &after})
    for (const T& item : *list)
      if (std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return EqualsIgnoreCase(Trim(id), Trim(item.PaneId)); }))
        ids.push_back(item.PaneId);
  std::vector<T> merged;
  for (const std::string& id : ids) {
    const T* onFile = find(stored, id);
    const T* had = find(before, id);
    const T* has = find(after, id);
    if (!had && !has) {
      merged.push_back(*onFile);
      continue;
    }
    T item;
    item.PaneId = has ? has->PaneId : id;
    item.*entries = MergeListAdditions(onFile ? onFile->*entries : TStringArray{}, had ? had->*entries : TStringArray{},
                                       has ? has->*entries : TStringArray{}, newestFirst, most);
    if (!(item.*entries).empty()) merged.push_back(std::move(item));
  }
  return merged;
}

}  // namespace tarvon::t3
