/*
 * Watches the tracked sets that have automatic versions enabled and creates a version once a set
 * has changed and its debounce time has passed. TRun first acquires the runtime for the database,
 * then loads the sets and the watcher and repeats Pass until it is asked to stop. Watcher reports
 * only make a set due for a check; a changed fingerprint is what marks it dirty. The progress of
 * each set lives in FItems and is copied to the state store, while notable steps go to the event
 * store.
 */
#include "VrHostAutoVersionRuntime.h"

#include "VrHostDirectoryWatcher.h"
#include "VrHostRestoreStaging.h"
#include "VrHostRuntimeEventStore.h"
#include "VrHostRuntimeStateStore.h"
#include "VrHostSnapshotController.h"
#include "VrHostSnapshotRepository.h"
#include "VrHostTreeCopy.h"
#include "base/AppDirs.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"
#include "base/WorkerTermination.h"
#include "versioning/sharedcore/VrAutoVersionService.h"
#include "versioning/sharedcore/VrCaptureRules.h"
#include "versioning/sharedcore/VrTrackedSetService.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <openssl/evp.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::vr {

namespace {

constexpr int kRecheckSeconds = 15;
// While inotify watches every folder of a set, each change is reported as it
// happens and the timed re-check is only a safety net; at 15 s it would
// fingerprint every tracked file four times a minute, several percent of a core
// on 100,000 files with nothing changing. A set with a root that is not
// watched (the polling watcher, or a folder moved away or deleted until it is
// back) keeps the 15 s.
constexpr int kNotifiedRecheckSeconds = 600;
// Handed to the watcher on each pass. Heartbeat, stop and reload are looked at between these
// waits, so a larger value makes the runtime slower to react to them.
constexpr int kWaitMs = 1000;

// Describes a file by path, size and modification time; contents are not read. The nanoseconds are
// not padded, so a 5-byte file changed 42 ns after second 1700000000 gives
// "/w/a.txt|5|1700000000.42". That is enough for comparing, but it is not a decimal time.
std::string FileLine(const std::string& path, const struct stat& st) {
  return path + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + "\r\n";
}

// Adds a line for each regular file below the folder, going down recursively. The walk holds the
// identities of the folders on the way down to this one, and the caller puts this folder's own
// identity there before the call.
void AddFolder(std::set<std::string>& lines, const std::string& root, const std::string& folder,
               const TVrCaptureRules& rules, std::vector<TVrFolderIdentity>& walk) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened adds no lines and does not fail the fingerprint.
  if (!dir) return;
  // The names are read completely and the folder closed before going deeper, so the depth of the
  // tree does not add open directory handles.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    // As a version captures (VrHostLocalStorage.cpp): a kept one is the person's.
    if (rules.ShouldExcludePath(root, path) ||
        (restore::IsRestoreWorkFolder(path) && !restore::IsKeptRestoreWorkFolder(path)))
      continue;
    struct stat st {};
    // Links are followed, so a linked file counts with its target's size and time. A dangling
    // link, or a file deleted since the listing, is skipped.
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const TVrFolderIdentity identity{st.st_dev, st.st_ino};
      // A folder already on the way down means a link leads back to an ancestor, and following it
      // would never end.
      if (std::find(walk.begin(), walk.end(), identity) != walk.end()) continue;
      walk.push_back(identity);
      AddFolder(lines, root, path, rules, walk);
      // Taken off again so that only ancestors block a folder: one reached through two sibling
      // links is listed under both paths.
      walk.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      lines.insert(FileLine(path, st));
    }
  }
}

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half of the byte first: 0xAF becomes "af".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Zero stands for no time set and is stored as empty text.
std::string TimeText(TUtcSeconds utc) { return utc > 0 ? FormatUtcTimestamp(utc) : ""; }

std::string First(const std::vector<std::string>& list) { return list.empty() ? "" : list.front(); }

// Sets may share roots; the std::set leaves each root once, in sorted order.
std::vector<std::string> AllRoots(const std::vector<TVrRuntimeTrackedSetItem>& items) {
  std::set<std::string> roots;
  for (const TVrRuntimeTrackedSetItem& item : items) roots.insert(item.WatchedRoots.begin(), item.WatchedRoots.end());
  return {roots.begin(), roots.end()};
}

