#pragma once
// The lines of a run's journal (RunMarks.h), as written and read back: for
// RunMarks alone, which writes a process's journal and sweeps those of runs
// that have ended. A line is "<what> <device> <inode>[ <path>[ <size>
// <seconds> <nanoseconds>][ born <seconds> <nanoseconds>]]", the path in hex;
// a link's is "k 0 0 <path> <text>", both in hex. A reader takes whole lines
// only (a kill or a full disk may cut the last), and passes over any it does
// not know, so a line an older or a newer build wrote never names more than
// it says.
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarvon::journal {

using TFileKey = std::pair<dev_t, ino_t>;
// A folder's lines name it by path: one written before the folder exists
// has no device and inode ("0 0"); one this run made earlier and is about to
// empty of its mark has them, and goes only while it is still that folder.
constexpr char kFolderMade = 'd', kFolderStruck = 'u';
// A link's lines name it by path, and its text after the path.
constexpr char kLinkMade = 'k', kLinkStruck = 'v';
// A file's line written before the file exists names it by path ("0 0").
constexpr char kNewFileMade = 'n', kNewFileStruck = 'o';

// A file's size and modification time, after its path on its line.
struct TFileState {
  long long Size = 0, Seconds = 0, Nanoseconds = 0;
  bool operator==(const TFileState&) const = default;
};

// When an item named by its device and inode came into being, where its file
// system keeps that (BirthTimeAt): " born <seconds> <nanoseconds>" last on its
// line. A number a removal freed may be given to the next item made, under
// the very name too; its birth time tells it apart.
struct TBorn {
  long long Seconds = 0, Nanoseconds = 0;
  bool operator==(const TBorn&) const = default;
};

// A line of what (a '+' or '-' file, a folder, a new file) naming key and
// path, with the state and the birth time when given.
std::string Line(char what, const TFileKey& key, const std::string& path = "",
                 const std::optional<TFileState>& state = std::nullopt, const std::optional<TBorn>& born = std::nullopt);
// A link's line: path and the text it reads.
std::string LinkLine(char what, const std::string& path, const std::string& text);

// The journal's lines: each file recorded and not struck, with its paths,
// and each folder made and not struck.
struct TJournalLines {
  std::map<TFileKey, std::vector<std::string>> Files;
  std::map<std::string, TFileKey> Folders;  // path: its identity, {0, 0} when made after the line
  std::map<std::string, std::string> Links;  // path: text
  std::map<TFileKey, TFileState> States;     // of the files named with one
  std::map<TFileKey, TBorn> Born;            // of the files named with one
  std::map<std::string, TBorn> FoldersBorn;  // of the folders named with one, by path
  std::set<std::string> NewFiles;            // made after their line
};

// What a journal's text records: each line in order, a struck one taking
// back what its match recorded.
TJournalLines ReadJournal(const std::string& text);

}  // namespace tarvon::journal
