/*
 * Runs the Google Drive sign-in from end to end against a fake Google service on this machine,
 * with curl standing in for the browser. ExecuteGoogleDriveConnect opens the consent address
 * through a hook; the redirect leads back to a local listener, and the code it brings is exchanged
 * for tokens. The cases then compare the caller's settings, the module's own settings, the current
 * account and the page shown. Hooks, browser globals, service and module settings are shared by
 * all cases, so SetUp puts them back to a known state before each one. The last case drives the
 * same steps through the settings dialog.
 */
#include "tarvon3/dialogs/SettingsDialog.h"
#include "tarvon3/remote/TarvonGoogleDrive.h"
#include "tarvon3/remote/TarvonGoogleDriveSignIn.h"
#include "tarvon3/tests/TestApplication.h"
#include "tarvon3/workspace/AppSettingsStore.h"
#include "tarvon3/workspace/TarvonWorkspaceStorage.h"
#include "base/Json.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/FakeGoogleService.h"
#include "base/testsupport/TestSupport.h"

#include <QListWidget>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarvon;
using namespace tarvon::t3;
using test::TFakeGoogleService;

namespace {

// What a fetch brought back. Status 0 means there was no answer at all, which the listener case
// relies on to show that nothing listens.
struct TPage {
  int Status = 0;
  std::string Body;
};

// GET with curl, following redirects as a browser does; the status of the
// last answer and its body.
TPage Fetch(const std::string& url) {
  // The -w option prints a newline and the status after the body, so the last newline separates
  // the two: "hi\n200" gives body "hi" and status 200, even if the body has newlines of its own.
  // Without -f, curl exits with 0 on a 404, so such answers keep their status and body.
  const TProcessResult run = RunProcess(FindExecutableOnPath("curl"),
                                        {"-sS", "-L", "--max-redirs", "3", "--max-time", "20", "-w", "\n%{http_code}", url});
  const std::size_t cut = run.StdOut.rfind('\n');
  if (run.ExitCode != 0 || cut == std::string::npos) return {};
  return {std::atoi(run.StdOut.c_str() + cut + 1), run.StdOut.substr(0, cut)};
}

// The browser of the sign-in: what it last showed, and a change it makes to
// the consent address before opening it (a person tampering, a stale tab).
TPage GBrowserPage;
// Empty means the address is opened unchanged. A case that sets it affects later sign-ins until
// SetUp clears it.
std::function<std::string(std::string)> GBrowserRewrite;

// Fetch returns once the redirects have been followed, so the listener has to answer while this
// hook is still running. The page is kept for the cases to inspect, and false reports that no
// answer came.
bool OpenLikeABrowser(const std::string& url) {
  GBrowserPage = Fetch(GBrowserRewrite ? GBrowserRewrite(url) : url);
  return GBrowserPage.Status != 0;
}

// Finds the first query field of this name and decodes its value; a missing field gives an empty
// string. The equals sign is part of the comparison, so "state" does not match a field such as
// "state2".
std::string QueryOf(const std::string& url, const std::string& name) {
  for (const std::string& pair : Split(url.substr(url.find('?') + 1), '&'))
    if (StartsWith(pair, name + "=")) return PercentDecode(pair.substr(name.size() + 1));
  return "";
}

// Gives each case an empty service, the curl browser and module settings without accounts. The
// refusal case also calls SetUp itself between its rows, so it must stay repeatable within one
// test.
class GoogleDriveSignInTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestApplication();
    FService.Reset();
    GoogleDriveSignInHooks().OpenBrowser = OpenLikeABrowser;
    // Bounds the wait for the redirect, so a sign-in that gets stuck ends with an error and does
    // not block the run.
    GoogleDriveSignInHooks().TimeoutMs = tarvon::test::kHungAfterMs;
    GBrowserRewrite = nullptr;
    GBrowserPage = {};
    ConfigureGoogleDrive(TTarvonAppSettings());
    SetCurrentGoogleDriveAccountKey("");
  }

  TTarvonAppSettings Settings() const {
    TTarvonAppSettings settings;
    // The spaces are deliberate: the consent request must carry the trimmed id, while the settings
    // keep the text as entered.
    settings.GoogleDriveClientId = " test-client ";
    settings.GoogleDriveClientSecret = "test-secret";
    // All four addresses lead to the fake service, so consent, token exchange, user info and Drive
    // calls stay on this machine.
    settings.GoogleAuthBaseUrl = settings.GoogleTokenBaseUrl = settings.GoogleUserInfoBaseUrl =
        settings.GoogleDriveApiBaseUrl = FService.BaseUrl();
    return settings;
  }

  TFakeGoogleService& FService = TFakeGoogleService::Shared();
  test::TTempDir FDir;
  // Must be declared after FDir: members are initialized in declaration order, and this
  // initializer reads the folder's path. It points the stored settings into the temporary folder,
  // away from the person's own.
  test::TScopedEnvironment FEnvironment{{{"LOCALAPPDATA", FDir / "data"}, {"TARVON_WORKSPACE_DIR", FDir / "ws"}}};
};

}  // namespace

