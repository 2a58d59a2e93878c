/*
 * Feeds the extractors byte strings built in memory, so the tests need no sample files. The
 * helpers write just enough of a JPEG, PNG or BMP for its size and EXIF data to be found. Most
 * tests walk a table of inputs and expected results, where a refusal arrives as EExtractionSkipped
 * and its message is compared like a result. One test instead damages valid headers at random and
 * checks that the readers survive it.
 */
#include "filesearch/host/HostExtractorDispatcher.h"
#include "filesearch/sharedcore/FsExtractionService.h"

#include <gtest/gtest.h>
#include <random>

using namespace tarvon;
using namespace tarvon::fs;
using TBytes = THostExtractorDispatcher::TBytes;

namespace {

// Appends numbers to B in the byte order given by Big, which is read at each call and so must be
// set before the first number. 0x0110 becomes 01 10 when Big is set and 10 01 otherwise.
struct TWriter {
  TBytes B;
  bool Big = false;
  void U8(int v) { B.push_back(static_cast<std::uint8_t>(v)); }
  void U16(std::uint32_t v) {
    if (Big) { U8(v >> 8); U8(v & 255); } else { U8(v & 255); U8(v >> 8); }
  }
  void U32(std::uint32_t v) {
    // The halves are ordered here and the bytes within each half by U16: 0x01020304 in
    // little-endian gives 04 03 02 01.
    if (Big) { U16(v >> 16); U16(v & 0xFFFF); } else { U16(v & 0xFFFF); U16(v >> 16); }
  }
  void Text(const std::string& s) { B.insert(B.end(), s.begin(), s.end()); }
};

// A JPEG with an EXIF block (model "Cam" inline, a date in IFD0 and a
// capture date in the EXIF sub-directory), a large APP2 segment and then the
// frame header of a 640 x 480 image.
TBytes JpegWithExif(bool bigEndian, std::size_t paddingBytes = 1000) {
  // Built apart from the JPEG because TIFF offsets count from the first byte of this block, and
  // because the segment around it states its length before the content.
  TWriter tiff;
  tiff.Big = bigEndian;
  tiff.Text(bigEndian ? "MM" : "II");
  tiff.U16(42);
  tiff.U32(8);
  // IFD0 at 8: three entries, then the next-IFD link.
  tiff.U16(3);
  // A value of up to four bytes sits in the entry itself, where longer ones have an offset. "Cam"
  // with its end zero is exactly four bytes, written as text and so not swapped.
  tiff.U16(0x0110); tiff.U16(2); tiff.U32(4); tiff.Text(std::string("Cam\0", 4));
  // The directory starts at 8 and takes 2 bytes of count, 3 entries of 12 bytes and a 4-byte link,
  // so the sub-directory starts at 50. That one takes 2 + 12 + 4 = 18 bytes, which puts this date
  // at 68 and the capture date 20 bytes later, at 88. Adding an entry shifts these offsets.
  tiff.U16(0x0132); tiff.U16(2); tiff.U32(20); tiff.U32(8 + 2 + 36 + 4 + 18);
  tiff.U16(0x8769); tiff.U16(4); tiff.U32(1); tiff.U32(8 + 2 + 36 + 4);
  tiff.U32(0);
  // EXIF sub-directory at 50: one entry.
  tiff.U16(1);
  tiff.U16(0x9003); tiff.U16(2); tiff.U32(20); tiff.U32(8 + 2 + 36 + 4 + 18 + 20);
  tiff.U32(0);
  // The two dates differ so that a reader taking the IFD0 date instead of the capture date is
  // caught.
  tiff.Text(std::string("2001:01:01 01:01:01\0", 20));
  tiff.Text(std::string("2023:07:14 18:22:05\0", 20));

  TWriter j;
  // JPEG lengths and sizes are big-endian whatever order the TIFF block inside uses, hence the
  // second writer.
  j.Big = true;
  j.U8(0xFF); j.U8(0xD8);
  // A segment length counts its own two bytes but not the marker: 2 + 6 + 108 = 116 here.
  j.U8(0xFF); j.U8(0xE1); j.U16(static_cast<std::uint32_t>(2 + 6 + tiff.B.size()));
  j.Text(std::string("Exif\0\0", 6));
  j.B.insert(j.B.end(), tiff.B.begin(), tiff.B.end());
  j.U8(0xFF); j.U8(0xE2); j.U16(static_cast<std::uint32_t>(2 + paddingBytes));
  // The filler holds no 0xFF, so none of it can be taken for the start of a marker.
  j.B.insert(j.B.end(), paddingBytes, 0x41);
  // The frame header stores the height before the width, so 480 is written first for an image
  // reported as 640x480.
  j.U8(0xFF); j.U8(0xC0); j.U16(17); j.U8(8); j.U16(480); j.U16(640);
  j.B.insert(j.B.end(), 12, 0);
  j.U8(0xFF); j.U8(0xD9);
  return j.B;
}

// Stops shortly after the two sizes, with no checksum and no image data, so the reader has to be
// content with the header.
TBytes Png(std::uint32_t width, std::uint32_t height) {
  TWriter w;
  w.Big = true;
  w.U8(137); w.Text("PNG\r\n\x1a\n"); w.U32(13); w.Text("IHDR"); w.U32(width); w.U32(height); w.U32(0);
  return w.B;
}

TBytes Bmp(std::int32_t width, std::int32_t height) {
  TWriter w;
  w.Text("BM");
  // Pads up to offset 18, where a BMP keeps its width; the height follows at 22.
  w.B.resize(18, 0);
  w.U32(static_cast<std::uint32_t>(width));
  // The cast keeps the bits of a negative height, so -32 is stored as 0xFFFFFFE0.
  w.U32(static_cast<std::uint32_t>(height));
  w.B.resize(40, 0);
  return w.B;
}

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

}  // namespace

