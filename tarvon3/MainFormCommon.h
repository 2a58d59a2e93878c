#pragma once
// What the units of the main window share: the ids of its two fixed panes,
// its first size and the one text conversion its Qt calls use.
#include <string>

#include "tarvon3/QtText.h"

namespace tarvon::t3 {

inline constexpr int kInitialWidth = 1240;
inline constexpr int kInitialHeight = 780;
inline constexpr const char* kLeftPaneId = "pane_local_left";
inline constexpr const char* kRightPaneId = "pane_local_right";

}  // namespace tarvon::t3
