#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/ItemIdentity.h"
#include "base/StagedCopy.h"
#include "base/Json.h"
#include "base/LocalNames.h"
#include "base/Process.h"
#include "base/RunSteps.h"
#include "base/SafeFileOps.h"
#include "base/TempFiles.h"
#include "base/testsupport/TestSupport.h"
#include "base/testsupport/KilledTreeCopy.h"
#include "base/testsupport/UnnamedFiles.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <functional>
#include <filesystem>
#include <iterator>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvon;
using tarvon::test::FileModeBits;
using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;
using tarvon::test::WriteTextFile;

TEST(Files, AtomicWriteReplacesWholeFileWithPrivateMode) {
  TTempDir dir;
  std::string path = dir / "state.json";
  WriteFileAtomic(path, "one");
  WriteFileAtomic(path, "two");
  EXPECT_EQ(ReadTextFile(path), "two");
  EXPECT_EQ(FileModeBits(path), 0600u);
  EXPECT_THROW(WriteFileAtomic(dir / "missing/x", "y"), EError);
}

// A stored file's name, or the link at it, leads to a FIFO or a device node
// (a person's, or /dev/null): a save refuses by name and leaves the item and
// the link as they were. A link to a regular file elsewhere is saved there
// and stays a link.
TEST(Files, ASaveNeverPutsAFileInPlaceOfAFifoOrADevice) {
  for (const std::string kind : {"fifo", "device"}) {
    for (const bool throughLink : {false, true}) {
      SCOPED_TRACE(kind + (throughLink ? " through a link" : ""));
      TTempDir dir;
      const std::string stored = dir / "data/settings.json";
      ForceDirectories(dir / "data");
      const std::string item = tarvon::test::MakeSpecialItem(throughLink ? dir / "elsewhere/item" : stored, kind);
      if (throughLink) ASSERT_EQ(::symlink(item.c_str(), stored.c_str()), 0);
      else if (item != stored) continue;  // only root makes a device node of its own
      const std::string held = throughLink ? item : stored;
      const std::string error = tarvon::test::ErrorOf([&] { SaveStoredJsonFile(stored, Json{{"a", 1}}); });
      EXPECT_NE(error.find("Cannot write file " + stored + ": "), std::string::npos) << error;
      EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
      if (!throughLink) {
        EXPECT_EQ(tarvon::test::ErrorOf([&] { WriteFileAtomic(stored, "x"); }),
                  "Cannot write file " + stored + ": not a regular file");
      }
      EXPECT_TRUE(tarvon::test::IsSpecialItem(held, kind));
      std::string text;
      EXPECT_EQ(ReadLinkText(stored, text), throughLink);
      if (throughLink) {
        EXPECT_EQ(text, item);
      }
      const auto entries = std::filesystem::directory_iterator(dir / "data");
      EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);  // no temporary left
    }
  }
  TTempDir dir;
  WriteTextFile(dir / "dot/settings.json", "{}");
  ForceDirectories(dir / "data");
  ASSERT_EQ(::symlink("../dot/settings.json", (dir / "data/settings.json").c_str()), 0);
  SaveStoredJsonFile(dir / "data/settings.json", Json{{"a", 1}});
  std::string text;
  ASSERT_TRUE(ReadLinkText(dir / "data/settings.json", text));
  EXPECT_EQ(text, "../dot/settings.json");
  EXPECT_EQ(ReadJsonFile(dir / "dot/settings.json"), (Json{{"a", 1}}));
}

TEST(Files, PathParts) {
  EXPECT_EQ(ExtractFileDir("/a/b"), "/a");
  EXPECT_EQ(ExtractFileDir("/a"), "/");
  EXPECT_EQ(ExtractFileName("/a/b.txt"), "b.txt");
  EXPECT_EQ(ExtractFileExt("b.tar.gz"), ".gz");
  EXPECT_EQ(ExpandFileName("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(ExpandFileName("/"), "/");
  const struct {
    const char* Path;
    const char* Expanded;
  } cases[] = {
      {"/a/b", "/a/b"},           {"/a//b", "/a/b"},         {"/a/b/", "/a/b"},         {"/a/./b", "/a/b"},
      {"/a/b/.", "/a/b"},         {"/a/b/..", "/a"},         {"/..", "/"},              {"/a/.../b", "/a/.../b"},
      {"/a/.b/..c", "/a/.b/..c"}, {"/a\b/c ", "/a\b/c "}, {"//", "/"},               {"/.", "/"},
      {"/a/-/[1-2]/{a,b}", "/a/-/[1-2]/{a,b}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandFileName(c.Path), c.Expanded) << c.Path;
}

// A taken name (a file, a folder or a dangling link) moves on to the next
// numbered form; the extension stays behind the number.
TEST(Files, NumberedFreeNames) {
  TTempDir dir;
  WriteTextFile(dir / "a.txt", "");
  WriteTextFile(dir / "a (2).txt", "");
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("missing", (dir / ".env").c_str()), 0);
  const struct {
    std::string desired, expected;
  } rows[] = {{"a.txt", "a (3).txt"}, {"b.txt", "b.txt"}, {"folder", "folder (2)"}, {".env", " (2).env"}};
  for (const auto& row : rows) EXPECT_EQ(UniqueNumberedPath(dir / row.desired), dir / row.expected) << row.desired;
  std::vector<std::string> asked;
  EXPECT_EQ(FirstFreeNumberedPath("/x/r.pdf",
                                  [&](const std::string& p) {
                                    asked.push_back(p);
                                    return asked.size() == 3;
                                  }),
            "/x/r (3).pdf");
  EXPECT_EQ(asked, (std::vector<std::string>{"/x/r.pdf", "/x/r (2).pdf", "/x/r (3).pdf"}));
}

// Names from outside become one local segment or nothing.
TEST(Files, LocalNamesFromOutside) {
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)}) {
    EXPECT_FALSE(IsSafeLocalName(bad)) << bad;
    EXPECT_THROW(CheckedLocalName(bad), EError) << bad;
  }
  for (const std::string good : {"a\\..", "...", "-rf", " x ", "caf\xC3\xA9"}) EXPECT_TRUE(IsSafeLocalName(good)) << good;
  EXPECT_EQ(tarvon::test::ErrorOf([] { CheckedLocalName("..", "S3 object name"); }),
            "The S3 object name \"..\" cannot be saved to a local folder safely.");
  EXPECT_EQ(ReplaceControlCharacters(std::string("a\r\nb\tc\x1b\x7f\0d\xC3\xA9", 12)), "a__b_c___d\xC3\xA9");
}

