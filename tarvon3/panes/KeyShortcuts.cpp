/*
 * Packs a Qt key and its modifiers into one shortcut number. KeyCode supplies the base code, and
 * ShortCutOfKey adds the Shift, Ctrl and Alt flags to it. A key without a code gives 0 whatever
 * the modifiers, so 0 means no shortcut.
 */
#include "KeyShortcuts.h"

#include <QKeyEvent>

namespace tarvon::t3 {

namespace {

// Letters, digits and function keys are runs in Qt's numbering, so an offset is enough: 5 gives 53
// on the main block and 101 on the keypad.
TShortCut KeyCode(int key, bool keypad) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<TShortCut>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<TShortCut>(keypad ? 96 + (key - Qt::Key_0) : '0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<TShortCut>(vk::F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return vk::Back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return vk::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vk::Return;
    case Qt::Key_Escape: return vk::Escape;
    case Qt::Key_Space: return vk::Space;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return vk::Left;
    case Qt::Key_Up: return vk::Up;
    case Qt::Key_Right: return vk::Right;
    case Qt::Key_Down: return vk::Down;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return vk::Delete;
    case Qt::Key_Menu: return vk::Apps;
    case Qt::Key_Plus: return keypad ? vk::Add : vk::OemPlus;
    // Shares its code with the main block's plus, as underscore does with minus; the Shift flag
    // tells such pairs apart.
    case Qt::Key_Equal: return vk::OemPlus;
    case Qt::Key_Minus: return keypad ? vk::Subtract : vk::OemMinus;
    case Qt::Key_Underscore: return vk::OemMinus;
    case Qt::Key_Asterisk: return keypad ? 106 : 0;
    case Qt::Key_Slash: return keypad ? 111 : 191;
    case Qt::Key_Comma: return 188;
    case Qt::Key_Period: return keypad ? 110 : 190;
    default: return 0;
  }
}

}  // namespace

TShortCut ShortCutOfKey(int qtKey, Qt::KeyboardModifiers modifiers) {
  // The keypad modifier only selects the code and leaves no flag of its own.
  const TShortCut code = KeyCode(qtKey, modifiers & Qt::KeypadModifier);
  // Leaving here keeps a result from consisting of flags alone, as when just a modifier is
  // pressed.
  if (code == 0) return 0;
  TShortCut value = code;
  // Shift+Tab arrives as Backtab; it is still Tab with Shift.
  if ((modifiers & Qt::ShiftModifier) || qtKey == Qt::Key_Backtab) value |= kHotkeyShift;
  if (modifiers & Qt::ControlModifier) value |= kHotkeyCtrl;
  if (modifiers & Qt::AltModifier) value |= kHotkeyAlt;
  return value;
}

TShortCut ShortCutOfKeyEvent(const QKeyEvent& event) { return ShortCutOfKey(event.key(), event.modifiers()); }

}  // namespace tarvon::t3
