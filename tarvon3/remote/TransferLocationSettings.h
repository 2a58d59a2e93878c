#pragma once
#include <string>
#include <vector>

#include "tarvon3/workspace/TarvonAppSettings.h"

// The FTP and SFTP locations' copy of the settings, which the main window
// installs and every path and operation reads. A mutex guards it; each
// reader gets a copy.
namespace tarvon::t3 {

// Replaces the unit's copy of the settings. Any thread.
void ConfigureTransferLocations(const TTarvonAppSettings& settings);
// A consistent copy of the unit's settings now. Any thread.
TTarvonAppSettings TransferSettingsNow();
// Sets the fingerprint of the location in the unit's copy; false when no
// location has the key. settings receives the whole copy after the change.
bool SetTransferHostKeyFingerprint(const std::string& locationKey, const std::string& fingerprint,
                                   TTarvonAppSettings& settings);
int FindTransferLocationIndex(const TTarvonAppSettings& settings, const std::string& locationKey);
bool ResolveTransferLocation(const std::string& locationKey, TTransferLocationEntry& entry);
// A consistent copy of the locations now. Any thread.
std::vector<TTransferLocationEntry> TransferLocationsNow();

}  // namespace tarvon::t3
