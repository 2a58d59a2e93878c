#pragma once
#include <string>
#include <vector>

#include "VrTrackedSetTypes.h"
#include "base/UtcTime.h"

namespace tarvon::vr {

// The naming and timing rules of automatic versions.
class TVrAutoVersionService {
public:
  TVrAutoVersionService() = delete;

  // "auto-yyyymmdd-hhnnss" of the UTC time.
  static std::string BuildAutoVersionNumber(TUtcSeconds utc);
  static std::string BuildAutoLabel() { return "Auto change"; }
  // Names the set; without one, the general sentence.
  static std::string BuildAutoDescription(const TVrTrackedSet* set);
  // utc plus the debounce, a debounce below 1 counting as 1 second.
  static TUtcSeconds DebounceUntil(TUtcSeconds utc, int debounceSeconds);
  static bool HasDebounceSettled(TUtcSeconds utc, TUtcSeconds debounceUntil) { return utc >= debounceUntil; }
  // One line per member, "<kind>:<normalized path>", CR LF between lines.
  static std::string BuildWatchedPathSummary(const TVrTrackedSet& set);
  // The first five targets one per line, then "... (n more)" when there are more.
  static std::string BuildTargetPreview(const std::vector<std::string>& targets);
};

}  // namespace tarvon::vr