// A set counts as unchanged by a reload when everything but its times and
// history (which every version touches) is the same.
bool SameSettings(TVrTrackedSet a, TVrTrackedSet b) {
  // Both sets were passed by value, so clearing fields here does not touch the caller's data.
  for (TVrTrackedSet* set : {&a, &b}) {
    set->CreatedUtc.clear();
    set->UpdatedUtc.clear();
    set->HistoryId = 0;
  }
  return a == b;
}

// One runtime from acquiring the database to giving it up. The two stores work on the connection
// and transaction of FDatabase, so it has to stay declared before them.
class TRun {
public:
  explicit TRun(const std::string& databasePath)
      : FDatabasePath(databasePath),
        FDatabase(TVrHostBootstrap::EnsureDatabaseReady(databasePath)),
        FState(FDatabase.Connection(), FDatabase.Transaction()),
        FEvents(FDatabase.Connection(), FDatabase.Transaction()),
        FToken(TVrHostRuntimeStateStore::CreateOwnerToken()) {}

  void Run() {
    std::string message;
    // Outside the try block on purpose: a refused runtime must not log events or mark the state
    // inactive, as that state belongs to the runtime already there. On success the message becomes
    // the text of the start event.
    if (!FState.TryAcquireRuntime(FToken, ::getpid(), TVrHostRuntimeStateStore::kStaleAfterSeconds, message))
      throw EError(message);
    try {
      Start(message);
      // A logout's SIGTERM stops the runtime as a stop request does, between two passes.
      while (!FState.IsStopRequested() && !EndAsked()) Pass();
      Event("runtime_stopped", "info", "Runtime stopped cleanly.");
      FState.MarkRuntimeInactive(FToken, "");
    } catch (const std::exception& error) {
      // After a takeover the state belongs to the other runtime, so nothing more is written to it.
      if (!FLostOwnership) {
        // An error while recording the failure is dropped, so that the rethrow below passes on the
        // original one.
        try {
          Event("runtime_failed", "error", "Runtime stopped because of an error.", {}, error.what());
          FState.MarkRuntimeInactive(FToken, error.what());
        } catch (const std::exception&) {
        }
      }
      throw;
    }
  }

private:
  void Start(const std::string& ownership) {
    const std::string started = BuildUtcTimestamp();
    // A version a killed run left half-made would otherwise stay until the
    // next version is taken, which may be days away.
    TVrHostSnapshotController::SweepStoreLeftovers(FDatabasePath, FDatabase);
    // The fingerprints taken during this load are the baseline. Edits made while no runtime was
    // active are part of it and do not by themselves lead to a version.
    FItems = LoadAutoEnabledTrackedSets(FDatabase);
    const std::vector<std::string> roots = AllRoots(FItems);
    FWatcher = CreateWatcherProvider(roots);
    // Comes after the watcher is created, because the stored state names the kind of watcher in
    // use.
    FState.MarkRuntimeActive(FToken, started, static_cast<int>(FItems.size()), ::getpid(), ExecutablePath(),
                             FWatcher->ProviderKind());
    TVrRuntimeEventItem startedEvent = Item("runtime_started", "info", ownership);
    startedEvent.PrimaryPath = ExpandFileName(FDatabasePath);
    startedEvent.PathCount = 1;
    startedEvent.DetailsText = "database=" + ExpandFileName(FDatabasePath);
    FEvents.AppendEvent(startedEvent);
    TVrRuntimeEventItem ready =
        Item("watcher_ready", "info", "Watching " + std::to_string(FItems.size()) + " tracked set(s) with " +
                                                    FWatcher->ProviderKind() + ".");
    ready.PrimaryPath = First(roots);
    ready.PathCount = static_cast<int>(roots.size());
    FEvents.AppendEvent(ready);
    WriteInitialStates();
  }

  void WriteInitialStates() {
    // Clearing first drops the rows of sets that were deleted or had automatic versions switched
    // off.
    FState.ClearSetStates();
    for (const TVrRuntimeTrackedSetItem& item : FItems) FState.UpsertSetState(StateOf(item));
  }

