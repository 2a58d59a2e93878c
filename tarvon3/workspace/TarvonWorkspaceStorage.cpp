#include "tarvon3/workspace/TarvonWorkspaceStorage.h"

#include "tarvon3/workspace/AppSettingsJson.h"
#include "tarvon3/workspace/SettingsMerge.h"
#include "base/WriterTurn.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"
#include "tarvon3/workspace/TaskEntryJson.h"
#include "tarvon3/workspace/WorkspaceJsonMembers.h"
#include "base/AddressPasswords.h"
#include "base/ItemOwner.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/Json.h"
#include "base/JsonMembers.h"
#include "base/JsonPaths.h"
#include "base/Strings.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

enum class TDirectoryRule { MustCreate, TryCreate, LeaveAlone };

std::optional<Json> LoadRootObject(const std::string& fileName) {
  // Only a file that is not there is an empty workspace; one behind a
  // folder that cannot be searched is a workspace that cannot be read.
  struct stat st {};
  // Run as root with a person's environment, another user's workspace that
  // a link of theirs leads to is neither read nor written.
  RequireLinksOnTheWayMayLead(ExtractFileDir(fileName));
  if (::stat(fileName.c_str(), &st) != 0) {
    const int error = errno;
    std::string link;
    if (ReadLinkText(fileName, link))
      throw EError("Cannot open file " + fileName + ": it is a link to " + link + ", which " +
                   (error == ENOENT ? "does not exist" : "cannot be reached (" + Reason(error) + ")"));
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    throw EError("Cannot open file " + fileName + ": " + Reason(error));
  }
  // Anything else at the name (a FIFO, a device, a folder, a link's end
  // included) is a workspace that cannot be read, never an empty one: the
  // window says so, and no save replaces it.
  if (!S_ISREG(st.st_mode)) {
    std::string text;
    throw EError("Cannot open file " + fileName + ": " +
                 (ReadLinkText(fileName, text) ? "it is a link to " + text + ", which is not a regular file"
                                               : std::string("not a regular file")));
  }
  const std::string text = ReadFileBytes(fileName);
  if (text.empty()) return std::nullopt;
  Json root;
  try {
    root = ParseJson(text);
  } catch (const EError& e) {
    throw EError(std::string(e.what()) + " (" + fileName + ")");
  }
  if (!root.is_object()) return std::nullopt;
  return root;
}

void PrepareDirectory(TDirectoryRule rule) {
  const std::string dir = TTarvonWorkspaceStorage::StorageDirectory();
  if (rule == TDirectoryRule::LeaveAlone) return;
  // Run as root with a person's environment, nothing is made in another
  // user's folder that a link of theirs leads to.
  RequireLinksOnTheWayMayLead(dir);
  // The folder holds settings with secrets: only its owner may look inside.
  const bool created = ForceDirectories(dir, 0700);
  if (!created && rule == TDirectoryRule::MustCreate)
    throw EError("Unable to create bookmark storage directory: " + dir);
}

// Every read-change-write of the workspace file holds the file's writer turn:
// two windows (two programs) saving at once never write back a copy that
// lacks the other's change. A save inside a merge shares the merge's turn.
class TWorkspaceWriteTurn {
public:
  TWorkspaceWriteTurn() {
    // A name that holds no file to write (a link to a FIFO, a device, or to
    // nothing) refuses the save as a save, before anything is read.
    if (Depth() == 0) LinkedFileOf(TTarvonWorkspaceStorage::StorageFileName());
    // Without the folder there is no file to write back over (the save
    // creates the folder first when it writes).
    if (Depth()++ == 0 && DirectoryExists(TTarvonWorkspaceStorage::StorageDirectory())) {
      try {
        FTurn.emplace(TTarvonWorkspaceStorage::StorageFileName());
      } catch (...) {
        --Depth();
        throw;
      }
    }
  }
  ~TWorkspaceWriteTurn() { --Depth(); }
  TWorkspaceWriteTurn(const TWorkspaceWriteTurn&) = delete;
  TWorkspaceWriteTurn& operator=(const TWorkspaceWriteTurn&) = delete;

private:
  static int& Depth() {
    static thread_local int depth = 0;
    return depth;
  }
  std::optional<TWriterTurn> FTurn;
};

