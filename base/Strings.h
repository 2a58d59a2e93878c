#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tarvon {

// Blanks are the characters Trim removes: space and the ASCII control characters.
std::string Trim(std::string_view text);
// The part of text that Trim keeps, without copying it (for tests that only
// look at the text).
std::string_view TrimmedView(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Folds only ASCII A-Z / a-z; other bytes (UTF-8 included) stay as they are.
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// -1, 0 or 1: byte by byte (unsigned) with A-Z folded to a-z; where one is a
// prefix of the other, the shorter first.
int CompareIgnoreCase(std::string_view a, std::string_view b);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);

std::vector<std::string> Split(std::string_view text, char separator);
// The lines of a text whose lines end in LF, CR LF or CR; a last line without
// an end counts when it is not empty.
std::vector<std::string> SplitLines(std::string_view text);
std::string Join(const std::vector<std::string>& parts, std::string_view separator);
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// Index of the first entry equal to value ignoring ASCII case, or -1.
int IndexOfIgnoreCase(const std::vector<std::string>& list, std::string_view value);

// Cuts UTF-8 text at the last whole character within maxBytes.
std::string TruncateUtf8(std::string_view text, std::size_t maxBytes);
// True when text is well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view text);
// The bytes of the longest well-formed UTF-8 start of text (its size when
// all of it is).
std::size_t Utf8ValidLength(std::string_view text);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string SanitizeUtf8(std::string_view text);
// text between double quotes as a message names it: sanitised as SanitizeUtf8.
std::string QuotedForMessage(std::string_view text);
// True when text is not empty and holds ASCII digits only.
bool AllDigits(std::string_view text);
// The characters of UTF-8 text that lie whole within the bytes [first, last):
// each well-formed sequence counts once, and so does each byte that begins
// none (as SanitizeUtf8 would show it). A character cut by either end is not
// counted.
std::size_t CountUtf8Characters(std::string_view text, std::size_t first = 0,
                                std::size_t last = std::string_view::npos);

// Lower-case %XX of every UTF-8 byte but ASCII letters, digits and "-._~"
// (and "/" when keepSlash).
std::string PercentEncode(std::string_view text, bool keepSlash);
// A value of curl's configuration syntax ("--config"): in double quotes,
// with backslashes, quotes and control characters escaped.
std::string CurlConfigQuoted(std::string_view value);
// URI-encodes the bytes of text as S3 and its signatures want them: A-Z a-z
// 0-9 - . _ ~ (and "/" when keepSlash) stay, every other byte becomes %XX
// with upper-case digits.
std::string UriEncode(std::string_view text, bool keepSlash);
// Decodes %XX escapes; a malformed escape becomes "?" and the result is sanitised UTF-8.
std::string PercentDecode(std::string_view text);
// A key-safe form of a display name: ASCII letters, digits, "-", "." and "_" lower-cased, separators
// as single "-", nothing else; fallback when nothing is left.
std::string SlugifyName(std::string_view name, std::string_view fallback);

}  // namespace tarvon
