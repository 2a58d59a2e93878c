#include "ViewerReplacementKind.h"

#include "ViewerImageFile.h"
#include "ViewerMode.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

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

// The picture format a name gives (".jpg" -> "jpeg"), as the readers name it.
std::string FormatOfName(const std::string& path) {
  const std::string extension = ToLowerAscii(ExtractFileExt(ExtractFileName(path)));
  if (extension.size() < 2) return "";
  const std::string format = extension.substr(1);
  return format == "jpg" ? "jpeg" : format == "tif" ? "tiff" : format;
}

// "in PNG format".
std::string FormatText(const std::string& format) {
  return format.empty() ? "in no format known here" : "in " + ToUpperAscii(format) + " format";
}

// What ffprobe makes of a video: its container ("mov,mp4,m4a,3gp,3g2,mj2")
// and whether it holds a video stream; Why says what failed.
struct TVideoProbe {
  std::string Container, Why;
  bool HasVideo = false;
};

TVideoProbe ProbeVideo(const std::string& bytes) {
  TVideoProbe probe;
  const std::string ffprobe = FindExecutableOnPath("ffprobe");
  if (ffprobe.empty()) {
    probe.Why = "ffprobe is not installed";
    return probe;
  }
  // A file, not a pipe: an MP4 whose index comes last is read by seeking.
  const TTempPath copy(CreateTempFile("pagelume-video-check-"));
  AppendToFile(copy.Path(), bytes);
  TProcessOptions options;
  options.TimeoutMs = 60000;
  const TProcessResult run =
      RunProcess(ffprobe, {"-v", "error", "-show_entries", "format=format_name:stream=codec_type", "-of",
                           "default=noprint_wrappers=1", "--", copy.Path()},
                 options);
  if (run.ExitCode != 0) {
    probe.Why = "ffprobe cannot open it";
    return probe;
  }
  for (const std::string& line : SplitLines(run.StdOut)) {
    if (StartsWith(line, "format_name=")) probe.Container = line.substr(12);
    if (line == "codec_type=video") probe.HasVideo = true;
  }
  if (!probe.HasVideo) probe.Why = "it holds no video";
  return probe;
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
  switch (kind) {
    case TFileKind::fkOther: return "the viewer cannot check that the answer is a file of its kind";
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

std::string WhyNotReplacementOf(const std::string& path, const std::string& sent, const std::string& bytes) {
  const TFileKind kind = ReplacementKind(path, sent);
  if (std::string why = WhyNotOfKind(kind, bytes); !why.empty()) return why;
  if (kind == TFileKind::fkPicture) {
    // A file the readers cannot read (a damaged picture) is of the format
    // its name gives.
    std::string was = PictureFormat(sent);
    if (was.empty()) was = FormatOfName(path);
    const std::string is = PictureFormat(bytes);
    if (was != is || was.empty()) return "the answer is a picture " + FormatText(is) + ", not " + FormatText(was);
  }
  if (kind == TFileKind::fkVideo) {
    const TVideoProbe is = ProbeVideo(bytes);
    if (!is.Why.empty()) return "the answer cannot be checked as a video: " + is.Why;
    const TVideoProbe was = ProbeVideo(sent);
    if (!was.Why.empty() || was.Container != is.Container || VideoExtension(sent) != VideoExtension(bytes))
      return "the answer is a video of another format (" + is.Container + ")";
  }
  return "";
}

std::string AnswerExtension(const std::string& path, const std::string& bytes) {
  const TContentKind is = ContentKind(bytes);
  // Text first, as ContentKind has it; a text that is also a picture of a
  // text format (XPM, PBM) is that picture when it decodes.
  if (is.Kind == TFileKind::fkText) {
    const std::string format = PictureFormat(bytes);
    if (!format.empty() && !DecodeForCheck(bytes).Image.isNull()) return "." + format;
  }
  if (is.Kind != TFileKind::fkOther) return is.Extension;
  // Unknown bytes for a file of a kind the viewer does not check (a
  // ".docx") keep its extension; for a picture, say, they are no picture.
  const std::string name = ExtractFileName(path), own = ExtractFileExt(name);
  const bool checkedKind = HasExtension(path, kImageExtensions) || HasExtension(path, kVideoExtensions) ||
                           HasExtension(path, kTextExtensions) || HasExtension(path, {".pdf"});
  return checkedKind || own.empty() || own.size() == name.size() || own.size() > 32 ? is.Extension : own;
}

}  // namespace tarvon::viewer
