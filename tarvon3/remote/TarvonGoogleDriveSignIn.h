#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tarvon3/workspace/TarvonAppSettings.h"

// Google accounts of the "gdrive:" locations: the account list of the
// settings record with its names, root paths and status line (pure functions
// of the record; any thread), and connecting an account with Google's OAuth
// flow for desktop clients through a loopback redirect. Tokens and the
// client secret never appear in a message, a log or a command line.
namespace tarvon::t3 {

// The trimmed client id and client secret are both set.
bool IsGoogleDriveReady(const TTarvonAppSettings& settings);
// The settings dialog's status line for the Google Drive section.
std::string GoogleDriveStatusText(const TTarvonAppSettings& settings);
int GoogleDriveAccountCount(const TTarvonAppSettings& settings);
// The trimmed e-mail of the account at index, else its trimmed key; "" for
// an index outside the list.
std::string GoogleDriveAccountDisplayName(const TTarvonAppSettings& settings, int index);
// "gdrive:/<key>/root" of the account at index; "gdrive:/root" for an index
// outside the list.
std::string GoogleDriveAccountRootPath(const TTarvonAppSettings& settings, int index);

// The key a new account with that e-mail gets: the lower-cased address
// without "@" reduced to path-safe characters ("item" when nothing is left),
// followed by "-2", "-3", ... when an account of settings already has it.
std::string BuildGoogleDriveAccountKey(const std::string& email, const TTarvonAppSettings& settings);

// Removes the first account whose key matches (trimmed, any letter case), or
// every account for a blank key; a key that matches none removes nothing.
// The single-account fields then follow the first remaining account, or
// become empty.
void RemoveGoogleDriveAccount(TTarvonAppSettings& settings, const std::string& accountKey);

// The loopback end of one sign-in: a small HTTP listener on 127.0.0.1 that
// receives the browser's redirect. It serves on a thread of its own, so the
// sign-in may wait on the main thread while the browser (or anything that
// stands in for it) talks to it. Only a GET of "/" counts; any other path is
// answered 404 and changes nothing, and once a redirect has been recorded
// later ones are answered but ignored. Code, ErrorText and Completed are
// written by the listener thread; read them after Stop (or once Completed).
class TGoogleDriveOAuthState {
public:
  struct TAnswer {
    int Status = 200;
    std::string Body;  // an HTML page
  };

  TGoogleDriveOAuthState() = default;
  ~TGoogleDriveOAuthState() { Stop(); }
  TGoogleDriveOAuthState(const TGoogleDriveOAuthState&) = delete;
  TGoogleDriveOAuthState& operator=(const TGoogleDriveOAuthState&) = delete;

  // Stops a running listener, then listens on the first free port of 53682 to
  // 53692; redirectUri becomes "http://127.0.0.1:<port>/". False, with an
  // empty redirectUri, when no port can be opened.
  bool Start(std::string& redirectUri);
  // Stops and joins the listener; may be called twice.
  void Stop();
  // One request of the listener: method and request target ("/?code=...").
  // Records the first redirect to "/" and gives the page to answer with; the
  // error text is HTML-escaped in it.
  TAnswer HandleRequest(const std::string& method, const std::string& target);

  // The value the redirect's "state" must match (ignoring letter case).
  void SetState(const std::string& state) { FState = state; }
  const std::string& State() const { return FState; }
  int Port() const { return FPort; }
  std::string Code() const;
  // The redirect's "error", or the state-mismatch message.
  std::string ErrorText() const;
  bool Completed() const { return FCompleted.load(); }

private:
  void Serve();

  int FListenFd = -1;
  int FWakePipe[2] = {-1, -1};
  int FPort = 0;
  std::thread FServer;
  mutable std::mutex FMutex;
  std::string FCode, FError, FState;
  std::atomic<bool> FCompleted{false};
};

// What a sign-in does outside this process, replaceable by tests.
struct TGoogleDriveSignInHooks {
  // Shows the consent page in the user's browser; false (or an exception)
  // when no browser could be started. The desktop's opener unless replaced.
  std::function<bool(const std::string& url)> OpenBrowser;
  // How long the sign-in waits for the redirect.
  int TimeoutMs = 180000;
};
TGoogleDriveSignInHooks& GoogleDriveSignInHooks();

// Signs a Google account in with the OAuth desktop client of settings: the
// consent page in the browser, the redirect to the loopback listener, the
// code exchanged for tokens (with PKCE), the e-mail from the user-info
// endpoint. The account is added to settings, or updated when one with the
// same e-mail exists, made current and installed with ConfigureGoogleDrive.
// On failure false with the reason in errorMessage, and settings and the
// installed copy stay as they were. Main thread: while it waits (up to the
// hooks' time-out) the event loop keeps turning, so the window stays alive.
// A second sign-in while one waits is refused.
bool ExecuteGoogleDriveConnect(TTarvonAppSettings& settings, std::string& errorMessage);

// RemoveGoogleDriveAccount, then: the first remaining account becomes current
// when none is (or the removed one was), the token cache is cleared and
// settings are installed with ConfigureGoogleDrive.
void DisconnectGoogleDrive(TTarvonAppSettings& settings, const std::string& accountKey);

// The trimmed "email" of the user-info endpoint of settings for that access
// token; false without an address on any failure. Blocks on the network.
bool TryFetchGoogleAccountEmail(const TTarvonAppSettings& settings, const std::string& accessToken,
                                std::string& email);

}  // namespace tarvon::t3