TEST(Files, PrivateTempFolderIsOursAndRefusesALink) {
  TTempDir dir;
  test::TScopedEnvironment scoped({{"TMPDIR", dir.Path()}, {"XDG_RUNTIME_DIR", ""}});
  std::string priv = PrivateTempDir();
  EXPECT_EQ(FileModeBits(priv), 0700u);
  std::string file = CreateTempFile("tarvon-req-", ".json");
  EXPECT_EQ(ExtractFileDir(file), priv);
  EXPECT_EQ(FileModeBits(file), 0600u);
  { TTempPath owned(CreateTempDir("stage-")); EXPECT_TRUE(DirectoryExists(owned.Path())); }

  TTempDir other;
  test::TScopedEnvironment scoped2({{"TMPDIR", other.Path()}, {"XDG_RUNTIME_DIR", ""}});
  std::string expected = other / ("tarvon-" + std::to_string(::getuid()));
  ASSERT_EQ(::symlink(dir.Path().c_str(), expected.c_str()), 0);
  EXPECT_THROW(PrivateTempDir(), EError);
}

// A temporary tree may hold folders made read-only (an extracted archive
// gives its folders their stored modes); its owner still removes it whole.
TEST(Files, ATemporaryTreeGoesWithItsReadOnlyFolders) {
  TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::string tree = dir / "extracted";
  bool removed = false;
  // Root removes anything; a thread with an unprivileged file-system
  // identity owns the tree and meets the permissions as a person would.
  std::thread([&] {
    if (::geteuid() == 0) ::setfsuid(65534);
    ForceDirectories(tree + "/docs/locked/deeper");
    ForceDirectories(dir / "outside");
    WriteTextFile(tree + "/docs/locked/deeper/kept.txt", "kept");
    WriteTextFile(tree + "/docs/locked/note.txt", "note");
    ::symlink((dir / "outside").c_str(), (tree + "/docs/locked/link").c_str());
    for (const std::string& folder : {tree + "/docs/locked/deeper", tree + "/docs/locked", tree + "/docs", dir / "outside"})
      ::chmod(folder.c_str(), 0555);
    { TTempPath owned(tree); }
    removed = !PathExists(tree);
    if (::geteuid() == 0) ::setfsuid(0);
  }).join();
  EXPECT_TRUE(removed);
  // The link went, not what it names.
  EXPECT_TRUE(DirectoryExists(dir / "outside"));
  EXPECT_EQ(FileModeBits(dir / "outside"), 0555u);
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

// A target reached through a link that leads into the source (or onto it):
// the folders that really hold the target decide, not the target's text, so
// the copy is refused and the source stays as it was. A link elsewhere is an
// ordinary target.
TEST(SafeFileOps, ACopyIntoALinkThatLeadsInsideTheSourceIsRefused) {
  struct TRow {
    std::string Link, Text, Target;  // a link made in the test folder, and the target below it
    bool Refused;
  };
  const std::vector<TRow> rows = {
      {"tlink", "ABS/srcs/A/sub", "tlink/A", true},
      {"rlink", "srcs/A/sub", "rlink/A", true},
      {"chain", "rlink", "chain/A", true},
      {"deep", "srcs/A/sub", "deep/new/deeper/A", true},
      {"self", "srcs/A", "self/A", true},
      {"parent", "srcs", "parent/A", true},
      {"outside", "elsewhere", "outside/A", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Link);
    TTempDir dir;
    WriteTextFile(dir / "srcs/A/sub/f", "f");
    ForceDirectories(dir / "elsewhere");
    std::string text = row.Text;
    if (text.compare(0, 3, "ABS") == 0) text = dir.Path() + text.substr(3);
    if (row.Link == "chain") {
      ASSERT_EQ(::symlink("srcs/A/sub", (dir / "rlink").c_str()), 0);
    }
    ASSERT_EQ(::symlink(text.c_str(), (dir / row.Link).c_str()), 0);
    const auto before = test::LocalTreeListing(dir / "srcs");
    EXPECT_EQ(IsInsideFolder(dir / "srcs/A", dir / row.Target), row.Refused);
    const std::string error = test::ErrorOf([&] { SafeCopyTree(dir / "srcs/A", dir / row.Target); });
    if (row.Refused) {
      EXPECT_EQ(error.rfind("Cannot copy a folder into itself: ", 0), 0u) << error;
      EXPECT_EQ(test::LocalTreeListing(dir / "srcs"), before);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(ReadTextFile(dir / "elsewhere/A/sub/f"), "f");
    }
  }
  // A walk whose caller did not ask never copies its own copy again: it
  // ends with one level of it.
  TTempDir dir;
  WriteTextFile(dir / "A/sub/f", "f");
  ASSERT_EQ(::symlink("A/sub", (dir / "tlink").c_str()), 0);
  std::size_t files = 0;
  TTreeCopyWalk walk;
  walk.OnFile = [&](const std::string& from, const std::string& to, const std::string&, bool) {
    ++files;
    SafeCopyFile(from, to);
  };
  WalkTreeForCopy(dir / "A", dir / "tlink/A", walk);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(test::LocalTreeListing(dir / "A"),
            (std::vector<std::string> {"sub/", "sub/A/", "sub/A/sub/", "sub/A/sub/f=f", "sub/f=f"}));
}

// Copied links keep their own times, as cp -a keeps them: in a tree and alone.
TEST(SafeFileOps, CopiedLinksKeepTheirTimes) {
  TTempDir dir;
  WriteTextFile(dir / "src/f", "f");
  ASSERT_EQ(::symlink("f", (dir / "src/link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "src/dangling").c_str()), 0);
  const timespec times[2] = {{1100000000, 0}, {1000000000, 123456789}};
  for (const char* name : {"src/link", "src/dangling"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  TTreeCopyProgress keep;
  keep.Links = TTreeCopyWalk::TLinks::tlKeep;
  SafeCopyTree(dir / "src", dir / "tree", keep);
  CopyLinkByPath(dir / "src/link", dir / "alone", false);
  for (const char* name : {"tree/link", "tree/dangling", "alone"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  }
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

// A delete on several threads removes what the one-thread delete removes,
// whatever the shape of the tree (a file, a few folders all listed first, a
// wide tree shared out by folder, a chain deeper than the folders listed),
// and never what a link inside leads to.
TEST(SafeFileOps, DeleteOnThreadsRemovesTheTreeAndNeverFollowsLinks) {
  struct TShape {
    std::string Case;
    int Wide, Deep, Files;  // folders side by side, nested below each, files in each
  };
  const std::vector<TShape> shapes = {
      {"a file", 0, 0, 0}, {"an empty folder", 0, 0, -1}, {"few folders", 3, 2, 4},
      {"wide", 150, 1, 3}, {"deep", 1, 400, 1}};
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.Case);
    TTempDir dir;
    WriteTextFile(dir / "outside/keep.txt", "keep");
    WriteTextFile(dir / "outside/sub/x", "x");
    std::string top = dir / "tree";
    std::size_t entries = 1;
    if (shape.Wide == 0 && shape.Files == 0) {
      WriteTextFile(top, "alone");
    } else {
      ForceDirectories(top);
      ASSERT_EQ(::symlink((dir / "outside").c_str(), (top + "/out").c_str()), 0);
      ASSERT_EQ(::symlink((dir / "outside/keep.txt").c_str(), (top + "/keep").c_str()), 0);
      entries += 2;
      for (int w = 0; w < shape.Wide; ++w) {
        std::string folder = top + "/w" + std::to_string(w);
        for (int d = 0; d < shape.Deep; ++d, folder += "/d") {
          for (int f = 0; f < shape.Files; ++f) WriteTextFile(folder + "/f" + std::to_string(f), "f");
          ForceDirectories(folder);
          ASSERT_EQ(::symlink("../../..", (folder + "/up").c_str()), 0);
          entries += 2 + static_cast<std::size_t>(shape.Files);
        }
      }
    }
    std::atomic<std::size_t> removed{0};
    TTreeRemoveProgress progress;
    progress.Threads = 8;
    progress.OnRemoved = [&](const std::string&) { ++removed; };
    SafeRemoveTree(top, progress);
    EXPECT_FALSE(PathExists(top));
    EXPECT_EQ(removed, entries);
    EXPECT_EQ(ReadTextFile(dir / "outside/keep.txt"), "keep");
    EXPECT_EQ(ReadTextFile(dir / "outside/sub/x"), "x");
  }
  // A cancel stops every thread before its next entry; what was not reached
  // stays, and the files right in the folder given (a run's marker) go last.
  TTempDir dir;
  for (int w = 0; w < 100; ++w) WriteTextFile(dir / ("big/w" + std::to_string(w) + "/f"), "x");
  WriteTextFile(dir / "big/.marker", "run");
  std::atomic<int> removed{0};
  TTreeRemoveProgress progress;
  progress.Threads = 8;
  progress.OnRemoved = [&](const std::string&) { ++removed; };
  progress.Cancelled = [&] { return removed >= 10; };
  EXPECT_THROW(SafeRemoveTree(dir / "big", progress), EError);
  int left = 0;
  for (int w = 0; w < 100; ++w) left += FileExists(dir / ("big/w" + std::to_string(w) + "/f"));
  EXPECT_GE(left, 80);
  EXPECT_EQ(ReadTextFile(dir / "big/.marker"), "run");
}

TEST(SafeFileOps, HolesStayHolesOnOneAndAcrossFileSystems) {
  TTempDir dir;
  test::TOtherFileSystemDir other(dir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  // 64 MiB long, 1 MiB of it data: a hole before, a hole after.
  const std::string sparse = dir / "src/disk.img";
  ForceDirectories(dir / "src");
  {
    FILE* out = std::fopen(sparse.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::string block(1 << 20, 'd');
    std::fseek(out, 16 << 20, SEEK_SET);
    std::fwrite(block.data(), 1, block.size(), out);
    std::fclose(out);
    ASSERT_EQ(::truncate(sparse.c_str(), 64 << 20), 0);
  }
  const std::string sum = Sha256HexOfFile(sparse);
  const std::string targets[] = {dir / "same/disk.img", other / "other/disk.img", dir / "tree/disk.img",
                                 other / "tree/disk.img"};
  ForceDirectories(dir / "same");
  ForceDirectories(other / "other");
  SafeCopyFile(sparse, targets[0]);
  SafeCopyFile(sparse, targets[1]);
  SafeCopyTree(dir / "src", dir / "tree");
  SafeCopyTree(dir / "src", other / "tree");
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 64 << 20);
    EXPECT_LE(st.st_blocks * 512, 4 << 20);  // the data and little more
    EXPECT_EQ(Sha256HexOfFile(target), sum);
  }
}

TEST(SafeFileOps, CopiedFoldersKeepTheirModesAndTimes) {
  TTempDir dir;
  test::TOtherFileSystemDir other(dir.Path());
  ASSERT_FALSE(other.Path().empty()) << other.Problem();
  struct TFolder {
    std::string Path;
    unsigned Mode;
    std::time_t Time;
  } folders[] = {{"private", 0700, 1000000000}, {"private/shared", 0750, 1100000000},
                 {"private/shared/sealed", 0555, 1200000000}};
  for (const TFolder& folder : folders) WriteTextFile(dir / ("src/" + folder.Path + "/f.txt"), "f");
  // Innermost first, so setting a folder's times is the last change inside its parent.
  for (auto it = std::rbegin(folders); it != std::rend(folders); ++it) {
    ASSERT_EQ(::chmod((dir / ("src/" + it->Path)).c_str(), it->Mode), 0);
    const timespec times[2] = {{it->Time, 0}, {it->Time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / ("src/" + it->Path)).c_str(), times, 0), 0);
  }
  for (const std::string& target : {dir / "copy", other / "copy"}) {
    SCOPED_TRACE(target);
    SafeCopyTree(dir / "src/private", target + "/private");
    for (const TFolder& folder : folders) {
      SCOPED_TRACE(folder.Path);
      struct stat st {};
      ASSERT_EQ(::stat((target + "/" + folder.Path).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, folder.Mode);
      EXPECT_EQ(st.st_mtim.tv_sec, folder.Time);
      EXPECT_EQ(ReadTextFile(target + "/" + folder.Path + "/f.txt"), "f");
    }
  }
}

TEST(SafeFileOps, AChainOfFoldersThatLinkTwiceToTheNextIsCopiedOnce) {
  TTempDir dir;
  // n0 holds f0 and two links to n1, n1 holds f1 and two links to n2, ...
  constexpr int kLevels = 11;
  for (int i = 0; i < kLevels; ++i) {
    const std::string folder = dir / ("chain/n" + std::to_string(i));
    WriteTextFile(folder + "/f" + std::to_string(i), "x");
    if (i + 1 == kLevels) break;
    for (const char* link : {"/a", "/b"})
      ASSERT_EQ(::symlink(("../n" + std::to_string(i + 1)).c_str(), (folder + link).c_str()), 0);
  }
  const TTreeCopyResult result = SafeCopyTree(dir / "chain/n0", dir / "copy");
  std::size_t files = 0;
  for (const std::string& entry : test::LocalTreeListing(dir / "copy")) files += entry.back() != '/';
  EXPECT_EQ(files, static_cast<std::size_t>(kLevels));
  EXPECT_EQ(result.LinkedFoldersLeftOut, static_cast<std::size_t>(kLevels - 1));
}

namespace {
// The hidden temporary siblings a copy to folder/leaf has in folder.
std::vector<std::string> PartsOf(const std::string& folder, const std::string& leaf) {
  std::vector<std::string> parts;
  DIR* dir = ::opendir(folder.c_str());
  while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
    const std::string name = entry->d_name;
    const std::string prefix = "." + leaf + ".part-";
    if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6) parts.push_back(name);
  }
  if (dir) ::closedir(dir);
  return parts;
}

// A file large enough that its copy is still running when the test stops it.
std::string WriteLargeFile(const TTempDir& dir) {
  const std::string path = dir / "large.bin";
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i * 7 % 26);
  FILE* out = std::fopen(path.c_str(), "wb");
  for (int i = 0; i < 96; ++i) std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  return path;
}
}  // namespace

TEST(SafeFileOps, AKilledCopyLeavesOnlyAHiddenTemporarySiblingWhichRecoveryRemoves) {
  TTempDir dir;
  const std::string source = WriteLargeFile(dir);
  ForceDirectories(dir / "dst");
  const std::string target = dir / "dst/large.bin";
  WriteTextFile(dir / "dst/.other.bin.part-Ab12Cd", "another copy's");  // not this target's
  WriteTextFile(dir / "dst/.large.bin.part-notes", "a person's file");  // not a temporary name
  WriteTextFile(dir / "dst/.large.bin.part-Pe4son", "a person's too");  // a temporary's name, no run's mark
  // The system kills the copy once it has written 8 MiB of the 96, as a kill
  // part-way would, however fast or loaded the machine is.
  const pid_t child = test::StartChild([&] {
    const rlimit noCore {0, 0}, eightMiB {8 << 20, 8 << 20};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setrlimit(RLIMIT_FSIZE, &eightMiB);
    SafeCopyFile(source, target, false);
    return 0;
  });
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not killed part-way: " << status;
  EXPECT_FALSE(PathExists(target));
  std::vector<std::string> parts = PartsOf(dir / "dst", "large.bin");
  parts.erase(std::remove(parts.begin(), parts.end(), ".large.bin.part-Pe4son"), parts.end());
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(test::FileModeBits(dir / "dst" + "/" + parts[0]), 0600u);

  // A temporary written from now on belongs to a copy that runs: it stays.
  // (The clock ticks coarsely: the kill's last write lies a tick before.)
  ::usleep(20000);
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  ::usleep(20000);
  WriteTextFile(dir / "dst/.large.bin.part-Run123", "a copy running now");
  RemoveInterruptedCopies(source, target, now);
  EXPECT_EQ(test::LocalTreeListing(dir / "dst"),
            (std::vector<std::string>{".large.bin.part-Pe4son=a person's too", ".large.bin.part-Run123=a copy running now",
                                      ".large.bin.part-notes=a person's file", ".other.bin.part-Ab12Cd=another copy's"}));
  ::unlink((dir / "dst/.large.bin.part-Run123").c_str());
  EXPECT_EQ(test::LocalTreeListing(dir / "dst"),
            (std::vector<std::string>{".large.bin.part-Pe4son=a person's too", ".large.bin.part-notes=a person's file",
                                      ".other.bin.part-Ab12Cd=another copy's"}));
  ::unlink((dir / "dst/.large.bin.part-Pe4son").c_str());
  // A complete copy keeps mode and time, leaves no temporary behind, and
  // carries no mark of the run that made it.
  ::chmod(source.c_str(), 0640);
  SafeCopyFile(source, target, false);
  struct stat from {}, to {};
  ::stat(source.c_str(), &from);
  ::stat(target.c_str(), &to);
  EXPECT_EQ(to.st_size, from.st_size);
  EXPECT_EQ(to.st_mode & 07777, 0640u);
  EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec);
  EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec);
  EXPECT_TRUE(PartsOf(dir / "dst", "large.bin").empty());
  char attributes[256];
  EXPECT_EQ(::llistxattr(target.c_str(), attributes, sizeof attributes), 0);
}

// The sweep after a killed copy proves a temporary the dead run's by its
// mark and only then removes it; in that instant another program puts an
// item of its own at the temporary's name (a file renamed over it, a link,
// a folder). That item stays: only the very file whose mark was read goes.
TEST(SafeFileOps, ASweepRemovesOnlyTheTemporaryWhoseMarkItRead) {
  const struct {
    const char* Case;
    const char* Put;  // "file", "link" or "folder"
  } rows[] = {
      {"another program's file renamed over it", "file"},
      {"a link put at its name", "link"},
      {"a folder put at its name", "folder"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TTempDir dir;
    const std::string source = WriteLargeFile(dir);
    ForceDirectories(dir / "dst");
    const std::string target = dir / "dst/large.bin";
    const pid_t child = test::StartChild([&] {
      const rlimit noCore {0, 0}, eightMiB {8 << 20, 8 << 20};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::setrlimit(RLIMIT_FSIZE, &eightMiB);
      // No journal names it (none can be written): its mark alone does.
      ::setenv("LOCALAPPDATA", (dir / "no journal here").c_str(), 1);
      WriteTextFile(dir / "no journal here", "");
      SafeCopyFile(source, target, false);
      return 0;
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const std::vector<std::string> parts = PartsOf(dir / "dst", "large.bin");
    ASSERT_EQ(parts.size(), 1u);
    const std::string part = dir / "dst" + "/" + parts[0];
    const std::string put = row.Put;
    SetRunStepHook([&](const char* step) {
      if (std::string(step) != "sweep: temporary proven") return;
      if (put == "file") {
        WriteTextFile(dir / "theirs", "another program's");
        ASSERT_EQ(::rename((dir / "theirs").c_str(), part.c_str()), 0) << Reason();
      } else {
        ASSERT_EQ(::unlink(part.c_str()), 0);
        if (put == "link") ASSERT_EQ(::symlink("elsewhere", part.c_str()), 0);
        else ASSERT_TRUE(ForceDirectories(part));
      }
    });
    ::usleep(20000);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    RemoveInterruptedCopies(source, target, now);
    SetRunStepHook({});
    struct stat st {};
    ASSERT_EQ(::lstat(part.c_str(), &st), 0) << "what was put at the name stays";
    if (put == "file") {
      EXPECT_EQ(ReadTextFile(part), "another program's");
    } else {
      EXPECT_EQ(S_ISLNK(st.st_mode), put == "link");
      EXPECT_EQ(S_ISDIR(st.st_mode), put == "folder");
    }
  }
}

TEST(SafeFileOps, ATargetThatAppearsDuringTheCopyIsNeverOverwritten) {
  TTempDir dir;
  const std::string source = WriteLargeFile(dir);
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite);
    const std::string target = dir / (overwrite ? "a.bin" : "b.bin");
    test::TStartedChild child(test::StartChild([&] {
      try {
        SafeCopyFile(source, target, overwrite);
        return 0;
      } catch (const EError& e) {
        return std::string(e.what()) == "The target already exists: " + target ? 3 : 4;
      }
    }));
    ASSERT_TRUE(test::StopChildWhen(child.Pid(), [&] { return !PartsOf(dir.Path(), ExtractFileName(target)).empty(); }))
        << "the copy ended before it could be stopped";
    WriteTextFile(target, "a person's new file");
    test::ContinueChild(child.Pid());
    EXPECT_EQ(child.Wait(), 3);
    EXPECT_EQ(ReadTextFile(target), "a person's new file");
    EXPECT_TRUE(PartsOf(dir.Path(), ExtractFileName(target)).empty());
  }
}

// A small file's copy has no name until it is whole: a copy killed while
// many of them wait for the disk leaves each target whole or absent, and
// nothing else for a sweep to find; one whose name another program took
// meanwhile leaves that program's file as it is.
TEST(SafeFileOps, AKilledCopyOfSmallFilesLeavesOnlyWholeFiles) {
  TTempDir dir;
  const test::TScopedEnvironment data("LOCALAPPDATA", dir / "appdata");
  const std::string source = dir / "src", target = dir / "dst";
  ForceDirectories(source);
  for (int i = 0; i < 50; ++i) WriteTextFile(source + "/f" + std::to_string(i), std::string(4096 + i, 'a' + i % 26));
  // Killed once 20 copies wait (unnamed, or under a temporary name).
  const int status = test::KillTreeCopyWhen(source, target, [&] {
    std::size_t count = test::UnnamedFilesOpenIn(::getpid(), target);
    for (const std::string& entry : test::LocalTreeListing(target)) count += entry.find(".part-") != std::string::npos;
    return count;
  }, 20);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not killed: " << status;
  for (const std::string& entry : test::LocalTreeListing(target)) {
    const std::string name = entry.substr(0, entry.find('='));
    ASSERT_TRUE(PathExists(source + "/" + name)) << "left behind: " << name;
    EXPECT_EQ(ReadTextFile(target + "/" + name), ReadTextFile(source + "/" + name)) << name;
  }

  const std::string taken = dir / "taken.txt";
  staged::TStagedCopy staged = staged::StageCopy(source + "/f1", taken, false, false);
  WriteTextFile(taken, "a person's new file");
  staged::CloseStaged(staged, true);
  EXPECT_THROW(staged::NameStaged(staged), ETargetExists);
  EXPECT_EQ(ReadTextFile(taken), "a person's new file");
}

namespace {
// The files below root in the order a tree walk meets them: each folder's
// entries as it lists them, a folder's content in its place.
void WalkOrder(const std::string& root, const std::string& relative, std::vector<std::string>& files) {
  DIR* dir = ::opendir((relative.empty() ? root : root + "/" + relative).c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, entry->d_type == DT_DIR);
  }
  ::closedir(dir);
  for (const auto& [name, folder] : entries) {
    const std::string below = relative.empty() ? name : relative + "/" + name;
    if (folder) WalkOrder(root, below, files);
    else files.push_back(below);
  }
}
}  // namespace

// Files are copied several at a time, yet a failure, a cancel and the
// progress read as if they were copied one after another: the files named
// at the target are exactly the ones reported, always the first ones of the
// walk, each one whole; the failure reported is the first one in the walk's
// order; no temporary is left behind.
TEST(SafeFileOps, ATreeCopyNamesReportsAndFailsInTheWalksOrder) {
  TTempDir dir;
  std::uint64_t allBytes = 0;
  for (const char* tree : {"good", "bad"})
    for (int d = 0; d < 5; ++d) {
      ForceDirectories(dir / (std::string(tree) + "/d" + std::to_string(d)));
      for (int f = 0; f < 20; ++f) {
        const std::size_t size = f == 3 && d == 1 ? (1u << 20) + 5 : 1 + (d * 7919 + f * 104729) % 16384;
        FILE* out = std::fopen((dir / (std::string(tree) + "/d" + std::to_string(d) + "/f" + std::to_string(f))).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(std::string(size, static_cast<char>('a' + (d + f) % 26)).data(), 1, size, out);
        std::fclose(out);
        allBytes += size;
      }
    }
  allBytes /= 2;
  // Files that open but cannot be read: their copies fail part-way.
  const std::vector<std::string> unreadable = {"d1/f17", "d3/f8"};
  for (const std::string& name : unreadable) {
    ::unlink((dir / "bad/" + name).c_str());
    ASSERT_EQ(::symlink("/proc/self/mem", (dir / "bad/" + name).c_str()), 0);
  }

  const struct {
    bool Durable;
    bool Failing;
    int CancelAt;  // the walk's question that cancels; 0: none
  } rows[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 0}, {false, false, 60}, {true, false, 60}};
  int row = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(row);
    const std::string target = dir / ("copy" + std::to_string(row++));
    const std::string source = dir / (r.Failing ? "bad" : "good");
    std::vector<std::string> order;
    WalkOrder(source, "", order);
    const std::size_t failingAt = static_cast<std::size_t>(
        std::find_first_of(order.begin(), order.end(), unreadable.begin(), unreadable.end()) - order.begin());
    std::vector<std::string> reported;
    std::uint64_t lastTotal = 0;
    int asked = 0;
    TTreeCopyProgress progress;
    progress.Durable = r.Durable;
    progress.OnFile = [&](const std::string& file, std::uint64_t total) {
      reported.push_back(file.substr(source.size() + 1));
      EXPECT_GT(total, lastTotal);
      lastTotal = total;
    };
    progress.Cancelled = [&] { return ++asked == r.CancelAt; };
    const std::string error = test::ErrorOf([&] { SafeCopyTree(source, target, progress); });

    if (r.Failing) {
      EXPECT_EQ(error.rfind("Cannot read " + source + "/" + order[failingAt] + ": ", 0), 0u) << error;
      // A durable batch names nothing before its sync, which a failure never reaches.
      EXPECT_EQ(reported.size(), r.Durable ? 0u : failingAt);
    } else if (r.CancelAt) {
      // The copies under way when the cancel came are finished; none starts after it.
      EXPECT_EQ(error, "Operation cancelled.");
      EXPECT_LT(reported.size(), order.size());
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(reported.size(), order.size());
      EXPECT_EQ(lastTotal, allBytes);
    }
    ASSERT_LE(reported.size(), order.size());
    EXPECT_TRUE(std::equal(reported.begin(), reported.end(), order.begin())) << "reported out of the walk's order";
    std::vector<std::string> named;
    for (const std::string& entry : test::LocalTreeListing(target)) {
      if (entry.back() == '/') continue;
      const std::string file = entry.substr(0, entry.find('='));
      EXPECT_EQ(file.find(".part-"), std::string::npos) << "a temporary is left: " << file;
      EXPECT_TRUE(entry.substr(file.size() + 1) == test::ReadTextFile(source + "/" + file)) << file;
      named.push_back(file);
    }
    std::vector<std::string> expected = reported;
    std::sort(expected.begin(), expected.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, expected);
  }
}

