#pragma once
#include <Qt>

#include "tarvon3/workspace/TarvonHotkeys.h"

class QKeyEvent;

namespace tarvon::t3 {

// The stored shortcut value of a Qt key with its Shift, Ctrl and Alt state
// (other modifiers are dropped); 0 for a key the table has no code for.
// Keypad plus and minus keep their own codes, apart from the main keyboard's.
TShortCut ShortCutOfKey(int qtKey, Qt::KeyboardModifiers modifiers);
TShortCut ShortCutOfKeyEvent(const QKeyEvent& event);

}  // namespace tarvon::t3
