#include "ViewerUiStyle.h"

#include <QStringList>

namespace tarvon::viewer {

QFont UiFont(int pointSize, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                    QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

QFont MonospaceFont(int pointSize) {
  QFont font;
  font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("Noto Mono")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPointSize(pointSize);
  return font;
}

QString CssColor(const QColor& color) {
  return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

}  // namespace tarvon::viewer
