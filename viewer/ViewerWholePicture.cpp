// Pictures proven whole by the lengths they declare: chunks, headers that
// give the file's size, and rows of the size the header gives.
#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"

#include <cctype>
#include <cstdint>

#include <zlib.h>

namespace tarvon::viewer::whole {

using namespace bytes;

namespace {

// One chunk of a PNG or MNG at at: its length, type, data and check sum.
struct TChunk {
  std::string_view Type, Data;
};

// The chunk at at, at moved past it; why it is not whole otherwise.
std::string ReadChunk(std::string_view b, std::uint64_t& at, TChunk& chunk) {
  if (at + 12 > b.size()) return kCut;
  const std::size_t here = static_cast<std::size_t>(at);
  const std::uint64_t length = Big32(b, here);
  if (!Within(b, at + 12, length)) return kCut;
  const std::uint32_t sum = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(b.data() + here + 4), static_cast<uInt>(length + 4)));
  if (sum != Big32(b, static_cast<std::size_t>(at + 8 + length))) return "its chunk " + TypeText(b, here + 4) + " is garbled";
  chunk = {b.substr(here + 4, 4), b.substr(here + 8, static_cast<std::size_t>(length))};
  at += 12 + length;
  return "";
}

// PNG and MNG: after the signature, chunks of length, type, data and check
// sum, to the one of type end. After it, more chunks whole by their sums
// (as some tools add), or zero padding. Each chunk is handed to seen.
template <typename TSeen>
std::string WhyChunksNotWhole(std::string_view b, std::string_view signature, std::string_view end, TSeen seen) {
  std::uint64_t at = signature.size();
  TChunk chunk;
  for (;;) {
    if (std::string why = ReadChunk(b, at, chunk); !why.empty()) return why;
    if (std::string why = seen(chunk); !why.empty()) return why;
    if (chunk.Type == end) break;
  }
  for (const std::uint64_t last = at; at < b.size();)
    if (!ReadChunk(b, at, chunk).empty()) return WhyBytesAfter(b.substr(static_cast<std::size_t>(last)), "its last chunk");
  return "";
}

