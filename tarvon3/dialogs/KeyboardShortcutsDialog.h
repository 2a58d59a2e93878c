#pragma once
#include <QDialog>

#include "tarvon3/workspace/TarvonHotkeys.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

// The "Keyboard Shortcuts" dialog: the pane commands with their current
// shortcuts as "hotkeys.ini" holds them, a capture box for a new combination,
// Assign and Clear, the two presets, and Save, which merges the changed
// bindings into "hotkeys.ini" and makes the table current for every pane at once. Until Save nothing outside the dialog sees an edit.
// Main thread only.
namespace tarvon::t3 {

class TKeyboardShortcutsDialog : public QDialog {
  Q_OBJECT
public:
  explicit TKeyboardShortcutsDialog(QWidget* parent = nullptr);

  void RefreshList();
  // The row's shortcut goes into the capture box.
  void SelectionChanged();
  // A key pressed in the capture box; true when it was consumed.
  bool CaptureKey(int qtKey, Qt::KeyboardModifiers modifiers);
  void AssignClick();
  void ClearClick();
  // alternate: the classic two-panel preset; false: the standard one.
  void PresetClick(bool alternate);
  void SaveClick();

  const THotkeyBindings& Bindings() const { return FBindings; }
  TShortCut Captured() const { return FCaptured; }
  QTreeWidget* List() const { return FList; }
  QLineEdit* CaptureBox() const { return FCapture; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void SetCaptured(TShortCut shortcut, const QString& text);
  int SelectedRow() const;

  THotkeyBindings FBindings;
  // The table as it was shown: Save writes only what differs from it.
  THotkeyBindings FShown;
  QTreeWidget* FList = nullptr;
  QLineEdit* FCapture = nullptr;
  TShortCut FCaptured = 0;
};

// Shows the dialog modally; its effect is the saved table.
void ShowKeyboardShortcutsDialog(QWidget* parent = nullptr);

}  // namespace tarvon::t3
