#include "ViewerStateLine.h"

#include "base/Strings.h"

#include <algorithm>
#include <cmath>

namespace tarvon::viewer {

// The figures are computed in float on purpose: with single precision the
// percent steps 10..100 give the alpha values the window has always shown
// (30 % is 76, 70 % is 178), which double arithmetic would round differently.
int AlphaFromOpacityPercent(int percent) {
  percent = std::clamp(percent, 10, 100);
  float fraction = static_cast<float>(percent) / 100.0f;
  float alpha = fraction * 255.0f;
  return static_cast<int>(std::nearbyint(alpha));
}

int OpacityPercentFromAlpha(int alpha) {
  float fraction = static_cast<float>(alpha) / 255.0f;
  float percent = fraction * 100.0f;
  return static_cast<int>(std::nearbyint(percent));
}

std::string FormatViewerStateLine(const TViewerState& s) {
  std::string file = "No file loaded";
  if (s.CurrentIndex >= 0 && s.CurrentIndex < s.Count)
    file = std::to_string(s.CurrentIndex + 1) + "/" + std::to_string(s.Count) + "  " + s.FileName;
  std::string opacity = s.Translucent ? std::to_string(OpacityPercentFromAlpha(s.Alpha)) + "%" : "100%";
  std::string tail = s.Mode == TViewerMode::vmText ? (s.TailMode ? "Tail on" : "Tail off") : "Static";
  std::string crop;
  if (s.CropActive)
    crop = "Crop " + ReplaceAll(s.CropCaption, "&", "");
  else if (s.CanEditImage)
    crop = s.ImageDirty ? "Edited" : "Image ready";
  else
    crop = "No crop";
  std::string rotate = s.RotateActive ? s.RotateLabel : (s.CanEditImage ? "No alignment" : "Static");
  return Join({file, opacity, s.OnTop ? "On top" : "Normal", s.Headless ? "Headless" : "Windowed", tail, crop, rotate},
              "  |  ");
}

}  // namespace tarvon::viewer
