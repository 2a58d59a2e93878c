#include "ViewerWholeFile.h"

#include <cstdint>

namespace tarvon::viewer {

namespace {

const char* const kCut = "it is cut short";

std::uint32_t Big32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<unsigned char>(b[at + 3]);
}

std::uint64_t Big64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(Big32(b, at)) << 32 | Big32(b, at + 4);
}

std::uint32_t Little32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<unsigned char>(b[at]);
}

std::uint16_t Little16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at + 1]) << 8 | static_cast<unsigned char>(b[at]));
}

unsigned char Byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

// A four-letter type as a message shows it; "?" for bytes that are no name.
std::string TypeText(std::string_view b, std::size_t at) {
  std::string type(b.substr(at, 4));
  for (char c : type)
    if (c < 32 || c > 126) return "?";
  return "\"" + type + "\"";
}

// ---------------------------------------------------------------- pictures

std::string WhyJpegNotWhole(std::string_view b) {
  if (b.size() < 4 || Byte(b, 0) != 0xFF || Byte(b, 1) != 0xD8) return "it does not start as a JPEG picture";
  if (Byte(b, b.size() - 2) != 0xFF || Byte(b, b.size() - 1) != 0xD9) return "it does not end in its end marker";
  return "";
}

// The sub-blocks from at on, to their terminator; false when they run out.
bool SkipGifSubBlocks(std::string_view b, std::size_t& at) {
  while (at < b.size()) {
    const std::size_t length = Byte(b, at++);
    if (length == 0) return true;
    at += length;
  }
  return false;
}

std::string WhyGifNotWhole(std::string_view b) {
  if (b.size() < 13 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a"))
    return "it does not start as a GIF picture";
  std::size_t at = 13;
  if (Byte(b, 10) & 0x80) at += 3u << ((Byte(b, 10) & 7) + 1);
  int pictures = 0;
  while (at < b.size()) {
    switch (Byte(b, at++)) {
      case 0x3B:  // the trailer
        if (at != b.size()) return "it goes on past its trailer";
        if (pictures == 0) return "it holds no picture";
        return "";
      case 0x21:  // an extension: its label, then its sub-blocks
        ++at;
        if (!SkipGifSubBlocks(b, at)) return kCut;
        break;
      case 0x2C: {  // a picture: its descriptor, colour table, code size, data
        if (at + 9 > b.size()) return kCut;
        const unsigned char packed = Byte(b, at + 8);
        at += 9;
        if (packed & 0x80) at += 3u << ((packed & 7) + 1);
        ++at;
        if (!SkipGifSubBlocks(b, at)) return kCut;
        ++pictures;
        break;
      }
      default: return "its blocks are garbled";
    }
  }
  return "it ends before its trailer";
}

std::string WhyPngNotWhole(std::string_view b) {
  if (b.size() < 8 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8))
    return "it does not start as a PNG picture";
  std::uint64_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint64_t length = Big32(b, static_cast<std::size_t>(at));
    const bool end = b.substr(static_cast<std::size_t>(at) + 4, 4) == "IEND";
    at += 12 + length;
    if (at > b.size()) return kCut;
    if (end) return at == b.size() ? "" : "it goes on past its last chunk";
  }
  return kCut;
}

std::string WhyBmpNotWhole(std::string_view b) {
  if (b.size() < 26 || b.substr(0, 2) != "BM") return "it does not start as a BMP picture";
  const std::uint64_t declared = Little32(b, 2), offset = Little32(b, 10), header = Little32(b, 14);
  if (declared > b.size() || offset > b.size()) return kCut;
  std::uint64_t width = 0, height = 0, bits = 0, compression = 0, imageSize = 0;
  if (header == 12) {
    width = Little16(b, 18);
    height = Little16(b, 20);
    bits = Little16(b, 24);
  } else if (header >= 40 && b.size() >= 38) {
    const auto signedWidth = static_cast<std::int32_t>(Little32(b, 18));
    const auto signedHeight = static_cast<std::int32_t>(Little32(b, 22));
    width = static_cast<std::uint64_t>(signedWidth < 0 ? -static_cast<std::int64_t>(signedWidth) : signedWidth);
    height = static_cast<std::uint64_t>(signedHeight < 0 ? -static_cast<std::int64_t>(signedHeight) : signedHeight);
    bits = Little16(b, 28);
    compression = Little32(b, 30);
    imageSize = Little32(b, 34);
  } else {
    return kCut;
  }
  // Rows of whole 32-bit words, unless the rows are run-length coded (then
  // the header gives their size).
  const bool rows = compression == 0 || compression == 3 || compression == 6;
  const std::uint64_t pixels = rows ? (width * bits + 31) / 32 * 4 * height : imageSize;
  if (offset + pixels > b.size()) return kCut;
  return "";
}

std::string WhyWebpNotWhole(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return "it does not start as a WebP picture";
  if (8ull + Little32(b, 4) > b.size()) return kCut;
  return "";
}

// ---------------------------------------------------------------- videos

bool StartsAt(std::string_view b, std::size_t at, std::string_view what) {
  return b.size() >= at + what.size() && b.substr(at, what.size()) == what;
}

