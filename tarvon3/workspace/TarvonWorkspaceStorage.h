#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/EditMerge.h"
#include "tarvon3/workspace/AppSettingsJson.h"
#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The workspace file "bookmarks.json": everything Tarvon3 remembers between
// runs, one top-level member per part. Each part has its own load and save;
// a save reads the file of the moment, replaces only its member (which then
// becomes the last member) and writes the whole file again, atomically and
// with mode 0600, so saves of different parts never undo each other and a
// crash never leaves half a file. Members of other names survive every save.
//
// Loads: a missing or empty file, or a root that is not an object, reads as
// nothing stored. Malformed JSON, a member of the wrong JSON type or an array
// element that is not an object throws EError from the load (and from every
// save, which then leaves the file as it was). Scalars of the wrong JSON type
// read as their defaults. Texts are trimmed when read and written, except the
// elements of string arrays and the secrets of the settings.
//
// No state is kept between calls; every call runs on the main thread.
namespace tarvon::t3 {

struct TTarvonPaneCommandHistory {
  std::string PaneId;
  TStringArray Commands;
};
struct TTarvonPaneOutputLog {
  std::string PaneId;
  TStringArray Lines;
};
struct TTarvonPaneSortState {
  std::string PaneId;
  std::int32_t SortColumn = 0;
  bool SortDescending = false;
};
struct TTarvonPaneColorState {
  std::string PaneId;
  std::int32_t AccentColor = 0;  // 0x00BBGGRR
};
// A dynamic pane to create again at start-up.
struct TTarvonSavedPane {
  std::string PaneId;
  std::string SourceId;
  std::string Title;
};
struct TTarvonPaneHistory {
  std::string PaneId;
  TStringArray Paths;
  std::int32_t CurrentIndex = -1;  // index into Paths
};
struct TTarvonPaneLocation {
  std::string PaneId;
  std::string Path;
};
struct TRect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::int32_t Width() const { return Right - Left; }
  std::int32_t Height() const { return Bottom - Top; }
  bool operator==(const TRect&) const = default;
};
struct TTarvonWindowPlacement {
  bool HasValue = false;  // true only for a stored width and height of at least 1
  TRect Bounds;
};

// A path history as it is stored: at most the last 50 paths, the current
// index moved with them and kept inside the list.
TTarvonPaneHistory TrimPaneHistory(const std::string& paneId, TStringArray paths, std::int32_t currentIndex);

class TTarvonWorkspaceStorage {
public:
  TTarvonWorkspaceStorage() = delete;

  // The workspace folder (see TarvonStoragePaths.h) and the file in it.
  static std::string StorageDirectory();
  static std::string StorageFileName();

  // Defaults for a missing file or member. Throws for "appSettings" that is not
  // an object, an array member that is not an array or an element that is not
  // an object. A protected secret that cannot be unlocked (the key file was
  // lost) reads as "" and is counted in unreadableSecrets.
  static TTarvonAppSettings LoadAppSettings(int* unreadableSecrets = nullptr);
  // Settings are written through a window's TAppSettingsStore only
  // (AppSettingsStore.h), which merges them with what other windows saved.

