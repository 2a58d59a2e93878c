#pragma once
#include <cstdint>
#include <string>

#include "tarvon3/workspace/TarvonAppSettings.h"
#include "tarvon3/workspace/WorkspaceModel.h"

// The order, texts and statistics of a pane's file list, as plain functions
// of the entries and the pane's settings (no widgets), so the pane, the tests
// and the benchmark share one definition. Any thread.
namespace tarvon::t3 {

// The list's sort columns; a stored number outside 0..3 counts as Name.
enum class TListSortColumn : int { lscName = 0, lscExt = 1, lscSize = 2, lscModified = 3 };
// "name", "ext", "size", "modified"; reading: those words in any case, else name.
std::string ListSortColumnToString(TListSortColumn column);
TListSortColumn ListSortColumnFromString(const std::string& text);
TListSortColumn ListSortColumnFromIndex(int index);

// A ZIP file listed as a folder counts as a folder only while the settings
// list archives as folders; every other entry counts by its kind.
bool EntryTreatAsFolderForSorting(const TFileEntry& entry, bool listArchivesAsDirectories);

// An archive entry listed refused (kRefusedEntryFlag): shown, never extracted.
bool IsRefusedEntry(const TFileEntry& entry);

// Name column: the name, without its extension for entries that count as
// files (unless the extension is the whole name: ".gitignore" stays).
std::string EntryDisplayNameText(const TFileEntry& entry, bool listArchivesAsDirectories);
// Ext column: the lower-case extension without its dot for entries that count
// as files; empty for the parent link, drive links and folders.
std::string EntryExtensionText(const TFileEntry& entry, bool listArchivesAsDirectories);
// Size column: the listed size text for an unknown size, else the size in
// the settings' display mode.
std::string EntrySizeDisplayText(const TFileEntry& entry, TFileSizeDisplayMode mode);

// "12.5 KB" -> 12800 (units B, BYTES, KB, MB, GB, TB; the user's decimal
// separator; rounded half to even); -1 for "--", blanks or anything else.
std::int64_t ParseFileSizeValue(const std::string& text);
// SizeBytes when known, else the number its size text gives (or -1).
std::int64_t EntrySizeValue(const TFileEntry& entry);
// "yyyy-mm-dd hh:nn" as a number that orders like the time (minutes since
// 0001-01-01); 0 for text of another length or a date that does not exist.
std::int64_t ParseFileDateValue(const std::string& text);

// Parent link first, folders before files in both directions, then by the
// column (texts ignore the case of A-Z only; ties fall back to the display
// name, or for Name to the extension), negated when descending.
int CompareFileEntries(const TFileEntry& left, const TFileEntry& right, TListSortColumn column, bool descending,
                       bool listArchivesAsDirectories);
void SortFileEntries(TFileEntryArray& entries, TListSortColumn column, bool descending,
                     bool listArchivesAsDirectories);

// The statistics bar's size: "?" below 0, else the compact display size
// ("512 B", "1.50 KB", "12.5 MB", "512 GB", up to TB).
std::string FormatStatsSize(std::int64_t size);

// The filter box's text as a pattern: trimmed; a text without "*" or "?"
// matches anywhere ("php" -> "*php*").
std::string NormalizeFilterPattern(const std::string& typed);
// Wildcards "*", "?" (one character, a whole UTF-8 sequence), "[set]" with
// ranges "a-z" and negation "[!...]", no escape; letter case of A-Z ignored.
// An empty pattern matches everything.
bool MatchesFilterPattern(const std::string& name, const std::string& pattern);

}  // namespace tarvon::t3
