/*
 * Derives the texts, sort keys and order of a pane's file list from its entries, and tests names
 * against filter patterns. The name and extension functions share one rule for what counts as a
 * file and where its name splits, and both the comparison and the sort take their keys through
 * them. Size and date texts become integers, with -1 and 0 for text that cannot be read.
 * CompareFileEntries and SortFileEntries each spell out the same ordering, so a change to one
 * needs the same change in the other. No state is kept between calls.
 */
#include "tarvon3/panes/ListOrder.h"
#include "tarvon3/database/TarvonDbConnections.h"
#include "tarvon3/locations/Location.h"
#include "tarvon3/locations/LocationPaths.h"

#include "base/FileIo.h"
#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarvon::t3 {

namespace {

// Comparing rather than subtracting keeps 64-bit sizes and dates from overflowing or being cut
// down to int.
template <class T>
int CompareNumbers(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Decides whether a name is split into name and extension. With archives not listed as folders, an
// entry flagged as a ZIP passes whatever its kind, so "a.zip" shows as "a" and "zip".
bool IsFileLike(const TFileEntry& entry, bool listArchivesAsDirectories) {
  return !entry.IsParentLink && !entry.IsDriveLink && !EntryTreatAsFolderForSorting(entry, listArchivesAsDirectories);
}

// The extension of a name from its last dot; empty when the dot is the first
// character (".gitignore" then is all name).
std::string::size_type ExtensionDot(const std::string& name) {
  // Only the last dot counts: "a.tar.gz" splits into "a.tar" and "gz".
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
}

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Accepts digits only, no sign or blank. There is no bounds check: the caller must make sure that
// from + count lies within the text. After a false return the value may hold the digits read so
// far.
bool ParseDigits(const std::string& text, std::size_t from, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Names and patterns are matched by character, so "?" takes a whole UTF-8
// sequence; a byte that starts no valid sequence counts as one character.
std::u32string Characters(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length: 110 means two bytes, 1110 three, 11110 four.
    // A continuation byte or one from 0xF8 up gives 0 and is handled as a lone byte.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // from reading past the end.
    bool valid = length > 0 && i + length <= text.size();
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 * 64 + 0x29 gives 0xE9.
      value = (value << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += static_cast<char32_t>(0xDC00 + lead);  // a lone byte, kept apart from every real character
      // One byte is skipped, not the length its lead promised, so a valid character right after a
      // broken lead is still read whole.
      ++i;
      continue;
    }
    out += value;
    i += static_cast<std::size_t>(length);
  }
  return out;
}

char32_t FoldChar(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

// Tests one character against a set and moves p past the set whether it matches or not. A set
// without "]" runs to the end of the pattern. "[]" matches nothing, "[!]" any character.
bool MatchSet(const std::u32string& pattern, std::size_t& p, char32_t c) {
  // p points just after "["; on return it points after "]".
  bool negate = false;
  if (p < pattern.size() && pattern[p] == U'!') {
    negate = true;
    ++p;
  }
  bool matched = false;
  const char32_t folded = FoldChar(c);
  while (p < pattern.size() && pattern[p] != U']') {
    char32_t low = FoldChar(pattern[p]);
    char32_t high = low;
    // A "-" makes a range only with a character other than "]" after it, so in "[a-]" it stands
    // for itself. Both ends are folded: "[A-F]" takes "c".
    if (p + 2 < pattern.size() && pattern[p + 1] == U'-' && pattern[p + 2] != U']') {
      high = FoldChar(pattern[p + 2]);
      p += 2;
    }
    // There is no early exit on a match, because p still has to reach the closing bracket.
    if (folded >= low && folded <= high) matched = true;
    ++p;
  }
  if (p < pattern.size()) ++p;
  return matched != negate;
}

}  // namespace

std::string ListSortColumnToString(TListSortColumn column) {
  switch (column) {
    case TListSortColumn::lscExt: return "ext";
    case TListSortColumn::lscSize: return "size";
    case TListSortColumn::lscModified: return "modified";
    case TListSortColumn::lscName: break;
  }
  return "name";
}

TListSortColumn ListSortColumnFromString(const std::string& text) {
  for (TListSortColumn column : {TListSortColumn::lscExt, TListSortColumn::lscSize, TListSortColumn::lscModified})
    if (EqualsIgnoreCase(Trim(text), ListSortColumnToString(column))) return column;
  return TListSortColumn::lscName;
}

TListSortColumn ListSortColumnFromIndex(int index) {
  // The cast relies on the enumerators running from 0 to 3 without a gap; a new column has to
  // raise this bound too.
  return index >= 0 && index <= 3 ? static_cast<TListSortColumn>(index) : TListSortColumn::lscName;
}

bool EntryTreatAsFolderForSorting(const TFileEntry& entry, bool listArchivesAsDirectories) {
  // The flag is searched for anywhere in the flags text, in any letter case.
  if (IndexOfIgnoreCase(entry.Flags, "zip") >= 0)
    return listArchivesAsDirectories && entry.Kind == TItemKind::ikFolder;
  return entry.Kind == TItemKind::ikFolder;
}

bool IsRefusedEntry(const TFileEntry& entry) { return IndexOfIgnoreCase(entry.Flags, kRefusedEntryFlag) >= 0; }

std::string EntryDisplayNameText(const TFileEntry& entry, bool listArchivesAsDirectories) {
  // A refused archive entry shows the name the archive holds, whole.
  if (IsRefusedEntry(entry)) return entry.Name;
  // A table's dots separate schema and name or belong to the name: it has no extension.
  if (!IsFileLike(entry, listArchivesAsDirectories) || TLocation::Parse(entry.FullPath).IsDatabase()) return entry.Name;
  const auto dot = ExtensionDot(entry.Name);
  return dot == std::string::npos ? entry.Name : entry.Name.substr(0, dot);
}

std::string EntryExtensionText(const TFileEntry& entry, bool listArchivesAsDirectories) {
  if (!IsFileLike(entry, listArchivesAsDirectories) || IsRefusedEntry(entry)) return "";
  // A table's dots separate schema and name, not an extension.
  if (TLocation::Parse(entry.FullPath).IsDatabase()) return "";
  // This has to come before ExtensionDot, which finds no extension behind a leading dot.
  // ".bashrc.bak" has a second dot, falls through and gives "bak".
  if (!entry.Name.empty() && entry.Name[0] == '.' && entry.Name.find('.', 1) == std::string::npos)
    return ToLowerAscii(entry.Name.substr(1));  // ".gitignore" -> "gitignore"
  const auto dot = ExtensionDot(entry.Name);
  return dot == std::string::npos ? "" : ToLowerAscii(entry.Name.substr(dot + 1));
}

std::string EntrySizeDisplayText(const TFileEntry& entry, TFileSizeDisplayMode mode) {
  return entry.SizeBytes < 0 ? entry.SizeText : FormatFileSizeForDisplay(entry.SizeBytes, mode);
}

std::int64_t ParseFileSizeValue(const std::string& text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || trimmed == "--") return -1;
  const std::vector<std::string> words = Split(trimmed, ' ');
  std::vector<std::string> parts;
  for (const std::string& word : words)
    if (!Trim(word).empty()) parts.push_back(Trim(word));
  // Number and unit must be separate words: "12KB" gives -1. Words after the second are not looked
  // at.
  if (parts.size() < 2) return -1;
  char* end = nullptr;
  const double number = std::strtod(parts[0].c_str(), &end);
  // Rejects both a word that does not start with a number and one with something left over, such
  // as "12x".
  if (end == parts[0].c_str() || *end != 0) return -1;
  const std::string unit = ToUpperAscii(parts[1]);
  double factor = 0;
  if (unit == "B" || unit == "BYTES") factor = 1;
  else if (unit == "KB") factor = 1024.0;
  else if (unit == "MB") factor = 1024.0 * 1024;
  else if (unit == "GB") factor = 1024.0 * 1024 * 1024;
  else if (unit == "TB") factor = 1024.0 * 1024 * 1024 * 1024;
  else return -1;
  return static_cast<std::int64_t>(std::nearbyint(number * factor));
}

std::int64_t EntrySizeValue(const TFileEntry& entry) {
  // An unknown size of -1 sorts before an empty file's 0 when ascending.
  return entry.SizeBytes >= 0 ? entry.SizeBytes : ParseFileSizeValue(entry.SizeText);
}

std::int64_t ParseFileDateValue(const std::string& text) {
  const std::string t = Trim(text);
  // The fixed length makes the offsets below valid for ParseDigits. The separators between the
  // numbers are not tested.
  if (t.size() != 16) return 0;
  int year, month, day, hour, minute;
  if (!ParseDigits(t, 0, 4, year) || !ParseDigits(t, 5, 2, month) || !ParseDigits(t, 8, 2, day) ||
      !ParseDigits(t, 11, 2, hour) || !ParseDigits(t, 14, 2, minute))
    return 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it indexes kDays on the next line.
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return 0;
  if (day > kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0)) return 0;
  // Days from 0001-01-01 (proleptic Gregorian), then minutes.
  std::int64_t days = 365LL * (year - 1) + (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400;
  // Adds the whole months before this one: for March 2024 that is 31 + 29 = 60 days.
  for (int m = 1; m < month; ++m) days += kDays[m - 1] + (m == 2 && IsLeapYear(year) ? 1 : 0);
  days += day - 1;
  return (days * 24 + hour) * 60 + minute + 1;  // + 1: the first minute of year 1 is not "no date"
}

int CompareFileEntries(const TFileEntry& left, const TFileEntry& right, TListSortColumn column, bool descending,
                       bool listArchivesAsDirectories) {
  if (left.IsParentLink != right.IsParentLink) return left.IsParentLink ? -1 : 1;
  const bool leftFolder = EntryTreatAsFolderForSorting(left, listArchivesAsDirectories);
  const bool rightFolder = EntryTreatAsFolderForSorting(right, listArchivesAsDirectories);
  if (leftFolder != rightFolder) return leftFolder ? -1 : 1;
  // Lambdas, so that the texts are built only when the column or a tie needs them.
  const auto names = [&] {
    return CompareIgnoreCase(EntryDisplayNameText(left, listArchivesAsDirectories),
                             EntryDisplayNameText(right, listArchivesAsDirectories));
  };
  const auto extensions = [&] {
    return CompareIgnoreCase(EntryExtensionText(left, listArchivesAsDirectories),
                             EntryExtensionText(right, listArchivesAsDirectories));
  };
  int result = 0;
  switch (column) {
    case TListSortColumn::lscExt:
      result = extensions();
      if (result == 0) result = names();
      break;
    case TListSortColumn::lscSize:
      result = CompareNumbers(EntrySizeValue(left), EntrySizeValue(right));
      if (result == 0) result = names();
      break;
    case TListSortColumn::lscModified:
      result = CompareNumbers(ParseFileDateValue(left.ModifiedAt), ParseFileDateValue(right.ModifiedAt));
      if (result == 0) result = names();
      break;
    case TListSortColumn::lscName:
      result = names();
      // "a.c" and "a.h" both show the name "a", so the extension decides between them.
      if (result == 0) result = extensions();
      break;
  }
  // The tie-break is negated along with the column; the parent and folder rules have returned
  // before this point.
  return descending ? -result : result;
}

void SortFileEntries(TFileEntryArray& entries, TListSortColumn column, bool descending,
                     bool listArchivesAsDirectories) {
  // The keys are computed once per entry, not once per comparison: a folder
  // of 100,000 entries would otherwise build millions of temporary texts.
  struct TKey {
    bool Parent, Folder;
    std::string Name, Ext;
    std::int64_t Number;
  };
  std::vector<TKey> keys;
  keys.reserve(entries.size());
  for (const TFileEntry& entry : entries) {
    std::int64_t number = 0;
    if (column == TListSortColumn::lscSize) number = EntrySizeValue(entry);
    else if (column == TListSortColumn::lscModified) number = ParseFileDateValue(entry.ModifiedAt);
    keys.push_back({entry.IsParentLink, EntryTreatAsFolderForSorting(entry, listArchivesAsDirectories),
                    EntryDisplayNameText(entry, listArchivesAsDirectories),
                    EntryExtensionText(entry, listArchivesAsDirectories), number});
  }
  // Indices are sorted instead of entries, so the keys stay in step and no entry moves until the
  // order is final.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const TKey& l = keys[a];
    const TKey& r = keys[b];
    if (l.Parent != r.Parent) return l.Parent;
    if (l.Folder != r.Folder) return l.Folder;
    int result = 0;
    switch (column) {
      case TListSortColumn::lscExt:
        result = CompareIgnoreCase(l.Ext, r.Ext);
        if (result == 0) result = CompareIgnoreCase(l.Name, r.Name);
        break;
      case TListSortColumn::lscSize:
      case TListSortColumn::lscModified:
        result = CompareNumbers(l.Number, r.Number);
        if (result == 0) result = CompareIgnoreCase(l.Name, r.Name);
        break;
      case TListSortColumn::lscName:
        result = CompareIgnoreCase(l.Name, r.Name);
        if (result == 0) result = CompareIgnoreCase(l.Ext, r.Ext);
        break;
    }
    // Equal keys must give false in both directions, as std::sort requires a strict order. It is
    // not a stable sort: entries whose compared keys are all equal come in no fixed order.
    return (descending ? -result : result) < 0;
  });
  TFileEntryArray sorted;
  sorted.reserve(entries.size());
  // The order holds each index once, so no entry is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::string FormatStatsSize(std::int64_t size) {
  return size < 0 ? "?" : FormatFileSizeForDisplay(size, TFileSizeDisplayMode::fsdmCompact);
}

