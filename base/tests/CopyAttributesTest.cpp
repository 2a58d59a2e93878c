#include "base/FileAsRead.h"
#include "base/FileIo.h"
#include "base/SafeFileOps.h"
#include "base/StagedCopy.h"
#include "base/testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

using namespace tarvon;
using tarvon::test::TOtherFileSystemDir;
using tarvon::test::TTempDir;
using tarvon::test::WriteTextFile;

namespace {

// The value of the attribute name at path, or "(none)".
std::string Attribute(const std::string& path, const std::string& name) {
  std::string value(4096, '\0');
  const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
  if (got < 0) return "(none)";
  value.resize(static_cast<std::size_t>(got));
  return value;
}

// Copies the file source to target alone ("file") and within a copy of its
// folder ("tree"), in turn, and hands check the message each copy threw ("" for
// none); the target's folder goes after each.
void CheckFileAndTreeCopies(const std::string& source, const std::string& target,
                            const std::function<void(const std::string& error)>& check) {
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "tree" : "file");
    if (!tree) ASSERT_EQ(::mkdir(ExtractFileDir(target).c_str(), 0700), 0);
    check(tarvon::test::ErrorOf([&] {
      if (tree) SafeCopyTree(ExtractFileDir(source), ExtractFileDir(target));
      else SafeCopyFile(source, target, false);
    }));
    SafeRemoveTree(ExtractFileDir(target));
  }
}

void Put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An access list that lets the user nobody (65534) read: owner rw, that user
// r, group r (and mask r), others nothing (mode 0640); for a folder the
// owner's rwx and the others' r with x to enter (mode 0750).
std::string AccessListForNobody(bool folder = false) {
  const std::uint16_t x = folder ? 1 : 0;
  std::string acl;
  Put(acl, 2, 4);  // version
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    Put(acl, tag, 2);
    Put(acl, perm, 2);
    Put(acl, id, 4);
  };
  entry(0x01, 6 | x, 0xffffffff);  // owner
  entry(0x02, 4 | x, 65534);       // user nobody
  entry(0x04, 4 | x, 0xffffffff);  // group
  entry(0x10, 4 | x, 0xffffffff);  // mask
  entry(0x20, 0, 0xffffffff);  // others
  return acl;
}

}  // namespace

