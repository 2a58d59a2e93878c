#pragma once
#include <string>

#include "TarvonGoogleDrive.h"

// The Drive unit's accounts: its settings copy, the current account and the
// token cache (the functions in TarvonGoogleDrive.h's "Unit state"), and what
// the unit's paths and requests need of them. Any thread.
namespace tarvon::t3 {

// The trimmed key of the first account; "" when there is none.
std::string FirstAccountKey(const TTarvonAppSettings& settings);
// The first account whose trimmed key equals the trimmed argument ignoring
// case; -1 when none.
int IndexOfAccount(const TTarvonAppSettings& settings, const std::string& accountKey);
// The access token of one account: the cached one while valid, else one from
// the refresh-token grant (two threads ask the token endpoint once). False
// with the reason in errorMessage. Blocks on the network.
bool EnsureAccessTokenFor(const std::string& accountKey, std::string& accessToken, std::string& errorMessage);
// The current account's key; the first account's when none is current.
std::string CurrentOrFirstAccountKey();

}  // namespace tarvon::t3