TEST_F(GoogleDriveSignInTest, ConnectAddsTheAccountAndAgainUpdatesIt) {
  TTarvonAppSettings settings = Settings();
  std::string error;
  ASSERT_TRUE(ExecuteGoogleDriveConnect(settings, error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_NE(GBrowserPage.Body.find("Tarvon Google Drive connection complete."), std::string::npos);
  ASSERT_EQ(GoogleDriveAccountCount(settings), 1);
  // A copy, because the second sign-in changes this entry in place and its old refresh token is
  // compared afterwards.
  const TGoogleDriveAccountEntry first = settings.GoogleDriveAccounts[0];
  EXPECT_EQ(first.AccountKey, "personexample.com");
  EXPECT_EQ(first.AccountEmail, "person@example.com");
  EXPECT_FALSE(first.RefreshToken.empty());
  EXPECT_EQ(settings.GoogleDriveRefreshToken, first.RefreshToken);
  EXPECT_EQ(settings.GoogleDriveAccountEmail, "person@example.com");
  EXPECT_EQ(GoogleDriveStatusText(settings), "Connected as person@example.com.");
  EXPECT_EQ(CurrentGoogleDriveAccountKey(), "personexample.com");
  // The caller's settings and the module's own copy must agree after a connect, or listings would
  // use other accounts than the caller shows.
  EXPECT_EQ(GoogleDriveSettings(), settings);

  // What the consent page was asked, and the code exchange with its proof.
  const std::vector<Json> asked = FService.AuthorizeRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(JsonText(asked[0], "client_id"), "test-client");
  EXPECT_EQ(JsonText(asked[0], "scope"), "https://www.googleapis.com/auth/drive openid email profile");
  EXPECT_EQ(JsonText(asked[0], "access_type"), "offline");
  EXPECT_EQ(JsonText(asked[0], "prompt"), "consent");
  EXPECT_EQ(JsonText(asked[0], "code_challenge_method"), "S256");
  EXPECT_TRUE(StartsWith(JsonText(asked[0], "redirect_uri"), "http://127.0.0.1:"));
  EXPECT_GE(JsonText(asked[0], "state").size(), 32u);

  // The account opens with the token the sign-in left in the cache.
  FService.AddFile("root", "hello.txt", "hi");
  // Drops the sign-in's own token exchange from the log; otherwise the check below for "/token"
  // would find it.
  FService.ClearRequests();
  const TFileEntryArray entries = ListGoogleDriveEntries(GoogleDriveAccountRootPath(settings, 0));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "hello.txt");
  for (const auto& request : FService.Requests()) EXPECT_NE(request.Path, "/token");

  // The same person again: one account, its key kept, a new refresh token.
  std::string second;
  ASSERT_TRUE(ExecuteGoogleDriveConnect(settings, second)) << second;
  ASSERT_EQ(GoogleDriveAccountCount(settings), 1);
  // Treated as a new account, the same address would have been given personexample.com-2, since
  // the key is already taken.
  EXPECT_EQ(settings.GoogleDriveAccounts[0].AccountKey, "personexample.com");
  EXPECT_NE(settings.GoogleDriveAccounts[0].RefreshToken, first.RefreshToken);
  // The state must be fresh for each sign-in, so that an answer meant for an earlier one does not
  // fit a later one.
  EXPECT_NE(JsonText(FService.AuthorizeRequests()[1], "state"), JsonText(asked[0], "state"));

  // Another person comes second; the refresh tokens are stored protected.
  FService.Set({{"signInEmail", "Other.One@Example.com"}});
  ASSERT_TRUE(ExecuteGoogleDriveConnect(settings, second)) << second;
  ASSERT_EQ(GoogleDriveAccountCount(settings), 2);
  EXPECT_EQ(settings.GoogleDriveAccounts[1].AccountKey, "other.oneexample.com");
  EXPECT_EQ(GoogleDriveStatusText(settings), "Connected accounts: 2");
  TAppSettingsStore().Save(settings);
  const std::string stored = test::ReadTextFile(TTarvonWorkspaceStorage::StorageFileName());
  // Looks for each token anywhere in the raw file, not just in its own field, so a plain copy in
  // the single-account field would be noticed too.
  for (const auto& account : settings.GoogleDriveAccounts) EXPECT_EQ(stored.find(account.RefreshToken), std::string::npos);
  const Json accounts = ParseJson(stored)["appSettings"]["googleDriveAccounts"];
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_TRUE(StartsWith(JsonText(accounts[1], "refreshToken"), kProtectedSecretPrefix));
  // Loading has to undo the protection: the accounts must come back equal to those in memory.
  EXPECT_EQ(TTarvonWorkspaceStorage::LoadAppSettings().GoogleDriveAccounts, settings.GoogleDriveAccounts);
}

TEST_F(GoogleDriveSignInTest, RefusalsEndTheSignInAndChangeNothing) {
  const TTarvonAppSettings before = Settings();
  // Arrange spoils one thing about an otherwise working sign-in; Message is the exact error
  // expected, and an empty Page means that no page is checked. In the last row the page reports
  // completion although the sign-in fails: the redirect did bring a code, and it is the exchange
  // that is refused.
  struct TRow {
    const char* Case;
    std::function<void(TTarvonAppSettings&)> Arrange;
    std::string Message, Page;
  } rows[] = {
      {"no client", [](TTarvonAppSettings& s) { s.GoogleDriveClientSecret = " "; },
       "Enter the Google OAuth desktop client id and client secret first.", ""},
      {"consent refused",
       [this](TTarvonAppSettings&) { FService.Set({{"authorizeError", "access_denied"}}); }, "access_denied",
       "Tarvon Google Drive connection failed.</h2><p>access_denied</p>"},
      {"state changed on the way",
       [](TTarvonAppSettings&) {
         // Replaces the state in its encoded form, because that is how it stands in the address.
         GBrowserRewrite = [](std::string url) {
           return ReplaceAll(url, "state=" + UrlEncode(QueryOf(url, "state")), "state=forged");
         };
       },
       "The Google Drive authorization state did not match the request.",
       "<p>The Google Drive authorization state did not match the request.</p>"},
      {"no browser", [](TTarvonAppSettings&) { GoogleDriveSignInHooks().OpenBrowser = [](const std::string&) { return false; }; },
       "Could not open the browser for Google Drive authorization.", ""},
      {"browser never comes back",
       [](TTarvonAppSettings&) {
         GoogleDriveSignInHooks().OpenBrowser = [](const std::string&) { return true; };
         // Short, because this row really waits for the timeout to run out.
         GoogleDriveSignInHooks().TimeoutMs = 300;
       },
       "Timed out waiting for Google Drive authorization.", ""},
      {"wrong secret at the exchange", [](TTarvonAppSettings& s) { s.GoogleDriveClientSecret = "other"; },
       "Google Drive did not return a refresh token. Make sure you are using a desktop OAuth client and consented "
       "to offline access.",
       "Tarvon Google Drive connection complete."},
  };
  for (const TRow& row : rows) {
    // Undoes what the previous row arranged; otherwise the refused consent, a rewritten address or
    // a replaced browser hook would carry over into the next row.
    SetUp();
    TTarvonAppSettings settings = before;
    row.Arrange(settings);
    // Taken after Arrange, which may itself change the settings: the comparison is about what the
    // sign-in does to them.
    const TTarvonAppSettings arranged = settings;
    std::string error;
    EXPECT_FALSE(ExecuteGoogleDriveConnect(settings, error)) << row.Case;
    EXPECT_EQ(error, row.Message) << row.Case;
    EXPECT_EQ(settings, arranged) << row.Case;
    // SetUp left the module without accounts, so anything other than 0 would mean that the refused
    // sign-in was adopted there.
    EXPECT_EQ(GoogleDriveAccountCount(GoogleDriveSettings()), 0) << row.Case;
    if (!row.Page.empty()) {
      EXPECT_NE(GBrowserPage.Body.find(row.Page), std::string::npos) << row.Case << GBrowserPage.Body;
    }
  }

  // A state that differs only in letter case is the same state.
  SetUp();
  GBrowserRewrite = [](std::string url) {
    const std::string state = QueryOf(url, "state");
    return ReplaceAll(url, "state=" + UrlEncode(state), "state=" + UrlEncode(ToUpperAscii(state)));
  };
  TTarvonAppSettings settings = before;
  std::string error;
  EXPECT_TRUE(ExecuteGoogleDriveConnect(settings, error)) << error;
}

TEST_F(GoogleDriveSignInTest, TheListenerAnswersOnlyTheRedirectAndEscapesItsText) {
  // The first free port of the range, and the next one while that is taken.
  TGoogleDriveOAuthState first, second;
  std::string firstUri, secondUri;
  ASSERT_TRUE(first.Start(firstUri));
  ASSERT_TRUE(second.Start(secondUri));
  EXPECT_EQ(firstUri, "http://127.0.0.1:" + std::to_string(first.Port()) + "/");
  // The exact port is not expected, since another program may hold the first one. Both listeners
  // must lie within 53682 to 53692, and the second above the first, which is still listening.
  EXPECT_GE(first.Port(), 53682);
  EXPECT_GT(second.Port(), first.Port());
  EXPECT_LE(second.Port(), 53692);
  second.Stop();

  first.SetState("s1");
  // Another path is refused even with the right state, and it must not complete the sign-in:
  // browsers ask for an icon on their own.
  EXPECT_EQ(Fetch(firstUri + "favicon.ico?code=stolen&state=s1").Status, 404);
  EXPECT_FALSE(first.Completed());
  // The error arrives percent-encoded and the state in capitals, which still matches s1. The page
  // must show the decoded text as HTML entities, so that the browser does not run it as a script.
  const TPage page = Fetch(firstUri + "?error=%3Cscript%3Ealert(1)%3C/script%3E&state=S1");
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"), std::string::npos) << page.Body;
  EXPECT_EQ(page.Body.find("<script>"), std::string::npos);
  ASSERT_TRUE(first.Completed());
  // A later request does not overwrite what the redirect brought.
  Fetch(firstUri + "?code=late&state=s1");
  first.Stop();
  // Escaping belongs to the page alone; the caller gets the text as it was sent. The empty code
  // below shows that the later request with "code=late" was not taken over.
  EXPECT_EQ(first.ErrorText(), "<script>alert(1)</script>");
  EXPECT_EQ(first.Code(), "");
  EXPECT_EQ(Fetch(firstUri).Status, 0);  // nothing listens any more

  // Only loopback: the listener is not reachable on another address of this machine.
  ASSERT_TRUE(second.Start(secondUri));
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(static_cast<std::uint16_t>(second.Port()));
  other.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2: a loopback address we did not bind
  EXPECT_NE(::connect(probe, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  ::close(probe);
}

TEST_F(GoogleDriveSignInTest, DisconnectRemovesOneOrAll) {
  TTarvonAppSettings settings = Settings();
  std::string error;
  ASSERT_TRUE(ExecuteGoogleDriveConnect(settings, error)) << error;
  FService.Set({{"signInEmail", "second@example.com"}});
  ASSERT_TRUE(ExecuteGoogleDriveConnect(settings, error)) << error;
  // A copy to compare with once the other account has been removed from the list.
  const TGoogleDriveAccountEntry kept = settings.GoogleDriveAccounts[0];
  // The account connected last becomes the current one, so the removal below hits the current
  // account and has to choose another.
  EXPECT_EQ(CurrentGoogleDriveAccountKey(), "secondexample.com");

  // An unknown key must change neither the list nor the current account.
  DisconnectGoogleDrive(settings, "nobody");
  EXPECT_EQ(GoogleDriveAccountCount(settings), 2);
  EXPECT_EQ(CurrentGoogleDriveAccountKey(), "secondexample.com");
  // The current account goes: the remaining one takes its place.
  DisconnectGoogleDrive(settings, "SECONDEXAMPLE.COM");
  ASSERT_EQ(GoogleDriveAccountCount(settings), 1);
  EXPECT_EQ(settings.GoogleDriveAccounts[0], kept);
  EXPECT_EQ(settings.GoogleDriveRefreshToken, kept.RefreshToken);
  EXPECT_EQ(settings.GoogleDriveAccountEmail, "person@example.com");
  EXPECT_EQ(CurrentGoogleDriveAccountKey(), "personexample.com");
  EXPECT_EQ(GoogleDriveSettings(), settings);

  // An empty key disconnects every account; the single-account fields and the current key are
  // emptied with the list.
  DisconnectGoogleDrive(settings, "");
  EXPECT_EQ(GoogleDriveAccountCount(settings), 0);
  EXPECT_EQ(settings.GoogleDriveRefreshToken, "");
  EXPECT_EQ(settings.GoogleDriveAccountEmail, "");
  EXPECT_EQ(CurrentGoogleDriveAccountKey(), "");
  EXPECT_EQ(GoogleDriveSettings(), settings);
}

TEST_F(GoogleDriveSignInTest, TheSettingsDialogConnectsAndDisconnects) {
  TSettingsDialogForm dialog(Settings(), "Google Drive");
  dialog.FGoogleDriveClientIdEdit->setText("wrong-client");
  // The click runs inside the callback because it ends in a message box, which would otherwise
  // wait for a person to answer it.
  auto box = AnswerNextMessageBox([&] { dialog.ConnectGoogleDriveClick(); });
  EXPECT_EQ(box.first, "Google Drive");
  EXPECT_EQ(box.second, "invalid_client");
  EXPECT_EQ(dialog.FGoogleDriveAccountsListBox->count(), 0);

  // The same dialog is used again: the id is read from the field at the click, so correcting the
  // text is enough for a second try.
  dialog.FGoogleDriveClientIdEdit->setText("test-client");
  box = AnswerNextMessageBox([&] { dialog.ConnectGoogleDriveClick(); });
  EXPECT_EQ(box.second, "Google Drive is now connected.");
  ASSERT_EQ(dialog.FGoogleDriveAccountsListBox->count(), 1);
  EXPECT_EQ(dialog.FGoogleDriveAccountsListBox->item(0)->text(), "person@example.com");
  EXPECT_EQ(dialog.FGoogleDriveStatusLabel->text(), "Connected as person@example.com.");
  // Saving returns the text of the field, not the id with spaces that the dialog was opened with.
  EXPECT_EQ(dialog.SaveSettings().GoogleDriveClientId, "test-client");

  // The disconnect click takes no key, so the account's row is made current first.
  dialog.FGoogleDriveAccountsListBox->setCurrentRow(0);
  dialog.DisconnectGoogleDriveClick();
  EXPECT_EQ(dialog.FGoogleDriveAccountsListBox->count(), 0);
  // The client id and secret survive the disconnect, so the status falls back to configured, not
  // to the request to enter them.
  EXPECT_EQ(dialog.FGoogleDriveStatusLabel->text(), "Configured but not connected yet.");
  // The module's settings have lost the account as well, without SaveSettings being called after
  // the disconnect.
  EXPECT_EQ(GoogleDriveAccountCount(GoogleDriveSettings()), 0);
}
