// A TIFF proven whole: every page of its chain, every entry's values and
// every strip or tile its pages declare lie within the file, and the chain
// ends in a zero. A multi-page TIFF cut short, its later pages past the end,
// is otherwise left to the readers, which may go round its pages for ever.
#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"
#include "base/Strings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <tiffio.h>

namespace tarvon::viewer::whole {

using namespace bytes;

namespace {

// The largest strip or tile decoded, and the largest block libtiff takes.
constexpr tmsize_t kMaxPartBytes = tmsize_t(256) << 20;

constexpr unsigned kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325;

// The bytes of one value of a TIFF type; 0 for a type not known here.
std::uint64_t TypeSize(unsigned type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

class TTiffReader {
public:
  TTiffReader(std::string_view b, bool little, bool big) : FBytes(b), FLittle(little), FBig(big) {}
  std::uint64_t U16(std::uint64_t at) const {
    const auto here = static_cast<std::size_t>(at);
    return FLittle ? Little16(FBytes, here) : Big16(FBytes, here);
  }
  std::uint64_t U32(std::uint64_t at) const {
    const auto here = static_cast<std::size_t>(at);
    return FLittle ? Little32(FBytes, here) : Big32(FBytes, here);
  }
  std::uint64_t U64(std::uint64_t at) const {
    const auto here = static_cast<std::size_t>(at);
    return FLittle ? Little64(FBytes, here) : Big64(FBytes, here);
  }
  // An offset or count field: four bytes, eight in a BigTIFF.
  std::uint64_t Field(std::uint64_t at) const { return FBig ? U64(at) : U32(at); }
  // Values of an offset or count entry (SHORT, LONG or LONG8), within the file.
  std::vector<std::uint64_t> Values(std::uint64_t at, unsigned type, std::uint64_t count) const {
    std::vector<std::uint64_t> values;
    const std::uint64_t size = TypeSize(type);
    for (std::uint64_t i = 0; i < count; ++i)
      values.push_back(size == 2 ? U16(at + 2 * i) : size == 8 ? U64(at + 8 * i) : U32(at + 4 * i));
    return values;
  }

private:
  std::string_view FBytes;
  bool FLittle, FBig;
};

}  // namespace

std::string WhyTiffNotWhole(std::string_view b) {
  if (b.size() < 8 || !(b.substr(0, 2) == "II" || b.substr(0, 2) == "MM")) return "it does not start as a TIFF picture";
  const bool little = b[0] == 'I';
  const TTiffReader probe(b, little, false);
  const std::uint64_t version = probe.U16(2);
  if (version != 42 && version != 43) return "it does not start as a TIFF picture";
  const bool big = version == 43;
  if (big && (b.size() < 16 || probe.U16(4) != 8)) return "it does not start as a TIFF picture";
  const TTiffReader r(b, little, big);
  const std::uint64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, field = big ? 8 : 4;
  std::uint64_t next = big ? r.U64(8) : r.U32(4);
  std::set<std::uint64_t> seen;
  while (next != 0) {
    if (!seen.insert(next).second || seen.size() > 65536) return "its chain of pages is garbled";
    const std::string page = "its page " + std::to_string(seen.size());
    if (!Within(b, next, countSize)) return page + " lies past its end";
    const std::uint64_t count = big ? r.U64(next) : r.U16(next);
    const std::uint64_t entries = next + countSize;
    if (count > b.size() / entrySize || !Within(b, entries, count * entrySize + field)) return page + " is cut short";
    std::vector<std::uint64_t> offsets, lengths;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = entries + i * entrySize;
      const unsigned tag = static_cast<unsigned>(r.U16(entry)), type = static_cast<unsigned>(r.U16(entry + 2));
      const std::uint64_t values = big ? r.U64(entry + 4) : r.U32(entry + 4), size = TypeSize(type);
      if (size == 0) continue;  // a type the readers pass over too
      if (values > b.size() / size) return "an entry of " + page + " runs past its end";
      const std::uint64_t total = values * size;
      const std::uint64_t at = total <= field ? entry + (big ? 12 : 8) : r.Field(entry + (big ? 12 : 8));
      if (!Within(b, at, total)) return "an entry of " + page + " runs past its end";
      const bool place = tag == kStripOffsets || tag == kTileOffsets || tag == kStripByteCounts || tag == kTileByteCounts;
      if (place && type != 3 && type != 4 && type != 16) return "an entry of " + page + " is garbled";
      if (tag == kStripOffsets || tag == kTileOffsets) offsets = r.Values(at, type, values);
      if (tag == kStripByteCounts || tag == kTileByteCounts) lengths = r.Values(at, type, values);
    }
    if (offsets.empty()) return page + " holds no pixels";
    if (lengths.size() != offsets.size()) return "the pixels of " + page + " declare no length";
    for (std::size_t i = 0; i < offsets.size(); ++i)
      if (!Within(b, offsets[i], lengths[i])) return "the pixels of " + page + " run past its end";
    next = r.Field(entries + count * entrySize);
  }
  if (seen.empty()) return "it holds no picture";
  return "";
}

namespace {

// libtiff reading from bytes in memory, which it maps as they are.
struct TMemoryTiff {
  std::string_view Bytes;
  toff_t At = 0;
  // The first error, and the first warning while pixels are decoded (a
  // warning before is about tags the reader passes over); where it came.
  std::string Fault;
  bool Decoding = false;
  std::string Page;
};

tsize_t ReadMemory(thandle_t handle, tdata_t data, tsize_t size) {
  auto* tiff = static_cast<TMemoryTiff*>(handle);
  const toff_t left = tiff->At < tiff->Bytes.size() ? tiff->Bytes.size() - tiff->At : 0;
  const toff_t count = std::min<toff_t>(static_cast<toff_t>(size), left);
  std::memcpy(data, tiff->Bytes.data() + tiff->At, static_cast<std::size_t>(count));
  tiff->At += count;
  return static_cast<tsize_t>(count);
}
tsize_t WriteNothing(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* tiff = static_cast<TMemoryTiff*>(handle);
  const toff_t base = whence == SEEK_CUR ? tiff->At : whence == SEEK_END ? tiff->Bytes.size() : 0;
  tiff->At = base + offset;
  return tiff->At;
}
int CloseNothing(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<TMemoryTiff*>(handle)->Bytes.size(); }
int MapMemory(thandle_t handle, tdata_t* base, toff_t* size) {
  auto* tiff = static_cast<TMemoryTiff*>(handle);
  *base = const_cast<char*>(tiff->Bytes.data());
  *size = tiff->Bytes.size();
  return 1;
}
void UnmapNothing(thandle_t, tdata_t, toff_t) {}

int NoteFault(TIFF*, void* user, const char* module, const char* format, va_list arguments, bool warning) {
  auto* tiff = static_cast<TMemoryTiff*>(user);
  if (tiff->Fault.empty() && (!warning || tiff->Decoding)) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    tiff->Fault = std::string(module ? module : "libtiff") + ": " + text;
    if (!tiff->Page.empty()) tiff->Fault += " (" + tiff->Page + ")";
  }
  return 1;
}
int NoteError(TIFF* t, void* user, const char* module, const char* format, va_list arguments) {
  return NoteFault(t, user, module, format, arguments, false);
}
int NoteWarning(TIFF* t, void* user, const char* module, const char* format, va_list arguments) {
  return NoteFault(t, user, module, format, arguments, true);
}

// Every strip or tile of the directory tif is on decoded; false at the
// first that fails. Throws ECheckCancelled between them.
bool DecodeDirectory(TIFF* tif, TMemoryTiff& memory, const TCheckCancelled& cancelled) {
  const bool tiled = TIFFIsTiled(tif);
  const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const std::uint32_t parts = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (size <= 0 || size > kMaxPartBytes) {
    if (memory.Fault.empty()) memory.Fault = "its strips are garbled (" + memory.Page + ")";
    return false;
  }
  std::vector<char> buffer(static_cast<std::size_t>(size));
  std::uint32_t height = 0, rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  const std::uint32_t stripsPerPlane = rowsPerStrip ? (height + rowsPerStrip - 1) / rowsPerStrip : 1;
  memory.Decoding = true;
  for (std::uint32_t i = 0; i < parts && memory.Fault.empty(); ++i) {
    if (cancelled && cancelled()) throw ECheckCancelled();
    const tmsize_t read = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                                : TIFFReadEncodedStrip(tif, i, buffer.data(), size);
    // Uncompressed pixels are read as they stand: a strip or tile whose
    // count says less than its rows need comes back short, without a word.
    const std::uint32_t first = stripsPerPlane ? i % stripsPerPlane * rowsPerStrip : 0;
    const tmsize_t needed = tiled ? size : TIFFVStripSize(tif, std::min(rowsPerStrip, height - std::min(first, height)));
    if ((read < 0 || read < needed) && memory.Fault.empty())
      memory.Fault = "a strip holds less than its rows (" + memory.Page + ")";
  }
  memory.Decoding = false;
  return memory.Fault.empty();
}

}  // namespace

