#pragma once
#include <QColor>

namespace tarvon::viewer {

// What the window shows in more than one of its units: the empty state's
// hint (at start and when the list runs out) and the viewport's colour
// behind it.
inline constexpr const char* kEmptyHint = "Drop files here or use Open to load a list of files.";
inline constexpr QColor kViewportColor(232, 236, 242);

}  // namespace tarvon::viewer