// A copy carries a file's extended attributes as cp -a does: a person's
// tags, an access list that lets another user read it; a move across file
// systems, which deletes the source once copied, would otherwise lose them
// for good. The suite's own mark of a run stays with the file it was put on.
TEST(SafeFileOps, ACopyCarriesTheExtendedAttributesOfAFile) {
  struct TCase {
    std::string Case;
    bool OtherFileSystem;
    std::function<void(const std::string& source, const std::string& target)> Copy;
  };
  const std::string name = "a -[1-2]{a,b}\\ \xff .txt";
  const std::vector<TCase> cases = {
      {"file", false, [](const std::string& s, const std::string& t) { SafeCopyFile(s, t, false); }},
      {"file to another file system", true, [](const std::string& s, const std::string& t) { SafeCopyFile(s, t, false); }},
      {"file replacing another", false,
       [](const std::string& s, const std::string& t) {
         WriteTextFile(t, "old");
         SafeCopyFile(s, t, true);
       }},
      {"tree to another file system", true,
       [&](const std::string& s, const std::string& t) {
         SafeCopyTree(ExtractFileDir(s), ExtractFileDir(t));
       }},
  };
  const std::string tag("blue\0green", 10);
  const std::string acl = AccessListForNobody();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    TTempDir dir;
    const TOtherFileSystemDir other(dir.Path());
    if (c.OtherFileSystem) ASSERT_EQ(other.Problem(), "");
    const std::string source = dir / ("from/" + name);
    const std::string target = (c.OtherFileSystem ? other.Path() : dir.Path()) + "/to/" + name;
    WriteTextFile(source, "content");
    ::mkdir(ExtractFileDir(target).c_str(), 0755);
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    ASSERT_EQ(::lsetxattr(source.c_str(), "user.xdg.tags", tag.data(), tag.size(), 0), 0) << std::strerror(errno);
    ASSERT_EQ(::lsetxattr(source.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << std::strerror(errno);
    ASSERT_EQ(::lsetxattr(source.c_str(), "user.tarvon.run", "run 1", 5, 0), 0) << std::strerror(errno);
    if (c.Case.rfind("tree", 0) == 0) ::rmdir(ExtractFileDir(target).c_str());
    c.Copy(source, target);
    EXPECT_EQ(Attribute(target, "user.xdg.tags"), tag);
    EXPECT_EQ(Attribute(target, "system.posix_acl_access"), acl);
    EXPECT_EQ(Attribute(target, "user.tarvon.run"), "(none)");
    EXPECT_EQ(tarvon::test::FileModeBits(target), 0640u);
  }
}

// A folder's own attributes go with it too: its access list, and the
// default one that gives what is made in it later its access.
TEST(SafeFileOps, ACopyCarriesTheExtendedAttributesOfAFolder) {
  const std::string acl = AccessListForNobody(true);
  for (const bool otherFileSystem : {false, true}) {
    SCOPED_TRACE(otherFileSystem ? "to another file system" : "on one file system");
    TTempDir dir;
    const TOtherFileSystemDir other(dir.Path());
    if (otherFileSystem) ASSERT_EQ(other.Problem(), "");
    const std::string source = dir / "from/shared {a,b}";
    const std::string target = (otherFileSystem ? other.Path() : dir.Path()) + "/to";
    WriteTextFile(source + "/inner/f.txt", "content");
    for (const std::string& folder : {source, source + "/inner"}) {
      ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
      ASSERT_EQ(::lsetxattr(folder.c_str(), "user.xdg.comment", "team", 4, 0), 0) << std::strerror(errno);
      ASSERT_EQ(::lsetxattr(folder.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
          << std::strerror(errno);
      ASSERT_EQ(::lsetxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0)
          << std::strerror(errno);
    }
    SafeCopyTree(source, target);
    for (const std::string& folder : {target, target + "/inner"}) {
      SCOPED_TRACE(folder);
      EXPECT_EQ(Attribute(folder, "user.xdg.comment"), "team");
      EXPECT_EQ(Attribute(folder, "system.posix_acl_access"), acl);
      EXPECT_EQ(Attribute(folder, "system.posix_acl_default"), acl);
      EXPECT_EQ(tarvon::test::FileModeBits(folder), 0750u);
    }
    EXPECT_EQ(tarvon::test::ReadTextFile(target + "/inner/f.txt"), "content");
  }
}

// A save that replaces a file whole (a new file renamed over it) keeps what a
// save in place keeps: the tags and the access list of the file it replaces.
TEST(SafeFileOps, ASaveOverAFileKeepsItsExtendedAttributes) {
  struct TCase {
    std::string Case;
    std::function<void(const std::string& path)> Save;
  };
  const std::vector<TCase> cases = {
      {"an atomic write", [](const std::string& p) { WriteFileAtomic(p, "saved", 0640); }},
      {"a save as over the file", [](const std::string& p) { ReplaceUserFile(p, "saved"); }},
      {"a save of the file as read", [](const std::string& p) { ReplaceFileAsRead(ReadFileAsRead(p, 1 << 20), "saved"); }},
  };
  const std::string tag("blue\0green", 10);
  const std::string acl = AccessListForNobody();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    TTempDir dir;
    const std::string path = dir / "photo -[1-2] \xff .png";
    WriteTextFile(path, "original");
    ASSERT_EQ(::lsetxattr(path.c_str(), "user.xdg.tags", tag.data(), tag.size(), 0), 0) << std::strerror(errno);
    ASSERT_EQ(::lsetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
        << std::strerror(errno);
    c.Save(path);
    EXPECT_EQ(tarvon::test::ReadTextFile(path), "saved");
    EXPECT_EQ(Attribute(path, "user.xdg.tags"), tag);
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(Attribute(path, "user.tarvon.run"), "(none)");
    EXPECT_EQ(tarvon::test::FileModeBits(path), 0640u);
  }
}

// A copy onto a file system whose room for attributes is full (a tmpfs of
// few inodes, whose attributes take from the same room) fails naming the
// file and the attribute, and leaves nothing at the target: a move across
// file systems, which deletes the source once copied, keeps its source
// with its tags.
TEST(SafeFileOps, ACopyThatCannotCarryAnAttributeFailsAndLeavesTheSource) {
  ASSERT_EQ(::geteuid(), 0u) << "mounting a tmpfs of few inodes needs root";
  TTempDir dir;
  const std::string mount = dir / "few inodes";
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  ASSERT_EQ(::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m,nr_inodes=4,mode=0700"), 0) << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mount};
  const std::string name = "a -[1-2]{a,b}\\ \xff .txt";
  const std::string source = dir / ("from/" + name);
  WriteTextFile(source, "content");
  const std::string tag(3000, 't');
  ASSERT_EQ(::lsetxattr(source.c_str(), "user.xdg.tags", tag.data(), tag.size(), 0), 0) << std::strerror(errno);
  const std::string target = mount + "/to/" + name;
  CheckFileAndTreeCopies(source, target, [&](const std::string& error) {
    EXPECT_NE(error.find("its extended attribute \"user.xdg.tags\" could not be written: No space left on device"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find(source), std::string::npos) << error;
    EXPECT_FALSE(PathExists(target));
    EXPECT_EQ(tarvon::test::ReadTextFile(source), "content");
    EXPECT_EQ(Attribute(source, "user.xdg.tags"), tag);
  });
  // A folder's own: the copy of its content stands, and the copy fails
  // naming the folder.
  const std::string folder = dir / "tagged {a,b}";
  WriteTextFile(folder + "/f.txt", "content");
  ASSERT_EQ(::lsetxattr(folder.c_str(), "user.xdg.tags", tag.data(), tag.size(), 0), 0) << std::strerror(errno);
  std::string error;
  try {
    SafeCopyTree(folder, mount + "/to");
  } catch (const EError& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Cannot copy the folder " + mount + "/to: its extended attribute \"user.xdg.tags\" could not be "
                   "written: No space left on device.");
  EXPECT_EQ(Attribute(folder, "user.xdg.tags"), tag);
}

// A file whose attributes cannot be read (their names more than the system
// lists at once) is not copied as if it had none: the copy fails naming it,
// and a move across file systems keeps its source with them all.
TEST(SafeFileOps, ACopyOfAFileWhoseAttributesCannotBeReadFails) {
  TTempDir dir;
  const TOtherFileSystemDir other(dir.Path());
  ASSERT_EQ(other.Problem(), "");
  const std::string source = other / "from/many tags -[1-2] \xff.txt";
  WriteTextFile(source, "content");
  for (int i = 0; i < 300; ++i) {
    const std::string name = "user.tag" + std::to_string(i) + std::string(240, 'n');
    ASSERT_EQ(::lsetxattr(source.c_str(), name.c_str(), "v", 1, 0), 0) << std::strerror(errno);
  }
  const std::string target = dir / ("to/" + ExtractFileName(source));
  CheckFileAndTreeCopies(source, target, [&](const std::string& error) {
    EXPECT_NE(error.find(source + " to " + target + ": its extended attributes could not be read: "),
              std::string::npos)
        << error;
    EXPECT_FALSE(PathExists(target));
    EXPECT_EQ(tarvon::test::ReadTextFile(source), "content");
    EXPECT_EQ(Attribute(source, "user.tag299" + std::string(240, 'n')), "v");
  });
}

// A copy keeps its source's owner and group as cp -a keeps them: one made by
// root (a move of a person's folder to another disk, which deletes the source
// once copied) still belongs to the person, files, folders and links alike.
TEST(SafeFileOps, ACopyByRootKeepsTheOwnerOfWhatItCopies) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
  constexpr uid_t kPerson = 65534;
  for (const bool otherFileSystem : {false, true}) {
    SCOPED_TRACE(otherFileSystem ? "to another file system" : "on one file system");
    TTempDir dir;
    const TOtherFileSystemDir other(dir.Path());
    if (otherFileSystem) ASSERT_EQ(other.Problem(), "");
    const std::string source = dir / "from/person's {a,b}";
    const std::string target = (otherFileSystem ? other.Path() : dir.Path()) + "/to";
    WriteTextFile(source + "/inner/f -[1-2].txt", "content");
    ASSERT_EQ(::symlink("f -[1-2].txt", (source + "/inner/latest").c_str()), 0);
    WriteTextFile(source + "/large.bin", std::string((1 << 20) + 1, 'x'));
    tarvon::test::GiveTo(source, kPerson);
    TTreeCopyProgress keepLinks;
    keepLinks.Links = TTreeCopyWalk::TLinks::tlKeep;
    SafeCopyTree(source, target, keepLinks);
    SafeCopyFile(source + "/inner/f -[1-2].txt", target + "/alone.txt", false);
    CopyLinkByPath(source + "/inner/latest", target + "/latest", false);
    for (const std::string& item : {target, target + "/inner", target + "/inner/f -[1-2].txt", target + "/alone.txt",
                                    target + "/inner/latest", target + "/latest"}) {
      SCOPED_TRACE(item);
      struct stat st {};
      ASSERT_EQ(::lstat(item.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kPerson);
      EXPECT_EQ(st.st_gid, kPerson);
    }
    // Until it has its name the temporary is the run's own, as the sweeps
    // after a kill know a run's temporaries: by their owner. (A small
    // file's copy has no name at all until it is whole.)
    staged::TStagedCopy staged = staged::StageCopy(source + "/large.bin", target + "/staged.txt", false, false);
    struct stat temporary {};
    ASSERT_EQ(::lstat(staged.Temporary.c_str(), &temporary), 0);
    EXPECT_EQ(temporary.st_uid, 0u);
    staged::CloseStaged(staged, false);
    staged::NameStaged(staged);
    struct stat named {};
    ASSERT_EQ(::lstat((target + "/staged.txt").c_str(), &named), 0);
    EXPECT_EQ(named.st_uid, kPerson);
  }
}

// A small file's copy, alone, in a tree or into a staging folder, has its
// source's mode and attributes whoever makes it, whatever the process's
// mask and the target folder's default access list take from a new file's
// mode; a person who is not root keeps the tags of a read-only file, which
// only a file they may write takes.
TEST(SafeFileOps, ACopyOfASmallFileHasItsSourcesModeWhateverTheMaskAndTheFolder) {
  ASSERT_EQ(::geteuid(), 0u) << "copying as another user needs root";
  constexpr uid_t kPerson = 65534;
  struct TCase {
    std::string Case;
    mode_t Mode;
    mode_t Mask;              // the copying process's
    bool Person;              // copied by the user nobody, not by root
    bool OthersGetNothing;    // the target folder's default access list
    bool Tagged;              // the source has a person's attribute
    bool PersonsFile;         // the source is the user nobody's
  };
  const std::vector<TCase> cases = {
      {"read-only, tagged, by a person", 0444, 022, true, false, true, false},
      {"read-only, by a person", 0444, 022, true, false, false, false},
      {"group-writable, the usual mask", 0664, 022, false, false, false, false},
      {"executable, into a folder that gives others nothing", 0755, 022, true, true, false, false},
      {"set-group-id, by root", 02755, 022, false, false, false, false},
      {"a person's set-user-id file, by root", 04755, 022, false, false, false, true},
      {"private, a strict mask", 0600, 077, true, false, false, true},
  };
  // Owner rwx, group r-x, others nothing.
  std::string othersNothing;
  Put(othersNothing, 2, 4);
  for (const auto& [tag, perm] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x01, 7}, {0x04, 5}, {0x20, 0}}) {
    Put(othersNothing, tag, 2);
    Put(othersNothing, perm, 2);
    Put(othersNothing, 0xffffffff, 4);
  }
  const std::string tags = "blue";
  const std::string name = "a -[1-2]{a,b}\\ \xff.txt";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Case);
    TTempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string source = dir / ("from/" + name);
    WriteTextFile(source, "content");
    if (c.Tagged) {
      ASSERT_EQ(::lsetxattr(source.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0), 0) << std::strerror(errno);
    }
    if (c.PersonsFile) tarvon::test::GiveTo(dir / "from", kPerson);
    ASSERT_EQ(::chmod(source.c_str(), c.Mode), 0);
    ASSERT_EQ(::mkdir((dir / "to").c_str(), 0755), 0);
    if (c.Person) tarvon::test::GiveTo(dir / "to", kPerson);
    if (c.OthersGetNothing) {
      ASSERT_EQ(::setxattr((dir / "to").c_str(), "system.posix_acl_default", othersNothing.data(),
                           othersNothing.size(), 0),
                0)
          << std::strerror(errno);
    }
    const pid_t child = tarvon::test::StartChild([&] {
      ::umask(c.Mask);
      if (c.Person && (::setgid(kPerson) != 0 || ::setuid(kPerson) != 0)) return 2;
      SafeCopyFile(source, dir / ("to/" + name), false);
      SafeCopyTree(dir / "from", dir / "to/tree");
      // A staging folder's copy (a version's) goes straight to its name there.
      CopyFileIntoStagingAt({nullptr, source, true}, {TFolderHandle::OpenChosen(dir / "to"), "staged"}, false);
      return 0;
    });
    ASSERT_EQ(tarvon::test::WaitProgram(child), 0);
    for (const std::string& copy : {dir / ("to/" + name), dir / ("to/tree/" + name), dir / "to/staged"}) {
      SCOPED_TRACE(copy);
      struct stat st {};
      ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.Mode);
      EXPECT_EQ(st.st_uid, c.Person || c.PersonsFile ? kPerson : 0u);
      EXPECT_EQ(Attribute(copy, "user.xdg.tags"), c.Tagged ? tags : "(none)");
    }
  }
}
