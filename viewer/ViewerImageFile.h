#pragma once
#include <string>

#include <QImage>
#include <QSize>

namespace tarvon::viewer {

// The picture in a file, its format decided by the content, turned as its
// orientation tag says. A null image with error set when it cannot be read:
// a file whose type the readers know but whose content they cannot decode is
// called damaged ("The file cannot be decoded as a picture; it is damaged or
// not an image."); a type no reader knows keeps the reader's own words. A
// missing file, or one that is not a regular file (a FIFO put in its place,
// which is never waited on), gives "Cannot open file <path>: <reason>". The
// file is opened by its bytes, so any name is found. Any thread.
QImage ReadImageFile(const std::string& path, std::string& error);

// Pictures whose full decode would take more than this many bytes (64
// megapixels) are shown from a copy decoded to the view's size: a 1.5 MB
// PNG of 20,000 x 20,000 would otherwise take gigabytes only to be shown
// at a hundredth of its pixels.
constexpr long long kFullDecodeBytes = 256LL << 20;

// As ReadImageFile, but a picture above kFullDecodeBytes that is larger than
// within (either side) is decoded scaled to fit within it, its proportions
// kept; reduced then tells so. The decoders of the common formats scale as
// they read, so memory stays near the scaled size. An invalid within reads
// the full picture.
QImage ReadImageFileWithin(const std::string& path, QSize within, bool& reduced, std::string& error);

// The picture's size from its header, without decoding it; invalid when the
// header cannot be read. Any thread.
QSize ImageFileSize(const std::string& path);

}  // namespace tarvon::viewer
