// A PDF proven whole: its last startxref followed to a cross-reference
// table or stream, and on through every /Prev, and each object they put
// somewhere found there. Half a PDF with "startxref" and "%%EOF" stuck on
// names a table past its end, or none, or objects that are gone.
#include "ViewerBytes.h"
#include "ViewerWholeFile.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include <zlib.h>

namespace tarvon::viewer {

using namespace bytes;

namespace {

bool IsPdfBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

void SkipBlanks(std::string_view b, std::size_t& at) {
  while (at < b.size() && IsPdfBlank(b[at])) ++at;
}

// An unsigned number at at (blanks before it skipped); false for none.
bool ReadPdfNumber(std::string_view b, std::size_t& at, std::uint64_t& value) {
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
  if (!ReadPdfNumber(b, at, number) || !ReadPdfNumber(b, at, generation)) return false;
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
  return ReadPdfNumber(text, at, value);
}

// What the cross-reference sections of a PDF say of its objects: each in
// use where it begins, or inside an object stream.
struct TObjects {
  std::map<std::uint64_t, std::uint64_t> At;  // object: place
  std::map<std::uint64_t, std::uint64_t> InStream;  // object: its object stream
};

// A classic table from at (just after "xref"): every object it lists as in
// use goes to objects with its place; prev set from the trailer's /Prev,
// xrefStm from its /XRefStm (a hybrid file's stream of further objects).
std::string WhyTableNotWhole(std::string_view b, std::size_t at, std::uint64_t& prev, bool& hasPrev,
                             std::uint64_t& xrefStm, bool& hasXrefStm, TObjects& objects) {
  for (;;) {
    SkipBlanks(b, at);
    if (StartsAt(b, at, "trailer")) break;
    std::uint64_t first = 0, count = 0;
    if (!ReadPdfNumber(b, at, first) || !ReadPdfNumber(b, at, count) || count > b.size() / 18)
      return "its cross-reference table is garbled";
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t offset = 0, generation = 0;
      if (!ReadPdfNumber(b, at, offset) || !ReadPdfNumber(b, at, generation)) return "its cross-reference table is garbled";
      SkipBlanks(b, at);
      if (at >= b.size() || (b[at] != 'n' && b[at] != 'f')) return "its cross-reference table is garbled";
      const std::uint64_t object = first + i;
      if (b[at++] == 'f' || objects.At.count(object) || objects.InStream.count(object)) continue;
      objects.At[object] = offset;
    }
  }
  const std::size_t trailerEnd = b.find("startxref", at);
  const std::string_view trailer =
      b.substr(at, trailerEnd == std::string_view::npos ? std::string_view::npos : trailerEnd - at);
  hasPrev = NumberAfter(trailer, "/Prev", prev);
  hasXrefStm = NumberAfter(trailer, "/XRefStm", xrefStm);
  return "";
}

// The numbers of the array after key in text ("/W [1 2 1]"); false when key
// is not there or holds no array.
bool NumbersAfter(std::string_view text, std::string_view key, std::vector<std::uint64_t>& values) {
  const std::size_t found = text.find(key);
  if (found == std::string_view::npos) return false;
  std::size_t at = found + key.size();
  SkipBlanks(text, at);
  if (at >= text.size() || text[at] != '[') return false;
  ++at;
  for (std::uint64_t value = 0; ReadPdfNumber(text, at, value);) values.push_back(value);
  SkipBlanks(text, at);
  return at < text.size() && text[at] == ']';
}

// The data of a stream as its filter leaves it: inflated (FlateDecode), and
// its rows of columns bytes un-predicted (PNG predictors, one byte a pixel).
// False when it does not decode.
bool DecodeStreamData(std::string_view dictionary, std::string_view data, std::string& out) {
  if (dictionary.find("/Filter") == std::string_view::npos) {
    out.assign(data);
  } else {
    if (dictionary.find("/FlateDecode") == std::string_view::npos) return false;
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    char chunk[16384];
    int result = Z_OK;
    while (result == Z_OK && out.size() < (64u << 20)) {
      stream.next_out = reinterpret_cast<Bytef*>(chunk);
      stream.avail_out = sizeof chunk;
      result = inflate(&stream, Z_NO_FLUSH);
      out.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return false;
  }
  std::uint64_t predictor = 1, columns = 1;
  NumberAfter(dictionary, "/Predictor", predictor);
  NumberAfter(dictionary, "/Columns", columns);
  if (predictor < 10) return predictor == 1;
  if (columns == 0 || columns > out.size()) return false;
  const std::size_t row = static_cast<std::size_t>(columns) + 1;
  if (out.size() % row != 0) return false;
  std::string rows;
  std::string above(static_cast<std::size_t>(columns), '\0');
  for (std::size_t at = 0; at < out.size(); at += row) {
    const unsigned filter = static_cast<unsigned char>(out[at]);
    std::string line = out.substr(at + 1, row - 1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      const int left = i ? static_cast<unsigned char>(line[i - 1]) : 0, up = static_cast<unsigned char>(above[i]);
      const int corner = i ? static_cast<unsigned char>(above[i - 1]) : 0;
      int add = 0;
      if (filter == 1) add = left;
      else if (filter == 2) add = up;
      else if (filter == 3) add = (left + up) / 2;
      else if (filter == 4) {
        const int p = left + up - corner, pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      } else if (filter != 0) {
        return false;
      }
      line[i] = static_cast<char>(static_cast<unsigned char>(line[i]) + add);
    }
    rows += line;
    above = line;
  }
  out = rows;
  return true;
}

// A cross-reference stream object from at: its dictionary says /XRef, its
// data, of the /Length it gives, ends in "endstream", and each entry it
// holds (/W, /Index) puts an object where one begins; prev and xrefStm as
// WhyTableNotWhole's.
std::string WhyStreamNotWhole(std::string_view b, std::size_t at, std::uint64_t& prev, bool& hasPrev,
                              TObjects& objects) {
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
  if (!ReadPdfNumber(b, after, length)) return "its cross-reference stream is garbled";
  // An indirect length ("12 0 R") is looked for as the end of the data.
  std::size_t reference = after;
  const bool indirect = ReadPdfNumber(b, reference, generation) && (SkipBlanks(b, reference), StartsAt(b, reference, "R"));
  std::size_t end = indirect ? b.find("endstream", data) : data + static_cast<std::size_t>(length);
  if (end == std::string_view::npos || !Within(b, data, end - data)) return "its cross-reference stream is cut short";
  const std::string_view streamData = b.substr(data, end - data);
  SkipBlanks(b, end);
  if (!StartsAt(b, end, "endstream")) return "its cross-reference stream is cut short";
  std::vector<std::uint64_t> widths, index;
  std::uint64_t size = 0;
  std::string entries;
  if (!NumbersAfter(dictionary, "/W", widths) || widths.size() != 3 || !DecodeStreamData(dictionary, streamData, entries))
    return "its cross-reference stream is garbled";
  if (!NumbersAfter(dictionary, "/Index", index)) {
    if (!NumberAfter(dictionary, "/Size", size)) return "its cross-reference stream is garbled";
    index = {0, size};
  }
  const std::uint64_t width = widths[0] + widths[1] + widths[2];
  if (width == 0 || widths[0] > 8 || widths[1] > 8 || widths[2] > 8 || index.size() % 2 != 0)
    return "its cross-reference stream is garbled";
  const auto field = [&](std::size_t& place, std::uint64_t bytes, std::uint64_t otherwise) {
    if (bytes == 0) return otherwise;
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < bytes; ++i) value = value << 8 | static_cast<unsigned char>(entries[place++]);
    return value;
  };
  std::size_t place = 0;
  for (std::size_t run = 0; run < index.size(); run += 2) {
    for (std::uint64_t i = 0; i < index[run + 1]; ++i) {
      if (entries.size() - place < width) return "its cross-reference stream is garbled";
      const std::uint64_t object = index[run] + i;
      const std::uint64_t type = field(place, widths[0], 1), second = field(place, widths[1], 0);
      field(place, widths[2], 0);
      // A later section's word on an object holds over an earlier one's.
      if (objects.At.count(object) || objects.InStream.count(object)) continue;
      if (type == 1) objects.At[object] = second;
      if (type == 2) objects.InStream[object] = second;
    }
  }
  return "";
}

// Why an object the cross-reference sections put somewhere is not there:
// each in use where it says, each in an object stream in an object stream
// that is. Empty when every one is.
std::string WhyObjectsNotThere(std::string_view b, const TObjects& objects) {
  for (const auto& [object, offset] : objects.At) {
    if (offset >= b.size()) return "object " + std::to_string(object) + " lies past its end";
    std::size_t at = static_cast<std::size_t>(offset);
    std::uint64_t number = 0;
    if (!ObjectStartsAt(b, at, number) || number != object)
      return "object " + std::to_string(object) + " is not where its cross-reference table says";
  }
  for (const auto& [object, stream] : objects.InStream)
    if (!objects.At.count(stream))
      return "object " + std::to_string(object) + " lies in an object stream that is not there";
  return "";
}

}  // namespace

