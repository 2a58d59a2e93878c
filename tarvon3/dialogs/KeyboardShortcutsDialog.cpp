/*
 * Edits a working copy of the pane shortcuts and stores it on Save. A key pressed in the capture
 * box passes through eventFilter and CaptureKey into FCaptured, and Assign moves it from there
 * into the selected row of FBindings. List rows and FBindings share one order, so a row number is
 * also the index of its binding. FShown keeps the table as loaded, and Save compares the two to
 * find what the person changed.
 */
#include "KeyboardShortcutsDialog.h"
#include "tarvon3/QtText.h"

#include "base/EditMerge.h"
#include "tarvon3/dialogs/FileOperationDialogs.h"

#include "tarvon3/TarvonUiStyle.h"
#include "tarvon3/panes/KeyShortcuts.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

namespace tarvon::t3 {

namespace {

// The parent owns the button; callers use the pointer only to connect it or to set its properties.
QPushButton* AddShortcutButton(QWidget* parent, const char* caption, int left, int top, int width) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(left, top, width, 30);
  StyleButton(button, false);
  return button;
}
}  // namespace

TKeyboardShortcutsDialog::TKeyboardShortcutsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Keyboard Shortcuts");
  ApplyFormChrome(this, 800, 620);
  setFixedSize(800, 620);

  auto* info = new QLabel(
      "Select an action, press a shortcut in the box, then click Assign. Presets replace the mappings below; Save "
      "applies them to all panes. Tab, Enter, filter navigation, pattern selection, viewer and task shortcuts keep "
      "their usual behavior.",
      this);
  info->setGeometry(24, 18, 740, 48);
  info->setWordWrap(true);
  StyleMutedLabel(info);

  FList = new QTreeWidget(this);
  FList->setGeometry(24, 78, 752, 378);
  FList->setRootIsDecorated(false);
  FList->setColumnCount(2);
  FList->setHeaderLabels({"Action", "Shortcut"});
  FList->setColumnWidth(0, 430);
  FList->setColumnWidth(1, 290);
  FList->setSelectionMode(QAbstractItemView::SingleSelection);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StyleListView(FList);
  connect(FList, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });

  FCapture = new QLineEdit(this);
  FCapture->setGeometry(24, 470, 370, 30);
  // Read-only keeps typed characters out of the box; its text is set by SetCaptured alone.
  FCapture->setReadOnly(true);
  StyleInput(FCapture, "");
  // The filter sees a key before the box does, which is how Tab can be caught before it moves the
  // focus.
  FCapture->installEventFilter(this);

  connect(AddShortcutButton(this, "Assign", 408, 470, 110), &QPushButton::clicked, this, [this] { AssignClick(); });
  connect(AddShortcutButton(this, "Clear", 532, 470, 110), &QPushButton::clicked, this, [this] { ClearClick(); });
  connect(AddShortcutButton(this, "Tarvon defaults", 24, 516, 180), &QPushButton::clicked, this, [this] { PresetClick(false); });
  connect(AddShortcutButton(this, "Classic two-panel keys", 218, 516, 180), &QPushButton::clicked, this,
          [this] { PresetClick(true); });
  QPushButton* save = AddShortcutButton(this, "Save", 548, 566, 110);
  connect(save, &QPushButton::clicked, this, [this] { SaveClick(); });
  QPushButton* cancel = AddShortcutButton(this, "Cancel", 666, 566, 110);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // No default button: Enter in the capture box is a key to capture.
  save->setAutoDefault(false);
  cancel->setAutoDefault(false);

  // What another window saved is what this one shows and changes.
  FBindings = FShown = StoredHotkeyBindings();
  // Has to follow the loading of FBindings, since the rows are built from it.
  RefreshList();
}

// Rebuilds the rows in the order of FBindings, which the row lookups rely on. Do not sort the list
// or add rows elsewhere.
void TKeyboardShortcutsDialog::RefreshList() {
  FList->setUpdatesEnabled(false);
  FList->clear();
  for (const THotkeyBinding& binding : FBindings)
    new QTreeWidgetItem(FList, {Q(binding.Caption), binding.Key ? Q(ShortCutToText(binding.Key)) : "Unassigned"});
  FList->setUpdatesEnabled(true);
  // The rebuilt list has no selected row, so the captured key goes as well; otherwise a key from
  // before could land on the next row chosen.
  SetCaptured(0, "");
}

// At most one row can be selected, so the first is the one. Answers -1 when there is none, which
// callers must check before indexing.
int TKeyboardShortcutsDialog::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = FList->selectedItems();
  return selected.isEmpty() ? -1 : FList->indexOfTopLevelItem(selected.front());
}

// The text need not name the shortcut: a refused key shows a message while the shortcut is 0.
void TKeyboardShortcutsDialog::SetCaptured(TShortCut shortcut, const QString& text) {
  FCaptured = shortcut;
  FCapture->setText(text);
}

// Selecting a row overwrites a key captured earlier, so the action has to be chosen before the key
// is pressed.
void TKeyboardShortcutsDialog::SelectionChanged() {
  const int row = SelectedRow();
  if (row < 0 || row >= static_cast<int>(FBindings.size())) return;
  const TShortCut key = FBindings[static_cast<std::size_t>(row)].Key;
  SetCaptured(key, Q(ShortCutToText(key)));
}

