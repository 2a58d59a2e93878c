#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvon {

using TUtcSeconds = std::int64_t;  // seconds since 1970-01-01T00:00:00Z

TUtcSeconds UtcNowSeconds();
// yyyy-mm-ddThh:nn:ssZ of the current time, the one time text of the suite.
std::string BuildUtcTimestamp();
std::string FormatUtcTimestamp(TUtcSeconds seconds);
// ISO 8601 parser: "yyyy-mm-dd", optionally followed by "T" or a blank and
// "hh:nn[:ss[.fff]]", optionally followed by "Z" or an offset "+hh:mm",
// "+hhmm" or "+hh". A text without zone is taken as UTC. Fractions are dropped.
// Returns nothing for any other text or an impossible date.
std::optional<TUtcSeconds> ParseIso8601Utc(const std::string& text);

}  // namespace tarvon
