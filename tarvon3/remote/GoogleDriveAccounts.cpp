/*
 * Keeps the Google Drive settings, the current account and the cached access tokens for the whole
 * process, and fetches a new access token when the cached one is missing or expired.
 * ConfigureGoogleDrive supplies the settings and drops tokens that no longer fit them.
 * EnsureGoogleDriveAccessToken picks the current or first account, looks in the cache, and
 * otherwise posts the account's refresh token through PostGoogleTokenForm and stores the answer.
 * One mutex guards the shared state and is held only for short reads and writes, never during the
 * request; a second one serialises refreshes.
 */
#include "GoogleDriveAccounts.h"

#include "base/HttpsClient.h"
#include "base/ServiceText.h"
#include "base/Json.h"
#include "base/Strings.h"

#include <chrono>
#include <map>
#include <mutex>

namespace tarvon::t3 {

namespace {

using TClock = std::chrono::steady_clock;

struct TCachedToken {
  std::string AccessToken;
  // Already 60 seconds earlier than the service's own expiry, see the two places that fill the
  // cache.
  TClock::time_point ExpiresAt {};
};

// The unit state. Tokens are cached per account (by lower-cased key), so a
// listing thread of one account and a copy of another do not throw each
// other's tokens away.
struct TDriveState {
  // Guards the three members below. It is not recursive, so a function that holds it must not call
  // another that takes it, such as GoogleDriveSettings.
  std::mutex Lock;
  TTarvonAppSettings Settings;
  std::string CurrentAccountKey;
  std::map<std::string, TCachedToken> Tokens;
};

TDriveState& State() {
  static TDriveState state;
  return state;
}

// Two threads that find the token expired at once ask the token endpoint once.
std::mutex& RefreshLock() {
  // One lock for all accounts, so refreshes of different accounts also wait for each other. It is
  // taken before the state's lock, never while that is held.
  static std::mutex lock;
  return lock;
}

std::string TokenKey(const std::string& accountKey) { return ToLowerAscii(Trim(accountKey)); }

}  // namespace

// Works on the settings passed in and takes no lock, so callers may use it while holding the
// state's lock; the same goes for IndexOfAccount.
std::string FirstAccountKey(const TTarvonAppSettings& settings) {
  return settings.GoogleDriveAccounts.empty() ? std::string() : Trim(settings.GoogleDriveAccounts[0].AccountKey);
}

int IndexOfAccount(const TTarvonAppSettings& settings, const std::string& accountKey) {
  const std::string wanted = Trim(accountKey);
  for (std::size_t i = 0; i < settings.GoogleDriveAccounts.size(); ++i)
    if (EqualsIgnoreCase(Trim(settings.GoogleDriveAccounts[i].AccountKey), wanted)) return static_cast<int>(i);
  return -1;
}

// Unit state --------------------------------------------------------------------

void ConfigureGoogleDrive(const TTarvonAppSettings& settings) {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  // A reference to the stored settings, not a copy: every comparison with the old values has to
  // come before the assignment further down.
  const TTarvonAppSettings& old = state.Settings;
  const bool credentialsChanged =
      !EqualsIgnoreCase(Trim(old.GoogleDriveRefreshToken), Trim(settings.GoogleDriveRefreshToken)) ||
      !EqualsIgnoreCase(Trim(old.GoogleDriveClientId), Trim(settings.GoogleDriveClientId)) ||
      !EqualsIgnoreCase(Trim(old.GoogleDriveClientSecret), Trim(settings.GoogleDriveClientSecret));
  if (credentialsChanged) state.Tokens.clear();
  // A token of an account whose refresh token changed or that is gone must
  // not outlive it either.
  for (auto it = state.Tokens.begin(); it != state.Tokens.end();) {
    // The map's keys are lower-cased, which still finds the account because IndexOfAccount ignores
    // case.
    const int before = IndexOfAccount(old, it->first);
    const int after = IndexOfAccount(settings, it->first);
    const bool same = before >= 0 && after >= 0 &&
                      Trim(old.GoogleDriveAccounts[before].RefreshToken) ==
                          Trim(settings.GoogleDriveAccounts[after].RefreshToken);
    it = same ? std::next(it) : state.Tokens.erase(it);
  }
  state.Settings = settings;
  // Only a blank key is filled in. A key chosen earlier stays, even when the new settings no
  // longer list that account.
  if (Trim(state.CurrentAccountKey).empty() && !settings.GoogleDriveAccounts.empty())
    state.CurrentAccountKey = Trim(settings.GoogleDriveAccounts[0].AccountKey);
}

TTarvonAppSettings GoogleDriveSettings() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Settings;
}

void SetCurrentGoogleDriveAccountKey(const std::string& accountKey) {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  // A key that differs only in case or outer blanks keeps the stored spelling. A blank key is
  // accepted and makes later calls fall back to the first account.
  if (!EqualsIgnoreCase(Trim(accountKey), Trim(state.CurrentAccountKey))) state.CurrentAccountKey = Trim(accountKey);
}

std::string CurrentGoogleDriveAccountKey() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.CurrentAccountKey;
}

int FindGoogleDriveAccountIndex(const TTarvonAppSettings& settings, const std::string& accountKey) {
  return IndexOfAccount(settings, accountKey);
}

int CurrentGoogleDriveAccountIndex() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  // A key that is set but not listed gives -1; the first account stands in only when no key is
  // set.
  if (!Trim(state.CurrentAccountKey).empty()) return IndexOfAccount(state.Settings, state.CurrentAccountKey);
  return state.Settings.GoogleDriveAccounts.empty() ? -1 : 0;
}

