/*
 * Moves real files, folders and links to the trash inside temporary folders and checks where they
 * land, what their info files record and what emptying removes. XDG_DATA_HOME is redirected before
 * a test uses the home trash, so the person's own is not touched. Items on the home trash's file
 * system go there with an absolute path recorded; the /dev/shm test covers an item that goes to
 * its own mount's trash with a relative one. Restoring is tried by a plain rename back.
 */
#include "platform/Trash.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderEntries.h"
#include "base/Strings.h"
#include "base/SafeFileOps.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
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

  // The order matters: when the link is moved, its target has already left the work folder. A
  // check for existence that followed links would take the dangling link for a missing item.
  const std::string first = platform::MoveToTrash(dir / "work/my notes.txt");
  const std::string second = platform::MoveToTrash(dir / "other/my notes.txt");
  const std::string link = platform::MoveToTrash(dir / "work/link");
  EXPECT_EQ(first, dir / "data/Trash/files/my notes.txt");
  EXPECT_EQ(second, dir / "data/Trash/files/my notes.txt.2");
  struct stat st {};
  // In the trash the link's relative target names the first trashed file, so stat would report a
  // regular file; lstat sees the link.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link itself, not what it points to
  EXPECT_FALSE(FileExists(dir / "work/my notes.txt"));
  ASSERT_EQ(::stat((dir / "data/Trash").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string info = test::ReadTextFile(dir / "data/Trash/info/my notes.txt.2.trashinfo");
  // The info file shares the item's numbered name, while its Path keeps the original one with the
  // space as %20. Searching backwards from position 0 is a test for the prefix, which leaves the
  // changing date open.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + dir.Path() + "/other/my%20notes.txt\nDeletionDate=", 0), 0u) << info;
  // Restoring by the layout: the info names where the item came from.
  ASSERT_EQ(::rename(second.c_str(), (dir / "other/my notes.txt").c_str()), 0);
  EXPECT_EQ(test::ReadTextFile(dir / "other/my notes.txt"), "two");

  EXPECT_THROW(platform::MoveToTrash(dir / "work/missing"), EError);
  EXPECT_FALSE(DirectoryExists("files"));
}

// Names of 246-255 bytes would give info files too long for the folder: the
// trashed item takes a shorter name (whole characters, extension kept), its
// info the original path, and two of them stay apart.
TEST(Trash, LongNamesGoToTheTrashUnderAShorterNameThatRecordsTheirOwn) {
  test::TTempDir dir;
  test::TScopedEnvironment env({{"XDG_DATA_HOME", dir / "data"}});
  const std::string e = "\xc3\xa9";
  // The suffix .trashinfo takes 10 bytes, so a name of 246 bytes would need 256 where 255 are
  // allowed. The third and fourth names are 255 bytes long, with a two-byte character or an
  // invalid byte just before the extension. The last repeats the second, so both must find a place
  // under the same shortened stem.
  for (const std::string& name : {std::string(246, 'D'), std::string(255, 'D'), std::string(249, 'D') + e + ".txt",
                                  std::string(250, 'D') + "\xff.txt", std::string(255, 'D')}) {
    SCOPED_TRACE(name.size());
    test::WriteTextFile(dir / ("work/" + name), "content of " + name);
    const std::string trashed = platform::MoveToTrash(dir / ("work/" + name));
    EXPECT_FALSE(PathExists(dir / ("work/" + name)));
    EXPECT_EQ(test::ReadTextFile(trashed), "content of " + name);
    EXPECT_EQ(ExtractFileDir(trashed), dir / "data/Trash/files");
    const std::string leaf = ExtractFileName(trashed);
    EXPECT_LE(leaf.size() + 10, 255u);
    // A cut through the middle of the two-byte character would make the leaf invalid UTF-8. The
    // name with the byte 0xFF was not valid to begin with and is exempt.
    EXPECT_TRUE(IsValidUtf8(leaf) || !IsValidUtf8(name));
    if (EndsWith(name, ".txt")) {
      EXPECT_TRUE(EndsWith(leaf, ".txt") || EndsWith(leaf, ".txt.2")) << leaf;  // kept, then numbered
    }
    const std::string info = test::ReadTextFile(dir / ("data/Trash/info/" + leaf + ".trashinfo"));
    // The recorded path is the whole original name, its bytes percent-encoded.
    const std::size_t path = info.find("Path=" + dir.Path() + "/work/" + std::string(246, 'D'));
    ASSERT_NE(path, std::string::npos);
    // Skips "Path=" (5), the folder, "/work/" (6) and the 246 letters already matched. For the
    // plain name of 255 bytes, 9 letters are left.
    const std::string rest = info.substr(path + 5 + dir.Path().size() + 6 + 246);
    // The 0xFF case is asked first because that name ends in .txt as well, and both .txt names
    // come before the length test because they too have 255 bytes.
    EXPECT_EQ(rest.substr(0, rest.find('\n')), EndsWith(name, "\xff.txt")   ? "DDDD%FF.txt"
                                                 : EndsWith(name, ".txt")      ? "DDD%C3%A9.txt"
                                                 : name.size() == 255          ? std::string(9, 'D')
                                                                               : "");
    EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
  }
  EXPECT_EQ(ReadFolderEntries(dir / "data/Trash/files").size(), 5u);
}

TEST(Trash, TheTrashAtTheTopOfAMountFollowsTheSharedFolderRules) {
  const std::string uid = std::to_string(::getuid());
  struct TRow {
    const char* Setup;  // what the top holds before
    // The path below the top; empty means that no trash may be used there. A linked or non-sticky
    // shared folder is passed over for the person's own one, but a link in place of that own
    // folder is refused.
    std::string Expected;
  } rows[] = {
      {"nothing", "/.Trash-" + uid},
      {"sticky", "/.Trash/" + uid},
      {"not sticky", "/.Trash-" + uid},
      {"linked shared", "/.Trash-" + uid},
      {"linked own", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Setup);
    test::TTempDir top;
    const std::string setup = row.Setup;
    if (setup == "sticky" || setup == "not sticky") {
      ASSERT_EQ(::mkdir((top / ".Trash").c_str(), 0777), 0);
      // The mode given to mkdir is reduced by the umask, so chmod sets the exact bits, the sticky
      // one included.
      ASSERT_EQ(::chmod((top / ".Trash").c_str(), setup == "sticky" ? 01777 : 0777), 0);
    }
    ForceDirectories(top / "elsewhere");
    const std::string link = setup == "linked shared" ? top / ".Trash" : top / (".Trash-" + uid);
    if (setup.rfind("linked", 0) == 0) {
      ASSERT_EQ(::symlink((top / "elsewhere").c_str(), link.c_str()), 0);
    }

    // The call also creates the folder it names, with its files and info folders, as the checks
    // below expect.
    const std::string trash = platform::TopDirTrashDirectory(top.Path());
    EXPECT_EQ(trash, row.Expected.empty() ? "" : top.Path() + row.Expected);
    if (trash.empty()) continue;
    struct stat st {};
    ASSERT_EQ(::lstat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(DirectoryExists(trash + "/files") && DirectoryExists(trash + "/info"));
    EXPECT_FALSE(DirectoryExists(top / "elsewhere/files"));
  }
  EXPECT_EQ(platform::MountRootOf("/"), "/");
  test::TTempDir dir;
  ForceDirectories(dir / "a/b");
  const std::string root = platform::MountRootOf(dir / "a/b");
  // The slash after the root keeps a folder that merely begins with the same letters from passing
  // as a parent.
  EXPECT_TRUE(root == "/" || (dir / "a/b").rfind(root + "/", 0) == 0) << root;
}

// An item on another file system than the home trash goes to the trash at
// the top of its own mount, recorded relative to that top. /dev/shm is the
// mount that is writable almost everywhere; the trash folder made there is
// removed again.
TEST(Trash, AnItemOnAnotherFileSystemGoesToItsMountsTrash) {
  test::TTempDir dir;
  test::TScopedEnvironment env({{"XDG_DATA_HOME", dir / "data"}});
  struct stat shm {}, home {};
  ASSERT_EQ(::stat(dir.Path().c_str(), &home), 0);
  // The device numbers are compared only after stat has succeeded. On one shared device the item
  // would go to the home trash and the test would prove nothing.
  if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == home.st_dev || ::access("/dev/shm", W_OK) != 0 ||
      platform::MountRootOf("/dev/shm") != "/dev/shm")
    GTEST_SKIP() << "no writable /dev/shm mount beside the temporary folder; the mount rules are tested above";
  const std::string shared = "/dev/shm/.Trash-" + std::to_string(::getuid());
  // Must be read before the move, which may create the folder; the cleanup at the end relies on it
  // to leave a trash that was there before.
  const bool hadTrash = PathExists(shared);
  std::string trashed;
  {
    test::TTempDir other("/dev/shm");
    test::WriteTextFile(other / "sub/report 1.txt", "far");
    trashed = platform::MoveToTrash(other / "sub/report 1.txt");
    EXPECT_EQ(ExtractFileDir(trashed), shared + "/files");
    EXPECT_FALSE(FileExists(other / "sub/report 1.txt"));
    const std::string infoPath = shared + "/info/" + ExtractFileName(trashed) + ".trashinfo";
    const std::string info = test::ReadTextFile(infoPath);
    // The recorded path starts below the mount, without "/dev/shm/". The expected text is then cut
    // at its first space, where "%20" and "1.txt" follow.
    const std::string relative = (other / "sub/report 1.txt").substr(std::string("/dev/shm/").size());
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + relative.substr(0, relative.find(' ')) + "%201.txt\nDeletionDate=", 0),
              0u)
        << info;
    // Restoring: the top plus the recorded path.
    ASSERT_EQ(::rename(trashed.c_str(), (other / "sub/report 1.txt").c_str()), 0);
    EXPECT_EQ(test::ReadTextFile(other / "sub/report 1.txt"), "far");
    ::unlink(infoPath.c_str());
  }
  if (!hadTrash) SafeRemoveTree(shared);
}

