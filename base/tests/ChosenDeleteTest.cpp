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

// A file system mounted on a folder of a tree (a disk, a share, a bind mount
// of a folder elsewhere) is not the tree's: deleting the tree, on one thread
// or several, or the folder it is mounted on, stops at that folder naming
// it, and everything on the mounted file system stays.
TEST(SafeFileOps, ADeleteNeverEntersAFileSystemMountedInTheTree) {
  struct TCase {
    std::string Case;
    std::string Deleted;
    unsigned Threads;
  };
  const std::string name = "mnt -[1-2]{a,b}\\ \xff ";
  const std::vector<TCase> cases = {
      {"the tree", "tree", 1},
      {"the tree on threads", "tree", 4},
      {"the folder mounted on", "tree/deep/" + name, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    TTempDir dir;
    WriteTextFile(dir / "disk/precious.txt", "precious");
    WriteTextFile(dir / "disk/sub/more.txt", "more");
    WriteTextFile(dir / "tree/own.txt", "own");
    std::filesystem::create_directories(dir / ("tree/deep/" + name));
    const tarvon::test::TBindMount mount(dir / "disk", dir / ("tree/deep/" + name));
    ASSERT_EQ(mount.Problem(), "");
    TTreeRemoveProgress progress;
    progress.Threads = c.Threads;
    try {
      SafeRemoveTree(dir / c.Deleted, progress);
      ADD_FAILURE() << "the delete went through a mounted file system";
    } catch (const EError& e) {
      EXPECT_NE(std::string(e.what()).find(dir / ("tree/deep/" + name) + ": another file system is mounted there"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(ReadTextFile(dir / "disk/precious.txt"), "precious");
    EXPECT_EQ(ReadTextFile(dir / "disk/sub/more.txt"), "more");
  }
}
