/*
 * Turns path texts into comparable keys and asks the file system, through stat, what a path names.
 */
#include "FsPaths.h"

#include "FsBuild.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <sys/stat.h>

namespace tarvon::fs {

std::string TFSPaths::NormalizePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return ExpandFileName(path);  // not blank, no database path
  if (IsBlankPath(path)) return "";
  if (kFsDatabaseRoots && StartsWithIgnoreCase(path, "db://")) return ToLowerAscii(ReplaceAll(path, "\\", "/"));
  return ExpandFileName(path);
}

bool TFSPaths::IsBlankPath(const std::string& path) { return Trim(path).empty(); }

std::string TFSPaths::TypedPath(const std::string& text) { return Trim(text); }

TFSItemKind TFSPaths::DetectItemKind(const std::string& path) {
  struct stat st {};
  // stat follows links, so a dangling link fails here and gives unknown.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return fsikUnknown;
  if (S_ISDIR(st.st_mode)) return fsikFolder;
  return fsikFile;
}

bool TFSPaths::PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace tarvon::fs
