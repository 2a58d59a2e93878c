/*
 * Keeps one process-wide list of S3 locations behind a mutex and supplies the checks and texts for
 * editing them. ConfigureS3Locations replaces the list, and readers take a whole copy through
 * S3LocationsNow, so no lock is held while they use it. The editing functions work on the settings
 * passed to them and not on the shared list, so an edit reaches ResolveS3Location only after the
 * next ConfigureS3Locations.
 */
#include "S3LocationSettings.h"

#include "S3Signing.h"
#include "base/Strings.h"

#include <mutex>

namespace tarvon::t3 {

namespace {

struct TS3SettingsHolder {
  std::mutex Lock;
  std::vector<TS3LocationEntry> Locations;
};

// The local static is built on the first call, which C++ makes safe between threads, so the holder
// does not depend on the start-up order of other globals.
TS3SettingsHolder& Settings() {
  static TS3SettingsHolder holder;
  return holder;
}

}  // namespace

std::vector<TS3LocationEntry> S3LocationsNow() {
  TS3SettingsHolder& holder = Settings();
  std::lock_guard<std::mutex> guard(holder.Lock);
  return holder.Locations;
}

int FindS3LocationIndex(const std::vector<TS3LocationEntry>& locations, const std::string& key) {
  for (std::size_t i = 0; i < locations.size(); ++i)
    if (EqualsIgnoreCase(Trim(locations[i].LocationKey), Trim(key))) return static_cast<int>(i);
  return -1;
}

void ConfigureS3Locations(const TTarvonAppSettings& settings) {
  TS3SettingsHolder& holder = Settings();
  std::lock_guard<std::mutex> guard(holder.Lock);
  holder.Locations = settings.S3Locations;
}

bool ResolveS3Location(const std::string& locationKey, TS3LocationResolved& resolved) {
  // The search and the access by index use the same copy, so the index stays valid even if another
  // thread installs a new list in between.
  const std::vector<TS3LocationEntry> locations = S3LocationsNow();
  const int index = FindS3LocationIndex(locations, locationKey);
  if (index < 0) return false;
  resolved.Location = locations[static_cast<std::size_t>(index)];
  // The prefix is normalised here because ListPages joins it directly to a logical prefix: "team"
  // must become "team/" so that "a/" gives "team/a/".
  resolved.BasePrefix = NormalizeLogicalPrefix(resolved.Location.KeyPrefix);
  return true;
}

int S3LocationCount(const TTarvonAppSettings& settings) { return static_cast<int>(settings.S3Locations.size()); }

std::string S3LocationDisplayName(const TTarvonAppSettings& settings, int index) {
  if (index < 0 || index >= S3LocationCount(settings)) return "";
  const TS3LocationEntry& entry = settings.S3Locations[static_cast<std::size_t>(index)];
  const std::string name = Trim(entry.DisplayName);
  return name.empty() ? Trim(entry.Bucket) + " @ " + Trim(entry.Endpoint) : name;
}

std::string S3LocationsStatusText(const TTarvonAppSettings& settings) {
  const int count = S3LocationCount(settings);
  if (count == 0) return "No S3-compatible locations configured yet.";
  if (count == 1) return "Configured: " + S3LocationDisplayName(settings, 0);
  return "Configured locations: " + std::to_string(count);
}

// Counts up until no existing location has the candidate, comparing without regard to case. With
// "backup" and "backup-2" taken, the base "backup" is tried first, then "backup-2", and "backup-3"
// is returned.
std::string BuildS3LocationKey(const std::string& displayName, const std::string& endpoint, const std::string& bucket,
                               const TTarvonAppSettings& existing) {
  std::string name = Trim(displayName);
  if (name.empty()) name = Trim(bucket) + " @ " + Trim(endpoint);
  const std::string base = SlugifyName(name, "location");
  std::string candidate = base;
  for (int counter = 2; FindS3LocationIndex(existing.S3Locations, candidate) >= 0; ++counter)
    candidate = base + "-" + std::to_string(counter);
  return candidate;
}

// The entry is changed even when the result is false. Endpoint and bucket are cleaned before the
// default display name is built from them, and only the first missing field is reported.
bool ValidateS3LocationEntry(TS3LocationEntry& entry, const TTarvonAppSettings& existing, std::string& errorMessage) {
  errorMessage.clear();
  entry.Endpoint = LooksLikeEndpoint(entry.Endpoint);
  entry.Bucket = Trim(entry.Bucket);
  entry.Region = Trim(entry.Region);
  entry.AccessKey = Trim(entry.AccessKey);
  entry.DisplayName = Trim(entry.DisplayName);
  entry.KeyPrefix = NormalizeLogicalPrefix(entry.KeyPrefix);
  if (entry.DisplayName.empty()) entry.DisplayName = entry.Bucket + " @ " + entry.Endpoint;
  if (entry.Endpoint.empty()) errorMessage = "Enter an endpoint URL.";
  else if (entry.Bucket.empty()) errorMessage = "Enter a bucket name.";
  else if (entry.Region.empty()) errorMessage = "Enter a region.";
  else if (entry.AccessKey.empty()) errorMessage = "Enter an access key.";
  else if (Trim(entry.SecretKey).empty()) errorMessage = "Enter a secret key.";
  if (!errorMessage.empty()) return false;
  // A key is made only once the checks have passed and only where there is none, so renaming a
  // location or moving it to another bucket keeps its key.
  if (Trim(entry.LocationKey).empty())
    entry.LocationKey = BuildS3LocationKey(entry.DisplayName, entry.Endpoint, entry.Bucket, existing);
  return true;
}

}  // namespace tarvon::t3
