// An AVI or Matroska answer cut at a frame, with the sizes around the cut
// made to fit, is whole chunk by chunk and element by element, and ffmpeg
// plays what is left of it without a word: only what the file says of itself
// elsewhere tells it short (the frames its headers count, its index, the
// places its SeekHead and Cues give, its check sums). Each answer here is
// made by ffmpeg, then cut and mended as a service or a forger would.
#include "ViewerReplacementKind.h"
#include "ViewerTestSupport.h"
#include "base/Strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

using namespace tarvon::viewer;
using tarvon::test::TTempDir;
using tarvon::viewer::test::FfmpegDecodesSilently;
using tarvon::viewer::test::MadeBy;
using tarvon::viewer::test::WriteBytes;

namespace {

// Four seconds of ffmpeg's test picture, 96 x 64, ten frames a second, a key
// frame every ten, with the options given (sound, container options).
std::string FourSeconds(const std::string& name, std::vector<std::string> options) {
  std::vector<std::string> arguments = {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=96x64:r=10:d=4"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  for (const char* option : {"-c:v", "mpeg4", "-g", "10", "-y"}) arguments.push_back(option);
  return MadeBy("ffmpeg", arguments, name);
}

std::uint64_t Number(const std::string& b, std::size_t at, std::size_t width, bool little) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value = value << 8 | static_cast<unsigned char>(b[little ? at + width - 1 - i : at + i]);
  return value;
}

void SetNumber(std::string& b, std::size_t at, std::size_t width, bool little, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) b[little ? at + i : at + width - 1 - i] = static_cast<char>(value >> (8 * i) & 255);
}

// --- RIFF ---

struct TChunk {
  std::size_t At = 0, Size = 0;
  std::string Id, Type;  // Type: a list's
};

std::vector<TChunk> Chunks(const std::string& b, std::size_t from, std::size_t to) {
  std::vector<TChunk> chunks;
  for (std::size_t at = from; at + 8 <= to;) {
    TChunk chunk{at, Number(b, at + 4, 4, true), b.substr(at, 4), ""};
    if (chunk.Id == "RIFF" || chunk.Id == "LIST") chunk.Type = b.substr(at + 8, 4);
    chunks.push_back(chunk);
    at += 8 + chunk.Size + (chunk.Size & 1);
  }
  return chunks;
}

std::vector<TChunk> ChunksOf(const std::string& b, const TChunk& list) { return Chunks(b, list.At + 12, list.At + 8 + list.Size); }

TChunk Find(const std::vector<TChunk>& chunks, const std::string& idOrType) {
  for (const TChunk& chunk : chunks)
    if (chunk.Id == idOrType || chunk.Type == idOrType) return chunk;
  ADD_FAILURE() << "no " << idOrType;
  return {};
}

// An AVI cut before its video frame `keep` (counted from 0) and mended as
// asked: the RIFF's size always, the "movi" list's, the frame counts of the
// video stream's header and of the main header, the index put back whole
// or kept to the chunks before the cut.
struct TAviMend {
  bool MoviSize = true, StreamCount = false, HeaderCount = false, WholeIndex = false, IndexToCut = false;
};

