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
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeView>

#include <functional>
#include <vector>

namespace tarvon::t3 {

// Keys -------------------------------------------------------------------------

namespace {

bool IsTextEntry(QObject* object) {
  return qobject_cast<QLineEdit*>(object) || qobject_cast<QAbstractSpinBox*>(object) ||
         qobject_cast<QComboBox*>(object) || qobject_cast<QPlainTextEdit*>(object) || qobject_cast<QTextEdit*>(object);
}

bool IsPlusPatternKey(TShortCut pressed) {
  const TShortCut key = pressed & 0xFF;
  return key == vk::Add || (key == vk::OemPlus && (pressed & kHotkeyShift));
}
bool IsMinusPatternKey(TShortCut pressed) {
  const TShortCut key = pressed & 0xFF;
  return key == vk::Subtract || key == vk::OemMinus;
}

// A command of the pane-wide pass: its standard shortcut (the command's
// identity), whether it runs only outside text entry on the Files tab, and
// what it does.
struct TPaneKeyCommand {
  TShortCut DefaultKey;
  bool Guarded;
  std::function<void(TPaneDockForm&)> Run;
};

}  // namespace

bool TPaneDockForm::HandlePaneWideKey(QObject* receiver, TShortCut pressed) {
  using namespace vk;
  const TShortCut S = kHotkeyShift, C = kHotkeyCtrl, A = kHotkeyAlt;
  static const std::vector<TPaneKeyCommand> commands = {
      {static_cast<TShortCut>(A + F(2)), false, [](TPaneDockForm& p) { p.TriggerChooseDrive(); }},
      {F(1), false, [](TPaneDockForm& p) { p.TriggerKeyboardShortcuts(); }},
      {static_cast<TShortCut>(A + 'F'), false, [](TPaneDockForm& p) { p.ShowFilterBar(); }},
      {static_cast<TShortCut>(C + 'R'), false, [](TPaneDockForm& p) { p.RefreshCurrentLocation(); }},
      {static_cast<TShortCut>(A + Return), true, [](TPaneDockForm& p) { p.ShowSelectedProperties(); }},
      {static_cast<TShortCut>(C + 'V'), true, [](TPaneDockForm& p) { p.SaveClipboardContentToFile(); }},
      {static_cast<TShortCut>(C + Left), true, [](TPaneDockForm& p) { p.TriggerOpenSelectedInAdjacentPane(false); }},
      {static_cast<TShortCut>(C + Right), true, [](TPaneDockForm& p) { p.TriggerOpenSelectedInAdjacentPane(true); }},
      {Back, true, [](TPaneDockForm& p) { p.NavigateUpAndSelectCurrent(); }},
      {F(3), false, [](TPaneDockForm& p) { p.ViewSelectedEntries(); }},
      {static_cast<TShortCut>(S + F(4)), false, [](TPaneDockForm& p) { p.PromptCreateFile(); }},
      {static_cast<TShortCut>(C + S + F(4)), false, [](TPaneDockForm& p) { p.EditSelectedEntries(true); }},
      {F(4), false, [](TPaneDockForm& p) { p.EditSelectedEntries(); }},
      {static_cast<TShortCut>(S + F(5)), false, [](TPaneDockForm& p) { p.SaveClipboardContentToFile(); }},
      {static_cast<TShortCut>(A + F(5)), false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoArchive); }},
      {static_cast<TShortCut>(C + 'D'), false, [](TPaneDockForm& p) { p.TriggerBookmarks(); }},
      {static_cast<TShortCut>(C + S + 'M'), false, [](TPaneDockForm& p) { p.TriggerFileSearchMetadata(); }},
      {static_cast<TShortCut>(A + 'I'), false, [](TPaneDockForm& p) { p.TriggerAI(false); }},
      {static_cast<TShortCut>(C + 'I'), false, [](TPaneDockForm& p) { p.TriggerAI(true); }},
      {static_cast<TShortCut>(C + S + 'F'), false, [](TPaneDockForm& p) { p.TriggerFileSearchSearch(); }},
      {F(7), false, [](TPaneDockForm& p) { p.PromptCreateDirectory(); }},
      {F(2), false, [](TPaneDockForm& p) { p.PromptRenameSelectedEntry(); }},
      {static_cast<TShortCut>(S + F(6)), false, [](TPaneDockForm& p) { p.PromptRenameSelectedEntry(); }},
      {F(5), false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoCopy); }},
      {F(6), false, [](TPaneDockForm& p) { p.TriggerFileOperation(TPaneFileOperation::pfoMove); }},
      {static_cast<TShortCut>(S + F(8)), false, [](TPaneDockForm& p) { p.DeleteSelectedEntries(true); }},
      {F(8), false, [](TPaneDockForm& p) { p.DeleteSelectedEntries(false); }},
      {static_cast<TShortCut>(S + Delete), true, [](TPaneDockForm& p) { p.DeleteSelectedEntries(true); }},
      {Delete, true, [](TPaneDockForm& p) { p.DeleteSelectedEntries(false); }},
      {static_cast<TShortCut>(C + 'A'), false, [](TPaneDockForm& p) { p.SelectAllEntries(); }},
      {static_cast<TShortCut>(C + S + 'A'), false, [](TPaneDockForm& p) { p.ClearEntrySelection(); }},
  };
  const bool textEntry = IsTextEntry(receiver) || IsTextEntry(QApplication::focusWidget());
  const bool guardPasses = !textEntry && FPageControl->currentWidget() == FBrowserPanel;
  for (const TPaneKeyCommand& command : commands) {
    if (!MatchesHotkey(pressed, command.DefaultKey)) continue;
    if (command.Guarded && !guardPasses) continue;
    command.Run(*this);
    return true;
  }
  // The terminal key is left to the control when no terminal could open.
  if (guardPasses && MatchesHotkey(pressed, static_cast<TShortCut>(C + 'X')) && TryOpenLocalShell()) return true;
  if (!textEntry && IsPlusPatternKey(pressed)) return PromptPatternSelection(true), true;
  if (!textEntry && IsMinusPatternKey(pressed)) return PromptPatternSelection(false), true;
  if (MatchesHotkey(pressed, static_cast<TShortCut>(C + 'N'))) return TriggerNewPane(), true;
  return TryRedirectAlphaToCommandInput(receiver, pressed);
}