// The bytes of the rows of a PNG picture of width x height pixels of bits
// each, a filter byte before each row, its seven passes when interlaced.
std::uint64_t PngRowBytes(std::uint64_t width, std::uint64_t height, std::uint64_t bits, bool interlaced) {
  const auto rows = [bits](std::uint64_t w, std::uint64_t h) { return w && h ? h * ((w * bits + 7) / 8 + 1) : 0; };
  if (!interlaced) return rows(width, height);
  static constexpr int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  std::uint64_t total = 0;
  for (const auto& p : kPass)
    total += rows(width > static_cast<unsigned>(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0,
                  height > static_cast<unsigned>(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0);
  return total;
}

// Whether zlib data inflates to at least bytes bytes (counted, not kept;
// the readers pass over what follows the last row).
bool InflatesTo(std::string_view data, std::uint64_t bytes) {
  z_stream stream {};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  unsigned char sink[16384];
  std::uint64_t made = 0;
  for (int result = Z_OK; result == Z_OK && made < bytes;) {
    stream.next_out = sink;
    stream.avail_out = sizeof sink;
    result = inflate(&stream, Z_NO_FLUSH);
    made += sizeof sink - stream.avail_out;
  }
  inflateEnd(&stream);
  return made >= bytes;
}

// A PNG's pictures: the image its header gives, and in an animated one
// every frame its control chunks give, as many as its animation control
// counts, each one's coded data inflating whole to the rows of its size.
// The readers show the first picture only, and that one whatever the data
// of the others.
class TPngFrames {
public:
  std::string See(const TChunk& chunk) {
    const std::string_view type = chunk.Type, data = chunk.Data;
    if (type == "IHDR" && data.size() >= 13) {
      static constexpr unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      const unsigned colour = Byte(data, 9);
      FBits = Byte(data, 8) * (colour < 7 ? kChannels[colour] : 0);
      FInterlaced = Byte(data, 12) == 1;
      Begin(Big32(data, 0), Big32(data, 4));
    } else if (type == "acTL" && data.size() >= 8) {
      FDeclared = Big32(data, 0);
      FAnimated = true;
    } else if (type == "fcTL" && data.size() >= 12) {
      if (std::string why = End(); !why.empty()) return why;
      ++FFrames;
      Begin(Big32(data, 4), Big32(data, 8));
    } else if (type == "IDAT" || (type == "fdAT" && data.size() >= 4)) {
      FData.append(type == "IDAT" ? data : data.substr(4));
    } else if (type == "IEND") {
      if (std::string why = End(); !why.empty()) return why;
      if (FAnimated && FFrames != FDeclared)
        return "it holds " + std::to_string(FFrames) + " of the " + std::to_string(FDeclared) + " frames it counts";
    }
    return "";
  }

private:
  void Begin(std::uint64_t width, std::uint64_t height) {
    FData.clear();
    FRowBytes = PngRowBytes(width, height, FBits, FInterlaced);
  }
  // The picture or frame whose data was gathered, once its data ends.
  std::string End() {
    if (FData.empty()) return "";  // a frame control before the image data
    if (!InflatesTo(FData, FRowBytes))
      return FFrames == 0 ? "its image data ends before its last row" : "the data of its frame " +
                                                                           std::to_string(FFrames) + " ends before its last row";
    FData.clear();
    return "";
  }
  std::string FData;
  std::uint64_t FRowBytes = 0, FBits = 0, FDeclared = 0, FFrames = 0;
  bool FInterlaced = false, FAnimated = false;
};

// Run-length coded BMP rows from at to their end-of-picture code, within
// end; four bits a pixel when nibbles.
bool RunLengthRowsEnd(std::string_view b, std::uint64_t at, std::uint64_t end, bool nibbles) {
  while (at + 2 <= end) {
    const unsigned count = Byte(b, static_cast<std::size_t>(at)), value = Byte(b, static_cast<std::size_t>(at) + 1);
    at += 2;
    if (count > 0 || value == 0) continue;  // a run, or the end of a row
    if (value == 1) return true;             // the end of the picture
    if (value == 2) {                        // a move
      at += 2;
      continue;
    }
    const unsigned literal = nibbles ? (value + 1) / 2 : value;  // pixels given one by one
    at += literal + (literal & 1);
  }
  return false;
}

// The next number of a PNM header (after blanks and comments) at at.
bool PnmNumber(std::string_view b, std::size_t& at, std::uint64_t& value) {
  for (;;) {
    while (at < b.size() && std::isspace(Byte(b, at))) ++at;
    if (at < b.size() && b[at] == '#') {
      while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
      continue;
    }
    break;
  }
  if (at >= b.size() || !std::isdigit(Byte(b, at))) return false;
  value = 0;
  while (at < b.size() && std::isdigit(Byte(b, at)) && value < (1ull << 40)) value = value * 10 + (b[at++] - '0');
  return true;
}

// A WBMP number: seven bits a byte, the high bit set on all but the last.
bool WbmpNumber(std::string_view b, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 5 && at < b.size(); ++i) {
    const unsigned char next = Byte(b, at++);
    value = value << 7 | (next & 0x7F);
    if (!(next & 0x80)) return true;
  }
  return false;
}

// A picture of an icon file: a PNG, or a bitmap's header, colours, pixel
// rows and mask rows (a bitmap's height counts both).
std::string WhyIconPictureNotWhole(std::string_view picture) {
  if (StartsAt(picture, 0, "\x89PNG\r\n\x1a\n")) return WhyPngNotWhole(picture);
  if (picture.size() < 40) return kCut;
  const std::uint64_t header = Little32(picture, 0);
  const std::uint64_t width = Little32(picture, 4), height = Little32(picture, 8) / 2;
  const std::uint64_t bits = Little16(picture, 14), used = Little32(picture, 32);
  if (header < 40 || width > 65536 || height > 65536 || bits == 0 || bits > 32) return "one of its pictures is garbled";
  const std::uint64_t colours = bits <= 8 ? (used ? used : 1ull << bits) * 4 : 0;
  const std::uint64_t rows = (width * bits + 31) / 32 * 4 * height, mask = (width + 31) / 32 * 4 * height;
  if (header + colours + rows + mask > picture.size()) return "one of its pictures is cut short";
  return "";
}

}  // namespace

std::string WhyPngNotWhole(std::string_view b) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  if (!StartsAt(b, 0, kSignature)) return "it does not start as a PNG picture";
  TPngFrames frames;
  return WhyChunksNotWhole(b, kSignature, "IEND", [&frames](const TChunk& chunk) { return frames.See(chunk); });
}

std::string WhyMngNotWhole(std::string_view b) {
  static constexpr std::string_view kSignature("\x8aMNG\r\n\x1a\n", 8);
  if (!StartsAt(b, 0, kSignature)) return "it does not start as an MNG picture";
  return WhyChunksNotWhole(b, kSignature, "MEND", [](const TChunk&) { return std::string(); });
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
  // the header gives their size, and they end in their own end code).
  const bool rows = compression == 0 || compression == 3 || compression == 6;
  if (!rows && compression != 1 && compression != 2) return std::string("its pixels are coded in a way ") + kCannotProve;
  const std::uint64_t pixels = rows ? (width * bits + 31) / 32 * 4 * height : imageSize;
  if (offset + pixels > b.size()) return kCut;
  if (!rows && !RunLengthRowsEnd(b, offset, imageSize ? offset + imageSize : b.size(), compression == 2))
    return "its run-length coded rows end before their end code";
  return "";
}

