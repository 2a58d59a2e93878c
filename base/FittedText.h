#pragma once
#include <QLabel>
#include <QSize>
#include <QString>

// Long texts from outside in dialogs. A file name may hold 255 bytes without
// a blank; a label asks for the width of its longest word, and a dialog
// grows to that width: a review or Copy dialog of 2,500 pixels on a screen of
// 1,600, its buttons off the screen. Every dialog that shows a name in a
// label or its title fits it with one of these.
namespace tarvon {

// For a word-wrapped label: text whose runs without a blank may break
// anywhere (a zero-width space after every few characters of a long run),
// so a long name wraps within the label instead of widening it.
QString WrappableText(const QString& text);

// A window title of at most 120 characters, cut in the middle.
QString FittedWindowTitle(const QString& title);

// The size wanted, within nine tenths of the available area of widget's
// screen (the primary screen when it has none yet), which leaves room for
// the window's frame.
QSize SizeWithinScreen(const QWidget* widget, QSize wanted);

// A one-line label for a text that may be long (a name, a path, a status):
// it asks for little width of its own, and shows its text elided (in the
// middle, or at the end) in whatever width the dialog gives it; the whole
// text is its tool tip. Main thread only.
class TElidedLabel : public QLabel {
public:
  explicit TElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);
  void SetFullText(const QString& text);
  const QString& FullText() const { return FFullText; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void Elide();
  QString FFullText;
  Qt::TextElideMode FMode;
};

}  // namespace tarvon
