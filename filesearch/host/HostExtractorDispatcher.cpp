/*
 * Turns an extraction job into a metadata record by reading a bounded head of the file and handing
 * the bytes to a text or an image path. Text is checked for zero bytes, cut back to whole
 * characters and reduced to a title line and a preview. Images go through four header parsers in
 * turn, and the first that yields positive sizes wins; the EXIF scan follows over the same bytes.
 * The only state passed along is the record being filled and the byte buffer. Declined content
 * leaves as EExtractionSkipped and read failures as EError, so a caller gets either a whole record
 * or an exception.
 */
#include "HostExtractorDispatcher.h"

#include "filesearch/sharedcore/FsExtractionService.h"
#include "base/Strings.h"
#include "base/UtcTime.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::fs {

namespace {

using TBytes = THostExtractorDispatcher::TBytes;

// Offsets are 64-bit and signed: sums of file-controlled 32-bit values can
// neither wrap nor turn negative unnoticed.
bool Inside(const TBytes& b, std::int64_t position, std::int64_t count) {
  return position >= 0 && count >= 0 && position + count <= static_cast<std::int64_t>(b.size());
}

// No bounds check of its own: callers must first make sure that p and p + 1 lie in the buffer.
std::uint32_t ReadUInt16(const TBytes& b, std::int64_t p, bool bigEndian) {
  return bigEndian ? (b[p] << 8) | b[p + 1] : b[p] | (b[p + 1] << 8);
}

// Callers check the four bytes first. The top byte is widened before its shift, since a value of
// 128 or more shifted by 24 would not fit a signed int.
std::uint32_t ReadUInt32(const TBytes& b, std::int64_t p, bool bigEndian) {
  return bigEndian ? (std::uint32_t(b[p]) << 24) | (b[p + 1] << 16) | (b[p + 2] << 8) | b[p + 3]
                   : b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (std::uint32_t(b[p + 3]) << 24);
}

// The whole declared count must lie in the buffer, even when a zero byte ends the text sooner;
// otherwise the result is empty, which callers treat as "not found".
std::string ReadAsciiValue(const TBytes& b, std::int64_t offset, std::int64_t count) {
  if (offset < 0 || count < 1 || !Inside(b, offset, count)) return "";
  std::string text;
  for (std::int64_t i = offset; i < offset + count && b[i] != 0; ++i) text += static_cast<char>(b[i]);
  return Trim(SanitizeUtf8(text));
}

// Leaves w and h untouched on failure, so a parser that declines a file passes nothing half-set to
// the next one.
bool PositiveSizes(std::int64_t width, std::int64_t height, std::int32_t& w, std::int32_t& h) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  w = static_cast<std::int32_t>(width);
  h = static_cast<std::int32_t>(height);
  return true;
}

struct TIfdFinds {
  std::string Date, Camera, CaptureDate;
  std::int64_t SubIfd = 0;
};

// An entry keeps its count at byte 4 and its value at byte 8. Up to four characters sit in the
// entry itself; a longer text, such as a 20-byte date with its ending zero, is stored elsewhere,
// at an offset counted from tiff.
std::string ResolveAscii(const TBytes& b, std::int64_t tiff, std::int64_t entry, bool be) {
  const std::int64_t count = ReadUInt32(b, entry + 4, be);
  const std::int64_t at = count <= 4 ? entry + 8 : tiff + ReadUInt32(b, entry + 8, be);
  return ReadAsciiValue(b, at, count);
}

// Walks one directory: a two-byte count, then 12-byte entries. The sub flag picks which tags
// matter, so the first directory yields date, camera and the sub-directory's place, and the second
// only the capture date. A count larger than the data ends at the first entry that does not fit,
// keeping what was found.
void ReadIfd(const TBytes& b, std::int64_t tiff, std::int64_t ifd, bool be, bool sub, TIfdFinds& f) {
  if (!Inside(b, ifd, 2)) return;
  const std::int64_t count = ReadUInt16(b, ifd, be);
  for (std::int64_t n = 0; n < count; ++n) {
    const std::int64_t entry = ifd + 2 + n * 12;
    if (!Inside(b, entry, 12)) return;
    const std::uint32_t tag = ReadUInt16(b, entry, be);
    const std::uint32_t type = ReadUInt16(b, entry + 2, be);
    if (!sub && tag == 0x0132 && type == 2 && f.Date.empty()) f.Date = ResolveAscii(b, tiff, entry, be);
    else if (!sub && tag == 0x0110 && type == 2 && f.Camera.empty()) f.Camera = ResolveAscii(b, tiff, entry, be);
    else if (!sub && tag == 0x8769) f.SubIfd = tiff + ReadUInt32(b, entry + 8, be);
    else if (sub && tag == 0x9003 && type == 2) f.CaptureDate = ResolveAscii(b, tiff, entry, be);
  }
}

}  // namespace