// Replaces one member of the root (it becomes the last one) and writes the
// file. Secrets that an earlier version stored in the clear are sealed on
// the way, whichever member is saved.
void SaveMember(const char* key, Json value, TDirectoryRule rule) {
  PrepareDirectory(rule);
  const TWorkspaceWriteTurn turn;
  const std::string fileName = TTarvonWorkspaceStorage::StorageFileName();
  Json root = LoadRootObject(fileName).value_or(Json::object());
  // A member stored as it is already is not written again: a window that
  // changed nothing leaves a workspace it may not write untouched, with
  // nothing to report.
  const Json* stored = root.contains(key) ? &root[key] : nullptr;
  if (stored && *stored == value) {
    Json sealed = root;
    SealPlainSettingsSecrets(sealed);
    if (sealed == root) return;
  }
  root.erase(key);
  root[key] = std::move(value);
  SealPlainSettingsSecrets(root);
  // A workspace file that is a link (a dotfile manager's layout) stays one:
  // the file it names takes the new content.
  SaveStoredJsonFile(fileName, root);
}

// Reads a top-level array member again under the file's writer turn and
// stores what edit makes of it, so that a load which cleans the file never
// writes back a list another window changed meanwhile. Nothing when the
// member is absent (false).
bool RewriteArrayMember(const char* key, const std::function<Json(const Json&)>& edit) {
  const TWorkspaceWriteTurn turn;
  std::optional<Json> root = LoadRootObject(TTarvonWorkspaceStorage::StorageFileName());
  const Json* array = root ? JsonOptionalArray(*root, key) : nullptr;
  if (!array) return false;
  SaveMember(key, edit(*array), TDirectoryRule::LeaveAlone);
  return true;
}

// A top-level array member; empty when the file or the member is absent.
template <class T>
std::vector<T> LoadArray(const char* key, const std::function<T(const Json&)>& read) {
  std::optional<Json> root = LoadRootObject(TTarvonWorkspaceStorage::StorageFileName());
  const Json* array = root ? JsonOptionalArray(*root, key) : nullptr;
  return array ? ReadObjects(*array, key, read) : std::vector<T>{};
}

Json StringArrayToJsonArray(const TStringArray& items) { return JsonFromTextList(items); }

template <class T>
bool HasPaneId(const T& item) {
  return !Blank(item.PaneId);
}
template <class T>
bool Always(const T&) {
  return true;
}

}  // namespace

std::string TTarvonWorkspaceStorage::StorageDirectory() { return DefaultWorkspaceDirectory(); }

std::string TTarvonWorkspaceStorage::StorageFileName() { return JoinPath(StorageDirectory(), kWorkspaceFileName); }

TTarvonPaneHistory TrimPaneHistory(const std::string& paneId, TStringArray paths, std::int32_t currentIndex) {
  constexpr std::size_t kMaxStoredPaths = 50;
  if (paths.size() > kMaxStoredPaths) {
    const auto dropped = static_cast<std::int32_t>(paths.size() - kMaxStoredPaths);
    paths.erase(paths.begin(), paths.begin() + dropped);
    currentIndex -= dropped;
  }
  const auto last = static_cast<std::int32_t>(paths.size()) - 1;
  currentIndex = std::clamp(currentIndex, std::min<std::int32_t>(0, last), last);
  return {paneId, std::move(paths), currentIndex};
}

TTarvonAppSettings TTarvonWorkspaceStorage::LoadAppSettings(int* unreadableSecrets) {
  if (unreadableSecrets) *unreadableSecrets = 0;
  std::optional<Json> root = LoadRootObject(StorageFileName());
  if (!root) return DefaultAppSettings();
  const Json* member = JsonOptionalObject(*root, "appSettings");
  if (!member) return DefaultAppSettings();
  return ReadAppSettings(*member, unreadableSecrets);
}

namespace {
void SaveWholeAppSettings(const TTarvonAppSettings& settings) {
  SaveMember("appSettings", WriteAppSettings(settings), TDirectoryRule::MustCreate);
}
}  // namespace

