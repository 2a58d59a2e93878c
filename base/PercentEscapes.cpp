/*
 * Turns percent escapes back into raw bytes in one pass over the text.
 */
#include "PercentEscapes.h"

namespace tarvon {

std::string PercentDecodeBytes(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, "A"; "%zz" gives one "?"; a "%" with fewer than two characters
    // after it is copied.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = digit(text[i + 1]), low = digit(text[i + 2]);
      out += (high < 0 || low < 0) ? '?' : static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tarvon
