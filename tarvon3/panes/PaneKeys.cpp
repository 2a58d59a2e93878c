// The pane's keys: the fixed focus keys, the remappable commands of the
// shortcut table, the keys of the list, the filter bar, the typed path and
// the command line, and the letters that start a command.
#include "tarvon3/panes/PaneDockForm.h"

#include "tarvon3/panes/KeyShortcuts.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <vector>

namespace tarvon::t3 {

// Keys -------------------------------------------------------------------------

namespace {

// An editable combo box is caught twice, as itself and through its inner QLineEdit, because either
// can be the object asked about. A null object gives false, as qobject_cast of null is null, so
// the caller may pass QApplication::focusWidget() unchecked.
bool IsTextEntry(QObject* object) {
  return qobject_cast<QLineEdit*>(object) || qobject_cast<QAbstractSpinBox*>(object) ||
         qobject_cast<QComboBox*>(object) || qobject_cast<QPlainTextEdit*>(object) || qobject_cast<QTextEdit*>(object);
}

// The low byte of a shortcut is its key code and the bits above hold the modifiers. OemPlus counts
// only with Shift, while Add counts whatever modifiers are held, since the mask drops them before
// the comparison.
bool IsPlusPatternKey(TShortCut pressed) {
  const TShortCut key = pressed & 0xFF;
  return key == vk::Add || (key == vk::OemPlus && (pressed & kHotkeyShift));
}
// Unlike the plus test, this one needs no Shift: OemMinus and Subtract match with or without
// modifiers.
bool IsMinusPatternKey(TShortCut pressed) {
  const TShortCut key = pressed & 0xFF;
  return key == vk::Subtract || key == vk::OemMinus;
}

// A command of the pane-wide pass: its id in the shortcut table, whether it
// runs only outside text entry on the Files tab, and what it does.
struct TPaneKeyCommand {
  const char* Command;
  bool Guarded;
  std::function<void(TPaneDockForm&)> Run;
};

}  // namespace

// Tries the table in order, then the terminal, pattern and new-pane keys, and last the letters
// that start a command. True means the key is used up, and eventFilter then keeps it from the
// control; false lets HandlePaneKey go on to the keys of the control itself.
bool TPaneDockForm::HandlePaneWideKey(QObject* receiver, TShortCut pressed) {
  // Built once and shared by every pane, so the lambdas capture nothing and take the pane as their
  // argument. Order matters: when two commands match the same key, the earlier row whose guard
  // allows it runs.
  static const std::vector<TPaneKeyCommand> commands = {
      {"drive", false, [](TPaneDockForm& p) { p.TriggerChooseDrive(); }},
      {"help", false, [](TPaneDockForm& p) { p.TriggerKeyboardShortcuts(); }},
      {"filter", false, [](TPaneDockForm& p) { p.ShowFilterBar(); }},
      {"refresh", false, [](TPaneDockForm& p) { p.RefreshCurrentLocation(); }},
      {"properties", true, [](TPaneDockForm& p) { p.ShowSelectedProperties(); }},
      {"clipboard_alt", true, [](TPaneDockForm& p) { p.SaveClipboardContentToFile(); }},
      {"adjacent_left", true, [](TPaneDockForm& p) { p.TriggerOpenSelectedInAdjacentPane(false); }},
      {"adjacent_right", true, [](TPaneDockForm& p) { p.TriggerOpenSelectedInAdjacentPane(true); }},
      {"parent", true, [](TPaneDockForm& p) { p.NavigateUpAndSelectCurrent(); }},
      {"view", false, [](TPaneDockForm& p) { p.ViewSelectedEntries(); }},
      {"new_file", false, [](TPaneDockForm& p) { p.PromptCreateFile(); }},
      {"editor", false, [](TPaneDockForm& p) { p.EditSelectedEntries(true); }},
      {"edit", false, [](TPaneDockForm& p) { p.EditSelectedEntries(); }},
      {"clipboard", false, [](TPaneDockForm& p) { p.SaveClipboardContentToFile(); }},
      {"archive", false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoArchive); }},
      {"bookmarks", false, [](TPaneDockForm& p) { p.TriggerBookmarks(); }},
      {"metadata", false, [](TPaneDockForm& p) { p.TriggerFileSearchMetadata(); }},
      {"ai", false, [](TPaneDockForm& p) { p.TriggerAI(false); }},
      {"ai_file", false, [](TPaneDockForm& p) { p.TriggerAI(true); }},
      {"search", false, [](TPaneDockForm& p) { p.TriggerFileSearchSearch(); }},
      {"mkdir", false, [](TPaneDockForm& p) { p.PromptCreateDirectory(); }},
      {"rename", false, [](TPaneDockForm& p) { p.PromptRenameSelectedEntry(); }},
      {"rename_alt", false, [](TPaneDockForm& p) { p.PromptRenameSelectedEntry(); }},
      {"copy", false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoCopy); }},
      {"move", false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoMove); }},
      {"permanent", false, [](TPaneDockForm& p) { p.DeleteSelectedEntries(true); }},
      {"delete", false, [](TPaneDockForm& p) { p.DeleteSelectedEntries(false); }},
      {"permanent_alt", true, [](TPaneDockForm& p) { p.DeleteSelectedEntries(true); }},
      {"delete_alt", true, [](TPaneDockForm& p) { p.DeleteSelectedEntries(false); }},
      {"select_all", false, [](TPaneDockForm& p) { p.SelectAllEntries(); }},
      {"clear_selection", false, [](TPaneDockForm& p) { p.ClearEntrySelection(); }},
  };
  // Both the receiver and the focus widget are asked, as the object the filter watches need not be
  // the one that holds the focus; either being a text entry is enough to block the guarded
  // commands.
  const bool textEntry = IsTextEntry(receiver) || IsTextEntry(QApplication::focusWidget());
  const bool guardPasses = !textEntry && FPageControl->currentWidget() == FBrowserPanel;
  for (const TPaneKeyCommand& command : commands) {
    if (!MatchesCommandKey(pressed, command.Command)) continue;
    // Moves on instead of returning, so a key whose guarded command is blocked can still match a
    // later row. If nothing takes it, a key such as that of "delete_alt" stays with the text box
    // for editing.
    if (command.Guarded && !guardPasses) continue;
    command.Run(*this);
    return true;
  }
  // The terminal key is left to the control when no terminal could open.
  if (guardPasses && MatchesCommandKey(pressed, "shell") && TryOpenLocalShell()) return true;
  // The comma operator makes the result true whatever the prompt leads to. The test is on text
  // entry alone, not on guardPasses, so the pattern keys also work away from the Files tab.
  if (!textEntry && IsPlusPatternKey(pressed)) return PromptPatternSelection(true), true;
  if (!textEntry && IsMinusPatternKey(pressed)) return PromptPatternSelection(false), true;
  if (MatchesCommandKey(pressed, "new_pane")) return TriggerNewPane(), true;
  return TryRedirectAlphaToCommandInput(receiver, pressed);
}

