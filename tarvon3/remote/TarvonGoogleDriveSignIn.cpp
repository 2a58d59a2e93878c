#include "TarvonGoogleDriveSignIn.h"

#include <algorithm>

#include "base/Strings.h"

namespace tarvon::t3 {

bool IsGoogleDriveReady(const TTarvonAppSettings& settings) {
  return !Trim(settings.GoogleDriveClientId).empty() && !Trim(settings.GoogleDriveClientSecret).empty();
}

std::string GoogleDriveStatusText(const TTarvonAppSettings& settings) {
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
  address.erase(std::remove(address.begin(), address.end(), '@'), address.end());
  const std::string base = SlugifyName(address, "item");
  const auto taken = [&](const std::string& key) {
    return std::any_of(settings.GoogleDriveAccounts.begin(), settings.GoogleDriveAccounts.end(),
                       [&](const TGoogleDriveAccountEntry& a) { return EqualsIgnoreCase(Trim(a.AccountKey), key); });
  };
  std::string key = base;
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
  settings.GoogleDriveRefreshToken = accounts.empty() ? "" : accounts.front().RefreshToken;
  settings.GoogleDriveAccountEmail = accounts.empty() ? "" : accounts.front().AccountEmail;
}

}  // namespace tarvon::t3
