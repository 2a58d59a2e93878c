#pragma once
#include <string>

#include "ViewerMode.h"

namespace tarvon::viewer {

// Window opacity: percent clamped to 10..100, alpha = percent / 100 * 255 in
// single precision, rounded half to even (10 -> 26, 50 -> 128, 100 -> 255).
int AlphaFromOpacityPercent(int percent);
// The state line's figure: alpha / 255 * 100 in single precision, rounded
// half to even (26 -> 10, 128 -> 50).
int OpacityPercentFromAlpha(int alpha);

// A file name as one line of the window shows it: a line break (LF or CR)
// as "↵", a tab as "→", any other control character and bytes that are not
// UTF-8 as U+FFFD, and at most 64 characters, cut in the middle with "…" so that the
// end and the extension stay. A name of 255 bytes, or one with a line break,
// would otherwise push the line's other parts out of the window.
std::string ShownFileName(const std::string& name);

// What the status bar's state line is made of.
struct TViewerState {
  int CurrentIndex = -1;  // -1: no current file
  int Count = 0;
  std::string FileName;  // current file's name without folder
  bool Translucent = false;
  int Alpha = 255;
  bool OnTop = false;
  bool Headless = false;
  TViewerMode Mode = TViewerMode::vmEmpty;
  bool TailMode = false;
  bool CropActive = false;
  std::string CropCaption;  // active ratio's menu caption
  bool CanEditImage = false;
  bool ImageDirty = false;
  bool RotateActive = false;
  std::string RotateLabel;
};

// Seven parts joined with "  |  ": "3/5  name.png" (the name on one line and
// at most 64 characters, cut in the middle with "…"), "100%", "Normal"/"On top",
// "Windowed"/"Headless", "Tail on"/"Tail off"/"Static", the crop state and the
// rotation state.
std::string FormatViewerStateLine(const TViewerState& state);

}  // namespace tarvon::viewer
