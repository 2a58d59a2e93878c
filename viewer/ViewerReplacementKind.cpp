#include "ViewerReplacementKind.h"

#include "ViewerImageFile.h"
#include "ViewerMode.h"
#include "base/Strings.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <string_view>

namespace tarvon::viewer {

namespace {

// A check of an answer decodes it into a small box where its reader can:
// whether it decodes is the question, not its pixels.
const QSize kCheckBox(512, 512);

bool StartsAt(std::string_view bytes, std::size_t offset, std::string_view signature) {
  return bytes.size() >= offset + signature.size() && bytes.substr(offset, signature.size()) == signature;
}

// The extension of the video container bytes start as; empty for none.
std::string VideoExtension(std::string_view b) {
  using namespace std::string_view_literals;
  if (StartsAt(b, 4, "ftyp")) return StartsAt(b, 8, "qt  ") ? ".mov" : ".mp4";
  for (std::string_view atom : {"moov"sv, "mdat"sv, "wide"sv, "free"sv, "skip"sv})
    if (StartsAt(b, 4, atom)) return ".mov";
  if (StartsAt(b, 0, "RIFF") && StartsAt(b, 8, "AVI ")) return ".avi";
  if (StartsAt(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv)) return ".wmv";
  if (StartsAt(b, 0, "\x1A\x45\xDF\xA3"sv))
    return b.substr(0, 64).find("webm") != std::string_view::npos ? ".webm" : ".mkv";
  if (StartsAt(b, 0, "\x00\x00\x01\xBA"sv) || StartsAt(b, 0, "\x00\x00\x01\xB3"sv)) return ".mpg";
  return "";
}

bool IsPdf(std::string_view bytes) { return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos; }

// Text: no NUL anywhere, and either UTF-8 in any script with few control
// characters, or what the viewer's own sniff takes for text.
bool LooksLikeText(const std::string& bytes) {
  if (bytes.find('\0') != std::string::npos) return false;
  if (!IsValidUtf8(bytes)) return LooksLikeTextHead(bytes);
  std::size_t controls = 0;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 32 && b != 9 && b != 10 && b != 12 && b != 13) || b == 127) ++controls;
  }
  return controls * 100 < bytes.size() * 15 || bytes.empty();
}

// read (a function of a QIODevice&) run on a device over bytes, which are
// not copied.
template <typename TRead>
auto ReadFromBytes(const std::string& bytes, TRead read) {
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  return read(buffer);
}

// The picture format the readers see in bytes ("png", "jpeg", ...); empty
// for none.
std::string PictureFormat(const std::string& bytes) {
  return ReadFromBytes(bytes, [](QIODevice& device) { return QImageReader::imageFormat(&device).toStdString(); });
}

TPictureRead DecodeForCheck(const std::string& bytes) {
  return ReadFromBytes(bytes, [](QIODevice& device) { return DecodePicture(device, kCheckBox); });
}

}  // namespace

std::string FileKindText(TFileKind kind) {
  switch (kind) {
    case TFileKind::fkPicture: return "a picture";
    case TFileKind::fkVideo: return "a video";
    case TFileKind::fkPdf: return "a PDF document";
    case TFileKind::fkText: return "text";
    case TFileKind::fkOther: break;
  }
  return "a file";
}

TContentKind ContentKind(const std::string& bytes) {
  if (IsPdf(bytes)) return {TFileKind::fkPdf, ".pdf"};
  if (std::string video = VideoExtension(bytes); !video.empty()) return {TFileKind::fkVideo, video};
  const bool text = LooksLikeText(bytes);
  // Some picture formats are text (XPM, PBM, SVG): such bytes are text first.
  if (!text) {
    const std::string format = PictureFormat(bytes);
    if (!format.empty())
      return {TFileKind::fkPicture, "." + std::string(format == "jpeg" ? "jpg" : format == "tiff" ? "tif" : format)};
  }
  if (text && !bytes.empty()) return {TFileKind::fkText, ".txt"};
  return {TFileKind::fkOther, ".bin"};
}

TFileKind ReplacementKind(const std::string& path, const std::string& bytes) {
  if (HasExtension(path, kImageExtensions)) return TFileKind::fkPicture;
  if (HasExtension(path, kVideoExtensions)) return TFileKind::fkVideo;
  if (HasExtension(path, {".pdf"})) return TFileKind::fkPdf;
  if (HasExtension(path, kTextExtensions)) return LooksLikeText(bytes) ? TFileKind::fkText : TFileKind::fkOther;
  return ContentKind(bytes).Kind;
}

std::string WhyNotOfKind(TFileKind kind, const std::string& bytes) {
  std::string damaged;
  switch (kind) {
    case TFileKind::fkOther: return "";
    case TFileKind::fkText:
      if (LooksLikeText(bytes)) return "";
      break;
    case TFileKind::fkVideo:
      if (!VideoExtension(bytes).empty()) return "";
      break;
    case TFileKind::fkPdf:
      if (IsPdf(bytes)) return "";
      break;
    case TFileKind::fkPicture: {
      const TPictureRead read = DecodeForCheck(bytes);
      if (!read.Image.isNull()) return "";
      if (read.TooLarge) return "the answer is a picture too large to show";
      if (!PictureFormat(bytes).empty()) return "the answer is a damaged picture";
      break;
    }
  }
  const TContentKind is = ContentKind(bytes);
  if (is.Kind == TFileKind::fkOther) return "the answer is not " + FileKindText(kind);
  return "the answer is " + FileKindText(is.Kind) + ", not " + FileKindText(kind);
}

}  // namespace tarvon::viewer
