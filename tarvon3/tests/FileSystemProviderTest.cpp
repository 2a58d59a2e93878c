/*
 * Exercises path handling, listing and copying for local folders, ZIP archives addressed as
 * file::zip::inner, the ::drives and ::search-results places, and remote schemes. Path rules are
 * checked by tables of inputs and expected results, while listings and copies run against real
 * files in a temporary folder that the fixture gives each test. Remote kinds are served by a
 * recording double, put into the scheme registry that the path, listing and copy functions
 * consult. That registry outlives a single test, so the fixture empties it afterwards. Some tests
 * also lean on the machine itself: the cp and diff programs, /etc/hostname and the mounted drives.
 */
#include "tarvon3/locations/ArchiveLocations.h"
#include "tarvon3/locations/FileSystemProvider.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/TestSupport.h"

#include "EntryTestHelpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

using tarvon::t3::entries::MessageOf;
using tarvon::t3::entries::Names;

// A scheme that records what reaches it, standing in for a remote kind.
class TRecordingScheme : public ILocationScheme {
public:
  // Lowercases the whole path, which the built-in handling does not do, so a lowercased result
  // proves that the registered scheme was asked.
  std::string NormalizePath(const std::string& path) const override { return ToLowerAscii(Trim(path)); }
  // The suffix marks the answer as this scheme's. "s3:/b/C" is expected to give "s3:/b/c/up", so
  // the path must be normalised before it gets here.
  std::string ParentPath(const std::string& path) const override { return path + "/up"; }
  std::string DisplayName(const std::string&) const override { return "item.txt"; }
  // Echoes the path it receives as its one entry, which lets a test read from the listing what
  // form of the path arrived.
  TFileEntryArray ListEntries(const std::string& path, std::size_t*) override {
    TFileEntry entry;
    entry.Id = entry.Name = path;
    return {entry};
  }
  // Notes each request, but writes a file just for a target that starts with "/". A remote target
  // such as "s3:/b/item.txt" is recorded and reported as copied, with nothing stored.
  bool CopyPathToLocation(const std::string& source, const std::string& target) override {
    Copies.push_back(source + " -> " + target);
    if (!StartsWith(target, "/")) return true;
    test::WriteTextFile(target, "remote content");
    return true;
  }
  // Throws, so a copy that a test expects to succeed cannot owe its content to this method.
  std::string DownloadPathToTemp(const std::string&) override { throw EError("no downloads here"); }
  std::vector<std::string> Copies;
};

// GoogleTest builds a new fixture object for each test, so files made under FDir in one test are
// not seen by the next.
class FileSystemProviderTest : public ::testing::Test {
protected:
  // Unregisters the remote kinds by setting them to null. Without this a recording scheme would
  // stay behind, and the refusal messages expected before registration would depend on the order
  // in which tests run.
  void TearDown() override {
    for (auto kind : {TLocationSchemeKind::lskGoogleDrive, TLocationSchemeKind::lskS3, TLocationSchemeKind::lskTransfer,
                      TLocationSchemeKind::lskDatabase})
      RegisterLocationScheme(kind, nullptr);
  }
  test::TTempDir FDir;
  std::string D(const std::string& name) const { return FDir / name; }
};

}  // namespace

