#pragma once
#include <cstdint>
#include <string>

namespace tarvon::viewer {

// Bytes read for the hex view.
constexpr std::int64_t kMaxHexPreviewBytes = 262144;

// One line per 16 bytes: the offset as 8 upper-case hex digits, two spaces,
// the bytes as "XX " (three spaces past the end of the data) padded to 48
// characters, one space, and the bytes 32..126 as themselves, others as ".".
// Lines are separated by LF.
std::string FormatHexLines(const std::string& bytes);

// The hex view's content for a file: the lines of its first 256 KB, followed
// by an empty line and "[preview truncated at 256 KB from a N KB file]" when
// the file is larger. Throws EError when the file cannot be read.
std::string BuildHexDump(const std::string& path);

}  // namespace tarvon::viewer