// Comes last in the pane-wide pass, so a letter bound to a command runs that command and only an
// unbound one is typed into the command box.
bool TPaneDockForm::TryRedirectAlphaToCommandInput(QObject* receiver, TShortCut pressed) {
  // Typing in the list starts a command; any line edit keeps its own letters.
  auto isEditBox = [this](QObject* object) {
    // The command box is compared by pointer because it is a combo box, which the QLineEdit cast
    // does not match.
    return object && (object == FCommandEdit || qobject_cast<QLineEdit*>(object));
  };
  if (isEditBox(receiver) || isEditBox(QApplication::focusWidget())) return false;
  // Shift is let through, since it only chooses the letter's case; with Ctrl or Alt the key is a
  // shortcut, not typing.
  if (pressed & (kHotkeyCtrl | kHotkeyAlt)) return false;
  const int key = pressed & 0xFF;
  if (key < 'A' || key > 'Z') return false;
  // Key codes are upper case, so without Shift the letter is lowered: 'G' is 71, and 71 - 65 + 97
  // = 103, which is 'g'.
  const char letter = static_cast<char>((pressed & kHotkeyShift) ? key : key - 'A' + 'a');
  const QString text = CommandTextToExtend() + QChar(letter);
  // With the last command empty, the focus-in branch of eventFilter cannot queue a selectAll,
  // which would let the next letter replace this one.
  FLastRunCommand.clear();
  FCommandEdit->setEditText(text);
  FCommandEdit->setFocus();
  // The cursor goes to the end with nothing selected, so the following letters append to the text.
  FCommandEdit->lineEdit()->setCursorPosition(static_cast<int>(text.size()));
  FCommandEdit->lineEdit()->deselect();
  return true;
}

