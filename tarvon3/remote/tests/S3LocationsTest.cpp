#include "base/testsupport/TestSupport.h"
#include "tarvon3/remote/TarvonS3Locations.h"

#include "base/EntryMoves.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/testsupport/S3TestServer.h"
#include "tarvon3/locations/FileSystemProvider.h"
#include "tarvon3/locations/ItemLooks.h"
#include "tarvon3/locations/LocationPaths.h"
#include "tarvon3/panes/PaneFileOperations.h"
#include "tarvon3/remote/tests/S3LocationsFixture.h"
#include "tarvon3/remote/tests/PaneDeleteChoice.h"
#include "tarvon3/remote/S3Requests.h"
#include "tarvon3/remote/tests/HostileNameRows.h"
#include "tarvon3/sync/DirectorySync.h"
#include "tarvon3/tasks/CrossPaneOperations.h"
#include "tarvon3/tasks/TaskWorker.h"
#include "tarvon3/tests/PanePrompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using namespace tarvon::test;

namespace {

std::vector<std::string> Names(const TFileEntryArray& entries) {
  std::vector<std::string> names;
  for (const TFileEntry& e : entries) names.push_back((e.Kind == TItemKind::ikFolder ? "D:" : "F:") + e.Name);
  return names;
}

}  // namespace

TEST_F(S3Locations, UploadListAndDownloadATree) {
  WriteTextFile(FDir / "pics/a.jpg", "jpeg");
  WriteTextFile(FDir / "pics/sub dir/\xC3\xBC b.txt", "umlaut");
  for (int i = 0; i < 12; ++i) WriteTextFile(FDir / ("pics/many/n" + std::to_string(i)), std::to_string(i));
  ForceDirectories(FDir / "pics/old");
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "pics", "s3:/media/prefix/tree%2f"));

  const TFileEntryArray level = ListS3Entries("s3:/media/prefix/tree%2fpics%2f");
  EXPECT_EQ(Names(level), (std::vector<std::string>{"D:..", "D:many", "D:old", "D:sub dir", "F:a.jpg"}));
  EXPECT_EQ(level[0].FullPath, "s3:/media/prefix/tree%2f");
  EXPECT_EQ(level[4].FullPath, "s3:/media/file/tree%2fpics%2fa.jpg");
  EXPECT_EQ(level[4].SizeBytes, 4);
  EXPECT_EQ(level[4].SizeText, "4 B");
  EXPECT_EQ(ListS3Entries("s3:/media/prefix/tree%2fpics%2fmany%2f").size(), 13u);

  ASSERT_TRUE(CopyS3PathToLocation("s3:/media/prefix/tree%2fpics%2f", FDir / "back"));
  EXPECT_EQ(LocalTreeListing(FDir / "back"), LocalTreeListing(FDir / "pics"));

  std::string temp;
  ASSERT_TRUE(DownloadS3PathToTemp("s3:/media/file/tree%2fpics%2fa.jpg", temp));
  EXPECT_EQ(QFileInfo(QString::fromStdString(temp)).fileName().toStdString(), "a.jpg");
  EXPECT_EQ(ReadTextFile(temp), "jpeg");
  std::string second;
  ASSERT_TRUE(DownloadS3PathToTemp("s3:/media/file/tree%2fpics%2fa.jpg", second));
  EXPECT_EQ(QFileInfo(QString::fromStdString(second)).fileName().toStdString(), "a (2).jpg");
  QFile::remove(QString::fromStdString(temp));
  QFile::remove(QString::fromStdString(second));

  // Bucket to bucket goes through a staging copy.
  ASSERT_TRUE(CopyS3PathToLocation("s3:/media/file/tree%2fpics%2fa.jpg", "s3:/other/root"));
  EXPECT_EQ(Names(ListS3Entries("s3:/other/root")), (std::vector<std::string>{"F:a.jpg"}));
}

