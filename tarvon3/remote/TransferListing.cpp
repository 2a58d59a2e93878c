#include "TransferListing.h"

#include "base/Strings.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace tarvon::t3 {

namespace {

bool IsFieldBreak(char c) { return static_cast<unsigned char>(c) <= ' '; }

struct TFields {
  std::vector<std::string> Texts;
  std::vector<std::size_t> Ends;  // offset just after each field in the line
};

// Fields are split at blanks and control characters; the offsets let the
// name be taken from the line itself, so blanks inside it survive.
TFields SplitFields(const std::string& line, std::size_t maxFields) {
  TFields fields;
  std::size_t i = 0;
  while (fields.Texts.size() < maxFields) {
    while (i < line.size() && IsFieldBreak(line[i])) ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !IsFieldBreak(line[i])) ++i;
    fields.Texts.push_back(line.substr(start, i - start));
    fields.Ends.push_back(i);
  }
  return fields;
}

// The name starts after the single separator that follows its preceding
// column; further blanks belong to the name.
std::string RestAfter(const std::string& line, std::size_t end) {
  if (end < line.size()) ++end;
  return end < line.size() ? line.substr(end) : std::string();
}

std::int64_t SizeOf(const std::string& text) {
  std::int64_t value = -1;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() ? value : -1;
}

// Line ends and the blanks of the listing's left margin are not part of it.
std::string CleanLine(const std::string& line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
  return text.substr(first);
}

}  // namespace

bool ParseUnixListingLine(const std::string& rawLine, TTransferListingEntry& entry) {
  entry = TTransferListingEntry();
  const std::string line = CleanLine(rawLine);
  if (line.size() < 10 || (line[0] != '-' && line[0] != 'd' && line[0] != 'l')) return false;
  const TFields fields = SplitFields(line, 8);
  if (fields.Texts.size() < 8) return false;
  std::string name = RestAfter(line, fields.Ends[7]);
  if (name.empty()) return false;
  entry.IsDirectory = line[0] == 'd';
  entry.IsLink = line[0] == 'l';
  entry.SizeText = fields.Texts[4];
  entry.SizeBytes = SizeOf(entry.SizeText);
  entry.ModifiedAt = fields.Texts[5] + " " + fields.Texts[6] + " " + fields.Texts[7];
  // Only a link carries a target; a plain name may hold " -> " itself.
  if (line[0] == 'l') {
    entry.LinkText = name;
    const auto arrow = name.find(" -> ");
    if (arrow != std::string::npos) name = name.substr(0, arrow);
  }
  entry.Name = name;
  return !entry.Name.empty();
}

bool ParseDosListingLine(const std::string& rawLine, TTransferListingEntry& entry) {
  entry = TTransferListingEntry();
  const std::string line = CleanLine(rawLine);
  const TFields fields = SplitFields(line, 3);
  if (fields.Texts.size() < 3) return false;
  if (fields.Texts[0].find('-') == std::string::npos) return false;
  const std::string time = ToUpperAscii(fields.Texts[1]);
  if (time.find("AM") == std::string::npos && time.find("PM") == std::string::npos) return false;
  // DOS listings pad the size column, so the name begins at the next non-blank.
  std::size_t start = fields.Ends[2];
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  const std::string name = line.substr(start);
  if (name.empty()) return false;
  entry.ModifiedAt = fields.Texts[0] + " " + fields.Texts[1];
  if (EqualsIgnoreCase(fields.Texts[2], "<DIR>")) {
    entry.IsDirectory = true;
    entry.SizeBytes = -1;
    entry.SizeText = "--";
  } else {
    entry.SizeText = fields.Texts[2];
    entry.SizeBytes = SizeOf(entry.SizeText);
  }
  entry.Name = name;
  return true;
}

