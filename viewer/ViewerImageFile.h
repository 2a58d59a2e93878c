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

// The picture's size from its header, without decoding it; invalid when the
// header cannot be read. Any thread.
QSize ImageFileSize(const std::string& path);

}  // namespace tarvon::viewer