TTarvonAppSettings TTarvonWorkspaceStorage::MergeAppSettingsChanges(const TTarvonAppSettings& onFile,
                                                                    const TTarvonAppSettings& loaded,
                                                                    const TTarvonAppSettings& current,
                                                                    TEditConflicts& conflicts, bool* changedHere,
                                                                    bool* changedAtAll) {
  const Json stored = WriteAppSettings(onFile, true);
  Json before = WriteAppSettings(loaded, true);
  const Json after = WriteAppSettings(current, true);
  // A tool path this window detected is no value it read: where the file
  // names no usable tool, a path the person chose goes in as over nothing.
  for (const char* tool : {"ffmpegPath", "imageMagickPath"})
    if (!IsConfiguredToolPath(JsonText(stored, tool)) && JsonText(after, tool) != JsonText(before, tool))
      before[tool] = stored.contains(tool) ? stored[tool] : Json();
  Json merged = MergeSettingsChanges(stored, before, after, conflicts);
  if (changedHere) *changedHere = merged != stored;
  // A detected tool path is no change of this window, but a file that names
  // no usable tool of its kind takes it.
  for (const char* tool : {"ffmpegPath", "imageMagickPath"})
    if (!IsConfiguredToolPath(JsonText(merged, tool)) && IsConfiguredToolPath(JsonText(after, tool)))
      merged[tool] = after[tool];
  if (changedAtAll) *changedAtAll = merged != stored;
  TTarvonAppSettings result = ReadAppSettings(merged, nullptr);
  // Secrets this run could not unlock stay as they are stored.
  result.SealedSecrets = onFile.SealedSecrets;
  return result;
}

TTarvonAppSettings TTarvonWorkspaceStorage::SaveAppSettingsChanges(const TTarvonAppSettings& loaded,
                                                                   const TTarvonAppSettings& current,
                                                                   TEditConflicts& conflicts, bool refuseConflicts) {
  PrepareDirectory(TDirectoryRule::TryCreate);
  const TWorkspaceWriteTurn turn;
  TTarvonAppSettings onFile;
  try {
    onFile = LoadAppSettings();
  } catch (const EError&) {
    // Stored settings that cannot be read are no base to merge onto: the
    // record this window holds replaces them whole. (A file that is no JSON
    // at all is still refused by the save.)
    SaveWholeAppSettings(current);
    return current;
  }
  bool changedHere = false, changedAtAll = false;
  const std::size_t met = conflicts.Found.size();
  TTarvonAppSettings result = MergeAppSettingsChanges(onFile, loaded, current, conflicts, &changedHere, &changedAtAll);
  if (refuseConflicts && conflicts.Found.size() > met)
    throw EEditConflict("Another Tarvon window changed these settings since this window read them:", conflicts);
  if (!changedAtAll) return result;
  try {
    SaveWholeAppSettings(result);
  } catch (const EError&) {
    // Only a detected tool path was to be added (a workspace that cannot be
    // written): nothing the person changed is lost, so nothing failed.
    if (changedHere) throw;
  }
  return result;
}

namespace {
// A stored address's user name and password ("ftp://u:pw@host/") never come
// back into the window, and the file forgets them: an earlier version
// stored such addresses as typed.
std::string StoredPathWithoutUserInfo(const Json& o, bool& hadUserInfo) {
  const std::string stored = PathMember(o, "path");
  std::string path = WithoutAddressUserInfo(stored);
  hadUserInfo = hadUserInfo || path != stored;
  return path;
}

void ForgetStoredAddressUserInfo(const char* key) {
  try {
    RewriteArrayMember(key, [](const Json& array) {
      Json cleaned = array;
      for (Json& o : cleaned) {
        bool had = false;
        if (!o.is_object()) continue;
        const std::string path = StoredPathWithoutUserInfo(o, had);
        if (had) SetJsonPath(o, "path", path);
      }
      return cleaned;
    });
  } catch (const std::exception&) {
    // A workspace that cannot be written keeps them on disk; the window
    // still never shows or uses them.
  }
}
}  // namespace

TBookmarkEntryArray TTarvonWorkspaceStorage::LoadBookmarks() {
  bool hadUserInfo = false;
  TBookmarkEntryArray bookmarks = LoadArray<TBookmarkEntry>("bookmarks", [&](const Json& o) {
    return TBookmarkEntry{MemberText(o, "name"), StoredPathWithoutUserInfo(o, hadUserInfo)};
  });
  if (hadUserInfo) ForgetStoredAddressUserInfo("bookmarks");
  return bookmarks;
}

namespace {
Json WriteBookmarks(const TBookmarkEntryArray& bookmarks) {
  return BuildArray<TBookmarkEntry>(
      bookmarks, [](const auto& b) { return !Blank(b.Name) && !Blank(b.Path); },
      [](const auto& b) {
        Json o{{"name", Trim(b.Name)}};
        SetJsonPath(o, "path", b.Path);
        return o;
      });
}
}  // namespace

void TTarvonWorkspaceStorage::SaveBookmarks(const TBookmarkEntryArray& bookmarks) {
  SaveMember("bookmarks", WriteBookmarks(bookmarks), TDirectoryRule::MustCreate);
}