  static TBookmarkEntryArray LoadBookmarks();
  static void SaveBookmarks(const TBookmarkEntryArray& bookmarks);
  // Writes what after changed against before (a window's list as it last
  // read or wrote it, and as it holds it now) onto the bookmarks the file
  // holds now, bookmark by bookmark (known by their path), so another
  // window's bookmarks stay; gives the list the file holds afterwards.
  // Throws EError when the file cannot be read or written. A bookmark that
  // another window renamed or removed meanwhile, which this one renamed too
  // (or removed): theirs stays, named in conflicts (unless it accepts this
  // one's); with refuseConflicts nothing is written and EEditConflict names it.
  static TBookmarkEntryArray SaveBookmarkChanges(const TBookmarkEntryArray& before, const TBookmarkEntryArray& after,
                                                 TEditConflicts* conflicts = nullptr, bool refuseConflicts = false);
  static std::vector<TTarvonPaneCommandHistory> LoadPaneCommandHistories();
  static void SavePaneCommandHistories(const std::vector<TTarvonPaneCommandHistory>& histories);
  static std::vector<TTarvonPaneOutputLog> LoadPaneOutputLogs();
  static void SavePaneOutputLogs(const std::vector<TTarvonPaneOutputLog>& logs);
  // Write what after changed against before (a window's lists for its panes
  // as it last read or wrote them, and as it holds them now) onto the lists
  // the file holds now, pane by pane and entry by entry (MergeListAdditions
  // in SettingsMerge.h): the commands a window ran, and the output lines it
  // added, join those another window stored meanwhile; a pane's list that
  // after lacks (or a log it cleared) is one the window emptied. Panes the
  // window has not had stay as stored. At most mostEntries per pane stay.
  // Throws EError when the file cannot be read or written.
  static void SavePaneCommandHistoryChanges(const std::vector<TTarvonPaneCommandHistory>& before,
                                            const std::vector<TTarvonPaneCommandHistory>& after,
                                            std::size_t mostEntries);
  static void SavePaneOutputLogChanges(const std::vector<TTarvonPaneOutputLog>& before,
                                       const std::vector<TTarvonPaneOutputLog>& after, std::size_t mostEntries);
  static std::vector<TTarvonPaneSortState> LoadPaneSortStates();
  static void SavePaneSortStates(const std::vector<TTarvonPaneSortState>& states);
  static std::vector<TTarvonPaneColorState> LoadPaneColorStates();
  static void SavePaneColorStates(const std::vector<TTarvonPaneColorState>& states);
  static std::vector<TTarvonSavedPane> LoadSavedPanes();
  static void SaveSavedPanes(const std::vector<TTarvonSavedPane>& panes);
  static std::vector<TTarvonPaneHistory> LoadPaneHistories();
  static void SavePaneHistories(const std::vector<TTarvonPaneHistory>& histories);
  static std::vector<TTarvonPaneLocation> LoadPaneLocations();
  static void SavePaneLocations(const std::vector<TTarvonPaneLocation>& locations);
  // FinishedAtTick is not stored: a loaded task has it 0. A task without
  // "totalItems" counts its item paths. An entry that does not read as a
  // task is left out and moved, as stored, to kSetAsideTasksFileName beside
  // the workspace file; notes (when given) gets a line naming each such
  // entry and its reason. Throws only when the file or the list itself is
  // unreadable.
  static TTaskEntryArray LoadTasks(std::vector<std::string>* notes = nullptr);
  static void SaveTasks(const TTaskEntryArray& tasks);
  static TTarvonWindowPlacement LoadWindowPlacement();
  static void SaveWindowPlacement(const TRect& bounds);

private:
  friend class TAppSettingsStore;
  // Writes only what changed between loaded (the store's base) and current
  // onto the settings the file holds now (see TAppSettingsStore::Save) and
  // gives the record the file holds afterwards. Entries that name nothing
  // are dropped; every secret is written protected. What another window
  // changed too goes into conflicts (SettingsMerge.h); with refuseConflicts
  // nothing is written then, and EEditConflict says what.
  static TTarvonAppSettings SaveAppSettingsChanges(const TTarvonAppSettings& loaded, const TTarvonAppSettings& current,
                                                   TEditConflicts& conflicts, bool refuseConflicts);
  // What changed between loaded and current put onto onFile, as a save
  // would store it; writes nothing. changedHere: the person's changes alter
  // the stored record; changedAtAll: a detected tool path does too.
  static TTarvonAppSettings MergeAppSettingsChanges(const TTarvonAppSettings& onFile, const TTarvonAppSettings& loaded,
                                                    const TTarvonAppSettings& current, TEditConflicts& conflicts,
                                                    bool* changedHere = nullptr,
                                                    bool* changedAtAll = nullptr);
};

}  // namespace tarvon::t3
