/*
 * Carries messages from a closing program to its next start through one file that is only appended
 * to. The start turns the lines into a text and takes the file's identity with it; handing that
 * same result back after the text was shown is what lets the file be deleted.
 */
#include "base/LastCloseNotes.h"

#include "base/EntryMoves.h"
#include "base/ExceptionGuard.h"
#include "base/FileIo.h"
#include "base/Json.h"

#include <set>
#include <sstream>

namespace tarvon {

void AddLastCloseNotes(const std::string& folder, const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  std::string lines;
  // JSON escapes the line breaks inside a note, so a note of several lines still fills one line of
  // the file.
  for (const std::string& note : notes) lines += DumpCompactJson(Json(note)) + "\n";
  ForceDirectories(folder, 0700);
  // One write: a note never reaches the file in pieces between another's.
  AppendToFile(JoinPath(folder, kLastCloseNotesFileName), lines);
}

TLastCloseNotes ReadLastCloseNotes(const std::string& folder, const std::string& program) {
  TLastCloseNotes notes{folder, "", {}};
  const std::string path = JoinPath(folder, kLastCloseNotesFileName);
  std::string text;
  try {
    // Taken before the bytes are read: a note appended during the read makes the file differ from
    // this identity, so it is not removed untold.
    notes.Read = LocalItemIdentity(path);
    if (!notes.Read.Exists()) return notes;
    std::istringstream lines(ReadFileBytes(path));
    std::set<std::string> told;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Json note;
      std::string reason;
      // A line that is no JSON string, such as one cut short, is shown as it stands rather than
      // lost.
      const std::string shown = TryParseJson(line, note, reason) && note.is_string() ? note.get<std::string>() : line;
      // Closes that failed alike (the same file refused each time) are told once.
      if (!shown.empty() && told.insert(shown).second) text += "\n\n" + shown;
    }
  } catch (const std::exception& e) {
    // Without an identity ForgetLastCloseNotes returns at once, so a file nobody could read stays
    // on disk.
    notes.Read = {};
    text += std::string("\n\nThe notes of that close cannot be read: ") + e.what();
  }
  if (!text.empty())
    notes.Text = "When the system last closed " + program + ", it could not tell you or keep this:" + text;
  return notes;
}

void ForgetLastCloseNotes(const TLastCloseNotes& notes) noexcept {
  if (!notes.Read.Exists()) return;
  RunGuarded([&] { RemoveEntryIfStill(JoinPath(notes.Folder, kLastCloseNotesFileName), notes.Read); },
             ReportToStdErr);
}

}  // namespace tarvon
