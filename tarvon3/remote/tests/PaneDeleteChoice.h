#pragma once
// A selection for the pane's delete as a person makes it from a listing,
// each item as the pane takes it (RemoteItemAsListed). Sorted by path.
#include "tarvon3/panes/PaneFileOperations.h"

#include <algorithm>
#include <vector>

namespace tarvon::test {

inline std::vector<t3::TPaneDeleteOperation::TRemoteItem> ChosenAsListed(t3::TLocationSchemeKind kind,
                                                                         const t3::TFileEntryArray& entries) {
  std::vector<t3::TPaneDeleteOperation::TRemoteItem> chosen;
  for (const t3::TFileEntry& entry : entries)
    if (!entry.IsParentLink) chosen.push_back(t3::RemoteItemAsListed(kind, entry));
  std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
  return chosen;
}

}  // namespace tarvon::test
