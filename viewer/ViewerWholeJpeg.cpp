// A JPEG proven whole: its segments walked to its end marker, its scans
// counted against its frame, and its coded data decoded by libjpeg to the
// last row with no warning; then what follows the end marker, as cameras
// keep it (more pictures, a video). The readers show a JPEG cut short with
// its end marker put back, and a progressive one that holds only its first
// scans, without failing.
#include "ViewerBytes.h"
#include "ViewerWholeFormats.h"
#include "base/Strings.h"

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace tarvon::viewer::whole {

using namespace bytes;

namespace {

bool IsFrameMarker(unsigned char m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool IsProgressiveFrame(unsigned char m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }

// Coded data runs to the next marker: 0xFF followed by neither a stuffed
// zero nor a restart marker. at is left on that 0xFF; false when the bytes
// end first.
bool SkipCodedData(std::string_view b, std::size_t& at) {
  while (at < b.size()) {
    const void* found = std::memchr(b.data() + at, 0xFF, b.size() - at);
    if (!found) return false;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - b.data());
    if (at + 1 >= b.size()) return false;
    const unsigned char next = Byte(b, at + 1);
    if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) return true;
    at += 2;
  }
  return false;
}

// What the scans of a frame have brought in: for every component and
// coefficient the last bit scanned so far (the successive approximation's
// low bit, 0 when complete), -1 while no scan has.
struct TScanCoverage {
  std::vector<int> Ids;
  std::vector<std::array<int, 64>> LowBit;

  int Index(int id) const {
    for (std::size_t i = 0; i < Ids.size(); ++i)
      if (Ids[i] == id) return static_cast<int>(i);
    return -1;
  }
  // False when the scan refines what no earlier scan began, or repeats one.
  bool Add(int component, int first, int last, int high, int low) {
    for (int k = first; k <= last; ++k) {
      int& bit = LowBit[static_cast<std::size_t>(component)][static_cast<std::size_t>(k)];
      if (high == 0 ? bit != -1 : bit != high) return false;
      bit = low;
    }
    return true;
  }
  bool Complete() const {
    for (const auto& component : LowBit)
      for (int bit : component)
        if (bit != 0) return false;
    return true;
  }
};

bool IsArithmeticFrame(unsigned char m) { return (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF); }

// One JPEG picture from the start of b walked to its end marker; end is left
// just past it. Empty when whole; arithmetic set when its data is coded
// arithmetically.
std::string WalkJpeg(std::string_view b, std::size_t& end, bool& arithmetic) {
  if (b.size() < 4 || Byte(b, 0) != 0xFF || Byte(b, 1) != 0xD8) return "it does not start as a JPEG picture";
  TScanCoverage coverage;
  bool frame = false, progressive = false;
  int scans = 0;
  std::size_t at = 2;
  for (;;) {
    if (at >= b.size()) return "it does not end in its end marker";
    if (Byte(b, at) != 0xFF) return "its segments are garbled";
    while (at < b.size() && Byte(b, at) == 0xFF) ++at;
    if (at >= b.size()) return "it does not end in its end marker";
    const unsigned char marker = Byte(b, at++);
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a segment
    if (marker == 0x00 || marker == 0xD8) return "its segments are garbled";
    if (at + 2 > b.size()) return kCut;
    const std::size_t length = Big16(b, at);
    if (length < 2) return "its segments are garbled";
    if (!Within(b, at, length)) return kCut;
    const std::string_view segment = b.substr(at + 2, length - 2);
    at += length;
    if (IsFrameMarker(marker)) {
      if (frame) return "it holds more than one frame";
      if (segment.size() < 6) return "its frame header is garbled";
      const std::size_t count = Byte(segment, 5);
      if (count == 0 || segment.size() < 6 + 3 * count) return "its frame header is garbled";
      frame = true;
      progressive = IsProgressiveFrame(marker);
      arithmetic = IsArithmeticFrame(marker);
      for (std::size_t i = 0; i < count; ++i) coverage.Ids.push_back(Byte(segment, 6 + 3 * i));
      std::array<int, 64> none;
      none.fill(-1);
      coverage.LowBit.assign(count, none);
    } else if (marker == 0xDA) {
      if (!frame) return "it has a scan before its frame";
      if (segment.empty()) return "a scan header is garbled";
      const std::size_t count = Byte(segment, 0);
      if (count == 0 || segment.size() < 1 + 2 * count + 3) return "a scan header is garbled";
      const int first = Byte(segment, 1 + 2 * count), last = Byte(segment, 2 + 2 * count);
      const int high = Byte(segment, 3 + 2 * count) >> 4, low = Byte(segment, 3 + 2 * count) & 15;
      for (std::size_t i = 0; i < count; ++i) {
        const int component = coverage.Index(Byte(segment, 1 + 2 * i));
        if (component < 0) return "a scan names a component its frame does not have";
        // A sequential scan carries its components whole.
        const bool added = progressive ? first <= last && last < 64 && coverage.Add(component, first, last, high, low)
                                       : coverage.Add(component, 0, 63, 0, 0);
        if (!added) return "its scans are out of order";
      }
      ++scans;
      if (!SkipCodedData(b, at)) return "it ends inside its coded data";
    }
  }
  end = at;
  if (!frame || scans == 0) return "it holds no picture";
  if (!coverage.Complete())
    return progressive ? "its scans stop before the picture is complete" : "its scans leave a colour component out";
  return "";
}

// Where the pictures of b lie: the first, and every whole JPEG that follows
// its end marker (a camera's second picture or preview, which a
// multi-picture JPEG keeps there). Why is empty when every byte is
// accounted for: by those pictures, by a video after the last (a moving
// picture's), by zero padding.
struct TJpegChain {
  std::vector<std::string_view> Pictures;
  std::string Why;
};

TJpegChain WalkJpegChain(std::string_view b) {
  TJpegChain chain;
  for (std::string_view rest = b;;) {
    std::size_t end = 0;
    bool arithmetic = false;
    if (std::string why = WalkJpeg(rest, end, arithmetic); !why.empty()) {
      chain.Why = chain.Pictures.empty() ? why : "a picture after its end marker: " + why;
      return chain;
    }
    // An arithmetic coder leaves out the zeros its data ends in, and its
    // decoder supplies zeros for whatever is missing: data cut short
    // decodes without a word.
    if (arithmetic) {
      chain.Why = std::string("its data is coded arithmetically, ") + kCannotProve;
      return chain;
    }
    chain.Pictures.push_back(rest.substr(0, end));
    rest = rest.substr(end);
    // A phone's moving picture keeps its video there, whole by its boxes.
    if (StartsAt(rest, 4, "ftyp")) {
      bool noLength = false;
      const std::string why = WhyVideoContainerNotWhole(rest, &noLength);
      if (!why.empty())
        chain.Why = noLength ? "the video after its end marker declares no length, " + std::string(kCannotProve)
                             : "the video after its end marker is damaged: " + why;
      return chain;
    }
    if (!StartsAt(rest, 0, "\xFF\xD8")) {
      chain.Why = WhyBytesAfter(rest, "its end marker");
      return chain;
    }
  }
}

}  // namespace

