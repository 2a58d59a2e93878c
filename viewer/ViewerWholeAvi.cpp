// An AVI file proven whole: its chunks lie within the lists that hold them,
// down to the frames of its "movi" list, which holds every frame its main
// header and its streams' headers count; the index its header announces is
// there, and every entry of it names a chunk of the "movi" list. An answer
// cut at a frame with its RIFF and list sizes made to fit is otherwise whole
// chunk by chunk, and ffmpeg plays what is left of it without a word.
#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvon::viewer::whole {

using namespace bytes;

namespace {

// The main header's flag that an "idx1" index follows the "movi" list.
constexpr std::uint32_t kHasIndex = 0x10;

struct TAviStream {
  std::string_view Type;  // "vids", "auds", ...
  std::uint64_t Length = 0, SampleSize = 0;
  std::uint64_t Chunks = 0, Bytes = 0, FirstMoviChunks = 0;
};

// A chunk of a "movi" list: where its header is, its name ("00dc", or the
// type of a list: "rec "), the size it declares.
struct TMoviChunk {
  std::uint64_t At = 0;
  std::string_view Id;
  std::uint64_t Size = 0;
};

struct TAvi {
  bool MainHeader = false;
  std::uint32_t Flags = 0;
  std::uint64_t TotalFrames = 0;
  std::vector<TAviStream> Streams;
  int MoviLists = 0;
  std::uint64_t FirstMovi = 0;  // where the first "movi" list's type is: the base of the index's places
  std::vector<TMoviChunk> FirstMoviChunks;
  bool Index = false;
  std::uint64_t IndexAt = 0, IndexSize = 0;
};

// The stream number a frame's name gives ("01wb": 1), or -1.
int StreamOf(std::string_view id) {
  if (id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9') return -1;
  return (id[0] - '0') * 10 + (id[1] - '0');
}

// How deep lists may lie in one another: an AVI's lie three deep (the RIFF,
// "movi", "rec "); a forged file of nothing but lists must not exhaust the
// stack.
constexpr int kMaxListDepth = 8;

// Walks the chunks from from to to, those of the list of type list (""
// for the file itself, depth 0), into avi; why not whole when a chunk runs
// past them.
std::string Walk(std::string_view b, std::uint64_t from, std::uint64_t to, std::string_view list, int depth,
                 bool inMovi, TAvi& avi) {
  for (std::uint64_t at = from; at < to;) {
    if (to - at < 8) return "it ends inside the header of a chunk";
    const std::size_t here = static_cast<std::size_t>(at);
    const std::string_view id = b.substr(here, 4);
    const std::uint64_t size = Little32(b, here + 4), end = at + 8 + size;
    if (end > to) return "its chunk " + TypeText(b, here) + " runs past the end of " + (list.empty() ? "the file" : "the list holding it");
    if ((id == "RIFF" || id == "LIST") && size >= 4) {
      if (depth == kMaxListDepth) return "its lists lie deeper in one another than an AVI's do";
      const std::string_view type = b.substr(here + 8, 4);
      if (inMovi && avi.MoviLists == 1) avi.FirstMoviChunks.push_back({at, type, size});
      if (type == "movi" && !inMovi && ++avi.MoviLists == 1) avi.FirstMovi = at + 8;
      if (std::string why = Walk(b, at + 12, end, type, depth + 1, inMovi || type == "movi", avi); !why.empty())
        return why;
    } else if (inMovi) {
      if (avi.MoviLists == 1) avi.FirstMoviChunks.push_back({at, id, size});
      const int stream = StreamOf(id);
      if (stream >= 0 && static_cast<std::size_t>(stream) < avi.Streams.size()) {
        TAviStream& s = avi.Streams[static_cast<std::size_t>(stream)];
        ++s.Chunks;
        s.Bytes += size;
        if (avi.MoviLists == 1) ++s.FirstMoviChunks;
      }
    } else if (id == "avih" && list == "hdrl" && size >= 20) {
      avi.MainHeader = true;
      avi.Flags = Little32(b, here + 8 + 12);
      avi.TotalFrames = Little32(b, here + 8 + 16);
    } else if (id == "strh" && list == "strl" && size >= 48) {
      avi.Streams.push_back({b.substr(here + 8, 4), Little32(b, here + 8 + 32), Little32(b, here + 8 + 44)});
    } else if (id == "idx1" && list == "AVI " && !avi.Index) {
      avi.Index = true;
      avi.IndexAt = at + 8;
      avi.IndexSize = size;
    }
    // The pad byte of a last chunk of odd size may be missing.
    at = std::min(to, end + (size & 1));
  }
  return "";
}

// Why the entries of the index do not all name chunks of the first "movi"
// list, by the name and size the chunk there has. Their places count from
// the list's type, or, as some writers have it, from the file's start.
std::string WhyIndexNotInMovi(std::string_view b, const TAvi& avi) {
  const std::vector<TMoviChunk>& chunks = avi.FirstMoviChunks;
  const auto chunkAt = [&](std::uint64_t at) -> const TMoviChunk* {
    const auto found = std::lower_bound(chunks.begin(), chunks.end(), at,
                                        [](const TMoviChunk& chunk, std::uint64_t place) { return chunk.At < place; });
    return found != chunks.end() && found->At == at ? &*found : nullptr;
  };
  const std::uint64_t entries = avi.IndexSize / 16;
  std::uint64_t base = avi.FirstMovi;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t entry = static_cast<std::size_t>(avi.IndexAt + 16 * i);
    const std::string_view id = b.substr(entry, 4);
    const std::uint64_t offset = Little32(b, entry + 8), size = Little32(b, entry + 12);
    if (i == 0 && !chunkAt(base + offset) && chunkAt(offset)) base = 0;
    const TMoviChunk* chunk = chunkAt(base + offset);
    if (!chunk || chunk->Id != id || (id != "rec " && chunk->Size != size))
      return "entry " + std::to_string(i + 1) + " of its index names a chunk its \"movi\" list does not hold";
  }
  return "";
}

}  // namespace

