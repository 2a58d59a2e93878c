// A PDF proven whole: its last startxref followed to a cross-reference
// table (each object it lists found where it says) or a cross-reference
// stream, and on through every /Prev. Half a PDF with "startxref" and
// "%%EOF" stuck on names a table past its end, or none.
#include "ViewerBytes.h"
#include "ViewerWholeFile.h"

#include <cstdint>
#include <set>

namespace tarvon::viewer {

using namespace bytes;

namespace {

bool IsPdfBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

void SkipBlanks(std::string_view b, std::size_t& at) {
  while (at < b.size() && IsPdfBlank(b[at])) ++at;
}

// An unsigned number at at (blanks before it skipped); false for none.
bool ReadNumber(std::string_view b, std::size_t& at, std::uint64_t& value) {
  SkipBlanks(b, at);
  if (at >= b.size() || b[at] < '0' || b[at] > '9') return false;
  value = 0;
  while (at < b.size() && b[at] >= '0' && b[at] <= '9' && value < (1ull << 50)) value = value * 10 + (b[at++] - '0');
  return true;
}

// Whether "<number> <generation> obj" begins at at (blanks before it
// skipped); at is left after it.
bool ObjectStartsAt(std::string_view b, std::size_t& at, std::uint64_t& number) {
  std::uint64_t generation = 0;
  if (!ReadNumber(b, at, number) || !ReadNumber(b, at, generation)) return false;
  SkipBlanks(b, at);
  if (!StartsAt(b, at, "obj")) return false;
  at += 3;
  return true;
}

// The number after key in text; false when key is not there.
bool NumberAfter(std::string_view text, std::string_view key, std::uint64_t& value) {
  const std::size_t found = text.find(key);
  if (found == std::string_view::npos) return false;
  std::size_t at = found + key.size();
  return ReadNumber(text, at, value);
}

// A classic table from at (just after "xref"): every object it lists as in
// use begins where it says; prev set from the trailer's /Prev.
std::string WhyTableNotWhole(std::string_view b, std::size_t at, std::uint64_t& prev, bool& hasPrev) {
  for (;;) {
    SkipBlanks(b, at);
    if (StartsAt(b, at, "trailer")) break;
    std::uint64_t first = 0, count = 0;
    if (!ReadNumber(b, at, first) || !ReadNumber(b, at, count) || count > b.size() / 18)
      return "its cross-reference table is garbled";
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t offset = 0, generation = 0;
      if (!ReadNumber(b, at, offset) || !ReadNumber(b, at, generation)) return "its cross-reference table is garbled";
      SkipBlanks(b, at);
      if (at >= b.size() || (b[at] != 'n' && b[at] != 'f')) return "its cross-reference table is garbled";
      if (b[at++] == 'f') continue;
      std::size_t object = static_cast<std::size_t>(offset);
      std::uint64_t number = 0;
      if (offset >= b.size()) return "object " + std::to_string(first + i) + " lies past its end";
      if (!ObjectStartsAt(b, object, number) || number != first + i)
        return "object " + std::to_string(first + i) + " is not where its cross-reference table says";
    }
  }
  const std::size_t trailerEnd = b.find("startxref", at);
  hasPrev = NumberAfter(b.substr(at, trailerEnd == std::string_view::npos ? std::string_view::npos : trailerEnd - at),
                        "/Prev", prev);
  return "";
}

// A cross-reference stream object from at: its dictionary says /XRef, and
// its data, of the /Length it gives, ends in "endstream".
std::string WhyStreamNotWhole(std::string_view b, std::size_t at, std::uint64_t& prev, bool& hasPrev) {
  std::uint64_t number = 0;
  if (!ObjectStartsAt(b, at, number)) return "its startxref does not point at a cross-reference table";
  const std::size_t stream = b.find("stream", at);
  if (stream == std::string_view::npos) return "its cross-reference stream is cut short";
  const std::string_view dictionary = b.substr(at, stream - at);
  if (dictionary.find("/XRef") == std::string_view::npos) return "its startxref does not point at a cross-reference table";
  hasPrev = NumberAfter(dictionary, "/Prev", prev);
  std::size_t data = stream + 6;
  if (StartsAt(b, data, "\r\n")) data += 2;
  else if (StartsAt(b, data, "\n") || StartsAt(b, data, "\r")) data += 1;
  std::uint64_t length = 0;
  std::size_t lengthAt = dictionary.find("/Length");
  if (lengthAt == std::string_view::npos) return "its cross-reference stream is garbled";
  lengthAt += at + 7;
  std::size_t after = lengthAt;
  std::uint64_t generation = 0;
  if (!ReadNumber(b, after, length)) return "its cross-reference stream is garbled";
  // An indirect length ("12 0 R") is looked for as the end of the data.
  std::size_t reference = after;
  const bool indirect = ReadNumber(b, reference, generation) && (SkipBlanks(b, reference), StartsAt(b, reference, "R"));
  std::size_t end = indirect ? b.find("endstream", data) : data + static_cast<std::size_t>(length);
  if (end == std::string_view::npos || !Within(b, data, end - data)) return "its cross-reference stream is cut short";
  SkipBlanks(b, end);
  if (!StartsAt(b, end, "endstream")) return "its cross-reference stream is cut short";
  return "";
}

}  // namespace

bool NamesPdfFormat(std::string_view bytes) {
  return bytes.size() >= 8 && bytes.substr(0, 5) == "%PDF-" && bytes[5] >= '1' && bytes[5] <= '9' &&
         bytes[6] == '.' && bytes[7] >= '0' && bytes[7] <= '9';
}

std::string WhyPdfNotWhole(std::string_view bytes) {
  if (!NamesPdfFormat(bytes)) return "it does not start as a PDF document";
  std::size_t end = bytes.size();
  while (end > 0 && IsPdfBlank(bytes[end - 1])) --end;
  if (end < 5 || bytes.substr(end - 5, 5) != "%%EOF") return "it ends before its final %%EOF";
  const std::size_t startxref = bytes.rfind("startxref", end - 5);
  if (startxref == std::string_view::npos) return "it has no startxref";
  std::size_t at = startxref + 9;
  std::uint64_t place = 0;
  if (!ReadNumber(bytes, at, place)) return "its startxref names no place";
  std::set<std::uint64_t> seen;
  for (bool first = true;; first = false) {
    if (!seen.insert(place).second || seen.size() > 4096) return "its chain of cross-reference tables is garbled";
    if (place >= bytes.size())
      return first ? "its startxref points past its end" : "an earlier cross-reference table lies past its end";
    std::size_t table = static_cast<std::size_t>(place);
    SkipBlanks(bytes, table);
    std::uint64_t prev = 0;
    bool hasPrev = false;
    const std::string why = StartsAt(bytes, table, "xref") ? WhyTableNotWhole(bytes, table + 4, prev, hasPrev)
                                                           : WhyStreamNotWhole(bytes, table, prev, hasPrev);
    if (!why.empty()) return why;
    if (!hasPrev) return "";
    place = prev;
  }
}

}  // namespace tarvon::viewer
