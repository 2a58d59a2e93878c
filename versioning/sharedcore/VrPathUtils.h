#pragma once
#include <string>
#include <vector>

#include "VrDomainTypes.h"

namespace tarvon::vr {

// The one normal form of every path that enters the versioning database, and
// the names a version of loose paths gets.
//
// Normal form: absolute (against the current folder), "." and ".."
// resolved lexically, no trailing "/" except for "/" itself, letter case kept.
// Local paths are compared exactly: two paths that differ only in case are two
// different files, and "\" is an ordinary character of a name.
class TVrPathUtils {
public:
  TVrPathUtils() = delete;

  // "" for a blank path. Blanks around a name are part of it: a name read
  // from a folder may begin or end with one.
  static std::string NormalizePath(const std::string& path);
  // A path a request hands over, which may be a name read from a folder or
  // text a person typed: normalized as given when an entry is there (links
  // not followed), else trimmed first, as typed text is ("" for a blank path).
  static std::string NormalizeGivenPath(const std::string& path);
  // Directory when a folder exists at the path, else file when a regular file
  // does, else unknown; links are followed. The path is tested as given.
  static TVrSourceKind DetectSourceKind(const std::string& path);
  // One target per path that exists (NormalizeGivenPath), in the order
  // given; blank entries are skipped, a repeated normalized path is dropped
  // quietly, and each missing path adds "Path not found: <trimmed path>" to errors. StoredPath stays
  // empty (the version store fills it).
  static std::vector<TVrVersionTargetInfo> PrepareTargets(const std::vector<std::string>& paths,
                                                          std::vector<std::string>& errors);
  // "manual-" + 32 lower-case hex digits of the MD5 of the sorted, distinct
  // lines "<kind>:<normalized path>" each ended by CR LF. Depends only on the
  // set of (kind, path) pairs, never on their order. The byte form is fixed:
  // changing it would give every ad-hoc selection a new history.
  static std::string BuildVersionHistoryKey(const std::vector<TVrVersionTargetInfo>& targets);
  // The trimmed preferred name; else the first target's leaf ("%s +%d more"
  // when there are more targets); else "Manual snapshot".
  static std::string BuildVersionSetDisplayName(const std::vector<TVrVersionTargetInfo>& targets,
                                                const std::string& preferredName);
  // The order of every sorted path list of the service (history keys, file
  // manifests, selections): ignoring the case of A-Z first, then byte order,
  // so the order is total and never depends on the input order.
  static bool PathTextLess(const std::string& a, const std::string& b);
};

// One trailing "/" dropped unless the path is "/".
std::string PreserveRootDelimiter(const std::string& path);
// The last segment of a path; the whole path when it has none ("/").
std::string ExtractLeafName(const std::string& path);

}  // namespace tarvon::vr
