/*
 * Checks how typed or listed paths become version targets, and how the history key, display name
 * and sort order follow from them. NormalizePath works on the text alone, while NormalizeGivenPath
 * and PrepareTargets are tried against real files, because the result depends on what exists. The
 * key and the name are then built from hand-made targets. The tests expect a file system that
 * tells upper from lower case.
 */
#include "versioning/sharedcore/VrPathUtils.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

using namespace tarvon;
using namespace tarvon::vr;

namespace {
// Original and normalized path are the same here, so the key and name tests do not depend on
// normalization.
TVrVersionTargetInfo Target(const std::string& path, TVrSourceKind kind) {
  TVrVersionTargetInfo target;
  target.OriginalPath = path;
  target.NormalizedPath = path;
  target.SourceKind = kind;
  return target;
}
constexpr auto kFile = TVrSourceKind::vrskFile;
constexpr auto kFolder = TVrSourceKind::vrskDirectory;
}  // namespace

// A name read from a folder keeps its blanks; text a person typed is
// trimmed only when no entry has the name as given.
TEST(VrPathUtils, NormalFormIsAbsoluteAndKeepsBlanksCaseAndBackslashes) {
  // The relative case resolves against the current folder, which varies by run, so its expected
  // value is computed.
  const std::string cwd = ExpandFileName(".");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Work/Docs/", "/Work/Docs"},
      {"/Work/trail /", "/Work/trail "},
      {"/", "/"},
      {"/Temp/../Data", "/Data"},
      {"/a/./b//c", "/a/b/c"},
      {"rel/x", cwd + "/rel/x"},
      {"/a\\b", "/a\\b"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(TVrPathUtils::NormalizePath(input), expected) << input;
  EXPECT_EQ(ExtractLeafName("/"), "/");
  EXPECT_EQ(ExtractLeafName("/Work/report.docx"), "report.docx");
  EXPECT_EQ(ExtractLeafName("/Work/ lead and trail \n"), " lead and trail \n");
  // Despite the name, the trailing slash goes when the path is not the root.
  EXPECT_EQ(PreserveRootDelimiter("/Work/"), "/Work");

  test::TTempDir dir;
  // Both twins exist, so trimming too early would turn the first into the second and pick the
  // wrong file.
  test::WriteTextFile(dir / "trail ", "with the blank");
  test::WriteTextFile(dir / "trail", "without");
  test::WriteTextFile(dir / "typed", "typed");
  // The slash operator binds tighter than +, so the stray blanks surround the whole path.
  const std::vector<std::pair<std::string, std::string>> given = {
      {dir / "trail ", dir / "trail "},   // read from a folder: exactly that entry
      {dir / "trail", dir / "trail"},     // its twin without the blank
      {"  " + dir / "typed  ", dir / "typed"},  // typed with stray blanks
      {"  ", ""},
  };
  for (const auto& [input, expected] : given) EXPECT_EQ(TVrPathUtils::NormalizeGivenPath(input), expected) << input;
}

TEST(VrPathUtils, TargetsKeepTheirOrderAndTwoNamesDifferingInCaseAreTwoTargets) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "A.txt", "upper");
  test::WriteTextFile(dir / "a.txt", "lower");
  ForceDirectories(dir / "Folder");
  std::vector<std::string> errors;
  // Six inputs give three targets: the second is trimmed, the empty one is dropped without an
  // error, x/../a.txt repeats the first, and the missing file becomes an error. Folder x does not
  // exist, so ".." is resolved in the text.
  auto targets = TVrPathUtils::PrepareTargets(
      {dir / "a.txt", " " + dir / "A.txt", "", dir / "Folder/", dir / "x/../a.txt", dir / "missing.txt"}, errors);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].NormalizedPath, dir / "a.txt");
  EXPECT_EQ(targets[0].SourceKind, kFile);
  EXPECT_EQ(targets[1].OriginalPath, dir / "A.txt") << "trimmed";
  EXPECT_EQ(targets[2].NormalizedPath, dir / "Folder");
  EXPECT_EQ(targets[2].SourceKind, kFolder);
  EXPECT_EQ(targets[2].StoredPath, "");
  EXPECT_EQ(errors, std::vector<std::string>{"Path not found: " + dir / "missing.txt"});
}

