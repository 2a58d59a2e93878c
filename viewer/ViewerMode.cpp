/*
 * Chooses how a file is shown and converts that choice to and from text and menu tags. DetectMode
 * asks HasExtension about the image, video and text lists in turn, and only when none matches does
 * IsLikelyText read the start of the file for LooksLikeTextHead to judge. The lists are filled
 * during start-up and then only read.
 */
#include "ViewerMode.h"

#include "ViewerFileAccess.h"
#include "base/FileIo.h"
#include "base/Strings.h"

namespace tarvon::viewer {

// Entries need the dot and lower case, since HasExtension lowers only the path's extension.
const std::vector<std::string> kImageExtensions = {".png", ".jpg", ".jpeg", ".bmp", ".gif",
                                                   ".tif", ".tiff", ".webp", ".ico"};
const std::vector<std::string> kVideoExtensions = {".mp4", ".avi", ".mov", ".wmv", ".m4v",
                                                   ".mpeg", ".mpg", ".webm", ".mkv"};
const std::vector<std::string> kTextExtensions = {
    ".txt", ".log", ".md",  ".json", ".xml", ".csv", ".ini", ".toml", ".yaml", ".yml", ".pas", ".pp",
    ".inc", ".lpr", ".lpi", ".lfm",  ".bat", ".cmd", ".ps1", ".ts",   ".tsx",  ".js",  ".jsx", ".html",
    ".css", ".sql", ".c",   ".cpp",  ".h",   ".hpp", ".py",  ".java", ".go",   ".rs",  ".sh"};
const std::vector<std::string> kTailExtensions = {".log"};
// ".geojson" is not in kTextExtensions, so DetectMode judges such a file by its content.
const std::vector<std::string> kJsonDisplayExtensions = {".json", ".geojson"};

std::string ViewerModeToText(TViewerMode mode) {
  switch (mode) {
    case TViewerMode::vmImage: return "image";
    case TViewerMode::vmVideo: return "video";
    case TViewerMode::vmText: return "text";
    case TViewerMode::vmHex: return "hex";
    case TViewerMode::vmEmpty: break;
  }
  return "empty";
}

TViewerMode ViewerModeFromText(const std::string& text) {
  std::string t = ToLowerAscii(Trim(text));
  if (t == "image") return TViewerMode::vmImage;
  if (t == "video") return TViewerMode::vmVideo;
  if (t == "text") return TViewerMode::vmText;
  if (t == "hex") return TViewerMode::vmHex;
  return TViewerMode::vmEmpty;
}

TViewerMode ViewerModeFromTag(int tag) {
  // The check must come before the cast, and its 4 must follow the last enumerator.
  if (tag < 0 || tag > 4) return TViewerMode::vmEmpty;
  return static_cast<TViewerMode>(tag);
}

bool HasExtension(const std::string& path, const std::vector<std::string>& extensions) {
  std::string ext = ToLowerAscii(ExtractFileExt(path));
  if (ext.empty()) return false;
  for (const std::string& candidate : extensions)
    if (candidate == ext) return true;
  return false;
}

TViewerMode DetectMode(const std::string& path) {
  if (HasExtension(path, kImageExtensions)) return TViewerMode::vmImage;
  if (HasExtension(path, kVideoExtensions)) return TViewerMode::vmVideo;
  if (HasExtension(path, kTextExtensions)) return TViewerMode::vmText;
  // A missing file with an unlisted extension ends up as vmHex, because IsLikelyText is false for
  // it.
  return IsLikelyText(path) ? TViewerMode::vmText : TViewerMode::vmHex;
}

bool IsLikelyText(const std::string& path) {
  if (!FileExists(path)) return false;
  return LooksLikeTextHead(ReadFileRange(path, 0, 2048));
}

bool LooksLikeTextHead(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, 2048);
  if (head.empty()) return true;
  std::size_t unusual = 0;
  for (char c : head) {
    auto b = static_cast<unsigned char>(c);
    // One NUL settles it whatever the share of other bytes, so UTF-16 text with ASCII letters is
    // not taken for text.
    if (b == 0) return false;
    // Bytes are counted, not characters: a two-byte UTF-8 letter adds 2.
    if (!(b == 9 || b == 10 || b == 13 || (b >= 32 && b <= 126))) ++unusual;
  }
  // For a full head of 2048 bytes the limit is 307.2, so 307 unusual bytes still pass and 308 do
  // not.
  return static_cast<double>(unusual) / static_cast<double>(head.size()) < 0.15;
}

bool IsTailEligibleFile(const std::string& path) { return HasExtension(path, kTailExtensions); }

bool IsJsonDisplayFile(const std::string& path) { return HasExtension(path, kJsonDisplayExtensions); }

}  // namespace tarvon::viewer
