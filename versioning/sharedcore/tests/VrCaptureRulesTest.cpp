/*
 * Pins which paths a capture leaves out, from single rule lines up to a rules file on disk. The
 * first tests call the matcher and path helpers on plain strings; the last builds a temporary tree
 * and asks TVrCaptureRules objects with the rules file switched on and off. The expected matching
 * is simpler than Git's own: letter case is ignored and negation has no effect.
 */
#include "versioning/sharedcore/VrCaptureRules.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;

TEST(VrCaptureRules, RuleLinesAgainstRelativePaths) {
  struct TCase {
    std::string Line;
    std::vector<std::string> Excluded;
    std::vector<std::string> Kept;
  };
  const std::vector<TCase> cases = {
      {"*.log", {"a.log", "logs/old/b.LOG"}, {"a.log.txt", "logs"}},
      {"build/", {"build", "build/x.o", "src/build/x.o"}, {"src/build", "builds"}},
      {"/dist", {"dist", "sub/dist", "sub/dist/file"}, {"distribution"}},
      {"node_modules", {"node_modules", "a/node_modules", "a/node_modules/x/y.js"}, {"node_modules2"}},
      {"doc/*.txt", {"doc/a.txt", "doc/sub/b.txt"}, {"x/doc/a.txt"}},
      {"?.md", {"a.md", "sub/b.md"}, {"ab.md"}},
      {"  Thumbs.db\t", {"thumbs.DB", "x/Thumbs.db"}, {"Thumbs.dbx"}},
      {"", {}, {"a", "a/b"}},
      {"   ", {}, {"a"}},
      {"# comment", {}, {"# comment", "comment"}},
      {"!keep.log", {}, {"keep.log", "!keep.log"}},
      {"/", {}, {"a", ""}},
      {"a\\b", {"a\\b"}, {"a/b"}},
  };
  for (const TCase& c : cases) {
    for (const std::string& path : c.Excluded)
      EXPECT_TRUE(TVrCaptureRules::MatchesSimplePattern(path, c.Line)) << c.Line << " should match " << path;
    for (const std::string& path : c.Kept)
      EXPECT_FALSE(TVrCaptureRules::MatchesSimplePattern(path, c.Line)) << c.Line << " should not match " << path;
  }
}

TEST(VrCaptureRules, WildcardsAndRelativePaths) {
  EXPECT_TRUE(WildcardMatch("a/b/c.TXT", "*.txt"));
  EXPECT_TRUE(WildcardMatch("abc", "a*c*"));
  EXPECT_TRUE(WildcardMatch("", "**"));
  EXPECT_FALSE(WildcardMatch("abc", "a?"));
  // Brackets are ordinary characters here, not a character set.
  EXPECT_FALSE(WildcardMatch("ab", "a[b]"));
  EXPECT_EQ(RelativePathFromRoot("/r/proj", "/r/proj/src/a.c"), "src/a.c");
  EXPECT_EQ(RelativePathFromRoot("/r/proj/", "/r/proj/../proj/a.c"), "a.c");
  // A path outside the root comes back whole, which the rules test below relies on for
  // /etc/passwd.
  EXPECT_EQ(RelativePathFromRoot("/r/proj", "/r/Proj/a.c"), "/r/Proj/a.c") << "outside: another folder on Linux";
  EXPECT_EQ(RelativePathFromRoot("/", "/etc/x"), "etc/x");
}

TEST(VrCaptureRules, GitInternalsAreAlwaysLeftOutAndTheRootRulesFileOnlyWhenAsked) {
  test::TTempDir dir;
  const std::string root = dir / "proj";
  ForceDirectories(root + "/sub");
  test::WriteTextFile(root + "/sub/.gitignore", "*.txt\n");
  const TVrCaptureRules plain(false), rules(true);
  for (const TVrCaptureRules* r : {&plain, &rules}) {
    EXPECT_TRUE(r->ShouldExcludePath(root, root + "/.git/HEAD"));
    EXPECT_TRUE(r->ShouldExcludePath(root, root + "/sub/.GIT/objects/ab/cd"));
    // Only what lies below a .git folder is excluded, not the folder's own path.
    EXPECT_FALSE(r->ShouldExcludePath(root, root + "/.git"));
    EXPECT_FALSE(r->ShouldExcludePath(root, root + "/.github/workflow.yml"));
    EXPECT_FALSE(r->ShouldExcludePath(root, root + "/.gitignore"));
    EXPECT_FALSE(r->ShouldExcludePath(root, root + "/sub/a.txt")) << "rules files below the root are plain files";
  }

  // Mixes CRLF, a lone CR, LF and a last line without an ending; "secret" is a rule of its own
  // only if the lone CR ends a line.
  test::WriteTextFile(root + "/.gitignore", "*.log\r\n!keep.log\r\n/etc/\rsecret\n.gitignore");
  // A new object, because rules was already asked about this root while it had no rules file.
  const TVrCaptureRules fresh(true);
  EXPECT_TRUE(fresh.ShouldExcludePath(root, root + "/keep.log")) << "a negation brings nothing back";
  EXPECT_TRUE(fresh.ShouldExcludePath(root, root + "/a/secret"));
  EXPECT_TRUE(fresh.ShouldExcludePath(root, root + "/.gitignore")) << "one of its own lines matches it";
  EXPECT_TRUE(fresh.ShouldExcludePath(root, "/etc/passwd")) << "outside the root: matched by the absolute path";
  EXPECT_FALSE(fresh.ShouldExcludePath(root, root + "/notes.txt"));
  // The file's first line would match a.log, but this object was made with the rules file switched
  // off.
  EXPECT_FALSE(plain.ShouldExcludePath(root, root + "/a.log"));
}