std::string WhyJpegNotWhole(std::string_view b) { return WalkJpegChain(b).Why; }

namespace {

// libjpeg's error manager: its first message, and a jump back out at the
// first warning or error (libjpeg fills what is missing and goes on after a
// warning, which is exactly the damage looked for).
struct TJpegFault {
  jpeg_error_mgr Manager;
  std::jmp_buf Back;
  char First[JMSG_LENGTH_MAX];
};

[[noreturn]] void StopAtFault(j_common_ptr info) {
  auto* fault = reinterpret_cast<TJpegFault*>(info->err);
  if (fault->First[0] == 0) info->err->format_message(info, fault->First);
  std::longjmp(fault->Back, 1);
}

void StopAtWarning(j_common_ptr info, int level) {
  if (level < 0) StopAtFault(info);
}

// Decodes to the last row; true when cancelled first. Only plain data lives
// in this frame, which a fault leaves by longjmp.
bool DecodeAllRows(jpeg_decompress_struct& info, std::string_view b, const TCheckCancelled& cancelled) {
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(b.data()), static_cast<unsigned long>(b.size()));
  jpeg_read_header(&info, TRUE);
  // Every bit of the coded data is still read at an eighth of the size: the
  // faults looked for are in the coded data, not in the pixels made of it.
  info.scale_num = 1;
  info.scale_denom = 8;
  info.dct_method = JDCT_IFAST;
  info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&info);
  JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.output_width * static_cast<unsigned>(info.output_components), 1);
  while (info.output_scanline < info.output_height) {
    if (info.output_scanline % 64 == 0 && cancelled && cancelled()) return true;
    jpeg_read_scanlines(&info, row, 1);
  }
  jpeg_finish_decompress(&info);
  return false;
}

// libjpeg's first warning or error decoding one picture; empty for none.
std::string PictureDecodeFault(std::string_view b, const TCheckCancelled& cancelled) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  TJpegFault fault;
  fault.First[0] = 0;
  info.err = jpeg_std_error(&fault.Manager);
  fault.Manager.error_exit = StopAtFault;
  fault.Manager.emit_message = StopAtWarning;
  bool stopped = false;
  if (setjmp(fault.Back) == 0) stopped = DecodeAllRows(info, b, cancelled);
  jpeg_destroy_decompress(&info);
  if (stopped) throw ECheckCancelled();
  return fault.First;
}

}  // namespace

std::string WhyJpegDoesNotDecode(std::string_view b, const TCheckCancelled& cancelled) {
  bool first = true;
  for (std::string_view picture : WalkJpegChain(b).Pictures) {
    if (std::string fault = PictureDecodeFault(picture, cancelled); !fault.empty())
      return (first ? "" : "a picture after its end marker: ") + std::string("its decoder reports \"") +
             TruncateUtf8(fault, 200) + "\"";
    first = false;
  }
  return "";
}

}  // namespace tarvon::viewer::whole
