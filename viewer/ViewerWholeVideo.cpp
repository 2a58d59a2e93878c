// Video containers proven whole by the lengths they declare: boxes, chunks,
// elements and objects that follow one another to the file's end.
#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"

#include <cstdint>

namespace tarvon::viewer {

using namespace bytes;

namespace {

// Compared by its text in WhyVideoContainerNotWhole, so rewording it here keeps both places in
// step.
const char* const kUnknownContainer = "the viewer cannot prove a video in its container whole";

// The name of a box follows its four-byte length, hence the look at offset 4.
bool IsIsoMedia(std::string_view b) {
  for (std::string_view box : {"ftyp", "moov", "mdat", "wide", "free", "skip"})
    if (StartsAt(b, 4, box)) return true;
  return false;
}

// The length 16 is spelled out because the GUID holds zero bytes: a plain literal would end after
// ten.
constexpr std::string_view kAsfHeader("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
constexpr std::string_view kAsfData("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
constexpr std::string_view kAsfFileProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);

// An ASF (WMV) file: objects of a GUID and a 64-bit size follow one another
// to its end; the header's file properties give the file's size (unless it
// was written as a broadcast, whose sizes mean nothing) and the number and
// size of the data packets, which the data object must hold.
std::string WhyAsfNotWhole(std::string_view b) {
  std::uint64_t at = 0, fileSize = 0, packets = 0, packetSize = 0;
  bool properties = false, data = false;
  while (at < b.size()) {
    if (at + 24 > b.size()) return "it ends inside the header of an object";
    const std::size_t here = static_cast<std::size_t>(at);
    const std::uint64_t size = Little64(b, here + 16);
    // A size counts its own 24-byte header. A size of 0 let through would leave the walk at the
    // same place for ever.
    if (size < 24) return "its objects are garbled";
    // Compared with the bytes left, not as at + size, which a huge size could wrap round to a
    // small number.
    if (size > b.size() - at) {
      if (at == 0) return "its header runs past the end of the file";
      return StartsAt(b, here, kAsfData) ? "its data object runs past the end of the file"
                                         : "one of its objects runs past the end of the file";
    }
    const std::string_view object = b.substr(here, static_cast<std::size_t>(size));
    if (object.substr(0, 16) == kAsfHeader && object.size() >= 30) {
      // The header's children start after its 24 bytes and six more, and are walked by the same
      // rules as the outer objects.
      for (std::size_t child = 30; child + 24 <= object.size();) {
        const std::uint64_t childSize = Little64(object, child + 16);
        if (childSize < 24 || childSize > object.size() - child) return "its header is garbled";
        if (object.substr(child, 16) == kAsfFileProperties && childSize >= 104) {
          // Returned at once, so a broadcast gets this answer even when a later object is cut
          // short.
          if (Little32(object, child + 88) & 1) return std::string("it was written as a broadcast, which ") + kNoLength;
          properties = true;
          fileSize = Little64(object, child + 40);
          packets = Little64(object, child + 56);
          // Unequal sizes leave packetSize at 0, which skips the packet count below.
          if (Little32(object, child + 92) == Little32(object, child + 96)) packetSize = Little32(object, child + 92);
        }
        child += static_cast<std::size_t>(childSize);
      }
    } else if (object.substr(0, 16) == kAsfData && object.size() >= 50) {
      data = true;
      const std::uint64_t room = object.size() - 50;
      // The division comes first so that the product cannot overflow. With a room of 6400 and
      // packets of 3200, a count of 2 passes, 3 exceeds the quotient and 1 fails the product.
      if (properties && packetSize > 0 && (packets > room / packetSize || packets * packetSize != room))
        return "its data object does not hold the packets its header counts";
    }
    at += size;
  }
  if (!properties) return "its header gives no file properties";
  if (!data) return "it holds no data object";
  if (fileSize != b.size()) return "its header gives a size of " + std::to_string(fileSize) + " bytes, not the " +
                                   std::to_string(b.size()) + " it has";
  return "";
}

std::string WhyContainerNotWhole(std::string_view bytes) {
  if (IsIsoMedia(bytes)) return whole::WhyIsoMediaNotWhole(bytes);
  if (StartsAt(bytes, 0, "RIFF")) return whole::WhyAviNotWhole(bytes);
  if (StartsAt(bytes, 0, "\x1A\x45\xDF\xA3")) return whole::WhyMatroskaNotWhole(bytes);
  if (StartsAt(bytes, 0, kAsfHeader)) return WhyAsfNotWhole(bytes);
  // Lengths are given here too: these marks begin with a zero byte, so plain literals would be
  // empty.
  if (StartsAt(bytes, 0, std::string_view("\x00\x00\x01\xBA", 4)) || StartsAt(bytes, 0, std::string_view("\x00\x00\x01\xB3", 4)))
    return std::string("an MPEG stream ") + kNoLength;
  return kUnknownContainer;
}

}  // namespace

std::string WhyVideoContainerNotWhole(std::string_view bytes, bool* declaresNoLength) {
  std::string why = WhyContainerNotWhole(bytes);
  // The caller may pass null. The flag tells a file that cannot be judged from one found broken:
  // an ASF broadcast sets it, an ASF object past the end clears it.
  if (declaresNoLength)
    *declaresNoLength = why.find(kNoLength) != std::string::npos || why == kUnknownContainer || SaysCannotProve(why);
  return why;
}

}  // namespace tarvon::viewer
