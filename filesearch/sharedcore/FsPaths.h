#pragma once
#include <string>

#include "FsDomainTypes.h"

namespace tarvon::fs {

struct TFSPaths {
  // The one key form of a path, for every normalized_path column and every
  // path comparison: trimmed; a blank path gives the empty text. Local paths
  // become absolute (against the current folder), lexically normalised, with
  // one trailing "/" dropped unless the path is "/", and keep their letter
  // case. In the database build a "db://" path is a virtual key: "\" becomes
  // "/" and ASCII letters are lower-cased.
  static std::string NormalizePath(const std::string& path);
  // Folder when a folder of that path exists, else file when a file exists,
  // else unknown (links followed).
  static TFSItemKind DetectItemKind(const std::string& path);
  static bool PathExists(const std::string& path);
};

}  // namespace tarvon::fs