std::string NormalizeFilterPattern(const std::string& typed) {
  const std::string pattern = Trim(typed);
  // A "[" does not count as a wildcard here: "[ab]" becomes "*[ab]*" and finds names with an "a"
  // or "b" anywhere, while "*.php" stays tied to the end.
  if (pattern.empty() || pattern.find_first_of("*?") != std::string::npos) return pattern;
  return "*" + pattern + "*";
}

// Walks both texts once and returns to the latest "*" on a mismatch, letting it take one character
// more. Earlier stars need no second try, since their shortest match leaves the most for the rest.
// With "*ab" and "aab", the "b" fails on the second "a", the star takes the first "a", and "ab"
// then fits.
bool MatchesFilterPattern(const std::string& nameText, const std::string& patternText) {
  if (patternText.empty()) return true;
  const std::u32string name = Characters(nameText), pattern = Characters(patternText);
  std::size_t n = 0, p = 0;
  std::size_t starPattern = std::u32string::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      // The star first takes nothing; the places in pattern and name are kept for a later retry.
      starPattern = ++p;
      starName = n;
      continue;
    }
    if (p < pattern.size()) {
      // A copy, so that p moves only when the character matched.
      std::size_t next = p;
      bool ok;
      if (pattern[p] == U'?') {
        ok = true;
        ++next;
      } else if (pattern[p] == U'[') {
        ++next;
        ok = MatchSet(pattern, next, name[n]);
      } else {
        ok = FoldChar(pattern[p]) == FoldChar(name[n]);
        ++next;
      }
      if (ok) {
        p = next;
        ++n;
        continue;
      }
    }
    // Also reached when the pattern is used up but the name is not; without a star to stretch,
    // that is final.
    if (starPattern == std::u32string::npos) return false;
    p = starPattern;
    n = ++starName;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  // Once the name is used up, only stars may be left over: "a?" does not match "a".
  return p == pattern.size();
}

}  // namespace tarvon::t3
