#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filesearch/sharedcore/FsExtractionTypes.h"
#include "base/Errors.h"

namespace tarvon::fs {

// Content an extractor declines ("Binary content detected.", "Unsupported
// image format.", "Unsupported extractor.").
class EExtractionSkipped : public EError {
public:
  using EError::EError;
};

inline constexpr std::size_t FS_TEXT_READ_BYTES = 8192;
inline constexpr std::size_t FS_IMAGE_READ_BYTES = 131072;
inline constexpr std::size_t FS_TEXT_PREVIEW_BYTES = 600;

// Performs one extraction job from the head of its file: title and preview
// of a text file, pixel size and EXIF date and camera of an image. Headers
// only; nothing is decoded. Every offset is checked against the bytes read
// in 64-bit arithmetic, so no file can make a reader leave its buffer.
struct THostExtractorDispatcher {
  using TBytes = std::vector<std::uint8_t>;

  // Throws EExtractionSkipped for declined content, EError when the file
  // cannot be read.
  static TFSExtractedMetadata Execute(const TFSExtractionJob& job);
  static void ExtractTextMetadata(const std::string& path, TFSExtractedMetadata& record);
  static void ExtractImageMetadata(const std::string& path, TFSExtractedMetadata& record);
  // The first maxBytes bytes (the whole file for 0). Never opens anything but
  // a regular file (a FIFO would block the runtime).
  static TBytes LoadFileBytes(const std::string& path, std::size_t maxBytes);

  // Fill the record from bytes already read.
  static void ExtractTextFromBytes(const TBytes& bytes, TFSExtractedMetadata& record);
  static void ExtractImageFromBytes(const TBytes& bytes, TFSExtractedMetadata& record);

  static bool ParsePngDimensions(const TBytes& b, std::int32_t& width, std::int32_t& height);
  static bool ParseGifDimensions(const TBytes& b, std::int32_t& width, std::int32_t& height);
  static bool ParseBmpDimensions(const TBytes& b, std::int32_t& width, std::int32_t& height);
  static bool ParseJpegDimensions(const TBytes& b, std::int32_t& width, std::int32_t& height);
  // Never fails: a damaged block leaves date and camera empty.
  static void ParseJpegExif(const TBytes& b, TFSExtractedMetadata& record);
  // "2023:07:14 18:22:05" -> "2023-07-14T18:22:05"; shorter texts kept trimmed.
  static std::string NormalizeExifDate(const std::string& text);
  static std::string ExtractFirstNonEmptyLine(const std::string& text);
};

}  // namespace tarvon::fs
