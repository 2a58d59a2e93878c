#pragma once
#include <QString>

#include <string>
#include <vector>

class QLineEdit;
class QPlainTextEdit;

// Local paths in text fields. A path is bytes; a field shows it as text, a
// name that is not UTF-8 with its bad bytes as U+FFFD, and that text names
// no file. A field filled here keeps the paths it shows beside the text, so
// a path read back as it was shown is those bytes again; a path typed or
// given by a file dialog (which shows names the same way) is found among its
// folders' byte names (LocalPathFromDisplayText).
namespace tarvon {

// The text a field shows for path.
QString PathDisplayText(const std::string& path);
// The path that text stands for: the one of shown whose display text it is,
// when exactly one is; else the path LocalPathFromDisplayText finds for it.
std::string PathFromDisplayText(const QString& text, const std::vector<std::string>& shown = {});

// A line edit showing path, and the path its text stands for (the text as it
// stands when it shows the path it was filled with, else trimmed).
void SetPathText(QLineEdit* edit, const std::string& path);
std::string PathOfText(const QLineEdit* edit);
// A memo showing paths, one a line, and the path of each of its lines (as
// it stands when it shows a path the memo was filled with, else trimmed;
// "" for a blank line, none for an empty memo). A line that shows
// a shown path stands for the first such path not taken by a line above it.
void SetPathLines(QPlainTextEdit* memo, const std::vector<std::string>& paths);
std::vector<std::string> PathLines(const QPlainTextEdit* memo);

}  // namespace tarvon
