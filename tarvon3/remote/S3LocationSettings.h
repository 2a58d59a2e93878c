#pragma once
#include <string>
#include <vector>

#include "S3Requests.h"
#include "tarvon3/workspace/TarvonAppSettings.h"

// The S3-compatible locations a person configured: the copy the "s3:"
// operations read (installed by ConfigureS3Locations, read by any thread),
// and the texts and checks of the settings dialog. Nothing here touches the
// network.
namespace tarvon::t3 {

// Replaces the locations the operations read. Any thread.
void ConfigureS3Locations(const TTarvonAppSettings& settings);
// A copy of the locations installed last (none before the first call).
std::vector<TS3LocationEntry> S3LocationsNow();
// The index of the location whose key is key (blanks around either and case
// aside), -1 when there is none.
int FindS3LocationIndex(const std::vector<TS3LocationEntry>& locations, const std::string& key);
// The installed location of that key with its base prefix; false when none.
bool ResolveS3Location(const std::string& locationKey, TS3LocationResolved& resolved);

int S3LocationCount(const TTarvonAppSettings& settings);
// The entry's display name, else "bucket @ endpoint"; "" for no such index.
std::string S3LocationDisplayName(const TTarvonAppSettings& settings, int index);
std::string S3LocationsStatusText(const TTarvonAppSettings& settings);
// Normalises the entry in place, checks it and gives a new one its key.
bool ValidateS3LocationEntry(TS3LocationEntry& entry, const TTarvonAppSettings& existing, std::string& errorMessage);
// A key made from the name that no location of existing has ("name-2", ...).
std::string BuildS3LocationKey(const std::string& displayName, const std::string& endpoint, const std::string& bucket,
                               const TTarvonAppSettings& existing);

}  // namespace tarvon::t3
