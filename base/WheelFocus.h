#pragma once

class QApplication;

namespace tarvon {

// Combo boxes and spin boxes of a windowed program take the mouse wheel only
// while they have the keyboard focus. A wheel turned over one that has no
// focus scrolls what holds it (a scroll area, a list) as if the box were not
// there, so scrolling a long form never changes a setting unseen; a click or
// Tab gives the box the focus, and then the wheel steps through its values.
// (Qt would otherwise hand such a box the focus on the first wheel turn over it.)
//
// One event filter on the application serves every window and dialog of the
// program; each windowed program installs it once, right after making its
// QApplication. Installing it again does nothing.
void InstallWheelFocusFilter(QApplication& application);

}  // namespace tarvon
