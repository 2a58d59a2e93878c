// An MP4 or QuickTime file proven whole: its boxes follow one another to
// its end, every sample its tracks index lies in its media data, and a file
// in fragments ends in the index of its fragments. A file cut at the start
// of a fragment is otherwise whole box by box and plays without a word,
// and media data cut short with its size made to fit still has its samples
// indexed, past it, in bytes a decoder of raw video or sound takes as they
// come.
#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace tarvon::viewer::whole {

using namespace bytes;

namespace {

struct TBox {
  std::string_view Type;
  std::uint64_t At = 0, Size = 0, Header = 8;
  std::uint64_t Body() const { return At + Header; }
  std::uint64_t End() const { return At + Size; }
};

// The boxes from from to to, each within them; false when one is garbled or
// runs past to (a box "to the end" reaches to).
bool ReadBoxes(std::string_view b, std::uint64_t from, std::uint64_t to, std::vector<TBox>& boxes) {
  for (std::uint64_t at = from; at < to;) {
    TBoxHeader header;
    if (!ReadBoxHeader(b.substr(0, static_cast<std::size_t>(to)), at, header)) return false;
    TBox box;
    box.At = at;
    box.Type = b.substr(static_cast<std::size_t>(at) + 4, 4);
    box.Size = header.Size == 0 ? to - at : header.Size;
    box.Header = header.Length;
    if (box.Size < box.Header || box.Size > to - at) return false;
    boxes.push_back(box);
    at += box.Size;
  }
  return true;
}

// The first child of type of box, or nullptr; false from ReadBoxes aside.
const TBox* Child(const std::vector<TBox>& boxes, std::string_view type) {
  for (const TBox& box : boxes)
    if (box.Type == type) return &box;
  return nullptr;
}

// Reads big-endian fields of one box's body in turn; Ok turns false once a
// field lies past its end.
class TFields {
public:
  TFields(std::string_view b, const TBox& box) : FBytes(b), FAt(box.Body()), FEnd(box.End()) {}
  std::uint64_t U8() { return Take(1) ? Byte(FBytes, Here(1)) : 0; }
  std::uint64_t U16() { return Take(2) ? Big16(FBytes, Here(2)) : 0; }
  std::uint64_t U32() { return Take(4) ? Big32(FBytes, Here(4)) : 0; }
  std::uint64_t U64() { return Take(8) ? Big64(FBytes, Here(8)) : 0; }
  // A field of bytes 1, 2, 4 or 8 bytes wide.
  std::uint64_t Of(unsigned bytes) { return bytes == 1 ? U8() : bytes == 2 ? U16() : bytes == 4 ? U32() : U64(); }
  void Skip(std::uint64_t count) {
    if (Take(count)) FAt += count;
  }
  // How many more fields of size bytes there are room for.
  std::uint64_t Room(std::uint64_t size) const { return FOk ? (FEnd - FAt) / size : 0; }
  bool Ok() const { return FOk; }

private:
  bool Take(std::uint64_t count) {
    FOk = FOk && count <= FEnd - FAt;
    return FOk;
  }
  std::size_t Here(std::uint64_t count) {
    FAt += count;
    return static_cast<std::size_t>(FAt - count);
  }
  std::string_view FBytes;
  std::uint64_t FAt, FEnd;
  bool FOk = true;
};

// Where media data lies: the bodies of the mdat boxes.
class TMediaData {
public:
  void Add(const TBox& box) { FRanges[box.Body()] = box.End(); }
  // Whether count bytes from at lie within one mdat's body.
  bool Holds(std::uint64_t at, std::uint64_t count) const {
    auto range = FRanges.upper_bound(at);
    if (range == FRanges.begin()) return false;
    --range;
    return at >= range->first && count <= range->second - at;
  }

private:
  std::map<std::uint64_t, std::uint64_t> FRanges;
};

// The boxes of the path below box ("mdia", "minf", "stbl"), or nullptr.
const TBox* Descend(std::string_view b, const TBox& box, std::initializer_list<std::string_view> path,
                    std::vector<std::vector<TBox>>& keep) {
  const TBox* at = &box;
  for (std::string_view type : path) {
    keep.emplace_back();
    if (!ReadBoxes(b, at->Body(), at->End(), keep.back())) return nullptr;
    at = Child(keep.back(), type);
    if (!at) return nullptr;
  }
  return at;
}

// Why the samples a track's sample table indexes do not all lie in media
// data: each chunk (stco, co64) holds the samples stsc gives it, of the
// sizes stsz or stz2 gives. Empty when they do.
std::string WhyTrackNotWhole(std::string_view b, const TBox& trak, std::size_t number, const TMediaData& media) {
  std::vector<std::vector<TBox>> keep;
  const TBox* table = Descend(b, trak, {"mdia", "minf", "stbl"}, keep);
  const std::string track = "its track " + std::to_string(number);
  if (!table) return "";  // a track without samples of its own (a hint, an empty edit)
  std::vector<TBox> boxes;
  if (!ReadBoxes(b, table->Body(), table->End(), boxes)) return track + " is garbled";
  const TBox* sizesBox = Child(boxes, "stsz");
  const TBox* compactBox = Child(boxes, "stz2");
  const TBox* toChunkBox = Child(boxes, "stsc");
  const TBox* offsetsBox = Child(boxes, "stco");
  const TBox* longOffsetsBox = Child(boxes, "co64");
  if (!(sizesBox || compactBox) || !toChunkBox || !(offsetsBox || longOffsetsBox)) return "";
  // The samples' sizes, read as the chunks want them.
  TFields sizes(b, sizesBox ? *sizesBox : *compactBox);
  sizes.Skip(4);
  std::uint64_t fixed = 0, fieldBits = 32;
  if (sizesBox) {
    fixed = sizes.U32();
  } else {
    sizes.Skip(3);
    fieldBits = sizes.U8();
    if (fieldBits != 4 && fieldBits != 8 && fieldBits != 16) return track + " is garbled";
  }
  const std::uint64_t count = sizes.U32();
  if (!sizes.Ok() || (fixed == 0 && count > sizes.Room(1) * 8 / fieldBits)) return track + " is garbled";
  // Four-bit sizes come two to a byte, the high half first.
  std::uint64_t low = 0;
  bool lowWaits = false;
  const auto sampleSize = [&]() -> std::uint64_t {
    if (fixed != 0) return fixed;
    if (fieldBits != 4) return sizes.Of(static_cast<unsigned>(fieldBits / 8));
    if (lowWaits) {
      lowWaits = false;
      return low;
    }
    const std::uint64_t both = sizes.U8();
    low = both & 0xF;
    lowWaits = true;
    return both >> 4;
  };
  TFields toChunk(b, *toChunkBox);
  toChunk.Skip(4);
  const std::uint64_t runs = toChunk.U32();
  if (!toChunk.Ok() || runs > toChunk.Room(12)) return track + " is garbled";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> perChunk;  // first chunk, samples
  for (std::uint64_t i = 0; i < runs; ++i) {
    const std::uint64_t first = toChunk.U32(), samples = toChunk.U32();
    toChunk.Skip(4);
    perChunk.emplace_back(first, samples);
  }
  TFields offsets(b, offsetsBox ? *offsetsBox : *longOffsetsBox);
  offsets.Skip(4);
  const unsigned offsetBytes = offsetsBox ? 4 : 8;
  const std::uint64_t chunks = offsets.U32();
  if (!offsets.Ok() || chunks > offsets.Room(offsetBytes)) return track + " is garbled";
  std::uint64_t placed = 0;
  std::size_t run = 0;
  for (std::uint64_t chunk = 1; chunk <= chunks && placed < count; ++chunk) {
    while (run + 1 < perChunk.size() && perChunk[run + 1].first <= chunk) ++run;
    const std::uint64_t at = offsets.Of(offsetBytes);
    const std::uint64_t samples = perChunk.empty() ? 0 : perChunk[run].second;
    std::uint64_t length = 0;
    for (std::uint64_t i = 0; i < samples && placed < count; ++i, ++placed) length += sampleSize();
    if (!sizes.Ok()) return track + " is garbled";
    if (!media.Holds(at, length)) return "a sample of " + track + " lies outside its media data";
  }
  return "";
}

// Why the samples of a fragment's track runs (trun) do not all lie in media
// data; defaults maps a track to its default sample size (trex). Empty when
// they do.
std::string WhyFragmentNotWhole(std::string_view b, const TBox& moof, const std::map<std::uint64_t, std::uint64_t>& defaults,
                                const TMediaData& media) {
  std::vector<TBox> trafs;
  if (!ReadBoxes(b, moof.Body(), moof.End(), trafs)) return "a fragment is garbled";
  for (const TBox& traf : trafs) {
    if (traf.Type != "traf") continue;
    std::vector<TBox> boxes;
    if (!ReadBoxes(b, traf.Body(), traf.End(), boxes)) return "a fragment is garbled";
    const TBox* header = Child(boxes, "tfhd");
    if (!header) return "a fragment is garbled";
    TFields tfhd(b, *header);
    const std::uint64_t flags = tfhd.U32() & 0xFFFFFF, track = tfhd.U32();
    std::uint64_t base = moof.At, size = defaults.count(track) ? defaults.at(track) : 0;
    if (flags & 0x1) base = tfhd.U64();
    if (flags & 0x2) tfhd.Skip(4);
    if (flags & 0x8) tfhd.Skip(4);
    if (flags & 0x10) size = tfhd.U32();
    if (!tfhd.Ok()) return "a fragment is garbled";
    std::uint64_t next = base;
    for (const TBox& box : boxes) {
      if (box.Type != "trun") continue;
      TFields trun(b, box);
      const std::uint64_t runFlags = trun.U32() & 0xFFFFFF, samples = trun.U32();
      if (runFlags & 0x1) next = base + static_cast<std::int32_t>(trun.U32());
      if (runFlags & 0x4) trun.Skip(4);
      const std::uint64_t each = 4 * (((runFlags & 0x100) != 0) + ((runFlags & 0x200) != 0) +
                                      ((runFlags & 0x400) != 0) + ((runFlags & 0x800) != 0));
      if (!trun.Ok() || (each > 0 && samples > trun.Room(each))) return "a fragment is garbled";
      std::uint64_t length = 0;
      for (std::uint64_t i = 0; i < samples; ++i) {
        if (runFlags & 0x100) trun.Skip(4);
        length += runFlags & 0x200 ? trun.U32() : size;
        if (runFlags & 0x400) trun.Skip(4);
        if (runFlags & 0x800) trun.Skip(4);
      }
      if (!media.Holds(next, length)) return "a sample of a fragment lies outside its media data";
      next += length;
    }
  }
  return "";
}

// Why a file in fragments does not end in the index of its fragments (an
// mfra box, whose last box gives its size, and whose entries each name a
// fragment in the file); empty when it does. Without it, a file cut at the
// start of a fragment cannot be told from a whole one.
std::string WhyFragmentIndexNotWhole(std::string_view b, const std::vector<TBox>& top) {
  const TBox& last = top.back();
  if (last.Type != "mfra")
    return std::string("it comes in fragments with no index of them at its end, ") + kCannotProve;
  if (b.size() < 16 || b.substr(b.size() - 12, 4) != "mfro" || Big32(b, b.size() - 4) != last.Size)
    return "the index of its fragments is garbled";
  std::set<std::uint64_t> fragments;
  for (const TBox& box : top)
    if (box.Type == "moof") fragments.insert(box.At);
  std::vector<TBox> tables;
  if (!ReadBoxes(b, last.Body(), last.End(), tables)) return "the index of its fragments is garbled";
  for (const TBox& table : tables) {
    if (table.Type != "tfra") continue;
    TFields tfra(b, table);
    const bool wide = tfra.U32() >> 24 == 1;
    tfra.Skip(4);
    const std::uint64_t lengths = tfra.U32(), entries = tfra.U32();
    const unsigned trafBytes = ((lengths >> 4 & 3) + 1), runBytes = ((lengths >> 2 & 3) + 1),
                   sampleBytes = ((lengths & 3) + 1);
    const std::uint64_t each = (wide ? 16 : 8) + trafBytes + runBytes + sampleBytes;
    if (!tfra.Ok() || entries > tfra.Room(each)) return "the index of its fragments is garbled";
    for (std::uint64_t i = 0; i < entries; ++i) {
      tfra.Skip(wide ? 8 : 4);
      const std::uint64_t fragment = wide ? tfra.U64() : tfra.U32();
      tfra.Skip(trafBytes + runBytes + sampleBytes);
      if (!fragments.count(fragment)) return "its index names a fragment past its end";
    }
  }
  return "";
}

}  // namespace

