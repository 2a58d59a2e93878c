/*
 * Holds one process-wide copy of the settings behind a mutex and finds locations in it by key.
 * Settings go in and come out as whole copies made under the lock, so no caller keeps a reference
 * into the shared state.
 */
#include "TransferLocationSettings.h"

#include "base/Strings.h"

#include <mutex>

namespace tarvon::t3 {

namespace {

struct TSettingsHolder {
  std::mutex Lock;
  TTarvonAppSettings Settings;
};

// A function-local static is built on the first call, and the language makes that safe across
// threads.
TSettingsHolder& Holder() {
  static TSettingsHolder holder;
  return holder;
}

// Keys match trimmed and without regard to case, so " Site1 " finds "SITE1"; of duplicates the
// first wins, and -1 means none. It takes no lock, so it can run while the caller holds the mutex.
int FindIndex(const std::vector<TTransferLocationEntry>& locations, const std::string& key) {
  for (std::size_t i = 0; i < locations.size(); ++i)
    if (EqualsIgnoreCase(Trim(locations[i].LocationKey), Trim(key))) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::vector<TTransferLocationEntry> TransferLocationsNow() {
  TSettingsHolder& holder = Holder();
  std::lock_guard<std::mutex> guard(holder.Lock);
  return holder.Settings.TransferLocations;
}

void ConfigureTransferLocations(const TTarvonAppSettings& settings) {
  TSettingsHolder& holder = Holder();
  std::lock_guard<std::mutex> guard(holder.Lock);
  holder.Settings = settings;
}

TTarvonAppSettings TransferSettingsNow() {
  TSettingsHolder& holder = Holder();
  std::lock_guard<std::mutex> guard(holder.Lock);
  return holder.Settings;
}

// Change and copy happen under one lock, so settings surely contains the new fingerprint. When the
// key is unknown, settings is left as it was.
bool SetTransferHostKeyFingerprint(const std::string& locationKey, const std::string& fingerprint,
                                   TTarvonAppSettings& settings) {
  TSettingsHolder& holder = Holder();
  std::lock_guard<std::mutex> guard(holder.Lock);
  const int index = FindIndex(holder.Settings.TransferLocations, locationKey);
  if (index < 0) return false;
  holder.Settings.TransferLocations[static_cast<std::size_t>(index)].HostKeyFingerprint = Trim(fingerprint);
  settings = holder.Settings;
  return true;
}

int FindTransferLocationIndex(const TTarvonAppSettings& settings, const std::string& locationKey) {
  return FindIndex(settings.TransferLocations, locationKey);
}

// The entry is reset first, so a miss leaves a default entry, not the previous one. The index
// belongs to the local copy and stays valid if the settings are replaced meanwhile.
bool ResolveTransferLocation(const std::string& locationKey, TTransferLocationEntry& entry) {
  entry = TTransferLocationEntry();
  const std::vector<TTransferLocationEntry> locations = TransferLocationsNow();
  const int index = FindIndex(locations, locationKey);
  if (index < 0) return false;
  entry = locations[static_cast<std::size_t>(index)];
  return true;
}

}  // namespace tarvon::t3
