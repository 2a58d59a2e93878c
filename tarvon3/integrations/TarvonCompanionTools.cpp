#include "TarvonCompanionTools.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"

namespace tarvon::t3 {

namespace {
bool IsUsableEntry(const TFileEntry& entry) { return !entry.IsParentLink && !Trim(entry.FullPath).empty(); }

std::size_t CountUsable(const TFileEntryArray& entries) {
  std::size_t count = 0;
  for (const TFileEntry& entry : entries)
    if (IsUsableEntry(entry)) ++count;
  return count;
}

[[noreturn]] void NotInstalled(const char* program) {
  throw EError(std::string(program) + " is not available in this installation.");
}
}  // namespace

void TTarvonFileSearchIntegration::EditMetadata(const TFileEntryArray& entries, const std::string&) {
  if (CountUsable(entries) == 0) throw EError("Select one or more files or folders first.");
  NotInstalled("The file-search desk");
}

void TTarvonFileSearchIntegration::SearchInFileSearch(const TFileEntryArray& entries, const std::string& fallbackPath) {
  if (CountUsable(entries) == 0 && !DirectoryExists(Trim(fallbackPath)))
    throw EError("Select a file or folder, or open a real directory first.");
  NotInstalled("The file-search desk");
}

void TTarvonDiffIntegration::ComparePaths(const std::string& leftPath, const std::string& rightPath, bool) {
  const std::string left = Trim(leftPath), right = Trim(rightPath);
  if (left.empty() || right.empty()) throw EError("Two valid paths are required for comparison.");
  if (!PathExists(left)) throw EError("Left comparison path was not found.");
  if (!PathExists(right)) throw EError("Right comparison path was not found.");
  if (DirectoryExists(left) != DirectoryExists(right)) throw EError("Compare either two files or two folders.");
  NotInstalled("The compare tool Twainer");
}

void TTarvonDiffIntegration::CompareSelection(const TFileEntryArray& entries, const std::string&) {
  std::vector<std::string> paths;
  for (const TFileEntry& entry : entries)
    if (IsUsableEntry(entry)) paths.push_back(entry.FullPath);
  if (paths.size() != 2) throw EError("Select exactly two files or two folders to compare in Twainer.");
  ComparePaths(paths[0], paths[1], true);
}

}  // namespace tarvon::t3
