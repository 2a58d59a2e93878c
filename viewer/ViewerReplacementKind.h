#pragma once
#include <string>

#include "ViewerWholeFile.h"

// Whether the bytes meant to replace a file are a file of its kind: a
// picture replaced by a picture, a video by a video, text by text. Asked
// before every replacement of the file shown, so that an answer of another
// kind (plain text for a photograph) never takes the file's place.
namespace tarvon::viewer {

enum class TFileKind { fkPicture, fkVideo, fkPdf, fkText, fkOther };

// "a picture", "a video", "a PDF document", "text", "a file".
std::string FileKindText(TFileKind kind);

// The kind a replacement of the file at path, which holds bytes (as read),
// must be: by its name as the viewer shows it (the picture, video and text
// extensions, ".pdf"; the names of HEIF and AVIF pictures too), else by what
// its bytes are (a picture the readers decode or its brands name, a video
// container, a PDF, text). Text only while the bytes look like text: a file
// that does not is held to no kind.
TFileKind ReplacementKind(const std::string& path, const std::string& bytes);

// Whether bytes read as text, by the rule of fkText: no NUL, and UTF-8 with
// few control characters or mostly printable.
bool ReadsAsText(const std::string& bytes);

// What bytes are by their content alone, and the extension a file of them
// is best saved under (".png", ".mp4", ".pdf", ".txt", ".bin"). A file of
// boxes is a picture or a video by its brands (ViewerIsoBrands.h): a HEIF
// photograph is ".heic", never ".mp4".
struct TContentKind {
  TFileKind Kind = TFileKind::fkOther;
  std::string Extension;
};
TContentKind ContentKind(const std::string& bytes);

// Empty when bytes are a valid file of kind: a picture decodes whole, not
// scaled (through the viewer's one decode, so a picture too large to show is
// not one), in a format whose structure the viewer can prove whole, that
// structure whole (ViewerWholeFile.h), every frame of it decoded, at most as
// many as its reader counts, and a JPEG's coded data decoded to its end
// without a fault; a video starts as a video container; a PDF names its
// format at its start and is whole to its cross-reference table
// (WhyPdfNotWhole); text looks like text (no NUL, UTF-8 or mostly
// printable); nothing is of kind fkOther (nothing proves it). None of it
// depends on what the readers log. Otherwise why not, in plain words: "the
// answer is text, not a picture", "the answer is a damaged picture: it ends
// before its end marker"; a picture of a format no reader here decodes
// (HEIF, AVIF) cannot be proven at all and says so. Any thread; throws ECheckCancelled once cancelled
// returns true.
std::string WhyNotOfKind(TFileKind kind, const std::string& bytes, const TCheckCancelled& cancelled = {});

// Empty when bytes may take the place of the file at path, which held sent:
// a picture in the format the readers see in sent (told before anything
// else), proven to be a file of its kind (WhyNotOfKind); a video whose
// container, the one sent is in, declares its length and is whole by it
// (WhyVideoContainerNotWhole: an MPEG stream never is), that ffprobe opens
// with a video stream and ffmpeg decodes to its end with nothing on the
// error stream of either tool (never one that cannot be checked so: without
// ffprobe and ffmpeg no video is replaced). A file of no kind the viewer
// checks (fkOther, a ".docx" say) is never replaced. Otherwise why not, in
// plain words ("the answer is a GIF picture, not a PNG picture", "the answer
// is a damaged video: ffmpeg reports "Invalid NAL unit size ...""). Any
// thread; a video's check gives the tools a copy without a name, which no
// kill leaves behind. Throws ECheckCancelled once cancelled returns true
// (asked between frames and rows, and while the tools run, which it ends).
std::string WhyNotReplacementOf(const std::string& path, const std::string& sent, const std::string& bytes,
                                const TCheckCancelled& cancelled = {});

// The extension an answer that may not replace the file at path is saved
// under beside it: the one of what the answer is (ContentKind; a picture's
// own format, ".xpm" too), else the file's own where nothing tells.
std::string AnswerExtension(const std::string& path, const std::string& bytes);

}  // namespace tarvon::viewer