std::string WhyTiffDoesNotDecode(std::string_view b, const TCheckCancelled& cancelled) {
  TMemoryTiff memory;
  memory.Bytes = b;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxPartBytes);
  TIFFOpenOptionsSetErrorHandlerExtR(options, NoteError, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, NoteWarning, &memory);
  TIFF* tif = TIFFClientOpenExt("answer", "rMc", &memory, ReadMemory, WriteNothing, SeekMemory, CloseNothing,
                                MemorySize, MapMemory, UnmapNothing, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return "its decoder reports \"" + TruncateUtf8(memory.Fault, 200) + "\"";
  const std::unique_ptr<TIFF, void (*)(TIFF*)> close(tif, TIFFClose);
  const tdir_t pages = TIFFNumberOfDirectories(tif);
  for (tdir_t page = 0; page < pages && memory.Fault.empty(); ++page) {
    memory.Page = "page " + std::to_string(page + 1);
    if (!TIFFSetDirectory(tif, page) || !DecodeDirectory(tif, memory, cancelled)) break;
    // Pictures a page keeps below it (a camera's full-size picture).
    std::uint16_t count = 0;
    std::uint64_t* places = nullptr;
    std::vector<std::uint64_t> below;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &places) && places) below.assign(places, places + count);
    for (std::size_t i = 0; i < below.size() && memory.Fault.empty(); ++i) {
      memory.Page = "picture " + std::to_string(i + 1) + " below page " + std::to_string(page + 1);
      if (!TIFFSetSubDirectory(tif, below[i]) || !DecodeDirectory(tif, memory, cancelled)) break;
    }
  }
  if (memory.Fault.empty()) return "";
  return "its decoder reports \"" + TruncateUtf8(memory.Fault, 200) + "\"";
}

}  // namespace tarvon::viewer::whole
