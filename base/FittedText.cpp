#include "FittedText.h"

#include <QFontMetrics>

#include <algorithm>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tarvon {

namespace {
// Runs up to this many characters stay whole; longer ones may break after
// every this many.
constexpr int kLongestWholeRun = 24;
constexpr int kLongestTitle = 120;
// What a label asks for at most for itself: the dialog's own layout gives
// it more when there is room.
constexpr int kPreferredLabelCharacters = 60;
}  // namespace

QString WrappableText(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / kLongestWholeRun);
  int run = 0;
  for (const QChar c : text) {
    if (c.isSpace()) {
      run = 0;
    } else if (run == kLongestWholeRun && !c.isLowSurrogate()) {
      out.append(QChar(0x200B));
      run = 0;
    }
    out.append(c);
    if (!c.isSpace() && !c.isHighSurrogate()) ++run;
  }
  return out;
}

QString FittedWindowTitle(const QString& title) {
  if (title.size() <= kLongestTitle) return title;
  const int half = (kLongestTitle - 1) / 2;
  return title.left(half) + QChar(0x2026) + title.right(half);
}

QSize SizeWithinScreen(const QWidget* widget, QSize wanted) {
  const QScreen* screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
  if (!screen) return wanted;
  // The window manager's frame and a margin around it come on top.
  return wanted.boundedTo(screen->availableGeometry().size() * 9 / 10);
}

TElidedLabel::TElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), FMode(mode) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextFormat(Qt::PlainText);
}

void TElidedLabel::SetFullText(const QString& text) {
  FFullText = text;
  setToolTip(text.size() > 0 ? text : QString());
  Elide();
  updateGeometry();
}

QSize TElidedLabel::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026M")), QLabel::minimumSizeHint().height()};
}

QSize TElidedLabel::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  const int full = metrics.horizontalAdvance(FFullText) + contentsMargins().left() + contentsMargins().right();
  return {std::min(full, metrics.averageCharWidth() * kPreferredLabelCharacters), QLabel::sizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void TElidedLabel::Elide() {
  const int room = contentsRect().width();
  setText(fontMetrics().elidedText(FFullText, FMode, std::max(room, 0)));
}

}  // namespace tarvon
