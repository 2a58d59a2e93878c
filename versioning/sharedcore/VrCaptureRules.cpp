/*
 * Decides whether a path is left out of a capture. ShouldExcludePath first rejects git's own
 * files, then loads the root's .gitignore through a per-root cache, makes the path relative and
 * tries each rule until one matches. Matching ignores ASCII case and covers a subset of the
 * gitignore syntax.
 */
#include "VrCaptureRules.h"

#include "base/FileIo.h"
#include "base/Strings.h"

namespace tarvon::vr {

namespace {

std::string LastName(const std::string& relativePath) {
  std::size_t slash = relativePath.rfind('/');
  return slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// The added slash lets ".git/config" at the root match, while ".github/x" does not.
bool IsGitInternalPath(const std::string& path) { return Contains(ToLowerAscii("/" + path), "/.git/"); }

std::string RelativePathFromRoot(const std::string& rootPath, const std::string& path) {
  std::string root = ExpandFileName(rootPath);
  std::string full = ExpandFileName(path);
  // The closing slash keeps root /a/b from claiming /a/bc/x. A path outside the root comes back
  // whole and absolute.
  if (root != "/") root += "/";
  if (StartsWith(full, root)) return full.substr(root.size());
  return full;
}

// Greedy match that backtracks to the latest star only. A star may match nothing and also crosses
// slashes, so "a*c" matches "a/b/c".
bool WildcardMatch(const std::string& text, const std::string& pattern) {
  const std::string t = ToLowerAscii(text);
  const std::string p = ToLowerAscii(pattern);
  std::size_t ti = 0, pi = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++ti;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (star != std::string::npos) {
      // Mismatch after a star: let the star take one more character and retry the rest of the
      // pattern from there.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool TVrCaptureRules::MatchesSimplePattern(const std::string& relativePath, const std::string& pattern) {
  std::string rule = Trim(pattern);
  // Blank lines and comments match nothing, and neither do "!" rules, so they bring no excluded
  // path back.
  if (rule.empty() || rule[0] == '#' || rule[0] == '!') return false;
  // A leading "/" would anchor the rule to the root; the subset does not
  // honour anchoring, so "/dist" also matches "sub/dist".
  if (rule[0] == '/') rule.erase(0, 1);
  if (rule.empty()) return false;
  const std::string path = ToLowerAscii(relativePath);
  rule = ToLowerAscii(rule);
  // "build/" matches "build", "build/x" and "src/build/x".
  if (rule.back() == '/') {
    std::string folder = rule.substr(0, rule.size() - 1);
    return path == folder || StartsWith(path, folder + "/") || Contains("/" + path, "/" + folder + "/");
  }
  if (Contains(rule, "*") || Contains(rule, "?"))
    return WildcardMatch(path, rule) || WildcardMatch(LastName(path), rule);
  return path == rule || LastName(path) == rule || Contains("/" + path + "/", "/" + rule + "/");
}

const std::vector<std::string>& TVrCaptureRules::RulesOf(const std::string& rootPath) const {
  auto found = FRulesByRoot.find(rootPath);
  if (found != FRulesByRoot.end()) return found->second;
  std::vector<std::string> lines;
  std::string file = JoinPath(rootPath, ".gitignore");
  if (FileExists(file)) {
    try {
      lines = SplitLines(ReadFileBytes(file));
    } catch (const std::exception&) {
      // An unreadable rules file excludes nothing: capturing too much loses nothing.
    }
  }
  // Empty results are cached too, so a root's file is read once per object and later edits to it
  // are not seen.
  return FRulesByRoot.emplace(rootPath, std::move(lines)).first->second;
}

bool TVrCaptureRules::ShouldExcludePath(const std::string& rootPath, const std::string& path) const {
  // Comes before the setting is looked at, so git's own files stay out even when .gitignore is not
  // respected.
  if (IsGitInternalPath(path)) return true;
  if (!FRespectGitIgnore) return false;
  const std::vector<std::string>& rules = RulesOf(rootPath);
  if (rules.empty()) return false;
  const std::string relative = RelativePathFromRoot(rootPath, path);
  for (const std::string& rule : rules)
    if (MatchesSimplePattern(relative, rule)) return true;
  return false;
}

}  // namespace tarvon::vr
