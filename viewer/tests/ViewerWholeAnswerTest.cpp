// Every kind of file an AI rewrite may replace is proven whole before the
// answer takes its place: answers made by the real tools for each extension
// the rewrite accepts, cut at many places (among them places where ffmpeg
// decodes a cut video without a word), and answers whole in their frame but
// short inside, all under logging rules that quieten Qt, as a person's may.
#include "ViewerAIRewrite.h"
#include "ViewerMode.h"
#include "ViewerReplacementKind.h"
#include "ViewerTestSupport.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/testsupport/QtTestApplication.h"

#include <QLoggingCategory>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <zlib.h>

using namespace tarvon::viewer;
using tarvon::test::ReadTextFile;
using tarvon::test::TTempDir;
using tarvon::viewer::test::FfmpegDecodesSilently;
using tarvon::viewer::test::MadeBy;
using tarvon::viewer::test::PdfBytes;
using tarvon::viewer::test::WriteBytes;

namespace {

// The person's logging rules quieten Qt's own categories, the picture
// readers' warnings among them; set before the application object reads them.
const bool kQuietQt = ::setenv("QT_LOGGING_RULES", "qt.*=false", 1) == 0;

// ImageMagick's fractal noise, which coders cannot squeeze away, frames
// pictures of it of size, with options, written as name.
std::string Noise(int frames, std::vector<std::string> options, const std::string& name,
                  const std::string& size = "96x64") {
  std::vector<std::string> arguments = {"-seed", "7", "-size", size};
  for (int i = 0; i < frames; ++i) arguments.push_back(i == 0 ? "plasma:fractal" : "plasma:red-blue");
  arguments.insert(arguments.end(), options.begin(), options.end());
  return MadeBy("convert", arguments, name);
}

// Two seconds of ffmpeg's test picture, 96 x 64, with the codec options given.
std::string Video(const std::string& name, std::vector<std::string> codec) {
  std::vector<std::string> arguments = {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=96x64:r=10:d=2"};
  arguments.insert(arguments.end(), codec.begin(), codec.end());
  arguments.push_back("-y");
  return MadeBy("ffmpeg", arguments, name);
}

// Numbers as a file holds them.
std::string Big32(std::size_t n) { return {char(n >> 24), char(n >> 16 & 255), char(n >> 8 & 255), char(n & 255)}; }
std::string Little32(std::size_t n) { return {char(n & 255), char(n >> 8 & 255), char(n >> 16 & 255), char(n >> 24)}; }
std::size_t ReadBig32(const std::string& b, std::size_t at) {
  return std::size_t(static_cast<unsigned char>(b[at])) << 24 | std::size_t(static_cast<unsigned char>(b[at + 1])) << 16 |
         std::size_t(static_cast<unsigned char>(b[at + 2])) << 8 | static_cast<unsigned char>(b[at + 3]);
}
std::size_t ReadLittle32(const std::string& b, std::size_t at) {
  return ReadBig32(std::string {b[at + 3], b[at + 2], b[at + 1], b[at]}, 0);
}

// Two seconds of ffmpeg's test picture, 64 x 64, coded with H.264 in an MP4
// whose index comes first (faststart), as a service would return it.
std::string H264Mp4() {
  return MadeBy("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=s=64x64:r=10:d=2", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-y"},
                "v.mp4");
}

// Where the MP4 box of type starts in bytes.
std::size_t BoxAt(const std::string& bytes, const std::string& type) {
  std::size_t at = 0;
  while (at + 8 <= bytes.size() && bytes.substr(at + 4, 4) != type) at += ReadBig32(bytes, at);
  EXPECT_LT(at, bytes.size()) << "no " << type << " box";
  return at;
}

std::vector<std::size_t> PacketPlaces(const std::string& file);

// Where the MP4 boxes of type start in bytes, in order.
std::vector<std::size_t> BoxesAt(const std::string& bytes, const std::string& type) {
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at + 8 <= bytes.size() && ReadBig32(bytes, at) >= 8; at += ReadBig32(bytes, at))
    if (bytes.substr(at + 4, 4) == type) places.push_back(at);
  return places;
}

// An MP4 (its index last) whose media data ffmpeg precedes with an empty
// "free" box for the day it outgrows 32 bits, given that 64-bit size: the
// same file, its offsets unchanged.
std::string WithLargeMediaData(const std::string& mp4) {
  const std::size_t mdat = BoxAt(mp4, "mdat");
  EXPECT_EQ(mp4.substr(mdat - 8, 8), Big32(8) + "free");
  return mp4.substr(0, mdat - 8) + Big32(1) + "mdat" + Big32(0) + Big32(ReadBig32(mp4, mdat) + 8) + mp4.substr(mdat + 8);
}

// A video of raw pictures and sound (its index last) whose media data was
// cut at a packet three quarters in, its size made to fit, and a "free" box
// as long as what was cut put after the index: every sample still indexed
// lies in the file, some outside the media data, which a decoder of raw
// data takes as it comes.
std::string MediaDataCutToFit(const std::string& mov) {
  TTempDir dir;
  WriteBytes(dir / "v.mov", mov);
  const std::vector<std::size_t> packets = PacketPlaces(dir / "v.mov");
  const std::size_t mdat = BoxAt(mov, "mdat"), moov = BoxAt(mov, "moov");
  EXPECT_GT(moov, mdat);
  const std::size_t cut = packets[packets.size() * 3 / 4], lost = moov - cut;
  return mov.substr(0, mdat) + Big32(cut - mdat) + "mdat" + mov.substr(mdat + 8, cut - mdat - 8) + mov.substr(moov) +
         Big32(lost + 8) + "free" + std::string(lost, '\0');
}

// bytes with everything from `from` on replaced by noise of the same length.
std::string Garbled(std::string bytes, std::size_t from) {
  std::uint32_t state = 12345;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(state >> 16);
  }
  return bytes;
}

