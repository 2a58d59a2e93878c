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

// Listings come in pages of five keys, so every folder of more than five
// objects is read through continuation tokens.
TS3TestEnvironment* const GS3 = AddS3TestEnvironment(new TS3TestEnvironment({"media", "other"}, 5));

TS3LocationEntry Entry(const std::string& key, const std::string& bucket, const std::string& prefix = "") {
  const TS3TestServer& server = GS3->Server();
  return {key, "Media " + key, server.Endpoint(), bucket, server.Region(), server.AccessKey(), server.SecretKey(), prefix,
          true};
}

// Each case works in its own bucket folder, so cases need no cleaning.
class S3Locations : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(GS3->Running()) << "the S3 test server did not start";
    TTarvonAppSettings settings;
    settings.S3Locations = {Entry("media", "media"), Entry("other", "other"),
                            Entry("team", "media", "\\team\\\\docs")};
    ConfigureS3Locations(settings);
  }
  TTempDir FDir;
};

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
  for (const THostileName& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto entry = std::find_if(listed.begin(), listed.end(), [&](const TFileEntry& e) { return e.Name == row.Name; });
    ASSERT_NE(entry, listed.end());
    EXPECT_EQ(entry->Kind == TItemKind::ikFolder, row.Folder);
    if (!row.Folder) {
      std::string temp;
      ASSERT_TRUE(DownloadS3PathToTemp(entry->FullPath, temp));
      EXPECT_EQ(ReadFileBytes(temp), "bytes of " + row.Name);
    }
    EXPECT_EQ(ErrorOf([&] { DeleteS3Path(entry->FullPath); }), "");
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

// The look a task takes when it reads an object and again before it acts
// sees a second writer by size, time or ETag, a delete, and an object that
// took a free key.
TEST_F(S3Locations, TheLookAgainSeesASecondWriter) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  WriteTextFile(FDir / "v1", "12345");
  WriteTextFile(FDir / "v2", "54321");
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  UploadFileToObject(media, FDir / "v1", "look/a.txt");
  const TItemAsRead read = ReadItemAt(TLocation::Parse("s3:/media/file/look%2fa.txt"));
  EXPECT_EQ(read.Identity.Size, 5);
  EXPECT_FALSE(read.Identity.Tag.empty());
  EXPECT_NO_THROW(RequireAsRead(read));
  UploadFileToObject(media, FDir / "v2", "look/a.txt");  // same size, other bytes: another ETag
  EXPECT_EQ(ErrorOf([&] { RequireAsRead(read); }), "\"a.txt\" changed during the move; left where it was.");
  DeleteObject(media, "look/a.txt");
  EXPECT_THROW(RequireAsRead(read), EItemChanged);
  const TItemAsRead free = ReadItemAt(TLocation::Parse("s3:/media/file/look%2fb.txt"));
  EXPECT_FALSE(free.Identity.Exists());
  UploadFileToObject(media, FDir / "v1", "look/b.txt");
  EXPECT_THROW(RequireAsRead(free), EItemChanged);
  // What a pane lists (no ETag) is what the look sees: the pane's delete compares them.
  for (const TFileEntry& entry : ListS3Entries("s3:/media/prefix/look%2f"))
    if (entry.Name == "b.txt")
      EXPECT_TRUE(IdentityChange(ListedItemIdentity(false, false, entry.SizeBytes, entry.ModifiedAt),
                                 LookAtLocation(TLocation::Parse(entry.FullPath)))
                      .empty());
}