// A file opened from a store waits on a disk: the runtime folder is a small
// RAM file system on most desktops.
TEST_F(S3Locations, AnOpenedObjectLargerThanTheRuntimeFolderWaitsOnADisk) {
  TOtherFileSystemDir runtime(FDir.Path(), 1 << 20);
  ASSERT_FALSE(runtime.Path().empty()) << runtime.Problem();
  ForceDirectories(FDir / "disk");
  const TScopedEnvironment folders({{"XDG_RUNTIME_DIR", runtime.Path()}, {"TMPDIR", FDir / "disk"}});
  const std::string data(3 << 20, 's');
  WriteTextFile(FDir / "big.bin", data);
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "big.bin", "s3:/media/prefix/open%2f"));
  std::string temp;
  ASSERT_TRUE(DownloadS3PathToTemp("s3:/media/file/open%2fbig.bin", temp));
  EXPECT_TRUE(StartsWith(temp, FDir / "disk/")) << temp;
  EXPECT_EQ(ReadTextFile(temp), data);
}

// A copy task names the item to create: the shown folder and the item's own
// name. A folder lands there once, not inside a second folder of its name, and
// a download lands at the named local path.
// A store given by its address is reached with the location's path-style
// box off too: a bucket's name cannot go in front of an address, so its
// buckets are addressed by path (before, every request failed "URL using
// bad/illegal format").
TEST_F(S3Locations, AStoreGivenByItsAddressIsReachedWithThePathStyleBoxOff) {
  TS3LocationEntry virtualHosted = Entry("vh", "media");
  virtualHosted.UsePathStyle = false;
  TTarvonAppSettings settings;
  settings.S3Locations = {virtualHosted};
  ConfigureS3Locations(settings);
  WriteTextFile(FDir / "up/a.txt", "by address");
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "up", "s3:/vh/prefix/address%2f"));
  EXPECT_EQ(Names(ListS3Entries("s3:/vh/prefix/address%2fup%2f")), (std::vector<std::string>{"D:..", "F:a.txt"}));
  ASSERT_TRUE(CopyS3PathToLocation("s3:/vh/file/address%2fup%2fa.txt", FDir / "down.txt"));
  EXPECT_EQ(ReadTextFile(FDir / "down.txt"), "by address");
}

TEST_F(S3Locations, CopiesThroughTheRouterCreateTheNamedItem) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  WriteTextFile(FDir / "docs/a.txt", "a");
  WriteTextFile(FDir / "docs/sub/b.txt", "b");
  WriteTextFile(FDir / "one.txt", "1");
  // As the task names it from the shown folder, and as the conflict check
  // resolves it (the child's own path).
  struct TCase {
    std::string Folder, Target, Listed;
  } cases[] = {
      {"s3:/media/root", "s3:/media/root/docs", "s3:/media/prefix/docs%2f"},
      {"s3:/media/prefix/dest%2f", "s3:/media/prefix/dest%2f/docs", "s3:/media/prefix/dest%2fdocs%2f"},
      {"s3:/media/prefix/res%2f", "s3:/media/prefix/res%2fdocs", "s3:/media/prefix/res%2fdocs%2f"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    ASSERT_TRUE(CopyPathToLocation(FDir / "docs", c.Target));
    ASSERT_TRUE(CopyPathToLocation(FDir / "one.txt", c.Folder + "/one.txt"));
    EXPECT_EQ(Names(ListS3Entries(c.Listed)), (std::vector<std::string>{"D:..", "D:sub", "F:a.txt"}));
  }
  ASSERT_TRUE(CopyPathToLocation("s3:/media/prefix/dest%2fdocs%2f", FDir / "back/docs"));
  EXPECT_EQ(LocalTreeListing(FDir / "back/docs"), LocalTreeListing(FDir / "docs"));
}

// An object key is UTF-8 text: a name that is not is refused by name, a
// move deletes only what arrived, and a plain copy says it left it out.
TEST_F(S3Locations, AMoveLeavesWhatNoKeyCanNameAndSaysSo) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  const std::string photos = FDir / "photos";
  for (const char* name : {"caf\xe9.txt", "fine.txt", "sub/r\xe9sum\xe9.doc", "sub/ok.doc", "-rf"})
    WriteTextFile(photos + "/" + name, std::string("bytes of ") + name);
  const std::string error = ErrorOf([&] { MovePathToLocation(photos, "s3:/media/prefix/keyless%2f/photos"); });
  EXPECT_NE(error.find("caf\xef\xbf\xbd.txt\": its name is not UTF-8 text"), std::string::npos) << error;
  EXPECT_NE(error.find("1 more item was left out as well."), std::string::npos) << error;
  EXPECT_EQ(LocalTreeListing(photos), (std::vector<std::string>{"caf\xe9.txt=bytes of caf\xe9.txt", "sub/",
                                                                "sub/r\xe9sum\xe9.doc=bytes of sub/r\xe9sum\xe9.doc"}));
  ASSERT_TRUE(CopyPathToLocation("s3:/media/prefix/keyless%2fphotos%2f", FDir / "back"));
  EXPECT_EQ(LocalTreeListing(FDir / "back"),
            (std::vector<std::string>{"-rf=bytes of -rf", "fine.txt=bytes of fine.txt", "sub/",
                                      "sub/ok.doc=bytes of sub/ok.doc"}));
  EXPECT_NE(ErrorOf([&] { CopyPathToLocation(photos, "s3:/media/prefix/keyless-copy%2f/photos"); }), "");
}

