#include "base/LastCloseNotes.h"

#include <set>
#include <sstream>

#include "base/EntryMoves.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Json.h"

namespace tarvon {

void AddLastCloseNotes(const std::string& folder, const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  std::string lines;
  for (const std::string& note : notes) lines += DumpCompactJson(Json(note)) + "\n";
  ForceDirectories(folder, 0700);
  // One write: a note never reaches the file in pieces between another's.
  AppendToFile(JoinPath(folder, kLastCloseNotesFileName), lines);
}

std::string LastCloseNotesText(const std::string& folder, const std::string& program, TItemIdentity& read) {
  const std::string path = JoinPath(folder, kLastCloseNotesFileName);
  std::string text;
  try {
    read = LocalItemIdentity(path);
    if (!read.Exists()) return "";
    std::istringstream lines(ReadFileBytes(path));
    std::set<std::string> told;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Json note;
      std::string reason;
      const std::string shown = TryParseJson(line, note, reason) && note.is_string() ? note.get<std::string>() : line;
      // Closes that failed alike (the same file refused each time) are told once.
      if (!shown.empty() && told.insert(shown).second) text += "\n\n" + shown;
    }
  } catch (const std::exception& e) {
    read = {};
    text += std::string("\n\nThe notes of that close cannot be read: ") + e.what();
  }
  return text.empty() ? text
                      : "When the system last closed " + program + ", it could not tell you or keep this:" + text;
}

void ForgetLastCloseNotes(const std::string& folder, const TItemIdentity& read) noexcept {
  if (!read.Exists()) return;
  RunGuarded([&] { RemoveEntryIfStill(JoinPath(folder, kLastCloseNotesFileName), read); }, ReportToStdErr);
}

}  // namespace tarvon
