#pragma once
// A selection for the pane's delete as a person makes it from a listing:
// each file with its identity as listed, each folder without one (a folder
// goes with what it holds when the delete reads it). Sorted by path.
#include "tarvon3/panes/PaneFileOperations.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tarvon::test {

inline std::vector<t3::TPaneDeleteOperation::TRemoteItem> ChosenAsListed(t3::TLocationSchemeKind kind,
                                                                         const t3::TFileEntryArray& entries) {
  std::vector<t3::TPaneDeleteOperation::TRemoteItem> chosen;
  for (const t3::TFileEntry& entry : entries) {
    if (entry.IsParentLink) continue;
    const bool file = entry.Kind == t3::TItemKind::ikFile;
    chosen.push_back({kind, entry.FullPath,
                      file ? std::optional(ListedItemIdentity(false, false, entry.SizeBytes, entry.ModifiedAt))
                           : std::nullopt});
  }
  std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
  return chosen;
}

}  // namespace tarvon::test
