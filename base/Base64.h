#pragma once
#include <string>

namespace tarvon {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const std::string& bytes);
// Lenient decoding: characters outside the alphabet are skipped; decoding
// stops at the first "=".
std::string Base64Decode(const std::string& text);
// Strict decoding for bytes that come from outside and are written to disk:
// white space is skipped, any other character outside the alphabet, "="
// anywhere but at the end, or a length that cannot be Base64 gives false.
bool TryBase64DecodeStrict(const std::string& text, std::string& bytes);

}  // namespace tarvon