  // Loads the sets again and carries over the progress of those whose settings are the same. A set
  // with changed settings starts from its fresh fingerprint, without its earlier pending change.
  void Reload() {
    std::vector<TVrRuntimeTrackedSetItem> fresh = LoadAutoEnabledTrackedSets(FDatabase);
    for (TVrRuntimeTrackedSetItem& item : fresh)
      for (const TVrRuntimeTrackedSetItem& old : FItems)
        if (old.TrackedSet.Id == item.TrackedSet.Id && SameSettings(old.TrackedSet, item.TrackedSet)) {
          // Put aside first, because the next line overwrites the item. The old fingerprint comes
          // along with the old item, so a change not yet noticed is still found, while the times
          // and history id stay the fresh ones.
          TVrTrackedSet set = std::move(item.TrackedSet);
          item = old;  // pending changes of an untouched set survive the reload
          item.TrackedSet = std::move(set);
        }
    FItems = std::move(fresh);
    const std::vector<std::string> roots = AllRoots(FItems);
    try {
      FWatcher->SyncRoots(roots);
    } catch (const std::exception&) {
      // With the polling watcher the sets fall back to the 15-second re-check, so changes are
      // still found, just later.
      FWatcher = std::make_unique<TVrHostPollingWatcher>();
    }
    WriteInitialStates();
    FState.ClearReloadRequested();
    Event("tracked_sets_reloaded", "info",
          "Reloaded " + std::to_string(FItems.size()) + " auto-version tracked set(s).");
  }

  // One round of the loop. The order matters: ownership is confirmed before anything is written,
  // and a reload is done before the sets are gone through, so that the loop works on the current
  // list.
  void Pass() {
    if (!FState.UpdateHeartbeat(FToken)) {
      // Set before throwing, since Run reads it to decide whether it may still write.
      FLostOwnership = true;
      throw EError("Another runtime has taken over this database; this one stops.");
    }
    std::vector<std::string> changed;
    const bool sawChange = FWatcher->WaitForChanges(kWaitMs, changed);
    if (sawChange) {
      FLastEventUtc = BuildUtcTimestamp();
      // Counts reported paths, not waits: one wait that reports three paths adds 3.
      FChangeEventCount += static_cast<int>(changed.size());
      TVrRuntimeEventItem e =
          Item("watcher_change", "info",
               "Observed " + std::to_string(changed.size()) + " watched path change(s).");
      e.PrimaryPath = First(changed);
      e.PathCount = static_cast<int>(changed.size());
      e.DetailsText = Join(changed, "\n");
      FEvents.AppendEvent(e);
    }
    if (FState.IsReloadRequested()) Reload();

    // Taken once, so all sets of this pass are measured against the same time.
    const TUtcSeconds now = UtcNowSeconds();
    int dirty = 0, pending = 0;
    std::string nextDebounce;
    for (TVrRuntimeTrackedSetItem& item : FItems) {
      try {
        // One unwatched root is enough to put the whole set on the short interval, because changes
        // below that root would not be reported.
        const bool watched = std::all_of(item.WatchedRoots.begin(), item.WatchedRoots.end(),
                                         [this](const std::string& root) { return FWatcher->IsWatching(root); });
        const int recheckSeconds = watched ? kNotifiedRecheckSeconds : kRecheckSeconds;
        // Zero means the set has not been checked yet, so it is due at once. Otherwise, with every
        // root watched, a check made at second 1000 is due again at 1600; with an unwatched root,
        // at 1015.
        bool due = item.LastFingerprintCheckUtc == 0 || now - item.LastFingerprintCheckUtc >= recheckSeconds;
        if (sawChange && std::any_of(changed.begin(), changed.end(), [&item](const std::string& root) {
              // The binary search relies on WatchedRoots being sorted, which
              // BuildTrackedSetWatchRoots ensures.
              return std::binary_search(item.WatchedRoots.begin(), item.WatchedRoots.end(), root);
            })) {
          item.LastEventUtc = FLastEventUtc;
          due = true;
        }
        std::string fingerprint = item.Fingerprint;
        // A dirty set is fingerprinted on every pass, whatever its interval, because each further
        // change has to move the end of the debounce window.
        if (due || item.IsDirty) {
          fingerprint = BuildTrackedSetFingerprint(item.TrackedSet);
          item.LastFingerprintCheckUtc = now;
        }
        if (fingerprint != item.Fingerprint) {
          // Stored at once, so the next pass compares with this state and sees only newer changes.
          item.Fingerprint = fingerprint;
          // Logged only on the step from clean to dirty; the debounce event below is logged for
          // every further change too.
          if (!item.IsDirty)
            SetEvent(item, "tracked_set_dirty", "info", "Tracked set marked dirty after detected content change.",
                     TVrAutoVersionService::BuildWatchedPathSummary(item.TrackedSet));
          item.IsDirty = true;
          item.DebounceUntilUtc = TVrAutoVersionService::DebounceUntil(now, item.TrackedSet.AutoVersionDebounceSec);
          item.LastChangeUtc = FormatUtcTimestamp(now);
          // With the old error forgotten, the same failure is logged again if it returns after
          // this change.
          item.LastError.clear();
          SetEvent(item, "debounce_scheduled", "info", "Waiting for debounce window before auto snapshot.",
                   "debounceUntil=" + TimeText(item.DebounceUntilUtc));
        }
        if (item.IsDirty) {
          // Counts the sets that were dirty when reached, including those versioned in this pass.
          // With three dirty sets of which one has settled, dirty is 3 and pending 2.
          ++dirty;
          if (nextDebounce.empty()) nextDebounce = TimeText(item.DebounceUntilUtc);
          if (TVrAutoVersionService::HasDebounceSettled(now, item.DebounceUntilUtc))
            Version(item, now);
          else
            ++pending;
        }
      } catch (const std::exception& error) {
        // An error in one set does not keep the others from being processed. It is logged when its
        // text differs from the last one, so a lasting error does not fill the log.
        if (item.LastError != error.what())
          SetEvent(item, "tracked_set_error", "error", "Tracked set processing failed.", error.what());
        item.LastError = error.what();
      }
      // Placed after the catch, so the state of a set that failed is stored along with its error.
      FState.UpsertSetState(StateOf(item));
    }
    FState.UpdateSummary(static_cast<int>(FItems.size()), dirty, pending, nextDebounce, FLastVersionUtc, "",
                         FLastEventUtc, FChangeEventCount, FWatcher->ProviderKind());
  }