// A delete confined to a private folder never leaves it, whatever link is
// planted on the way: the files outside stay, the link alone may go.
TEST(Files, RemoveBelowAFolderNeverFollowsALinkOnTheWay) {
  struct TRow {
    std::string Case;
    std::string Link, Text;   // a link made inside priv before the delete
    std::string Remove;       // below the test folder
    std::string Outcome;      // "removed", "refused" (false), "error"
    std::string Gone;         // what no longer exists afterwards
  };
  const std::vector<TRow> rows = {
      {"own copy", "", "", "priv/copy/f", "removed", "priv/copy/f"},
      {"own tree", "", "", "priv/copy", "removed", "priv/copy"},
      {"relative link on the way", "priv/hop", "../home", "priv/hop/keep.txt", "error", ""},
      {"absolute link on the way", "priv/hop", "ABS/home", "priv/hop/sub/x", "error", ""},
      {"link to an ancestor", "priv/up", "..", "priv/up/home/keep.txt", "error", ""},
      {"link at the end", "priv/hop", "../home", "priv/hop", "removed", "priv/hop"},
      {"dot-dot in the text", "", "", "priv/copy/../../home/keep.txt", "error", ""},
      {"outside", "", "", "home/keep.txt", "refused", ""},
      {"the folder itself", "", "", "priv", "refused", ""},
      {"a twin by its prefix", "", "", "private/keep.txt", "refused", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    TTempDir dir;
    WriteTextFile(dir / "priv/copy/f", "f");
    WriteTextFile(dir / "home/keep.txt", "keep");
    WriteTextFile(dir / "home/sub/x", "x");
    WriteTextFile(dir / "private/keep.txt", "keep");
    if (!row.Link.empty()) {
      std::string text = row.Text;
      if (text.compare(0, 3, "ABS") == 0) text = dir.Path() + text.substr(3);
      ASSERT_EQ(::symlink(text.c_str(), (dir / row.Link).c_str()), 0);
    }
    bool removed = false;
    const std::string error = test::ErrorOf([&] { removed = SafeRemoveBelow(dir / "priv", dir / row.Remove); });
    EXPECT_EQ(!error.empty() ? "error" : removed ? "removed" : "refused", row.Outcome) << error;
    EXPECT_EQ(ReadTextFile(dir / "home/keep.txt"), "keep");
    EXPECT_EQ(ReadTextFile(dir / "home/sub/x"), "x");
    EXPECT_EQ(ReadTextFile(dir / "private/keep.txt"), "keep");
    struct stat st {};
    if (!row.Gone.empty()) {
      EXPECT_NE(::lstat((dir / row.Gone).c_str(), &st), 0);
    }
    if (row.Gone != "priv/copy" && row.Gone != "priv/copy/f") {
      EXPECT_EQ(ReadTextFile(dir / "priv/copy/f"), "f");
    }
  }
}

// A finished file takes a name in place of the item expected there only
// while that very item stands under it; whatever else is found there (a
// late file, a changed one, a link, nothing) stays as it is, and so does
// the temporary, for its maker to drop.
TEST(SafeFileOps, APublishReplacesOnlyTheItemItExpects) {
  TTempDir dir;
  const TFolderRef folder = TFolderHandle::OpenChosen(dir.Path());
  const auto identity = [&](const std::string& name) { return LocalItemIdentity(dir / name); };
  const struct {
    const char* name;
    std::function<TItemIdentity()> expected;   // after the target was set up
    std::function<void()> meanwhile;           // another program, after the look
    bool published;
  } rows[] = {
      {"free name", [] { return TItemIdentity{}; }, [] {}, true},
      {"a late file", [] { return TItemIdentity{}; }, [&] { WriteTextFile(dir / "t", "late"); }, false},
      {"the file chosen", [&] { return identity("t"); }, [] {}, true},
      {"a file changed since", [&] { return identity("t"); },
       [&] {
         ::usleep(10000);
         WriteTextFile(dir / "t", "other bytes");
       },
       false},
      {"another file in its place", [&] { return identity("t"); },
       [&] {
         WriteTextFile(dir / "u", "another");
         ASSERT_EQ(::rename((dir / "u").c_str(), (dir / "t").c_str()), 0);
       },
       false},
      {"a link in its place", [&] { return identity("t"); },
       [&] {
         ASSERT_EQ(::unlink((dir / "t").c_str()), 0);
         ASSERT_EQ(::symlink("elsewhere", (dir / "t").c_str()), 0);
       },
       false},
      {"deleted since", [&] { return identity("t"); }, [&] { ASSERT_EQ(::unlink((dir / "t").c_str()), 0); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ::unlink((dir / "t").c_str());
    if (std::string(row.name) != "free name" && std::string(row.name) != "a late file")
      WriteTextFile(dir / "t", "chosen");
    const TItemIdentity expected = row.expected();
    row.meanwhile();
    const TItemIdentity before = identity("t");
    WriteTextFile(dir / ".tmp", "new");
    const std::string why = staged::PublishInPlaceOf(*folder, ".tmp", "t", expected);
    EXPECT_EQ(why.empty(), row.published) << why;
    if (row.published) {
      EXPECT_EQ(ReadTextFile(dir / "t"), "new");
      EXPECT_FALSE(PathExists(dir / ".tmp"));
    } else {
      EXPECT_EQ(identity("t"), before);
      EXPECT_EQ(ReadTextFile(dir / ".tmp"), "new");
    }
    EXPECT_EQ(ReadFolderEntries(dir.Path()).size(), row.published ? 1u : before.Exists() ? 2u : 1u);
    ::unlink((dir / ".tmp").c_str());
  }
  ASSERT_EQ(::mkdir((dir / "d").c_str(), 0700), 0);
  WriteTextFile(dir / ".tmp", "new");
  EXPECT_THROW(staged::PublishInPlaceOf(*folder, ".tmp", "d", identity("d")), EError);
  EXPECT_TRUE(DirectoryExists(dir / "d"));
}

// Files another program writes one after another, each opened anew and
// truncated as a download's parts are (empty ones among them, the largest
// written in pieces with pauses between), are summed as they arrive: each
// digest is that of the file the writer left; a file not asked for, and one
// the writer never made, have none.
TEST(FileDigest, FilesWrittenOneAfterAnotherAreSummedAsTheyArrive) {
  TTempDir dir;
  const std::vector<std::pair<std::string, int>> files = {{"a", 0}, {"b", 1}, {"c", 300 << 10}, {"d", 0},
                                                          {"e", 5 << 20}, {"skipped", 4096}, {"never", -1}};
  std::vector<std::string> paths;
  std::vector<bool> which;
  std::string script = "import os, time\n";
  for (const auto& [name, size] : files) {
    paths.push_back(dir / name);
    which.push_back(name != "skipped");
    if (size < 0) continue;
    WriteTextFile(dir / name, "");
    script += "with open('" + dir / name + "', 'wb') as f:\n"
              "    for start in range(0, " + std::to_string(size) + ", 65536):\n"
              "        f.write(os.urandom(min(65536, " + std::to_string(size) + " - start))); f.flush()\n"
              "        time.sleep(0.002)\n";
  }
  TArrivingDigests digests(paths, which);
  const TProcessResult written = RunProcess("/usr/bin/python3", {"-c", script});
  ASSERT_EQ(written.ExitCode, 0) << written.StdErr;
  const std::vector<std::string> summed = digests.Finish();
  ASSERT_EQ(summed.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool asked = which[i] && files[i].second >= 0;
    EXPECT_EQ(summed[i], asked ? Sha256HexOfFile(paths[i]) : "") << files[i].first;
  }
}
