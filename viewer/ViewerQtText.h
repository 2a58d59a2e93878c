#pragma once
#include <string>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarvon::viewer {

// A UTF-8 text of the viewer (a message, a caption) for a Qt control.
inline QString ToQString(const std::string& text) { return QString::fromStdString(text); }
// A file path as the file system holds it (bytes in the locale's encoding)
// for Qt, which then opens that same file.
inline QString PathToQString(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace tarvon::viewer
