#pragma once
#include <map>
#include <string>
#include <vector>

namespace tarvon::vr {

// Which entries below a captured folder stay out of a version. The version
// store and the automatic-versioning fingerprints ask the same question, so
// both see the same files.
//
// Two rules: anything below a ".git" folder is always left out (the ".git"
// folder itself is not, so a walker that creates folders before descending
// makes an empty one); and, when the request asks for it, whatever a line of
// the ".gitignore" at the root of the captured folder matches. Only a fixed
// subset of that file's syntax is honoured (MatchesSimplePattern); ".gitignore"
// files in sub-folders are ordinary files, and negation lines bring nothing
// back. Patterns match without regard to the case of A-Z.
class TVrCaptureRules {
public:
  explicit TVrCaptureRules(bool respectGitIgnore) : FRespectGitIgnore(respectGitIgnore) {}

  // True when path (absolute, at or below rootPath) is to be left out. The
  // root's ".gitignore" is read on the first question about that root and
  // kept for the object's life: make one object per walk, so each walk sees
  // the file as it is when the walk starts.
  bool ShouldExcludePath(const std::string& rootPath, const std::string& path) const;
  // True when one line of the rules file matches the "/"-separated relative path.
  static bool MatchesSimplePattern(const std::string& relativePath, const std::string& pattern);

private:
  const std::vector<std::string>& RulesOf(const std::string& rootPath) const;

  bool FRespectGitIgnore;
  mutable std::map<std::string, std::vector<std::string>> FRulesByRoot;
};

// True when a folder named ".git" (any letter case) lies above the path.
bool IsGitInternalPath(const std::string& path);
// path relative to rootPath (both made absolute, compared exactly); a path
// outside the root stays absolute.
std::string RelativePathFromRoot(const std::string& rootPath, const std::string& path);
// "*" matches any run of characters ("/" included), "?" any one character;
// nothing else is special. Ignores the case of A-Z.
bool WildcardMatch(const std::string& text, const std::string& pattern);

}  // namespace tarvon::vr