// Where ffprobe finds the video's packets: places a cut lands between two
// packets, which is where ffmpeg decodes a cut file silently.
std::vector<std::size_t> PacketPlaces(const std::string& file) {
  const tarvon::TProcessResult run = tarvon::RunProcess(
      tarvon::FindExecutableOnPath("ffprobe"), {"-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0", file});
  std::vector<std::size_t> places;
  for (const std::string& line : tarvon::SplitLines(run.StdOut))
    if (!tarvon::Trim(line).empty() && tarvon::Trim(line) != "N/A") places.push_back(std::stoull(tarvon::Trim(line)));
  return places;
}

// An Apple icon holding one picture, a 128 x 128 PNG.
std::string Icns(const std::string& png) {
  const std::string part = "ic07" + Big32(8 + png.size()) + png;
  return "icns" + Big32(8 + part.size()) + part;
}

// The place the last startxref of a PDF names.
std::size_t StartXref(const std::string& pdf) {
  const std::size_t at = pdf.rfind("startxref");
  EXPECT_NE(at, std::string::npos);
  return std::stoull(pdf.substr(at + 9));
}

// The PDF that qpdf writes of pdf with options ("--linearize").
std::string Qpdf(const std::string& pdf, const std::vector<std::string>& options) {
  TTempDir dir;
  WriteBytes(dir / "in.pdf", pdf);
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {dir / "in.pdf", dir / "out.pdf"});
  const tarvon::TProcessResult made = tarvon::RunProcess(tarvon::FindExecutableOnPath("qpdf"), arguments);
  EXPECT_EQ(made.ExitCode, 0) << "qpdf: " << made.StdErr;
  return ReadTextFile(dir / "out.pdf");
}

// Half of a PDF with its last cross-reference section (a table and its
// trailer, or a stream) after it, its startxref moved to where that now
// is: every object the section puts past the half is gone.
std::string SectionAfterHalf(const std::string& pdf) {
  const std::string half = pdf.substr(0, pdf.size() / 2);
  const std::string section = pdf.substr(StartXref(pdf), pdf.rfind("startxref") - StartXref(pdf));
  return half + section + "startxref\n" + std::to_string(half.size()) + "\n%%EOF\n";
}

// What a cut answer of the file name gets back to look whole from outside:
// its end marker, its trailer, its last chunk, its startxref; empty where a
// format has none.
std::string EndPutBack(const std::string& name, const std::string& whole) {
  const std::string extension = tarvon::ToLowerAscii(tarvon::ExtractFileExt(name));
  if (extension == ".jpg" || extension == ".jpeg") return "\xFF\xD9";
  if (extension == ".gif") return "\0;";
  if (extension == ".png") return std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  if (extension == ".pdf") return "\nstartxref\n" + std::to_string(StartXref(whole)) + "\n%%EOF\n";
  return "";
}

// A progressive JPEG kept to its first scans, its end marker put back.
std::string FirstScans(const std::string& jpeg, int scans) {
  std::size_t at = 0;
  for (int i = 0; i <= scans; ++i) at = jpeg.find("\xFF\xDA", at + 1);
  EXPECT_NE(at, std::string::npos);
  return jpeg.substr(0, at) + "\xFF\xD9";
}

