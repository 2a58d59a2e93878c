/*
 * Turns bytes into Base64 text and back, with a lenient and a strict way back. The strict decoder
 * only judges the text and gathers its digits, then leaves the bits to the lenient one, so both
 * read the alphabet through DecodeChar. No state outlives a call.
 */
#include "Base64.h"

namespace tarvon {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left: 0x4D becomes 0x4D0000, whose top two digits are 19 and 16, giving "TQ==".
  if (i + 1 == bytes.size()) {
    unsigned v = b(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = DecodeChar(c);
    if (v < 0) continue;
    // Old bits may fall off the top: at most 12 still count after a digit.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

bool TryBase64DecodeStrict(const std::string& text, std::string& bytes) {
  std::string digits;
  digits.reserve(text.size());
  std::size_t padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    if (padding > 0 || DecodeChar(c) < 0) return false;
    digits.push_back(c);
  }
  // A lone digit over holds 6 bits, too few for a byte.
  if (padding > 2 || digits.size() % 4 == 1) return false;
  // Padding may be missing, but if given it must fill the last group of four: "TQ" and "TQ=="
  // pass, "TQ=" does not.
  if (padding > 0 && (digits.size() + padding) % 4 != 0) return false;
  bytes = Base64Decode(digits);
  return true;
}

}  // namespace tarvon
