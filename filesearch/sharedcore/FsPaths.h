#pragma once
#include <string>

#include "FsDomainTypes.h"

namespace tarvon::fs {

struct TFSPaths {
  // The one key form of a path, for every normalized_path column and every
  // path comparison. The path is taken as the bytes it holds: a name that
  // ends in a blank or a line break is another name than the one without, so
  // nothing is trimmed (text a person typed is trimmed where it is typed,
  // with TypedPath). Local paths become absolute (against the current
  // folder), lexically normalised, with one trailing "/" dropped unless the
  // path is "/", and keep their letter case. A text of blanks only is no
  // path and gives the empty text (a folder whose name is blanks only is
  // reached by its absolute path). In the database build a "db://" path is
  // a virtual key: "\" becomes "/" and ASCII letters are lower-cased.
  static std::string NormalizePath(const std::string& path);
  // Empty, or blanks only: no path at all.
  static bool IsBlankPath(const std::string& path);
  // A path a person typed into a box: without the blanks around it.
  static std::string TypedPath(const std::string& text);
  // Folder when a folder of that path exists, else file when a file exists,
  // else unknown (links followed).
  static TFSItemKind DetectItemKind(const std::string& path);
  static bool PathExists(const std::string& path);
};

}  // namespace tarvon::fs