std::string WhyWebpNotWhole(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return "it does not start as a WebP picture";
  const std::uint64_t end = 8ull + Little32(b, 4);
  if (end > b.size()) return kCut;
  if (end + (end & 1) < b.size())
    return WhyBytesAfter(b.substr(static_cast<std::size_t>(end + (end & 1))), "the size its header gives");
  std::uint64_t at = 12;
  while (at + 8 <= end) {
    const std::uint64_t size = Little32(b, static_cast<std::size_t>(at) + 4);
    if (at + 8 + size > end) return "its chunk " + TypeText(b, static_cast<std::size_t>(at)) + " runs past its end";
    at += 8 + size + (size & 1);
  }
  return at >= end ? "" : "it ends inside the header of a chunk";
}

std::string WhyIcoNotWhole(std::string_view b) {
  if (b.size() < 6 || Little16(b, 0) != 0 || (Little16(b, 2) != 1 && Little16(b, 2) != 2))
    return "it does not start as an icon";
  const std::size_t count = Little16(b, 4);
  if (count == 0) return "it holds no picture";
  if (!Within(b, 6, 16 * count)) return kCut;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t size = Little32(b, 6 + 16 * i + 8), offset = Little32(b, 6 + 16 * i + 12);
    if (!Within(b, offset, size)) return kCut;
    if (std::string why = WhyIconPictureNotWhole(b.substr(offset, size)); !why.empty()) return why;
  }
  return "";
}

std::string WhyIcnsNotWhole(std::string_view b) {
  if (b.size() < 8 || b.substr(0, 4) != "icns") return "it does not start as an ICNS icon";
  const std::uint64_t declared = Big32(b, 4);
  if (declared > b.size()) return kCut;
  if (declared < b.size()) return WhyBytesAfter(b.substr(static_cast<std::size_t>(declared)), "the size its header gives");
  b = b.substr(0, static_cast<std::size_t>(declared));
  std::uint64_t at = 8;
  while (at < b.size()) {
    if (at + 8 > b.size()) return "it ends inside the header of a part";
    const std::uint64_t size = Big32(b, static_cast<std::size_t>(at) + 4);
    if (size < 8 || !Within(b, at, size)) return "its part " + TypeText(b, static_cast<std::size_t>(at)) + " is cut short";
    at += size;
  }
  return "";
}

std::string WhyPnmNotWhole(std::string_view b) {
  if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '6') return "it does not start as a PBM, PGM or PPM picture";
  const int kind = b[1] - '0';
  std::size_t at = 2;
  std::uint64_t width = 0, height = 0, maximum = 1;
  if (!PnmNumber(b, at, width) || !PnmNumber(b, at, height) || (kind != 1 && kind != 4 && !PnmNumber(b, at, maximum)))
    return "its header is cut short";
  const std::uint64_t channels = kind == 3 || kind == 6 ? 3 : 1;
  if (kind >= 4) {  // binary: one blank, then the samples
    ++at;
    const std::uint64_t sample = maximum > 255 ? 2 : 1;
    const std::uint64_t needed = kind == 4 ? (width + 7) / 8 * height : width * height * channels * sample;
    return Within(b, at, needed) ? "" : kCut;
  }
  // Plain: one number a sample (a PBM's may be written without blanks).
  std::uint64_t needed = width * height * channels, value = 0;
  while (needed > 0) {
    if (kind == 1) {
      while (at < b.size() && (std::isspace(Byte(b, at)) || b[at] == '#')) {
        if (b[at] == '#')
          while (at < b.size() && b[at] != '\n') ++at;
        else
          ++at;
      }
      if (at >= b.size() || (b[at] != '0' && b[at] != '1')) return kCut;
      ++at;
    } else if (!PnmNumber(b, at, value)) {
      return kCut;
    }
    --needed;
  }
  return "";
}

std::string WhyWbmpNotWhole(std::string_view b) {
  std::size_t at = 0;
  std::uint64_t type = 0, width = 0, height = 0;
  if (!WbmpNumber(b, at, type) || type != 0 || at >= b.size()) return "it does not start as a WBMP picture";
  ++at;  // the fixed header byte
  if (!WbmpNumber(b, at, width) || !WbmpNumber(b, at, height)) return kCut;
  return Within(b, at, (width + 7) / 8 * height) ? "" : kCut;
}

}  // namespace tarvon::viewer::whole
