#pragma once
#include <string>
#include <string_view>

namespace tarvon {

// Decodes %XX escapes to the bytes they stand for, kept as they are (a
// malformed escape becomes "?"). A path or name need not be UTF-8, and once
// sanitised (PercentDecode) it would name another file.
std::string PercentDecodeBytes(std::string_view text);

}  // namespace tarvon
