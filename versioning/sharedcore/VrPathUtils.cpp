/*
 * Brings path text to one normal form, tests what stands at it on disk, and derives the history
 * key and display name for a group of paths. PrepareTargets builds the kind of target list that
 * the key and name builders take. Nothing is kept between calls, but results can change with the
 * current folder and with what exists on disk at that moment.
 */
#include "VrPathUtils.h"

#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <algorithm>
#include <openssl/evp.h>
#include <set>

namespace tarvon::vr {

namespace {

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest returns 1 on success; anything else throws, so no key is ever built from an
  // unfilled buffer.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw EError("Cannot compute the history key.");
  return DigestHex(digest, length);
}

}  // namespace

std::string PreserveRootDelimiter(const std::string& path) { return StripTrailingSlash(path); }

std::string ExtractLeafName(const std::string& path) {
  std::string stripped = PreserveRootDelimiter(path);
  std::size_t slash = stripped.rfind('/');
  // "/a/b.txt" gives "b.txt"; for "/" the slash is the last character, so the whole path is
  // returned instead of an empty name.
  if (slash == std::string::npos || slash + 1 == stripped.size()) return stripped;
  return stripped.substr(slash + 1);
}

bool TVrPathUtils::PathTextLess(const std::string& a, const std::string& b) {
  // Names equal but for case fall through to the byte comparison, so only identical strings tie.
  // The std::unique calls after a sort rely on this to find duplicates side by side.
  if (int order = CompareIgnoreCase(a, b)) return order < 0;
  return a < b;
}

std::string TVrPathUtils::NormalizePath(const std::string& path) {
  if (Trim(path).empty()) return "";
  return PreserveRootDelimiter(ExpandFileName(path));
}

std::string TVrPathUtils::NormalizeGivenPath(const std::string& path) {
  const std::string exact = NormalizePath(path);
  // With an entry really named "a " the blank is kept; without one, the same text falls back to
  // "a".
  if (!exact.empty() && PathExists(exact)) return exact;
  return NormalizePath(Trim(path));
}

TVrSourceKind TVrPathUtils::DetectSourceKind(const std::string& path) {
  if (DirectoryExists(path)) return TVrSourceKind::vrskDirectory;
  if (FileExists(path)) return TVrSourceKind::vrskFile;
  return TVrSourceKind::vrskUnknown;
}

std::vector<TVrVersionTargetInfo> TVrPathUtils::PrepareTargets(const std::vector<std::string>& paths,
                                                               std::vector<std::string>& errors) {
  std::vector<TVrVersionTargetInfo> targets;
  std::set<std::string> taken;
  for (const std::string& path : paths) {
    std::string trimmed = Trim(path);
    if (trimmed.empty()) continue;
    std::string normalized = NormalizeGivenPath(path);
    TVrSourceKind kind = DetectSourceKind(normalized);
    if (kind == TVrSourceKind::vrskUnknown) {
      errors.push_back("Path not found: " + trimmed);
      continue;
    }
    // Checked after the existence test, so an existing path given twice yields one target, while a
    // missing one given twice yields two errors.
    if (!taken.insert(normalized).second) continue;
    TVrVersionTargetInfo& target = targets.emplace_back();
    // Keeps the text as given when its own normal form was the one chosen; otherwise the trimmed
    // text is what led to the entry.
    target.OriginalPath = normalized == NormalizePath(path) ? path : trimmed;
    target.NormalizedPath = normalized;
    target.SourceKind = kind;
  }
  return targets;
}

std::string TVrPathUtils::BuildVersionHistoryKey(const std::vector<TVrVersionTargetInfo>& targets) {
  std::vector<std::string> lines;
  for (const TVrVersionTargetInfo& target : targets)
    lines.push_back(VrSourceKindToString(target.SourceKind) + ":" + target.NormalizedPath);
  std::sort(lines.begin(), lines.end(), PathTextLess);
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return "manual-" + Md5Hex(text);
}

std::string TVrPathUtils::BuildVersionSetDisplayName(const std::vector<TVrVersionTargetInfo>& targets,
                                                     const std::string& preferredName) {
  std::string preferred = Trim(preferredName);
  if (!preferred.empty()) return preferred;
  // Must precede front(), which needs at least one target. Three targets starting with "/a/b.txt"
  // give "b.txt +2 more".
  if (targets.empty()) return "Manual snapshot";
  std::string leaf = ExtractLeafName(targets.front().NormalizedPath);
  if (targets.size() == 1) return leaf;
  // Built by hand: a "%d" inside a file name must not be taken for the placeholder.
  return leaf + " +" + std::to_string(targets.size() - 1) + " more";
}

}  // namespace tarvon::vr