// The rows include sizes at the edge of a signed 32-bit number. A height of -32 is reported as 32,
// but INT32_MIN has no positive counterpart and is declined, as is a width of 2^31. The GIF bytes
// 20 03 58 02 are little-endian: 0x0320 is 800 and 0x0258 is 600.
TEST(Extractors, ImageHeadersAndExif) {
  struct Row {
    std::string name;
    TBytes bytes;
    std::string outcome;  // "WxH", or the declining message
    std::string date, camera;
  } rows[] = {
      {"png", Png(300, 200), "300x200", "", ""},
      {"png width 0", Png(0, 200), "Unsupported image format.", "", ""},
      {"png width 2^31", Png(0x80000000u, 2), "Unsupported image format.", "", ""},
      {"gif", Bytes(std::string("GIF89a\x20\x03\x58\x02", 10)), "800x600", "", ""},
      {"bmp bottom-up", Bmp(64, -32), "64x32", "", ""},
      {"bmp most negative height", Bmp(64, INT32_MIN), "Unsupported image format.", "", ""},
      {"jpeg little-endian exif", JpegWithExif(false), "640x480", "2023-07-14T18:22:05", "Cam"},
      {"jpeg big-endian exif", JpegWithExif(true), "640x480", "2023-07-14T18:22:05", "Cam"},
      {"jpeg frame after 100 KB", JpegWithExif(false, 100000), "640x480", "2023-07-14T18:22:05", "Cam"},
      {"webp", Bytes("RIFF\x10\0\0\0WEBPVP8 "), "Unsupported image format.", "", ""},
      {"empty", {}, "Unsupported image format.", "", ""},
  };
  for (const Row& row : rows) {
    TFSExtractedMetadata m;
    std::string outcome;
    try {
      THostExtractorDispatcher::ExtractImageFromBytes(row.bytes, m);
      outcome = std::to_string(m.ImageWidth) + "x" + std::to_string(m.ImageHeight);
      EXPECT_TRUE(m.HasImageWidth && m.HasImageHeight) << row.name;
    } catch (const EExtractionSkipped& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome, row.outcome) << row.name;
    // Compared for declined images too, where the date and the camera must have stayed empty.
    EXPECT_EQ(m.ExifDateUtc, row.date) << row.name;
    EXPECT_EQ(m.CameraModel, row.camera) << row.name;
  }
}

