/*
 * Holds the working parts of the workspace records: status names, building of layout nodes, lookup
 * by id and colour blending. The three finders share one linear search and return positions rather
 * than pointers.
 */
#include "tarvon3/workspace/WorkspaceModel.h"

#include "base/Strings.h"

#include <algorithm>

namespace tarvon::t3 {

std::string TaskStatusToString(TTaskStatus status) {
  switch (status) {
    case TTaskStatus::tsQueued: return "Queued";
    case TTaskStatus::tsRunning: return "Running";
    case TTaskStatus::tsPaused: return "Paused";
    case TTaskStatus::tsCompleted: return "Completed";
    case TTaskStatus::tsFailed: return "Failed";
    case TTaskStatus::tsCancelled: return "Cancelled";
  }
  // Reached when the status holds a number outside the enumeration, which its int type permits.
  return "Unknown";
}

std::unique_ptr<TLayoutNode> TLayoutNode::CreatePane(const std::string& id, const std::string& paneId) {
  auto node = std::make_unique<TLayoutNode>();
  node->Id = id;
  node->Kind = TLayoutNodeKind::lnPane;
  node->PaneId = paneId;
  return node;
}

std::unique_ptr<TLayoutNode> TLayoutNode::CreateSplit(const std::string& id, TSplitDirection direction) {
  auto node = std::make_unique<TLayoutNode>();
  node->Id = id;
  node->Kind = TLayoutNodeKind::lnSplit;
  node->Direction = direction;
  return node;
}

void TLayoutNode::AddChild(std::unique_ptr<TLayoutNode> child, std::int32_t ratio) {
  FChildren.push_back(std::move(child));
  // Ratios is public, so its length is set anew from the children; this puts the new ratio at the
  // new child's index.
  Ratios.resize(FChildren.size());
  Ratios.back() = ratio;
}

namespace {
template <class T>
int FindById(const std::vector<T>& items, const std::string& id) {
  auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return EqualsIgnoreCase(item.Id, id); });
  // The index holds only until the array is reordered or loses an earlier element.
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}
}  // namespace

int TWorkspaceState::FindPane(const std::string& paneId) const { return FindById(Panes, paneId); }
int TWorkspaceState::FindSource(const std::string& sourceId) const { return FindById(Sources, sourceId); }
int TWorkspaceState::FindTask(const std::string& taskId) const { return FindById(Tasks, taskId); }

std::string JoinStrings(const TStringArray& items, const std::string& separator) { return Join(items, separator); }

TGraphicsColor BlendPaneColor(TGraphicsColor baseColor, TGraphicsColor accentColor, int accentPercent) {
  if (accentPercent <= 0) return baseColor;
  // The cap keeps 100 - p from wrapping round in unsigned arithmetic.
  const std::uint32_t p = static_cast<std::uint32_t>(std::min(accentPercent, 100));
  TGraphicsColor result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const std::uint32_t base = (baseColor >> shift) & 0xFF;
    const std::uint32_t accent = (accentColor >> shift) & 0xFF;
    // With p = 25, base 200 and accent 100 give 17500 / 100 = 175. The weights add up to 100, so a
    // channel stays within 255 and cannot spill into the next.
    result |= (((100 - p) * base + p * accent) / 100) << shift;
  }
  return result;
}

}  // namespace tarvon::t3
