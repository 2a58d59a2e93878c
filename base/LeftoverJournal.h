#pragma once
#include <string>
#include <vector>

// The names a task makes for a while in places its own temporary-file sweeps
// cannot look into (a fresh name beside a server file, which an upload sends
// to and then renames onto the file), written down in a journal of that task
// before each is made, and struck out once it is renamed or removed. A run
// killed in between leaves the journal behind: the task's next run, or its
// cleanup, removes exactly the names listed there, never a name that merely
// looks like one of them.
//
// The journal of a thread is the file of the TLeftoverJournalScope that lives
// on it; without one, recording and striking do nothing. A name is one line
// of the file ("+name" recorded, "-name" struck), so it cannot hold a line
// break. Appends are small single writes, so a kill leaves whole lines.
// Acts on: only its journal file; what the names listed there are removed
// by is the caller's, by exact name.
namespace tarvon {

class TLeftoverJournalScope {
public:
  // file: the task's journal (its folder is made when the first name is
  // recorded). When the scope ends and nothing listed is left, the file goes.
  explicit TLeftoverJournalScope(std::string file);
  ~TLeftoverJournalScope();
  TLeftoverJournalScope(const TLeftoverJournalScope&) = delete;
  TLeftoverJournalScope& operator=(const TLeftoverJournalScope&) = delete;

private:
  std::string FFile;
  std::string FOuter;
};

// Records names before they are made. Throws EError when the journal cannot
// be written: nothing must be made that a killed run would leave unrecorded.
void RecordLeftovers(const std::vector<std::string>& names);
// Strikes names that are gone or renamed. Never throws.
void StrikeLeftovers(const std::vector<std::string>& names);
// The names file lists as recorded and not struck, in their order. A missing
// file lists none. Never throws.
std::vector<std::string> ReadLeftoverJournal(const std::string& file);
// Writes file anew with only names (removes it when there are none). Never throws.
void RewriteLeftoverJournal(const std::string& file, const std::vector<std::string>& names);

}  // namespace tarvon
