#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The remappable shortcuts of the pane commands. A command is known in code by
// its standard shortcut (DefaultKey), which never changes; what a person chose
// is stored in "hotkeys.ini" in the workspace folder, section "Hotkeys", one
// decimal shortcut per command id, and applies to every pane at once.
//
// A shortcut value is a key code below 256 (the classic virtual-key numbers:
// F1 is 112, "A" is 65, Delete is 46) plus 0x2000 for Shift, 0x4000 for Ctrl
// and 0x8000 for Alt; 0 is no shortcut. Main thread only.
namespace tarvon::t3 {

using TShortCut = std::uint16_t;
inline constexpr TShortCut kHotkeyShift = 0x2000;
inline constexpr TShortCut kHotkeyCtrl = 0x4000;
inline constexpr TShortCut kHotkeyAlt = 0x8000;

// Key codes the pane's fixed keys need by name.
namespace vk {
inline constexpr TShortCut Back = 8, Tab = 9, Return = 13, Escape = 27, Space = 32, Left = 37, Up = 38, Right = 39,
                           Down = 40, Delete = 46, Apps = 93, Add = 107, Subtract = 109, F1 = 112, OemPlus = 187,
                           OemMinus = 189;
inline constexpr TShortCut F(int n) { return static_cast<TShortCut>(F1 + n - 1); }
inline constexpr TShortCut Letter(char c) { return static_cast<TShortCut>(c); }
}  // namespace vk

struct THotkeyBinding {
  std::string Id;
  std::string Caption;
  TShortCut DefaultKey = 0;
  TShortCut Key = 0;
  bool operator==(const THotkeyBinding&) const = default;
};
using THotkeyBindings = std::vector<THotkeyBinding>;

// The 43 commands in their fixed order, Key = DefaultKey, or with the
// alternate preset for users of classic two-panel file managers.
// The file "hotkeys.ini" in the workspace folder.
std::string HotkeysFile();

THotkeyBindings DefaultHotkeyBindings(bool alternate = false);

// The current table, read from "hotkeys.ini" on first use and again whenever
// the file has changed since (another window saved).
THotkeyBindings HotkeyBindings();
// The table as "hotkeys.ini" holds it now (read again), made current.
THotkeyBindings StoredHotkeyBindings();
// The current shortcut of the command whose standard shortcut is defaultKey
// (defaultKey itself when no command has it).
TShortCut MappedKey(TShortCut defaultKey);
// Whether the pressed shortcut (key code and modifier bits) is the command's
// current one; never for a command without a shortcut or a pressed 0.
bool MatchesHotkey(TShortCut pressed, TShortCut defaultKey);
// The standard shortcut of the command with that id ("copy" gives F5), so a
// key is written once, in the table above; 0 for an id the table does not have.
TShortCut DefaultKeyOf(const std::string& commandId);
// MatchesHotkey for the command with that id.
bool MatchesCommandKey(TShortCut pressed, const std::string& commandId);
// Empty, or why shortcut cannot go to the entry at index: a reserved
// navigation or pattern key, or one another entry already has.
std::string HotkeyConflict(const THotkeyBindings& table, std::size_t index, TShortCut shortcut);
// Merges the bindings that differ between before (the table the person was
// shown) and after onto the table "hotkeys.ini" holds now, under the file's
// writer turn, so another window's saved bindings stay; checks every entry of
// both tables, writes all 43 values (other sections and keys stay as they
// were) and makes the merged table current and returns it. Throws EError
// with the conflict text or the write failure; then nothing changes. A
// binding changed here that another window (or a program writing the file)
// changed meanwhile to another shortcut throws EEditConflict naming it.
THotkeyBindings SaveHotkeyBindingChanges(const THotkeyBindings& before, const THotkeyBindings& after);
// SaveHotkeyBindingChanges from the current table.
void SaveHotkeyBindings(const THotkeyBindings& table);
// Called after every successful SaveHotkeyBindings, and by
// FollowStoredHotkeyBindings, so what shows shortcuts (the pane menus) can
// follow at once. One handler; a new one replaces it.
void SetHotkeyBindingsChangedHandler(std::function<void()> handler);
// Reads "hotkeys.ini" again when another window saved it since the table was
// read (or the table was forgotten) and then calls the changed handler, so a
// shortcut another window removed no longer shows here. What shows
// shortcuts calls it before it shows them.
void FollowStoredHotkeyBindings();
// Lines of "hotkeys.ini" that were skipped at the last load (a damaged value);
// the file itself is not touched until a key is changed.
std::vector<std::string> HotkeyLoadNotes();
// Forgets the current table, so the next use reads the file again (a new
// workspace folder, a test).
void ReloadHotkeyBindings();

// "Ctrl+Shift+F4", "Alt+Enter", "" for 0.
std::string ShortCutToText(TShortCut shortcut);

}  // namespace tarvon::t3
