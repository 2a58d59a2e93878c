#pragma once
#include <string>
#include <vector>

// One level of a local folder as the file system names it. A Linux name is
// bytes and need not be UTF-8: a walk that decodes names (QDir, QFileInfo)
// and turns them back into paths names other files or none, and a move then
// deletes what it never copied. Every walk of local folders reads its names here.
namespace tarvon {

struct TFolderEntry {
  enum class TKind { fkFile, fkFolder, fkLink, fkOther };
  std::string Name;  // the exact bytes
  TKind Kind = TKind::fkOther;  // the entry itself: links are not followed
};

// The entries of folder ("." and ".." left out) in byte order of their names.
// An entry that vanished between the listing and its lstat is left out.
// Throws EError "Cannot open folder <folder>: <reason>".
std::vector<TFolderEntry> ReadFolderEntries(const std::string& folder);
// The same for the folder held open as folderFd (a handle that was reached
// without following links): a link put in its place since cannot redirect
// the listing. shownPath names it in the error.
std::vector<TFolderEntry> ReadFolderEntriesAt(int folderFd, const std::string& shownPath);

}  // namespace tarvon