std::string AviCut(const std::string& avi, std::size_t keep, TAviMend mend) {
  const TChunk riff = Chunks(avi, 0, avi.size()).front();
  const std::vector<TChunk> top = ChunksOf(avi, riff);
  const TChunk hdrl = Find(top, "hdrl"), movi = Find(top, "movi"), idx1 = Find(top, "idx1");
  std::size_t cut = 0, frames = 0;
  for (const TChunk& chunk : ChunksOf(avi, movi))
    if (chunk.Id == "00dc" && frames++ == keep) cut = chunk.At;
  EXPECT_GT(cut, 0u);
  std::string b = avi.substr(0, cut);
  if (mend.MoviSize) SetNumber(b, movi.At + 4, 4, true, cut - movi.At - 8);
  const std::vector<TChunk> headers = ChunksOf(avi, hdrl);
  if (mend.HeaderCount) SetNumber(b, Find(headers, "avih").At + 8 + 16, 4, true, keep);
  if (mend.StreamCount) SetNumber(b, Find(ChunksOf(avi, Find(headers, "strl")), "strh").At + 8 + 32, 4, true, keep);
  std::string index = avi.substr(idx1.At + 8, idx1.Size);
  if (mend.IndexToCut) {
    std::string kept;
    for (std::size_t at = 0; at + 16 <= index.size(); at += 16)
      if (movi.At + 8 + Number(index, at + 8, 4, true) < cut) kept += index.substr(at, 16);
    index = kept;
  }
  if (mend.WholeIndex || mend.IndexToCut) {
    b += "idx1" + std::string(4, '\0') + index;
    SetNumber(b, b.size() - index.size() - 4, 4, true, index.size());
  }
  SetNumber(b, 4, 4, true, b.size() - 8);
  return b;
}

// --- EBML ---

struct TElement {
  std::uint64_t Id = 0;
  std::size_t At = 0, SizeAt = 0, SizeWidth = 0, Data = 0, Size = 0;
};

std::size_t WidthOf(unsigned char first) {
  std::size_t width = 1;
  while (width < 8 && !(first & (0x80 >> (width - 1)))) ++width;
  return width;
}

std::vector<TElement> Elements(const std::string& b, std::size_t from, std::size_t to) {
  std::vector<TElement> elements;
  for (std::size_t at = from; at < to;) {
    TElement e;
    e.At = at;
    const std::size_t idWidth = WidthOf(static_cast<unsigned char>(b[at]));
    e.Id = Number(b, at, idWidth, false);
    e.SizeAt = at + idWidth;
    e.SizeWidth = WidthOf(static_cast<unsigned char>(b[e.SizeAt]));
    e.Size = Number(b, e.SizeAt, e.SizeWidth, false) & ((std::uint64_t(1) << (7 * e.SizeWidth)) - 1);
    e.Data = e.SizeAt + e.SizeWidth;
    elements.push_back(e);
    at = e.Data + e.Size;
  }
  return elements;
}

std::vector<TElement> ElementsOf(const std::string& b, const TElement& e) { return Elements(b, e.Data, e.Data + e.Size); }

TElement Find(const std::vector<TElement>& elements, std::uint64_t id, std::size_t nth = 0) {
  for (const TElement& e : elements)
    if (e.Id == id && nth-- == 0) return e;
  ADD_FAILURE() << "no element " << std::hex << id;
  return {};
}

void SetSize(std::string& b, const TElement& e, std::size_t size) {
  SetNumber(b, e.SizeAt, e.SizeWidth, false, size | (std::uint64_t(1) << (7 * e.SizeWidth)));
}

constexpr std::uint64_t kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeek = 0x4DBB, kSeekId = 0x53AB,
                        kSeekPosition = 0x53AC, kTracks = 0x1654AE6B, kCluster = 0x1F43B675, kCues = 0x1C53BB6B,
                        kCuePoint = 0xBB, kCueTrackPositions = 0xB7, kCueClusterPosition = 0xF1,
                        kCueRelativePosition = 0xF0;

