// A Matroska or WebM file proven whole: its elements lie within those that
// hold them, down to the blocks of its Clusters, each whole by its check sum
// where it carries one; the places its SeekHead gives lie within its Segment
// and hold the elements it names there, and the places its Cues give hold a
// Cluster with a block where they say. An answer cut at a frame with its
// Segment's size made to fit is otherwise whole element by element, and
// ffmpeg plays what is left of it without a word.
#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvon::viewer::whole {

using namespace bytes;

namespace {

constexpr std::uint64_t kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeek = 0x4DBB, kSeekId = 0x53AB,
                        kSeekPosition = 0x53AC, kInfo = 0x1549A966, kTracks = 0x1654AE6B, kCluster = 0x1F43B675,
                        kCues = 0x1C53BB6B, kCuePoint = 0xBB, kCueTrackPositions = 0xB7, kCueClusterPosition = 0xF1,
                        kCueRelativePosition = 0xF0, kTags = 0x1254C367, kChapters = 0x1043A770,
                        kAttachments = 0x1941A469, kCrc32 = 0xBF;

// The name of a top element of a Segment, as a reason gives it.
std::string NameOf(std::uint64_t id) {
  switch (id) {
    case kSeekHead: return "SeekHead";
    case kInfo: return "Info";
    case kTracks: return "Tracks";
    case kCluster: return "Cluster";
    case kCues: return "Cues";
    case kTags: return "Tags";
    case kChapters: return "Chapters";
    case kAttachments: return "Attachments";
    default: return "element";
  }
}

bool IsTopMaster(std::uint64_t id) {
  return id == kSeekHead || id == kInfo || id == kTracks || id == kCluster || id == kCues || id == kTags ||
         id == kChapters || id == kAttachments;
}

struct TElement {
  std::uint64_t Id = 0, At = 0, Data = 0, Size = 0;
  std::uint64_t End() const { return Data + Size; }
};

// An EBML number (an element's id or size) at at, within to: its length from
// its first byte's leading zeros. An id keeps the bits that give its length,
// as the format writes ids (0x1A45DFA3); a size loses them, and allOnes
// says that every one of its value bits is set (a size that is not known).
bool ReadNumber(std::string_view b, std::uint64_t& at, std::uint64_t to, bool id, std::uint64_t& value,
                bool& allOnes) {
  if (at >= to) return false;
  const unsigned char first = Byte(b, static_cast<std::size_t>(at));
  int length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  if (length > 8 || to - at < static_cast<unsigned>(length)) return false;
  value = id ? first : first & (0xFF >> length);
  bool ones = (first & (0xFF >> length)) == (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    const unsigned char next = Byte(b, static_cast<std::size_t>(at) + static_cast<unsigned>(i));
    value = value << 8 | next;
    ones = ones && next == 0xFF;
  }
  allOnes = ones;
  at += static_cast<unsigned>(length);
  return true;
}

// The element at at, which must lie within to; in says what holds it ("the
// file", "its Segment"). Empty when it does, else why not.
std::string ReadElement(std::string_view b, std::uint64_t at, std::uint64_t to, const std::string& in, TElement& e) {
  e.At = at;
  bool unusedOnes = false, unknown = false;
  if (!ReadNumber(b, at, to, true, e.Id, unusedOnes) || !ReadNumber(b, at, to, false, e.Size, unknown))
    return in == "the file" ? "it ends inside the header of an element"
                            : "one of its elements ends inside the header of another in " + in;
  if (unknown) return std::string("one of its elements ") + kNoLength;
  e.Data = at;
  if (e.Size > to - at) return "one of its elements runs past the end of " + in;
  return "";
}

// The elements of parent, each within it.
std::string ReadChildren(std::string_view b, const TElement& parent, const std::string& in,
                         std::vector<TElement>& children) {
  for (std::uint64_t at = parent.Data; at < parent.End();) {
    TElement child;
    if (std::string why = ReadElement(b, at, parent.End(), in, child); !why.empty()) return why;
    children.push_back(child);
    at = child.End();
  }
  return "";
}

std::uint64_t UnsignedOf(std::string_view b, const TElement& e) {
  std::uint64_t value = 0;
  for (std::uint64_t i = 0; i < e.Size && i < 8; ++i) value = value << 8 | Byte(b, static_cast<std::size_t>(e.Data + i));
  return value;
}

// The children of parent of id, of an element whose children were read whole
// before (WhyIndexNotWithin).
std::vector<TElement> ChildrenOf(std::string_view b, const TElement& parent, std::uint64_t id) {
  std::vector<TElement> all, found;
  ReadChildren(b, parent, "it", all);
  for (const TElement& child : all)
    if (child.Id == id) found.push_back(child);
  return found;
}

const TElement* First(const std::vector<TElement>& elements) { return elements.empty() ? nullptr : &elements.front(); }

// Why the elements of an index (a SeekHead, the Cues) do not each lie within
// the one holding them; ChildrenOf then reads them whole. The index's own
// elements lie at most three deep (Cues, CuePoint, CueTrackPositions); a
// forged one of nothing but them must not exhaust the stack.
std::string WhyIndexNotWithin(std::string_view b, const TElement& e, int depth = 0) {
  std::vector<TElement> children;
  if (std::string why = ReadChildren(b, e, "its " + NameOf(e.Id), children); !why.empty()) return why;
  for (const TElement& child : children)
    if (depth < 3 && (child.Id == kSeek || child.Id == kCuePoint || child.Id == kCueTrackPositions))
      if (std::string why = WhyIndexNotWithin(b, child, depth + 1); !why.empty()) return why;
  return "";
}

// Why a top element that opens with a check sum (as ffmpeg writes them) does
// not match it: the sum is of everything of the element after it.
std::string WhySumDiffers(std::string_view b, const TElement& e) {
  std::uint64_t at = e.Data;
  TElement sum;
  if (!ReadElement(b, at, e.End(), "it", sum).empty() || sum.Id != kCrc32 || sum.Size != 4) return "";
  const std::string_view rest = b.substr(static_cast<std::size_t>(sum.End()), static_cast<std::size_t>(e.End() - sum.End()));
  const uLong computed = crc32(0, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size()));
  if (computed == Little32(b, static_cast<std::size_t>(sum.Data))) return "";
  return "its " + NameOf(e.Id) + " at byte " + std::to_string(e.At) + " does not match its check sum";
}

