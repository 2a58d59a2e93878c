#include "UiDeskMessages.h"

#include "base/WindowCloseHold.h"

#include <QMessageBox>

namespace tarvon::fs {

namespace {
TDeskMessageSink& Sink() {
  static TDeskMessageSink sink;
  return sink;
}
}  // namespace

void ShowDeskMessage(QWidget* owner, TDeskMessageKind kind, const std::string& title, const std::string& text) {
  // Nobody reads a box once the system has asked the desk to end (a logout).
  if (NoteForNextStart(title + ": " + text)) return;
  if (Sink()) {
    Sink()(kind, title, text);
    return;
  }
  const QString t = QString::fromStdString(title), m = QString::fromStdString(text);
  switch (kind) {
    case TDeskMessageKind::Error: QMessageBox::critical(owner, t, m); break;
    case TDeskMessageKind::Warning: QMessageBox::warning(owner, t, m); break;
    case TDeskMessageKind::Information: QMessageBox::information(owner, t, m); break;
  }
}

void SetDeskMessageSink(TDeskMessageSink sink) { Sink() = std::move(sink); }

}  // namespace tarvon::fs
