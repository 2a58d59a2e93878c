#include "ServiceText.h"

#include "Strings.h"

namespace tarvon {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The length of a line break at text[i] that is not ASCII (NEL, U+2028,
// U+2029), else 0.
std::size_t UnicodeBreakAt(std::string_view text, std::size_t i) {
  if (text.compare(i, 2, "\xC2\x85") == 0) return 2;
  if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) return 3;
  return 0;
}

std::string Fitted(std::string_view text, std::size_t maxBytes, bool keepLines) {
  // Gathering stops a little past the bound: what lies beyond is cut anyway,
  // so a text of megabytes costs no more than a short one.
  const std::size_t enough = maxBytes + 8;
  std::string out;
  bool space = false, cut = false;
  std::size_t lineBreaks = 0, lines = 1;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t width = UnicodeBreakAt(text, i);
    const bool lineBreak = c == '\n' || c == '\r' || width > 0;
    if (lineBreak || c < 0x20 || c == 0x7F || c == ' ') {
      if (lineBreak && !(c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) ++lineBreaks;
      else space = true;
      i += width > 0 ? width : 1;
      continue;
    }
    if (!out.empty() && keepLines && lineBreaks > 0) {
      if (lines + std::min<std::size_t>(lineBreaks, 2) > kServiceNotesMaxLines) {
        cut = true;
        break;
      }
      lines += std::min<std::size_t>(lineBreaks, 2);
      out.append(std::min<std::size_t>(lineBreaks, 2), '\n');
    } else if (!out.empty() && (space || lineBreaks > 0)) {
      out.push_back(' ');
    }
    space = false;
    lineBreaks = 0;
    out.push_back(static_cast<char>(c));
    ++i;
    if (out.size() > enough) {
      cut = true;
      break;
    }
  }
  out = SanitizeUtf8(out);
  if (!cut && out.size() <= maxBytes) return out;
  const std::size_t room = maxBytes > kEllipsis.size() ? maxBytes - kEllipsis.size() : 0;
  return TrimRight(TruncateUtf8(out, room)) + std::string(kEllipsis);
}

}  // namespace

std::string ServiceMessageText(std::string_view text, std::size_t maxBytes) { return Fitted(text, maxBytes, false); }

std::string ServiceNotesText(std::string_view text, std::size_t maxBytes) { return Fitted(text, maxBytes, true); }

}  // namespace tarvon