// The parts of a Matroska file a forger mends.
struct TMatroska {
  std::string Bytes;
  TElement Segment, Cues, Tracks, CuesSeekPosition, FirstCueCluster, FirstCueRelative;
  std::vector<TElement> Clusters;
  explicit TMatroska(std::string bytes) : Bytes(std::move(bytes)) {
    Segment = Find(Elements(Bytes, 0, Bytes.size()), kSegment);
    const std::vector<TElement> top = ElementsOf(Bytes, Segment);
    for (const TElement& e : top)
      if (e.Id == kCluster) Clusters.push_back(e);
    Cues = Find(top, kCues);
    Tracks = Find(top, kTracks);
    for (const TElement& seek : ElementsOf(Bytes, Find(top, kSeekHead))) {
      if (seek.Id != kSeek) continue;
      const std::vector<TElement> parts = ElementsOf(Bytes, seek);
      if (Number(Bytes, Find(parts, kSeekId).Data, Find(parts, kSeekId).Size, false) == kCues)
        CuesSeekPosition = Find(parts, kSeekPosition);
    }
    const std::vector<TElement> track = ElementsOf(Bytes, Find(ElementsOf(Bytes, Find(ElementsOf(Bytes, Cues), kCuePoint)),
                                                               kCueTrackPositions));
    FirstCueCluster = Find(track, kCueClusterPosition);
    FirstCueRelative = Find(track, kCueRelativePosition);
  }
  // A place as the SeekHead and the Cues count it, from the Segment's data.
  std::size_t Place(std::size_t at) const { return at - Segment.Data; }
  void Set(const TElement& field, std::uint64_t value) { SetNumber(Bytes, field.Data, field.Size, false, value); }
  // Everything from at on dropped (then what follows put after it), the
  // Segment's size made to fit.
  std::string CutAt(std::size_t at, const std::string& following = "") const {
    std::string b = Bytes.substr(0, at) + following;
    SetSize(b, Segment, b.size() - Segment.Data);
    return b;
  }
  // The start of block n of the Cluster.
  std::size_t BlockAt(const TElement& cluster, std::size_t n) const {
    std::size_t seen = 0;
    for (const TElement& e : ElementsOf(Bytes, cluster))
      if (e.Id == 0xA3 && seen++ == n) return e.At;
    ADD_FAILURE() << "no block " << n;
    return cluster.At;
  }
};

// An EBML size as ffmpeg writes a Segment's, in eight bytes.
std::string EbmlSize8(std::uint64_t size) {
  std::string b(8, '\0');
  SetNumber(b, 0, 8, false, size | (std::uint64_t(1) << 56));
  return b;
}

// A forged answer of nothing but n lists, or n elements of id, each the
// only content of the one before, after the file's own start (an AVI's RIFF
// header, a Matroska file's EBML header and a Segment holding them in a
// SeekHead): a walk into them must end, not exhaust the stack.
std::string NestedLists(std::size_t n) {
  std::string lists;
  for (std::size_t i = 0; i < n; ++i) {
    std::string size(4, '\0');
    SetNumber(size, 0, 4, true, 4 + (n - 1 - i) * 12);
    lists += "LIST" + size + "xxxx";
  }
  std::string size(4, '\0');
  SetNumber(size, 0, 4, true, 4 + lists.size());
  return "RIFF" + size + "AVI " + lists;
}
std::string NestedElements(const std::string& mkv, const std::string& id, std::size_t n) {
  std::string nested;
  for (std::size_t i = 0; i < n; ++i) nested += id + EbmlSize8((n - 1 - i) * (id.size() + 8));
  const std::string seekHead = "\x11\x4D\x9B\x74" + EbmlSize8(nested.size()) + nested;
  const TElement header = Elements(mkv, 0, mkv.size()).front();
  return mkv.substr(0, header.Data + header.Size) + "\x18\x53\x80\x67" + EbmlSize8(seekHead.size()) + seekHead;
}

// A Matroska file cut at a block of its second Cluster, the sizes of the
// Cluster and of the Segment made to fit.
std::string BlockCutWithClusterSize(const std::string& b) {
  const TMatroska m(b);
  std::string cut = m.CutAt(m.BlockAt(m.Clusters[1], 5));
  SetSize(cut, m.Clusters[1], cut.size() - m.Clusters[1].Data);
  return cut;
}

struct TRow {
  std::string Label, Name;
  std::function<std::string()> Whole;
  std::function<std::string(const std::string&)> Forge;  // empty: the whole file is the answer
  std::string Why;        // "" : it replaces the file; else the reason the answer gives
  bool Silent = false;    // ffmpeg decodes the forged answer without a word
};