TEST(Extractors, DamagedHeadersNeverLeaveTheirBytes) {
  // Random damage to every byte position class of the readers: offsets,
  // counts and lengths that point anywhere. The readers must answer or
  // decline, and any date they find stays a short text.
  std::mt19937 random(12345);
  // The short filler keeps a JPEG seed at 157 bytes instead of 1147, so most changes hit header
  // bytes. The fixed random seed makes a failing input come back on the next run.
  const TBytes seeds[] = {JpegWithExif(false, 10), JpegWithExif(true, 10), Bmp(5, 5), Png(1, 1)};
  for (const TBytes& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      TBytes b = seed;
      const int changes = 1 + static_cast<int>(random() % 6);
      for (int c = 0; c < changes; ++c) b[random() % b.size()] = static_cast<std::uint8_t>(random());
      // About one input in four is also cut short. The cut comes after the changes because it can
      // leave no bytes, and the modulo above needs a size of at least one.
      if (random() % 4 == 0) b.resize(random() % b.size());
      TFSExtractedMetadata m;
      try {
        // Declining is an accepted answer; an exception of another type escapes the catch and
        // fails the test.
        THostExtractorDispatcher::ExtractImageFromBytes(b, m);
      } catch (const EExtractionSkipped&) {
      }
      EXPECT_LE(m.ExifDateUtc.size(), b.size());
      EXPECT_LE(m.CameraModel.size(), b.size());
    }
  }
}

TEST(Extractors, TextTitleAndPreview) {
  const std::string longLine(300, 'a');
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  std::string euros;
  // 400 characters make 1200 bytes, more than both limits: the title keeps 60 of them in 180 bytes
  // and the preview 200 in 600.
  for (int i = 0; i < 400; ++i) euros += euro;
  // The title is the first line with text, trimmed at its ends but with its inner tabs kept,
  // whereas the preview joins the lines and folds each run of white space into one blank. The lone
  // byte E9 is not valid UTF-8 before "!", so it becomes the three bytes of U+FFFD.
  struct Row {
    std::string name, text, title, preview;
    std::string declined;
  } rows[] = {
      {"empty file", "", "", "", ""},
      {"blank lines first", "\r\n  \n\tHello world\r\nsecond", "Hello world", "Hello world second", ""},
      {"title cut at 180 bytes", longLine, longLine.substr(0, 180), longLine, ""},
      {"tabs become single blanks", "a\tb\t\tc", "a\tb\t\tc", "a b c", ""},
      {"zero byte", std::string("ab\0cd", 5), "", "", "Binary content detected."},
      {"bad UTF-8 replaced", "caf\xE9!", "caf\xEF\xBF\xBD!", "caf\xEF\xBF\xBD!", ""},
      {"cut at a whole character", euros, euros.substr(0, 180), euros.substr(0, 600), ""},
  };
  for (const Row& row : rows) {
    TFSExtractedMetadata m;
    std::string declined;
    try {
      THostExtractorDispatcher::ExtractTextFromBytes(Bytes(row.text), m);
    } catch (const EExtractionSkipped& e) {
      declined = e.what();
    }
    EXPECT_EQ(declined, row.declined) << row.name;
    EXPECT_EQ(m.TitleLike, row.title) << row.name;
    EXPECT_EQ(m.TextPreview, row.preview.size() > 600 ? row.preview.substr(0, 600) : row.preview) << row.name;
  }
  // A letter run of 1000 bytes previews as its first 600; a 1000-byte run of
  // three-byte characters as the 200 whole characters within 600 bytes.
  EXPECT_EQ(TFSExtractionService::NormalizeTextPreview(std::string(1000, 'x'), 600), std::string(600, 'x'));
  // Byte 601 would be the first of the 201st character, so the cut falls back to 600.
  EXPECT_EQ(TFSExtractionService::NormalizeTextPreview(euros + "x", 601), euros.substr(0, 600));
}

// Case and surrounding blanks of the extension do not matter, and an item that is not a file gets
// no extractor whatever its extension. The choice goes by name alone: "webp" is given the image
// extractor, though the image reader declines the WebP bytes above.
TEST(Extractors, ExtractorKindByExtension) {
  struct Row {
    TFSItemKind kind;
    std::string extension;
    TFSExtractorKind expected;
  } rows[] = {
      {fsikFile, "jpg", fsekImage},  {fsikFile, " JPG ", fsekImage}, {fsikFile, "jpe", fsekNone},
      {fsikFile, "webp", fsekImage}, {fsikFile, "md", fsekText},     {fsikFile, "ps1", fsekText},
      {fsikFile, "", fsekNone},      {fsikFolder, "txt", fsekNone},  {fsikUnknown, "png", fsekNone},
  };
  for (const Row& row : rows)
    EXPECT_EQ(TFSExtractionService::DetermineExtractorKind(row.kind, row.extension), row.expected) << row.extension;
}
