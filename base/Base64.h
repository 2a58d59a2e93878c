#pragma once
#include <string>

namespace tarvon {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const std::string& bytes);
// Lenient decoding: characters outside the alphabet are skipped; decoding
// stops at the first "=".
std::string Base64Decode(const std::string& text);

}  // namespace tarvon
