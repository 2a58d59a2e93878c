#pragma once
#include <cstddef>
#include <string>

#include "FsExtractionTypes.h"

namespace tarvon::fs {

// Which extractor a file gets, and the normal forms of what extractors find.
struct TFSExtractionService {
  // Only files get one: image for jpg, jpeg, png, gif, bmp, webp; text for
  // the source, markup and data extensions; none otherwise. The extension is
  // trimmed and lower-cased first.
  static TFSExtractorKind DetermineExtractorKind(TFSItemKind kind, const std::string& extension);
  // Tab, LF and CR become blanks, other control bytes go; the text is cut at
  // the last whole UTF-8 character within maxLength bytes (no cut for 0),
  // each pair of blanks becomes one and the ends are trimmed.
  static std::string NormalizeTextPreview(const std::string& text, std::size_t maxLength);
  // Trimmed, cut at the last whole character within 180 bytes.
  static std::string NormalizeTitleLike(const std::string& text);
};

inline constexpr std::size_t FS_TITLE_MAX_BYTES = 180;

}  // namespace tarvon::fs