bool IsIsoMedia(std::string_view b) {
  for (std::string_view box : {"ftyp", "moov", "mdat", "wide", "free", "skip"})
    if (StartsAt(b, 4, box)) return true;
  return false;
}

std::string WhyIsoMediaNotWhole(std::string_view b) {
  std::uint64_t at = 0;
  while (at < b.size()) {
    if (at + 8 > b.size()) return "it ends inside the header of a box";
    const std::size_t here = static_cast<std::size_t>(at);
    std::uint64_t size = Big32(b, here);
    std::uint64_t header = 8;
    if (size == 1) {
      if (at + 16 > b.size()) return "it ends inside the header of a box";
      size = Big64(b, here + 8);
      header = 16;
    } else if (size == 0) {
      return "";  // the last box, to the end of the file
    }
    if (size < header) return "its box " + TypeText(b, here + 4) + " is garbled";
    if (size > b.size() - at) return "its box " + TypeText(b, here + 4) + " runs past the end of the file";
    at += size;
  }
  return "";
}

std::string WhyRiffNotWhole(std::string_view b) {
  std::uint64_t at = 0;
  while (at + 8 <= b.size()) {
    const std::uint64_t size = Little32(b, static_cast<std::size_t>(at) + 4);
    const std::string type = TypeText(b, static_cast<std::size_t>(at));
    at += 8 + size + (size & 1);
    // The pad byte of a last chunk of odd size may be missing.
    if (at > b.size() + (size & 1)) return "its chunk " + type + " runs past the end of the file";
  }
  return at < b.size() ? "it ends inside the header of a chunk" : "";
}

// An EBML number (an element's id or size) at at: its length from its first
// byte's leading zeros; value without the length bit, allOnes when every
// value bit is set (a size that is not known). False when it runs out.
bool ReadEbmlNumber(std::string_view b, std::uint64_t& at, std::uint64_t& value, bool& allOnes) {
  if (at >= b.size()) return false;
  const unsigned char first = Byte(b, static_cast<std::size_t>(at));
  int length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  if (length > 8 || at + static_cast<unsigned>(length) > b.size()) return false;
  value = first & (0xFF >> length);
  std::uint64_t ones = value == (0xFFu >> length) ? 1 : 0;
  for (int i = 1; i < length; ++i) {
    const unsigned char next = Byte(b, static_cast<std::size_t>(at) + static_cast<unsigned>(i));
    value = value << 8 | next;
    ones &= next == 0xFF;
  }
  allOnes = ones != 0;
  at += static_cast<unsigned>(length);
  return true;
}

std::string WhyEbmlNotWhole(std::string_view b) {
  std::uint64_t at = 0;
  while (at < b.size()) {
    std::uint64_t id = 0, size = 0;
    bool unusedOnes = false, unknown = false;
    if (!ReadEbmlNumber(b, at, id, unusedOnes) || !ReadEbmlNumber(b, at, size, unknown))
      return "it ends inside the header of an element";
    if (unknown) return "";  // an element of unknown size runs to the end
    if (size > b.size() - at) return "one of its elements runs past the end of the file";
    at += size;
  }
  return "";
}

}  // namespace

std::string WhyPictureNotWhole(const std::string& format, std::string_view bytes) {
  if (format == "jpeg") return WhyJpegNotWhole(bytes);
  if (format == "gif") return WhyGifNotWhole(bytes);
  if (format == "png") return WhyPngNotWhole(bytes);
  if (format == "bmp") return WhyBmpNotWhole(bytes);
  if (format == "webp") return WhyWebpNotWhole(bytes);
  return "";
}

std::string WhyVideoContainerNotWhole(std::string_view bytes) {
  if (IsIsoMedia(bytes)) return WhyIsoMediaNotWhole(bytes);
  if (StartsAt(bytes, 0, "RIFF")) return WhyRiffNotWhole(bytes);
  if (StartsAt(bytes, 0, "\x1A\x45\xDF\xA3")) return WhyEbmlNotWhole(bytes);
  return "";
}

bool NamesPdfFormat(std::string_view bytes) {
  return bytes.size() >= 8 && bytes.substr(0, 5) == "%PDF-" && bytes[5] >= '1' && bytes[5] <= '9' &&
         bytes[6] == '.' && bytes[7] >= '0' && bytes[7] <= '9';
}

std::string WhyPdfNotWhole(std::string_view bytes) {
  if (!NamesPdfFormat(bytes)) return "it does not start as a PDF document";
  std::size_t end = bytes.size();
  while (end > 0 && (bytes[end - 1] == '\n' || bytes[end - 1] == '\r' || bytes[end - 1] == ' ' ||
                     bytes[end - 1] == '\t' || bytes[end - 1] == '\0'))
    --end;
  if (end < 5 || bytes.substr(end - 5, 5) != "%%EOF") return "it ends before its final %%EOF";
  const std::size_t xref = bytes.rfind("startxref", end - 5);
  if (xref == std::string_view::npos) return "it has no startxref";
  return "";
}

}  // namespace tarvon::viewer
