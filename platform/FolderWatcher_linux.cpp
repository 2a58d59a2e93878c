/*
 * Keeps one inotify queue and two maps that mirror each other: watch number to folder spellings,
 * and spelling to watch number. Watch fills both, while KeepOnly and TakeChanges remove from both,
 * so a change to one map needs its match in the other. TakeChanges drains the queue and turns
 * watch numbers back into the spellings callers passed in. Without a queue (FFd below 0), Watch
 * answers false and TakeChanges returns empty.
 */
#include "platform/FolderWatcher.h"

#include <cerrno>
#include <cstdint>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarvon::platform {

namespace {
constexpr std::uint32_t kChangedInPlace = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
}  // namespace

TFolderWatcher::TFolderWatcher() : FFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

TFolderWatcher::~TFolderWatcher() {
  if (FFd >= 0) ::close(FFd);
}

bool TFolderWatcher::Watch(const std::string& folder) {
  if (FFd < 0) return false;
  if (FWatchByFolder.count(folder)) return true;
  const int wd = ::inotify_add_watch(FFd, folder.c_str(), kChangedInPlace | IN_ONLYDIR);
  if (wd < 0) return false;
  // Two spellings of one folder (through a link) share the system's watch.
  FFoldersByWatch[wd].insert(folder);
  FWatchByFolder[folder] = wd;
  return true;
}

void TFolderWatcher::KeepOnly(const std::set<std::string>& folders) {
  for (auto it = FWatchByFolder.begin(); it != FWatchByFolder.end();) {
    if (folders.count(it->first)) {
      ++it;
      continue;
    }
    std::set<std::string>& spellings = FFoldersByWatch[it->second];
    spellings.erase(it->first);
    // The system's watch goes only with its last spelling; until then the remaining ones still get
    // their events through it.
    if (spellings.empty()) {
      ::inotify_rm_watch(FFd, it->second);
      FFoldersByWatch.erase(it->second);
    }
    it = FWatchByFolder.erase(it);
  }
}

TFolderChanges TFolderWatcher::TakeChanges() {
  TFolderChanges changes;
  if (FFd < 0) return changes;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(FFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // The queue is non-blocking, so once it is empty the read fails with EAGAIN and the loop ends.
    if (got <= 0) break;
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Tested before the lookup: an overflow event carries watch number -1, which belongs to no
      // folder.
      if (event->mask & IN_Q_OVERFLOW) {
        changes.Overflowed = true;
        continue;
      }
      // Events still queued for a watch that KeepOnly removed, its IN_IGNORED among them, find no
      // entry here.
      auto watched = FFoldersByWatch.find(event->wd);
      if (watched == FFoldersByWatch.end()) continue;
      if (event->mask & IN_IGNORED) {  // the folder went, or its watch was removed
        for (const std::string& folder : watched->second) FWatchByFolder.erase(folder);
        FFoldersByWatch.erase(watched);
        continue;
      }
      // An event without a name is about the folder itself.
      if (event->len == 0 || event->name[0] == 0 || !(event->mask & kChangedInPlace)) continue;
      for (const std::string& folder : watched->second) changes.Entries[folder].insert(event->name);
    }
  }
  return changes;
}

}  // namespace tarvon::platform
