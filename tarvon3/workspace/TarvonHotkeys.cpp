/*
 * Keeps one process-wide table of pane shortcuts in step with an INI file that several windows may
 * write. Lookups pass through EnsureLoaded, which compares the file's stamp with the remembered
 * one and parses again only when they differ. A key test goes from command id to standard key to
 * current key, then compares that with the pressed one. Saving is a three-way merge of the
 * caller's before and after tables with the file as read under a writer turn; only after the file
 * is written does the result become current and the handler run. The shared state has no lock, so
 * calls belong on one thread.
 */
#include "TarvonHotkeys.h"

#include "base/EditMerge.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/ItemOwner.h"
#include "base/FolderHandle.h"
#include "base/Strings.h"
#include "base/WriterTurn.h"
#include "tarvon3/workspace/TarvonStoragePaths.h"

#include <cerrno>
#include <cstdint>
#include <optional>

#include <sys/stat.h>

namespace tarvon::t3 {

namespace {

constexpr const char* kHotkeysFileName = "hotkeys.ini";
constexpr const char* kHotkeysSection = "Hotkeys";

// The file as the table was read from it: another window's save (a new
// file renamed over the old one) shows as another stamp.
struct TFileStamp {
  // Stays false when stat fails, with the other fields at zero, so a file that is still missing
  // compares equal and is not read again.
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  // Seconds and nanoseconds in one number, so two saves within the same second can still give
  // different stamps.
  std::int64_t ModifiedNs = 0;
  bool operator==(const TFileStamp&) const = default;
};

// Loaded = false forces the next use to read the file whatever Stamp says. Each load replaces
// Stamp, Bindings and Notes, while Changed survives loads and resets.
struct TState {
  bool Loaded = false;
  TFileStamp Stamp;
  THotkeyBindings Bindings;
  std::vector<std::string> Notes;
  std::function<void()> Changed;
};

}  // namespace

std::string HotkeysFile() { return DefaultWorkspaceDirectory() + "/" + kHotkeysFileName; }

namespace {

// A function-local static is built on first use, so a call made during static initialisation of
// another unit still finds it constructed.
TState& State() {
  static TState state;
  return state;
}

// "[ Hotkeys ]" gives "Hotkeys" and "[]" gives an empty name rather than nothing. Text after the
// closing bracket makes the line no header.
std::optional<std::string> SectionName(const std::string& line) {
  const std::string t = Trim(line);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return Trim(t.substr(1, t.size() - 2));
  return std::nullopt;
}

// key = value inside a section; nothing for blank lines, comments and others.
std::optional<std::pair<std::string, std::string>> KeyValue(const std::string& line) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return std::nullopt;
  // Splits at the first "=" only: "copy = 116" gives "copy" and "116", "a=b=c" gives "a" and
  // "b=c".
  const auto eq = t.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

std::vector<std::string> FileLines() {
  const std::string file = HotkeysFile();
  RequireLinksOnTheWayMayLead(ExtractFileDir(file));
  // Only a file that is not there is an empty one: a FIFO, a device or a
  // folder at the name (a link's end included) is said not to be readable.
  struct stat st {};
  // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either. Other
  // stat errors fall through to the read, which reports the failure.
  if (::stat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return {};
  std::string text = ReadFileBytes(file);
  std::vector<std::string> lines = Split(text, '\n');
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  // The newline that ends the file leaves an empty last piece. Saving adds that newline itself, so
  // keeping the piece would grow the file by a blank line at each save.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TFileStamp StampOfFile() {
  struct stat st {};
  if (::stat(HotkeysFile().c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The table as the file holds it now, with notes on the lines skipped.
THotkeyBindings ReadStoredTable(std::vector<std::string>& notes) {
  // Starts from the standard keys, so a command the file does not mention, or whose value is
  // damaged, keeps its default. An unreadable file gives the plain defaults and a note.
  THotkeyBindings table = DefaultHotkeyBindings(false);
  notes.clear();
  bool inSection = false;
  std::vector<std::string> lines;
  try {
    lines = FileLines();
  } catch (const std::exception& e) {
    notes.push_back(std::string("hotkeys.ini could not be read: ") + e.what());
  }
  for (const std::string& line : lines) {
    if (auto section = SectionName(line)) {
      inSection = EqualsIgnoreCase(*section, kHotkeysSection);
      continue;
    }
    if (!inSection) continue;
    auto kv = KeyValue(line);
    if (!kv) continue;
    for (THotkeyBinding& binding : table) {
      if (!EqualsIgnoreCase(binding.Id, kv->first)) continue;
      // -1 marks a value that is not usable. stoll throws on text without digits and on overflow,
      // and "used" catches trailing text: "116x" stops after 3 of 4 characters and is skipped. The
      // upper bound of 65535 keeps the cast to 16 bits lossless; 0 is accepted and means no
      // shortcut.
      long long value = -1;
      try {
        std::size_t used = 0;
        value = std::stoll(kv->second, &used);
        if (used != kv->second.size()) value = -1;
      } catch (...) {
        value = -1;
      }
      if (value >= 0 && value <= 65535) binding.Key = static_cast<TShortCut>(value);
      else notes.push_back("hotkeys.ini: skipped \"" + Trim(line) + "\" (not a shortcut number)");
    }
  }
  // A shortcut stays with the first command that has it.
  for (std::size_t i = 1; i < table.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (table[i].Key != 0 && table[i].Key == table[j].Key) {
        // With only "copy=118" in the file, mkdir, whose default F7 is also 118 and which stands
        // later in the table, ends up with 0. Rows before i are already settled, and a cleared row
        // cannot take a shortcut from a later one.
        table[i].Key = 0;
        break;
      }
  return table;
}

// The table follows the file: a binding that another window saved applies
// here from the next key on, and one it cleared no longer runs here.
void EnsureLoaded() {
  TState& state = State();
  // Taken before the read on purpose: if a save lands between the two, the remembered stamp is the
  // older one and the next call reads again. Taken afterwards, it could hide that save.
  const TFileStamp stamp = StampOfFile();
  if (state.Loaded && stamp == state.Stamp) return;
  state.Bindings = ReadStoredTable(state.Notes);
  state.Stamp = stamp;
  state.Loaded = true;
}

// Splits the value into key code and modifier bits (0xE000 is Shift, Ctrl and Alt together). Tab
// is reserved with any modifiers, Enter and Esc only bare, so Alt+Enter stays assignable. The plus
// and minus keys are reserved bare or with Shift, but free once Ctrl or Alt is held.
bool IsReserved(TShortCut k) {
  const TShortCut key = k & 0xFF;
  const TShortCut mods = k & 0xE000;
  if (key == vk::Tab) return true;
  if ((key == vk::Return || key == vk::Escape) && mods == 0) return true;
  const bool pattern = key == vk::Add || key == vk::Subtract || key == vk::OemPlus || key == vk::OemMinus;
  return pattern && (mods & (kHotkeyCtrl | kHotkeyAlt)) == 0;
}

}  // namespace

// Row order has meaning: it decides which command keeps a shared shortcut on load and the order in
// which missing lines are written. Each DefaultKey must be unique and not 0, because MappedKey
// identifies a command by it, and each Id is the key name in the file.
THotkeyBindings DefaultHotkeyBindings(bool alternate) {
  using namespace vk;
  const TShortCut S = kHotkeyShift, C = kHotkeyCtrl, A = kHotkeyAlt;
  // Values are sums: Ctrl+Shift+F4 is 0x4000 + 0x2000 + 115 = 24691. The trailing 0 is Key, filled
  // from DefaultKey below.
  THotkeyBindings table = {
      {"help", "Keyboard shortcuts", F(1), 0},
      {"drive", "Choose drive in current pane", static_cast<TShortCut>(A + F(2)), 0},
      {"rename", "Rename", F(2), 0},
      {"rename_alt", "Rename (alternate)", static_cast<TShortCut>(S + F(6)), 0},
      {"view", "View files", F(3), 0},
      {"edit", "Edit files", F(4), 0},
      {"new_file", "Create file", static_cast<TShortCut>(S + F(4)), 0},
      {"editor", "Choose editor", static_cast<TShortCut>(C + S + F(4)), 0},
      {"copy", "Copy", F(5), 0},
      {"move", "Move", F(6), 0},
      {"mkdir", "Create folder", F(7), 0},
      {"delete", "Delete", F(8), 0},
      {"delete_alt", "Delete (alternate)", Delete, 0},
      {"permanent", "Permanently delete", static_cast<TShortCut>(S + F(8)), 0},
      {"permanent_alt", "Permanently delete (alternate)", static_cast<TShortCut>(S + Delete), 0},
      {"clipboard", "Save clipboard to file", static_cast<TShortCut>(S + F(5)), 0},
      {"clipboard_alt", "Save clipboard (alternate)", static_cast<TShortCut>(C + Letter('V')), 0},
      {"archive", "Pack ZIP", static_cast<TShortCut>(A + F(5)), 0},
      {"parent", "Parent directory", Back, 0},
      {"refresh", "Refresh", static_cast<TShortCut>(C + Letter('R')), 0},
      {"filter", "Live filter", static_cast<TShortCut>(A + Letter('F')), 0},
      {"bookmarks", "Bookmarks", static_cast<TShortCut>(C + Letter('D')), 0},
      {"search", "File Search", static_cast<TShortCut>(C + S + Letter('F')), 0},
      {"metadata", "Edit metadata", static_cast<TShortCut>(C + S + Letter('M')), 0},
      {"ai", "Ask AI", static_cast<TShortCut>(A + Letter('I')), 0},
      {"ai_file", "Ask AI about file", static_cast<TShortCut>(C + Letter('I')), 0},
      {"new_pane", "New pane", static_cast<TShortCut>(C + Letter('N')), 0},
      {"shell", "Terminal here", static_cast<TShortCut>(C + Letter('X')), 0},
      {"properties", "Properties", static_cast<TShortCut>(A + Return), 0},
      {"select_all", "Select all", static_cast<TShortCut>(C + Letter('A')), 0},
      {"clear_selection", "Clear selection", static_cast<TShortCut>(C + S + Letter('A')), 0},
      {"append_name", "Append filename to command", static_cast<TShortCut>(C + Return), 0},
      {"append_path", "Append path to command", static_cast<TShortCut>(C + Letter('P')), 0},
      {"explorer", "Open in file manager", static_cast<TShortCut>(S + Return), 0},
      {"swap", "Swap panes", static_cast<TShortCut>(C + Letter('U')), 0},
      {"size", "Calculate folder size", Space, 0},
      {"history_previous", "Previous history", static_cast<TShortCut>(C + Up), 0},
      {"history_next", "Next history", static_cast<TShortCut>(C + Down), 0},
      {"adjacent_left", "Open in left pane", static_cast<TShortCut>(C + Left), 0},
      {"adjacent_right", "Open in right pane", static_cast<TShortCut>(C + Right), 0},
      {"context", "Shell context menu", static_cast<TShortCut>(S + F(10)), 0},
      {"context_alt", "Shell context menu (alternate)", Apps, 0},
      {"focus_path", "Edit path", static_cast<TShortCut>(C + Letter('L')), 0},
  };
  for (THotkeyBinding& b : table) b.Key = b.DefaultKey;
  if (alternate) {
    // Only Key changes; DefaultKey still identifies the command. Refresh can take F2 because
    // rename gives it up here, and renaming stays reachable through rename_alt on Shift+F6.
    for (THotkeyBinding& b : table) {
      if (b.Id == "rename" || b.Id == "clipboard" || b.Id == "clipboard_alt" || b.Id == "focus_path" || b.Id == "shell")
        b.Key = 0;
      else if (b.Id == "refresh") b.Key = F(2);
      else if (b.Id == "filter") b.Key = static_cast<TShortCut>(C + Letter('S'));
      else if (b.Id == "search") b.Key = static_cast<TShortCut>(A + F(7));
      else if (b.Id == "size") b.Key = static_cast<TShortCut>(S + A + Return);
    }
  }
  return table;
}

// Returns a copy, so a caller can keep it as the "before" table of a later save while the current
// one moves on.
THotkeyBindings HotkeyBindings() {
  EnsureLoaded();
  return State().Bindings;
}

// A result of 0 means the command exists but has no shortcut now, which differs from an unknown
// key, returned unchanged.
TShortCut MappedKey(TShortCut defaultKey) {
  EnsureLoaded();
  for (const THotkeyBinding& b : State().Bindings)
    if (b.DefaultKey == defaultKey) return b.Key;
  return defaultKey;
}

bool MatchesHotkey(TShortCut pressed, TShortCut defaultKey) {
  const TShortCut mapped = MappedKey(defaultKey);
  // The mask 0xE0FF keeps the key code and the three modifiers and drops the bits between.
  // Modifiers must match exactly: a command on F5 (116) does not react to Ctrl+F5 (16500). A press
  // of modifiers alone has key code 0 and never matches.
  return mapped != 0 && (pressed & 0xFF) != 0 && (pressed & 0xE0FF) == mapped;
}

TShortCut DefaultKeyOf(const std::string& commandId) {
  static const THotkeyBindings defaults = DefaultHotkeyBindings(false);
  for (const THotkeyBinding& b : defaults)
    if (b.Id == commandId) return b.DefaultKey;
  return 0;
}

bool MatchesCommandKey(TShortCut pressed, const std::string& commandId) {
  // An unknown id gives 0, which no row has as its DefaultKey, so MappedKey hands back 0 and the
  // test fails.
  return MatchesHotkey(pressed, DefaultKeyOf(commandId));
}

// The entry at index is left out of the comparison, so its own present shortcut is no conflict.
// Any number of entries may be without a shortcut.
std::string HotkeyConflict(const THotkeyBindings& table, std::size_t index, TShortCut shortcut) {
  if (shortcut == 0) return "";
  if (IsReserved(shortcut)) return "Reserved navigation or pattern-selection key";
  for (std::size_t i = 0; i < table.size(); ++i)
    if (i != index && table[i].Key == shortcut) return "Already assigned to " + table[i].Caption;
  return "";
}

THotkeyBindings StoredHotkeyBindings() {
  // Forces a read even when the stamp is unchanged, which covers a rewrite that the stamp does not
  // show.
  ReloadHotkeyBindings();
  return HotkeyBindings();
}

void SaveHotkeyBindings(const THotkeyBindings& table) { SaveHotkeyBindingChanges(HotkeyBindings(), table); }

// The shared state is touched only after the file is written, so an exception from a check, the
// merge or the write leaves the current table as it was. Rows are matched by Id, not position; a
// command absent from after keeps the file's value.
THotkeyBindings SaveHotkeyBindingChanges(const THotkeyBindings& before, const THotkeyBindings& after) {
  // Checks the caller's own table first, so a plain clash is reported before a folder is created
  // or the writer turn taken.
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::string conflict = HotkeyConflict(after, i, after[i].Key);
    if (!conflict.empty()) throw EError(conflict);
  }
  RequireLinksOnTheWayMayLead(DefaultWorkspaceDirectory());
  if (!ForceDirectories(DefaultWorkspaceDirectory(), 0700)) throw EError("Cannot create hotkey settings directory");
  // From reading the file to renaming the new one over it no other window
  // writes it, so a binding another window saved meanwhile stays.
  const TWriterTurn turn(HotkeysFile());
  // A file that is no file to write (a link to a FIFO, a device) is refused
  // as a save, before it is read.
  LinkedFileOf(HotkeysFile());
  std::vector<std::string> notes;
  // Local notes keep a failed save from altering what HotkeyLoadNotes returns. A read failure only
  // yields defaults and a note here; the FileLines call before the rewrite lets it throw, so an
  // unreadable file is not replaced by defaults.
  THotkeyBindings table = ReadStoredTable(notes);
  std::vector<std::size_t> changed;
  TEditConflicts conflicts;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto find = [&](const THotkeyBindings& bindings) -> const THotkeyBinding* {
      for (const THotkeyBinding& b : bindings)
        if (b.Id == table[i].Id) return &b;
      return nullptr;
    };
    const THotkeyBinding* was = find(before);
    const THotkeyBinding* now = find(after);
    if (!now || (was && was->Key == now->Key)) continue;
    // A shortcut another window (or a program writing the file) changed
    // meanwhile to another one is not replaced unseen.
    const auto text = [](TShortCut key) { return Json(key == 0 ? "Unassigned" : ShortCutToText(key)); };
    // Say the person saw F5 and chose F7. If the file still has F5, F7 is applied; if it already
    // has F7, both agree; if it has F8, that is a conflict. The loop goes on afterwards so that
    // one exception can name several commands.
    if (was && table[i].Key != was->Key && table[i].Key != now->Key) {
      MergeEditedMember(text(was->Key), text(now->Key), text(table[i].Key), false, "", table[i].Id, table[i].Caption,
                        conflicts);
      continue;
    }
    table[i].Key = now->Key;
    changed.push_back(i);
  }
  if (conflicts.Any())
    throw EEditConflict("Another window or program changed these shortcuts since they were shown here:", conflicts);
  // The merged table can clash where after did not: another window may have given the same
  // shortcut to a different command meanwhile. The check runs once all changes are applied, so two
  // commands can swap shortcuts in one save.
  for (const std::size_t i : changed) {
    const std::string conflict = HotkeyConflict(table, i, table[i].Key);
    if (!conflict.empty())
      throw EError(table[i].Caption + ": " + conflict + " (saved by another window meanwhile).");
  }
  // Our own small INI writer: other sections, their order and unknown keys stay.
  std::vector<std::string> lines = FileLines();
  std::vector<bool> written(table.size(), false);
  auto valueLine = [&](std::size_t i) { return table[i].Id + "=" + std::to_string(table[i].Key); };
  std::vector<std::string> out;
  bool inSection = false, sawSection = false;
  // Adds the rows that had no line yet. Marking them as written makes a second call add nothing.
  auto flushMissing = [&] {
    for (std::size_t i = 0; i < table.size(); ++i)
      if (!written[i]) {
        out.push_back(valueLine(i));
        written[i] = true;
      }
  };
  for (const std::string& line : lines) {
    if (auto section = SectionName(line)) {
      // Missing rows must go in before the next header, or they would belong to the following
      // section.
      if (inSection) flushMissing();
      inSection = EqualsIgnoreCase(*section, kHotkeysSection) && !sawSection;
      sawSection = sawSection || inSection;
      out.push_back(line);
      continue;
    }
    if (inSection) {
      if (auto kv = KeyValue(line)) {
        bool replaced = false;
        for (std::size_t i = 0; i < table.size() && !replaced; ++i)
          if (EqualsIgnoreCase(table[i].Id, kv->first)) {
            // The first line for a command takes the merged value and later repeats are dropped.
            // Comments, blank lines and unknown keys fall through and are copied as they are.
            if (!written[i]) out.push_back(valueLine(i));
            written[i] = replaced = true;
          }
        if (replaced) continue;
      }
    }
    out.push_back(line);
  }
  if (inSection) flushMissing();
  // With no file yet, the output is "[Hotkeys]" followed by one line per command, such as
  // "copy=116".
  if (!sawSection) {
    out.push_back(std::string("[") + kHotkeysSection + "]");
    flushMissing();
  }
  WriteFileAtomic(LinkedFileOf(HotkeysFile()), Join(out, "\n") + "\n", 0600);
  TState& state = State();
  state.Bindings = table;
  // Taken after the write, so this window's own save does not look like a foreign one and cause
  // another read.
  state.Stamp = StampOfFile();
  state.Loaded = true;
  state.Notes.clear();
  // The new table is already current, so the handler reads the saved shortcuts. The writer turn is
  // held until this function returns, so the handler runs inside it.
  if (state.Changed) state.Changed();
  return table;
}

// An empty function switches the notification off, as both callers test it first.
void SetHotkeyBindingsChangedHandler(std::function<void()> handler) { State().Changed = std::move(handler); }

void FollowStoredHotkeyBindings() {
  TState& state = State();
  // Tested here first because EnsureLoaded does not tell whether it read the file, and the handler
  // should run only after a new read.
  if (state.Loaded && StampOfFile() == state.Stamp) return;
  EnsureLoaded();
  if (state.Changed) state.Changed();
}

// Besides skipped lines this can hold the reason why the whole file could not be read. A
// successful save empties it.
std::vector<std::string> HotkeyLoadNotes() {
  EnsureLoaded();
  return State().Notes;
}

// Only the flag is dropped: the old table stays in memory until the next use replaces it, and the
// handler stays set.
void ReloadHotkeyBindings() { State().Loaded = false; }

// Modifiers come in the fixed order Ctrl, Shift, Alt, so 24691 gives "Ctrl+Shift+F4".
std::string ShortCutToText(TShortCut shortcut) {
  if (shortcut == 0) return "";
  std::string text;
  if (shortcut & kHotkeyCtrl) text += "Ctrl+";
  if (shortcut & kHotkeyShift) text += "Shift+";
  if (shortcut & kHotkeyAlt) text += "Alt+";
  const int key = shortcut & 0xFF;
  // Covers F1 to F24, codes 112 to 135.
  if (key >= vk::F1 && key < vk::F1 + 24) return text + "F" + std::to_string(key - vk::F1 + 1);
  // Letter and digit key codes equal their ASCII characters, so the code itself can be printed.
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return text + static_cast<char>(key);
  switch (key) {
    case vk::Back: return text + "Backspace";
    case vk::Tab: return text + "Tab";
    case vk::Return: return text + "Enter";
    case vk::Escape: return text + "Esc";
    case vk::Space: return text + "Space";
    case vk::Left: return text + "Left";
    case vk::Up: return text + "Up";
    case vk::Right: return text + "Right";
    case vk::Down: return text + "Down";
    case vk::Delete: return text + "Del";
    case vk::Apps: return text + "Menu";
    case vk::Add: return text + "Num +";
    case vk::Subtract: return text + "Num -";
    case vk::OemPlus: return text + "=";
    case vk::OemMinus: return text + "-";
    // A key without a name still gets a distinct text: 0x4000 + 200 gives "Ctrl+#200".
    default: return text + "#" + std::to_string(key);
  }
}

}  // namespace tarvon::t3