bool TKeyboardShortcutsDialog::CaptureKey(int qtKey, Qt::KeyboardModifiers modifiers) {
  // A modifier alone is not a shortcut yet. It is left unconsumed, and the earlier capture stays
  // until a full key arrives.
  if (qtKey == Qt::Key_Shift || qtKey == Qt::Key_Control || qtKey == Qt::Key_Alt || qtKey == Qt::Key_Meta ||
      qtKey == Qt::Key_AltGr)
    return false;
  // Only Shift, Ctrl and Alt count here. Enter on the keypad carries a keypad modifier and is
  // still plain, so it is refused like Return, while Ctrl+Return goes on to be captured.
  const bool plain = !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
  const bool navigation = qtKey == Qt::Key_Tab || qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter ||
                          qtKey == Qt::Key_Escape;
  if (navigation && plain) {
    // A shortcut of 0 makes Assign do nothing. The key still counts as consumed, so Escape does
    // not close the dialog.
    SetCaptured(0, "Reserved navigation key");
    return true;
  }
  const TShortCut shortcut = ShortCutOfKey(qtKey, modifiers);
  SetCaptured(shortcut, Q(ShortCutToText(shortcut)));
  return true;
}

bool TKeyboardShortcutsDialog::eventFilter(QObject* watched, QEvent* event) {
  // Tab, Enter and Escape must reach the capture box instead of moving the
  // focus, pressing a button or closing the dialog.
  if (watched == FCapture && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::ShortcutOverride) {
      // Accepting the override tells Qt to deliver the key as an ordinary KeyPress instead of
      // firing a shortcut; that KeyPress then reaches the capture below.
      event->accept();
      return false;
    }
    return CaptureKey(key->key(), key->modifiers());
  }
  return QDialog::eventFilter(watched, event);
}

// Does nothing without a row or a captured key; removing a shortcut is left to Clear. On a
// conflict the table stays unchanged.
void TKeyboardShortcutsDialog::AssignClick() {
  const int row = SelectedRow();
  if (row < 0 || row >= static_cast<int>(FBindings.size()) || FCaptured == 0) return;
  const std::string conflict = HotkeyConflict(FBindings, static_cast<std::size_t>(row), FCaptured);
  if (!conflict.empty()) {
    ShowMessageBox(this, QMessageBox::Warning, "Cannot assign shortcut",
                   conflict + ". Clear an existing mapping first if needed.");
    return;
  }
  // The table and the row's text change together, without RefreshList, so the selection and the
  // captured key stay.
  FBindings[static_cast<std::size_t>(row)].Key = FCaptured;
  FList->topLevelItem(row)->setText(1, Q(ShortCutToText(FCaptured)));
}

// Key 0 means unassigned. The freed combination can go to another action before anything is saved.
void TKeyboardShortcutsDialog::ClearClick() {
  const int row = SelectedRow();
  if (row < 0 || row >= static_cast<int>(FBindings.size())) return;
  FBindings[static_cast<std::size_t>(row)].Key = 0;
  FList->topLevelItem(row)->setText(1, "Unassigned");
  SetCaptured(0, "");
}

// Replaces the whole working table, including assignments not yet saved. FShown stays, so Save
// still compares with what was loaded.
void TKeyboardShortcutsDialog::PresetClick(bool alternate) {
  FBindings = DefaultHotkeyBindings(alternate);
  RefreshList();
}

void TKeyboardShortcutsDialog::SaveClick() {
  try {
    SaveHotkeyBindingChanges(FShown, FBindings);
  } catch (const EEditConflict& e) {
    // The dialog now stands for the file as it is: the shortcuts the person
    // set stay set, the others show what the file holds, and Save again
    // replaces what was named.
    const THotkeyBindings stored = StoredHotkeyBindings();
    // Loaded F5, unchanged here, stored F6: the row takes F6. Loaded F5, set to F7 here, stored
    // F6: it stays F7. This must run before FShown is replaced, and it pairs the three tables by
    // index.
    for (std::size_t i = 0; i < FBindings.size() && i < FShown.size() && i < stored.size(); ++i)
      if (FBindings[i].Key == FShown[i].Key) FBindings[i].Key = stored[i].Key;
    // With the stored table as the new base, the next Save sees only the person's own changes as
    // differences.
    FShown = stored;
    RefreshList();
    ShowMessageBox(this, QMessageBox::Warning, "Cannot save shortcuts",
                   std::string(e.what()) + "\n\nYour shortcuts are still in the dialog, and the others show what is "
                                           "saved now. Save again to replace what is named above with yours.");
    return;
  } catch (const std::exception& e) {
    // Both tables stay as they were and the dialog stays open, so Save can be tried again.
    ShowMessageBox(this, QMessageBox::Critical, "Cannot save shortcuts", e.what());
    return;
  }
  accept();
}

// Cancel needs no undo: the edits live in the dialog object and end with it.
void ShowKeyboardShortcutsDialog(QWidget* parent) {
  TKeyboardShortcutsDialog dialog(parent);
  dialog.exec();
}

}  // namespace tarvon::t3