// A move from the store deletes only the objects still as they were read: one
// another writer replaced after the download (same size, other bytes), and
// one that appeared meanwhile, stay; the rest goes. Without a second writer
// the whole folder goes.
TEST_F(S3Locations, AMoveFromTheStoreLeavesWhatChangedAfterTheDownload) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  for (const char* name : {"mv/a.txt", "mv/keep.txt", "mv/sub/b.txt"}) WriteTextFile(FDir / ("up/" + std::string(name)), "12345");
  ASSERT_TRUE(CopyS3PathToLocation(FDir / "up/mv", "s3:/media/root"));
  const std::string folder = "s3:/media/prefix/mv%2f";
  const auto read = ReadS3Items(folder);
  ASSERT_TRUE(CopyS3PathToLocation(folder, FDir / "down"));
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "other", "54321");
  UploadFileToObject(media, FDir / "other", "mv/a.txt");
  UploadFileToObject(media, FDir / "other", "mv/sub/new.txt");
  const TS3Left left = DeleteS3PathAsRead(folder, read);
  EXPECT_EQ(left.Changed, 1u);
  EXPECT_EQ(left.FirstChanged, "mv/a.txt");
  EXPECT_EQ(left.NotRead, 1u);
  std::vector<std::string> stayed;
  for (const TS3ObjectInfo& object : ListObjectsFlat(media, "mv/")) stayed.push_back(object.LogicalKey);
  EXPECT_EQ(stayed, (std::vector<std::string>{"mv/a.txt", "mv/sub/new.txt"}));

  ASSERT_TRUE(MovePathToLocation("s3:/media/prefix/mv%2fsub%2f", FDir / "sub"));
  ASSERT_TRUE(MovePathToLocation("s3:/media/file/mv%2fa.txt", FDir / "a.txt"));
  EXPECT_TRUE(ListObjectsFlat(media, "mv/").empty());
  EXPECT_EQ(ReadFileBytes(FDir / "a.txt"), "54321");
  EXPECT_EQ(ReadFileBytes(FDir / "sub/new.txt"), "54321");
}

// A key that was free when the task was planned and is taken when the task
// writes is another writer's: never replaced (a look first, and a put on
// the condition that the key is free); a free key is written.
TEST_F(S3Locations, AnObjectThatAppearedAfterThePlanIsNeverReplaced) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "theirs", "theirs");
  UploadFileToObject(media, FDir / "theirs", "free/a.txt");
  WriteTextFile(FDir / "up/a.txt", "mine");
  WriteTextFile(FDir / "up/b.txt", "mine b");
  TCopyTargetRules wasFree;
  wasFree.Replace = false;
  for (const bool move : {false, true}) {
    const auto run = [&](const std::string& from, const std::string& to) {
      if (move) MovePathToLocation(TLocation::Parse(from), TLocation::Parse(to), nullptr, wasFree);
      else CopyPathToLocation(TLocation::Parse(from), TLocation::Parse(to), nullptr, wasFree);
    };
    EXPECT_EQ(ErrorOf([&] { run(FDir / "up/a.txt", "s3:/media/file/free%2fa.txt"); }),
              AppearedAfterQueuedText("free/a.txt"));
    EXPECT_TRUE(PathExists(FDir / "up/a.txt"));
  }
  std::string temp;
  ASSERT_TRUE(DownloadS3PathToTemp("s3:/media/file/free%2fa.txt", temp));
  EXPECT_EQ(ReadFileBytes(temp), "theirs");
  ASSERT_TRUE(CopyPathToLocation(TLocation::Parse(FDir / "up/b.txt"), TLocation::Parse("s3:/media/file/free%2fb.txt"),
                                 nullptr, wasFree));
  ASSERT_TRUE(DownloadS3PathToTemp("s3:/media/file/free%2fb.txt", temp));
  EXPECT_EQ(ReadFileBytes(temp), "mine b");
}

