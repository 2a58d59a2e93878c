#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;
using tarvon::test::WriteTextFile;

namespace {
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(Files, AtomicWriteReplacesWholeFileWithPrivateMode) {
  TTempDir dir;
  std::string path = dir / "state.json";
  WriteFileAtomic(path, "one");
  WriteFileAtomic(path, "two");
  EXPECT_EQ(ReadTextFile(path), "two");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_THROW(WriteFileAtomic(dir / "missing/x", "y"), EError);
}

TEST(Files, PathParts) {
  EXPECT_EQ(ExtractFileDir("/a/b"), "/a");
  EXPECT_EQ(ExtractFileDir("/a"), "/");
  EXPECT_EQ(ExtractFileName("/a/b.txt"), "b.txt");
  EXPECT_EQ(ExtractFileExt("b.tar.gz"), ".gz");
  EXPECT_EQ(ExpandFileName("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(ExpandFileName("/"), "/");
}

TEST(Files, PrivateTempFolderIsOursAndRefusesALink) {
  TTempDir dir;
  test::TScopedEnvironment scoped({{"TMPDIR", dir.Path()}, {"XDG_RUNTIME_DIR", ""}});
  std::string priv = PrivateTempDir();
  EXPECT_EQ(ModeOf(priv), 0700u);
  std::string file = CreateTempFile("tarvon-req-", ".json");
  EXPECT_EQ(ExtractFileDir(file), priv);
  EXPECT_EQ(ModeOf(file), 0600u);
  { TTempPath owned(CreateTempDir("stage-")); EXPECT_TRUE(DirectoryExists(owned.Path())); }

  TTempDir other;
  test::TScopedEnvironment scoped2({{"TMPDIR", other.Path()}, {"XDG_RUNTIME_DIR", ""}});
  std::string expected = other / ("tarvon-" + std::to_string(::getuid()));
  ASSERT_EQ(::symlink(dir.Path().c_str(), expected.c_str()), 0);
  EXPECT_THROW(PrivateTempDir(), EError);
}

TEST(SafeFileOps, RefusesSelfCopyAndCopyIntoOwnTree) {
  TTempDir dir;
  WriteTextFile(dir / "a.txt", "content");
  ASSERT_EQ(::symlink((dir / "a.txt").c_str(), (dir / "alias.txt").c_str()), 0);
  EXPECT_THROW(SafeCopyFile(dir / "a.txt", dir / "alias.txt"), EError);
  EXPECT_EQ(ReadTextFile(dir / "a.txt"), "content");  // never emptied

  WriteTextFile(dir / "tree/sub/f.txt", "f");
  EXPECT_THROW(SafeCopyTree(dir / "tree", dir / "tree/sub/copy"), EError);
  EXPECT_FALSE(PathExists(dir / "tree/sub/copy"));

  EXPECT_THROW(SafeCopyFile(dir / "a.txt", dir / "tree/sub/f.txt", false), EError);
  EXPECT_EQ(ReadTextFile(dir / "tree/sub/f.txt"), "f");
}

TEST(SafeFileOps, TreeCopyEndsOnLinkLoopAndDeleteNeverFollowsLinks) {
  TTempDir dir;
  WriteTextFile(dir / "src/a/file.txt", "x");
  WriteTextFile(dir / "outside/keep.txt", "keep");
  ASSERT_EQ(::symlink("..", (dir / "src/a/up").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "src/out").c_str()), 0);
  SafeCopyTree(dir / "src", dir / "dst");
  EXPECT_EQ(ReadTextFile(dir / "dst/a/file.txt"), "x");
  EXPECT_EQ(ReadTextFile(dir / "dst/out/keep.txt"), "keep");  // linked folder entered once
  EXPECT_FALSE(PathExists(dir / "dst/a/up"));                 // loop back to src skipped

  SafeRemoveTree(dir / "src");
  EXPECT_FALSE(PathExists(dir / "src"));
  EXPECT_EQ(ReadTextFile(dir / "outside/keep.txt"), "keep");
  EXPECT_NO_THROW(SafeRemoveTree(dir / "never-existed"));

  // A cancelled delete stops before the next entry and leaves the rest.
  for (int i = 0; i < 20; ++i) WriteTextFile(dir / ("big/f" + std::to_string(i)), "x");
  int removed = 0;
  TTreeRemoveProgress progress;
  progress.OnRemoved = [&](const std::string&) { ++removed; };
  progress.Cancelled = [&] { return removed == 5; };
  EXPECT_THROW(SafeRemoveTree(dir / "big", progress), EError);
  EXPECT_EQ(removed, 5);
  int left = 0;
  for (int i = 0; i < 20; ++i) left += FileExists(dir / ("big/f" + std::to_string(i)));
  EXPECT_EQ(left, 15);
}
