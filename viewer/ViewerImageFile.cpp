#include "ViewerImageFile.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <QFile>
#include <QImageReader>

namespace tarvon::viewer {

namespace {

// Whether a reader for the type the file's extension names is installed.
bool ReaderKnowsExtension(const std::string& path) {
  const std::string extension = ToLowerAscii(ExtractFileExt(path));
  if (extension.size() < 2) return false;
  return QImageReader::supportedImageFormats().contains(QByteArray::fromStdString(extension.substr(1)));
}

// A picture the readers refuse for its size is not damaged.
bool AboveAllocationLimit(QSize size) {
  const long long limit = static_cast<long long>(QImageReader::allocationLimit()) << 20;
  return size.isValid() && limit > 0 && 4LL * size.width() * size.height() > limit;
}

// The reader is given the file as it was opened (TReadableFile): opened by
// its bytes, so a name that is not UTF-8 is found, and without waiting on a
// FIFO that took the picture's place.
bool OpenForReading(const std::string& path, QFile& file, std::string& error) {
  try {
    TReadableFile opened(path);
    if (file.open(opened.Release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
    error = "Cannot open file " + path + ": " + file.errorString().toStdString();
  } catch (const EError& e) {
    error = e.what();
  }
  return false;
}

}  // namespace

QImage ReadImageFile(const std::string& path, std::string& error) {
  bool reduced = false;
  return ReadImageFileWithin(path, QSize(), reduced, error);
}

QImage ReadImageFileWithin(const std::string& path, QSize within, bool& reduced, std::string& error) {
  reduced = false;
  QFile file;
  if (!OpenForReading(path, file, error)) return QImage();
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (within.isValid() && full.isValid() && 4LL * full.width() * full.height() > kFullDecodeBytes &&
      (full.width() > within.width() || full.height() > within.height())) {
    reader.setScaledSize(full.scaled(within, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    reduced = true;
  }
  QImage image = reader.read();
  if (!image.isNull()) return image;
  const QImageReader::ImageReaderError reason = reader.error();
  if (reason == QImageReader::DeviceError || !ReaderKnowsExtension(path) || AboveAllocationLimit(ImageFileSize(path)))
    error = reader.errorString().toStdString();
  else
    error = "The file cannot be decoded as a picture; it is damaged or not an image.";
  return image;
}

QSize ImageFileSize(const std::string& path) {
  QFile file;
  std::string error;
  if (!OpenForReading(path, file, error)) return QSize();
  QImageReader probe(&file);
  probe.setDecideFormatFromContent(true);
  return probe.size();
}

}  // namespace tarvon::viewer
