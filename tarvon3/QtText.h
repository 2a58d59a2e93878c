#pragma once
// The one conversion between the program's UTF-8 texts and Qt's, and a line
// edit's text as typed, for the units that build windows and dialogs.
#include <string>

#include <QLineEdit>
#include <QString>

namespace tarvon::t3 {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QLineEdit* edit) { return edit->text().toStdString(); }

}  // namespace tarvon::t3
