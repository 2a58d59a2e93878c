/*
 * Byte-level text helpers: trimming, case-blind comparison, splitting and joining, UTF-8 checks
 * and repair, and escaping for URIs, slugs and curl config files. They share no state, so calls
 * may come in any order. Case is folded for ASCII letters alone, whatever the locale, and other
 * bytes compare as they are. Utf8SequenceLength decides what a valid character is for the validity
 * check, the character count and SanitizeUtf8, which in turn cleans the results of
 * QuotedForMessage and PercentDecode.
 */
#include "Strings.h"

#include "PercentEscapes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace tarvon {

namespace {
// Control characters count as blank, NUL included. Without the cast, bytes from 0x80 up would be
// negative where char is signed, and trimming would eat the ends of UTF-8 characters.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string Trim(std::string_view text) { return std::string(TrimmedView(text)); }

// The result points into text's own bytes, so it must not outlive them; Trim returns a copy
// instead. Text of blanks alone gives an empty view.
std::string_view TrimmedView(std::string_view text) {
  std::size_t first = 0, end = text.size();
  while (first < end && IsBlank(text[first])) ++first;
  while (end > first && IsBlank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

std::string TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// Bytes are compared unsigned, so non-ASCII text sorts after ASCII. When one text is the beginning
// of the other, the shorter comes first: "ab" against "ABC" gives -1.
int CompareIgnoreCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(LowerAscii(a[i])), y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Folding ASCII case never changes a length, so texts of different sizes cannot be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsIgnoreCase(text.substr(i, part.size()), part)) return true;
  return false;
}

// Empty parts are kept, so there is always one part more than there are separators: "a,,b," gives
// "a", "", "b" and "", and empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Takes \n, \r and \r\n each as one line break. Empty lines inside the text are kept, but a final
// break opens no further line: "a\r\n\nb\n" gives "a", "" and "b", and empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty from would be found at every position, and the loop below would not end.
  if (from.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Steps over the inserted text, so a replacement that contains from is not replaced again: "a"
    // to "aa" ends after one pass.
    pos += to.size();
  }
  return text;
}

int IndexOfIgnoreCase(const std::vector<std::string>& list, std::string_view value) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (EqualsIgnoreCase(list[i], value)) return static_cast<int>(i);
  return -1;
}

namespace {
// Length of the valid UTF-8 sequence starting at text[i], or 0 when invalid.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned int cp;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
  else return 0;
  // Must come before the loop, which reads the following bytes without a check of its own.
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each following byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC, the euro
    // sign.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses a character written in more bytes than it needs: C0 AF would decode to 0x2F, a plain
  // slash.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
  // Surrogate halves and values beyond the last Unicode code point are not characters, however
  // well formed their bytes.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}
}  // namespace

std::string TruncateUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text[end] is the first byte dropped, and exists because text is longer than maxBytes. For "a€"
  // (four bytes) cut to 3, end goes from 3 over two continuation bytes to 1, leaving "a".
  std::size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Returns the offset of the first byte that starts no valid character, or the whole size when
// there is none.
std::size_t Utf8ValidLength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Most text is ASCII: eight bytes at a time while no high bit is set.
    std::uint64_t word = 0;
    while (i + sizeof word <= text.size() && (std::memcpy(&word, text.data() + i, sizeof word),
                                              (word & 0x8080808080808080ULL) == 0))
      i += sizeof word;
    // The loop above may have used up the text exactly, and Utf8SequenceLength must not read at
    // its end.
    if (i >= text.size()) break;
    const std::size_t len = Utf8SequenceLength(text, i);
    if (len == 0) return i;
    i += len;
  }
  return i;
}

bool IsValidUtf8(std::string_view text) { return Utf8ValidLength(text) == text.size(); }

// Counts the characters lying wholly between the byte offsets first and last. The walk starts at 0
// to stay on character boundaries, so its cost grows with last. In "a€b", 1 to 4 holds one
// character, 1 to 3 none.
std::size_t CountUtf8Characters(std::string_view text, std::size_t first, std::size_t last) {
  last = std::min(last, text.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < last;) {
    // An invalid byte counts as one character, which also keeps the walk moving.
    const std::size_t len = std::max<std::size_t>(Utf8SequenceLength(text, i), 1);
    if (i >= first && i + len <= last) ++count;
    i += len;
  }
  return count;
}

std::string QuotedForMessage(std::string_view text) { return "\"" + SanitizeUtf8(text) + "\""; }

// Empty text is refused. The length is not limited, so a number that passes may still be too large
// for an integer type.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = Utf8SequenceLength(text, i);
    // Each invalid byte becomes its own U+FFFD, so a euro sign cut after two bytes gives two, and
    // the result may be up to three times as long as text.
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

namespace {
// hex must hold sixteen digits, indexed by each half of the byte. Escaping goes byte by byte, so
// "é" (C3 A9) becomes two escapes.
std::string EncodeBytes(std::string_view text, bool keepSlash, const char* hex) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
}  // namespace

// Differs from UriEncode in the case of the hex digits alone: a slash becomes %2f here and %2F
// there, which matters wherever encoded texts are compared byte for byte.
std::string PercentEncode(std::string_view text, bool keepSlash) {
  return EncodeBytes(text, keepSlash, "0123456789abcdef");
}

std::string UriEncode(std::string_view text, bool keepSlash) { return EncodeBytes(text, keepSlash, "0123456789ABCDEF"); }

// Decoded bytes that are not valid UTF-8 come back as U+FFFD, so this does not restore every
// encoded text exactly.
std::string PercentDecode(std::string_view text) { return SanitizeUtf8(PercentDecodeBytes(text)); }

// Characters outside the two lists below are dropped, non-ASCII ones included, so different names
// can share a slug. "My File: (1).txt" becomes "my-file--1.txt", then "my-file-1.txt". Runs of
// hyphens need repeated passes, as one pass only halves them.
std::string SlugifyName(std::string_view name, std::string_view fallback) {
  std::string slug;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_')
      slug += static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
    else if (c == ' ' || c == '/' || c == ':' || c == '@' || c == '\\')
      slug += '-';
  }
  while (slug.find("--") != std::string::npos) slug = ReplaceAll(slug, "--", "-");
  const std::size_t first = slug.find_first_not_of('-');
  // Nothing but hyphens was left, or nothing at all; fallback is returned as given, not slugified.
  if (first == std::string::npos) return std::string(fallback);
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

// Builds a double-quoted value for a curl config file, where a backslash starts an escape. A
// backslash in value is therefore doubled, or a literal \n in it would be read as a line break.
std::string CurlConfigQuoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace tarvon
