/*
 * Moves text between Qt controls and the std::string fields of the versioning records, and words
 * those records for display. Values read from a control pass through S, and values written to one
 * pass through Q. The display texts build on each other: a details listing uses TargetLine for its
 * targets, which in turn extends TargetEntry. Controls made here belong to the parent passed in.
 */
#include "VrUiText.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>

#include "base/PathFields.h"
#include "base/Strings.h"

namespace tarvon::vrui {

std::string TrimmedText(const QLineEdit* edit) { return Trim(S(edit->text())); }

std::string TypedRootPath(const QLineEdit* edit) {
  const std::string path = PathOfText(edit);
  // substr(1) drops only the tilde: with the home folder /home/u, "~/mirror" becomes
  // "/home/u/mirror" and "~" becomes "/home/u". "~other/x" matches neither test and stays as
  // typed.
  if (path == "~" || StartsWith(path, "~/")) return S(QDir::homePath()) + path.substr(1);
  return path;
}

QLineEdit* NewEdit(QWidget* parent, const char* hint, const char* text) {
  auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
  edit->setPlaceholderText(QString::fromUtf8(hint));
  return edit;
}

QPlainTextEdit* NewMemo(QWidget* parent, bool readOnly, bool wrap, const char* text) {
  auto* memo = new QPlainTextEdit(QString::fromUtf8(text), parent);
  memo->setReadOnly(readOnly);
  memo->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  return memo;
}

QComboBox* NewCombo(QWidget* parent, const QStringList& items, int index) {
  auto* combo = new QComboBox(parent);
  combo->addItems(items);
  // Set after the items are added, because an index means nothing to an empty combo box.
  combo->setCurrentIndex(index);
  return combo;
}

void SetLines(QPlainTextEdit* memo, const std::vector<std::string>& lines) { memo->setPlainText(Q(Join(lines, "\n"))); }

std::vector<std::string> MemoLines(const QPlainTextEdit* memo) {
  std::vector<std::string> lines;
  // Each block is one line without its line break, so blank lines in the middle come back as empty
  // strings.
  for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next())
    lines.push_back(S(block.text()));
  // An empty document still holds one empty block, which would otherwise count as a line. Two
  // blank lines are kept as two empty strings.
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  return lines;
}

void AppendLine(QPlainTextEdit* memo, const std::string& line) {
  // A first line that is itself empty leaves the document empty, so the next line takes its place.
  if (memo->document()->isEmpty()) memo->setPlainText(Q(line));
  else memo->appendPlainText(Q(line));
}

std::string TargetEntry(const vr::TVrVersionTargetInfo& target) {
  return target.NormalizedPath + " [" + vr::VrSourceKindToString(target.SourceKind) + "]";
}

std::string TargetLine(const vr::TVrVersionTargetInfo& target) { return TargetEntry(target) + " -> " + target.StoredPath; }

std::string ProfileEntry(const vr::TVrCredentialProfile& profile) {
  return profile.ProfileName + " [" + Num(profile.RotationCount) + " rotation(s)]";
}

std::vector<std::string> VersionDetailsLines(const vr::TVrVersionDetailsResponse& d) {
  const vr::TVrSnapshotHistoryItem& v = d.Snapshot;
  std::vector<std::string> lines{"History: " + d.VersionSet.DisplayName, "Mode: " + d.VersionSet.ModeName,
                                 "Version id: " + Num(v.Id),           "Version: " + v.VersionNumber,
                                 "Branch: " + v.BranchName,            "Created: " + v.CreatedUtc};
  // Label and description appear only when they have text; the other lines appear even with an
  // empty value.
  if (!v.LabelText.empty()) lines.push_back("Label: " + v.LabelText);
  if (!v.DescriptionText.empty()) lines.push_back("Description: " + v.DescriptionText);
  const vr::TVrStorageSummary& s = d.StorageSummary;
  lines.push_back("Storage: " + s.StorageKind + " -> " + s.StoragePath);
  lines.push_back("Targets: " + Num(s.TargetCount) + " total, " + Num(s.FileTargetCount) + " files, " +
                  Num(s.DirectoryTargetCount) + " folders");
  lines.insert(lines.end(), {"", "Stored targets:"});
  for (const vr::TVrVersionTargetInfo& target : d.Targets) lines.push_back(TargetLine(target));
  return lines;
}

std::vector<std::string> ResponseLines(const vr::TVrResponseEnvelope& response) {
  std::vector<std::string> lines{response.Message};
  lines.insert(lines.end(), response.ValidationErrors.begin(), response.ValidationErrors.end());
  return lines;
}

// The trim works on the joined text, so only its outer ends lose blanks; no errors gives an empty
// string.
std::string ErrorLines(const vr::TVrResponseEnvelope& response) { return Trim(Join(response.ValidationErrors, "\n")); }

}  // namespace tarvon::vrui