bool TPaneDockForm::TryRedirectAlphaToCommandInput(QObject* receiver, TShortCut pressed) {
  // Typing in the list starts a command; any line edit keeps its own letters.
  auto isEditBox = [this](QObject* object) {
    return object && (object == FCommandEdit || qobject_cast<QLineEdit*>(object));
  };
  if (isEditBox(receiver) || isEditBox(QApplication::focusWidget())) return false;
  if (pressed & (kHotkeyCtrl | kHotkeyAlt)) return false;
  const int key = pressed & 0xFF;
  if (key < 'A' || key > 'Z') return false;
  const char letter = static_cast<char>((pressed & kHotkeyShift) ? key : key - 'A' + 'a');
  const QString text = FCommandEdit->currentText() + QChar(letter);
  FCommandEdit->setEditText(text);
  FCommandEdit->setFocus();
  FCommandEdit->lineEdit()->setCursorPosition(static_cast<int>(text.size()));
  FCommandEdit->lineEdit()->deselect();
  return true;
}

bool TPaneDockForm::HandleListKey(QKeyEvent* event, TShortCut pressed) {
  using namespace vk;
  const TShortCut S = kHotkeyShift, C = kHotkeyCtrl;
  if (MatchesHotkey(pressed, static_cast<TShortCut>(C + Up))) ShowPathHistory(-1);
  else if (MatchesHotkey(pressed, static_cast<TShortCut>(C + Down))) ShowPathHistory(1);
  else if (MatchesHotkey(pressed, static_cast<TShortCut>(C + Return))) AppendSelectedEntryToCommand();
  else if (MatchesHotkey(pressed, static_cast<TShortCut>(S + Return))) TryOpenExplorerHere();
  else if (MatchesHotkey(pressed, static_cast<TShortCut>(C + 'U'))) TriggerSwapWithPreviousPane();
  else if (MatchesHotkey(pressed, Apps) || MatchesHotkey(pressed, static_cast<TShortCut>(S + F(10))))
    ShowShellContextMenuAt(ShellContextAnchorPoint());
  else if (MatchesHotkey(pressed, Space)) ShowSelectedFolderSize();
  else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) OpenSelectedEntry();
  else return false;
  return true;
}

bool TPaneDockForm::HandlePaneKey(QObject* receiver, QKeyEvent* event) {
  const TShortCut pressed = ShortCutOfKeyEvent(*event);
  // The fixed focus keys come first, in every control of the pane.
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    TriggerFocusCycle(event->modifiers() & Qt::ControlModifier);
    return true;
  }
  if (MatchesHotkey(pressed, static_cast<TShortCut>(kHotkeyCtrl + 'L'))) {
    ShowPathEditMode();
    return true;
  }
  if (receiver == FFilterEdit && HandleFilterKey(event)) return true;
  if (receiver == FPathEdit && HandlePathKey(event)) return true;
  if (HandlePaneWideKey(receiver, pressed)) return true;
  if (receiver == FListView) return HandleListKey(event, pressed);
  if (receiver == FCommandEdit || receiver == FCommandEdit->lineEdit()) {
    if (MatchesHotkey(pressed, static_cast<TShortCut>(kHotkeyCtrl + 'P'))) AppendCurrentPathToCommand();
    else if (MatchesHotkey(pressed, static_cast<TShortCut>(kHotkeyCtrl + vk::Return))) AppendSelectedEntryToCommand();
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) ExecuteCommand();
    else return false;
    return true;
  }
  return false;
}

bool TPaneDockForm::HandleFilterKey(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape) HideFilterBar(true);
  else if (key == Qt::Key_Down) MoveFilterSelection(1);
  else if (key == Qt::Key_Up) MoveFilterSelection(-1);
  else if (key == Qt::Key_Return || key == Qt::Key_Enter) FListView->setFocus();
  else return false;
  return true;
}

bool TPaneDockForm::HandlePathKey(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) HidePathEditMode(true);
  else if (key == Qt::Key_Escape) HidePathEditMode(false);
  else return false;
  return true;
}

bool TPaneDockForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FListView->viewport() && HandleExternalDragEvent(event)) return true;
  bool handled = false;
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    Guarded([&] {
      handled = HandlePaneKey(watched, key);
    });
  } else if (event->type() == QEvent::FocusIn && watched == FListView) {
    ScheduleRestoreSelectedEntry();
    if (OnPaneFocused) Guarded([this] { OnPaneFocused(FPane.Id); });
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
