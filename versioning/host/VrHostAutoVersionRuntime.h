#pragma once
#include <memory>
#include <string>
#include <vector>

#include "VrHostBootstrap.h"
#include "base/UtcTime.h"
#include "versioning/sharedcore/VrTrackedSetTypes.h"

namespace tarvon::vr {

// The runtime's record of one watched tracked set.
struct TVrRuntimeTrackedSetItem {
  TVrTrackedSet TrackedSet;  // with members
  std::string Fingerprint;
  bool IsDirty = false;
  TUtcSeconds DebounceUntilUtc = 0;
  TUtcSeconds LastFingerprintCheckUtc = 0;  // 0: never
  std::string LastChangeUtc;
  std::string LastEventUtc;
  std::string LastSnapshotUtc;
  std::string LastError;
  std::vector<std::string> WatchedRoots;  // sorted, no duplicates
};

// Digest of the names, sizes and modification times (to the nanosecond) of
// every file the set covers, under the set's capture rules: the lower-case
// hex MD5 of the sorted lines "<path>|<size>|<mtime>", each ended by CR LF.
// File contents are never read. Links are followed; a linked folder already
// on the walk path is not entered again, so loops end. Missing paths only
// change the digest.
std::string BuildTrackedSetFingerprint(const TVrTrackedSet& set);
// The folder of each folder member and the parent folder of each file
// member, sorted, without duplicates.
std::vector<std::string> BuildTrackedSetWatchRoots(const TVrTrackedSet& set);
// The active tracked sets with automatic versioning on, in full, each with
// its roots and a first fingerprint.
std::vector<TVrRuntimeTrackedSetItem> LoadAutoEnabledTrackedSets(TVrHostDatabase& database);

// "runtime-start": owns the database's runtime row, watches the folders of
// every automatic tracked set, versions a changed set once it has been quiet
// for its debounce time, logs its events, and returns when "runtime-stop"
// asks. Run throws on refusal (another live runtime) and on failure; a
// failure after ownership is logged ("runtime_failed") and frees the row
// with the error. When another run takes the row over (this run's heartbeat
// touches no row), this run stops at once with an error, so two runtimes
// never version at once. At its start it reclaims what killed runs left in
// the snapshot store. A set whose automatic version keeps failing is tried
// again on every pass; its failure is logged when it first happens and
// whenever its message changes, not on every pass.
class TVrHostAutoVersionRuntime {
public:
  explicit TVrHostAutoVersionRuntime(std::string databasePath) : FDatabasePath(std::move(databasePath)) {}
  void Run();

private:
  std::string FDatabasePath;
};

}  // namespace tarvon::vr