TBookmarkEntryArray TTarvonWorkspaceStorage::SaveBookmarkChanges(const TBookmarkEntryArray& before,
                                                                 const TBookmarkEntryArray& after,
                                                                 TEditConflicts* conflicts, bool refuseConflicts) {
  PrepareDirectory(TDirectoryRule::TryCreate);
  const TWorkspaceWriteTurn turn;
  std::optional<Json> root = LoadRootObject(StorageFileName());
  const Json* member = root ? JsonOptionalArray(*root, "bookmarks") : nullptr;
  const Json stored = member ? *member : Json::array();
  TEditConflicts own;
  TEditConflicts& met = conflicts ? *conflicts : own;
  const std::size_t earlier = met.Found.size();
  const Json merged = MergeRecordChanges(stored, WriteBookmarks(before), WriteBookmarks(after), "path", met,
                                         {{"name", "Name", false}}, [](const Json& bookmark) {
                                           return "Bookmark \"" + SanitizeUtf8(JsonText(bookmark, "name")) + "\"";
                                         });
  if (refuseConflicts && met.Found.size() > earlier)
    throw EEditConflict("Another Tarvon window changed these bookmarks since this window read them:", met);
  if (merged != stored) SaveMember("bookmarks", merged, TDirectoryRule::MustCreate);
  return LoadBookmarks();
}

namespace {
// Commands and what they printed never keep the password of an address in
// them ("ftp://u:pw@host" is kept as "ftp://u@host"), and the file forgets
// one an earlier version kept (one holding "'", "#", "?", "/" or a blank).
TStringArray WithoutPasswords(const TStringArray& texts, bool* changed = nullptr) {
  TStringArray kept;
  for (const std::string& text : texts) {
    kept.push_back(TextWithoutAddressPasswords(text));
    if (changed && kept.back() != text) *changed = true;
  }
  return kept;
}

void ForgetStoredPasswords(const char* key, const char* list) {
  try {
    RewriteArrayMember(key, [list](const Json& array) {
      Json cleaned = array;
      for (Json& o : cleaned)
        if (o.is_object() && o.contains(list)) o[list] = StringArrayToJsonArray(WithoutPasswords(JsonArrayToStringArray(o, list)));
      return cleaned;
    });
  } catch (const std::exception&) {
    // A workspace that cannot be written keeps them on disk; the window
    // still never shows them.
  }
}
}  // namespace

std::vector<TTarvonPaneCommandHistory> TTarvonWorkspaceStorage::LoadPaneCommandHistories() {
  bool hadPasswords = false;
  std::vector<TTarvonPaneCommandHistory> histories =
      LoadArray<TTarvonPaneCommandHistory>("paneCommandHistories", [&](const Json& o) {
        return TTarvonPaneCommandHistory{MemberText(o, "paneId"),
                                         WithoutPasswords(JsonArrayToStringArray(o, "commands"), &hadPasswords)};
      });
  if (hadPasswords) ForgetStoredPasswords("paneCommandHistories", "commands");
  return histories;
}

void TTarvonWorkspaceStorage::SavePaneCommandHistories(const std::vector<TTarvonPaneCommandHistory>& histories) {
  SaveMember("paneCommandHistories",
             BuildArray<TTarvonPaneCommandHistory>(histories, Always<TTarvonPaneCommandHistory>,
                                                   [](const auto& h) {
                                                     return Json{{"paneId", Trim(h.PaneId)},
                                                                 {"commands", StringArrayToJsonArray(WithoutPasswords(h.Commands))}};
                                                   }),
             TDirectoryRule::TryCreate);
}

std::vector<TTarvonPaneOutputLog> TTarvonWorkspaceStorage::LoadPaneOutputLogs() {
  bool hadPasswords = false;
  std::vector<TTarvonPaneOutputLog> logs = LoadArray<TTarvonPaneOutputLog>("paneOutputLogs", [&](const Json& o) {
    return TTarvonPaneOutputLog{MemberText(o, "paneId"), WithoutPasswords(JsonArrayToStringArray(o, "lines"), &hadPasswords)};
  });
  if (hadPasswords) ForgetStoredPasswords("paneOutputLogs", "lines");
  return logs;
}

