#pragma once
#include <string>
#include <vector>

#include "base/ItemIdentity.h"

// What a program could not tell a person, or keep, when the system closed it
// (a logout or a shutdown sends SIGTERM: nobody is there to read a box, and
// a box would keep the program from ending). The notes wait in a small file
// of the program's own folder until its next start has shown them.
namespace tarvon {

// The file's name in the program's folder: one JSON string a line, oldest first.
inline constexpr const char* kLastCloseNotesFileName = "last-close-notes.jsonl";

// Appends the notes to the file in folder (made, with its parents, when
// missing; mode 0600). Never rewrites what is there, so notes of two
// programs' closes at once both stay; anything but a regular file at the
// name (a FIFO) is refused, never read. Throws EError naming the file and
// the reason.
void AddLastCloseNotes(const std::string& folder, const std::vector<std::string>& notes);

// The notes kept in a program's folder, as its start read them.
struct TLastCloseNotes {
  std::string Folder;
  // "When the system last closed <program>, it could not tell you or keep
  // this:" and the notes, one paragraph each (each once); "" when there are
  // none. A file that cannot be read is named with its reason instead.
  std::string Text;
  TItemIdentity Read;  // the file as read, for ForgetLastCloseNotes
};
// Reads them at the start, while the folder is as the program found it.
// Never throws.
TLastCloseNotes ReadLastCloseNotes(const std::string& folder, const std::string& program);
// Removes the file once a person has seen the notes, but only while it is
// still as read: a note another process added meanwhile stays for a later
// start (those read are then told again). Never throws.
void ForgetLastCloseNotes(const TLastCloseNotes& notes) noexcept;

}  // namespace tarvon