  // The fingerprint kept after a version is the one taken before the capture:
  // an edit made while a long capture runs is then versioned next time.
  void Version(TVrRuntimeTrackedSetItem& item, TUtcSeconds now) {
    TVrTrackedSetVersionRequest request;
    request.TrackedSetId = item.TrackedSet.Id;
    request.BranchName = item.TrackedSet.DefaultBranch;
    request.VersionNumber = TVrAutoVersionService::BuildAutoVersionNumber(now);
    request.LabelText = TVrAutoVersionService::BuildAutoLabel();
    request.DescriptionText = TVrAutoVersionService::BuildAutoDescription(&item.TrackedSet);
    // Uses the runtime's own connection and fills both repository roles of the service.
    std::shared_ptr<TVrHostSnapshotRepository> repository =
        std::make_shared<TVrHostSnapshotRepository>(FDatabase.Connection(), FDatabase.Transaction());
    std::vector<std::string> errors;
    std::optional<TVrVersionCreateRequest> built =
        TVrTrackedSetService(repository, repository).BuildSnapshotRequest(request, errors);
    std::string failure;
    TVrVersionCreateResponse response;
    if (!errors.empty() || !built) {
      for (const std::string& line : errors) failure += line + "\r\n";
    } else {
      // Ends the transaction shared with the repository before CreateVersion starts its own work
      // on the same database.
      FDatabase.Transaction().Commit();
      response = TVrHostSnapshotController::CreateVersion(FDatabasePath, FDatabase, *built);
      if (!response.Success) {
        // The added space keeps the text non-empty even when the response has no message, and the
        // check below depends on that to recognise a refusal.
        failure = response.Message + " ";
        for (const std::string& line : response.ValidationErrors) failure += line + "\r\n";
      }
    }
    if (!failure.empty()) {
      // Tried again on every pass, but logged once per change of state: a
      // set that keeps failing the same way (a folder that is gone) would
      // otherwise push every other event out of the log within minutes.
      if (failure != item.LastError)
        SetEvent(item, "auto_snapshot_failed", "error", "Auto snapshot creation failed.", failure);
      item.LastError = failure;
      return;
    }
    // Cleared only after success. A failed attempt leaves the set dirty with its window already
    // over, so the next pass tries again.
    item.IsDirty = false;
    // The time is that of the pass, taken before the capture, not the time the capture ended.
    item.LastSnapshotUtc = FormatUtcTimestamp(now);
    FLastVersionUtc = item.LastSnapshotUtc;
    item.LastError.clear();
    // Built and appended by hand rather than through SetEvent, because the version's id, number
    // and target count have to be added.
    TVrRuntimeEventItem e = SetItem(item, "auto_snapshot_created", "info",
                                    "Created auto snapshot after debounce settled.",
                                    TVrAutoVersionService::BuildTargetPreview(built->Targets));
    e.VersionId = response.Snapshot.Id;
    e.VersionNumber = response.Snapshot.VersionNumber;
    e.TargetCount = static_cast<int>(built->Targets.size());
    FEvents.AppendEvent(e);
  }

