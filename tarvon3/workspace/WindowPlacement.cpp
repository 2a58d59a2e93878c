/*
 * Tests whether a saved window rectangle still shows on a monitor and, only when it does not,
 * computes a centred replacement, so a visible window keeps its exact place.
 */
#include "tarvon3/workspace/WindowPlacement.h"

#include <algorithm>

namespace tarvon::t3 {

bool IsWindowPlacementVisible(const TRect& rect, const std::vector<TMonitor>& monitors) {
  if (rect.Width() <= 0 || rect.Height() <= 0) return false;
  for (const TMonitor& monitor : monitors) {
    const TRect& m = monitor.Bounds;
    // Negative when the two stand apart, which fails the test below. Overlaps are not summed
    // across monitors.
    const int overlapWidth = std::min(rect.Right, m.Right) - std::max(rect.Left, m.Left);
    const int overlapHeight = std::min(rect.Bottom, m.Bottom) - std::max(rect.Top, m.Top);
    if (overlapWidth >= 160 && overlapHeight >= 120) return true;
  }
  return false;
}

TRect FitWindowPlacementToVisibleScreens(const TRect& rect, const std::vector<TMonitor>& monitors,
                                         const TRect& fallbackArea) {
  if (IsWindowPlacementVisible(rect, monitors)) return rect;
  const TRect area = monitors.empty() ? fallbackArea : monitors.front().WorkArea;
  int width = rect.Width() < 1 ? 1100 : rect.Width();
  int height = rect.Height() < 1 ? 760 : rect.Height();
  width = std::min(width, std::max(area.Width(), 320));
  height = std::min(height, std::max(area.Height(), 240));
  // Width 1100 in an area 1920 wide starts 410 in; width 320 in one 300 wide starts 10 before its
  // left edge.
  const int left = area.Left + (area.Width() - width) / 2;
  const int top = area.Top + (area.Height() - height) / 2;
  return {left, top, left + width, top + height};
}

}  // namespace tarvon::t3
