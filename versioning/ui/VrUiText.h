#pragma once
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "versioning/sharedcore/VrHostContract.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// Small pieces that every versioning window (VorrelDesk's and Tarvon3's)
// builds its controls and texts from, so that the two show one record the
// same way.
namespace tarvon::vrui {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }
std::string TrimmedText(const QLineEdit* edit);
// The folder a person typed into edit as a root (PathOfText), a leading "~"
// expanded to the home folder; the text as typed otherwise, relative or not,
// for the caller to judge.
std::string TypedRootPath(const QLineEdit* edit);
inline std::string TrueFalse(bool value) { return value ? "True" : "False"; }
inline std::string Num(long long value) { return std::to_string(value); }
// The hint of a secret's field whose value the worker keeps (never shown).
inline const char* const kStoredHint = "Stored in VorrelWorker; type a new value to replace it";

QLineEdit* NewEdit(QWidget* parent, const char* hint, const char* text = "");
QPlainTextEdit* NewMemo(QWidget* parent, bool readOnly, bool wrap, const char* text = "");
QComboBox* NewCombo(QWidget* parent, const QStringList& items, int index);

// A memo's whole text as lines (none for an empty memo), and back.
void SetLines(QPlainTextEdit* memo, const std::vector<std::string>& lines);
std::vector<std::string> MemoLines(const QPlainTextEdit* memo);
void AppendLine(QPlainTextEdit* memo, const std::string& line);

// "<normalized path> [<kind>] -> <stored path>" and "<normalized path> [<kind>]".
std::string TargetLine(const vr::TVrVersionTargetInfo& target);
std::string TargetEntry(const vr::TVrVersionTargetInfo& target);
// "<name> [<n> rotation(s)]".
std::string ProfileEntry(const vr::TVrCredentialProfile& profile);
// The lines that describe a loaded version: its history, numbers, storage
// and stored targets (a successful details answer).
std::vector<std::string> VersionDetailsLines(const vr::TVrVersionDetailsResponse& details);
// A response's message, then its validation errors.
std::vector<std::string> ResponseLines(const vr::TVrResponseEnvelope& response);
// A response's validation errors, one per line, trimmed.
std::string ErrorLines(const vr::TVrResponseEnvelope& response);

}  // namespace tarvon::vrui