  static TVrRuntimeSetState StateOf(const TVrRuntimeTrackedSetItem& item) {
    TVrRuntimeSetState state;
    state.TrackedSetId = item.TrackedSet.Id;
    state.TrackedSetName = item.TrackedSet.Name;
    state.IsWatched = true;
    state.IsDirty = item.IsDirty;
    state.DebounceUntilUtc = TimeText(item.DebounceUntilUtc);
    state.LastChangeUtc = item.LastChangeUtc;
    state.LastVersionUtc = item.LastSnapshotUtc;
    state.LastError = item.LastError;
    state.WatchedPathSummary = TVrAutoVersionService::BuildWatchedPathSummary(item.TrackedSet);
    return state;
  }

  // Item and SetItem only build an event; Event and SetEvent also append it to the store.
  static TVrRuntimeEventItem Item(const std::string& kind, const std::string& severity, const std::string& message) {
    TVrRuntimeEventItem e;
    e.EventKind = kind;
    e.Severity = severity;
    e.Message = message;
    return e;
  }
  void Event(const std::string& kind, const std::string& severity, const std::string& message,
             const std::string& primaryPath = {}, const std::string& details = {}) {
    TVrRuntimeEventItem e = Item(kind, severity, message);
    e.PrimaryPath = primaryPath;
    e.DetailsText = details;
    FEvents.AppendEvent(e);
  }
  static TVrRuntimeEventItem SetItem(const TVrRuntimeTrackedSetItem& item, const std::string& kind,
                                     const std::string& severity, const std::string& message,
                                     const std::string& details) {
    TVrRuntimeEventItem e = Item(kind, severity, message);
    e.PrimaryPath = First(item.WatchedRoots);
    e.PathCount = static_cast<int>(item.WatchedRoots.size());
    e.TrackedSetId = item.TrackedSet.Id;
    e.TrackedSetName = item.TrackedSet.Name;
    e.DetailsText = details;
    return e;
  }
  void SetEvent(const TVrRuntimeTrackedSetItem& item, const std::string& kind, const std::string& severity,
                const std::string& message, const std::string& details) {
    FEvents.AppendEvent(SetItem(item, kind, severity, message, details));
  }

  std::string FDatabasePath;
  TVrHostDatabase FDatabase;
  TVrHostRuntimeStateStore FState;
  TVrHostRuntimeEventStore FEvents;
  // Identifies this runtime to the state store, which gets it with each heartbeat and when the
  // state is marked active or inactive.
  std::string FToken;
  std::vector<TVrRuntimeTrackedSetItem> FItems;
  // Null until Start has created it, so Pass and Reload may only run after Start.
  std::unique_ptr<IVrDirectoryWatcher> FWatcher;
  std::string FLastEventUtc;
  std::string FLastVersionUtc;
  int FChangeEventCount = 0;
  bool FLostOwnership = false;
};

}  // namespace

