#pragma once
#include <cstdint>
#include <string>

#include "ViewerFileAccess.h"

namespace tarvon::viewer {

// Bytes read for the text view.
constexpr std::int64_t kMaxTextPreviewBytes = 524288;

struct TTextPreview {
  std::string Text;  // UTF-8 (bad sequences replaced), lines ended by LF, no final line end
  TFileStamp Stamp;  // size and modification stamp of the file when it was read
};

// The text view's content for a file. tail: the last 512 KB of a larger file,
// headed by "[tailing last 512 KB of a N KB file]"; otherwise the first
// 512 KB, followed by an empty line and "[preview truncated at 512 KB from a
// N KB file]" when the file is larger. A JSON file (by extension) that fits
// and is not tailed is formatted when it parses. Throws EError when the file
// cannot be read.
TTextPreview ReadTextPreview(const std::string& path, bool tail);

// Formats JSON text over several lines, two spaces per level, members as
// name " : " value. Numbers and strings keep their exact spelling. False for
// blank or malformed text, and for text whose formatted form would grow far
// beyond its own size (deep nesting), which is then best shown raw.
bool TryPrettifyJsonText(const std::string& text, std::string& formatted);

// The text padded with spaces to at least width characters.
std::string PadRight(const std::string& text, std::size_t width);

}  // namespace tarvon::viewer
