// The window's keys: which keys it takes before the focused control, what
// each does, and the event filter that catches them for every control.
#include "ViewerForm.h"

#include "ViewerExceptionBridge.h"
#include "ViewerImageView.h"
#include "ViewerPrompter.h"

#include <QAction>
#include <QKeyEvent>

namespace tarvon::viewer {

bool TViewerForm::IsPreviewKey(int key, Qt::KeyboardModifiers modifiers) const {
  if (key == Qt::Key_F1 || key == Qt::Key_Escape) return true;
  if ((modifiers & Qt::AltModifier) && key == Qt::Key_T) return true;
  if (modifiers & Qt::ControlModifier)
    return (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_F || key == Qt::Key_H || key == Qt::Key_T;
  return false;
}

bool TViewerForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_F1) {
    FPrompter.ShowShortcutHelp(this);
    return true;
  }
  if (key == Qt::Key_Escape) {
    close();
    return true;
  }
  // Alt+T before the Ctrl keys: Ctrl+Alt+T toggles tail mode, not "on top".
  if ((modifiers & Qt::AltModifier) && key == Qt::Key_T) {
    ToggleTailMode();
    return true;
  }
  if (!(modifiers & Qt::ControlModifier)) return false;
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    const int digit = key - Qt::Key_0;
    SetOpacityPercent(digit == 0 ? 100 : digit * 10);
    return true;
  }
  switch (key) {
    case Qt::Key_F: PromptTextSearch(); return true;
    case Qt::Key_H: ToggleHeadlessMode(); return true;
    case Qt::Key_T: ToggleStayOnTop(); return true;
    default: return false;
  }
}

QAction* TViewerForm::EditCommandForKey(int key, Qt::KeyboardModifiers modifiers) const {
  if (!(modifiers & Qt::ControlModifier) || (modifiers & (Qt::AltModifier | Qt::MetaModifier))) return nullptr;
  switch (key) {
    case Qt::Key_A: return FApplyAlignmentAction;
    case Qt::Key_Z: return FUndoEditAction;
    case Qt::Key_Return:
    case Qt::Key_Enter: return FCropToBoxAction;
    case Qt::Key_S: return FSaveImageAction;
    default: return nullptr;
  }
}

bool TViewerForm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == FToolbar && type == QEvent::Resize) {
    RunViewerHandler([this] { UpdateToolbarLayout(); });
    return false;
  }
  // The motion is planned for the image view's own size, known only once the
  // layout has placed it (the window's resize comes before that).
  if (watched == FImageView && type == QEvent::Resize) {
    RunViewerHandler([this] {
      if (FMode == TViewerMode::vmImage) ConfigureKenBurns();
    });
    return false;
  }
  if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType())
    return QMainWindow::eventFilter(watched, event);
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != this) return QMainWindow::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // An image edit's key belongs to the window while that edit can be made: a
  // text control with the focus (the AI prompt) would otherwise take Ctrl+A
  // as "select all" and Ctrl+Z as its own undo. Leaving the override
  // unclaimed lets the Edit menu's shortcut run the command, once.
  if (type == QEvent::ShortcutOverride) {
    const QAction* command = EditCommandForKey(key->key(), key->modifiers());
    if (command && command->isEnabled()) {
      event->ignore();
      return true;
    }
  }
  if (!IsPreviewKey(key->key(), key->modifiers())) return QMainWindow::eventFilter(watched, event);
  // Claiming the shortcut-override makes Qt deliver the key as a key press
  // instead of triggering a menu mnemonic (Alt+T would open "Tools").
  if (type == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  RunViewerHandler([&] { FormKeyDown(key->key(), key->modifiers()); });
  return true;
}

}  // namespace tarvon::viewer