// A copy from the store while another program writes in the local target
// folder during the transfers: an item whose free target it took, or whose
// file the person chose to overwrite it changed, fails naming it and stays
// as that program left it; the other items arrive, and so do the other
// files of a folder (a link chosen to be overwritten is replaced itself).
TEST_F(S3Locations, ADownloadLeavesALocalFileWrittenDuringItsTransfer) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  constexpr int kSize = 128 * 1024;
  WriteTextFile(FDir / "body", std::string(kSize, 's'));
  WriteTextFile(FDir / "small", "small");
  // Only the held objects' transfers are large enough for the writer to wait on.
  for (const char* key : {"dl/held-mid-transfer-a.bin", "dl/held-mid-transfer-c.bin", "dl/held-mid-transfer-l.bin",
                          "dl/tree/held-mid-transfer-y.bin"})
    UploadFileToObject(media, FDir / "body", key);
  for (const char* key : {"dl/plain.txt", "dl/tree/x.txt"}) UploadFileToObject(media, FDir / "small", key);
  const std::string t = FDir / "t";
  WriteTextFile(t + "/c.bin", "mine");
  WriteTextFile(FDir / "elsewhere", "elsewhere");
  ASSERT_EQ(::symlink((FDir / "elsewhere").c_str(), (t + "/l").c_str()), 0);
  TTaskEntry task;
  task.Id = "task-s3";
  task.Kind = TTaskKind::tkCopy;
  task.ItemPaths = {"s3:/media/file/dl%2fheld-mid-transfer-a.bin", "s3:/media/file/dl%2fplain.txt",
                    "s3:/media/file/dl%2fheld-mid-transfer-c.bin", "s3:/media/file/dl%2fheld-mid-transfer-l.bin",
                    "s3:/media/prefix/dl%2ftree%2f"};
  task.TotalItems = 5;
  task.TargetPath = t;
  task.ResolvedTargetPaths = {t + "/a.bin", t + "/plain.txt", t + "/c.bin", t + "/l", t + "/tree"};
  task.ConflictChoices = {TConflictChoice::ccNoConflict, TConflictChoice::ccNoConflict, TConflictChoice::ccOverwrite,
                          TConflictChoice::ccOverwrite, TConflictChoice::ccNoConflict};
  task.OverwriteTargets = {{}, {}, LocalItemIdentity(t + "/c.bin"), LocalItemIdentity(t + "/l"), {}};
  const auto release = [] { GS3->Server().ReleaseHeldTransfer(); };
  const auto write = [](const std::string& at) { WriteTextFile(at, "another program's"); };
  const auto append = [](const std::string& at) { AppendToFile(at, ", and another program's"); };
  TSecondWriter writer({{t, t + "/a.bin", kSize / 2, write, nullptr, release},
                        {t, t + "/c.bin", kSize / 2, append, nullptr, release},
                        {t, t + "/l", kSize / 2, nullptr, nullptr, release},
                        {t + "/tree", t + "/tree/held-mid-transfer-y.bin", kSize / 2, write, nullptr, release}});
  TTaskProgressReport last;
  TTaskWorkerHooks hooks;
  hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
  TBackgroundTaskWorker(task, hooks).Execute();
  const std::vector<std::optional<TItemIdentity>> left = writer.Finish();
  for (const auto& step : left) ASSERT_TRUE(step) << "a transfer the second writer waited for never came";
  EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
  EXPECT_EQ(last.CompletedItems, 2);
  EXPECT_EQ(last.LastError, "3 of 5 items failed: \"held-mid-transfer-a.bin\": " + AppearedAfterQueuedText(t + "/a.bin") +
                                "; \"held-mid-transfer-c.bin\": " + EOverwriteTargetChanged(t + "/c.bin", "").what() +
                                "; \"tree\": " + AppearedAfterQueuedText(t + "/tree/held-mid-transfer-y.bin"));
  EXPECT_EQ(LocalItemIdentity(t + "/a.bin"), left[0]);
  EXPECT_EQ(LocalItemIdentity(t + "/c.bin"), left[1]);
  EXPECT_EQ(LocalItemIdentity(t + "/tree/held-mid-transfer-y.bin"), left[3]);
  std::vector<std::string> listing = LocalTreeListing(t);
  for (std::string& line : listing)
    if (EndsWith(line, "=" + std::string(kSize, 's'))) line = line.substr(0, line.find('=')) + "=(the object)";
  EXPECT_EQ(listing, (std::vector<std::string>{"a.bin=another program's", "c.bin=mine, and another program's",
                                               "l=(the object)", "plain.txt=small", "tree/",
                                               "tree/held-mid-transfer-y.bin=another program's", "tree/x.txt=small"}));
  EXPECT_EQ(LocalItemIdentity(t + "/l").Type, TItemIdentity::TType::File);
  EXPECT_EQ(ReadFileBytes(FDir / "elsewhere"), "elsewhere");
}