TEST_F(FileSystemProviderTest, PathKindsAndNormalForms) {
  ForceDirectories(D("data"));
  // The archive has to exist on disk: rows below expect the plain path /a.zip to gain the ::zip::
  // suffix, while the folder /data stays a local path.
  ASSERT_TRUE(CreateZipFromPaths({D("data")}, D("a.zip")));
  const std::string d = FDir.Path();
  const struct {
    std::string Path, Normal;
  } rows[] = {
      {d + "/data/", d + "/data"},
      {"/", "/"},
      {"/x/..//", "/"},
      {d + "/data/../data/.", d + "/data"},
      {d + "/missing/", d + "/missing"},  // only expanded
      {d + "/a.zip", d + "/a.zip::zip::"},
      {d + "/a.zip::zip::dir\\sub\\", d + "/a.zip::zip::dir/sub"},
      {d + "/data/../a.zip::zip::dir/", d + "/a.zip::zip::dir"},
      {" ::DRIVES ", "::drives"},
      {"::Search-Results", "::search-results"},
      {d + "/x::ZIP::y", d + "/x::ZIP::y"},  // the separator is case-sensitive: a local name
      {" s3:/bucket/x ", "s3:/bucket/x"},
      {"DB:/root", "DB:/root"},
  };
  // No scheme is registered in this test, so remote rows expect trimming alone: " s3:/bucket/x "
  // loses its blanks and "DB:/root" keeps its capitals. Once a scheme is registered its own
  // NormalizePath decides.
  for (const auto& row : rows) EXPECT_EQ(NormalizeDirectoryPath(row.Path), row.Normal) << row.Path;

  EXPECT_TRUE(IsZipFilePath(" " + d + "/a.zip "));
  EXPECT_FALSE(IsZipFilePath(d + "/data"));
  EXPECT_FALSE(IsArchiveVirtualPath(d + "/x::ZIP::y"));
  EXPECT_TRUE(IsLocalFileSystemPath(d + "/x::ZIP::y"));
  EXPECT_FALSE(IsLocalFileSystemPath(d + "/a.zip::zip::x"));
  EXPECT_TRUE(IsTransferVirtualPath("SFTP:/host/x"));
  // The scheme word alone is not enough: "ftp:host" lacks the slash after the colon.
  EXPECT_FALSE(IsTransferVirtualPath("ftp:host"));
  EXPECT_EQ(NormalizeArchiveInternalPath("//a\\b//"), "a/b");
  // Empty and "." parts are dropped: ".", "a", ".", "", "b", "." leaves "a/b".
  EXPECT_EQ(NormalizeArchiveInternalPath("./a/.//b/."), "a/b");
  EXPECT_EQ(NormalizeArchiveInternalPath(" a/b "), " a/b ");  // blanks belong to the names
  // A typed place that leads out of the archive is refused, not normalised.
  for (const char* inner : {"\\dir\\sub\\", "/dir", "dir/../..", "..\\x"})
    EXPECT_THROW(NormalizeDirectoryPath(d + "/a.zip::zip::" + inner), EError) << inner;
  // The builder strips slashes around the inner path, so "\x\" becomes "x". This is more lenient
  // than NormalizeDirectoryPath, which refuses a typed inner path with a leading slash, as the
  // loop above expects.
  EXPECT_EQ(BuildArchiveVirtualPath(" " + d + "/a.zip ", "\\x\\"), d + "/a.zip::zip::x");
  std::string archive = "?", inner = "?";
  EXPECT_FALSE(TrySplitArchiveVirtualPath(d + "/a.zip", archive, inner));
  EXPECT_EQ(archive + inner, "");
}

TEST_F(FileSystemProviderTest, Parents) {
  // The archive holds just hostname, so the rows with dir/sub name places that do not exist in it.
  // Their parents have to come from the path text.
  ASSERT_TRUE(CreateZipFromPaths({"/etc/hostname"}, D("a.zip")));
  const std::string d = FDir.Path();
  const struct {
    std::string Path, Parent;
  } rows[] = {
      {"/", "::drives"},
      {"::drives", "::drives"},
      {"::search-results", "::search-results"},
      {"/usr", "/"},
      {d + "/a/b/", d + "/a"},
      {d + "/a.zip::zip::dir/sub", d + "/a.zip::zip::dir"},
      {d + "/a.zip::zip::dir", d + "/a.zip::zip::"},
      {d + "/a.zip::zip::", d},
      {d + "/a.zip", d},  // naming the file enters it
  };
  for (const auto& row : rows) EXPECT_EQ(ParentDirectoryPath(row.Path), row.Parent) << row.Path;
}

