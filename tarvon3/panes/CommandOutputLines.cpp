#include "tarvon3/panes/CommandOutputLines.h"

#include "base/AddressPasswords.h"
#include "base/Strings.h"

#include <algorithm>

namespace tarvon::t3 {

std::string CutOutputLine(std::string_view line, std::uint64_t lineBytes) {
  if (lineBytes <= kOutputLineWholeBytes && line.size() == lineBytes) return SanitizeUtf8(line);
  std::size_t cut = std::min(line.size(), kOutputLineKeptBytes);
  // Never in a character: back to the first byte of the one the cut is in
  // (a UTF-8 character has at most three bytes after its first).
  for (int back = 0; back < 3 && cut > 0 && cut < line.size() &&
                     (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  // Never in the user info of an address: what was left out may hold the
  // "@" that makes the kept part a password, which the log would keep.
  cut = AddressSafeCut(line, cut);
  return SanitizeUtf8(line.substr(0, cut)) + "\u2026 " + std::to_string(lineBytes - cut) + " bytes more";
}

std::string LimitOutputLogLine(std::string_view line) {
  // Counted in characters: a line cut before shows each byte it kept as one.
  if (line.size() <= kOutputLineWholeBytes ||
      (line.size() <= kOutputLogLineMostBytes && CountUtf8Characters(line) <= kOutputLineWholeBytes))
    return std::string(line);
  return CutOutputLine(line, line.size());
}

void LimitOutputLog(TStringArray& lines) {
  std::size_t bytes = 0, keep = 0;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line, ++keep) {
    if (line->size() > kOutputLineWholeBytes) *line = LimitOutputLogLine(*line);
    bytes += line->size() + 1;
    if (bytes > kOutputLogBytes && keep > 0) break;
  }
  lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(keep));
}

void TCommandOutputLines::Take(std::string_view bytes, TStringArray& lines) {
  std::size_t at = 0;
  if (FAfterCarriageReturn && !bytes.empty() && bytes.front() == '\n') ++at;
  FAfterCarriageReturn = false;
  while (at < bytes.size()) {
    // The line's bytes up to its end or the read's, NUL bytes left out.
    std::size_t end = at;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    for (std::size_t from = at; from < end;) {
      const std::size_t found = bytes.substr(from, end - from).find('\0');
      const std::size_t nul = found == std::string_view::npos ? end : from + found;
      const std::size_t room = kOutputLineWholeBytes - std::min(FLine.size(), kOutputLineWholeBytes);
      FLine.append(bytes.substr(from, std::min(nul - from, room)));
      FLineBytes += nul - from;
      from = nul + (nul < end ? 1 : 0);
    }
    if (end == bytes.size()) break;
    EndLine(lines);
    at = end + 1;
    if (bytes[end] == '\r') {
      if (at == bytes.size()) FAfterCarriageReturn = true;
      else if (bytes[at] == '\n') ++at;
    }
  }
}

void TCommandOutputLines::Finish(TStringArray& lines) {
  if (FLineBytes > 0) EndLine(lines);
  FAfterCarriageReturn = false;
}

void TCommandOutputLines::EndLine(TStringArray& lines) {
  lines.push_back(CutOutputLine(FLine, FLineBytes));
  FLine.clear();
  // A line of megabytes leaves no megabytes behind it.
  if (FLine.capacity() > kOutputLineWholeBytes) FLine.shrink_to_fit();
  FLineBytes = 0;
}

}  // namespace tarvon::t3