std::string WhySegmentNotWhole(std::string_view b, const TElement& segment) {
  std::vector<TElement> top;
  if (std::string why = ReadChildren(b, segment, "its Segment", top); !why.empty()) return why;
  // Where the blocks of every Cluster begin, in order.
  std::vector<std::uint64_t> blocks;
  for (const TElement& e : top) {
    if (!IsTopMaster(e.Id)) continue;
    if (std::string why = WhySumDiffers(b, e); !why.empty()) return why;
    if (e.Id == kSeekHead || e.Id == kCues)
      if (std::string why = WhyIndexNotWithin(b, e); !why.empty()) return why;
    if (e.Id != kCluster) continue;
    std::vector<TElement> children;
    if (std::string why = ReadChildren(b, e, "its Cluster", children); !why.empty()) return why;
    for (const TElement& child : children) blocks.push_back(child.At);
  }
  // The top element that begins at place (counted from the Segment's data),
  // or nullptr.
  const auto topAt = [&](std::uint64_t place) -> const TElement* {
    if (place >= segment.Size) return nullptr;
    const auto found = std::lower_bound(top.begin(), top.end(), segment.Data + place,
                                        [](const TElement& e, std::uint64_t at) { return e.At < at; });
    return found != top.end() && found->At == segment.Data + place ? &*found : nullptr;
  };
  for (const TElement& e : top) {
    if (e.Id == kSeekHead) {
      for (const TElement& seek : ChildrenOf(b, e, kSeek)) {
        const std::vector<TElement> ids = ChildrenOf(b, seek, kSeekId), places = ChildrenOf(b, seek, kSeekPosition);
        if (ids.empty() || places.empty() || ids.front().Size > 4) continue;
        const std::uint64_t id = UnsignedOf(b, ids.front()), place = UnsignedOf(b, places.front());
        if (place >= segment.Size) return "its SeekHead places its " + NameOf(id) + " past the end of its Segment";
        const TElement* there = topAt(place);
        if (!there || there->Id != id) return "its SeekHead places its " + NameOf(id) + " where there is none";
      }
    } else if (e.Id == kCues) {
      for (const TElement& point : ChildrenOf(b, e, kCuePoint))
        for (const TElement& track : ChildrenOf(b, point, kCueTrackPositions)) {
          const TElement* cluster = First(ChildrenOf(b, track, kCueClusterPosition));
          if (!cluster) continue;
          const std::uint64_t place = UnsignedOf(b, *cluster);
          if (place >= segment.Size) return "its Cues place a frame past the end of its Segment";
          const TElement* there = topAt(place);
          if (!there || there->Id != kCluster) return "its Cues place a frame where no Cluster begins";
          const TElement* relative = First(ChildrenOf(b, track, kCueRelativePosition));
          if (relative && !std::binary_search(blocks.begin(), blocks.end(), there->Data + UnsignedOf(b, *relative)))
            return "its Cues place a frame where its Cluster holds none";
        }
    }
  }
  return "";
}

}  // namespace

std::string WhyMatroskaNotWhole(std::string_view b) {
  std::vector<TElement> top;
  for (std::uint64_t at = 0; at < b.size();) {
    TElement e;
    if (std::string why = ReadElement(b, at, b.size(), "the file", e); !why.empty()) return why;
    top.push_back(e);
    at = e.End();
  }
  for (const TElement& e : top)
    if (e.Id == kSegment)
      if (std::string why = WhySegmentNotWhole(b, e); !why.empty()) return why;
  return "";
}

}  // namespace tarvon::viewer::whole