TEST(VrPathUtils, HistoryKeyDependsOnlyOnTheSetOfKindsAndPaths) {
  const auto a = Target("/Work/a.txt", kFile);
  const auto b = Target("/Data", kFolder);
  const std::string key = TVrPathUtils::BuildVersionHistoryKey({a, b});
  // The key is the prefix and 32 lowercase hex digits, 39 characters in all.
  EXPECT_TRUE(std::regex_match(key, std::regex("manual-[0-9a-f]{32}"))) << key;
  // Input order must not matter, or choosing the same files in another order would start a second
  // history.
  EXPECT_EQ(TVrPathUtils::BuildVersionHistoryKey({b, a}), key);
  EXPECT_EQ(TVrPathUtils::BuildVersionHistoryKey({b, a, b}), key) << "duplicates do not count";
  EXPECT_NE(TVrPathUtils::BuildVersionHistoryKey({a}), key);
  EXPECT_NE(TVrPathUtils::BuildVersionHistoryKey({a, Target("/Data", kFile)}), key) << "a changed kind";
  EXPECT_NE(TVrPathUtils::BuildVersionHistoryKey({Target("/Work/A.txt", kFile), b}), key) << "case counts";
  EXPECT_NE(TVrPathUtils::BuildVersionHistoryKey({Target("/Work/A.txt", kFile), a}),
            TVrPathUtils::BuildVersionHistoryKey({a})) << "two files differing in case are not merged";
  // The key's byte form is fixed: existing databases find their histories by it.
  EXPECT_EQ(TVrPathUtils::BuildVersionHistoryKey({a, b}), "manual-644e59bc5ebeb436d119472ba5698a72");
}

TEST(VrPathUtils, DisplayNames) {
  const auto report = Target("/Work/report.docx", kFile);
  const auto data = Target("/Data", kFolder);
  EXPECT_EQ(TVrPathUtils::BuildVersionSetDisplayName({report}, "  Quarterly  "), "Quarterly");
  EXPECT_EQ(TVrPathUtils::BuildVersionSetDisplayName({report}, " "), "report.docx");
  // The count is the list length minus one. The repeated folder is counted: three entries give +2.
  EXPECT_EQ(TVrPathUtils::BuildVersionSetDisplayName({report, data, data}, ""), "report.docx +2 more");
  EXPECT_EQ(TVrPathUtils::BuildVersionSetDisplayName({Target("/", kFolder)}, ""), "/");
  EXPECT_EQ(TVrPathUtils::BuildVersionSetDisplayName({}, ""), "Manual snapshot");
  // The name contains %d and must come out unchanged, so it may not be used as a format string.
  EXPECT_EQ(TVrPathUtils::BuildVersionSetDisplayName({Target("/x/100%d.txt", kFile), data}, ""), "100%d.txt +1 more");
}

TEST(VrPathUtils, PathOrderIgnoresCaseFirstAndIsTotal) {
  std::vector<std::string> lines = {"item_002/b.txt", "item_001/b.txt", "item_001/B.txt", "item_001/a.txt"};
  std::sort(lines.begin(), lines.end(), TVrPathUtils::PathTextLess);
  // Ignoring case, B.txt and b.txt are equal; the tie is broken by their bytes, and B (0x42) comes
  // before b (0x62). The result therefore does not depend on the input order.
  EXPECT_EQ(lines, (std::vector<std::string>{"item_001/a.txt", "item_001/B.txt", "item_001/b.txt", "item_002/b.txt"}));
  // std::sort requires a comparison that is false for equal elements.
  EXPECT_FALSE(TVrPathUtils::PathTextLess("a", "a"));
}
