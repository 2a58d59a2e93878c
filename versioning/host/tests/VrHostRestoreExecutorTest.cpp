/*
 * Checks how a restore chooses the path it writes to. BuildDestinationPath turns a target's
 * recorded path into a destination, either the original place or its last name below another root.
 * BuildUniqueDestinationPath finds a free name when that one is taken, and IsContainedRelativePath
 * decides whether a stored path stays inside its folder. The functions are static and are called
 * directly, without running a restore.
 */
#include "versioning/host/VrHostRestoreExecutor.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::vr;

namespace {
// Makes the parent folders first, so a case may name a file in a folder that does not exist yet.
void Touch(const std::string& path) {
  ForceDirectories(ExtractFileDir(path));
  test::WriteTextFile(path, "x");
}
}  // namespace

TEST(RestoreExecutor, RenameNamesCountUpBeforeTheExtension) {
  struct TCase {
    std::vector<std::string> Present;  // files ("name") and folders ("name/")
    std::string Wanted;
    std::string Result;
  };
  // The number goes before the last dot, so archive.tar.gz becomes "archive.tar (1).gz". A dot in
  // front starts no extension, hence ".env (1)". Folders block a name just as files do.
  const std::vector<TCase> cases = {
      {{}, "report.docx", "report.docx"},
      {{"report.docx"}, "report.docx", "report (1).docx"},
      {{"report.docx", "report (1).docx"}, "report.docx", "report (2).docx"},
      {{"report.docx", "report (1).docx/"}, "report.docx", "report (2).docx"},
      {{"photos/"}, "photos", "photos (1)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
      {{".env"}, ".env", ".env (1)"},
      {{".config.json"}, ".config.json", ".config (1).json"},
      {{"notes."}, "notes.", "notes (1)."},
  };
  for (const TCase& c : cases) {
    // A new folder per case, so nothing but the names in Present can be in the way.
    test::TTempDir dir;
    for (const std::string& name : c.Present) {
      if (name.back() == '/')
        ForceDirectories(dir / name);
      else
        Touch(dir / name);
    }
    EXPECT_EQ(TVrHostRestoreExecutor::BuildUniqueDestinationPath(dir / c.Wanted), dir / c.Result) << c.Wanted;
  }
}

TEST(RestoreExecutor, OnlyPlainRelativePathsCountAsInsideTheirFolder) {
  // Refused are the empty path, a leading slash, and any part that is empty, "." or "..", even
  // where the path would end up inside again. "..x" is an ordinary name and passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"item_001/report.docx", true}, {"item_001/a/b", true}, {"20240101-AB", true}, {"item_001/..x", true},
      {"", false}, {"/item_001/a", false}, {"../x", false}, {"item_001/../../x", false}, {"..", false},
      {"item_001/./a", false}, {"item_001//a", false}, {"item_001/a/", false},
  };
  for (const auto& [path, inside] : cases)
    EXPECT_EQ(TVrHostRestoreExecutor::IsContainedRelativePath(path), inside) << path;
}

TEST(RestoreExecutor, DestinationIsTheRecordedPathOrTheLastNameUnderTheAlternateRoot) {
  TVrRestoreRequest original;
  original.DestinationMode = TVrRestoreDestinationMode::vrdmOriginalLocation;
  TVrRestoreRequest alternate;
  alternate.DestinationMode = TVrRestoreDestinationMode::vrdmAlternateLocation;
  // The blanks around it and the slash at the end must be gone from the result, or the joined path
  // would not be "/restore/root/notes".
  alternate.AlternateDestinationRoot = " /restore/root/ ";
  auto target = [](const std::string& path) {
    TVrVersionTargetInfo info;
    info.NormalizedPath = path;
    return info;
  };

  EXPECT_EQ(TVrHostRestoreExecutor::BuildDestinationPath(original, target("/a/notes")), "/a/notes");
  EXPECT_EQ(TVrHostRestoreExecutor::BuildDestinationPath(alternate, target("/a/notes")), "/restore/root/notes");
  // The root folder has no last name to append, so a fixed one takes its place. In original mode
  // the same target is refused below.
  EXPECT_EQ(TVrHostRestoreExecutor::BuildDestinationPath(alternate, target("/")), "/restore/root/restored-target");
  for (const char* bad : {"/", "relative/path", "/a/../b", "/a/./b", "/a//b", ""})
    EXPECT_THROW(TVrHostRestoreExecutor::BuildDestinationPath(original, target(bad)), EError) << bad;
  // Joined to the alternate root, a last name of ".." would point above it and "." at the root
  // itself.
  for (const char* bad : {"/a/..", "/a/."})
    EXPECT_THROW(TVrHostRestoreExecutor::BuildDestinationPath(alternate, target(bad)), EError) << bad;
}