// A rename copies onto a key it looked at and found free only while the key
// is still free and the source still holds the ETag read: the store refuses
// a copy onto an object another writer put there, and one of a source
// rewritten since; neither is changed. Without a second writer the copy goes.
TEST_F(S3Locations, ARenamesCopyIsConditionalOnAFreeKeyAndTheSourceAsRead) {
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "ours", "12345");
  WriteTextFile(FDir / "theirs", "54321");
  UploadFileToObject(media, FDir / "ours", "cond/a.txt");
  UploadFileToObject(media, FDir / "theirs", "cond/taken.txt");
  std::string etag;
  for (const TS3ObjectInfo& object : ListObjectsFlat(media, "cond/"))
    if (object.LogicalKey == "cond/a.txt") etag = object.ETag;
  ASSERT_FALSE(etag.empty());
  const struct {
    const char* Name;
    std::string Target, SourceETag;
    bool Copied;
  } rows[] = {
      {"onto a key another writer took", "cond/taken.txt", etag, false},
      {"of a source rewritten since", "cond/free.txt", "\"0123456789abcdef0123456789abcdef\"", false},
      {"onto a free key, source as read", "cond/free.txt", etag, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(CopyObjectToObject(media, "cond/a.txt", row.Target, true, row.SourceETag), row.Copied);
    std::vector<std::string> keys;
    for (const TS3ObjectInfo& object : ListObjectsFlat(media, "cond/")) keys.push_back(object.LogicalKey);
    EXPECT_EQ(keys, row.Copied ? (std::vector<std::string>{"cond/a.txt", "cond/free.txt", "cond/taken.txt"})
                               : (std::vector<std::string>{"cond/a.txt", "cond/taken.txt"}));
  }
  TTempDir down;
  DownloadObjectToFile(media, "cond/taken.txt", down / "taken");
  DownloadObjectToFile(media, "cond/free.txt", down / "free");
  EXPECT_EQ(ReadFileBytes(down / "taken"), "54321");
  EXPECT_EQ(ReadFileBytes(down / "free"), "12345");
}

// A pane's delete of a folder reads it when it begins (just after the person
// confirmed) and deletes only the objects still as read: one another writer
// rewrote (same size, other bytes) and one that appeared stay, named.
TEST_F(S3Locations, AFolderDeleteLeavesObjectsChangedOrAddedAfterItsRead) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  const std::shared_ptr<ILocationScheme> scheme = LocationSchemeFor(TLocationSchemeKind::lskS3);
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "ours", "12345");
  WriteTextFile(FDir / "theirs", "54321");
  for (const char* key : {"del/a.txt", "del/b.txt", "del/sub/c.txt", "gone/x.txt"}) UploadFileToObject(media, FDir / "ours", key);
  const auto read = scheme->ReadItems("s3:/media/prefix/del%2f");
  UploadFileToObject(media, FDir / "theirs", "del/a.txt");
  UploadFileToObject(media, FDir / "theirs", "del/sub/new.txt");
  EXPECT_EQ(ErrorOf([&] { scheme->DeleteAsRead("s3:/media/prefix/del%2f", read, "the delete"); }),
            "\"a.txt\" changed during the delete; left where it was.");
  std::vector<std::string> stayed;
  for (const TS3ObjectInfo& object : ListObjectsFlat(media, "del/")) stayed.push_back(object.LogicalKey);
  EXPECT_EQ(stayed, (std::vector<std::string>{"del/a.txt", "del/sub/new.txt"}));

  const auto quiet = scheme->ReadItems("s3:/media/prefix/gone%2f");
  UploadFileToObject(media, FDir / "theirs", "gone/late.txt");
  EXPECT_EQ(ErrorOf([&] { scheme->DeleteAsRead("s3:/media/prefix/gone%2f", quiet, "the delete"); }),
            "The delete of \"s3:/media/prefix/gone%2f\" left 1 object in the store, among them \"gone/late.txt\": it "
            "appeared there after it was read.");
  EXPECT_EQ(ListObjectsFlat(media, "gone/").size(), 1u);
}

