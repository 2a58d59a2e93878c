#include "base/FileIo.h"
#include "base/EntryMoves.h"
#include "base/FolderEntries.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvon;
using tarvon::test::TTempDir;

namespace {
struct stat CheckedLstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The file systems these moves meet: what each lacks of renameat2's flags
// and of hard links (network and FUSE file systems, old or foreign ones).
struct TFileSystemKind {
  const char* Name;
  unsigned MissingFlags;
  bool NoLinks;
};
constexpr TFileSystemKind kFileSystemKinds[] = {
    {"as this file system is", 0, false},
    {"without exchange", RENAME_EXCHANGE, false},
    {"without exchange or no-replace", RENAME_EXCHANGE | RENAME_NOREPLACE, false},
    {"without exchange, no-replace or hard links", RENAME_EXCHANGE | RENAME_NOREPLACE, true},
};

class TPretendFileSystem {
public:
  explicit TPretendFileSystem(const TFileSystemKind& kind) { PretendFileSystemLacks(kind.MissingFlags, kind.NoLinks); }
  ~TPretendFileSystem() {
    PretendFileSystemLacks(0);
    RunOnceAfterTheLook(nullptr);
  }
};

// The names in folder, sorted.
std::vector<std::string> SortedNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const TFolderEntry& entry : ReadFolderEntries(folder)) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

TEST(EntryMoves, MoveTakesOnlyAFreeName) {
  // What stands at the target, if anything; the mover is a file or a folder.
  struct TCase {
    const char* Mover;
    const char* AtTarget;
  };
  for (const TFileSystemKind& kind : kFileSystemKinds)
  for (const TCase& c : {TCase{"file", ""}, TCase{"folder", ""}, TCase{"link", ""}, TCase{"file", "file"},
                         TCase{"file", "link"}, TCase{"folder", "empty folder"}, TCase{"file", "empty folder"}}) {
    SCOPED_TRACE(std::string(c.Mover) + " onto " + (*c.AtTarget ? c.AtTarget : "a free name") + ", " + kind.Name);
    const TPretendFileSystem pretend(kind);
    TTempDir dir;
    const std::string from = dir.Path() + "/from", to = dir.Path() + "/to\nname";
    if (std::string(c.Mover) == "file") ASSERT_TRUE(WriteNewFile(from, "mine"));
    else if (std::string(c.Mover) == "link") ASSERT_EQ(::symlink("mine", from.c_str()), 0);
    else ASSERT_EQ(::mkdir(from.c_str(), 0700), 0);
    const struct stat mover = CheckedLstat(from);
    const std::string there = c.AtTarget;
    if (there == "file") ASSERT_TRUE(WriteNewFile(to, "theirs"));
    if (there == "link") ASSERT_EQ(::symlink("nowhere", to.c_str()), 0);
    if (there == "empty folder") ASSERT_EQ(::mkdir(to.c_str(), 0700), 0);
    const bool moved = MoveToFreeName(from, to);
    if (there.empty()) {
      EXPECT_TRUE(moved);
      EXPECT_FALSE(PathExists(from));
      EXPECT_EQ(CheckedLstat(to).st_ino, mover.st_ino);  // the very item, nothing made in its place
      EXPECT_EQ(SortedNames(dir.Path()), std::vector<std::string>{"to\nname"});
      continue;
    }
    EXPECT_FALSE(moved);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(PathExists(from));
    if (there == "file") EXPECT_EQ(ReadFileBytes(to), "theirs");
    if (there == "link") EXPECT_TRUE(S_ISLNK(CheckedLstat(to).st_mode));
    if (there == "empty folder") EXPECT_TRUE(S_ISDIR(CheckedLstat(to).st_mode));
    EXPECT_EQ(SortedNames(dir.Path()), (std::vector<std::string>{"from", "to\nname"}));
  }
}

TEST(EntryMoves, RemoveTakesOnlyTheItemKept) {
  TTempDir dir;
  const std::string path = dir.Path() + "/made";
  ASSERT_TRUE(WriteNewFile(path, "ours"));
  const struct stat made = CheckedLstat(path);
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

// The item at the target as kept, then left alone or changed (before the
// call, or in the instant between its look and its act), on each kind of
// file system: only the item kept is replaced, nothing else is lost, and
// nothing of the call's own is left beside them.
TEST(EntryMoves, ReplaceTakesOnlyTheItemKept) {
  const struct {
    const char* Case;
    bool KeptIsLink;
    std::function<void(const std::string& to)> Before, Meanwhile;
    std::string Left;  // what stands at the target afterwards: its bytes or "-> text"
  } rows[] = {
      {"as kept", false, nullptr, nullptr, "replacement"},
      {"a link as kept", true, nullptr, nullptr, "replacement"},
      {"written before the call", false, [](const std::string& to) { AppendToFile(to, " and written since"); },
       nullptr, "agreed to go and written since"},
      {"written just after the look", false, nullptr,
       [](const std::string& to) { AppendToFile(to, " and written since"); }, "agreed to go and written since"},
      {"another file in its place just after the look", false, nullptr,
       [](const std::string& to) {
         ASSERT_EQ(::unlink(to.c_str()), 0);
         ASSERT_TRUE(WriteNewFile(to, "theirs"));
       },
       "theirs"},
      {"a link in its place just after the look", false, nullptr,
       [](const std::string& to) {
         ASSERT_EQ(::unlink(to.c_str()), 0);
         ASSERT_EQ(::symlink("elsewhere", to.c_str()), 0);
       },
       "-> elsewhere"},
      {"deleted just after the look", false, nullptr, [](const std::string& to) { ASSERT_EQ(::unlink(to.c_str()), 0); },
       ""},
  };
  // A name of the longest kind leaves no room for anything added to it.
  for (const std::string name : {std::string("old -[1-2]{a,b}\\\n"), std::string(255, 'o')})
  for (const TFileSystemKind& kind : kFileSystemKinds)
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.Case) + ", " + kind.Name + ", " + std::to_string(name.size()) + " bytes");
      const TPretendFileSystem pretend(kind);
      TTempDir dir;
      const std::string from = dir.Path() + "/new", to = dir.Path() + "/" + name;
      ASSERT_TRUE(WriteNewFile(from, "replacement"));
      if (row.KeptIsLink) ASSERT_EQ(::symlink("agreed to go", to.c_str()), 0);
      else ASSERT_TRUE(WriteNewFile(to, "agreed to go"));
      const TItemIdentity kept = LocalItemIdentity(to);
      if (row.Before) row.Before(to);
      if (row.Meanwhile) RunOnceAfterTheLook([&] { row.Meanwhile(to); });
      const bool replaced = ReplaceEntryIfStill(from, to, kept);
      const int error = errno;
      const bool expected = row.Left == "replacement";
      EXPECT_EQ(replaced, expected);
      std::string text;
      const std::string left = ReadLinkText(to, text) ? "-> " + text : PathExists(to) ? ReadFileBytes(to) : "";
      EXPECT_EQ(left, row.Left);
      if (expected) {
        EXPECT_FALSE(PathExists(from));
        EXPECT_EQ(SortedNames(dir.Path()), std::vector<std::string>{name});
      } else {
        EXPECT_EQ(error, ESTALE);
        EXPECT_EQ(ReadFileBytes(from), "replacement");
        EXPECT_EQ(SortedNames(dir.Path()).size(), row.Left.empty() ? 1u : 2u);
      }
    }
}