namespace {

// The lines of a listing, NUL characters dropped, split at CR LF, LF or CR.
std::vector<std::string> ListingLines(const std::string& text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\0') clean += c;
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= clean.size()) {
    std::size_t end = clean.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = clean.size();
    lines.push_back(clean.substr(pos, end - pos));
    pos = end + ((end + 1 < clean.size() && clean[end] == '\r' && clean[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

}  // namespace

TTransferListingEntryArray ParseListing(const std::string& text) {
  TTransferListingEntryArray entries;
  for (const std::string& line : ListingLines(text)) {
    if (Trim(line).empty()) continue;
    TTransferListingEntry entry;
    if (!ParseUnixListingLine(line, entry) && !ParseDosListingLine(line, entry)) continue;
    if (entry.Name == "." || entry.Name == "..") continue;
    entries.push_back(entry);
  }
  return entries;
}

namespace {

// Lines of a long listing that name no item.
bool IsListingNoise(const std::string& line) {
  const std::string text = Trim(line);
  if (StartsWith(text, "total ") && SizeOf(Trim(text.substr(6))) >= 0) return true;
  return StartsWith(text, "Listing directory ") || StartsWith(text, "Remote working directory is ") ||
         StartsWith(text, "Remote directory is ");
}

bool IsDots(const std::string& name) { return name == "." || name == ".."; }

// The names a link's text may stand for: the text up to each " -> " in it,
// and the whole text (servers that show no target).
std::vector<std::string> LinkNames(const std::string& text) {
  std::vector<std::string> names;
  for (auto arrow = text.find(" -> "); arrow != std::string::npos; arrow = text.find(" -> ", arrow + 1))
    names.push_back(text.substr(0, arrow));
  names.push_back(text);
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.empty() || IsDots(n); }),
              names.end());
  return names;
}

}  // namespace

TCheckedListing CheckListing(const std::string& longText, const std::string* namesOnly) {
  TCheckedListing checked;
  TTransferListingEntryArray parsed;
  // Each long line that reads as no entry, by the entry it follows (none:
  // -1): the rest of a name with a line break stands on the lines after its
  // entry, and is one name with it.
  std::vector<std::ptrdiff_t> unread;
  // Each entry's next long line where that reads as no entry ("" else).
  std::vector<std::string> continued;
  std::map<std::string, int> named;
  std::vector<std::string> lines;
  if (namesOnly) {
    lines = ListingLines(*namesOnly);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const std::string& line : lines) ++named[line];
  }
  // Each entry whose whole long line the names-only listing holds as a line
  // of its own: the piece of a split name after its line break, which reads
  // as an entry ("a\n-rw-r--r-- ... X"), with the entry it follows (-1:
  // none). No item's own line is its name: such an entry is never trusted,
  // even where another split name's piece ("b\nX") gives its name a line.
  std::vector<std::ptrdiff_t> pieceOf;
  bool lastReadAsEntry = false;
  for (const std::string& line : ListingLines(longText)) {
    if (Trim(line).empty()) continue;
    TTransferListingEntry entry;
    if (ParseUnixListingLine(line, entry) || ParseDosListingLine(line, entry)) {
      pieceOf.push_back(named.count(line) ? static_cast<std::ptrdiff_t>(parsed.size()) - 1 : -2);
      parsed.push_back(entry);
      continued.emplace_back();
      lastReadAsEntry = true;
    } else if (!IsListingNoise(line)) {
      unread.push_back(static_cast<std::ptrdiff_t>(parsed.size()) - 1);
      if (lastReadAsEntry) continued.back() = line;
      lastReadAsEntry = false;
    }
  }
  std::vector<bool> leftOut(parsed.size(), false);
  // Every name each entry may stand for; an entry is named only when that is
  // one name.
  std::vector<std::vector<std::string>> candidates;
  std::map<std::string, int> listed;
  for (const TTransferListingEntry& entry : parsed) {
    std::vector<std::string> names = entry.IsLink ? LinkNames(entry.LinkText) : std::vector<std::string>{entry.Name};
    for (const std::string& name : names) ++listed[name];
    if (namesOnly && !IsDots(entry.Name) &&
        std::none_of(names.begin(), names.end(), [&](const std::string& n) { return named.count(n) > 0; }))
      checked.Unsettled.insert(entry.IsLink ? entry.LinkText : entry.Name);
    if (entry.IsLink) {
      if (namesOnly)
        names.erase(std::remove_if(names.begin(), names.end(), [&](const std::string& n) { return named.count(n) == 0; }),
                    names.end());
      else if (entry.LinkText.find(" -> ") != std::string::npos)
        names.clear();
    }
    candidates.push_back(names);
  }
  std::set<std::string> splitHeads;
  // A line no long-listing entry is named by is the rest of a split name:
  // the pieces stand on consecutive lines, and the first of them named an
  // entry of its own that does not exist.
  const auto isPiece = [&](const std::string& line) { return line.empty() || (listed.count(line) == 0 && !IsDots(line)); };
  for (const std::string& line : lines)
    if (isPiece(line) && !line.empty()) checked.Unsettled.insert(line);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!isPiece(lines[i])) continue;
    std::size_t head = i - 1;
    while (head > 0 && isPiece(lines[head])) --head;
    splitHeads.insert(lines[head]);
  }
  // An entry whose long line runs on into a line that reads as no entry and
  // that the names-only listing holds as a line of its own is split as well,
  // even where that piece is another entry's whole name ("two\nline\nx"
  // beside "line\ny").
  for (std::size_t i = 0; i < parsed.size(); ++i)
    if (namesOnly && !continued[i].empty() && named.count(continued[i])) splitHeads.insert(parsed[i].Name);
  bool ownDot = false, ownDotDot = false;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    TTransferListingEntry entry = parsed[i];
    // A piece of a split name: left out with that name, counted with it
    // where the entry it follows was left out.
    if (pieceOf[i] != -2) {
      leftOut[i] = true;
      if (pieceOf[i] < 0 || !leftOut[static_cast<std::size_t>(pieceOf[i])]) ++checked.LeftOut;
      continue;
    }
    if (!entry.IsLink && IsDots(entry.Name)) {
      bool& own = entry.Name == "." ? ownDot : ownDotDot;
      if (entry.IsDirectory && !own) {
        own = true;
      } else {
        ++checked.LeftOut;
        leftOut[i] = true;
      }
      continue;
    }
    const bool trusted = candidates[i].size() == 1 && candidates[i].front().find('/') == std::string::npos &&
                         listed[candidates[i].front()] == 1 &&
                         (!namesOnly || (named[candidates[i].front()] == 1 && splitHeads.count(candidates[i].front()) == 0));
    if (!trusted) {
      ++checked.LeftOut;
      leftOut[i] = true;
      continue;
    }
    entry.Name = candidates[i].front();
    checked.Entries.push_back(entry);
  }
  // A line that reads as no entry counts as a name of its own, unless it is
  // the rest of the name of an entry already left out, one the names-only
  // listing shows split across lines.
  for (const std::ptrdiff_t after : unread) {
    const std::size_t entry = static_cast<std::size_t>(after);
    if (after < 0 || !leftOut[entry] || !splitHeads.count(parsed[entry].Name)) ++checked.LeftOut;
  }
  return checked;
}