std::string WhyIsoMediaNotWhole(std::string_view b) {
  std::vector<TBox> top;
  for (std::uint64_t at = 0; at < b.size();) {
    TBoxHeader header;
    if (!ReadBoxHeader(b, at, header)) return "it ends inside the header of a box";
    const std::size_t here = static_cast<std::size_t>(at);
    const std::uint64_t size = header.Size;
    if (size == 0) return "its box " + TypeText(b, here + 4) + " " + kNoLength;
    if (size < header.Length) return "its box " + TypeText(b, here + 4) + " is garbled";
    if (size > b.size() - at) return "its box " + TypeText(b, here + 4) + " runs past the end of the file";
    top.push_back({b.substr(here + 4, 4), at, size, header.Length});
    at += size;
  }
  TMediaData media;
  for (const TBox& box : top)
    if (box.Type == "mdat") media.Add(box);
  const TBox* moov = Child(top, "moov");
  if (!moov) return "";  // nothing indexes the data: the tools refuse it
  std::vector<TBox> inside;
  if (!ReadBoxes(b, moov->Body(), moov->End(), inside)) return "its box \"moov\" is garbled";
  std::size_t number = 0;
  for (const TBox& trak : inside)
    if (trak.Type == "trak")
      if (std::string why = WhyTrackNotWhole(b, trak, ++number, media); !why.empty()) return why;
  const TBox* mvex = Child(inside, "mvex");
  if (!mvex) return "";
  std::map<std::uint64_t, std::uint64_t> defaults;
  std::vector<TBox> extends;
  if (!ReadBoxes(b, mvex->Body(), mvex->End(), extends)) return "its box \"mvex\" is garbled";
  for (const TBox& trex : extends)
    if (trex.Type == "trex") {
      TFields fields(b, trex);
      fields.Skip(4);
      const std::uint64_t track = fields.U32();
      fields.Skip(8);
      defaults[track] = fields.U32();
    }
  for (const TBox& box : top)
    if (box.Type == "moof")
      if (std::string why = WhyFragmentNotWhole(b, box, defaults, media); !why.empty()) return why;
  return WhyFragmentIndexNotWhole(b, top);
}

}  // namespace tarvon::viewer::whole
