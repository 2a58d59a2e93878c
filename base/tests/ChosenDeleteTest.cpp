#include "base/Errors.h"
#include "base/ItemIdentity.h"
#include "base/SafeFileOps.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarvon;
using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;
using tarvon::test::WriteTextFile;

// A delete the person chose goes only while the item is the one they chose:
// a folder on the way swapped for a link, or the file written to since,
// leaves everything as it is; a folder that only gained content still goes.
TEST(SafeFileOps, AChosenDeleteTakesOnlyTheItemChosen) {
  struct TCase {
    std::string Case;
    bool Folder;
    std::function<void(const std::string& dir)> Meanwhile;
    bool Deleted;
  };
  const std::string name = "item -[1-2]{a,b}\\ \xff ";
  const std::vector<TCase> cases = {
      {"unchanged file", false, [](const std::string&) {}, true},
      {"unchanged folder", true, [](const std::string&) {}, true},
      {"folder that gained a file", true,
       [&](const std::string& dir) { WriteTextFile(dir + "/place/" + name + "/late.txt", "late"); }, true},
      {"file written to", false,
       [&](const std::string& dir) { WriteTextFile(dir + "/place/" + name, "written since, longer"); }, false},
      {"file put in its place", false,
       [&](const std::string& dir) {
         std::filesystem::remove(dir + "/place/" + name);
         WriteTextFile(dir + "/place/" + name, "chosen");
       },
       false},
      {"folder on the way made a link", true,
       [](const std::string& dir) {
         std::filesystem::rename(dir + "/place", dir + "/moved");
         ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), (dir + "/place").c_str()), 0);
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    TTempDir dir;
    const std::string item = dir / ("place/" + name);
    if (c.Folder) WriteTextFile(item + "/f.txt", "chosen");
    else WriteTextFile(item, "chosen");
    // Another folder holding an item of the same name, which nobody chose.
    if (c.Folder) WriteTextFile(dir / ("elsewhere/" + name + "/f.txt"), "precious");
    else WriteTextFile(dir / ("elsewhere/" + name), "precious");
    TTreeRemoveProgress progress;
    progress.Expected = LocalItemIdentity(item);
    c.Meanwhile(dir.Path());
    if (c.Deleted) {
      SafeRemoveTree(item, progress);
      EXPECT_FALSE(LocalItemIdentity(item).Exists());
    } else {
      EXPECT_THROW(SafeRemoveTree(item, progress), EItemChanged);
      EXPECT_TRUE(LocalItemIdentity(item).Exists());
    }
    const std::string other = dir / ("elsewhere/" + name);
    EXPECT_EQ(ReadTextFile(c.Folder ? other + "/f.txt" : other), "precious");
  }
}
