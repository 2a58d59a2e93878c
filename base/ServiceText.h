#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text that another party wrote, on its way to a window: a web service's
// message, error description, reason phrase, version or release notes, an
// outside program's complaint. A service may send megabytes, line breaks,
// control characters and bytes that are not UTF-8, and a label or a message
// box lays out all it is given: a 4 MB message holds the window for seconds
// and fills the status line over several rows. Every such text passes here
// where it is received, before anything shows it.
namespace tarvon {

// The most a message of a service keeps, in bytes.
inline constexpr std::size_t kServiceMessageMaxBytes = 400;
// The most text whose lines matter (release notes) keeps, in bytes and lines.
inline constexpr std::size_t kServiceNotesMaxBytes = 4096;
inline constexpr std::size_t kServiceNotesMaxLines = 40;
// The most of an error answer that is read for the service's message: an
// answer streamed into a download's file may be as large as the download.
inline constexpr std::int64_t kServiceErrorBodyMaxBytes = 1 << 20;

// One line: trimmed, bad UTF-8 replaced, every run of blanks, line breaks
// (U+2028, U+2029 and U+0085 too) and other control characters as one space,
// cut at the last whole character within maxBytes and then ended with "…".
// Costs time in proportion to maxBytes, not to the text.
std::string ServiceMessageText(std::string_view text, std::size_t maxBytes = kServiceMessageMaxBytes);
// The same, but line breaks stay (as LF, at most one empty line in a row)
// and at most kServiceNotesMaxLines lines are kept.
std::string ServiceNotesText(std::string_view text, std::size_t maxBytes = kServiceNotesMaxBytes);

}  // namespace tarvon
