#pragma once
#include <string>

#include <QImage>
#include <QSize>

class QIODevice;

namespace tarvon::viewer {

// Pictures whose full decode would take more than this many bytes (64
// megapixels) are shown from a copy decoded to the view's size: a 1.5 MB
// PNG of 20,000 x 20,000 would otherwise take gigabytes only to be shown
// at a hundredth of its pixels.
constexpr long long kFullDecodeBytes = 256LL << 20;

// The bytes a picture of size takes decoded (four a pixel, as the readers
// give the common formats).
long long DecodedPictureBytes(QSize size);

// What reading a picture gave: the image, or why there is none.
struct TPictureRead {
  QImage Image;
  // A copy scaled to fit the box asked for, not the whole picture.
  bool Reduced = false;
  // Refused for its size before anything was decoded: Error then says so,
  // and never that the picture is damaged.
  bool TooLarge = false;
  // The device failed as it was read (not the picture).
  bool DeviceFailed = false;
  std::string Error;  // empty when Image holds the picture
};

// Decodes the picture device holds, its format decided by the content and
// turned as its orientation tag says. This is the one place that decides
// whether a picture can be decoded within the program's memory, for every
// door that decodes one (the view, an edit's full decode, the check of an AI
// answer):
// - within valid: a picture above kFullDecodeBytes (or the readers'
//   allocation limit, when lower) that is larger than within (either side)
//   is decoded scaled to fit within it, its proportions kept, when its reader
//   can scale as it reads (PNG, JPEG, WebP); one whose reader cannot (GIF,
//   BMP, TIFF, ICO decode whole and scale afterwards) is refused as too
//   large to show.
// - within invalid (the whole picture, for an edit): refused as too large
//   when its decode exceeds the readers' allocation limit.
// Error otherwise holds the reader's own words. Any thread.
TPictureRead DecodePicture(QIODevice& device, QSize within);

// DecodePicture of the picture in a file. A file whose type the readers know
// but whose content they cannot decode is called damaged ("The file cannot
// be decoded as a picture; it is damaged or not an image."); a type no
// reader knows keeps the reader's own words. A missing file, or one that is
// not a regular file (a FIFO put in its place, which is never waited on),
// gives "Cannot open file <path>: <reason>". The file is opened by its
// bytes, so any name is found. Any thread.
TPictureRead ReadPictureFile(const std::string& path, QSize within);

// The whole picture in a file (ReadPictureFile without a box); a null image
// with error set when it cannot be read.
QImage ReadImageFile(const std::string& path, std::string& error);

// The picture's size from its header, without decoding it; invalid when the
// header cannot be read. Any thread.
QSize ImageFileSize(const std::string& path);

}  // namespace tarvon::viewer
