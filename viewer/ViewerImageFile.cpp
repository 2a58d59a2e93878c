#include "ViewerImageFile.h"

#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/Strings.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>

namespace tarvon::viewer {

namespace {

// Whether a reader for the type the file's extension names is installed.
bool ReaderKnowsExtension(const std::string& path) {
  const std::string extension = ToLowerAscii(ExtractFileExt(path));
  if (extension.size() < 2) return false;
  return QImageReader::supportedImageFormats().contains(QByteArray::fromStdString(extension.substr(1)));
}

long long AllocationLimitBytes() { return static_cast<long long>(QImageReader::allocationLimit()) << 20; }

std::string SizeText(QSize size) { return std::to_string(size.width()) + " x " + std::to_string(size.height()); }

std::string MegabytesText(long long bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

// A picture refused for its size: the size, what it would take, and the
// bound it breaks (the readers' allocation limit when limited, else that its
// reader cannot decode it smaller).
std::string TooLargeText(QSize size, const char* purpose, bool limited) {
  const long long bytes = DecodedPictureBytes(size);
  return std::string("The picture is too large to ") + purpose + ": " + SizeText(size) + " pixels would take " +
         MegabytesText(bytes) +
         (limited ? ", more than the " + MegabytesText(AllocationLimitBytes()) + " a picture may take."
                  : ", and its format cannot be read at a smaller size.");
}

// The refusal of a picture of size for a decode into within (invalid: whole);
// empty when it may be decoded, scaled set when only scaled.
std::string PlanDecode(QImageReader& reader, QSize size, QSize within, QSize& scaled) {
  if (!size.isValid()) return "";
  const long long bytes = DecodedPictureBytes(size);
  const long long limit = AllocationLimitBytes();
  const long long wholeBound = limit > 0 ? std::min(kFullDecodeBytes, limit) : kFullDecodeBytes;
  if (within.isValid() && bytes > wholeBound &&
      (size.width() > within.width() || size.height() > within.height())) {
    if (!reader.supportsOption(QImageIOHandler::ScaledSize)) return TooLargeText(size, "show", false);
    scaled = size.scaled(within, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return "";
  }
  if (limit > 0 && bytes > limit) return TooLargeText(size, within.isValid() ? "show" : "edit", true);
  return "";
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

long long DecodedPictureBytes(QSize size) {
  return size.isValid() ? 4LL * size.width() * size.height() : 0;
}

TPictureRead DecodePicture(QIODevice& device, QSize within) {
  TPictureRead read;
  QImageReader reader(&device);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  QSize scaled;
  read.Error = PlanDecode(reader, size, within, scaled);
  if (!read.Error.empty()) {
    read.TooLarge = true;
    return read;
  }
  if (scaled.isValid()) {
    reader.setScaledSize(scaled);
    read.Reduced = true;
  }
  read.Image = reader.read();
  if (read.Image.isNull()) {
    read.Reduced = false;
    read.DeviceFailed = reader.error() == QImageReader::DeviceError;
    read.Error = reader.errorString().toStdString();
    if (read.Error.empty()) read.Error = "The picture cannot be decoded.";
  }
  return read;
}

TPictureRead ReadPictureFile(const std::string& path, QSize within) {
  QFile file;
  TPictureRead read;
  if (!OpenForReading(path, file, read.Error)) return read;
  read = DecodePicture(file, within);
  if (!read.Image.isNull() || read.TooLarge || read.DeviceFailed) return read;
  // A reader that finds the size only as it decodes refuses it there.
  const QSize size = ImageFileSize(path);
  const long long limit = AllocationLimitBytes();
  if (size.isValid() && limit > 0 && DecodedPictureBytes(size) > limit) {
    read.TooLarge = true;
    read.Error = TooLargeText(size, within.isValid() ? "show" : "edit", true);
  } else if (ReaderKnowsExtension(path)) {
    read.Error = "The file cannot be decoded as a picture; it is damaged or not an image.";
  }
  return read;
}

QImage ReadImageFile(const std::string& path, std::string& error) {
  TPictureRead read = ReadPictureFile(path, QSize());
  error = read.Error;
  return read.Image;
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