const std::string kDamaged = "the answer is a damaged video: ";

std::vector<TRow> Rows() {
  const auto avi = [] { return FourSeconds("v.avi", {}); };
  const auto aviWithSound = [] { return FourSeconds("v.avi", {"-f", "lavfi", "-i", "sine=d=4", "-c:a", "pcm_s16le"}); };
  const auto mkv = [] { return FourSeconds("v.mkv", {}); };
  const auto mkvUnsummed = [] { return FourSeconds("v.mkv", {"-write_crc32", "0"}); };
  using M = TMatroska;
  return {
      {"avi", "v.avi", avi, {}, ""},
      {"avi_with_sound", "v.avi", aviWithSound, {}, ""},
      {"avi_riff_size_only", "v.avi", avi, [](const std::string& b) { return AviCut(b, 20, {false}); },
       kDamaged + "its chunk \"LIST\" runs past the end of the list holding it"},
      {"avi_list_sizes", "v.avi", avi, [](const std::string& b) { return AviCut(b, 20, {}); },
       kDamaged + "its video stream counts 40 frames, and its \"movi\" list holds 20", true},
      {"avi_stream_count", "v.avi", avi,
       [](const std::string& b) { return AviCut(b, 20, {.StreamCount = true, .IndexToCut = true}); },
       kDamaged + "its header counts 40 frames, and its \"movi\" list holds 20", true},
      {"avi_counts_no_index", "v.avi", avi,
       [](const std::string& b) { return AviCut(b, 20, {.StreamCount = true, .HeaderCount = true}); },
       kDamaged + "its header announces an index (\"idx1\"), and it has none", true},
      {"avi_counts_whole_index", "v.avi", avi,
       [](const std::string& b) { return AviCut(b, 20, {.StreamCount = true, .HeaderCount = true, .WholeIndex = true}); },
       kDamaged + "entry 21 of its index names a chunk its \"movi\" list does not hold"},
      {"avi_sound_short", "v.avi", aviWithSound,
       [](const std::string& b) {
         return AviCut(b, 20, {.StreamCount = true, .HeaderCount = true, .IndexToCut = true});
       },
       kDamaged + "its sound stream counts 176400 samples, and its \"movi\" list holds "},
      {"avi_lists_nested", "v.avi", avi, [](const std::string&) { return NestedLists(200000); },
       kDamaged + "its lists lie deeper in one another than an AVI's do"},
      {"mkv", "v.mkv", mkv, {}, ""},
      {"mkv_unsummed", "v.mkv", mkvUnsummed, {}, ""},
      {"webm", "v.webm", [] { return MadeBy("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=96x64:r=10:d=4",
                                                       "-c:v", "libvpx", "-deadline", "realtime", "-g", "10", "-y"},
                                            "v.webm"); },
       {}, ""},
      {"mkv_at_a_cluster", "v.mkv", mkvUnsummed, [](const std::string& b) { M m(b); return m.CutAt(m.Clusters[2].At); },
       kDamaged + "its SeekHead places its Cues past the end of its Segment", true},
      {"mkv_at_a_block", "v.mkv", mkvUnsummed,
       [](const std::string& b) { M m(b); return m.CutAt(m.BlockAt(m.Clusters[1], 5)); },
       kDamaged + "one of its elements runs past the end of its Segment"},
      {"mkv_at_a_block_cluster_size", "v.mkv", mkvUnsummed,
       BlockCutWithClusterSize,
       kDamaged + "its SeekHead places its Cues past the end of its Segment", true},
      {"mkv_at_a_block_summed", "v.mkv", mkv,
       BlockCutWithClusterSize,
       kDamaged + "its Cluster at byte "},
      {"mkv_cues_kept", "v.mkv", mkvUnsummed,
       [](const std::string& b) {
         M m(b);
         m.Set(m.CuesSeekPosition, m.Place(m.Clusters[2].At));
         return m.CutAt(m.Clusters[2].At, m.Bytes.substr(m.Cues.At, m.Cues.Data + m.Cues.Size - m.Cues.At));
       },
       kDamaged + "its Cues place a frame where no Cluster begins"},
      {"mkv_seekhead_off", "v.mkv", mkvUnsummed,
       [](const std::string& b) { M m(b); m.Set(m.CuesSeekPosition, m.Place(m.Clusters[1].At)); return m.Bytes; },
       kDamaged + "its SeekHead places its Cues where there is none"},
      {"mkv_cue_off_cluster", "v.mkv", mkvUnsummed,
       [](const std::string& b) { M m(b); m.Set(m.FirstCueCluster, m.Place(m.Tracks.At)); return m.Bytes; },
       kDamaged + "its Cues place a frame where no Cluster begins"},
      {"mkv_cue_past_end", "v.mkv", mkvUnsummed,
       [](const std::string& b) { M m(b); m.Set(m.FirstCueCluster, m.Segment.Size + 100); return m.Bytes; },
       kDamaged + "its Cues place a frame past the end of its Segment"},
      {"mkv_block_past_cluster", "v.mkv", mkvUnsummed,
       [](const std::string& b) {
         M m(b);
         // The Cluster's last frame, grown past its end by as much as its
         // size field can say: the encoder's frame sizes follow the cores it
         // runs on, and a number too large for the field would spill into
         // the mark of its width.
         TElement block;
         for (const TElement& e : ElementsOf(m.Bytes, m.Clusters[1]))
           if (e.Id == 0xA3) block = e;
         const std::size_t most = (std::size_t{1} << (7 * block.SizeWidth)) - 2;
         EXPECT_LT(block.Size, most);
         SetSize(m.Bytes, block, std::min(block.Size + 1000, most));
         return m.Bytes;
       },
       kDamaged + "one of its elements runs past the end of its Cluster"},
      {"mkv_seeks_nested", "v.mkv", mkvUnsummed,
       [](const std::string& b) { return NestedElements(b, "\x4D\xBB", 200000); },
       "the answer cannot be checked as a video: ffprobe cannot open it"},
      {"mkv_cue_off_block", "v.mkv", mkvUnsummed,
       [](const std::string& b) {
         M m(b);
         m.Set(m.FirstCueRelative, Number(m.Bytes, m.FirstCueRelative.Data, m.FirstCueRelative.Size, false) + 1);
         return m.Bytes;
       },
       kDamaged + "its Cues place a frame where its Cluster holds none"},
  };
}

