#include "tarvon3/integrations/TarvonCompanionTools.h"

#include "base/Errors.h"
#include "base/testsupport/TestSupport.h"



#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EError& e) {
    return e.what();
  }
  return "";
}

TFileEntry Entry(const std::string& path) {
  TFileEntry entry;
  entry.Id = entry.FullPath = path;
  return entry;
}
}  // namespace

TEST(CompanionTools, InputChecksComeBeforeAnythingStarts) {
  test::TTempDir dir;
  test::WriteTextFile(dir / "a.txt", "a");
  test::WriteTextFile(dir / "b.txt", "b");
  TFileEntry parent = Entry(dir.Path());
  parent.IsParentLink = true;
  const std::pair<std::function<void()>, const char*> rows[] = {
      {[&] { TTarvonFileSearchIntegration::EditMetadata({parent}, dir.Path()); },
       "Select one or more files or folders first."},
      {[&] { TTarvonFileSearchIntegration::SearchInFileSearch({}, "::drives"); },
       "Select a file or folder, or open a real directory first."},
      {[&] { TTarvonDiffIntegration::ComparePaths("", dir / "a.txt", true); },
       "Two valid paths are required for comparison."},
      {[&] { TTarvonDiffIntegration::ComparePaths(dir / "gone", dir / "a.txt", true); },
       "Left comparison path was not found."},
      {[&] { TTarvonDiffIntegration::ComparePaths(dir / "a.txt", dir / "gone", true); },
       "Right comparison path was not found."},
      {[&] { TTarvonDiffIntegration::ComparePaths(dir / "a.txt", dir.Path(), true); },
       "Compare either two files or two folders."},
      {[&] { TTarvonDiffIntegration::CompareSelection({Entry(dir / "a.txt")}, dir.Path()); },
       "Select exactly two files or two folders to compare in Twainer."},
  };
  for (const auto& [call, message] : rows) EXPECT_EQ(ErrorOf(call), message);
  // Valid input reaches the missing program, which says so.
  EXPECT_EQ(ErrorOf([&] { TTarvonDiffIntegration::CompareSelection({Entry(dir / "a.txt"), Entry(dir / "b.txt")}, ""); }),
            "The compare tool Twainer is not available in this installation.");
}

