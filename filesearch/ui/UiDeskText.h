#pragma once
// Small text helpers shared by the units of the desk window.
#include <string>

#include <QString>

#include "filesearch/sharedcore/FsBuild.h"

namespace tarvon::fs {

// The window's texts differ between the two builds of the desk.
inline constexpr bool kOrdane = kFsDatabaseRoots;
constexpr const char* Pick(const char* ordane, const char* sorvane) { return kOrdane ? ordane : sorvane; }

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }

// The text between double quotes, as the summaries show a query.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace tarvon::fs
