#pragma once
#include <map>
#include <set>
#include <string>

// Tells which entries of watched folders changed in place, by name: a file
// written (appended, truncated, closed after writing) or given new
// attributes (touched, chmod), a subfolder given new attributes. That an
// entry appeared, went or was renamed is not told (a new file being written
// is told by its writes): those change the folder's own modification time,
// which its watchers see already.
//
// One watch per folder, all in one queue of the system's (inotify on
// Linux). Nothing runs by itself: the caller collects what happened with
// TakeChanges, typically from its timer. One object per window, used from
// one thread.
namespace tarvon::platform {

struct TFolderChanges {
  // Folder (as passed to Watch) -> names of its entries changed in place.
  std::map<std::string, std::set<std::string>> Entries;
  // The system dropped events (its queue was full): every watched folder
  // may have changed in ways not told.
  bool Overflowed = false;
};

class TFolderWatcher {
public:
  TFolderWatcher();
  ~TFolderWatcher();
  TFolderWatcher(const TFolderWatcher&) = delete;
  TFolderWatcher& operator=(const TFolderWatcher&) = delete;

  // Starts watching a folder (a link to one is followed); watching it again
  // does nothing. Call it before the folder is read, so that nothing that
  // happens meanwhile is missed. False when it cannot be watched (gone, not
  // a folder, unreadable, the system's limit of watches reached): changes
  // in it are then not told.
  bool Watch(const std::string& folder);
  // Stops watching every folder not in folders.
  void KeepOnly(const std::set<std::string>& folders);
  // What changed since the last call. Never blocks, never throws.
  TFolderChanges TakeChanges();

private:
  int FFd = -1;
  std::map<int, std::set<std::string>> FFoldersByWatch;  // the spellings of one watched folder
  std::map<std::string, int> FWatchByFolder;
};

}  // namespace tarvon::platform
