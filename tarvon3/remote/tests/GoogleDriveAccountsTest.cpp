/*
 * Checks the functions that read and edit the Google Drive account list held in a settings value:
 * status text, readiness, display names, root paths, key building and removal. The cases build
 * their settings through Accounts() and compare plain results, so they need no service or browser.
 * Removal edits the settings in place, which is why that case inspects both the list and the
 * single-account fields afterwards.
 */
#include "tarvon3/remote/TarvonGoogleDriveSignIn.h"

#include <gtest/gtest.h>

using namespace tarvon;
using namespace tarvon::t3;

namespace {

TTarvonAppSettings Accounts(std::vector<TGoogleDriveAccountEntry> accounts) {
  TTarvonAppSettings settings;
  settings.GoogleDriveClientId = "client";
  settings.GoogleDriveClientSecret = "secret";
  settings.GoogleDriveAccounts = std::move(accounts);
  return settings;
}

}  // namespace

TEST(GoogleDriveAccounts, StatusNamesAndRootPaths) {
  struct TRow {
    std::string ClientId, ClientSecret;
    std::vector<TGoogleDriveAccountEntry> Accounts;
    std::string Status;
  } rows[] = {
      {"", "secret", {}, "Enter a Google OAuth desktop client id and client secret."},
      {"client", "  ", {{"a", "a@x.org", "t"}}, "Enter a Google OAuth desktop client id and client secret."},
      {"client", "secret", {}, "Configured but not connected yet."},
      {"client", "secret", {{"ax.org", " a@x.org ", "t"}}, "Connected as a@x.org."},
      {"client", "secret", {{" item ", "", "t"}}, "Connected as item."},
      {"client", "secret", {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}}, "Connected accounts: 3"},
  };
  for (const TRow& row : rows) {
    TTarvonAppSettings settings = Accounts(row.Accounts);
    settings.GoogleDriveClientId = row.ClientId;
    settings.GoogleDriveClientSecret = row.ClientSecret;
    EXPECT_EQ(GoogleDriveStatusText(settings), row.Status);
    // Readiness is derived from the expected text: rfind at position 0 is a starts-with test, so
    // just the rows asking for credentials are not ready. No account is needed, as the third row
    // shows.
    EXPECT_EQ(IsGoogleDriveReady(settings), row.Status.rfind("Enter", 0) != 0);
  }

  const TTarvonAppSettings two = Accounts({{"ax.org", "a@x.org", "t1"}, {" item ", "", "t2"}});
  EXPECT_EQ(GoogleDriveAccountCount(two), 2);
  EXPECT_EQ(GoogleDriveAccountDisplayName(two, 0), "a@x.org");
  EXPECT_EQ(GoogleDriveAccountDisplayName(two, 1), "item");
  EXPECT_EQ(GoogleDriveAccountDisplayName(two, 5), "");
  EXPECT_EQ(GoogleDriveAccountDisplayName(two, -1), "");
  EXPECT_EQ(GoogleDriveAccountRootPath(two, 0), "gdrive:/ax.org/root");
  EXPECT_EQ(GoogleDriveAccountRootPath(two, 1), "gdrive:/item/root");
  // An index out of range gives the bare root here, but an empty string as the display name.
  EXPECT_EQ(GoogleDriveAccountRootPath(two, 5), "gdrive:/root");
}

TEST(GoogleDriveAccounts, KeysFromAddresses) {
  // ITEM and item-2 occupy the fallback names, compared without regard to case, so an address that
  // leaves no usable characters becomes item-3.
  const TTarvonAppSettings taken = Accounts({{"johnexample.com", "", ""}, {"ITEM", "", ""}, {"item-2", "", ""}});
  struct TRow {
    std::string Email, Key;
  } rows[] = {
      {"Jane.Doe@Example.com", "jane.doeexample.com"},
      {"john@example.com", "johnexample.com-2"},  // same slug as an existing account
      {"", "item-3"},
      {"@@", "item-3"},
      {"a b/c:d\\e+f@x", "a-b-c-d-efx"},
      {"--x--@y--", "x-y"},
  };
  for (const TRow& row : rows) EXPECT_EQ(BuildGoogleDriveAccountKey(row.Email, taken), row.Key) << row.Email;
}

TEST(GoogleDriveAccounts, RemovingKeepsTheSingleAccountFieldsOnTheFirst) {
  TTarvonAppSettings settings = Accounts({{"one", "one@x.org", "t1"}, {"two", "two@x.org", "t2"}});
  RemoveGoogleDriveAccount(settings, "nobody");
  EXPECT_EQ(GoogleDriveAccountCount(settings), 2);
  RemoveGoogleDriveAccount(settings, " ONE ");
  ASSERT_EQ(GoogleDriveAccountCount(settings), 1);
  EXPECT_EQ(settings.GoogleDriveAccounts[0].AccountKey, "two");
  // Accounts() leaves the single-account fields empty, so t2 must have been written by the
  // removal, from the entry that is now first.
  EXPECT_EQ(settings.GoogleDriveRefreshToken, "t2");
  EXPECT_EQ(settings.GoogleDriveAccountEmail, "two@x.org");

  settings = Accounts({{"one", "one@x.org", "t1"}, {"two", "two@x.org", "t2"}});
  // A blank key removes every account, whereas the unknown key above removed none.
  RemoveGoogleDriveAccount(settings, "  ");
  EXPECT_EQ(GoogleDriveAccountCount(settings), 0);
  EXPECT_EQ(settings.GoogleDriveRefreshToken, "");
  EXPECT_EQ(settings.GoogleDriveAccountEmail, "");
}
