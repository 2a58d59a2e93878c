/*
 * Stateless helpers that turn a time, a tracked set or a target list into the texts and the
 * debounce deadline of an automatic version. They do no I/O and read no clock; the caller passes
 * the time in.
 */
#include "VrAutoVersionService.h"

#include "VrDomainTypes.h"

#include <cstdio>

namespace tarvon::vr {

std::string TVrAutoVersionService::BuildAutoVersionNumber(TUtcSeconds utc) {
  // "yyyy-mm-ddThh:nn:ssZ" -> "auto-yyyymmdd-hhnnss"
  const std::string text = FormatUtcTimestamp(utc);
  // The offsets step over the separators: 2025-03-07T09:05:02Z gives auto-20250307-090502.
  return "auto-" + text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + "-" + text.substr(11, 2) +
         text.substr(14, 2) + text.substr(17, 2);
}

std::string TVrAutoVersionService::BuildAutoDescription(const TVrTrackedSet* set) {
  if (!set) return "Automatic snapshot after local file changes settled.";
  return "Automatic snapshot after local file changes settled for tracked set \"" + set->Name + "\".";
}

TUtcSeconds TVrAutoVersionService::DebounceUntil(TUtcSeconds utc, int debounceSeconds) {
  return utc + (debounceSeconds < 1 ? 1 : debounceSeconds);
}

std::string TVrAutoVersionService::BuildWatchedPathSummary(const TVrTrackedSet& set) {
  std::string text;
  for (const TVrTrackedSetMember& member : set.Members) {
    // Every entry holds at least the colon, so empty text can only mean the first member.
    if (!text.empty()) text += "\r\n";
    text += VrSourceKindToString(member.SourceKind) + ":" + member.NormalizedPath;
  }
  return text;
}

std::string TVrAutoVersionService::BuildTargetPreview(const std::vector<std::string>& targets) {
  std::string text;
  // Seven targets give five lines and then "... (2 more)"; exactly five give no extra line.
  for (std::size_t i = 0; i < targets.size() && i < 5; ++i) text += (i ? "\n" : "") + targets[i];
  if (targets.size() > 5) text += "\n... (" + std::to_string(targets.size() - 5) + " more)";
  return text;
}

}  // namespace tarvon::vr
