#pragma once
#include <string>

#include "tarvon3/workspace/TarvonAppSettings.h"

// Google accounts of the "gdrive:" locations as the settings record holds
// them: the account list, its names and root paths, the status line of the
// settings dialog and the removal of accounts. Pure functions of the record;
// any thread.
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

}  // namespace tarvon::t3
