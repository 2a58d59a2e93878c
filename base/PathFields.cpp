#include "base/PathFields.h"

#include "base/LocalNames.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVariant>

#include <algorithm>

namespace tarvon {

namespace {

// The paths a field was filled with, kept on the field itself.
const char* const kShownPaths = "tarvonShownPaths";

void KeepShown(QObject* field, const std::vector<std::string>& paths) {
  QByteArrayList shown;
  for (const std::string& path : paths) shown.append(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
  field->setProperty(kShownPaths, QVariant::fromValue(shown));
}

std::vector<std::string> Shown(const QObject* field) {
  std::vector<std::string> paths;
  for (const QByteArray& path : field->property(kShownPaths).value<QByteArrayList>()) paths.push_back(path.toStdString());
  return paths;
}

// A shown path is matched by the text as it stands first: a name read from a
// folder may begin or end with blanks, which only typed text loses.
QString ShownOrTrimmed(const QString& text, const std::vector<std::string>& shown) {
  const bool exact =
      std::any_of(shown.begin(), shown.end(), [&](const std::string& path) { return PathDisplayText(path) == text; });
  return exact ? text : text.trimmed();
}

}  // namespace

QString PathDisplayText(const std::string& path) {
  return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
}

std::string PathFromDisplayText(const QString& text, const std::vector<std::string>& shown) {
  std::string match;
  int matches = 0;
  for (const std::string& path : shown)
    if (PathDisplayText(path) == text && (matches == 0 || path != match)) {
      match = path;
      ++matches;
    }
  if (matches == 1) return match;
  return LocalPathFromDisplayText(text.toStdString(),
                                  [](const std::string& name) { return PathDisplayText(name).toStdString(); });
}

void SetPathText(QLineEdit* edit, const std::string& path) {
  KeepShown(edit, {path});
  edit->setText(PathDisplayText(path));
}

std::string PathOfText(const QLineEdit* edit) {
  const std::vector<std::string> shown = Shown(edit);
  return PathFromDisplayText(ShownOrTrimmed(edit->text(), shown), shown);
}

void SetPathLines(QPlainTextEdit* memo, const std::vector<std::string>& paths) {
  KeepShown(memo, paths);
  QStringList lines;
  for (const std::string& path : paths) lines.append(PathDisplayText(path));
  memo->setPlainText(lines.join('\n'));
}

std::vector<std::string> PathLines(const QPlainTextEdit* memo) {
  std::vector<std::string> shown = Shown(memo);
  std::vector<std::string> paths;
  for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
    const QString text = ShownOrTrimmed(block.text(), shown);
    // Each shown path stands for one line, in order: two paths of one
    // display text are told apart by where they were shown.
    const auto same = std::find_if(shown.begin(), shown.end(),
                                   [&](const std::string& path) { return PathDisplayText(path) == text; });
    if (same != shown.end()) {
      paths.push_back(*same);
      shown.erase(same);
    } else {
      paths.push_back(PathFromDisplayText(text));
    }
  }
  if (paths.size() == 1 && paths[0].empty()) paths.clear();
  return paths;
}

}  // namespace tarvon
