/*
 * Connects and disconnects Google accounts in the settings record, and runs the loopback web
 * listener that a sign-in needs. ExecuteGoogleDriveConnect works on a copy of the settings: SignIn
 * starts the listener, opens the consent page, waits for Serve to hand the redirect to
 * HandleRequest, swaps the code for tokens and stores the account. The listener thread passes its
 * result to the waiting thread through the code, the error and the completion flag, written under
 * one mutex. The order matters at the end: the account becomes current, then the settings are
 * installed, then the access token is cached.
 */
#include "TarvonGoogleDriveSignIn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include "TarvonGoogleDrive.h"
#include "base/HttpsClient.h"
#include "base/ServiceText.h"
#include "base/Json.h"
#include "base/Strings.h"
#include "platform/DesktopOpen.h"

namespace tarvon::t3 {

bool IsGoogleDriveReady(const TTarvonAppSettings& settings) {
  return !Trim(settings.GoogleDriveClientId).empty() && !Trim(settings.GoogleDriveClientSecret).empty();
}

std::string GoogleDriveStatusText(const TTarvonAppSettings& settings) {
  // Credentials are tested before accounts, so a record that still holds accounts but has a blank
  // client secret shows this prompt and not "Connected".
  if (!IsGoogleDriveReady(settings)) return "Enter a Google OAuth desktop client id and client secret.";
  const int count = GoogleDriveAccountCount(settings);
  if (count == 0) return "Configured but not connected yet.";
  if (count == 1) return "Connected as " + GoogleDriveAccountDisplayName(settings, 0) + ".";
  return "Connected accounts: " + std::to_string(count);
}

int GoogleDriveAccountCount(const TTarvonAppSettings& settings) {
  return static_cast<int>(settings.GoogleDriveAccounts.size());
}

std::string GoogleDriveAccountDisplayName(const TTarvonAppSettings& settings, int index) {
  if (index < 0 || index >= GoogleDriveAccountCount(settings)) return "";
  const TGoogleDriveAccountEntry& account = settings.GoogleDriveAccounts[static_cast<std::size_t>(index)];
  const std::string email = Trim(account.AccountEmail);
  // An account added while the e-mail lookup failed has a blank address, so its key, such as
  // "item", is what the user sees.
  return email.empty() ? Trim(account.AccountKey) : email;
}

std::string GoogleDriveAccountRootPath(const TTarvonAppSettings& settings, int index) {
  if (index < 0 || index >= GoogleDriveAccountCount(settings)) return "gdrive:/root";
  return "gdrive:/" + Trim(settings.GoogleDriveAccounts[static_cast<std::size_t>(index)].AccountKey) + "/root";
}

std::string BuildGoogleDriveAccountKey(const std::string& email, const TTarvonAppSettings& settings) {
  // Keys of earlier versions drop the "@" instead of turning it into a
  // separator; saved "gdrive:" paths depend on that.
  std::string address = ToLowerAscii(email);
  // "User@Host" becomes "userhost" here. Different addresses can end up with the same base, which
  // the suffix loop below resolves.
  address.erase(std::remove(address.begin(), address.end(), '@'), address.end());
  const std::string base = SlugifyName(address, "item");
  // Compares keys as RemoveGoogleDriveAccount does, trimmed and in any letter case, so a new key
  // cannot be mistaken for an existing one on removal.
  const auto taken = [&](const std::string& key) {
    return std::any_of(settings.GoogleDriveAccounts.begin(), settings.GoogleDriveAccounts.end(),
                       [&](const TGoogleDriveAccountEntry& a) { return EqualsIgnoreCase(Trim(a.AccountKey), key); });
  };
  std::string key = base;
  // With "item" and "item-2" stored, the loop tries "item", "item-2" and "item-3" and returns the
  // last. It ends because the account list is finite.
  for (int suffix = 2; taken(key); ++suffix) key = base + "-" + std::to_string(suffix);
  return key;
}

void RemoveGoogleDriveAccount(TTarvonAppSettings& settings, const std::string& accountKey) {
  auto& accounts = settings.GoogleDriveAccounts;
  if (Trim(accountKey).empty()) {
    accounts.clear();
  } else {
    const auto it = std::find_if(accounts.begin(), accounts.end(), [&](const TGoogleDriveAccountEntry& a) {
      return EqualsIgnoreCase(Trim(a.AccountKey), Trim(accountKey));
    });
    if (it != accounts.end()) accounts.erase(it);
  }
  // Runs after the erase, so front() is an account that remains. SignIn sets these same two fields
  // to the account just connected, wherever it stands in the list.
  settings.GoogleDriveRefreshToken = accounts.empty() ? "" : accounts.front().RefreshToken;
  settings.GoogleDriveAccountEmail = accounts.empty() ? "" : accounts.front().AccountEmail;
}

// Loopback listener ------------------------------------------------------------

namespace {

const char* const kStateMismatch = "The Google Drive authorization state did not match the request.";
constexpr int kFirstPort = 53682;
constexpr int kLastPort = 53692;
constexpr std::size_t kMaxRequestHead = 16 * 1024;
// Limits each wait for more bytes, not the whole request: the time starts again after every chunk.
// Stop can be held up by it, since its join waits for a connection that is being read.
constexpr int kConnectionTimeoutMs = 5000;

const char* const kPageTail = "<p>You can close this browser window and return to Tarvon.</p></body></html>";

// Works in a single pass over the input, so the ampersands that the replacements add are not
// escaped a second time.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The decoded value of name in a query ("a=1&b=2"); "" when absent.
std::string QueryValue(const std::string& query, const std::string& name) {
  for (const std::string& pair : Split(query, '&')) {
    const std::size_t eq = pair.find('=');
    // Plus signs become blanks before percent-decoding, so an encoded plus survives: "a%2Bb+c"
    // gives "a+b c". Without "=" the whole pair is taken as the key.
    const std::string key = PercentDecode(ReplaceAll(pair.substr(0, eq), "+", " "));
    if (key != name) continue;
    // The first pair with the name wins, and a later duplicate is never looked at. A bare name
    // without "=" counts as an empty value.
    return eq == std::string::npos ? "" : PercentDecode(ReplaceAll(pair.substr(eq + 1), "+", " "));
  }
  return "";
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a connection the browser has already closed into an error return; without
    // it the signal SIGPIPE could end the whole process.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // send may take only part of the data, so the next round continues after the bytes already
    // accepted.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to the end of the request head; false on time-out, a closed
// connection or a head that is too large.
bool ReadRequestHead(int fd, std::string& head) {
  char buffer[2048];
  // Searches everything received so far, so a blank line split between two reads is still found.
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Checked before each read: a head of exactly 16384 bytes may still grow by one buffer, to
    // 18432 at most.
    if (head.size() > kMaxRequestHead) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kConnectionTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // Zero from poll means that the time ran out with nothing to read.
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

std::string HttpAnswer(int status, const std::string& reason, const std::string& body) {
  // Content-Length counts bytes, as std::string does, so UTF-8 text in the error page is measured
  // correctly. "Connection: close" matches Serve, which handles one request per connection.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

bool TGoogleDriveOAuthState::Start(std::string& redirectUri) {
  // Joins an earlier listener thread before its results are reset and its descriptors are
  // replaced.
  Stop();
  redirectUri.clear();
  {
    std::lock_guard lock(FMutex);
    FCode.clear();
    FError.clear();
    FCompleted = false;
  }
  for (int port = kFirstPort; port <= kLastPort; ++port) {
    // SOCK_CLOEXEC keeps a program executed during the sign-in from inheriting the listening
    // socket and holding the port open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Lets the port be bound again while closed connections of an earlier sign-in still linger on
    // it.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The redirect carries the authorization code: only this machine may reach it.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      // A port that is in use only moves the search on: with 53682 taken, the redirect goes to
      // 53683.
      continue;
    }
    if (::pipe2(FWakePipe, O_CLOEXEC) != 0) {
      ::close(fd);
      return false;
    }
    // Set only once the socket and the pipe both exist, because Stop takes a negative value to
    // mean that nothing is running. The thread starts after these assignments since Serve reads
    // the descriptors.
    FListenFd = fd;
    FPort = port;
    FServer = std::thread([this] { Serve(); });
    redirectUri = "http://127.0.0.1:" + std::to_string(port) + "/";
    return true;
  }
  return false;
}

void TGoogleDriveOAuthState::Stop() {
  // Makes a second call do nothing, including the destructor's call after an explicit Stop.
  if (FListenFd < 0) return;
  const char wake = 1;
  // The byte's value does not matter and Serve never reads it; a readable pipe is enough to end
  // its poll.
  [[maybe_unused]] const ssize_t written = ::write(FWakePipe[1], &wake, 1);
  // The join comes before the descriptors are closed; otherwise Serve could still poll or accept
  // on a number that had been closed or reused.
  if (FServer.joinable()) FServer.join();
  ::close(FListenFd);
  ::close(FWakePipe[0]);
  ::close(FWakePipe[1]);
  FListenFd = -1;
  FWakePipe[0] = FWakePipe[1] = -1;
}

void TGoogleDriveOAuthState::Serve() {
  for (;;) {
    // Waits without a time limit on both the listener and the wake pipe, so the thread uses no
    // processor time between requests and still stops at once when idle.
    pollfd p[2] = {{FListenFd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so a connection that is still pending when Stop is called is
    // not served.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int connection = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::string head;
    if (ReadRequestHead(connection, head)) {
      const std::string line = head.substr(0, head.find("\r\n"));
      const std::vector<std::string> parts = Split(line, ' ');
      // "GET /?code=x HTTP/1.1" splits into three parts, the second being the target. Any other
      // count leaves the target empty, which HandleRequest answers with 404.
      const std::string target = parts.size() == 3 ? parts[1] : "";
      const TAnswer answer = HandleRequest(parts.empty() ? "" : parts[0], target);
      // Completion is already recorded here, but Stop joins this thread, so the sign-in goes on
      // only after the page has been sent or the sending has failed.
      WriteAll(connection, HttpAnswer(answer.Status, answer.Status == 200 ? "OK" : "Not Found", answer.Body));
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
  }
}

TGoogleDriveOAuthState::TAnswer TGoogleDriveOAuthState::HandleRequest(const std::string& method,
                                                                      const std::string& target) {
  const std::size_t question = target.find('?');
  // Only the redirect itself may complete the sign-in; a page icon or a stray
  // request from another program on this machine is not an answer.
  if (method != "GET" || target.substr(0, question) != "/")
    return {404, "<html><body><p>Not found.</p></body></html>"};
  std::lock_guard lock(FMutex);
  // A reloaded page skips this block and gets the outcome recorded the first time.
  if (!FCompleted.load()) {
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    FCode = Trim(QueryValue(query, "code"));
    FError = ServiceMessageText(QueryValue(query, "error"));
    // Tested after the redirect's own error so that a mismatch replaces it. The code stays stored,
    // but SignIn looks at the error first and then never uses it.
    if (!EqualsIgnoreCase(Trim(QueryValue(query, "state")), Trim(FState))) FError = kStateMismatch;
    // Set last, so a thread that sees the flag finds the code and the error already in place.
    FCompleted = true;
  }
  if (FError.empty())
    return {200, std::string("<html><body><h2>Tarvon Google Drive connection complete.</h2>") + kPageTail};
  return {200, "<html><body><h2>Tarvon Google Drive connection failed.</h2><p>" + HtmlEscaped(FError) + "</p>" +
                   kPageTail};
}

std::string TGoogleDriveOAuthState::Code() const {
  // Returns a copy made under the lock, so the caller holds no reference into data that the
  // listener thread writes.
  std::lock_guard lock(FMutex);
  return FCode;
}

std::string TGoogleDriveOAuthState::ErrorText() const {
  std::lock_guard lock(FMutex);
  return FError;
}

// Sign-in -----------------------------------------------------------------------

namespace {

const char* const kDriveScope = "https://www.googleapis.com/auth/drive";

std::atomic<bool> GSignInRunning{false};

// URL-safe Base64 without padding of random bytes from the system's CSPRNG.
std::string RandomUrlSafeText(int byteCount) {
  // The bytes may start uninitialized because generate fills each one. 24 bytes give 32 characters
  // and 48 give 64, within the 43 to 128 that PKCE allows for a verifier.
  QByteArray bytes(byteCount, Qt::Uninitialized);
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::string PkceChallenge(const std::string& verifier) {
  // Hashes the verifier's text, not the random bytes behind it, because that text is what the
  // token exchange sends. The 32-byte digest becomes 43 characters.
  return QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256)
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

bool OpenInBrowser(const std::string& url) {
  const auto& open = GoogleDriveSignInHooks().OpenBrowser;
  try {
    if (open) return open(url);
    platform::OpenUrlInBrowser(url);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Lets the event loop turn until the redirect arrives or the time is up.
void WaitForRedirect(const TGoogleDriveOAuthState& oauth, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!oauth.Completed() && clock.elapsed() < timeoutMs) {
    // Without an application object there are no events to process, and the sleep below alone
    // paces the loop.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool SignIn(TTarvonAppSettings& settings, std::string& errorMessage) {
  if (!IsGoogleDriveReady(settings)) {
    errorMessage = "Enter the Google OAuth desktop client id and client secret first.";
    return false;
  }
  // Its destructor stops the listener on every early return below.
  TGoogleDriveOAuthState oauth;
  std::string redirectUri;
  if (!oauth.Start(redirectUri)) {
    errorMessage = "Could not start the local Google Drive authorization callback server.";
    return false;
  }
  // The state ties the redirect to this request and the verifier proves the
  // code exchange comes from whoever asked for the code; both are secret
  // until the redirect, so they come from the system's random source.
  oauth.SetState(RandomUrlSafeText(24));
  // Stays in this function until the token exchange; the consent address carries only its hash.
  const std::string verifier = RandomUrlSafeText(48);
  const std::string clientId = Trim(settings.GoogleDriveClientId);
  // Offline access and the forced consent prompt ask Google for a refresh token, without which the
  // sign-in fails further down.
  const std::string consentUrl =
      JoinUrl(settings.GoogleAuthBaseUrl, "/o/oauth2/v2/auth") + "?" +
      FormEncoded({{"client_id", clientId},
                   {"redirect_uri", redirectUri},
                   {"response_type", "code"},
                   {"scope", std::string(kDriveScope) + " openid email profile"},
                   {"access_type", "offline"},
                   {"prompt", "consent"},
                   {"include_granted_scopes", "true"},
                   {"state", oauth.State()},
                   {"code_challenge", PkceChallenge(verifier)},
                   {"code_challenge_method", "S256"}});
  if (!OpenInBrowser(consentUrl)) {
    errorMessage = "Could not open the browser for Google Drive authorization.";
    return false;
  }
  WaitForRedirect(oauth, GoogleDriveSignInHooks().TimeoutMs);
  // Stopped before the flag is read, so a redirect that was being handled as the time ran out
  // still counts.
  oauth.Stop();
  if (!oauth.Completed()) {
    errorMessage = "Timed out waiting for Google Drive authorization.";
    return false;
  }
  if (!Trim(oauth.ErrorText()).empty()) {
    errorMessage = oauth.ErrorText();
    return false;
  }
  if (Trim(oauth.Code()).empty()) {
    errorMessage = "Google Drive authorization did not return an authorization code.";
    return false;
  }

  Json tokens;
  if (!PostGoogleTokenForm(settings,
                           {{"code", oauth.Code()},
                            {"client_id", clientId},
                            {"client_secret", Trim(settings.GoogleDriveClientSecret)},
                            {"redirect_uri", redirectUri},
                            {"grant_type", "authorization_code"},
                            {"code_verifier", verifier}},
                           "Google Drive authorization exchange failed: ",
                           "Google Drive returned an unexpected authorization response.", tokens, errorMessage))
    return false;
  const std::string refreshToken = Trim(JsonText(tokens, "refresh_token"));
  const std::string accessToken = Trim(JsonText(tokens, "access_token"));
  if (refreshToken.empty()) {
    errorMessage =
        "Google Drive did not return a refresh token. Make sure you are using a desktop OAuth client and consented "
        "to offline access.";
    return false;
  }

  std::string email;
  // The address is optional: when the lookup fails, email stays empty and the account is still
  // added.
  if (!accessToken.empty()) TryFetchGoogleAccountEmail(settings, accessToken, email);
  settings.GoogleDriveRefreshToken = refreshToken;
  settings.GoogleDriveAccountEmail = email;
  auto& accounts = settings.GoogleDriveAccounts;
  // An empty address must match no entry; otherwise it would find another account stored without
  // one and overwrite its token.
  auto account = email.empty() ? accounts.end()
                               : std::find_if(accounts.begin(), accounts.end(), [&](const TGoogleDriveAccountEntry& a) {
                                   return EqualsIgnoreCase(Trim(a.AccountEmail), email);
                                 });
  if (account == accounts.end()) {
    TGoogleDriveAccountEntry added;
    // Built before the entry is added, so the new account does not make its own key look taken.
    added.AccountKey = BuildGoogleDriveAccountKey(email, settings);
    accounts.push_back(added);
    // push_back may move the list's storage, so the iterator is taken afresh.
    account = accounts.end() - 1;
  }
  // An existing account keeps its key, so saved "gdrive:" paths to it remain valid after signing
  // in again.
  account->AccountEmail = email;
  account->RefreshToken = refreshToken;
  const std::string key = Trim(account->AccountKey);

  SetCurrentGoogleDriveAccountKey(key);
  ConfigureGoogleDrive(settings);
  // Cached only now that its account is current: before, a listing of
  // another account could have picked it up.
  if (!accessToken.empty()) CacheGoogleDriveAccessToken(accessToken, JsonInt64(tokens, "expires_in", 3600));
  return true;
}

}  // namespace

TGoogleDriveSignInHooks& GoogleDriveSignInHooks() {
  // One instance for the whole process: what a caller changes through the reference applies to
  // later sign-ins too.
  static TGoogleDriveSignInHooks hooks;
  return hooks;
}

bool ExecuteGoogleDriveConnect(TTarvonAppSettings& settings, std::string& errorMessage) {
  errorMessage.clear();
  // The wait keeps the window answering, so a second click could start
  // another sign-in on top of this one.
  if (GSignInRunning.exchange(true)) {
    errorMessage = "A Google Drive sign-in is already waiting for the browser.";
    return false;
  }
  TTarvonAppSettings working = settings;
  bool ok = false;
  try {
    ok = SignIn(working, errorMessage);
  } catch (...) {
    // Without this reset an exception would leave the flag set, and every later sign-in would be
    // refused until the program restarts.
    GSignInRunning = false;
    throw;
  }
  GSignInRunning = false;
  if (ok) settings = working;
  return ok;
}

void DisconnectGoogleDrive(TTarvonAppSettings& settings, const std::string& accountKey) {
  // Done first, so the settings installed at the end no longer hold the account.
  RemoveGoogleDriveAccount(settings, accountKey);
  // A removed account cannot stay current: installing then makes the first
  // remaining one current.
  if (Trim(accountKey).empty() || EqualsIgnoreCase(Trim(accountKey), CurrentGoogleDriveAccountKey()))
    SetCurrentGoogleDriveAccountKey("");
  ClearGoogleDriveTokenCache();
  ConfigureGoogleDrive(settings);
}

bool TryFetchGoogleAccountEmail(const TTarvonAppSettings& settings, const std::string& accessToken,
                                std::string& email) {
  email.clear();
  THttpsRequest request;
  request.Method = "GET";
  request.Url = JoinUrl(settings.GoogleUserInfoBaseUrl, "/v1/userinfo");
  request.Headers = {{"Authorization", "Bearer " + accessToken}, {"Accept", "application/json"}};
  request.IdleTimeoutSeconds = 60;
  try {
    const THttpsResponse answer = SendHttps(request);
    if (answer.StatusCode < 200 || answer.StatusCode > 299) return false;
    const Json info = ParseJsonObjectOrNull(answer.Body);
    // A body that is not a JSON object leaves the address empty, which the last line reports as
    // failure even though the status was a success.
    if (info.is_object()) email = Trim(JsonText(info, "email"));
  } catch (const std::exception&) {
    return false;
  }
  return !email.empty();
}

}  // namespace tarvon::t3
