#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarvon3/workspace/WorkspaceModel.h"

// A command's output as the lines of a pane's output log, and what of one
// line and of the whole log is kept: what a person can read, never what a
// program can print. A line of 50 MB (a one-line JSON file, "yes" without
// its line ends) would hold the window for minutes in the memo's layout and
// the next start in the stored log's, so a line keeps its first
// kOutputLineKeptBytes and says how many bytes it had more; the log keeps its
// newest lines up to kOutputLogBytes as well as up to its line limit.
namespace tarvon::t3 {

// What one line keeps: a line of up to kOutputLineWholeBytes is kept whole;
// a longer one keeps its first kOutputLineKeptBytes at most, cut before a
// character and before an address whose password the cut could split, and
// says how many bytes it had more.
inline constexpr std::size_t kOutputLineKeptBytes = 64 * 1024;
inline constexpr std::size_t kOutputLineWholeBytes = kOutputLineKeptBytes + 64;
// The longest line the log holds: bytes that are not UTF-8 show as U+FFFD,
// three bytes each, and the words on a cut line's end.
inline constexpr std::size_t kOutputLogLineMostBytes = 3 * kOutputLineKeptBytes + 64;
// What the whole log keeps, its lines' bytes together: the newest lines
// that fit (the newest always, which one line's limit keeps below this).
inline constexpr std::size_t kOutputLogBytes = 1024 * 1024;

// One line of output as the log keeps it, as UTF-8 (bad sequences shown as
// U+FFFD): whole up to kOutputLineWholeBytes; else its kept start followed by
// "… N bytes more", N the bytes left out of lineBytes (the line's whole
// length, which may be longer than the bytes given: those never held).
std::string CutOutputLine(std::string_view line, std::uint64_t lineBytes);
// A line for the log from elsewhere (a stored log, the pane's own lines):
// as it is up to kOutputLineWholeBytes characters (a line cut before stays
// as it was), else cut as output is.
std::string LimitOutputLogLine(std::string_view line);

// A log as it is kept, shown and stored: each line as LimitOutputLogLine
// keeps it, and of those the newest that fit in kOutputLogBytes (at least
// the newest). Drops from the front; looks at no line it drops.
void LimitOutputLog(TStringArray& lines);

// Cuts a command's output into lines at CR, LF and CR LF as it arrives in
// reads of any size; a line that arrives in several reads is one line, and
// NUL bytes are dropped. Of a line it holds at most kOutputLineWholeBytes
// and counts the rest, so a line of any length costs memory and work in
// proportion to what is kept (and a look at each byte for a line end).
// Lines come out as CutOutputLine keeps them.
class TCommandOutputLines {
public:
  // Takes one read; the lines it completed are appended to lines.
  void Take(std::string_view bytes, TStringArray& lines);
  // The command ended: a last line without a line end is appended too.
  void Finish(TStringArray& lines);
  // What is held of the line not yet ended.
  std::size_t HeldBytes() const { return FLine.size(); }

private:
  void EndLine(TStringArray& lines);

  std::string FLine;
  std::uint64_t FLineBytes = 0;  // the line's length so far, what is not held among them
  bool FAfterCarriageReturn = false;  // a LF right after it ends no second line
};

}  // namespace tarvon::t3
