#pragma once
#include <vector>

#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

// Fitting a saved window rectangle to the monitors that exist now.
namespace tarvon::t3 {

struct TMonitor {
  TRect Bounds;
  TRect WorkArea;
};

// True when the rectangle overlaps some monitor by at least 160 x 120 pixels.
bool IsWindowPlacementVisible(const TRect& rect, const std::vector<TMonitor>& monitors);

// The rectangle unchanged when visible; otherwise its size (1100 x 760 when it
// has none), cut to the first monitor's work area (or to the fallback area
// when there is no monitor) but not below 320 x 240, centred in that area.
TRect FitWindowPlacementToVisibleScreens(const TRect& rect, const std::vector<TMonitor>& monitors,
                                         const TRect& fallbackArea);

}  // namespace tarvon::t3
