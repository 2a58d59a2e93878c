#include "ViewerReplacementKind.h"

#include "ViewerBytes.h"
#include "ViewerImageFile.h"
#include "ViewerIsoBrands.h"
#include "ViewerMode.h"
#include "ViewerWholeFile.h"
#include "base/FileIo.h"
#include "base/Process.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"
#include "base/TempFiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <string_view>

namespace tarvon::viewer {

namespace {

using bytes::StartsAt;

// The names of HEIF and AVIF pictures, which the viewer shows as bytes: a
// file of such a name is a picture, whatever its bytes.
const std::vector<std::string> kHeifExtensions = {".avif", ".avifs", ".heic", ".heics", ".heif", ".heifs", ".hif"};

bool IsPictureByName(const std::string& path) {
  return HasExtension(path, kImageExtensions) || HasExtension(path, kHeifExtensions);
}

// The extension of the video container bytes start as; empty for none. A
// file of boxes whose brands make it a picture (HEIF, AVIF) is none.
std::string VideoExtension(std::string_view b) {
  using namespace std::string_view_literals;
  if (const TIsoMedia media = IsoMediaOf(b); media.Kind != TIsoMediaKind::imNone)
    return media.Kind == TIsoMediaKind::imPicture ? "" : media.MajorBrand == "qt  " ? ".mov" : ".mp4";
  for (std::string_view atom : {"moov"sv, "mdat"sv, "wide"sv, "free"sv, "skip"sv})
    if (StartsAt(b, 4, atom)) return ".mov";
  if (StartsAt(b, 0, "RIFF") && StartsAt(b, 8, "AVI ")) return ".avi";
  if (StartsAt(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv)) return ".wmv";
  if (StartsAt(b, 0, "\x1A\x45\xDF\xA3"sv))
    return b.substr(0, 64).find("webm") != std::string_view::npos ? ".webm" : ".mkv";
  if (StartsAt(b, 0, "\x00\x00\x01\xBA"sv) || StartsAt(b, 0, "\x00\x00\x01\xB3"sv)) return ".mpg";
  return "";
}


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

// The picture format of bytes: a HEIF picture's by its brands ("avif",
// "heic", "heif"), else the one the readers see ("png", "jpeg", ...); empty
// for none.
std::string PictureFormat(const std::string& bytes) {
  if (const TIsoMedia media = IsoMediaOf(bytes); media.Kind == TIsoMediaKind::imPicture) return media.PictureFormat;
  return ReadFromBytes(bytes, [](QIODevice& device) { return QImageReader::imageFormat(&device).toStdString(); });
}

// Whether the readers can decode pictures of format at all.
bool HasReaderFor(const std::string& format) {
  return QImageReader::supportedImageFormats().contains(QByteArray::fromStdString(format));
}

// The first picture in bytes decoded for a check: whole, never scaled (a
// reader that scales as it reads may skip the very data that is missing).
TPictureRead DecodeForCheck(const std::string& bytes) {
  return ReadFromBytes(bytes, [](QIODevice& device) { return DecodePicture(device, QSize()); });
}

// Why a picture of several frames does not decode whole: each frame is read
// once, no more than the reader counts (a reader given a multi-page TIFF cut
// short goes round its last page for ever), up to the first that fails;
// empty when every one decodes. Throws ECheckCancelled between frames.
std::string WhyFramesDoNotDecode(const std::string& bytes, const TCheckCancelled& cancelled) {
  return ReadFromBytes(bytes, [&](QIODevice& device) -> std::string {
    QImageReader frames(&device);
    frames.setDecideFormatFromContent(true);
    const int count = frames.imageCount();
    for (int i = 0; count > 1 && i < count; ++i) {
      if (cancelled && cancelled()) throw ECheckCancelled();
      if (frames.read().isNull())
        return "its picture " + std::to_string(i + 1) + " of " + std::to_string(count) + " cannot be decoded";
    }
    return "";
  });
}

// Why a picture of format that its reader decoded is not whole all the same:
// its structure, its frames, its coded data; empty when it is whole.
std::string WhyDecodedPictureDamaged(const std::string& format, const std::string& bytes,
                                     const TCheckCancelled& cancelled) {
  if (std::string why = WhyPictureNotWhole(format, bytes); !why.empty()) return why;
  if (std::string why = WhyFramesDoNotDecode(bytes, cancelled); !why.empty()) return why;
  return WhyPictureDoesNotDecode(format, bytes, cancelled);
}

// A reason from the proofs of ViewerWholeFile.h as the person reads it, for
// a thing ("picture"): "the answer is a damaged picture: ...", or, for bytes
// that may be whole (as why says, or cannotProve), "the answer cannot be
// proven a whole picture: ...".
std::string WhyNotWholeText(const std::string& why, const std::string& thing, bool cannotProve = false) {
  if (!cannotProve && !SaysCannotProve(why)) return "the answer is a damaged " + thing + ": " + why;
  const std::size_t said = why.rfind(std::string(", ") + bytes::kCannotProve);
  return "the answer cannot be proven a whole " + thing + ": " + why.substr(0, said);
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

// Why a picture answer is not in the format of the file at path, which held
// sent; empty when it is. A file the readers cannot read (a damaged picture)
// is of the format its name gives.
std::string WhyOfOtherPictureFormat(const std::string& path, const std::string& sent, const std::string& bytes) {
  std::string was = PictureFormat(sent);
  if (was.empty()) was = FormatOfName(path);
  const std::string is = PictureFormat(bytes);
  if (was != is || was.empty()) return "the answer is a picture " + FormatText(is) + ", not " + FormatText(was);
  return "";
}

// What ffprobe makes of a video: its container ("mov,mp4,m4a,3gp,3g2,mj2")
// and whether it holds a video stream; Why says what failed.
struct TVideoProbe {
  std::string Container, Why;
  bool HasVideo = false;
  std::string Errors;  // what ffprobe said on its error stream
};

// The first line a media tool wrote on its error stream, without the
// "[h264 @ 0x...] " that names its part.
std::string FirstToolMessage(const std::string& errors) {
  for (std::string line : SplitLines(errors)) {
    line = Trim(line);
    if (StartsWith(line, "[")) {
      const std::size_t close = line.find("] ");
      if (close != std::string::npos) line = Trim(line.substr(close + 2));
    }
    if (!line.empty()) return TruncateUtf8(line, 200);
  }
  return "";
}

// A video handed to the media tools: a file, not a pipe (an MP4 whose index
// comes last is read by seeking), and one without a name, which goes with
// this process however it ends: a copy of an answer never stays behind.
class TVideoCopy {
public:
  explicit TVideoCopy(const std::string& bytes) : FFd(OpenUnnamedTempFile(PrivateTempDir())) {
    WriteAll(FFd.Fd, bytes, "a copy of the answer");
  }
  // The tools' input ("file:/dev/fd/N") and the options that hand it over.
  std::string Input() const { return "file:/dev/fd/" + std::to_string(FFd.Fd); }
  TProcessOptions Options(int timeoutMs, const TCheckCancelled& cancelled) const {
    TProcessOptions options;
    options.TimeoutMs = timeoutMs;
    options.InheritFds = {FFd.Fd};
    options.Abort = cancelled;
    return options;
  }

private:
  staged::TFd FFd;
};

TVideoProbe ProbeVideo(const std::string& bytes, const TCheckCancelled& cancelled) {
  TVideoProbe probe;
  const std::string ffprobe = FindExecutableOnPath("ffprobe");
  if (ffprobe.empty()) {
    probe.Why = "ffprobe is not installed";
    return probe;
  }
  const TVideoCopy copy(bytes);
  const TProcessResult run =
      RunProcess(ffprobe, {"-v", "error", "-show_entries", "format=format_name:stream=codec_type", "-of",
                           "default=noprint_wrappers=1", "-i", copy.Input()},
                 copy.Options(60000, cancelled));
  if (run.Aborted) throw ECheckCancelled();
  if (run.ExitCode != 0) {
    probe.Why = "ffprobe cannot open it";
    return probe;
  }
  probe.Errors = run.StdErr;
  for (const std::string& line : SplitLines(run.StdOut)) {
    if (StartsWith(line, "format_name=")) probe.Container = line.substr(12);
    if (line == "codec_type=video") probe.HasVideo = true;
  }
  if (!probe.HasVideo) probe.Why = "it holds no video";
  return probe;
}

// Why a video that ffprobe opens does not decode whole: ffmpeg decodes its
// video and sound to their end, and anything on its error stream ("Invalid
// NAL unit size", "partial file") means damage; empty when it decodes clean.
std::string WhyVideoDoesNotDecode(const std::string& bytes, const TCheckCancelled& cancelled) {
  const TVideoCopy copy(bytes);
  const TProcessResult run = RunProcess(FindExecutableOnPath("ffmpeg"),
                                        {"-nostdin", "-hide_banner", "-v", "error", "-i", copy.Input(), "-map",
                                         "0:v", "-map", "0:a?", "-f", "null", "-"},
                                        copy.Options(300000, cancelled));
  if (run.Aborted) throw ECheckCancelled();
  if (run.TimedOut) return "ffmpeg could not decode it within five minutes";
  const std::string said = FirstToolMessage(run.StdErr);
  if (!said.empty()) return "ffmpeg reports \"" + said + "\"";
  if (run.ExitCode != 0) return "ffmpeg cannot decode it";
  return "";
}

}  // namespace

bool ReadsAsText(const std::string& bytes) { return LooksLikeText(bytes); }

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
  if (NamesPdfFormat(bytes)) return {TFileKind::fkPdf, ".pdf"};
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
  if (IsPictureByName(path)) return TFileKind::fkPicture;
  if (HasExtension(path, kVideoExtensions)) return TFileKind::fkVideo;
  if (HasExtension(path, {".pdf"})) return TFileKind::fkPdf;
  if (HasExtension(path, kTextExtensions)) return LooksLikeText(bytes) ? TFileKind::fkText : TFileKind::fkOther;
  return ContentKind(bytes).Kind;
}

std::string WhyNotOfKind(TFileKind kind, const std::string& bytes, const TCheckCancelled& cancelled) {
  switch (kind) {
    case TFileKind::fkOther: return "the viewer cannot check that the answer is a file of its kind";
    case TFileKind::fkText:
      if (LooksLikeText(bytes)) return "";
      break;
    case TFileKind::fkVideo:
      if (!VideoExtension(bytes).empty()) return "";
      break;
    case TFileKind::fkPdf:
      if (!NamesPdfFormat(bytes)) break;
      if (std::string why = WhyPdfNotWhole(bytes); !why.empty()) return WhyNotWholeText(why, "PDF document");
      return "";
    case TFileKind::fkPicture: {
      const TPictureRead read = DecodeForCheck(bytes);
      const std::string format = PictureFormat(bytes);
      if (!read.Image.isNull()) {
        if (!CanProvePictureWhole(format))
          return "the answer is a picture " + FormatText(format) + ", which the viewer cannot prove whole";
        if (std::string why = WhyDecodedPictureDamaged(format, bytes, cancelled); !why.empty())
          return WhyNotWholeText(why, "picture");
        return "";
      }
      if (read.TooLarge) return "the answer is a picture too large to show";
      // Nothing here decodes it (HEIF and AVIF without a reader): whole or
      // not, nothing can tell.
      if (!format.empty() && !HasReaderFor(format))
        return "the answer is a picture " + FormatText(format) + ", " + bytes::kCannotProve +
               ": it has no reader for that format";
      if (!format.empty()) return "the answer is a damaged picture";
      break;
    }
  }
  const TContentKind is = ContentKind(bytes);
  if (is.Kind == TFileKind::fkOther) return "the answer is not " + FileKindText(kind);
  return "the answer is " + FileKindText(is.Kind) + ", not " + FileKindText(kind);
}

std::string WhyNotReplacementOf(const std::string& path, const std::string& sent, const std::string& bytes,
                                const TCheckCancelled& cancelled) {
  const TFileKind kind = ReplacementKind(path, sent);
  // Told first: a picture of another format never goes in, whole or not.
  if (kind == TFileKind::fkPicture && !PictureFormat(bytes).empty())
    if (std::string why = WhyOfOtherPictureFormat(path, sent, bytes); !why.empty()) return why;
  if (std::string why = WhyNotOfKind(kind, bytes, cancelled); !why.empty()) return why;
  if (kind == TFileKind::fkPicture)
    if (std::string why = WhyOfOtherPictureFormat(path, sent, bytes); !why.empty()) return why;
  if (kind == TFileKind::fkVideo) {
    // A picture under a video's name: no video answer is of its format.
    if (IsoMediaOf(sent).Kind == TIsoMediaKind::imPicture)
      return "the answer is a video, and the file it would replace is a picture " + FormatText(PictureFormat(sent));
    // The lengths the container declares are walked before any tool runs:
    // ffprobe reads the header only, and opens a file whose data is cut
    // without failing.
    if (VideoExtension(sent) == VideoExtension(bytes)) {
      bool noLength = false;
      if (std::string why = WhyVideoContainerNotWhole(bytes, &noLength); !why.empty())
        return noLength ? WhyNotWholeText(why, "video", true) : WhyNotWholeText(why, "video");
    }
    const TVideoProbe is = ProbeVideo(bytes, cancelled);
    if (!is.Why.empty()) return "the answer cannot be checked as a video: " + is.Why;
    const TVideoProbe was = ProbeVideo(sent, cancelled);
    if (!was.Why.empty() || was.Container != is.Container || VideoExtension(sent) != VideoExtension(bytes))
      return "the answer is a video of another format (" + is.Container + ")";
    // Garbled data past the frames ffprobe looks at shows only in a decode
    // to the end.
    if (const std::string said = FirstToolMessage(is.Errors); !said.empty())
      return "the answer is a damaged video: ffprobe reports \"" + said + "\"";
    if (FindExecutableOnPath("ffmpeg").empty()) return "the answer cannot be checked as a video: ffmpeg is not installed";
    if (std::string why = WhyVideoDoesNotDecode(bytes, cancelled); !why.empty())
      return "the answer is a damaged video: " + why;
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
  const bool checkedKind = IsPictureByName(path) || HasExtension(path, kVideoExtensions) ||
                           HasExtension(path, kTextExtensions) || HasExtension(path, {".pdf"});
  return checkedKind || own.empty() || own.size() == name.size() || own.size() > 32 ? is.Extension : own;
}

}  // namespace tarvon::viewer