TEST_F(FileSystemProviderTest, SameLocationRules) {
  const struct {
    std::string A, B;
    bool Same;
  } rows[] = {
      {"/Data/a.txt", "/Data/a.txt", true},
      {"/Data/a.txt", "/data/a.txt", false},  // local names are case-sensitive
      {"drive:/media/USB", "drive:/media/usb", false},
      {"::DRIVES", "::drives", true},
      // Stores keep letter case: scheme, location key and kind word ignore it, keys and ids do not.
      {"s3:/Bucket/root", "S3:/bucket/ROOT", true},
      {"S3:/Media/Prefix/a%2f", "s3:/media/prefix/a%2f", true},
      {"s3:/media/prefix/Case%2f", "s3:/media/prefix/case%2f", false},
      {"FTP:/Box/DIR/a", "ftp:/box/dir/a", true},
      {"sftp:/box/file/A.txt", "sftp:/box/file/a.txt", false},
      {"gdrive:/FILE/AbC", "gdrive:/file/AbC", true},
      {"gdrive:/k/root/AbC", "gdrive:/k/root/abc", false},
      {"db:/Conn/Table", "DB:/conn/table", true},
      {"/a.zip::zip::Docs/Readme", "/a.zip::zip::docs/README", true},  // inner paths ignore case
      {"/A.zip::zip::docs", "/a.zip::zip::docs", false},              // the archive file does not
      {"/a.zip::zip::docs", "/a.zip", false},
  };
  // For store paths the comparison works part by part. In "s3:/media/prefix/Case%2f" the scheme,
  // location key and kind word match whatever their case, but the last part is a key, so Case%2f
  // and case%2f are different places.
  for (const auto& row : rows) EXPECT_EQ(SameLocationPath(row.A, row.B), row.Same) << row.A << " / " << row.B;
}

TEST_F(FileSystemProviderTest, LocalListingOrderAndFields) {
  ForceDirectories(D("dir/Zeta"));
  ForceDirectories(D("dir/beta"));
  test::WriteTextFile(D("dir/alpha.txt"), std::string(1500, 'x'));
  test::WriteTextFile(D("dir/.hidden"), "h");
  ASSERT_TRUE(CreateZipFromPaths({D("dir/alpha.txt")}, D("dir/Beta.zip")));
  // A plain open of a FIFO for reading blocks until a writer appears, so a listing that peeked
  // into this file could hang the test.
  ASSERT_EQ(::mkfifo(D("dir/pipe").c_str(), 0600), 0);  // listed, never opened
  ASSERT_EQ(::symlink("nowhere", D("dir/broken").c_str()), 0);

  const TFileEntryArray entries = ListDirectoryEntries(D("dir") + "/");
  // The parent link leads, then folders, then files, each group sorted without regard to case.
  // Beta.zip stands between beta and Zeta because an archive counts as a folder, and the dangling
  // link is listed among the files.
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"..", "beta", "Beta.zip", "Zeta", ".hidden", "alpha.txt",
                                                      "broken", "pipe"}));
  const TFileEntry& parent = entries[0];
  EXPECT_TRUE(parent.IsParentLink);
  // The Id keeps the literal "/..", while FullPath holds the resolved parent that entering the row
  // leads to.
  EXPECT_EQ(parent.Id, D("dir") + "/..");
  EXPECT_EQ(parent.FullPath, FDir.Path());
  EXPECT_EQ(parent.SizeText, "--");
  EXPECT_TRUE(parent.Flags.empty());

  const TFileEntry& zip = entries[2];
  EXPECT_EQ(zip.Id, D("dir/Beta.zip"));
  EXPECT_EQ(zip.Kind, TItemKind::ikFolder);
  EXPECT_TRUE(zip.CanEnter);
  // Though its kind is folder, an archive still reports its file size; a real folder reports -1.
  EXPECT_GT(zip.SizeBytes, 0);
  EXPECT_EQ(zip.Flags, TStringArray{"zip"});

  const TFileEntry& alpha = entries[5];
  EXPECT_EQ(alpha.Kind, TItemKind::ikFile);
  EXPECT_FALSE(alpha.CanEnter);
  EXPECT_EQ(alpha.SizeBytes, 1500);
  // 1500 / 1024 is about 1.46, shown with one decimal as 1.5.
  EXPECT_EQ(alpha.SizeText, "1.5 KB");
  struct stat info {};
  ::stat(D("dir/alpha.txt").c_str(), &info);
  EXPECT_EQ(alpha.ModifiedAt, FormatModifiedTime(info.st_mtime));
  EXPECT_EQ(alpha.ModifiedAt.size(), 16u);
  EXPECT_EQ(entries[1].SizeBytes, -1);  // a folder
  for (const TFileEntry& entry : entries) EXPECT_NE(entry.Kind, TItemKind::ikLink);

  // The root links up to the drive list; a missing folder lists its parent link alone.
  const TFileEntryArray root = ListDirectoryEntries("/");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root[0].FullPath, "::drives");
  EXPECT_EQ(Names(ListDirectoryEntries(D("gone"))), std::vector<std::string>{".."});
  EXPECT_TRUE(ListDirectoryEntries(" ::search-results ").empty());
}