int ScanCount(const std::string& jpeg) {
  int scans = 0;
  for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 1)) ++scans;
  return scans;
}

// An animated GIF whose frame (counted from 0) keeps only the first quarter
// of its coded data's sub-blocks, their framing and the trailer intact.
std::string FrameCutToAQuarter(const std::string& gif, int frame) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(gif[at]); };
  std::size_t at = 13 + ((byte(10) & 0x80) ? 3u << ((byte(10) & 7) + 1) : 0);
  for (int seen = 0;; ) {
    if (byte(at) == 0x21) {  // an extension: label, sub-blocks
      at += 2;
      while (byte(at) != 0) at += byte(at) + 1u;
      ++at;
      continue;
    }
    EXPECT_EQ(byte(at), 0x2C);
    at += 10;
    if (byte(at - 1) & 0x80) at += 3u << ((byte(at - 1) & 7) + 1);
    ++at;  // the code size
    std::vector<std::size_t> blocks;
    for (std::size_t block = at; byte(block) != 0; block += byte(block) + 1u) blocks.push_back(block);
    std::size_t end = at;
    while (byte(end) != 0) end += byte(end) + 1u;
    if (seen++ == frame) {
      EXPECT_GE(blocks.size(), 4u);
      return gif.substr(0, blocks[blocks.size() / 4]) + gif.substr(end);
    }
    at = end + 1;
  }
}

std::string PngChunk(const std::string& type, const std::string& data);

// A PNG whose chunks of type (image data, an animated PNG's frame data)
// keep half their data, each chunk's length and check sum made to fit.
std::string ImageDataHalved(const std::string& png, const std::string& halved = "IDAT") {
  std::string out = png.substr(0, 8);
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = ReadBig32(png, at);
    const std::string type = png.substr(at + 4, 4);
    out += PngChunk(type, png.substr(at + 8, type == halved ? length / 2 : length));
    at += 12 + length;
  }
  return out;
}

// A TIFF (little-endian, as ImageMagick writes it) whose first page's last
// strip or tile has its byte count halved, the data left where it was.
std::string LastStripCountHalved(std::string tiff) {
  const auto u16 = [&](std::size_t at) { return ReadLittle32(tiff.substr(at, 2) + std::string(2, '\0'), 0); };
  const std::size_t ifd = ReadLittle32(tiff, 4), count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i, tag = u16(entry), type = u16(entry + 2);
    const std::size_t values = ReadLittle32(tiff, entry + 4);
    if ((tag != 279 && tag != 325) || type != 4) continue;
    const std::size_t last = (values == 1 ? entry + 8 : ReadLittle32(tiff, entry + 8)) + 4 * (values - 1);
    tiff.replace(last, 4, Little32(ReadLittle32(tiff, last) / 2));
    return tiff;
  }
  ADD_FAILURE() << "no byte counts of type LONG";
  return tiff;
}

// A WebP whose coded picture keeps two thirds of its data, its chunk's and
// the file's sizes made to fit.
std::string CodedPictureCut(const std::string& webp) {
  std::string chunks;
  for (std::size_t at = 12; at + 8 <= webp.size();) {
    const std::size_t length = ReadLittle32(webp, at + 4);
    const std::string type = webp.substr(at, 4);
    std::string data = webp.substr(at + 8, type == "VP8 " || type == "VP8L" ? length * 2 / 3 : length);
    chunks += type + Little32(data.size()) + data + (data.size() % 2 ? std::string(1, '\0') : "");
    at += 8 + length + length % 2;
  }
  return "RIFF" + Little32(chunks.size() + 4) + "WEBP" + chunks;
}

// jpeg coded anew by jpegtran with options ("-arithmetic"), losslessly.
std::string Jpegtran(const std::string& jpeg, const std::vector<std::string>& options) {
  TTempDir dir;
  WriteBytes(dir / "in.jpg", jpeg);
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"-outfile", dir / "out.jpg", dir / "in.jpg"});
  const tarvon::TProcessResult made = tarvon::RunProcess(tarvon::FindExecutableOnPath("jpegtran"), arguments);
  EXPECT_EQ(made.ExitCode, 0) << "jpegtran: " << made.StdErr;
  return ReadTextFile(dir / "out.jpg");
}

