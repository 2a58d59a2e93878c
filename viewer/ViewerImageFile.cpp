#include "ViewerImageFile.h"

#include "ViewerQtText.h"
#include "base/FileIo.h"
#include "base/Strings.h"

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

}  // namespace

QImage ReadImageFile(const std::string& path, std::string& error) {
  QImageReader reader(PathToQString(path));
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (!image.isNull()) return image;
  const QImageReader::ImageReaderError reason = reader.error();
  if (reason == QImageReader::FileNotFoundError || reason == QImageReader::DeviceError || !ReaderKnowsExtension(path) ||
      AboveAllocationLimit(ImageFileSize(path)))
    error = reader.errorString().toStdString();
  else
    error = "The file cannot be decoded as a picture; it is damaged or not an image.";
  return image;
}

QSize ImageFileSize(const std::string& path) {
  QImageReader probe(PathToQString(path));
  probe.setDecideFormatFromContent(true);
  return probe.size();
}

}  // namespace tarvon::viewer
