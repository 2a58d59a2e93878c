#pragma once
#include <QColor>
#include <QFont>
#include <QString>

namespace tarvon::viewer {

// The window's fonts: "Segoe UI" and "Consolas" where installed, else the
// nearest sans-serif and monospace families of the desktop.
QFont UiFont(int pointSize, bool bold = false);
QFont MonospaceFont(int pointSize);

// "rgb(r,g,b)" for style sheets.
QString CssColor(const QColor& color);

}  // namespace tarvon::viewer