// A big folder is listed by several threads at once: its entries must be
// the ones a single entry's look-up gives, in the order of CompareEntries.
TEST_F(FileSystemProviderTest, LargeFolderListingMatchesEntryByEntry) {
  const std::string folder = D("big");
  ForceDirectories(folder + "/sub");
  for (int i = 0; i < 9000; ++i) {
    // Numbers repeat from i = 7000. Some repeats differ by case alone: 3 gives Item-3.txt and 7003
    // gives item-3.txt. Others are the same name: 1 and 7001 both give item-1.txt, and the later
    // write truncates the earlier file.
    const std::string name = (i % 3 == 0 ? "Item-" : "item-") + std::to_string(i % 7000) + (i % 5 == 0 ? ".zip" : ".txt");
    if (i % 97 == 0) ForceDirectories(folder + "/" + name + ".d");
    else {
      // Plain writes: the durable test helper would wait on the disk for each.
      const int fd = ::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      // Sizes cycle through 0, 1 and 2 bytes, so the .zip names here hold no real archive.
      ASSERT_EQ(::write(fd, "xx", static_cast<std::size_t>(i % 3)), i % 3);
      ::close(fd);
    }
  }
  ASSERT_EQ(::symlink("sub", (folder + "/to-sub").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (folder + "/broken").c_str()), 0);
  // Flattens an entry into one string, so a single comparison covers all these fields and a
  // failure prints both sides in full.
  auto describe = [](const TFileEntry& e) {
    return e.Id + "|" + e.Name + "|" + e.FullPath + "|" + std::to_string(static_cast<int>(e.Kind)) + "|" +
           std::to_string(e.SizeBytes) + "|" + e.SizeText + "|" + e.ModifiedAt + "|" +
           std::to_string(e.ModifiedTimeNs.value_or(-1)) + "|" + Join(e.Flags, ",") + "|" +
           std::to_string(e.CanEnter) + std::to_string(e.IsParentLink) + std::to_string(e.IsDriveLink);
  };

  const TFileEntryArray entries = ListDirectoryEntries(folder);
  // Same-name repeats need i below 2000 with i % 3 == 1, at most 667 cases, so at least 9000 - 667
  // = 8333 names remain.
  ASSERT_GT(entries.size(), 8192u);
  EXPECT_TRUE(entries[0].IsParentLink);
  // Starts at 1 because each entry is compared with the one before it, and because the parent link
  // is not looked up by name. ASSERT stops at the first mismatch instead of reporting thousands.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    ASSERT_LE(CompareEntries(entries[i - 1], entries[i]), 0) << entries[i - 1].Name << " / " << entries[i].Name;
    ASSERT_EQ(describe(entries[i]), describe(LocalFileEntry(folder, entries[i].Name)));
  }
}

TEST_F(FileSystemProviderTest, DriveList) {
  const TFileEntryArray drives = ListDirectoryEntries("::drives");
  // What lies between the root and Databases depends on the machine's mounts, so just the two ends
  // are checked exactly.
  ASSERT_GE(drives.size(), 2u);
  EXPECT_EQ(drives.front().Id, "drive:/");
  EXPECT_EQ(drives.front().Name, "/");
  EXPECT_TRUE(drives.front().IsDriveLink);
  EXPECT_TRUE(drives.front().CanEnter);
  const TFileEntry& databases = drives.back();
  EXPECT_EQ(databases.Id, "virtual:db:/root");
  EXPECT_EQ(databases.Name, "Databases");
  EXPECT_EQ(databases.FullPath, "db:/root");
  EXPECT_EQ(databases.SizeText, "DB");
  for (const TFileEntry& drive : drives) {
    EXPECT_FALSE(drive.IsParentLink);
    EXPECT_FALSE(StartsWith(drive.FullPath, "/proc"));
    EXPECT_FALSE(StartsWith(drive.FullPath, "/sys"));
  }
}

TEST_F(FileSystemProviderTest, SizeTexts) {
  const struct {
    std::int64_t Size;
    const char* Text;
  } rows[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
              {1073741824, "1.0 GB"}, {5LL * 1073741824 + 536870912, "5.5 GB"}};
  // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in KB
  // and rounds up to 1024.0.
  for (const auto& row : rows) EXPECT_EQ(FormatFileSize(row.Size), row.Text) << row.Size;
}