// An object "x" beside objects below "x/" is a file and a folder at once:
// a copy brings both, the file under a numbered name.
TEST_F(S3Locations, AnObjectBesideAFolderOfItsNameArrivesNumbered) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  WriteTextFile(FDir / "up/x", "file x");
  WriteTextFile(FDir / "up/y/inner.txt", "inner");
  ASSERT_TRUE(CopyPathToLocation(FDir / "up/x", "s3:/media/prefix/both%2f/x"));
  ASSERT_TRUE(CopyPathToLocation(FDir / "up/y", "s3:/media/prefix/both%2f/x"));
  ASSERT_TRUE(CopyPathToLocation("s3:/media/prefix/both%2f", FDir / "down"));
  EXPECT_EQ(LocalTreeListing(FDir / "down"),
            (std::vector<std::string>{"x (2)=file x", "x/", "x/inner.txt=inner"}));
}

TEST_F(S3Locations, KeyPrefixIsTheRootOfItsLocation) {
  WriteTextFile(FDir / "r.txt", "inside");
  WriteTextFile(FDir / "o.txt", "outside");
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "r.txt", "s3:/team/root"));
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "o.txt", "s3:/media/prefix/team%2f"));
  EXPECT_EQ(Names(ListS3Entries("s3:/team/root")), (std::vector<std::string>{"F:r.txt"}));
  EXPECT_EQ(Names(ListS3Entries("s3:/media/prefix/team%2fdocs%2f")), (std::vector<std::string>{"D:..", "F:r.txt"}));
}

TEST_F(S3Locations, CreateRenameAndDelete) {
  std::string created, renamed;
  ASSERT_TRUE(CreateS3FolderAtPath("s3:/media/root", "edit", created));
  EXPECT_EQ(created, "s3:/media/prefix/edit%2f");
  WriteTextFile(FDir / "a.txt", "A");
  WriteTextFile(FDir / "b.txt", "B");
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "a.txt", created));
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "b.txt", created));
  ASSERT_TRUE(CreateS3FolderAtPath(created, "inner", renamed));

  EXPECT_FALSE(RenameS3Path("s3:/media/file/edit%2fa.txt", "A.TXT", renamed));
  EXPECT_EQ(ErrorOf([&] { RenameS3Path("s3:/media/file/edit%2fa.txt", "b.txt", renamed); }), "An item with that name already exists.");
  struct TRefusal {
    std::string Path, Name, Message;
  } refusals[] = {
      {"s3:/media/file/edit%2fa.txt", " .. ", "Enter a valid new name."},
      {"s3:/media/file/edit%2fa.txt", "x/y", "The new name cannot contain path separators."},
      {"s3:/media/root", "x", "Renaming the root of an S3 location is not allowed."},
  };
  for (const TRefusal& row : refusals)
    EXPECT_EQ(ErrorOf([&] { RenameS3Path(row.Path, row.Name, renamed); }), row.Message) << row.Name;

  ASSERT_TRUE(RenameS3Path("s3:/media/file/edit%2fa.txt", "c.txt", renamed));
  EXPECT_EQ(renamed, "s3:/media/file/edit%2fc.txt");
  ASSERT_TRUE(RenameS3Path(created, "moved", renamed));
  EXPECT_EQ(renamed, "s3:/media/prefix/moved%2f");
  EXPECT_EQ(Names(ListS3Entries(renamed)), (std::vector<std::string>{"D:..", "D:inner", "F:b.txt", "F:c.txt"}));
  EXPECT_EQ(ListS3Entries(created).size(), 1u);

  ASSERT_TRUE(DeleteS3Path("s3:/media/file/moved%2fc.txt"));
  ASSERT_TRUE(DeleteS3Path("s3:/media/file/moved%2fc.txt"));  // already gone
  ASSERT_TRUE(DeleteS3Path(renamed));
  EXPECT_EQ(ListS3Entries(renamed).size(), 1u);
  EXPECT_EQ(ErrorOf([] { DeleteS3Path("s3:/media/root"); }), "Deleting the root of an S3 location is not allowed.");
}

