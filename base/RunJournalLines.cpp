/*
 * Writes journal entries as text lines and replays such text into what still stands. Paths and
 * link texts travel in hex, so a space or newline in one cannot split a field or a line. Replay
 * runs from top to bottom, later lines replacing or erasing what earlier ones left, so order
 * matters. A line is parsed in full before it changes the result.
 */
#include "RunJournalLines.h"

#include "Strings.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace tarvon::journal {

namespace {

// The bytes are taken as unsigned: a negative char would index before the digits. "/a" gives
// "2f61".
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Lower case only, as Hex writes it; "2F" is refused.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Empty text decodes to no bytes and succeeds. On false, bytes may hold the part decoded so far.
bool FromHex(const std::string& text, std::string& bytes) {
  if (text.size() % 2) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = Nibble(text[i]), low = Nibble(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

// The number must reach the end of the text. errno is cleared first because only it tells an
// overflow from a true extreme value. number is written even on false.
bool WholeNumber(const std::string& text, long long& number) {
  char* end = nullptr;
  errno = 0;
  number = std::strtoll(text.c_str(), &end, 10);
  return !text.empty() && end && *end == '\0' && errno == 0;
}

}  // namespace

// Key {5, 9}, path "/a" and state 3, 7, 0 under '+' give "+ 5 9 2f61 3 7 0". A state or birth time
// needs a path, or its first word would stand where the reader expects the hex.
std::string Line(char what, const TFileKey& key, const std::string& path, const std::optional<TFileState>& state,
                 const std::optional<TBorn>& born) {
  std::string line = std::string(1, what) + " " + std::to_string(static_cast<unsigned long long>(key.first)) + " " +
                     std::to_string(static_cast<unsigned long long>(key.second));
  if (!path.empty()) line += " " + Hex(path);
  if (state)
    line += " " + std::to_string(state->Size) + " " + std::to_string(state->Seconds) + " " +
            std::to_string(state->Nanoseconds);
  if (born) line += " born " + std::to_string(born->Seconds) + " " + std::to_string(born->Nanoseconds);
  return line + "\n";
}

std::string LinkLine(char what, const std::string& path, const std::string& text) {
  return std::string(1, what) + " 0 0 " + Hex(path) + " " + Hex(text) + "\n";
}

TJournalLines ReadJournal(const std::string& text) {
  TJournalLines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line cut by a full disk
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && (line[0] == kLinkMade || line[0] == kLinkStruck)) {
      // "k 0 0 <path> <text>", both in hex.
      const std::size_t text = line.rfind(' ');
      // In "k 0 0 2f61 62" the last space is at 10 and the one before at 5, giving "/a" and "b". A
      // last space below 6 belongs to the fixed start, so the text field is missing. An empty text
      // leaves a space at the end and is still read.
      const std::size_t path = text == std::string::npos || text < 6 ? std::string::npos : line.rfind(' ', text - 1);
      std::string linkPath, linkText;
      if (path == std::string::npos || !FromHex(line.substr(path + 1, text - path - 1), linkPath) ||
          !FromHex(line.substr(text + 1), linkText) || !StartsWith(linkPath, "/"))
        continue;
      if (line[0] == kLinkMade) lines.Links[linkPath] = linkText;
      else lines.Links.erase(linkPath);
      continue;
    }
    // "<what> <device> <inode>[ <path>[ <size> <seconds> <nanoseconds>][ born <seconds> <nanoseconds>]]"
    std::istringstream words(line);
    std::string what;
    unsigned long long device = 0, inode = 0;
    if (!(words >> what >> device >> inode) || what.size() != 1) continue;
    const TFileKey key{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    std::string hex, path;
    std::vector<std::string> rest;
    if (words >> hex)
      for (std::string word; words >> word;) rest.push_back(word);
    // A strike names no path: it drops the file's paths, state and birth time together.
    if (what[0] == '-') {
      if (!hex.empty()) continue;
      lines.Files.erase(key);
      lines.States.erase(key);
      lines.Born.erase(key);
      continue;
    }
    // An empty or missing path decodes to nothing and fails the test for a leading slash.
    if (!FromHex(hex, path) || !StartsWith(path, "/")) continue;
    std::optional<TFileState> state;
    std::optional<TBorn> born;
    std::size_t at = 0;
    long long a = 0, b = 0, c = 0;
    if (rest.size() >= 3 && rest[0] != "born" && WholeNumber(rest[0], a) && WholeNumber(rest[1], b) &&
        WholeNumber(rest[2], c)) {
      state = TFileState{a, b, c};
      at = 3;
    }
    // After "3 7 0", at is 3, so "born 8 1" must fill exactly the last three words; without a
    // state it starts at 0.
    if (rest.size() == at + 3 && rest[at] == "born" && WholeNumber(rest[at + 1], a) && WholeNumber(rest[at + 2], b)) {
      born = TBorn{a, b};
      at += 3;
    }
    // A cut state such as "3 7" leaves at on 0, so the whole line is dropped rather than taken
    // without its state.
    if (at != rest.size()) continue;  // no line of ours
    if (what[0] == '+') {
      // Several lines for one key gather its paths, while a later state or birth time replaces the
      // earlier.
      lines.Files[key].push_back(path);
      if (state) lines.States[key] = *state;
      if (born) lines.Born[key] = *born;
    } else if (what[0] == kFolderMade) {
      lines.Folders[path] = key;
      // The path may now name another folder, so the birth time of the earlier one must not stay
      // beside the new key.
      if (born) lines.FoldersBorn[path] = *born;
      else lines.FoldersBorn.erase(path);
    } else if (what[0] == kFolderStruck) {
      lines.Folders.erase(path);
      lines.FoldersBorn.erase(path);
    } else if (what[0] == kNewFileMade) {
      lines.NewFiles.insert(path);
    } else if (what[0] == kNewFileStruck) {
      lines.NewFiles.erase(path);
    }
  }
  return lines;
}

}  // namespace tarvon::journal