bool ListedBefore1971(const std::string& modifiedAt) {
  const std::string year = modifiedAt.substr(modifiedAt.find_last_of(' ') + 1);
  return year.size() == 4 && AllDigits(year) && year < "1971";
}

std::optional<TUtcSeconds> ParseFtpTimeValue(const std::string& text) {
  if (text.size() < 14 || !AllDigits(text.substr(0, 14))) return std::nullopt;
  return ParseIso8601Utc(text.substr(0, 4) + "-" + text.substr(4, 2) + "-" + text.substr(6, 2) + "T" +
                         text.substr(8, 2) + ":" + text.substr(10, 2) + ":" + text.substr(12, 2) + "Z");
}

std::optional<bool> ListsAsFolder(const TTransferListingEntryArray& entries, const std::string& name) {
  for (const TTransferListingEntry& entry : entries)
    if (entry.Name == name) return entry.IsDirectory && !entry.IsLink;
  return std::nullopt;
}

TItemIdentity ListingIdentity(const TTransferListingEntry& entry) {
  TItemIdentity identity = ListedItemIdentity(entry.IsDirectory, entry.IsLink, entry.SizeBytes, entry.ModifiedAt);
  identity.ExactTime = entry.ExactTime;
  return identity;
}

}  // namespace tarvon::t3