TEST_F(S3Locations, FailuresSayWhatFailed) {
  TTarvonAppSettings settings;
  TS3LocationEntry wrong = Entry("media", "media");
  wrong.SecretKey += "x";
  settings.S3Locations = {wrong};
  ConfigureS3Locations(settings);
  EXPECT_EQ(ErrorOf([] { ListS3Entries("s3:/media/root"); }),
            "Could not list S3 location: the server answered with status 403 (SignatureDoesNotMatch).");
  WriteTextFile(FDir / "up.txt", "x");
  // An upload looks at its key first.
  EXPECT_EQ(ErrorOf([&] { CopyS3PathToLocation(FDir / "up.txt", "s3:/media/root"); }),
            "Could not list S3 location: the server answered with status 403 (SignatureDoesNotMatch).");
  TS3LocationResolved resolved;
  ASSERT_TRUE(ResolveS3Location("media", resolved));
  EXPECT_EQ(ErrorOf([&] { UploadFileToObject(resolved, FDir / "up.txt", "up.txt"); }),
            "Could not upload \"up.txt\" to S3: the server answered with status 403 (SignatureDoesNotMatch).");
  struct TRow {
    std::string Path, Message;
  } rows[] = {
      {"s3:/media", "The selected S3 path is invalid."},
      {"s3:/media/file/a.txt", "The selected S3 path is a file, not a folder."},
      {"s3:/gone/root", "The selected S3 location is no longer configured."},
  };
  for (const TRow& row : rows) EXPECT_EQ(ErrorOf([&] { ListS3Entries(row.Path); }), row.Message) << row.Path;
  std::string temp;
  EXPECT_FALSE(DownloadS3PathToTemp("s3:/gone/file/a.txt", temp));
  EXPECT_TRUE(temp.empty());
}

// A transfer the server breaks off, and keys that would leave the target
// folder, leave nothing under the names the person asked for.
TEST_F(S3Locations, BrokenTransfersAndUnsafeNamesLeaveNothingBehind) {
  WriteTextFile(FDir / "big.bin", std::string(300000, 'x'));
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "big.bin", "s3:/media/file/cut%2fcut-mid-transfer.bin"));
  ForceDirectories(FDir / "target");
  EXPECT_NE(ErrorOf([&] { CopyS3PathToLocation("s3:/media/file/cut%2fcut-mid-transfer.bin", FDir / "target"); })
                .rfind("Could not download S3 object: ", 0),
            std::string::npos);
  EXPECT_TRUE(LocalTreeListing(FDir / "target").empty());

  TS3LocationResolved resolved;
  ASSERT_TRUE(ResolveS3Location("media", resolved));
  UploadFileToObject(resolved, FDir / "big.bin", "unsafe/x/__dotdot__/__dotdot__/escape.txt");
  EXPECT_EQ(ErrorOf([&] { CopyS3PathToLocation("s3:/media/prefix/unsafe%2f", FDir / "out"); }),
            "The S3 object name \"x/../../escape.txt\" cannot be saved to a local folder safely.");
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(FDir / "escape.txt")));
}