TEST_F(FileSystemProviderTest, RemoteKindsGoThroughTheirScheme) {
  // Until their subsystems register, remote kinds refuse with a clear message.
  EXPECT_EQ(MessageOf([] { ListDirectoryEntries("s3:/bucket"); }),
            "S3-compatible locations are not available in this version of Tarvon3: s3:/bucket");
  EXPECT_EQ(MessageOf([] { ListDirectoryEntries("gdrive:/root"); }),
            "Google Drive locations are not available in this version of Tarvon3: gdrive:/root");
  // The file x was never created, yet the expected message is about the target, so the missing
  // scheme must be reported ahead of the missing source.
  EXPECT_EQ(MessageOf([&] { CopyPathToLocation(D("x"), "sftp:/host/x"); }),
            "FTP/SFTP locations are not available in this version of Tarvon3: sftp:/host/x");

  auto s3 = std::make_shared<TRecordingScheme>();
  RegisterLocationScheme(TLocationSchemeKind::lskS3, s3);
  EXPECT_EQ(NormalizeDirectoryPath(" S3:/B "), "s3:/b");
  EXPECT_EQ(ParentDirectoryPath("s3:/b/C"), "s3:/b/c/up");
  EXPECT_EQ(Names(ListDirectoryEntries("S3:/b")), std::vector<std::string>{"s3:/b"});

  // Remote to local: the scheme copies; the target reaches it as given.
  ASSERT_TRUE(CopyPathToLocation("s3:/b/item.txt", D("in/item.txt")));
  EXPECT_EQ(test::ReadTextFile(D("in/item.txt")), "remote content");
  // A remote source never falls through to a local file named like an archive path.
  EXPECT_EQ(MessageOf([&] { CopyPathToLocation("s3:/b/item.txt", D("a.zip::zip::item.txt")); }),
            "Copying from a remote location into a ZIP archive is not supported: " + D("a.zip::zip::item.txt"));
  EXPECT_FALSE(PathExists(D("a.zip::zip::item.txt")));
  EXPECT_NE(MessageOf([&] { CopyPathToLocation("s3:/b/item.txt", "::drives"); }), "");
  // Database paths are the main window's business.
  EXPECT_FALSE(CopyPathToLocation("db:/root/t", D("t")));
  EXPECT_FALSE(CopyPathToLocation(D("in/item.txt"), "db:/root/t"));
  // Two remote kinds meet through a staged local copy.
  auto ftp = std::make_shared<TRecordingScheme>();
  RegisterLocationScheme(TLocationSchemeKind::lskTransfer, ftp);
  ASSERT_TRUE(CopyPathToLocation("ftp:/host/item.txt", "s3:/b/item.txt"));
  ASSERT_EQ(ftp->Copies.size(), 1u);
  // The source's scheme fetches into a local stage file, then the target's scheme sends that file
  // on. Each double therefore records one half of the trip.
  EXPECT_TRUE(StartsWith(ftp->Copies[0], "ftp:/host/item.txt -> "));
  EXPECT_TRUE(EndsWith(ftp->Copies[0], "/item.txt"));
  // Two records: the earlier copy to a local file and this staged one. The refused copies in
  // between never reached the scheme.
  ASSERT_EQ(s3->Copies.size(), 2u);
  EXPECT_TRUE(EndsWith(s3->Copies[1], " -> s3:/b/item.txt"));
  // The recorded text is "source -> target", so skipping the four characters of " -> " leaves the
  // stage path.
  EXPECT_FALSE(PathExists(ftp->Copies[0].substr(ftp->Copies[0].find(" -> ") + 4)));  // the stage is cleaned up
}