void TTarvonWorkspaceStorage::SavePaneOutputLogs(const std::vector<TTarvonPaneOutputLog>& logs) {
  SaveMember("paneOutputLogs",
             BuildArray<TTarvonPaneOutputLog>(logs, Always<TTarvonPaneOutputLog>,
                                              [](const auto& l) {
                                                return Json{{"paneId", Trim(l.PaneId)},
                                                            {"lines", StringArrayToJsonArray(WithoutPasswords(l.Lines))}};
                                              }),
             TDirectoryRule::TryCreate);
}

void TTarvonWorkspaceStorage::SavePaneCommandHistoryChanges(const std::vector<TTarvonPaneCommandHistory>& before,
                                                            const std::vector<TTarvonPaneCommandHistory>& after,
                                                            std::size_t mostEntries) {
  PrepareDirectory(TDirectoryRule::TryCreate);
  const TWorkspaceWriteTurn turn;
  SavePaneCommandHistories(MergePaneLists(LoadPaneCommandHistories(), before, after,
                                          &TTarvonPaneCommandHistory::Commands, true, mostEntries));
}

void TTarvonWorkspaceStorage::SavePaneOutputLogChanges(const std::vector<TTarvonPaneOutputLog>& before,
                                                       const std::vector<TTarvonPaneOutputLog>& after,
                                                       std::size_t mostEntries) {
  PrepareDirectory(TDirectoryRule::TryCreate);
  const TWorkspaceWriteTurn turn;
  SavePaneOutputLogs(
      MergePaneLists(LoadPaneOutputLogs(), before, after, &TTarvonPaneOutputLog::Lines, false, mostEntries));
}

std::vector<TTarvonPaneSortState> TTarvonWorkspaceStorage::LoadPaneSortStates() {
  return LoadArray<TTarvonPaneSortState>("paneSortStates", [](const Json& o) {
    return TTarvonPaneSortState{MemberText(o, "paneId"), JsonInt(o, "sortColumn", 0), JsonBool(o, "sortDescending", false)};
  });
}

void TTarvonWorkspaceStorage::SavePaneSortStates(const std::vector<TTarvonPaneSortState>& states) {
  SaveMember("paneSortStates",
             BuildArray<TTarvonPaneSortState>(states, HasPaneId<TTarvonPaneSortState>,
                                              [](const auto& s) {
                                                return Json{{"paneId", Trim(s.PaneId)},
                                                            {"sortColumn", s.SortColumn},
                                                            {"sortDescending", s.SortDescending}};
                                              }),
             TDirectoryRule::LeaveAlone);
}

std::vector<TTarvonPaneColorState> TTarvonWorkspaceStorage::LoadPaneColorStates() {
  return LoadArray<TTarvonPaneColorState>("paneColorStates", [](const Json& o) {
    return TTarvonPaneColorState{MemberText(o, "paneId"), JsonInt(o, "accentColor", 0)};
  });
}

void TTarvonWorkspaceStorage::SavePaneColorStates(const std::vector<TTarvonPaneColorState>& states) {
  SaveMember("paneColorStates",
             BuildArray<TTarvonPaneColorState>(states, HasPaneId<TTarvonPaneColorState>,
                                               [](const auto& s) {
                                                 return Json{{"paneId", Trim(s.PaneId)},
                                                             {"accentColor", s.AccentColor}};
                                               }),
             TDirectoryRule::LeaveAlone);
}

std::vector<TTarvonSavedPane> TTarvonWorkspaceStorage::LoadSavedPanes() {
  return LoadArray<TTarvonSavedPane>("savedPanes", [](const Json& o) {
    return TTarvonSavedPane{MemberText(o, "paneId"), MemberText(o, "sourceId"), MemberText(o, "title")};
  });
}

void TTarvonWorkspaceStorage::SaveSavedPanes(const std::vector<TTarvonSavedPane>& panes) {
  SaveMember("savedPanes",
             BuildArray<TTarvonSavedPane>(panes, HasPaneId<TTarvonSavedPane>,
                                          [](const auto& p) {
                                            return Json{{"paneId", Trim(p.PaneId)},
                                                        {"sourceId", Trim(p.SourceId)},
                                                        {"title", Trim(p.Title)}};
                                          }),
             TDirectoryRule::MustCreate);
}

std::vector<TTarvonPaneHistory> TTarvonWorkspaceStorage::LoadPaneHistories() {
  return LoadArray<TTarvonPaneHistory>("paneHistories", [](const Json& o) {
    return TTarvonPaneHistory{MemberText(o, "paneId"), PathArrayMember(o, "paths"), JsonInt(o, "currentIndex", -1)};
  });
}

