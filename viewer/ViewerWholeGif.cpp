// A GIF proven whole: its blocks walked to the trailer, and the coded data of
// every frame decoded to its end code. A frame whose codes were cut, its
// sub-block framing and the trailer put back, is shown by the readers with
// the rest of the frame left empty.
#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"

#include <array>
#include <cstdint>

namespace tarvon::viewer::whole {

using namespace bytes;

namespace {

// The sub-blocks from at on, to their terminator, their data appended to
// data when given; false when they run out.
bool ReadSubBlocks(std::string_view b, std::size_t& at, std::string* data) {
  while (at < b.size()) {
    const std::size_t length = Byte(b, at++);
    if (length == 0) return true;
    if (!Within(b, at, length)) return false;
    if (data) data->append(b.substr(at, length));
    at += length;
  }
  return false;
}

// Why the LZW codes of a frame of pixels pixels (with its minimum code size)
// do not reach their end code with every pixel; empty when they do. Counts
// what each code stands for without making the pixels.
std::string WhyCodesNotWhole(std::string_view codes, int minimumSize, std::uint64_t pixels) {
  if (minimumSize < 1 || minimumSize > 11) return "the coded data of a frame is garbled";
  const unsigned clear = 1u << minimumSize, end = clear + 1;
  std::array<std::uint32_t, 4096> length {};
  for (unsigned i = 0; i < clear; ++i) length[i] = 1;
  unsigned next = clear + 2, width = static_cast<unsigned>(minimumSize) + 1;
  int previous = -1;
  std::uint64_t made = 0, buffer = 0;
  unsigned held = 0;
  std::size_t at = 0;
  for (;;) {
    while (held < width) {
      if (at >= codes.size()) return "the coded data of a frame ends before its end code";
      buffer |= static_cast<std::uint64_t>(Byte(codes, at++)) << held;
      held += 8;
    }
    const unsigned code = static_cast<unsigned>(buffer & ((1u << width) - 1));
    buffer >>= width;
    held -= width;
    if (code == clear) {
      next = clear + 2;
      width = static_cast<unsigned>(minimumSize) + 1;
      previous = -1;
      continue;
    }
    if (code == end) return made >= pixels ? "" : "a frame holds fewer pixels than its size";
    std::uint32_t stands;
    if (previous < 0) {
      if (code >= clear) return "the coded data of a frame is garbled";
      stands = 1;
    } else if (code < next) {
      stands = length[code];
    } else if (code == next && next < 4096) {
      stands = length[static_cast<std::size_t>(previous)] + 1;
    } else {
      return "the coded data of a frame is garbled";
    }
    if (previous >= 0 && next < 4096) {
      length[next] = length[static_cast<std::size_t>(previous)] + 1;
      if (++next == (1u << width) && width < 12) ++width;
    }
    made += stands;
    previous = static_cast<int>(code);
  }
}

}  // namespace

std::string WhyGifNotWhole(std::string_view b) {
  if (b.size() < 13 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a"))
    return "it does not start as a GIF picture";
  std::size_t at = 13;
  if (Byte(b, 10) & 0x80) at += 3u << ((Byte(b, 10) & 7) + 1);
  int pictures = 0;
  std::string codes;
  while (at < b.size()) {
    switch (Byte(b, at++)) {
      case 0x3B:  // the trailer
        if (pictures == 0) return "it holds no picture";
        return WhyBytesAfter(b.substr(at), "its trailer");
      case 0x21:  // an extension: its label, then its sub-blocks
        ++at;
        if (!ReadSubBlocks(b, at, nullptr)) return kCut;
        break;
      case 0x2C: {  // a picture: its descriptor, colour table, code size, data
        if (at + 10 > b.size()) return kCut;
        const std::uint64_t pixels = static_cast<std::uint64_t>(Little16(b, at + 4)) * Little16(b, at + 6);
        const unsigned char packed = Byte(b, at + 8);
        at += 9;
        if (packed & 0x80) at += 3u << ((packed & 7) + 1);
        if (at >= b.size()) return kCut;
        const int minimumSize = Byte(b, at++);
        codes.clear();
        if (!ReadSubBlocks(b, at, &codes)) return kCut;
        if (std::string why = WhyCodesNotWhole(codes, minimumSize, pixels); !why.empty()) return why;
        ++pictures;
        break;
      }
      default: return "its blocks are garbled";
    }
  }
  return "it ends before its trailer";
}

}  // namespace tarvon::viewer::whole
