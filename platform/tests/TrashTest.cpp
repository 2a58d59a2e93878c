#include "platform/Trash.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;

TEST(Trash, MovesIntoTheHomeTrashWithItsInfoAndBack) {
  test::TTempDir dir;
  // The data home does not exist yet: it is made, never the working folder's "files".
  test::TScopedEnvironment env({{"XDG_DATA_HOME", dir / "data"}});
  test::WriteTextFile(dir / "work/my notes.txt", "one");
  test::WriteTextFile(dir / "other/my notes.txt", "two");
  ASSERT_EQ(::symlink("my notes.txt", (dir / "work/link").c_str()), 0);

  const std::string first = platform::MoveToTrash(dir / "work/my notes.txt");
  const std::string second = platform::MoveToTrash(dir / "other/my notes.txt");
  const std::string link = platform::MoveToTrash(dir / "work/link");
  EXPECT_EQ(first, dir / "data/Trash/files/my notes.txt");
  EXPECT_EQ(second, dir / "data/Trash/files/my notes.txt.2");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link itself, not what it points to
  EXPECT_FALSE(FileExists(dir / "work/my notes.txt"));
  ASSERT_EQ(::stat((dir / "data/Trash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string info = test::ReadTextFile(dir / "data/Trash/info/my notes.txt.2.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + dir.Path() + "/other/my%20notes.txt\nDeletionDate=", 0), 0u) << info;
  // Restoring by the layout: the info names where the item came from.
  ASSERT_EQ(::rename(second.c_str(), (dir / "other/my notes.txt").c_str()), 0);
  EXPECT_EQ(test::ReadTextFile(dir / "other/my notes.txt"), "two");

  EXPECT_THROW(platform::MoveToTrash(dir / "work/missing"), EError);
  EXPECT_FALSE(DirectoryExists("files"));
}