std::string WhyAviNotWhole(std::string_view b) {
  TAvi avi;
  if (std::string why = Walk(b, 0, b.size(), "", 0, false, avi); !why.empty()) return why;
  if (!avi.MainHeader) return "it has no main header";
  if (avi.MoviLists == 0) return "it has no \"movi\" list";
  for (std::size_t i = 0; i < avi.Streams.size(); ++i) {
    const TAviStream& s = avi.Streams[i];
    const std::string stream = s.Type == "vids"   ? std::string("its video stream")
                               : s.Type == "auds" ? std::string("its sound stream")
                                                  : "its stream " + std::to_string(i);
    if (s.SampleSize == 0 && s.Chunks < s.Length)
      return stream + " counts " + std::to_string(s.Length) + " frames, and its \"movi\" list holds " +
             std::to_string(s.Chunks);
    if (s.SampleSize > 0 && s.Bytes / s.SampleSize < s.Length)
      return stream + " counts " + std::to_string(s.Length) + " samples, and its \"movi\" list holds " +
             std::to_string(s.Bytes / s.SampleSize);
  }
  // The main header counts the frames of the first RIFF, an OpenDML file's
  // later ones aside.
  for (const TAviStream& s : avi.Streams) {
    if (s.Type != "vids") continue;
    if (s.FirstMoviChunks < avi.TotalFrames)
      return "its header counts " + std::to_string(avi.TotalFrames) + " frames, and its \"movi\" list holds " +
             std::to_string(s.FirstMoviChunks);
    break;
  }
  if ((avi.Flags & kHasIndex) && !avi.Index) return "its header announces an index (\"idx1\"), and it has none";
  return avi.Index ? WhyIndexNotInMovi(b, avi) : "";
}

}  // namespace tarvon::viewer::whole