// Reduces the set to one hash of its file lines. The std::set sorts them and drops duplicates, so
// neither the order in which folders are read nor members that overlap change the result. Adding,
// removing, renaming or resizing a file that is not excluded does.
std::string BuildTrackedSetFingerprint(const TVrTrackedSet& set) {
  std::set<std::string> lines;
  for (const TVrTrackedSetMember& member : set.Members) {
    const TVrCaptureRules rules(set.RespectGitIgnore);
    if (member.SourceKind == TVrSourceKind::vrskDirectory) {
      std::vector<TVrFolderIdentity> walk;
      TVrFolderIdentity identity;
      // The member folder itself starts the walk, so a link back to it is recognised as a loop.
      if (VrFolderIdentityOf(member.NormalizedPath, identity)) walk.push_back(identity);
      if (!rules.ShouldExcludePath(member.NormalizedPath, member.NormalizedPath))
        AddFolder(lines, member.NormalizedPath, member.NormalizedPath, rules, walk);
    } else if (member.SourceKind == TVrSourceKind::vrskFile) {
      // A single file has no root of its own, so the rules are applied relative to its folder. A
      // file that is missing adds no line, which makes its deletion show as a change.
      const std::string root = ExtractFileDir(member.NormalizedPath);
      struct stat st {};
      if (!rules.ShouldExcludePath(root, member.NormalizedPath) && ::stat(member.NormalizedPath.c_str(), &st) == 0 &&
          S_ISREG(st.st_mode))
        lines.insert(FileLine(member.NormalizedPath, st));
    }
  }
  std::string text;
  for (const std::string& line : lines) text += line;
  return Md5Hex(text);
}

// A file is watched through its folder, so /w/a.txt and /w/b.txt give the one root /w. The result
// has to stay sorted, because Pass searches it with a binary search.
std::vector<std::string> BuildTrackedSetWatchRoots(const TVrTrackedSet& set) {
  std::set<std::string> roots;
  for (const TVrTrackedSetMember& member : set.Members) {
    std::string root;
    if (member.SourceKind == TVrSourceKind::vrskDirectory)
      root = member.NormalizedPath;
    else if (member.SourceKind == TVrSourceKind::vrskFile)
      root = ExtractFileDir(member.NormalizedPath);
    // A member of another kind leaves the root empty and, like a blank path, is not watched.
    if (!Trim(root).empty()) roots.insert(root);
  }
  return {roots.begin(), roots.end()};
}

// Builds fresh items with roots and a current fingerprint, which means going through all files of
// the enabled sets at each start and reload.
std::vector<TVrRuntimeTrackedSetItem> LoadAutoEnabledTrackedSets(TVrHostDatabase& database) {
  auto repository = std::make_shared<TVrHostSnapshotRepository>(database.Connection(), database.Transaction());
  TVrTrackedSetService service(repository, repository);
  std::vector<TVrRuntimeTrackedSetItem> items;
  for (const TVrTrackedSet& listed : service.ListTrackedSets(TVrTrackedSetListRequest{}).TrackedSets) {
    if (!listed.AutoVersionEnabled) continue;
    TVrTrackedSetLoadRequest load;
    load.TrackedSetId = listed.Id;
    TVrTrackedSetResponse loaded = service.LoadTrackedSet(load);
    // The switch is checked again on the loaded set, which is the copy kept. A set that cannot be
    // loaded is left out without failing the rest.
    if (!loaded.Success || !loaded.TrackedSet.AutoVersionEnabled) continue;
    TVrRuntimeTrackedSetItem& item = items.emplace_back();
    // The loaded set is moved from here, so the next two lines have to read the item's copy.
    item.TrackedSet = std::move(loaded.TrackedSet);
    item.WatchedRoots = BuildTrackedSetWatchRoots(item.TrackedSet);
    item.Fingerprint = BuildTrackedSetFingerprint(item.TrackedSet);
  }
  return items;
}

// Blocks until the runtime is stopped; an error that ends it reaches the caller as an exception.
void TVrHostAutoVersionRuntime::Run() { TRun(FDatabasePath).Run(); }

}  // namespace tarvon::vr