TFSExtractedMetadata THostExtractorDispatcher::Execute(const TFSExtractionJob& job) {
  TFSExtractedMetadata record;
  record.ExtractorKind = job.ExtractorKind;
  record.SourceModifiedUtc = job.SourceModifiedUtc;
  record.ExtractedUtc = BuildUtcTimestamp();
  if (job.ExtractorKind == fsekText) ExtractTextMetadata(job.DisplayPath, record);
  else if (job.ExtractorKind == fsekImage) ExtractImageMetadata(job.DisplayPath, record);
  else throw EExtractionSkipped("Unsupported extractor.");
  return record;
}

TBytes THostExtractorDispatcher::LoadFileBytes(const std::string& path, std::size_t maxBytes) {
  // O_NONBLOCK lets the open of a FIFO return at once, so the type check on the open descriptor
  // below can decline it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw EError("Cannot open " + path + ": " + std::strerror(errno));
  TBytes bytes;
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw EError("Cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw EExtractionSkipped("Not a regular file.");
    // The size is fixed here: bytes appended later are not read, and a file that shrinks meanwhile
    // ends the loop early, with the buffer cut to what arrived.
    std::size_t want = static_cast<std::size_t>(st.st_size);
    if (maxBytes > 0 && want > maxBytes) want = maxBytes;
    bytes.resize(want);
    std::size_t got = 0;
    while (got < want) {
      ssize_t n = ::read(fd, bytes.data() + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EError("Cannot read " + path + ": " + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return bytes;
}

void THostExtractorDispatcher::ExtractTextMetadata(const std::string& path, TFSExtractedMetadata& record) {
  ExtractTextFromBytes(LoadFileBytes(path, FS_TEXT_READ_BYTES), record);
}

void THostExtractorDispatcher::ExtractTextFromBytes(const TBytes& bytes, TFSExtractedMetadata& record) {
  // An empty file is no failure: the job completes with no title or preview.
  if (bytes.empty()) return;
  for (std::uint8_t b : bytes)
    if (b == 0) throw EExtractionSkipped("Binary content detected.");
  // A read that stopped inside a character must not leave a replacement mark.
  std::string raw(bytes.begin(), bytes.end());
  // Steps back over at most three continuation bytes, so that raw[lead - 1] is the byte that
  // should start the last character.
  std::size_t lead = raw.size();
  while (lead > 0 && raw.size() - lead < 3 && (static_cast<unsigned char>(raw[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    const unsigned char c = static_cast<unsigned char>(raw[lead - 1]);
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // For a tail of E2 82, need is 3 but only 2 bytes are there, so both are dropped; with E2 82
    // AC the character is complete and stays.
    if (need > raw.size() - (lead - 1)) raw.resize(lead - 1);
  }
  const std::string text = SanitizeUtf8(raw);
  record.TitleLike = ExtractFirstNonEmptyLine(text);
  record.TextPreview = TFSExtractionService::NormalizeTextPreview(text, FS_TEXT_PREVIEW_BYTES);
}

std::string THostExtractorDispatcher::ExtractFirstNonEmptyLine(const std::string& text) {
  std::string line;
  // Tells whether the collected line has visible text, and empties a blank one so the next line
  // starts afresh. The empty line between the two characters of a CR LF pair is dropped this way
  // too.
  auto take = [&]() -> bool {
    if (Trim(line).empty()) {
      line.clear();
      return false;
    }
    return true;
  };
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (take()) return TFSExtractionService::NormalizeTitleLike(line);
    } else {
      line += c;
    }
  }
  // The last line may have no line break after it, so it is tested once more here.
  return take() ? TFSExtractionService::NormalizeTitleLike(line) : "";
}

void THostExtractorDispatcher::ExtractImageMetadata(const std::string& path, TFSExtractedMetadata& record) {
  ExtractImageFromBytes(LoadFileBytes(path, FS_IMAGE_READ_BYTES), record);
}

void THostExtractorDispatcher::ExtractImageFromBytes(const TBytes& bytes, TFSExtractedMetadata& record) {
  std::int32_t width = 0, height = 0;
  // A JPEG whose frame header lies beyond the bytes read also fails here, and the job is skipped.
  if (!ParsePngDimensions(bytes, width, height) && !ParseGifDimensions(bytes, width, height) &&
      !ParseBmpDimensions(bytes, width, height) && !ParseJpegDimensions(bytes, width, height))
    throw EExtractionSkipped("Unsupported image format.");
  record.HasImageWidth = record.HasImageHeight = true;
  record.ImageWidth = width;
  record.ImageHeight = height;
  ParseJpegExif(bytes, record);
}

bool THostExtractorDispatcher::ParsePngDimensions(const TBytes& b, std::int32_t& width, std::int32_t& height) {
  // 24 bytes is just enough for the height, which fills bytes 20 to 23.
  if (b.size() < 24 || b[0] != 137 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return false;
  return PositiveSizes(ReadUInt32(b, 16, true), ReadUInt32(b, 20, true), width, height);
}

bool THostExtractorDispatcher::ParseGifDimensions(const TBytes& b, std::int32_t& width, std::int32_t& height) {
  if (b.size() < 10 || b[0] != 'G' || b[1] != 'I' || b[2] != 'F') return false;
  return PositiveSizes(ReadUInt16(b, 6, false), ReadUInt16(b, 8, false), width, height);
}

bool THostExtractorDispatcher::ParseBmpDimensions(const TBytes& b, std::int32_t& width, std::int32_t& height) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
  const std::int64_t w = static_cast<std::int32_t>(ReadUInt32(b, 18, false));
  // Bottom-up bitmaps store a negative height; its size is the absolute value,
  // taken in 64 bits so the most negative height cannot overflow.
  std::int64_t h = static_cast<std::int32_t>(ReadUInt32(b, 22, false));
  if (h < 0) h = -h;
  return PositiveSizes(w, h, width, height);
}

bool THostExtractorDispatcher::ParseJpegDimensions(const TBytes& b, std::int32_t& width, std::int32_t& height) {
  const std::int64_t length = static_cast<std::int64_t>(b.size());
  if (length < 4 || b[0] != 255 || b[1] != 216) return false;
  std::int64_t i = 2;
  while (i + 9 < length) {
    if (b[i] != 255) {
      ++i;
      continue;
    }
    while (i < length && b[i] == 255) ++i;
    if (i >= length) return false;
    // From here i stands on the segment's two-byte length, which counts itself but not the marker.
    // With i at 4 and a length of 16, the next marker is looked for at 20.
    const std::uint8_t marker = b[i++];
    // Image data or the end of the file follows these markers, so no frame header is expected
    // after them.
    if (marker == 217 || marker == 218) return false;
    if (i + 1 >= length) return false;
    const std::int64_t segment = ReadUInt16(b, i, true);
    if (segment < 2) return false;
    // 196, 200 and 204 fall in the same range but do not start a frame, so they are stepped over
    // like other segments.
    const bool frame = (marker >= 192 && marker <= 195) || (marker >= 197 && marker <= 199) ||
                       (marker >= 201 && marker <= 203) || (marker >= 205 && marker <= 207);
    if (frame) {
      if (i + 7 >= length) return false;
      // The frame header stores height before width, hence the offsets in falling order.
      return PositiveSizes(ReadUInt16(b, i + 5, true), ReadUInt16(b, i + 3, true), width, height);
    }
    i += segment;
  }
  return false;
}

void THostExtractorDispatcher::ParseJpegExif(const TBytes& b, TFSExtractedMetadata& record) {
  const std::int64_t length = static_cast<std::int64_t>(b.size());
  if (length < 16) return;
  std::int64_t p = 2;
  TIfdFinds finds;
  while (p + 4 < length) {
    if (b[p] != 255) {
      ++p;
      continue;
    }
    while (p < length && b[p] == 255) ++p;
    if (p >= length) break;
    const std::uint8_t marker = b[p++];
    if (p + 1 >= length) break;
    const std::int64_t segment = ReadUInt16(b, p, true);
    if (marker == 225 && p + 1 + segment <= length && ReadAsciiValue(b, p + 2, 4) == "Exif") {
      // Skips the two length bytes and the six bytes of "Exif" with its two zeros. Offsets inside
      // the block count from this point.
      const std::int64_t t = p + 8;
      if (t + 8 >= length) break;
      const bool be = b[t] == 'M' && b[t + 1] == 'M';
      ReadIfd(b, t, t + ReadUInt32(b, t + 4, be), be, false, finds);
      if (finds.SubIfd > 0) ReadIfd(b, t, finds.SubIfd, be, true, finds);
      break;
    }
    // A zero-length segment would never move on.
    p += segment > 0 ? segment : 1;
  }
  // The capture date from the sub-directory wins over the first directory's date.
  const std::string date = finds.CaptureDate.empty() ? finds.Date : finds.CaptureDate;
  if (!date.empty()) record.ExifDateUtc = NormalizeExifDate(date);
  if (!finds.Camera.empty()) record.CameraModel = finds.Camera;
}

std::string THostExtractorDispatcher::NormalizeExifDate(const std::string& text) {
  const std::string t = Trim(text);
  if (t.size() < 19) return t;
  // Cuts by position only: the separators are replaced unseen, and text past the 19th character is
  // dropped.
  return t.substr(0, 4) + "-" + t.substr(5, 2) + "-" + t.substr(8, 2) + "T" + t.substr(11, 8);
}

}  // namespace tarvon::fs