TEST(Trash, EmptyingRemovesFilesAndInfosButNothingALinkPointsTo) {
  test::TTempDir dir;
  test::TScopedEnvironment env({{"XDG_DATA_HOME", dir / "data"}});
  test::WriteTextFile(dir / "keep/precious.txt", "mine");
  test::WriteTextFile(dir / "work/a.txt", "a");
  test::WriteTextFile(dir / "work/folder/deep/b.txt", "b");
  // One link lies deep inside a trashed folder and the next is trashed as an item itself, so both
  // ways of reaching the kept file are tried.
  ASSERT_EQ(::symlink((dir / "keep").c_str(), (dir / "work/folder/to-keep").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "keep/precious.txt").c_str(), (dir / "work/file-link").c_str()), 0);
  for (const char* name : {"a.txt", "folder", "file-link"}) platform::MoveToTrash(dir / (std::string("work/") + name));
  // The size cache beside the two folders must go too, or it would still list a folder that was
  // removed.
  test::WriteTextFile(dir / "data/Trash/directorysizes", "0 0 folder\n");
  const std::string trash = platform::HomeTrashDirectory();
  ASSERT_FALSE(platform::TrashDirectories().empty());
  EXPECT_EQ(platform::TrashDirectories().front(), trash);

  platform::EmptyTrashDirectory(trash);
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/files"));
  EXPECT_TRUE(std::filesystem::is_empty(trash + "/info"));
  EXPECT_FALSE(FileExists(trash + "/directorysizes"));
  EXPECT_EQ(test::ReadTextFile(dir / "keep/precious.txt"), "mine");
  platform::EmptyTrashDirectory(trash);  // an empty trash stays empty

  // Only trash folders are emptied, and never through a link.
  test::WriteTextFile(dir / "docs/files/report.txt", "r");
  // Having a folder called files does not make docs a trash.
  EXPECT_THROW(platform::EmptyTrashDirectory(dir / "docs"), EError);
  ForceDirectories(dir / "linked");
  ASSERT_EQ(::symlink((dir / "docs").c_str(), (dir / "linked/Trash").c_str()), 0);
  EXPECT_THROW(platform::EmptyTrashDirectory(dir / "linked/Trash"), EError);
  ForceDirectories(dir / "odd/Trash");
  // Here the trash folder is real and only its files folder is a link, so checking the top folder
  // alone would not protect the report.
  ASSERT_EQ(::symlink((dir / "docs/files").c_str(), (dir / "odd/Trash/files").c_str()), 0);
  EXPECT_THROW(platform::EmptyTrashDirectory(dir / "odd/Trash"), EError);
  EXPECT_EQ(test::ReadTextFile(dir / "docs/files/report.txt"), "r");
}
