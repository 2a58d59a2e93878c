#include "base/FileIo.h"
#include "base/EntryMoves.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using tarvon::test::TTempDir;

namespace {
struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}
}  // namespace

TEST(EntryMoves, MoveTakesOnlyAFreeName) {
  // What stands at the target, if anything; the mover is a file or a folder.
  struct TCase {
    const char* Mover;
    const char* AtTarget;
  };
  for (const TCase& c : {TCase{"file", ""}, TCase{"folder", ""}, TCase{"file", "file"}, TCase{"file", "link"},
                         TCase{"folder", "empty folder"}, TCase{"file", "empty folder"}}) {
    SCOPED_TRACE(std::string(c.Mover) + " onto " + (*c.AtTarget ? c.AtTarget : "a free name"));
    TTempDir dir;
    const std::string from = dir.Path() + "/from", to = dir.Path() + "/to\nname";
    if (std::string(c.Mover) == "file") ASSERT_TRUE(WriteNewFile(from, "mine"));
    else ASSERT_EQ(::mkdir(from.c_str(), 0700), 0);
    const std::string there = c.AtTarget;
    if (there == "file") ASSERT_TRUE(WriteNewFile(to, "theirs"));
    if (there == "link") ASSERT_EQ(::symlink("nowhere", to.c_str()), 0);
    if (there == "empty folder") ASSERT_EQ(::mkdir(to.c_str(), 0700), 0);
    const bool moved = MoveToFreeName(from, to);
    if (there.empty()) {
      EXPECT_TRUE(moved);
      EXPECT_FALSE(PathExists(from));
      EXPECT_TRUE(PathExists(to));
      continue;
    }
    EXPECT_FALSE(moved);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(PathExists(from));
    if (there == "file") EXPECT_EQ(ReadFileBytes(to), "theirs");
    if (there == "link") EXPECT_TRUE(S_ISLNK(Lstat(to).st_mode));
    if (there == "empty folder") EXPECT_TRUE(S_ISDIR(Lstat(to).st_mode));
  }
}

TEST(EntryMoves, RemoveTakesOnlyTheItemKept) {
  TTempDir dir;
  const std::string path = dir.Path() + "/made";
  ASSERT_TRUE(WriteNewFile(path, "ours"));
  const struct stat made = Lstat(path);
  // Another program put its own file under the name meanwhile: it stays.
  ASSERT_EQ(::rename((dir.Path() + "/made").c_str(), (dir.Path() + "/moved").c_str()), 0);
  ASSERT_TRUE(WriteNewFile(path, "theirs"));
  EXPECT_FALSE(RemoveIfStill(path, made.st_dev, made.st_ino));
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(ReadFileBytes(path), "theirs");
  // A link under the kept name is looked at itself, never followed.
  const std::string link = dir.Path() + "/link";
  ASSERT_EQ(::symlink((dir.Path() + "/moved").c_str(), link.c_str()), 0);
  EXPECT_FALSE(RemoveIfStill(link, made.st_dev, made.st_ino));
  EXPECT_TRUE(PathExists(link));
  // The very item is removed.
  EXPECT_TRUE(RemoveIfStill(dir.Path() + "/moved", made.st_dev, made.st_ino));
  EXPECT_FALSE(PathExists(dir.Path() + "/moved"));
  EXPECT_FALSE(RemoveIfStill(dir.Path() + "/moved", made.st_dev, made.st_ino));
  EXPECT_EQ(errno, ENOENT);
}

TEST(EntryMoves, ReplaceTakesOnlyTheItemKept) {
  // The item at the target as kept, then left alone or changed before the replacement.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed since" : "as kept");
    TTempDir dir;
    const std::string from = dir.Path() + "/new", to = dir.Path() + "/old";
    ASSERT_TRUE(WriteNewFile(from, "replacement"));
    ASSERT_TRUE(WriteNewFile(to, "agreed to go"));
    const TItemIdentity kept = LocalItemIdentity(to);
    if (changed) AppendToFile(to, " and written since");
    const bool replaced = ReplaceEntryIfStill(from, to, kept);
    EXPECT_EQ(replaced, !changed);
    if (changed) {
      EXPECT_EQ(errno, ESTALE);
      EXPECT_EQ(ReadFileBytes(to), "agreed to go and written since");
      EXPECT_EQ(ReadFileBytes(from), "replacement");
    } else {
      EXPECT_EQ(ReadFileBytes(to), "replacement");
      EXPECT_FALSE(PathExists(from));
    }
  }
}
