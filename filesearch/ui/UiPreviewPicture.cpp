#include "UiPreviewPicture.h"

#include "FsFilePreview.h"
#include "base/FileIo.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>

namespace tarvon::fs {

namespace {

// Decoders that can decode at a smaller size need memory for that size
// only; the others decode the whole picture and scale it afterwards.
bool DecodesScaled(const QByteArray& format) { return format == "jpeg" || format == "jpg"; }

}  // namespace

TPreviewPicture DecodePreviewPicture(const std::string& path, int maxSide) {
  TPreviewPicture result;
  try {
    const TBoundedFileRead file = ReadFileIfAtMost(path, FILE_PREVIEW_MAX_IMAGE_BYTES);
    if (!file.Read) {
      result.Error = "it is larger than " + std::to_string(FILE_PREVIEW_MAX_IMAGE_BYTES) + " bytes.";
      return result;
    }
    QByteArray bytes = QByteArray::fromRawData(file.Bytes.data(), static_cast<qsizetype>(file.Bytes.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > maxSide || full.height() > maxSide)) {
      // The whole picture in the pixel format the reader makes of it (16-bit
      // colours take twice the room of 8-bit ones).
      const QImage::Format format = reader.imageFormat();
      const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
      const qint64 wholeBytes = static_cast<qint64>(full.width()) * full.height() * std::max(bits, 8) / 8;
      const qint64 allowed = static_cast<qint64>(QImageReader::allocationLimit()) * 1024 * 1024;
      if (allowed > 0 && wholeBytes > allowed && !DecodesScaled(reader.format())) {
        result.Error = "it is too large to show (" + std::to_string(full.width()) + " x " +
                       std::to_string(full.height()) + " pixels).";
        return result;
      }
      reader.setScaledSize(full.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
    }
    result.Image = reader.read();
    if (result.Image.isNull()) result.Error = reader.errorString().toStdString();
  } catch (const std::exception& e) {
    result.Image = QImage();
    result.Error = e.what();
  }
  return result;
}

TPreviewPictureThread::TPreviewPictureThread(std::string path, int revision, std::function<void()> finished)
    : Path(std::move(path)), Revision(revision) {
  FThread = std::thread([this, finished = std::move(finished)] {
    Picture = DecodePreviewPicture(Path);
    FFinished.store(true, std::memory_order_release);
    if (finished) finished();
  });
}

TPreviewPictureThread::~TPreviewPictureThread() {
  if (FThread.joinable()) FThread.join();
}

}  // namespace tarvon::fs