// Names that would lead elsewhere (a folder "..", an object "..") are left
// out of listings and counted; a copy of their folder is refused before it
// names a local target.
TEST_F(S3Locations, NamesThatWouldLeadElsewhereAreLeftOut) {
  TS3LocationResolved resolved;
  ASSERT_TRUE(ResolveS3Location("media", resolved));
  WriteTextFile(FDir / "x.txt", "x");
  for (const char* key : {"hostile/__dotdot__/x.txt", "hostile/ok.txt", "hostile/y/__dotdot__", "hostile/y/z.txt"})
    UploadFileToObject(resolved, FDir / "x.txt", key);
  struct TRow {
    std::string Path;
    std::vector<std::string> Names;
  } rows[] = {{"s3:/media/prefix/hostile%2f", {"D:..", "D:y", "F:ok.txt"}},
              {"s3:/media/prefix/hostile%2fy%2f", {"D:..", "F:z.txt"}}};
  for (const TRow& row : rows) {
    std::size_t leftOut = 0;
    EXPECT_EQ(Names(ListS3Entries(row.Path, &leftOut)), row.Names) << row.Path;
    EXPECT_EQ(leftOut, 1u) << row.Path;
  }
  ForceDirectories(FDir / "out/T");
  EXPECT_EQ(ErrorOf([&] { CopyS3PathToLocation("s3:/media/prefix/hostile%2f", FDir / "out/T"); }),
            "The S3 object name \"../x.txt\" cannot be saved to a local folder safely.");
  EXPECT_EQ(LocalTreeListing(FDir / "out"), (std::vector<std::string>{"T/"}));
}

// A key from a listing is used as listed: "back\slash.txt" is not
// "back/slash.txt", which may be another object or none.
TEST_F(S3Locations, KeysAreUsedExactlyAsListed) {
  TS3LocationResolved resolved;
  ASSERT_TRUE(ResolveS3Location("media", resolved));
  const auto put = [&](const std::string& key, const std::string& text) {
    WriteTextFile(FDir / "put.txt", text);
    UploadFileToObject(resolved, FDir / "put.txt", key);
  };
  put("bs/back\\slash.txt", "listed");
  put("bs/back/slash.txt", "twin");
  put("solo/only\\here.txt", "solo");
  const auto listedFile = [](const std::string& folder, const std::string& name) {
    for (const TFileEntry& entry : ListS3Entries(folder))
      if (entry.Name == name) return entry.FullPath;
    return std::string();
  };

  EXPECT_EQ(Names(ListS3Entries("s3:/media/prefix/bs%2f")),
            (std::vector<std::string>{"D:..", "D:back", "F:back\\slash.txt"}));
  const std::string listed = listedFile("s3:/media/prefix/bs%2f", "back\\slash.txt");
  EXPECT_EQ(NormalizeS3Path(listed), listed);
  EXPECT_EQ(S3PathDisplayName(listed), "back\\slash.txt");
  EXPECT_EQ(ParentS3Path(listed), "s3:/media/prefix/bs%2f");
  ASSERT_TRUE(CopyS3PathToLocation(listed, FDir / "got.txt"));
  EXPECT_EQ(ReadTextFile(FDir / "got.txt"), "listed");

  std::string renamed;
  ASSERT_TRUE(RenameS3Path(listed, "renamed.txt", renamed));
  EXPECT_EQ(renamed, "s3:/media/file/bs%2frenamed.txt");
  EXPECT_EQ(GS3->Server().ListKeys("media", "bs/"), (std::vector<std::string>{"bs/back/slash.txt", "bs/renamed.txt"}));
  DownloadObjectToFile(resolved, "bs/back/slash.txt", FDir / "twin.txt");
  EXPECT_EQ(ReadTextFile(FDir / "twin.txt"), "twin");

  // With no "/" twin, a delete that took the key apart answered success and
  // left the listed object.
  ASSERT_TRUE(DeleteS3Path(listedFile("s3:/media/prefix/solo%2f", "only\\here.txt")));
  EXPECT_TRUE(GS3->Server().ListKeys("media", "solo/").empty());
}

// Keys are case-sensitive: "Case/" and "case/" are two folders, each opened
// and deleted on its own, and their paths are different places.
TEST_F(S3Locations, FoldersThatDifferInCaseStayApart) {
  TS3LocationResolved resolved;
  ASSERT_TRUE(ResolveS3Location("media", resolved));
  WriteTextFile(FDir / "x.txt", "x");
  UploadFileToObject(resolved, FDir / "x.txt", "ct/Case/a.txt");
  UploadFileToObject(resolved, FDir / "x.txt", "ct/case/b.txt");
  const TFileEntryArray listed = ListS3Entries("s3:/media/prefix/ct%2f");
  ASSERT_EQ(Names(listed), (std::vector<std::string>{"D:..", "D:Case", "D:case"}));
  EXPECT_EQ(Names(ListS3Entries(listed[1].FullPath)), (std::vector<std::string>{"D:..", "F:a.txt"}));
  EXPECT_EQ(Names(ListS3Entries(listed[2].FullPath)), (std::vector<std::string>{"D:..", "F:b.txt"}));
  EXPECT_FALSE(SameLocationPath(listed[1].FullPath, listed[2].FullPath));
  EXPECT_TRUE(SameLocationPath("S3:/MEDIA/Prefix/ct%2fCase%2f", listed[1].FullPath));
  ASSERT_TRUE(DeleteS3Path(listed[2].FullPath));
  EXPECT_EQ(GS3->Server().ListKeys("media", "ct/"), (std::vector<std::string>{"ct/Case/a.txt"}));
}

