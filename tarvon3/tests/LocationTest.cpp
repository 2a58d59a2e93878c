#include "tarvon3/locations/Location.h"
#include "tarvon3/locations/LocationPaths.h"

#include "base/FileIo.h"
#include "base/testsupport/TestSupport.h"
#include "ZipTestArchives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvon::t3;

namespace {

struct TLocationRow {
  std::string Text;
  TLocationKind Kind;
  std::optional<TLocationSchemeKind> Scheme;
  // Local: the path; archive: the file and the inner path; remote: the
  // connection and the path below it; database: connection, database, table.
  std::vector<std::string> Parts;
};

std::vector<std::string> PartsOf(const TLocation& location) {
  switch (location.Kind()) {
    case TLocationKind::lkLocal: return {location.LocalPath()};
    case TLocationKind::lkArchive: return {location.ArchiveFile(), location.InnerPath()};
    case TLocationKind::lkRemote:
      if (location.IsDatabase()) return {location.Connection(), location.DatabaseName(), location.TableName()};
      return {location.Connection(), location.RemotePath()};
    default: return {};
  }
}

using enum TLocationKind;
constexpr auto kS3 = TLocationSchemeKind::lskS3;
constexpr auto kTransfer = TLocationSchemeKind::lskTransfer;
constexpr auto kDrive = TLocationSchemeKind::lskGoogleDrive;
constexpr auto kDb = TLocationSchemeKind::lskDatabase;

const std::vector<TLocationRow> kRows = {
    {"/home/a b/c.txt", lkLocal, {}, {"/home/a b/c.txt"}},
    {" /leading and trailing spaces ", lkLocal, {}, {" /leading and trailing spaces "}},
    {"relative/path", lkLocal, {}, {"relative/path"}},
    {"", lkLocal, {}, {""}},
    {"/x/back\\slash", lkLocal, {}, {"/x/back\\slash"}},
    {"/x/line\nbreak", lkLocal, {}, {"/x/line\nbreak"}},
    {"/x/\xff\xfe-not-utf8", lkLocal, {}, {"/x/\xff\xfe-not-utf8"}},
    {"/d/a.zip", lkLocal, {}, {"/d/a.zip"}},  // a ZIP file named without the marker stays a file
    {"/x/a.zip::ZIP::b", lkLocal, {}, {"/x/a.zip::ZIP::b"}},
    {"/d/a.zip::zip::b.txt", lkArchive, {}, {"/d/a.zip", "b.txt"}},
    {"/d/a.zip::zip::", lkArchive, {}, {"/d/a.zip", ""}},
    {"/d/a.zip::zip::dir\\sub/", lkArchive, {}, {"/d/a.zip", "dir/sub"}},
    {"/d/a b.zip::zip::x::zip::y", lkArchive, {}, {"/d/a b.zip", "x::zip::y"}},
    {"/d/line\nbreak.zip::zip::n\xe9w\nname", lkArchive, {}, {"/d/line\nbreak.zip", "n\xe9w\nname"}},
    {"::drives", lkDrives, {}, {}},
    {" ::DRIVES ", lkDrives, {}, {}},
    {"::search-results", lkSearchResults, {}, {}},
    {"::Search-Results\n", lkSearchResults, {}, {}},
    {"s3:/media/prefix/docs%2f", lkRemote, kS3, {"media", "prefix/docs%2f"}},
    {"S3:/root", lkRemote, kS3, {"", "root"}},
    {"ftp:/site/file/a\nb", lkRemote, kTransfer, {"site", "file/a\nb"}},
    {"sftp:/srv/dir/a\\b::zip::c\xff", lkRemote, kTransfer, {"srv", "dir/a\\b::zip::c\xff"}},
    {"gdrive:/acct/root/id1/id2", lkRemote, kDrive, {"acct", "root/id1/id2"}},
    {"gdrive:/file/abc", lkRemote, kDrive, {"", "file/abc"}},
    {"db:/root", lkRemote, kDb, {"", "", ""}},
    {"db:/pg/database/shop/table/items", lkRemote, kDb, {"pg", "shop", "items"}},
    {"DB:/pg/table/a%2Fb%0A", lkRemote, kDb, {"pg", "", "a/b\n"}},
};

// Every kind is read into its parts and printed back as exactly the text it
// came from, and the printed text parses to the same parts again.
TEST(LocationTest, ParsesEveryKindIntoItsPartsAndPrintsItBackExactly) {
  for (const TLocationRow& row : kRows) {
    SCOPED_TRACE(row.Text);
    const TLocation location = TLocation::Parse(row.Text);
    EXPECT_EQ(location.Kind(), row.Kind);
    EXPECT_EQ(location.Scheme(), row.Scheme);
    EXPECT_EQ(PartsOf(location), row.Parts);
    EXPECT_EQ(location.Text(), row.Text);
    const TLocation again = TLocation::Parse(location.Text());
    EXPECT_EQ(again.Kind(), location.Kind());
    EXPECT_EQ(PartsOf(again), PartsOf(location));
    EXPECT_EQ(location.HasArchiveMarker(), row.Text.find("::zip::") != std::string::npos);
  }
}

// An archive entry is named by its inner path and held by the folder above
// it; the archive's root is named after the archive and held by its folder.
TEST(LocationTest, ArchiveEntriesAreNamedAndHeldByTheirInnerPath) {
  struct TRow {
    std::string Text, Leaf, Parent, Child;
  };
  for (const TRow& row : std::vector<TRow>{
           {"/d/a.zip::zip::b.txt", "b.txt", "/d/a.zip::zip::", "/d/a.zip::zip::b.txt/n"},
           {"/d/a.zip::zip::", "a.zip", "/d", "/d/a.zip::zip::n"},
           {"/d/a.zip::zip::x::zip::y", "x::zip::y", "/d/a.zip::zip::", "/d/a.zip::zip::x::zip::y/n"},
           {"/d/sub", "sub", "/d", "/d/sub/n"},
       }) {
    SCOPED_TRACE(row.Text);
    const TLocation location = TLocation::Parse(row.Text);
    EXPECT_EQ(location.LeafName(), row.Leaf);
    EXPECT_EQ(location.Parent().Text(), row.Parent);
    EXPECT_EQ(location.Child("n"), row.Child);
  }
}

// A place is told to a person by what they know it as: an archive's by its
// file and inner path, never by its "::zip::" text.
TEST(LocationTest, APlaceIsToldAsAPersonKnowsIt) {
  for (const auto& [text, told] : std::vector<std::pair<std::string, std::string>>{
           {"/d/thesis.zip::zip::", "/d/thesis.zip"},
           {"/d/thesis.zip::zip::Docs/sub", "\"Docs/sub\" in /d/thesis.zip"},
           {"/d/plain folder", "/d/plain folder"},
       })
    EXPECT_EQ(TLocation::Parse(text).PlaceText(), told) << text;
}

// A path typed through a ZIP file as through a folder is the place inside
// the archive it means, where it was refused as no existing folder; any
// other text stays as typed.
TEST(LocationTest, APathTypedThroughAZipFileIsThePlaceInsideIt) {
  tarvon::test::TTempDir dir;
  const std::string zip = dir / "thesis.zip";
  ziptest::WriteUnixArchive(zip, {{"Docs/a.txt", "a", 0100644}});
  ASSERT_TRUE(tarvon::ForceDirectories(dir / "folder.zip/x"));
  for (const auto& [typed, meant] : std::vector<std::pair<std::string, std::string>>{
           {zip + "/Docs", zip + "::zip::Docs"},
           {zip + "/Docs/sub dir", zip + "::zip::Docs/sub dir"},
           {zip + "/", zip + "::zip::"},
           {zip, zip},
           {dir / "folder.zip/x", dir / "folder.zip/x"},
           {dir / "folder.zip/y", dir / "folder.zip/y"},
           {dir / "missing.zip/Docs", dir / "missing.zip/Docs"},
           {zip + "::zip::Docs", zip + "::zip::Docs"},
           {"sftp:/box/dir/a.zip/b", "sftp:/box/dir/a.zip/b"},
       })
    EXPECT_EQ(TypedPathThroughArchive(typed), meant) << typed;
}

}  // namespace