void TTarvonWorkspaceStorage::SavePaneHistories(const std::vector<TTarvonPaneHistory>& histories) {
  SaveMember("paneHistories",
             BuildArray<TTarvonPaneHistory>(histories, HasPaneId<TTarvonPaneHistory>,
                                            [](const auto& h) {
                                              Json o{{"paneId", Trim(h.PaneId)}, {"currentIndex", h.CurrentIndex}};
                                              SetJsonPathList(o, "paths", h.Paths);
                                              return o;
                                            }),
             TDirectoryRule::LeaveAlone);
}

std::vector<TTarvonPaneLocation> TTarvonWorkspaceStorage::LoadPaneLocations() {
  bool hadUserInfo = false;
  std::vector<TTarvonPaneLocation> locations = LoadArray<TTarvonPaneLocation>("paneLocations", [&](const Json& o) {
    return TTarvonPaneLocation{MemberText(o, "paneId"), StoredPathWithoutUserInfo(o, hadUserInfo)};
  });
  if (hadUserInfo) ForgetStoredAddressUserInfo("paneLocations");
  return locations;
}

void TTarvonWorkspaceStorage::SavePaneLocations(const std::vector<TTarvonPaneLocation>& locations) {
  SaveMember("paneLocations",
             BuildArray<TTarvonPaneLocation>(
                 locations, [](const auto& l) { return !Blank(l.PaneId) && !Blank(l.Path); },
                 [](const auto& l) {
                   Json o{{"paneId", Trim(l.PaneId)}};
                   SetJsonPath(o, "path", l.Path);
                   return o;
                 }),
             TDirectoryRule::MustCreate);
}

TTaskEntryArray TTarvonWorkspaceStorage::LoadTasks(std::vector<std::string>* notes) {
  std::optional<Json> root = LoadRootObject(StorageFileName());
  const Json* array = root ? JsonOptionalArray(*root, "pendingTasks") : nullptr;
  if (!array) return {};
  TTaskEntriesRead read = ReadTaskEntries(*array);
  if (read.Damaged.empty()) return std::move(read.Tasks);
  if (notes) notes->insert(notes->end(), read.Notes.begin(), read.Notes.end());
  // The damaged entries move to a file of their own, so the list written
  // back later neither loses them nor names them again at every start.
  try {
    const std::string aside = JoinPath(StorageDirectory(), kSetAsideTasksFileName);
    const bool setAside = RewriteArrayMember("pendingTasks", [&](const Json& current) {
      TTaskEntriesRead again = ReadTaskEntries(current);
      Json kept = LoadRootObject(aside).value_or(Json::object());
      Json& entries = kept["pendingTasks"];
      if (!entries.is_array()) entries = Json::array();
      for (Json& entry : again.Damaged) entries.push_back(std::move(entry));
      SaveStoredJsonFile(aside, kept);
      return std::move(again.Good);
    });
    if (notes && setAside) notes->push_back("Damaged stored tasks are kept in " + aside + ".");
  } catch (const std::exception& e) {
    if (notes) notes->push_back(std::string("The damaged stored tasks could not be set aside: ") + e.what());
  }
  return std::move(read.Tasks);
}

void TTarvonWorkspaceStorage::SaveTasks(const TTaskEntryArray& tasks) {
  SaveMember("pendingTasks", BuildArray<TTaskEntry>(tasks, Always<TTaskEntry>, WriteTaskEntry), TDirectoryRule::MustCreate);
}

TTarvonWindowPlacement TTarvonWorkspaceStorage::LoadWindowPlacement() {
  TTarvonWindowPlacement placement;
  std::optional<Json> root = LoadRootObject(StorageFileName());
  if (!root) return placement;
  const Json* o = JsonOptionalObject(*root, "windowPlacement");
  if (!o) return placement;
  const std::int32_t left = JsonInt(*o, "left", 0), top = JsonInt(*o, "top", 0);
  const std::int32_t width = JsonInt(*o, "width", 0), height = JsonInt(*o, "height", 0);
  placement.Bounds = {left, top, left + width, top + height};
  placement.HasValue = width >= 1 && height >= 1;
  return placement;
}

void TTarvonWorkspaceStorage::SaveWindowPlacement(const TRect& bounds) {
  SaveMember("windowPlacement",
             Json{{"left", bounds.Left}, {"top", bounds.Top}, {"width", bounds.Width()}, {"height", bounds.Height()}},
             TDirectoryRule::MustCreate);
}

}  // namespace tarvon::t3