// Reached only for keys the pane-wide pass left alone. False hands the key back to the list view,
// which keeps its own handling of keys such as the arrows.
bool TPaneDockForm::HandleListKey(QKeyEvent* event, TShortCut pressed) {
  if (MatchesCommandKey(pressed, "history_previous")) ShowPathHistory(-1);
  else if (MatchesCommandKey(pressed, "history_next")) ShowPathHistory(1);
  else if (MatchesCommandKey(pressed, "append_name")) AppendSelectedEntryToCommand();
  else if (MatchesCommandKey(pressed, "explorer")) TryOpenExplorerHere();
  else if (MatchesCommandKey(pressed, "swap")) TriggerSwapWithPreviousPane();
  else if (MatchesCommandKey(pressed, "context_alt") || MatchesCommandKey(pressed, "context"))
    ShowShellContextMenuAt(ShellContextAnchorPoint());
  else if (MatchesCommandKey(pressed, "size")) ShowSelectedFolderSize();
  else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) OpenSelectedEntry();
  else return false;
  return true;
}

// The order of the tests is the order of precedence: focus keys, then the filter bar or typed
// path, then the pane-wide commands, then the list or command box.
bool TPaneDockForm::HandlePaneKey(QObject* receiver, QKeyEvent* event) {
  const TShortCut pressed = ShortCutOfKeyEvent(*event);
  // The fixed focus keys come first, in every control of the pane.
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    TriggerFocusCycle(event->modifiers() & Qt::ControlModifier);
    return true;
  }
  if (MatchesCommandKey(pressed, "focus_path")) {
    ShowPathEditMode();
    return true;
  }
  // The filter bar and the typed path come before the pane-wide pass, so Escape and Enter keep
  // their meaning there even if a command is bound to them; keys they decline go on below.
  if (receiver == FFilterEdit && HandleFilterKey(event)) return true;
  if (receiver == FPathEdit && HandlePathKey(event)) return true;
  if (HandlePaneWideKey(receiver, pressed)) return true;
  if (receiver == FListView) return HandleListKey(event, pressed);
  // Either the combo box or its inner line edit can be the receiver, so both are accepted.
  if (receiver == FCommandEdit || receiver == FCommandEdit->lineEdit()) {
    if (MatchesCommandKey(pressed, "append_path")) AppendCurrentPathToCommand();
    else if (MatchesCommandKey(pressed, "append_name")) AppendSelectedEntryToCommand();
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) ExecuteCommand();
    else return false;
    return true;
  }
  return false;
}

// Up and Down are taken here so that the selection can be moved from the filter box. Enter only
// passes the focus to the list; Escape is what hides the bar.
bool TPaneDockForm::HandleFilterKey(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape) HideFilterBar(true);
  else if (key == Qt::Key_Down) MoveFilterSelection(1);
  else if (key == Qt::Key_Up) MoveFilterSelection(-1);
  else if (key == Qt::Key_Return || key == Qt::Key_Enter) FListView->setFocus();
  else return false;
  return true;
}

// Enter and Escape both leave the edit mode and differ only in the flag; losing the focus passes
// false, just as Escape does.
bool TPaneDockForm::HandlePathKey(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) HidePathEditMode(true);
  else if (key == Qt::Key_Escape) HidePathEditMode(false);
  else return false;
  return true;
}

// Returning true stops the event before the watched object sees it. The focus branches leave
// handled false, so the controls still get their own focus events.
bool TPaneDockForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FListView->viewport() && HandleExternalDragEvent(event)) return true;
  bool handled = false;
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The flag is set only once HandlePaneKey returns, so a call cut short by an exception leaves
    // it false.
    Guarded([&] {
      handled = HandlePaneKey(watched, key);
    });
  } else if (event->type() == QEvent::FocusIn && watched == FListView) {
    ScheduleRestoreSelectedEntry();
    if (OnPaneFocused) Guarded([this] { OnPaneFocused(FPane.Id); });
  } else if (event->type() == QEvent::FocusIn && watched == FCommandEdit->lineEdit() &&
             static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason && !FLastRunCommand.isEmpty() &&
             FCommandEdit->currentText() == FLastRunCommand) {
    // Back in the box, the old command shows again as what the next key replaces.
    QTimer::singleShot(0, FCommandEdit->lineEdit(), &QLineEdit::selectAll);
  } else if (event->type() == QEvent::FocusOut && watched == FPathEdit && FPathEdit->isVisible()) {
    Guarded([this] { HidePathEditMode(false); });
  } else if (event->type() == QEvent::ContextMenu && watched == FListView &&
             static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
    // The context-menu key has already opened the shell menu as a key of the
    // list; the window system's context-menu event that follows it is not a click.
    handled = true;
  }
  return handled || QWidget::eventFilter(watched, event);
}

}  // namespace tarvon::t3
