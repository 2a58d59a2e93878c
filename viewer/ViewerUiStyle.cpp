/*
 * Builds the window's fonts from ordered lists of families, and style sheet colours from QColor
 * values.
 */
#include "ViewerUiStyle.h"

#include <QStringList>

namespace tarvon::viewer {

namespace {
QFont FontOf(const QStringList& families, QFont::StyleHint hint, int pointSize) {
  QFont font;
  font.setFamilies(families);
  // The hint guides Qt's choice of a substitute when none of the listed families is installed.
  font.setStyleHint(hint);
  font.setPointSize(pointSize);
  return font;
}
}  // namespace

QFont UiFont(int pointSize, bool bold) {
  QFont font = FontOf({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                       QStringLiteral("Liberation Sans")},
                      QFont::SansSerif, pointSize);
  font.setBold(bold);
  return font;
}

QFont MonospaceFont(int pointSize) {
  QFont font = FontOf({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                       QStringLiteral("Noto Mono")},
                      QFont::Monospace, pointSize);
  font.setFixedPitch(true);
  return font;
}

QString CssColor(const QColor& color) {
  // Each arg call fills the lowest numbered marker left, so the calls must run red, green, blue.
  // The colour's alpha is not carried over.
  return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

}  // namespace tarvon::viewer