// Keys with "." and ".." segments are sent exactly as signed, so they can be
// written, read, renamed and deleted like any other key.
TEST_F(S3Locations, KeysWithDotSegmentsReachTheirOwnObjects) {
  TS3LocationResolved resolved;
  ASSERT_TRUE(ResolveS3Location("media", resolved));
  WriteTextFile(FDir / "keep.txt", "keep");
  const std::vector<std::string> keys = {"dots/x/../keep.txt", "dots/./here.txt", "../pwned.txt"};
  for (const std::string& key : keys) ASSERT_EQ(ErrorOf([&] { UploadFileToObject(resolved, FDir / "keep.txt", key); }), "") << key;
  EXPECT_EQ(GS3->Server().Requests().back().Path, "/media/../pwned.txt");
  EXPECT_EQ(GS3->Server().ListKeys("media", "dots/"), (std::vector<std::string>{"dots/./here.txt", "dots/x/../keep.txt"}));

  EXPECT_EQ(ErrorOf([&] { DownloadObjectToFile(resolved, "dots/x/../keep.txt", FDir / "back.txt"); }), "");
  EXPECT_EQ(ReadTextFile(FDir / "back.txt"), "keep");
  std::string renamed;
  EXPECT_EQ(ErrorOf([&] { RenameS3Path("s3:/media/file/dots%2f.%2fhere.txt", "there.txt", renamed); }), "");
  EXPECT_EQ(renamed, "s3:/media/file/dots%2f.%2fthere.txt");
  EXPECT_EQ(ErrorOf([&] { DeleteS3Path("s3:/media/prefix/dots%2f"); }), "");
  EXPECT_TRUE(GS3->Server().ListKeys("media", "dots/").empty());
  EXPECT_EQ(ErrorOf([&] { DeleteObject(resolved, "../pwned.txt"); }), "");
  EXPECT_TRUE(GS3->Server().ListKeys("media", "../").empty());
}

// A store that matches a prefix in any letter case lists the case twin's
// objects with the folder's: a delete of the folder removes its own only.
TEST_F(S3Locations, AFolderDeleteLeavesKeysOutsideItsPrefix) {
  GS3->Server().PutObject("media", "twin/gone.txt", "gone");
  GS3->Server().PutObject("media", "Twin/keep.txt", "keep");
  GS3->Server().ForgeListing("twin/", {"Twin/keep.txt"});
  EXPECT_EQ(ErrorOf([] { DeleteS3Path("s3:/media/prefix/twin%2f"); }), "");
  GS3->Server().ForgeListing("", {});
  EXPECT_EQ(GS3->Server().ListKeys("media", "Twin/"), (std::vector<std::string>{"Twin/keep.txt"}));
  EXPECT_TRUE(GS3->Server().ListKeys("media", "twin/").empty());
}

