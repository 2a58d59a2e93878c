#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// What the result preview shows of a file: a bounded head as text, or word
// that it is an image the caller may load, and a few lines of file facts.
namespace tarvon::fs {

inline constexpr std::size_t FILE_PREVIEW_MAX_TEXT_BYTES = 262144;
inline constexpr std::int64_t FILE_PREVIEW_MAX_IMAGE_BYTES = 16777216;

struct TFSFilePreview {
  std::string Text;
  std::string Info;
  bool IsImage = false;

  // Never throws: a missing file, a folder, an unreadable or non-text file
  // each get their own text. Only regular files are ever opened.
  static TFSFilePreview Load(const std::string& path);
};

}  // namespace tarvon::fs