// The pane's delete of several objects and a folder goes on past an object
// another writer changed since the pane listed it: that one stays, named
// with its reason, and the others go.
TEST_F(S3Locations, APaneDeleteOfSeveralItemsGoesOnPastOneThatFails) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "ours", "12345");
  WriteTextFile(FDir / "theirs", "written again");
  for (const char* key : {"sel/a.txt", "sel/b.txt", "sel/c.txt", "sel/sub/in.txt"}) UploadFileToObject(media, FDir / "ours", key);
  const std::vector<TPaneDeleteOperation::TRemoteItem> chosen =
      ChosenAsListed(TLocationSchemeKind::lskS3, ListS3Entries(BuildS3PrefixPath("media", "sel/")));
  ASSERT_EQ(chosen.size(), 4u);
  UploadFileToObject(media, FDir / "theirs", "sel/b.txt");
  TPaneDeleteOperation operation("Delete permanently", {}, chosen, true);
  while (!operation.Finished()) operation.RunStep();
  std::vector<std::string> stayed;
  for (const TS3ObjectInfo& object : ListObjectsFlat(media, "sel/")) stayed.push_back(object.LogicalKey);
  EXPECT_EQ(stayed, std::vector<std::string>{"sel/b.txt"});
  EXPECT_EQ(operation.Failure(), "Could not delete every selected item: 1 of 4 items failed: \"b.txt\": \"b.txt\" "
                                 "changed during the delete; left where it was.");
}

// Another writer rewrites an object in the instant after the last look of a
// move or of a pane's delete, just before its delete request: the delete is
// sent on the condition of the ETag read (If-Match), which the store honours
// by refusing it, so that writer's object stays and is named, and the rest
// goes. A move of a folder and of one object, a pane's delete of a folder
// and of one listed object.
TEST_F(S3Locations, AnObjectRewrittenRightAfterTheLastLookIsNotDeleted) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media;
  ASSERT_TRUE(ResolveS3Location("media", media));
  WriteTextFile(FDir / "ours", "12345");
  WriteTextFile(FDir / "theirs", "54321");
  const auto paneDelete = [](const std::string& path, std::optional<TItemIdentity> listed) {
    TPaneDeleteOperation operation("Delete permanently", {}, {{TLocationSchemeKind::lskS3, path, listed}}, true);
    operation.RunStep();
    EXPECT_TRUE(operation.Finished());
    return operation.Failure();
  };
  const auto listed = [](const std::string& folder, const std::string& name) {
    for (const TFileEntry& entry : ListS3Entries(folder))
      if (entry.Name == name) return ListedItemIdentity(false, false, entry.SizeBytes, entry.ModifiedAt);
    ADD_FAILURE() << name << " is not listed";
    return TItemIdentity{};
  };
  struct TRow {
    const char* Name;
    std::string Prefix;  // the row's folder in the bucket
    bool Folder;
    std::function<std::string(const std::string& path)> Act;
    const char* Failure;  // what the person is told
  };
  const std::vector<TRow> rows = {
      {"move of a folder", "mvf/", true,
       [&](const std::string& path) { return ErrorOf([&] { MovePathToLocation(path, FDir / "mvf"); }); },
       "\"a.txt\" changed during the move; left where it was."},
      {"move of an object", "mvo/", false,
       [&](const std::string& path) { return ErrorOf([&] { MovePathToLocation(path, FDir / "mvo.txt"); }); },
       "\"a.txt\" changed during the move; left where it was."},
      {"pane's delete of a folder", "pdf/", true, [&](const std::string& path) { return paneDelete(path, std::nullopt); },
       "Could not delete \"s3:/media/prefix/pdf%2f\": \"a.txt\" changed during the delete; left where it was."},
      {"pane's delete of an object", "pdo/", false,
       [&](const std::string& path) { return paneDelete(path, listed("s3:/media/prefix/pdo%2f", "a.txt")); },
       "Could not delete \"s3:/media/file/pdo%2fa.txt\": \"a.txt\" changed during the delete; left where it "
       "was."}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    for (const char* name : {"a.txt", "b.txt"}) UploadFileToObject(media, FDir / "ours", row.Prefix + name);
    const std::string path =
        row.Folder ? BuildS3PrefixPath("media", row.Prefix) : BuildS3FilePath("media", row.Prefix + "a.txt");
    RunOnceAfterTheLook([&] { UploadFileToObject(media, FDir / "theirs", row.Prefix + "a.txt"); });
    EXPECT_EQ(row.Act(path), row.Failure);
    RunOnceAfterTheLook(nullptr);
    // The writer acted at the delete itself, which the store refused.
    std::size_t refused = 0;
    for (const TS3TestServer::TRequest& request : GS3->Server().Requests())
      if (request.Method == "DELETE" && request.Path == "/media/" + row.Prefix + "a.txt" && request.Status == 412)
        ++refused;
    EXPECT_EQ(refused, 1u);
    std::vector<std::string> stayed;
    for (const TS3ObjectInfo& object : ListObjectsFlat(media, row.Prefix)) stayed.push_back(object.LogicalKey);
    const std::vector<std::string> expected =
        row.Folder ? std::vector<std::string>{row.Prefix + "a.txt"}
                   : std::vector<std::string>{row.Prefix + "a.txt", row.Prefix + "b.txt"};
    EXPECT_EQ(stayed, expected);
    std::string temp;
    ASSERT_TRUE(DownloadS3PathToTemp(BuildS3FilePath("media", row.Prefix + "a.txt"), temp));
    EXPECT_EQ(ReadFileBytes(temp), "54321");
  }
}

