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
// The reverse: the file system's bytes of a path Qt gave (a chosen or dropped
// file).
inline std::string PathFromQString(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace tarvon::viewer