TEST_F(FileSystemProviderTest, TreeCopyMatchesCpAndMerges) {
  ForceDirectories(D("src/a/b/c"));
  ForceDirectories(D("src/empty"));
  test::WriteTextFile(D("src/top.txt"), "top");
  test::WriteTextFile(D("src/a/one.bin"), std::string(200000, '\x01'));
  test::WriteTextFile(D("src/a/b/c/deep name.txt"), "deep");
  test::WriteTextFile(D("src/.hidden"), "hidden");
  ASSERT_TRUE(CopyPathToLocation(D("src"), D("ours/src")));
  // Since theirs does not exist yet, cp makes it the copy of src itself and not a folder
  // containing src. That is why ours/src is compared with theirs.
  ASSERT_EQ(RunProcess("cp", {"-r", D("src"), D("theirs")}).ExitCode, 0);
  const TProcessResult diff = RunProcess("diff", {"-r", D("ours/src"), D("theirs")});
  EXPECT_EQ(diff.ExitCode, 0) << diff.StdOut << diff.StdErr;

  // Onto an existing folder: merged, files of equal names replaced, others kept.
  test::WriteTextFile(D("ours/src/top.txt"), "old");
  test::WriteTextFile(D("ours/src/mine.txt"), "mine");
  ASSERT_TRUE(CopyPathToLocation(D("src"), D("ours/src")));
  EXPECT_EQ(test::ReadTextFile(D("ours/src/top.txt")), "top");
  EXPECT_EQ(test::ReadTextFile(D("ours/src/mine.txt")), "mine");

  // One file, its folder created.
  ASSERT_TRUE(CopyFileSystemItem(D("src/top.txt"), D("new/folder/top.txt")));
  EXPECT_EQ(test::ReadTextFile(D("new/folder/top.txt")), "top");
}

TEST_F(FileSystemProviderTest, CopyRefusals) {
  ForceDirectories(D("src/sub"));
  test::WriteTextFile(D("src/file.txt"), "keep me");
  ASSERT_EQ(::symlink(D("src/file.txt").c_str(), D("link.txt").c_str()), 0);

  // A file onto itself (directly or through a link) is refused and keeps its bytes.
  EXPECT_NE(MessageOf([&] { CopyPathToLocation(D("src/file.txt"), D("src/file.txt")); }), "");
  // The two paths differ as text, so the check has to recognise the same underlying file. Opening
  // the target for writing first would empty the source.
  EXPECT_NE(MessageOf([&] { CopyPathToLocation(D("link.txt"), D("src/file.txt")); }), "");
  EXPECT_EQ(test::ReadTextFile(D("src/file.txt")), "keep me");
  // A folder into its own subtree is refused before anything is written.
  const std::string message = MessageOf([&] { CopyPathToLocation(D("src"), D("src/sub/src")); });
  EXPECT_NE(message.find("into itself"), std::string::npos) << message;
  EXPECT_FALSE(PathExists(D("src/sub/src")));
  EXPECT_NE(MessageOf([&] { CopyPathToLocation(D("src"), D("src")); }), "");
  // Virtual paths never reach a local file operation.
  EXPECT_NE(MessageOf([&] { CopyPathToLocation(D("src/file.txt"), "::drives"); }), "");
  EXPECT_NE(MessageOf([&] { CopyPathToLocation("::search-results", D("x")); }), "");
  EXPECT_NE(MessageOf([&] { CopyPathToLocation(D("missing"), D("x")); }), "");
}

TEST_F(FileSystemProviderTest, AnUnreadableFolderFailsWithTheSystemError) {
  ForceDirectories(D("src/locked"));
  test::WriteTextFile(D("src/locked/secret.txt"), "s");
  test::WriteTextFile(D("src/open.txt"), "o");
  // The copy is made under the temporary folder by an identity that does not own it, so that
  // folder must be writable for others. With src and open.txt opened up as well, locked is left as
  // the one obstacle.
  ASSERT_EQ(::chmod(FDir.Path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(D("src").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(D("src/open.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(D("src/locked").c_str(), 0), 0);
  std::string message;
  // Root reads every folder; a thread with an unprivileged file-system
  // identity meets the permission the way a person would.
  std::thread([&] {
    // On Linux the file-system identity belongs to the calling thread, so the test's main thread
    // keeps its own rights. When not run as root the switch is skipped, as mode 0 already shuts
    // out the folder's owner.
    if (::geteuid() == 0) ::setfsuid(65534);
    message = MessageOf([&] { CopyPathToLocation(D("src"), D("copy")); });
    if (::geteuid() == 0) ::setfsuid(0);
  }).join();
  ::chmod(D("src/locked").c_str(), 0755);
  EXPECT_EQ(message, "Cannot open folder " + D("src/locked") + ": Permission denied");
}