// The person chose to overwrite an object, and another writer rewrites it in
// the instant after the task's last look, just before the put: the put is
// sent on the condition of the ETag the question's look saw (or, in a folder
// merged into, the look just before it), which the store honours by
// refusing it. That writer's object stays, the item fails naming it, and the
// task goes on: its next item, to a free key, arrives. A move's source stays.
// Without the second writer every overwrite goes through.
TEST_F(S3Locations, AnOverwriteLeavesAnObjectRewrittenRightAfterTheLastLook) {
  RegisterLocationScheme(TLocationSchemeKind::lskS3, MakeS3LocationScheme());
  TS3LocationResolved media, other;
  ASSERT_TRUE(ResolveS3Location("media", media));
  ASSERT_TRUE(ResolveS3Location("other", other));
  WriteTextFile(FDir / "old", "12345");
  WriteTextFile(FDir / "theirs", "54321");
  WriteTextFile(FDir / "ours", "ours, from the other bucket");
  struct TRow {
    const char* Name;
    TTaskKind Kind;
    bool FromBucket;  // else from a local folder
    bool Folder;      // the item chosen to overwrite is a folder holding a.txt
  };
  const TRow rows[] = {
      {"upload", TTaskKind::tkCopy, false, false},
      {"copy from another bucket", TTaskKind::tkCopy, true, false},
      {"move from another bucket", TTaskKind::tkMove, true, false},
      {"sync", TTaskKind::tkSync, false, false},
      {"upload of a folder merged into", TTaskKind::tkCopy, false, true},
  };
  int counter = 0;
  for (const TRow& row : rows)
    for (const bool rewritten : {true, false}) {
      SCOPED_TRACE(std::string(row.Name) + (rewritten ? "" : ", without a second writer"));
      const std::string prefix = "ow" + std::to_string(++counter) + "/";
      const std::string chosenKey = prefix + (row.Folder ? "d/a.txt" : "a.txt");
      UploadFileToObject(media, FDir / "old", chosenKey);
      const std::string local = FDir / prefix;
      WriteTextFile(local + (row.Folder ? "d/a.txt" : "a.txt"), "ours, from the local disk");
      WriteTextFile(local + "b.txt", "b");
      if (row.FromBucket)
        for (const char* name : {"a.txt", "b.txt"}) UploadFileToObject(other, FDir / "ours", prefix + name);
      const std::string sourceFolder = row.FromBucket ? BuildS3PrefixPath("other", prefix) : local;
      const std::string target = BuildS3PrefixPath("media", prefix);
      TTaskEntry task;
      task.Id = "overwrite";
      task.Kind = row.Kind;
      task.TargetPath = target;
      if (row.Kind == TTaskKind::tkSync) {
        // The preview's commit is the answer: "Overwrite changed file".
        const TSyncPreviewItemArray items = TDirectorySyncComparer(TTarvonDirectorySyncOptions{}).Collect(local, target);
        ASSERT_EQ(items.size(), 2u);
        ASSERT_EQ(items[0].ActionText, kSyncOverwriteChangedFile);
        for (const TSyncPreviewItem& item : items) {
          task.ItemPaths.push_back(item.SourcePath);
          task.ResolvedTargetPaths.push_back(item.TargetPath);
          task.SyncTargetChecks.push_back(item.TargetCheck);
        }
      } else {
        TFileEntryArray sources;
        for (const TFileEntry& entry : ListDirectoryEntries(sourceFolder))
          if (entry.Name != "..") sources.push_back(entry);
        ASSERT_EQ(sources.size(), 2u);
        TPanePrompter prompter;
        prompter.Conflict = TConflictResolution::crOverwrite;
        const TFileOperationPlan plan = PlanCopyOrMove(row.Kind == TTaskKind::tkMove, sources, target, prompter, {});
        ASSERT_EQ(plan.ConflictChoices, (TConflictChoiceArray{TConflictChoice::ccOverwrite, TConflictChoice::ccNoConflict}));
        EXPECT_TRUE(row.Folder || !plan.OverwriteTargets.at(0).Tag.empty()) << "the question's look saw the ETag";
        task.ItemPaths = plan.Items;
        task.ResolvedTargetPaths = plan.ResolvedTargetPaths;
        task.ConflictChoices = plan.ConflictChoices;
        task.OverwriteTargets = plan.OverwriteTargets;
      }
      task.SourcePath = task.ItemPaths.at(0);
      task.TotalItems = static_cast<std::int32_t>(task.ItemPaths.size());
      if (rewritten) RunOnceAfterTheLook([&] { UploadFileToObject(media, FDir / "theirs", chosenKey); });
      TTaskProgressReport last;
      TTaskWorkerHooks hooks;
      hooks.Report = [&](const TTaskProgressReport& report) { last = report; };
      TBackgroundTaskWorker(task, hooks).Execute();
      RunOnceAfterTheLook(nullptr);
      std::size_t refused = 0;
      for (const TS3TestServer::TRequest& request : GS3->Server().Requests())
        if (request.Method == "PUT" && request.Path == "/media/" + chosenKey && request.Status == 412) ++refused;
      const std::string ours = row.FromBucket ? "ours, from the other bucket" : "ours, from the local disk";
      TTempDir down;
      DownloadObjectToFile(media, chosenKey, down / "chosen");
      DownloadObjectToFile(media, prefix + "b.txt", down / "b");
      EXPECT_EQ(ReadFileBytes(down / "b"), row.FromBucket ? ours : "b") << "the task went on to its next item";
      if (!rewritten) {
        EXPECT_EQ(last.Status, TTaskStatus::tsCompleted) << last.LastError;
        EXPECT_EQ(ReadFileBytes(down / "chosen"), ours);
        EXPECT_EQ(refused, 0u);
        continue;
      }
      EXPECT_EQ(last.Status, TTaskStatus::tsFailed);
      EXPECT_NE(last.LastError.find(EOverwriteTargetChanged(chosenKey, "").what()), std::string::npos) << last.LastError;
      EXPECT_EQ(ReadFileBytes(down / "chosen"), "54321");
      EXPECT_EQ(refused, 1u) << "the writer acted at the put itself, which the store refused";
      if (row.FromBucket) {
        EXPECT_EQ(ListObjectsFlat(other, prefix).size(), row.Kind == TTaskKind::tkMove ? 1u : 2u)
            << "a move's source stays where its copy was refused";
      }
    }
}
