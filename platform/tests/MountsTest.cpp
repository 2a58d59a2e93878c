/*
 * Parses fixed mount table and fstab text, looks paths up in hand-made mount lists and classifies
 * mounts, so most results do not depend on the machine. The removable check is passed in as a
 * function, which lets a fixed answer replace the device query. Only the end of the last test asks
 * the running system, and there it checks no more than what a normal Linux host gives.
 */
#include "platform/Mounts.h"

#include <gtest/gtest.h>

using namespace tarvon::platform;

namespace {
// Marks one device as removable whatever hardware the machine has. The other block devices must
// then get their kind from the type or device name.
bool OnlySdbIsRemovable(const std::string& device) { return device == "/dev/sdb1"; }

std::vector<std::string> Paths(const TMountPointArray& mounts) {
  std::vector<std::string> paths;
  for (const TMountPoint& mount : mounts) paths.push_back(mount.Path);
  return paths;
}
}  // namespace

TEST(MountsTest, MountInfoKeepsBrowsableMountsOnly) {
  // The type alone does not decide what is kept: /dev/shm and /tmp are both tmpfs, yet only /tmp
  // stays. Likewise /run/user/1000 goes and /run/media/me/DVD stays. The octal escape \040 in the
  // stick's path must come back as a space, and the malformed last line is skipped without an
  // error.
  const std::string text =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "22 27 0:21 / /sys rw - sysfs sysfs rw\n"
      "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
      "40 27 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n"
      "30 27 8:17 / /media/My\\040Stick rw shared:5 - vfat /dev/sdb1 rw\n"
      "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "31 27 0:60 / /mnt/share rw - nfs4 server:/export rw\n"
      "32 27 0:61 / /home/me/remote rw - fuse.sshfs me@host: rw\n"
      "33 27 11:0 / /run/media/me/DVD ro - iso9660 /dev/sr0 ro\n"
      "34 27 0:62 / /tmp rw - tmpfs tmpfs rw\n"
      "35 27 7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro\n"
      "36 27 8:2 / /data rw - ext4 /dev/sda2 rw\n"
      "37 27 8:3 / /data rw - xfs /dev/sda3 rw\n"  // mounted over: the last one counts
      "garbage line\n";
  const TMountPointArray mounts = ParseMountInfo(text, &OnlySdbIsRemovable);
  // The root comes first although its row follows the stick's; the others keep the order of the
  // text.
  EXPECT_EQ(Paths(mounts), (std::vector<std::string>{"/", "/media/My Stick", "/mnt/share", "/home/me/remote",
                                                     "/run/media/me/DVD", "/tmp", "/data"}));
  const TMountKind kinds[] = {TMountKind::mkFixed,   TMountKind::mkRemovable, TMountKind::mkNetwork,
                              TMountKind::mkNetwork, TMountKind::mkOptical,   TMountKind::mkRam,
                              TMountKind::mkFixed};
  for (std::size_t i = 0; i < mounts.size(); ++i) EXPECT_EQ(mounts[i].Kind, kinds[i]) << mounts[i].Path;
  EXPECT_EQ(mounts[1].Source, "/dev/sdb1");
  EXPECT_EQ(mounts.back().FileSystemType, "xfs");
}

TEST(MountsTest, FstabNetworkMountsAndLookup) {
  // The comment and the local ext4 row are left out. Leading blanks and runs of blanks separate
  // fields, and the trailing slash of /mnt/share/ is dropped.
  const TMountPointArray remembered = ParseFstabNetworkMounts(
      "# comment\n"
      "UUID=1234 / ext4 defaults 0 1\n"
      "//nas/share /mnt/nas cifs credentials=/root/c 0 0\n"
      "  server:/export   /mnt/share/   nfs  defaults 0 0\n");
  ASSERT_EQ(Paths(remembered), (std::vector<std::string>{"/mnt/nas", "/mnt/share"}));
  EXPECT_EQ(remembered[0].Kind, TMountKind::mkNetwork);

  const TMountPointArray mounts{{"/", "/dev/vda", "ext4", TMountKind::mkFixed, false},
                                {"/mnt/a", "s:/a", "nfs", TMountKind::mkNetwork, false},
                                {"/mnt/ab", "/dev/sdc", "ext4", TMountKind::mkFixed, false},
                                {"/mnt/gone", "s:/g", "nfs", TMountKind::mkNetwork, true}};
  EXPECT_EQ(FindMountForPath("/mnt/a/x/y", mounts)->Path, "/mnt/a");
  EXPECT_EQ(FindMountForPath("/mnt/ab", mounts)->Path, "/mnt/ab");
  // A mount matches whole path components: /mnt/ab is a prefix of /mnt/abc as text, but the next
  // character is no slash, so the root is the answer.
  EXPECT_EQ(FindMountForPath("/mnt/abc", mounts)->Path, "/");
  EXPECT_EQ(FindMountForPath("/mnt/gone/x", mounts)->Path, "/");  // not mounted now
  EXPECT_FALSE(FindMountForPath("/x", {}));
}

TEST(MountsTest, KindsAndTheirTexts) {
  // The device name outweighs the file system type here, and a null removable check is accepted.
  EXPECT_EQ(ClassifyMount("ext4", "/dev/sr0", nullptr), TMountKind::mkOptical);
  EXPECT_EQ(ClassifyMount("cifs", "//nas/share", nullptr), TMountKind::mkNetwork);
  EXPECT_EQ(ClassifyMount("ramfs", "none", nullptr), TMountKind::mkRam);
  EXPECT_EQ(ClassifyMount("ext4", "/dev/sdb1", &OnlySdbIsRemovable), TMountKind::mkRemovable);
  for (TMountKind kind : {TMountKind::mkFixed, TMountKind::mkNetwork, TMountKind::mkRemovable, TMountKind::mkOptical,
                          TMountKind::mkRam})
    EXPECT_EQ(MountKindFromString(" " + MountKindToString(kind) + " "), kind);
  EXPECT_EQ(MountKindFromString("NETWORK"), TMountKind::mkNetwork);
  EXPECT_EQ(MountKindFromString("floppy"), TMountKind::mkFixed);
  EXPECT_FALSE(IsRemovableBlockDevice("/not/a/device"));

  const TMountPointArray live = ListMountPoints();
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.front().Path, "/");
  EXPECT_TRUE(FreeSpaceBytes("/").has_value());
  EXPECT_FALSE(FreeSpaceBytes("/no/such/folder").has_value());
}