bool NamesPdfFormat(std::string_view bytes) {
  return bytes.size() >= 8 && bytes.substr(0, 5) == "%PDF-" && bytes[5] >= '1' && bytes[5] <= '9' &&
         bytes[6] == '.' && bytes[7] >= '0' && bytes[7] <= '9';
}

std::string WhyPdfNotWhole(std::string_view bytes) {
  if (!NamesPdfFormat(bytes)) return "it does not start as a PDF document";
  const std::size_t eof = bytes.rfind("%%EOF");
  if (eof == std::string_view::npos) return "it ends before its final %%EOF";
  std::size_t end = eof + 5;
  SkipBlanks(bytes, end);
  if (end < bytes.size()) {
    // More of the document (an update cut short) is damage; anything else
    // after it is declared nowhere.
    const std::string_view tail = bytes.substr(end);
    if (tail.find("obj") != std::string_view::npos || tail.find("xref") != std::string_view::npos)
      return "it ends before its final %%EOF";
    return "it goes on for " + std::to_string(tail.size()) + " bytes after its last %%EOF, " + kCannotProve;
  }
  const std::size_t startxref = bytes.rfind("startxref", eof);
  if (startxref == std::string_view::npos) return "it has no startxref";
  std::size_t at = startxref + 9;
  std::uint64_t place = 0;
  if (!ReadPdfNumber(bytes, at, place)) return "its startxref names no place";
  std::set<std::uint64_t> seen;
  TObjects objects;
  std::vector<std::uint64_t> streams;  // a hybrid file's streams of further objects
  for (bool first = true;; first = false) {
    if (!seen.insert(place).second || seen.size() > 4096) return "its chain of cross-reference tables is garbled";
    if (place >= bytes.size())
      return first ? "its startxref points past its end" : "an earlier cross-reference table lies past its end";
    std::size_t table = static_cast<std::size_t>(place);
    SkipBlanks(bytes, table);
    std::uint64_t prev = 0, xrefStm = 0;
    bool hasPrev = false, hasXrefStm = false;
    const std::string why = StartsAt(bytes, table, "xref")
                                ? WhyTableNotWhole(bytes, table + 4, prev, hasPrev, xrefStm, hasXrefStm, objects)
                                : WhyStreamNotWhole(bytes, table, prev, hasPrev, objects);
    if (!why.empty()) return why;
    if (hasXrefStm) {
      if (xrefStm >= bytes.size()) return "its cross-reference stream lies past its end";
      std::uint64_t unusedPrev = 0;
      bool unusedHasPrev = false;
      if (std::string whyStream = WhyStreamNotWhole(bytes, static_cast<std::size_t>(xrefStm), unusedPrev,
                                                    unusedHasPrev, objects);
          !whyStream.empty())
        return whyStream;
    }
    if (!hasPrev) break;
    place = prev;
  }
  return WhyObjectsNotThere(bytes, objects);
}

}  // namespace tarvon::viewer