// A PNG chunk of type and data, with its length and check sum.
std::string PngChunk(const std::string& type, const std::string& data) {
  const std::string summed = type + data;
  return Big32(data.size()) + summed +
         Big32(crc32(0, reinterpret_cast<const Bytef*>(summed.data()), static_cast<uInt>(summed.size())));
}

// A PNG cut before its chunk of type counted from 0 (an animated PNG before
// a frame's control), IEND put back.
std::string CutBeforeChunk(const std::string& png, const std::string& type, int nth) {
  for (std::size_t at = 8; at + 12 <= png.size(); at += 12 + ReadBig32(png, at))
    if (png.substr(at + 4, 4) == type && nth-- == 0) return png.substr(0, at) + PngChunk("IEND", "");
  ADD_FAILURE() << "no such chunk " << type;
  return png;
}

}  // namespace

namespace {

// A kind of answer the rewrite accepts, made by the real tools when its case
// runs (each case makes its own only).
struct TAcceptedKind {
  std::string Name;
  std::function<std::string()> Make;
  std::string WholeWhy = {};  // why even the whole answer cannot replace the file; "" : it replaces it
  std::string Label = {};     // the case's name where the file's name is no name of its own
  bool SilentCut = false;     // ffmpeg decodes one of its cuts without a word
};

std::vector<TAcceptedKind> AcceptedKinds() {
  const std::string mpeg = "the answer cannot be proven a whole video: an MPEG stream declares no length, so one cut "
                           "short cannot be told from a whole one";
  return {
      {"p.png", [] { return Noise(1, {}, "p.png"); }},
      {"a.png", [] { return Video("a.png", {"-f", "apng"}); }},
      {"i.png", [] { return Noise(1, {"-interlace", "PNG"}, "i.png"); }},
      {"p.jpg", [] { return Noise(1, {}, "p.jpg"); }},
      {"p.jpeg", [] { return Noise(1, {"-interlace", "Plane"}, "p.jpeg"); }},
      {"r.jpg", [] { return Jpegtran(Noise(1, {}, "p.jpg"), {"-restart", "1"}); }},
      {"a.jpg", [] { return Jpegtran(Noise(1, {}, "p.jpg"), {"-arithmetic"}); },
       "the answer cannot be proven a whole picture: its data is coded arithmetically"},
      {"p.bmp", [] { return Noise(1, {}, "p.bmp"); }},
      {"r.bmp", [] { return Noise(1, {"-colors", "16", "-compress", "RLE"}, "BMP3:r.bmp"); }},
      {"p.gif", [] { return Noise(3, {}, "p.gif"); }},
      {"p.tif", [] { return Noise(3, {"-compress", "LZW"}, "p.tif"); }},
      {"p.tiff", [] { return Noise(1, {"-compress", "Zip"}, "p.tiff"); }},
      {"g.tif", [] { return Noise(1, {"-monochrome", "-compress", "Group4"}, "g.tif"); }},
      {"j.tif", [] { return Noise(1, {"-compress", "JPEG"}, "j.tif"); }},
      {"t.tif", [] { return Noise(1, {"-define", "tiff:tile-geometry=32x32"}, "t.tif"); }},
      {"b.tif", [] { return Noise(1, {}, "TIFF64:b.tif"); }},
      {"p.webp", [] { return Noise(1, {}, "p.webp"); }},
      {"p.ico", [] { return Noise(1, {"-define", "icon:auto-resize=48,32,16"}, "p.ico"); }},
      // Pictures known by their content alone.
      {"scan", [] { return Noise(1, {}, "PPM:p"); }, "", "ppm"},
      {"scan", [] { return Noise(1, {"-colorspace", "gray"}, "PGM:p"); }, "", "pgm"},
      {"scan", [] { return Noise(1, {}, "WBMP:p"); }, "", "wbmp"},
      {"scan", [] { return Noise(1, {}, "MNG:p"); }, "", "mng"},
      {"scan", [] { return Icns(Noise(1, {"-resize", "128x128!"}, "PNG:p")); }, "", "icns"},
      {"d.pdf", [] { return PdfBytes("words"); }},
      {"v.mp4", [] { return Video("v.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}); }},
      {"v.m4v", [] { return Video("v.m4v", {"-c:v", "mpeg4", "-f", "mp4"}); }},
      {"v.mov", [] { return Video("v.mov", {"-c:v", "mpeg4"}); }},
      {"v.avi", [] { return Video("v.avi", {"-c:v", "mpeg4"}); }, "", "", true},
      {"v.wmv", [] { return Video("v.wmv", {"-c:v", "wmv2"}); }, "", "", true},
      {"v.mkv", [] { return Video("v.mkv", {"-c:v", "mpeg4"}); }},
      {"v.webm", [] { return Video("v.webm", {"-c:v", "libvpx", "-deadline", "realtime"}); }},
      {"v.mpg", [] { return Video("v.mpg", {"-r", "25", "-f", "vob"}); }, mpeg},
      {"v.mpeg", [] { return Video("v.mpeg", {"-r", "25", "-c:v", "mpeg1video", "-f", "mpeg"}); }, mpeg},
  };
}

// One case a kind: the kinds are made by tools and each is cut at many
// places, which together cost more than one case should.
class EveryAcceptedExtensionCutAnywhereIsRefused : public ::testing::TestWithParam<std::size_t> {};

}  // namespace

// Each extension the rewrite accepts, as the real tools make it: whole, it
// replaces the file (an MPEG stream, which declares no length, never does);
// cut at any of many places, with or without its end put back, it never
// does. The places include where ffprobe finds packets, at which ffmpeg
// decodes a cut video without a word.
TEST_P(EveryAcceptedExtensionCutAnywhereIsRefused, Kind) {
  TestApplication();
  ASSERT_TRUE(kQuietQt);
  ASSERT_FALSE(QLoggingCategory("qt.gui.imageio.jpeg").isWarningEnabled());
  const TAcceptedKind row = AcceptedKinds()[GetParam()];
  const std::string whole = row.Make();
  int silentCuts = 0;
  {
    SCOPED_TRACE(row.Name + ", " + std::to_string(whole.size()) + " bytes");
    ASSERT_GT(whole.size(), 200u);
    TTempDir dir;
    const std::string file = dir / row.Name;
    WriteBytes(file, whole);
    EXPECT_EQ(WhyNotReplacementOf(file, whole, whole), row.WholeWhy);
    const bool video = HasExtension(row.Name, kVideoExtensions);
    std::set<std::size_t> places;
    for (std::size_t k = 1; k < 24; ++k) places.insert(whole.size() * k / 24);
    if (video) {
      const std::vector<std::size_t> packets = PacketPlaces(file);
      for (std::size_t i = 1; i < packets.size(); i += std::max<std::size_t>(1, packets.size() / 10))
        places.insert(packets[i]);
    }
    const std::string end = EndPutBack(row.Name, whole);
    for (std::size_t place : places) {
      const std::string cut = whole.substr(0, place);
      if (video) {
        WriteBytes(dir / ("cut" + tarvon::ExtractFileExt(row.Name)), cut);
        if (FfmpegDecodesSilently(dir / ("cut" + tarvon::ExtractFileExt(row.Name)))) ++silentCuts;
      }
      EXPECT_NE(WhyNotReplacementOf(file, whole, cut), "") << "cut at " << place;
      if (!end.empty()) {
        EXPECT_NE(WhyNotReplacementOf(file, whole, cut + end), "") << "cut at " << place << ", end put back";
      }
    }
  }
  // The table holds the cuts that only a proof of the whole finds.
  if (row.SilentCut) EXPECT_GT(silentCuts, 0);
}

INSTANTIATE_TEST_SUITE_P(ViewerWholeAnswer, EveryAcceptedExtensionCutAnywhereIsRefused,
                         ::testing::Range<std::size_t>(0, AcceptedKinds().size()), [](const auto& info) {
                           const TAcceptedKind kind = AcceptedKinds()[info.param];
                           return kind.Label.empty() ? tarvon::ReplaceAll(kind.Name, ".", "_") : kind.Label;
                         });

// An answer cut short by the service's output limit, or garbled, that still
// starts as a file of the kind it would replace, and one whole in its frame
// but short inside: a progressive JPEG with only its first scans, a JPEG cut
// short with its end marker put back, an animated GIF whose second frame's
// codes were cut, a PNG or WebP whose coded data was cut with its sizes and
// sums made to fit, a multi-page TIFF cut at 80 % (whose reader went round
// its last page for ever), a PDF whose startxref names no cross-reference
// table of its own, and an MPEG stream, which declares no length. The
// readers show what there is of most of them without failing, and their
// warnings are off here: each is proven whole by its own structure and
// decoded, and what is not whole is offered beside the file, which stays.
// Every answer is made by the real tools, then cut as a service leaves it.
TEST(ViewerWholeAnswer, ADamagedAnswerOfTheFilesKindIsOfferedBeside) {
  TestApplication();
  ASSERT_TRUE(kQuietQt);
  const std::string jpeg = Noise(1, {}, "p.jpg", "400x300"), gif = Noise(1, {}, "p.gif", "200x200");
  const std::string png = Noise(1, {}, "p.png", "120x90"), bmp = Noise(1, {}, "p.bmp", "120x90");
  const std::string progressive = Noise(1, {"-interlace", "Plane"}, "p.jpg");
  ASSERT_EQ(ScanCount(progressive), 10);
  const std::string animated = Noise(3, {}, "p.gif"), tiff = Noise(3, {"-compress", "LZW"}, "p.tif");
  const std::string webp = Noise(1, {}, "p.webp");
  const std::string fax = Noise(1, {"-monochrome", "-compress", "Group4"}, "f.tif", "200x150");
  const std::string jpegInTiff = Noise(1, {"-compress", "JPEG"}, "j.tif", "200x150");
  const std::string mp4 = H264Mp4();
  const std::size_t mdat = BoxAt(mp4, "mdat");
  const std::string mkv = Video("v.mkv", {"-c:v", "mpeg4"}), avi = Video("v.avi", {"-c:v", "mpeg4"});
  const std::string indexLast = Video("v.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const std::string mov = Video("v.mov", {"-f", "lavfi", "-i", "sine=d=2", "-c:v", "rawvideo", "-pix_fmt", "rgb24",
                                          "-c:a", "pcm_s16le"});
  const std::vector<std::string> fragmented = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "5", "-movflags"};
  std::vector<std::string> options = fragmented;
  options.push_back("+frag_keyframe+empty_moov");
  const std::string fragments = Video("f.mp4", options);
  options.back() += "+skip_trailer";
  const std::string noIndex = Video("f.mp4", options);
  const std::string unprovenVideo = "the answer cannot be proven a whole video: ";
  const std::string mpg = Video("v.mpg", {"-r", "25", "-f", "vob"});
  const std::string pdf = PdfBytes("old words");
  const std::string half = pdf.substr(0, pdf.size() / 2);
  const std::string objectStreams = Qpdf(pdf, {"--object-streams=generate"});
  struct TRow {
    std::string Name, Held, Answer;
    std::string Why;  // "" : replaced; else the start of the reason
    std::string Beside;
  };
  const std::string damaged = "the answer is a damaged picture: ";
  const std::string unproven = "the answer cannot be proven a whole picture: ";
  const std::string small = Noise(1, {}, "s.jpg", "32x24"), arithmetic = Jpegtran(jpeg, {"-arithmetic"});
  const std::string apng = Video("a.png", {"-f", "apng"});
  const std::vector<TRow> rows = {
      {"p.jpg", jpeg, Noise(1, {}, "q.jpg", "400x300"), "", ""},
      {"p.jpg", jpeg, jpeg.substr(0, jpeg.size() / 3), damaged + "it ends inside its coded data", "p (AI).jpg"},
      // After the end marker: what a camera keeps there goes in with it
      // (more pictures, a moving picture's video, padding) while whole;
      // bytes that nothing declares may be the start of something cut.
      {"p.jpg", jpeg, jpeg + "trailing words", unproven + "it goes on for 14 bytes after its end marker", "p (AI).jpg"},
      {"p.jpg", jpeg, jpeg + std::string(64, '\0'), "", ""},
      {"p.jpg", jpeg, jpeg + small, "", ""},
      {"p.jpg", jpeg, jpeg + small + small, "", ""},
      {"p.jpg", jpeg, jpeg + small.substr(0, small.size() / 2) + "\xFF\xD9",
       damaged + "a picture after its end marker: its decoder reports", "p (AI).jpg"},
      {"p.jpg", jpeg, jpeg + mp4, "", ""},
      {"p.jpg", jpeg, jpeg + mp4.substr(0, mdat + 200),
       damaged + "the video after its end marker is damaged: its box \"mdat\" runs past the end of the file", "p (AI).jpg"},
      // An arithmetic decoder makes up what is missing without a word.
      {"p.jpg", arithmetic, arithmetic, unproven + "its data is coded arithmetically", "p (AI).jpg"},
      {"p.jpg", arithmetic, arithmetic.substr(0, arithmetic.size() / 2) + "\xFF\xD9",
       unproven + "its data is coded arithmetically", "p (AI).jpg"},
      {"p.jpg", jpeg, jpeg.substr(0, jpeg.size() / 3) + "\xFF\xD9",
       damaged + "its decoder reports \"Corrupt JPEG data: premature end of data segment\"", "p (AI).jpg"},
      {"p.jpg", progressive, Noise(1, {"-interlace", "Plane", "-quality", "60"}, "q.jpg"), "", ""},
      {"p.jpg", progressive, FirstScans(progressive, 2), damaged + "its scans stop before the picture is complete",
       "p (AI).jpg"},
      {"p.jpg", progressive, FirstScans(progressive, 9), damaged + "its scans stop before the picture is complete",
       "p (AI).jpg"},
      {"p.gif", gif, Noise(1, {}, "q.gif", "200x200"), "", ""},
      {"p.gif", gif, gif.substr(0, gif.size() * 6 / 10), damaged + "it is cut short", "p (AI).gif"},
      {"p.gif", gif, gif + std::string(3, '\0'), "", ""},
      {"p.gif", gif, gif + "GIF", unproven + "it goes on for 3 bytes after its trailer", "p (AI).gif"},
      {"p.gif", animated, Noise(3, {"-colors", "64"}, "q.gif"), "", ""},
      {"p.gif", animated, FrameCutToAQuarter(animated, 1),
       damaged + "the coded data of a frame ends before its end code", "p (AI).gif"},
      {"p.png", png, png + "x", unproven + "it goes on for 1 byte after its last chunk", "p (AI).png"},
      {"p.png", png, png + PngChunk("tEXt", std::string("Comment\0after its end", 22)), "", ""},
      // The readers show an animated PNG's first picture only.
      {"p.png", png, apng, "", ""},
      {"p.png", png, CutBeforeChunk(apng, "fcTL", 5), damaged + "it holds 5 of the 20 frames it counts", "p (AI).png"},
      {"p.png", png, ImageDataHalved(apng, "fdAT"), damaged + "the data of its frame 2 ends before its last row",
       "p (AI).png"},
      {"p.png", png, ImageDataHalved(png), "the answer is a damaged picture", "p (AI).png"},
      {"p.webp", webp, CodedPictureCut(webp), "the answer is a damaged picture", "p (AI).webp"},
      {"p.bmp", bmp, bmp.substr(0, bmp.size() / 2), damaged + "it is cut short", "p (AI).bmp"},
      {"p.tif", tiff, Noise(3, {"-compress", "LZW", "-negate"}, "q.tif"), "", ""},
      {"p.tif", tiff, tiff.substr(0, tiff.size() * 8 / 10), damaged + "its page 3 ", "p (AI).tif"},
      // Coded strips cut short, their counts made to fit: the readers show
      // what decodes of them.
      {"p.tif", tiff, LastStripCountHalved(fax), damaged + "its decoder reports \"Fax4Decode: Premature EOF", "p (AI).tif"},
      {"p.tif", tiff, LastStripCountHalved(jpegInTiff), damaged + "its decoder reports \"JPEGLib: Premature end of JPEG file",
       "p (AI).tif"},
      {"v.mp4", H264Mp4(), mp4, "", ""},
      {"v.mp4", mp4, mp4.substr(0, mdat + 200),
       "the answer is a damaged video: its box \"mdat\" runs past the end of the file", "v (AI).mp4"},
      {"v.mp4", mp4, Garbled(mp4, mdat + 16), "the answer is a damaged video: ", "v (AI).mp4"},
      {"v.mp4", mp4, WithLargeMediaData(indexLast), "", ""},
      {"v.mp4", mp4, WithLargeMediaData(indexLast).substr(0, indexLast.size() / 2),
       "the answer is a damaged video: its box \"mdat\" runs past the end of the file", "v (AI).mp4"},
      {"v.mov", mov, MediaDataCutToFit(mov), "the answer is a damaged video: a sample of its track 1 lies outside its media data",
       "v (AI).mov"},
      // A file in fragments cut at the start of one plays without a word:
      // only the index of its fragments at its end tells it whole.
      {"v.mp4", mp4, fragments, "", ""},
      {"v.mp4", mp4, fragments.substr(0, BoxesAt(fragments, "moof")[2]), unprovenVideo + "it comes in fragments with no index of them at its end", "v (AI).mp4"},
      {"v.mp4", mp4, noIndex, unprovenVideo + "it comes in fragments with no index of them at its end", "v (AI).mp4"},
      // Past the frames ffprobe looks at: only the decode to the end finds it.
      {"v.mp4", mp4, Garbled(mp4, mp4.size() - 600), "the answer is a damaged video: ffmpeg reports", "v (AI).mp4"},
      {"v.mkv", mkv, mkv.substr(0, mkv.size() / 4),
       "the answer is a damaged video: one of its elements runs past the end of the file", "v (AI).mkv"},
      {"v.avi", avi, avi.substr(0, avi.size() / 2),
       "the answer is a damaged video: its chunk \"RIFF\" runs past the end of the file", "v (AI).avi"},
      {"v.mpg", mpg, mpg,
       "the answer cannot be proven a whole video: an MPEG stream declares no length, so one cut short cannot be told "
       "from a whole one",
       "v (AI).mpg"},
      {"d.pdf", pdf, PdfBytes("new words"), "", ""},
      {"d.pdf", pdf, "I am sorry, I cannot change this %PDF-1.4 document. Here is a summary instead.",
       "the answer is text, not a PDF document", "d (AI).txt"},
      {"d.pdf", pdf, half, "the answer is a damaged PDF document: it ends before its final %%EOF", "d (AI).pdf"},
      {"d.pdf", pdf, "%PDF-1.4\n%%EOF\n", "the answer is a damaged PDF document: it has no startxref", "d (AI).pdf"},
      {"d.pdf", pdf, half + "\nstartxref\n" + std::to_string(StartXref(pdf)) + "\n%%EOF\n",
       "the answer is a damaged PDF document: its startxref points past its end", "d (AI).pdf"},
      {"d.pdf", pdf, half + "\nstartxref\n0\n%%EOF\n",
       "the answer is a damaged PDF document: its startxref does not point at a cross-reference table", "d (AI).pdf"},
      {"d.pdf", pdf, SectionAfterHalf(pdf), "the answer is a damaged PDF document: object ", "d (AI).pdf"},
      // Objects kept in object streams, listed in a cross-reference stream.
      {"d.pdf", pdf, objectStreams, "", ""},
      {"d.pdf", pdf, SectionAfterHalf(objectStreams), "the answer is a damaged PDF document: object ", "d (AI).pdf"},
      {"d.pdf", pdf, Qpdf(pdf, {"--linearize", "--object-streams=generate"}), "", ""},
      {"d.pdf", pdf, pdf + "%%EOF\n", "", ""},
      {"d.pdf", pdf, pdf + "words after its end\n",
       "the answer cannot be proven a whole PDF document: it goes on for 20 bytes after its last %%EOF", "d (AI).pdf"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name + " <- " + std::to_string(row.Answer.size()) + " bytes, " + row.Why);
    TTempDir dir;
    const std::string file = dir / row.Name;
    WriteBytes(file, row.Held);
    TAIReplacement replacement =
        PrepareAIReplacement(ReadFileToSend(file), row.Answer, QFont(), QThread::currentThread());
    EXPECT_EQ(replacement.Review, nullptr);
    try {
      EXPECT_TRUE(ApplyAIReplacement(replacement, nullptr));
      EXPECT_EQ(row.Why, "");
      EXPECT_EQ(ReadTextFile(file), row.Answer);
      continue;
    } catch (const EAnswerOfOtherKind& e) {
      EXPECT_FALSE(row.Why.empty()) << e.Why;
      EXPECT_TRUE(tarvon::StartsWith(e.Why, row.Why)) << e.Why;
      if (row.Why.empty()) continue;
    }
    EXPECT_EQ(ReadTextFile(file), row.Held);
    EXPECT_EQ(SaveAIAnswerBeside(replacement), dir / row.Beside);
    EXPECT_EQ(ReadTextFile(dir / row.Beside), row.Answer);
  }
}

// A check asked to stop stops: between the frames of a picture, between the
// rows of a JPEG's decode, and in the media tools, which it ends.
TEST(ViewerWholeAnswer, ACheckStopsWhenCancelled) {
  TestApplication();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"p.tif", Noise(3, {"-compress", "LZW"}, "p.tif")},
      {"p.jpg", Noise(1, {"-interlace", "Plane"}, "p.jpg")},
      {"v.mp4", Video("v.mp4", {"-c:v", "mpeg4"})},
  };
  for (const auto& [name, bytes] : rows) {
    SCOPED_TRACE(name);
    TTempDir dir;
    WriteBytes(dir / name, bytes);
    EXPECT_EQ(WhyNotReplacementOf(dir / name, bytes, bytes, [] { return false; }), "");
    EXPECT_THROW(WhyNotReplacementOf(dir / name, bytes, bytes, [] { return true; }), ECheckCancelled);
  }
}
