/*
 * Checks the text side of S3 locations: how paths are normalized, parsed, climbed and named, and
 * how a location entry is validated before it is stored. The path functions take no settings
 * argument; they answer from whatever ConfigureS3Locations was last given, so each group of path
 * checks configures first. Validation instead gets the existing settings passed in and rewrites
 * the entry in place.
 */
#include "tarvon3/remote/TarvonS3Locations.h"
#include "base/Strings.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

TTarvonAppSettings OneLocation() {
  TTarvonAppSettings settings;
  TS3LocationEntry entry;
  entry.LocationKey = "media";
  entry.DisplayName = "Media";
  entry.Endpoint = "http://127.0.0.1:1";
  entry.Bucket = "media";
  settings.S3Locations.push_back(entry);
  return settings;
}

}  // namespace

TEST(S3Paths, NormalizeParentAndParse) {
  // With no location configured a bare "s3:" falls back to "s3:/root", which does not parse as a
  // location path; with one configured, both lead to that location's root.
  ConfigureS3Locations(TTarvonAppSettings());
  EXPECT_EQ(NormalizeS3Path("s3:"), "s3:/root");
  std::string key, logical;
  TS3PathKind kind;
  EXPECT_FALSE(ParseS3Path("s3:/root", key, kind, logical));

  ConfigureS3Locations(OneLocation());
  struct TRow {
    std::string Path, Normal, Parent;
  } rows[] = {
      {"  S3://media\\prefix\\photos%2f  ", "s3:/media/prefix/photos%2f", "s3:/media/root"},
      {"s3:", "s3:/media/root", "s3:/media/root"},
      {"s3:/root", "s3:/media/root", "s3:/media/root"},
      {"s3:/media/prefix/photos%2F2024%2f", "s3:/media/prefix/photos%2f2024%2f", "s3:/media/prefix/photos%2f"},
      {"s3:/media/file/a.txt", "s3:/media/file/a.txt", "s3:/media/root"},
      {"s3:/media/file/a%20b%2f%c3%bc.txt/extra", "s3:/media/file/a%20b%2f%c3%bc.txt", "s3:/media/prefix/a%20b%2f"},
      {"s3:/media", "s3:/media", "s3:/root"},
      {"s3:/media/folder/x", "s3:/media/folder/x", "s3:/root"},
      {"/local/path", "/local/path", "s3:/root"},
  };
  // Row four: "%2F" is lowered to "%2f", and the parent of key photos/2024/ is prefix photos/. Row
  // six drops "/extra", since the escaped key fills one segment. An unknown kind such as "folder"
  // stays as typed and its parent is "s3:/root".
  for (const TRow& row : rows) {
    EXPECT_EQ(NormalizeS3Path(row.Path), row.Normal) << row.Path;
    EXPECT_EQ(ParentS3Path(row.Path), row.Parent) << row.Path;
  }
  EXPECT_EQ(PercentEncode("a b/\xC3\xBC.txt", false), "a%20b%2f%c3%bc.txt");
  EXPECT_EQ(PercentDecode("a%20b%2F%c3%bc.txt"), "a b/\xC3\xBC.txt");
  EXPECT_EQ(S3PathDisplayName("s3:/media/root"), "Media");
  EXPECT_EQ(S3PathDisplayName("s3:/media/file/x%2fa%20b.txt"), "a b.txt");
  EXPECT_EQ(S3PathDisplayName("s3:/media/prefix/x%2fy%2f"), "y");
}

TEST(S3Paths, SizesKeysAndValidation) {
  struct TSize {
    std::int64_t Size;
    std::string Text;
  } sizes[] = {{-1, "--"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}};
  // A negative size means unknown and shows as "--"; 1023 stays in bytes, 1024 is the first to
  // become KB.
  for (const TSize& row : sizes) EXPECT_EQ(S3FileSizeText(row.Size), row.Text);
  EXPECT_EQ(SlugifyName("Team Backups / 2024", "location"), "team-backups-2024");
  // No character survives here, so the fallback is used.
  EXPECT_EQ(SlugifyName("\xC3\xBC!", "location"), "location");

  TTarvonAppSettings existing;
  struct TRow {
    std::string Endpoint, Bucket, Region, AccessKey, SecretKey, Message;
  } rows[] = {
      {"", "", "r", "a", "s", "Enter an endpoint URL."},
      {"h", "", "r", "a", "s", "Enter a bucket name."},
      {"h", "b", " ", "a", "s", "Enter a region."},
      {"h", "b", "r", "", "s", "Enter an access key."},
      {"h", "b", "r", "a", "  ", "Enter a secret key."},
  };
  // Checks run in field order and the first failure is told: row one lacks both endpoint and
  // bucket, yet only the endpoint is named. Blanks count as missing.
  for (const TRow& row : rows) {
    TS3LocationEntry entry{"", "", row.Endpoint, row.Bucket, row.Region, row.AccessKey, row.SecretKey, "", true};
    std::string message;
    EXPECT_FALSE(ValidateS3LocationEntry(entry, existing, message));
    EXPECT_EQ(message, row.Message);
  }
  TS3LocationEntry first{"", "Team Backups / 2024", "s3.test", "b", "r", "a", " secret ", "\\team\\\\docs", true};
  std::string message;
  ASSERT_TRUE(ValidateS3LocationEntry(first, existing, message));
  EXPECT_EQ(first.Endpoint, "https://s3.test");
  EXPECT_EQ(first.KeyPrefix, "team/docs/");
  // The secret keeps its outer spaces, as trimming would change the credential.
  EXPECT_EQ(first.SecretKey, " secret ");
  EXPECT_EQ(first.LocationKey, "team-backups-2024");
  // Validation does not add the entry itself; only once it is stored does the same name collide
  // and get "-2".
  existing.S3Locations.push_back(first);
  TS3LocationEntry second{"", "Team Backups / 2024", "http://s3.test", "b", "r", "a", "s", "", true};
  ASSERT_TRUE(ValidateS3LocationEntry(second, existing, message));
  EXPECT_EQ(second.Endpoint, "http://s3.test");
  EXPECT_EQ(second.LocationKey, "team-backups-2024-2");
  TS3LocationEntry unnamed{"", "", "h.test", "bk", "r", "a", "s", "", true};
  ASSERT_TRUE(ValidateS3LocationEntry(unnamed, existing, message));
  EXPECT_EQ(unnamed.DisplayName, "bk @ https://h.test");
  // The key comes from the generated name: " @ " and "://" each shrink to one hyphen, dots stay.
  EXPECT_EQ(unnamed.LocationKey, "bk-https-h.test");
  existing.S3Locations.push_back(second);
  EXPECT_EQ(S3LocationsStatusText(existing), "Configured locations: 2");
  EXPECT_EQ(S3LocationsStatusText(TTarvonAppSettings()), "No S3-compatible locations configured yet.");
}