// An object streams to its file: a download far larger than the bound raises
// the process's peak memory by less than it.
TEST_F(S3Locations, ALargeDownloadHoldsOnlyABlockInMemory) {
  TS3LocationResolved resolved;
  ASSERT_TRUE(ResolveS3Location("media", resolved));
  const std::int64_t size = 100LL * 1024 * 1024;
  {
    std::ofstream big(FDir / "big.bin", std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(block.size())) big << block;
  }
  ASSERT_EQ(ErrorOf([&] { UploadFileToObject(resolved, FDir / "big.bin", "large/big.bin"); }), "");
  QFile::remove(QString::fromStdString(FDir / "big.bin"));
  tarvon::test::ResetPeakResident();
  const long long before = tarvon::test::ResidentKiB("VmRSS:");
  ASSERT_EQ(ErrorOf([&] { DownloadObjectToFile(resolved, "large/big.bin", FDir / "back.bin"); }), "");
  EXPECT_EQ(QFileInfo(QString::fromStdString(FDir / "back.bin")).size(), size);
  const long long peak = tarvon::test::ResidentKiB("VmHWM:");
  EXPECT_LT(peak - before, 50 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// Hostile names, each beside the twin that a trimmed, globbed or
// separator-read form of it would name (a folder of blanks alone would name
// its parent): each is carried up, listed and carried down by its bytes and
// deleted alone; a name no key can hold is refused by name; no twin is
// touched.
TEST_F(S3Locations, HostileNamesAreCarriedByTheirBytesOrRefusedByName) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  // (The loopback store keeps an object in a file named by its key's last
  // segment and a suffix, so it holds no segment of 255 bytes; a real store does.)
  std::vector<THostileName> rows = HostileNames(230);
  rows.push_back({"line\nbreak", false, "line"});
  const std::string src = FDir / "src", expect = FDir / "expect", twins = FDir / "twins";
  const std::vector<std::string> onlyTwins = WriteHostileTree(rows, {twins, expect}, {src, expect});
  WriteTextFile(src + "/caf\xe9", "stays");
  ASSERT_TRUE(CopyPathToLocation(twins, "s3:/media/root/h"));

  EXPECT_EQ(ErrorOf([&] { CopyPathToLocation(src, "s3:/media/root/h"); }),
            "Could not copy \"" + SanitizeUtf8(src + "/caf\xe9") +
                "\": its name is not UTF-8 text, which an S3 object key must be, so it was left where it was.");
  ASSERT_TRUE(CopyS3PathToLocation("s3:/media/prefix/h%2f", FDir / "back"));
  EXPECT_EQ(LocalTreeListing(FDir / "back"), LocalTreeListing(expect));

  std::size_t leftOut = 0;
  const TFileEntryArray listed = ListS3Entries("s3:/media/prefix/h%2f", &leftOut);
  EXPECT_EQ(leftOut, 0u);
  TFileEntryArray entries;
  ASSERT_NO_FATAL_FAILURE(FindHostileEntries(listed, rows, entries));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].Name);
    if (!rows[i].Folder) {
      std::string temp;
      ASSERT_TRUE(DownloadS3PathToTemp(entries[i].FullPath, temp));
      EXPECT_EQ(ReadFileBytes(temp), "bytes of " + rows[i].Name);
    }
    EXPECT_EQ(ErrorOf([&] { DeleteS3Path(entries[i].FullPath); }), "");
  }
  ASSERT_TRUE(CopyS3PathToLocation("s3:/media/prefix/h%2f", FDir / "after"));
  EXPECT_EQ(LocalTreeListing(FDir / "after"), onlyTwins);
  EXPECT_EQ(ReadFileBytes(src + "/caf\xe9"), "stays");
}

// A download that merges into a local folder never writes through a local
// link that stands where a folder of the tree goes, or at the target folder
// itself: the link and what it leads to stay, the rest arrives, and the copy
// names the link in the local copy's words.
TEST_F(S3Locations, ADownloadNeverWritesThroughALocalLink) {
  WriteTextFile(FDir / "up/a.txt", "a");
  WriteTextFile(FDir / "up/sub/x.txt", "remote x");
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "up", "s3:/media/prefix/ll%2f"));
  WriteTextFile(FDir / "precious/x.txt", "keep");
  ForceDirectories(FDir / "back");
  ASSERT_EQ(::symlink("../precious", (FDir / "back/sub").c_str()), 0);
  EXPECT_EQ(ErrorOf([&] { CopyS3PathToLocation("s3:/media/prefix/ll%2fup%2f", FDir / "back"); }),
            "Cannot write into " + FDir / "back/sub" + ": it is a link, not a folder.");
  EXPECT_EQ(ReadFileBytes(FDir / "back/a.txt"), "a");
  // A link at the target folder itself, as a local copy says it.
  ASSERT_EQ(::symlink("precious", (FDir / "whole").c_str()), 0);
  EXPECT_EQ(ErrorOf([&] { CopyS3PathToLocation("s3:/media/prefix/ll%2fup%2f", FDir / "whole"); }),
            "Cannot write into " + FDir / "whole" + ": it is a link, not a folder.");
  EXPECT_EQ(LocalTreeListing(FDir / "precious"), (std::vector<std::string>{"x.txt=keep"}));
}