TGoogleDriveAccountEntry CurrentGoogleDriveAccount() {
  const int index = CurrentGoogleDriveAccountIndex();
  const TTarvonAppSettings settings = GoogleDriveSettings();
  // The index and the settings were read under separate locks, so the settings may have been
  // replaced in between; the range check keeps the access within the list.
  if (index < 0 || index >= static_cast<int>(settings.GoogleDriveAccounts.size())) return {};
  return settings.GoogleDriveAccounts[index];
}

void ClearGoogleDriveTokenCache() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Tokens.clear();
}

void CacheGoogleDriveAccessToken(const std::string& accessToken, std::int64_t expiresInSeconds) {
  // A missing or senseless lifetime counts as one hour.
  if (expiresInSeconds <= 0) expiresInSeconds = 3600;
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  std::string key = state.CurrentAccountKey;
  if (Trim(key).empty()) key = FirstAccountKey(state.Settings);
  // The token is filed under the current account, so that account has to be set before this call.
  // The 60 seconds taken off make a token of 3600 seconds count as expired after 3540, before it
  // can lapse in the middle of a request.
  state.Tokens[TokenKey(key)] = {Trim(accessToken), TClock::now() + std::chrono::seconds(expiresInSeconds - 60)};
}

// The access token of one account: the cached one while valid, else one from
// the refresh-token grant.
bool EnsureAccessTokenFor(const std::string& accountKey, std::string& accessToken, std::string& errorMessage) {
  accessToken.clear();
  errorMessage.clear();
  TDriveState& state = State();
  // Takes the state's lock for the lookup alone, so it can run both before and after the refresh
  // lock is taken.
  auto cached = [&]() {
    std::lock_guard<std::mutex> guard(state.Lock);
    const auto it = state.Tokens.find(TokenKey(accountKey));
    if (it != state.Tokens.end() && !it->second.AccessToken.empty() && TClock::now() < it->second.ExpiresAt)
      accessToken = it->second.AccessToken;
    return !accessToken.empty();
  };
  if (cached()) return true;
  std::lock_guard<std::mutex> refreshing(RefreshLock());
  // Another thread may have stored a fresh token while this one waited for the refresh lock;
  // without this second look each waiting thread would send its own request.
  if (cached()) return true;

  // A copy, so the request below runs without the state's lock.
  const TTarvonAppSettings settings = GoogleDriveSettings();
  const std::string clientId = Trim(settings.GoogleDriveClientId);
  const std::string clientSecret = Trim(settings.GoogleDriveClientSecret);
  if (clientId.empty() || clientSecret.empty()) {
    errorMessage = "Google Drive client credentials are incomplete.";
    return false;
  }
  const int index = IndexOfAccount(settings, accountKey);
  const std::string refreshToken = index < 0 ? "" : Trim(settings.GoogleDriveAccounts[index].RefreshToken);
  if (refreshToken.empty()) {
    errorMessage = "Google Drive is not connected yet.";
    return false;
  }
  Json answer;
  if (!PostGoogleTokenForm(settings,
                           {{"client_id", clientId},
                            {"client_secret", clientSecret},
                            {"refresh_token", refreshToken},
                            {"grant_type", "refresh_token"}},
                           "Google Drive token refresh failed: ",
                           "Google Drive token refresh returned an unexpected response.", answer, errorMessage))
    return false;
  const std::string token = Trim(JsonText(answer, "access_token"));
  if (token.empty()) {
    // An answer without a token may still be a JSON object that describes an error; the
    // description is preferred, then the error code, then a fixed text.
    errorMessage = ServiceMessageText(JsonText(answer, "error_description"));
    if (errorMessage.empty()) errorMessage = ServiceMessageText(JsonText(answer, "error"));
    if (errorMessage.empty()) errorMessage = "Google Drive access token was missing.";
    return false;
  }
  std::int64_t lifetime = 3600;
  if (answer.contains("expires_in") && answer["expires_in"].is_number_integer())
    lifetime = answer["expires_in"].get<std::int64_t>();
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    // With a lifetime of 60 seconds or less the entry is expired at once: this caller still gets
    // the token, the next call refreshes again.
    state.Tokens[TokenKey(accountKey)] = {token, TClock::now() + std::chrono::seconds(lifetime - 60)};
  }
  accessToken = token;
  return true;
}

std::string CurrentOrFirstAccountKey() {
  TDriveState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  // Calls FirstAccountKey under the lock and returns a copy; the lock is released before
  // EnsureAccessTokenFor takes it again.
  return Trim(state.CurrentAccountKey).empty() ? FirstAccountKey(state.Settings) : state.CurrentAccountKey;
}

bool EnsureGoogleDriveAccessToken(std::string& accessToken, std::string& errorMessage) {
  return EnsureAccessTokenFor(CurrentOrFirstAccountKey(), accessToken, errorMessage);
}

// True means only that the body was a JSON object, which may still report an error, so the caller
// has to check for the fields it needs. The response's status is not looked at here.
bool PostGoogleTokenForm(const TTarvonAppSettings& settings,
                         const std::vector<std::pair<std::string, std::string>>& form,
                         const std::string& failurePrefix, const std::string& notObjectMessage, Json& answer,
                         std::string& errorMessage) {
  THttpsRequest request;
  request.Url = JoinUrl(settings.GoogleTokenBaseUrl, "/token");
  request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.Body = FormEncoded(form);
  request.IdleTimeoutSeconds = 60;
  THttpsResponse response;
  try {
    response = PostHttps(request);
  } catch (const std::exception& e) {
    // An exception from the request becomes an error text behind the caller's prefix, and answer
    // is left untouched.
    errorMessage = failurePrefix + e.what();
    return false;
  }
  answer = ParseJsonObjectOrNull(response.Body);
  if (answer.is_object()) return true;
  errorMessage = notObjectMessage;
  return false;
}

}  // namespace tarvon::t3