class ViewerWholeContainer : public ::testing::TestWithParam<std::size_t> {};

}  // namespace

// Each row's answer replaces the whole video it was made from, or is refused
// for the reason given, before any media tool looks at it; a whole one's
// check stops when cancelled.
TEST_P(ViewerWholeContainer, AnswerCutAtAFrameWithItsSizesMadeToFit) {
  TestApplication();
  const TRow row = Rows()[GetParam()];
  const std::string whole = row.Whole();
  const std::string answer = row.Forge ? row.Forge(whole) : whole;
  TTempDir dir;
  WriteBytes(dir / row.Name, whole);
  const std::string why = WhyNotReplacementOf(dir / row.Name, whole, answer);
  if (row.Why.empty()) {
    EXPECT_EQ(why, "");
    // The walk takes milliseconds even at the service's limit; a Cancel
    // meets the check in the media tools after it.
    EXPECT_THROW(WhyNotReplacementOf(dir / row.Name, whole, answer, [] { return true; }), ECheckCancelled);
  } else {
    EXPECT_TRUE(tarvon::StartsWith(why, row.Why)) << why;
  }
  if (row.Silent) {
    WriteBytes(dir / ("forged" + tarvon::ExtractFileExt(row.Name)), answer);
    EXPECT_TRUE(FfmpegDecodesSilently(dir / ("forged" + tarvon::ExtractFileExt(row.Name))));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ViewerWholeContainer, ::testing::Range<std::size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return Rows()[info.param].Label; });
