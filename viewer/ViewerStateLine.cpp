/*
 * Builds the state line's text and converts window opacity between percent and alpha.
 * FormatViewerStateLine passes the file name through ShownFileName and the alpha through
 * OpacityPercentFromAlpha. The functions keep no state between calls.
 */
#include "ViewerStateLine.h"

#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvon::viewer {

namespace {
constexpr std::size_t kShownNameCharacters = 64;
}  // namespace

std::string ShownFileName(const std::string& name) {
  const std::string text = SanitizeUtf8(name);
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // After SanitizeUtf8 the first byte alone tells a character's length: 0xE2 is at least 0xE0
    // but below 0xF0, so 3 bytes. The min keeps the last step within the text.
    const std::size_t length = std::min<std::size_t>(c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2, text.size() - i);
    // Symbols that the common fonts have (the control pictures are often missing).
    if (c == '\n' || c == '\r')
      characters.push_back("\xE2\x86\xB5");  // U+21B5
    else if (c == '\t')
      characters.push_back("\xE2\x86\x92");  // U+2192
    else if (c < 0x20 || c == 0x7F)
      characters.push_back("\xEF\xBF\xBD");  // U+FFFD
    else
      characters.push_back(text.substr(i, length));
    i += length;
  }
  if (characters.size() > kShownNameCharacters) {
    // The ellipsis takes one of the 64 places, leaving 31 characters before it and 32 after. A
    // name of 100 characters loses those at indexes 31 to 67.
    const std::size_t head = (kShownNameCharacters - 1) / 2, tail = kShownNameCharacters - 1 - head;
    characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(head),
                     characters.end() - static_cast<std::ptrdiff_t>(tail));
    characters.insert(characters.begin() + static_cast<std::ptrdiff_t>(head), "\xE2\x80\xA6");
  }
  std::string shown;
  for (const std::string& character : characters) shown += character;
  return shown;
}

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
  // Takes alpha as it comes, without a clamp. 178 gives about 69.8 and so 70, the percent that
  // AlphaFromOpacityPercent turns into 178.
  float fraction = static_cast<float>(alpha) / 255.0f;
  float percent = fraction * 100.0f;
  return static_cast<int>(std::nearbyint(percent));
}

std::string FormatViewerStateLine(const TViewerState& s) {
  std::string file = "No file loaded";
  // An index outside the list, as with -1 or a Count of 0, keeps the "No file loaded" text. The
  // index counts from zero and is shown from one.
  if (s.CurrentIndex >= 0 && s.CurrentIndex < s.Count)
    file = std::to_string(s.CurrentIndex + 1) + "/" + std::to_string(s.Count) + "  " + ShownFileName(s.FileName);
  // Alpha counts only while Translucent is set; otherwise the figure is 100% whatever Alpha holds.
  std::string opacity = s.Translucent ? std::to_string(OpacityPercentFromAlpha(s.Alpha)) + "%" : "100%";
  std::string tail = s.Mode == TViewerMode::vmText ? (s.TailMode ? "Tail on" : "Tail off") : "Static";
  // An active crop hides the edit state: "Edited" and "Image ready" appear only when no crop is
  // active.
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
