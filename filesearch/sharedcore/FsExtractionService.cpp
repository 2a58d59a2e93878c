/*
 * Picks the extractor for a file from its extension, and brings extracted text to the form of a
 * preview or a title. The three functions share no state and do not call one another. An extension
 * found in neither list yields fsekNone rather than an error.
 */
#include "FsExtractionService.h"

#include "base/Strings.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace tarvon::fs {

namespace {
constexpr std::string_view kImageExtensions[] = {"jpg", "jpeg", "png", "gif", "bmp", "webp"};
constexpr std::string_view kTextExtensions[] = {
    "txt", "md",  "markdown", "pas", "pp",  "lpr",   "inc",  "c",   "cpp", "h",    "hpp", "cs",  "java",
    "py",  "rb",  "go",       "rs",  "js",  "ts",    "tsx",  "php", "phtml", "json", "xml", "yml", "yaml",
    "ini", "cfg", "toml",     "log", "csv", "html",  "htm",  "css", "scss", "sql",  "bat", "ps1"};

template <std::size_t N>
bool IsListedExtension(const std::string_view (&list)[N], const std::string& extension) {
  return std::find(std::begin(list), std::end(list), extension) != std::end(list);
}
}  // namespace

TFSExtractorKind TFSExtractionService::DetermineExtractorKind(TFSItemKind kind, const std::string& extension) {
  if (kind != fsikFile) return fsekNone;
  const std::string normalized = ToLowerAscii(Trim(extension));
  if (IsListedExtension(kImageExtensions, normalized)) return fsekImage;
  if (IsListedExtension(kTextExtensions, normalized)) return fsekText;
  return fsekNone;
}

std::string TFSExtractionService::NormalizeTextPreview(const std::string& text, std::size_t maxLength) {
  std::string kept;
  kept.reserve(std::min(text.size(), maxLength > 0 ? maxLength + 4 : text.size()));
  // The loop variable is unsigned so that UTF-8 bytes from 128 up pass the test against 32; in a
  // signed char they would be negative and get dropped.
  for (unsigned char c : text) {
    if (maxLength > 0 && kept.size() >= maxLength + 4) break;  // enough to cut at a whole character
    if (c == '\t' || c == '\n' || c == '\r') kept += ' ';
    else if (c >= 32) kept += static_cast<char>(c);
  }
  if (maxLength > 0) kept = TruncateUtf8(kept, maxLength);
  std::string collapsed;
  collapsed.reserve(kept.size());
  // Each pair of blanks yields one, so three blanks in a row leave two. This runs after the cut,
  // so the result can be shorter than maxLength even when the text was longer.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    collapsed += kept[i];
    if (kept[i] == ' ' && i + 1 < kept.size() && kept[i + 1] == ' ') ++i;
  }
  return Trim(collapsed);
}

std::string TFSExtractionService::NormalizeTitleLike(const std::string& text) {
  return TruncateUtf8(Trim(text), FS_TITLE_MAX_BYTES);
}

}  // namespace tarvon::fs
